/*
 * Parses the number fields of record files and computes XXH64 with seed 0 over bytes that may come
 * in pieces. Add mixes full stripes of 32 bytes into four lanes and holds back the rest, which
 * Value mixes in at the end.
 */
#include "engine/base/Records.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace wandlo {

// 20 digits are enough for the largest 64-bit value in base 10. strtoull itself would skip spaces
// and accept a sign, so the first character must be a digit; "12x" fails because the parse ends
// early. `value` may be overwritten even when the result is false.
bool ParseNumber(std::string_view field, std::uint64_t& value, int base)
{
    if (field.empty() || field.size() > 20)
        return false;
    const std::string text(field);
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, base);
    // All of it: a NUL inside would end the digits early.
    return errno == 0 && end == text.c_str() + text.size() && std::isxdigit(static_cast<unsigned char>(text[0]));
}

namespace {

constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull,
                        kP4 = 0x85EBCA77C2B2AE63ull, kP5 = 0x27D4EB2F165667C5ull;

std::uint64_t Rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
std::uint64_t Round(std::uint64_t acc, std::uint64_t input) { return Rotl(acc + input * kP2, 31) * kP1; }
// memcpy because `p` may be unaligned. The bytes are read in the machine's own order, so hashes
// agree only between machines that share it.
std::uint64_t Read64(const char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

ContentHasher::ContentHasher() : v_{kP1 + kP2, kP2, 0, 0 - kP1} {}

// Between calls held_ stays below 32. With 10 bytes held, 30 more fill the stripe with 22 and
// leave 8 held.
void ContentHasher::Add(std::string_view bytes)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    size_ += bytes.size();
    if (held_ > 0) {
        const std::size_t take = std::min<std::size_t>(sizeof stripe_ - held_, bytes.size());
        std::memcpy(stripe_ + held_, p, take);
        held_ += take;
        p += take;
        if (held_ < sizeof stripe_)
            return;
        TakeStripe(stripe_);
        held_ = 0;
    }
    for (; end - p >= 32; p += 32)
        TakeStripe(p);
    held_ = static_cast<std::size_t>(end - p);
    std::memcpy(stripe_, p, held_);
}

void ContentHasher::TakeStripe(const char* p)
{
    for (int i = 0; i < 4; ++i)
        v_[i] = Round(v_[i], Read64(p + 8 * i));
}

// Changes no state, so more bytes can be added afterwards. A tail of 13 bytes is taken as 8, 4 and
// 1.
std::uint64_t ContentHasher::Value() const
{
    std::uint64_t h;
    if (size_ >= 32) {
        h = Rotl(v_[0], 1) + Rotl(v_[1], 7) + Rotl(v_[2], 12) + Rotl(v_[3], 18);
        for (std::uint64_t v : v_)
            h = (h ^ Round(0, v)) * kP1 + kP4;
    } else {
        h = kP5;
    }
    h += size_;
    const char* p = stripe_;
    const char* const end = p + held_;
    for (; end - p >= 8; p += 8)
        h = Rotl(h ^ Round(0, Read64(p)), 27) * kP1 + kP4;
    if (end - p >= 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        h = Rotl(h ^ (std::uint64_t(v) * kP1), 23) * kP2 + kP3;
        p += 4;
    }
    for (; p < end; ++p)
        h = Rotl(h ^ (std::uint64_t(static_cast<unsigned char>(*p)) * kP5), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

std::uint64_t ContentHash(std::string_view bytes)
{
    ContentHasher hasher;
    hasher.Add(bytes);
    return hasher.Value();
}

}  // namespace wandlo
