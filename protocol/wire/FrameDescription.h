// Short readable meanings of command and reply frames, for the simulator's frame log, the
// window's trace and the command-line client's dry run.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace tarnel {

// "set local port ch 3 = 8001", "query configuration", "command code 7", ...
QString DescribeCommand(QByteArrayView frame);
// "local port ch 3 = 8001", "config (92-byte configuration)", "failed", ...
QString DescribeReply(QByteArrayView frame);
// "0x24 (9600,8,N,1)" or "0x20 (invalid baud code 0)"
QString DescribeSerialByte(uint8_t value);

// "FA FB 02 ..."
QString HexBytes(QByteArrayView bytes);

}  // namespace tarnel
