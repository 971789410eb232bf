// The Windows-1252 code page lowers each byte as the system's own ANSI
// lower-casing does, where the system's ANSI code page is 1252.
#include "engine/base/CodePage.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace wandlo {
namespace {

TEST(WindowsCodePageTest, LowersAsTheSystemDoes)
{
    if (::GetACP() != 1252)
        GTEST_SKIP() << "the ANSI code page is " << ::GetACP();
    const CodePage& cp = CodePageFor(CodePageId::Windows1252);
    for (int b = 1; b < 256; ++b) {
        char ours = static_cast<char>(b);
        char system = static_cast<char>(b);
        cp.ToLower(&ours, 1);
        ::CharLowerBuffA(&system, 1);
        EXPECT_EQ(static_cast<unsigned char>(ours), static_cast<unsigned char>(system)) << "byte " << b;
    }
}

}  // namespace
}  // namespace wandlo
