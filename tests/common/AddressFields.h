// An address control's four fields, found as what it is made of: its line edits, in the order
// they were made (left to right).
#pragma once

#include <QLineEdit>
#include <QList>

#include "IpAddressCtrl.h"

// The field of that index, 0..3; null for any other.
inline QLineEdit* AddressField(const CIpAddressCtrl& control, int index) {
    const QList<QLineEdit*> fields = control.findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly);
    return index >= 0 && index < fields.size() && fields.size() == 4 ? fields[index] : nullptr;
}
