/*
 * Reads the integer at the start of a text in a given base and ignores whatever follows it. There
 * is no failure result: text without leading digits gives 0, and a value past either 32-bit limit
 * gives that limit.
 */
#include "TextNumbers.h"

#include <algorithm>
#include <limits>

namespace {

int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'z') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'Z') {
        return c - u'A' + 10;
    }
    return -1;
}

}  // namespace

int32_t ReadLeadingInteger(const QString& text, int base) {
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (pos < n && text[pos].isSpace()) {
        ++pos;
    }
    bool negative = false;
    if (pos < n && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    // One above the maximum is the magnitude of the minimum, so "-2147483648" comes through
    // exactly.
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    int64_t magnitude = 0;
    for (; pos < n; ++pos) {
        const int digit = DigitValue(text[pos].unicode());
        // Letters count up to z = 35, so the base decides where reading stops: "12ab" is 12 in
        // base 10 and 4779 in base 16, while "0x10" in base 16 stops at the x and gives 0.
        if (digit < 0 || digit >= base) {
            break;
        }
        magnitude = std::min<int64_t>(magnitude * base + digit, kLimit);
    }
    const int64_t value = negative ? -magnitude : magnitude;
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}
