// The UTF-8 code page, apart from the choice of the code page in force.
// Internal to the engine.
#pragma once

#include "engine/CodePage.h"

namespace wandlo {

// Both code pages lower ASCII letters alike, and names of code pages too.
inline unsigned char AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

const CodePage& Utf8CodePage();

}  // namespace wandlo
