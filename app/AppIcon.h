// The program's icon, resource 128, decoded on a worker thread: the window takes the icon at
// once and waits for its pixels only when something draws it, by then long decoded. (A QIcon
// made from the path would look the file's type up and decode it on the spot.)
#pragma once

#include <QIcon>

QIcon LoadAppIcon();
