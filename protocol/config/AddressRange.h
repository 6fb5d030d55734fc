// IPv4 address ranges as a person types them for a scan, a target list or a simulated fleet:
//
//   192.168.1.20             one address
//   192.168.1.0/24           every address of the block, network and broadcast included (the
//                            block's first address: 192.168.1.77/24 is refused as a typo)
//   192.168.1.10-59          the last octet runs from 10 to 59
//   192.168.1.250-192.168.2.5
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "base/Failure.h"

namespace tarnel {

// first..last inclusive, host order.
struct AddressRange {
    uint32_t first = 0;
    uint32_t last = 0;

    qint64 count() const { return qint64(last) - qint64(first) + 1; }
    bool contains(uint32_t address) const { return address >= first && address <= last; }
    // Every address in ascending order.
    std::vector<uint32_t> Addresses() const;
    bool operator==(const AddressRange&) const = default;
};

// Parses one of the forms above (blanks around the text are ignored; the addresses follow
// ParseDottedAddress, and a spelling of numbers other programs read as an address is named
// with what they read). A range of more than maxCount addresses, or one that ends before it
// starts, is refused: an invalid input at the text, quoted, saying what is wrong with it.
Expected<AddressRange> ParseAddressRange(const QString& text, qint64 maxCount);

}  // namespace tarnel
