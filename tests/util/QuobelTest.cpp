/*
 * Runs a table of paths and expected base names through FileBaseName, with rows chosen by system
 * where drive letters and backslashes count as separators.
 */
#include "util/Quobel.h"

#include <gtest/gtest.h>

namespace wandlo {
namespace {

TEST(FileBaseNameTest, CutsNamePartAtItsFirstDot)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/projekte/web.backup.wdl", "web"},
        {"/pro.jekte/web", "web"},
        {"/projekte/web.", "web"},
        {"/projekte/.wdl", ""},
        {"web.wdl", "web"},
        {"web", "web"},
        {"", ""},
        {"/projekte/", ""},
#ifdef _WIN32
        {"C:\\projekte\\web.backup.wdl", "web"},
        {"C:web.wdl", "web"},  // ":" ends a drive's directory part
        {"\\\\server\\share\\web.wdl", "web"},
#else
        {"a:b.wdl", "a:b"},  // ":" is an ordinary character here
#endif
    };
    // The path goes into the message, so a failing row names itself.
    for (const auto& [path, base] : cases)
        EXPECT_EQ(FileBaseName(path), base) << path;
}

}  // namespace
}  // namespace wandlo
