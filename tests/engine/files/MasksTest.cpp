/*
 * Checks mask matching against a table of masks and names: the wildcards are case-sensitive and
 * count UTF-8 characters, not bytes.
 */
#include "engine/files/DirSearch.h"

#include <gtest/gtest.h>

namespace wandlo {
namespace {

TEST(MatchesMaskTest, Wildcards)
{
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*.*", "README", true},  {"*.*", "a.b.c", true},   {"*.*", ".hidden", true},
        {"*.txt", "a.txt", true}, {"*.txt", "a.TXT", false}, {"*.txt", "a.txt.bak", false},
        {"a?c", "abc", true},     {"a?c", "ac", false},      {"a?c", "a\xC3\xA4" "c", true},
        {"?", "\xC3\xA4", true},  {"??", "\xC3\xA4", false}, {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false}, {"*", "", true},         {"foo.*", "foo", true},
        {"foo.*", "foobar", false}, {"a.b", "a.b", true},    {"*a", "bba", true},
        // a malformed sequence is one character per byte
        {"?", "\xC0\x80", false}, {"??", "\xC0\x80", true},  {"?", "\xED\xA0\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(c.mask, c.name), c.match) << c.mask << " ~ " << c.name;
}

}  // namespace
}  // namespace wandlo
