// Byte helpers shared by the protocol tests.
#pragma once

#include <cstdint>
#include <initializer_list>

#include <QByteArray>

#include "wire/Protocol.h"

namespace tarnel::test {

inline QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) {
        out.append(char(uint8_t(v)));
    }
    return out;
}

inline QByteArray Frame(uint8_t code, std::initializer_list<int> payload) {
    return MakeFrame(code, Bytes(payload));
}

// "FA FB 01 ..." for readable failure messages.
inline QByteArray Hex(const QByteArray& bytes) {
    return bytes.toHex(' ').toUpper();
}

}  // namespace tarnel::test
