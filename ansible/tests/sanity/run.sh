#!/usr/bin/env bash
# The collection's static checks that run offline with Debian's packages: ansible-test sanity's
# tests that need no virtual environment (on a staged ansible_collections/tarnel/device copy),
# ansible-doc on every plugin, and pyflakes. (A module's options are made from its
# documentation, and tests/unit checks the committed ones.)
set -euo pipefail
collection=$(cd "$(dirname "$0")/../.." && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/ansible_collections/tarnel"
cp -r "$collection" "$stage/ansible_collections/tarnel/device"
cd "$stage/ansible_collections/tarnel/device"
find . -name __pycache__ -prune -exec rm -rf {} +
git init -q . && git add -A
offline_tests=(compile shebang line-endings no-smart-quotes empty-init action-plugin-docs
    symlinks use-argspec-type-path no-assert future-import-boilerplate metaclass-boilerplate
    no-basestring no-dict-iteritems no-dict-iterkeys no-dict-itervalues no-get-exception
    no-illegal-filenames no-main-display no-unicode-literals replace-urlopen use-compat-six)
args=()
for t in "${offline_tests[@]}"; do args+=(--test "$t"); done
echo "== ansible-test sanity ${offline_tests[*]}"
LC_ALL=C.UTF-8 ansible-test sanity "${args[@]}" --python "$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')" 2>&1 | grep -v "^WARNING" || exit 1
echo "== ansible-doc"
export ANSIBLE_COLLECTIONS_PATH="$stage"
for m in tarnel.device.config tarnel.device.info; do ansible-doc "$m" >/dev/null; done
ansible-doc -t inventory tarnel.device.scan >/dev/null
ansible-doc -t inventory tarnel.device.site >/dev/null
echo "== pyflakes"
pyflakes3 plugins generators tests
echo "sanity: all passed"
