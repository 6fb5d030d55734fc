#include "config/AddressRange.h"

#include "config/Address.h"

namespace tarnel {

namespace {

// Why text is no address; a spelling of numbers other programs read otherwise says how.
QString NotAnAddress(const QString& text) {
    const std::optional<uint32_t> read = OtherNumericReading(text);
    return read ? QStringLiteral(
                      "not an IPv4 address in the dotted decimal form (other "
                      "programs read it as %1)")
                      .arg(DottedAddress(*read))
                : QStringLiteral("not an IPv4 address");
}

QString QuotedNotAnAddress(const QString& text) {
    return QStringLiteral("\"%1\" is ").arg(text) + NotAnAddress(text);
}

std::optional<QString> ParseBlock(const QString& text, AddressRange* range) {
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    uint32_t base = 0;
    if (!ParseDottedAddress(text.left(slash), &base)) {
        return QuotedNotAnAddress(text.left(slash));
    }
    int prefix = 0;
    if (!ParseOctet(text.mid(slash + 1), &prefix) || prefix > 32) {
        return QStringLiteral("\"%1\" is not a prefix length from 0 to 32")
            .arg(text.mid(slash + 1));
    }
    const uint32_t hostBits = prefix == 0 ? 0xFFFFFFFFu : (uint32_t(1) << (32 - prefix)) - 1;
    if ((base & hostBits) != 0) {
        // Most often a typo for a longer prefix: the text says which block it begins.
        Failure fault{Cause::notBlockStart};
        fault.address = base;
        fault.limit = prefix;
        return Reason(fault);
    }
    range->first = base & ~hostBits;
    range->last = base | hostBits;
    return std::nullopt;
}

std::optional<QString> ParseSpan(const QString& text, AddressRange* range) {
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    const QString from = text.left(dash);
    const QString to = text.mid(dash + 1);
    if (!ParseDottedAddress(from, &range->first)) {
        return QuotedNotAnAddress(from);
    }
    int lastOctet = 0;
    if (ParseOctet(to, &lastOctet)) {
        range->last = (range->first & 0xFFFFFF00u) | uint32_t(lastOctet);
    } else if (!ParseDottedAddress(to, &range->last)) {
        return QStringLiteral("\"%1\" is neither a last octet (0 to 255) nor an IPv4 address")
            .arg(to);
    }
    if (range->last < range->first) {
        return QStringLiteral("the range ends at %1, before it starts")
            .arg(DottedAddress(range->last));
    }
    return std::nullopt;
}

}  // namespace

std::vector<uint32_t> AddressRange::Addresses() const {
    std::vector<uint32_t> addresses;
    addresses.reserve(size_t(count()));
    for (qint64 address = first; address <= qint64(last); ++address) {
        addresses.push_back(uint32_t(address));
    }
    return addresses;
}

Expected<AddressRange> ParseAddressRange(const QString& text, qint64 maxCount) {
    const QString trimmed = text.trimmed();
    AddressRange range;
    std::optional<QString> reason;
    if (trimmed.contains(QLatin1Char('/'))) {
        reason = ParseBlock(trimmed, &range);
    } else if (trimmed.contains(QLatin1Char('-'))) {
        reason = ParseSpan(trimmed, &range);
    } else if (ParseDottedAddress(trimmed, &range.first)) {
        range.last = range.first;
    } else if (OtherNumericReading(trimmed)) {
        reason = NotAnAddress(trimmed);
    } else {
        reason = QStringLiteral(
            "not an IPv4 address or range (a.b.c.d, a.b.c.d/n, a.b.c.d-e or "
            "a.b.c.d-a.b.c.e)");
    }
    if (!reason && range.count() > maxCount) {
        reason = QStringLiteral("%1 addresses, more than the %2 allowed")
                     .arg(range.count())
                     .arg(maxCount);
    }
    if (reason) {
        return Invalid(QStringLiteral("\"%1\"").arg(trimmed), *reason);
    }
    return range;
}

}  // namespace tarnel
