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
        {"a:b.wdl", "a:b"},  // ":" is an ordinary character here
    };
    for (const auto& [path, base] : cases)
        EXPECT_EQ(FileBaseName(path), base) << path;
}

}  // namespace
}  // namespace wandlo
