#include "engine/GramFilter.h"

namespace wandlo {
namespace {

constexpr unsigned kBits = 22;  // 512 KB: few false hits even for 100 MB of text

// A byte as every search sees it: ASCII letters in one case, and every byte
// above ASCII alike, since lowering keeps ASCII ASCII and the rest above it.
std::uint32_t Fold(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 ? 0x80 : b >= 'A' && b <= 'Z' ? b + 32u : b;
}

std::uint32_t Slot(std::uint32_t gram) { return (gram * 2654435761u) >> (32 - kBits); }

template <class Visit>
bool ForEachGram(std::string_view bytes, Visit&& visit)
{
    if (bytes.size() < 4)
        return true;
    std::uint32_t gram = Fold(bytes[0]) << 16 | Fold(bytes[1]) << 8 | Fold(bytes[2]);
    for (std::size_t i = 3; i < bytes.size(); ++i) {
        gram = gram << 8 | Fold(bytes[i]);
        if (!visit(Slot(gram)))
            return false;
    }
    return true;
}

}  // namespace

GramFilter::GramFilter(std::string_view text) : bits_(std::size_t(1) << (kBits - 6)) { Add(text); }

void GramFilter::Add(std::string_view bytes)
{
    ForEachGram(bytes, [this](std::uint32_t slot) {
        bits_[slot >> 6] |= std::uint64_t(1) << (slot & 63);
        return true;
    });
}

bool GramFilter::MayHold(std::string_view pattern) const
{
    return ForEachGram(pattern, [this](std::uint32_t slot) { return (bits_[slot >> 6] >> (slot & 63)) & 1; });
}

}  // namespace wandlo
