// Readable texts of what a device reported, for show and scan.
#pragma once

#include <QString>

#include "device/ApplyPlan.h"

namespace tarnel::cli {

// Several lines: network settings and MAC, then one line per channel reported.
QString DeviceSummary(const QString& address, const DecodedConfig& device);
// One line for a scan: "8 ch, local 10001-10008, remote 192.168.1.222, 9600 8N1".
QString ChannelSummaryLine(const DecodedConfig& device);
// What a 72-byte device leaves out; empty for a full reply.
QString MissingText(const DecodedConfig& device);

}  // namespace tarnel::cli
