// Text to number the way the C runtime's _wtol and wcstol read it.
#pragma once

#include <cstdint>

#include <QString>

// Leading white space, an optional sign, then digits of the base (10 or 16) up to the first
// other character; text without digits gives 0, and a value past 32 bits stops at its limit.
int32_t ReadLeadingInteger(const QString& text, int base);
