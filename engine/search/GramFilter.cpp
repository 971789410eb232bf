#include "engine/search/GramFilter.h"

namespace wandlo {
namespace {

// About 8 bits for each byte of the text, so few bits are set and a small
// file does not pay for clearing a large table: from 64 bytes to 512 KB.
constexpr unsigned kMinBits = 9, kMaxBits = 22;

unsigned BitsFor(std::size_t textSize)
{
    unsigned bits = kMinBits;
    while (bits < kMaxBits && (std::size_t(1) << bits) < textSize * 8)
        ++bits;
    return bits;
}

// A byte as every search sees it: ASCII letters in one case, and every byte
// above ASCII alike, since lowering keeps ASCII ASCII and the rest above it.
std::uint32_t Fold(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 ? 0x80 : b >= 'A' && b <= 'Z' ? b + 32u : b;
}

template <class Visit>
bool ForEachGram(std::string_view bytes, unsigned bits, Visit&& visit)
{
    auto slot = [bits](std::uint32_t gram) { return (gram * 2654435761u) >> (32 - bits); };
    if (bytes.size() < 4)
        return true;
    std::uint32_t gram = Fold(bytes[0]) << 16 | Fold(bytes[1]) << 8 | Fold(bytes[2]);
    for (std::size_t i = 3; i < bytes.size(); ++i) {
        gram = gram << 8 | Fold(bytes[i]);
        if (!visit(slot(gram)))
            return false;
    }
    return true;
}

}  // namespace

GramFilter::GramFilter(std::string_view text) : bits_(BitsFor(text.size())), words_(std::size_t(1) << (bits_ - 6))
{
    Add(text);
}

void GramFilter::Add(std::string_view bytes)
{
    ForEachGram(bytes, bits_, [this](std::uint32_t slot) {
        words_[slot >> 6] |= std::uint64_t(1) << (slot & 63);
        return true;
    });
}

bool GramFilter::MayHold(std::string_view pattern) const
{
    return ForEachGram(pattern, bits_, [this](std::uint32_t slot) { return (words_[slot >> 6] >> (slot & 63)) & 1; });
}

}  // namespace wandlo
