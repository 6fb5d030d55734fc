# The collection's tests run from the repository: a staged ansible_collections/tarnel/device
# tree (a link to this folder) is put on sys.path and ANSIBLE_COLLECTIONS_PATH, as ansible-core
# finds an installed collection.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import sys
import tempfile

COLLECTION = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def stage_collection():
    root = tempfile.mkdtemp(prefix="tarnel-collections-")
    namespace = os.path.join(root, "ansible_collections", "tarnel")
    os.makedirs(namespace)
    os.symlink(COLLECTION, os.path.join(namespace, "device"))
    return root


STAGED = os.environ.get("TARNEL_COLLECTIONS_ROOT") or stage_collection()
os.environ["TARNEL_COLLECTIONS_ROOT"] = STAGED
os.environ["ANSIBLE_COLLECTIONS_PATH"] = STAGED
sys.path.insert(0, STAGED)
