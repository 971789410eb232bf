// The UTF-8 code page, apart from the choice of the code page in force.
// Internal to the engine.
#pragma once

#include "engine/base/CodePage.h"

#include <array>
#include <string>

namespace wandlo {

// Both code pages lower ASCII letters alike, and names of code pages too.
inline unsigned char AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// For each byte, its upper-case partner where it has one, else itself.
using UpperTable = std::array<unsigned char, 256>;

// The pattern lowered, filtered on its two rarest bytes below `limit`,
// each in its lowered form and its partner's.
LoweredPattern FilterOnRarestBytes(std::string low, const UpperTable& upper, unsigned limit);

const CodePage& Utf8CodePage();

}  // namespace wandlo
