// What the command line asks for: ADDRESS:CHANNEL=PATH[,8E1] per port, or every channel of
// each ADDRESS as DIR/<address>-ch<N> with --links DIR.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "base/Failure.h"

namespace tarnel::vcom {

// Data bits, parity and stop bits set once at start ("8E1").
struct DataFormat {
    int dataBits = 8;  // 7 or 8
    int parity = 0;    // 0 none, 1 odd, 2 even
    int stopBits = 1;  // 1 or 2
};
std::optional<DataFormat> ParseDataFormat(const QString& text);

struct Mapping {
    uint32_t unit = 0;
    int channel = 1;
    QString path;
    std::optional<DataFormat> format;
};

// The mappings and the --links units, in order; format applies where a mapping has none. A
// failure is the first fault (Cause::invalid), naming the argument.
Expected<std::vector<Mapping>> ReadMappings(const QStringList& arguments, const QString& linksDir,
                                            const std::optional<DataFormat>& format);

}  // namespace tarnel::vcom
