// The names of the program's temporary files, the same on every platform.
#include "engine/files/FileAccess.h"

#include <algorithm>
#include <random>

namespace wandlo {
namespace {

// Makes and recognises temporary names from the same three constants, so changing one also changes
// which existing files IsTemporaryName accepts.
constexpr std::string_view kTemporaryPrefix = ".wandlo-";
constexpr std::size_t kRandomLetters = 6;
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

std::string NewTemporaryName()
{
    // Each thread seeds its own generator on first use, so no lock is needed; whether the name is
    // free is not checked.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string name(kTemporaryPrefix);
    for (std::size_t i = 0; i < kRandomLetters; ++i)
        name += kLetters[random() % kLetters.size()];
    return name;
}

bool IsTemporaryName(std::string_view name)
{
    // Requiring exactly 8 + 6 = 14 bytes first keeps the step past the prefix below inside the
    // name.
    if (name.size() != kTemporaryPrefix.size() + kRandomLetters || name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kTemporaryPrefix.size()), name.end(),
                       [](char c) { return kLetters.find(c) != std::string_view::npos; });
}

}  // namespace wandlo
