// What the program's own record files share: the hash by which a file's
// bytes are known again, and the number fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wandlo {

// A 64-bit hash of a file's bytes (the XXH64 rounds), to know a file again.
std::uint64_t ContentHash(std::string_view bytes);

// ContentHash of bytes that come in pieces: the same value for the same
// bytes, however they are cut.
class ContentHasher {
public:
    ContentHasher();
    void Add(std::string_view bytes);
    std::uint64_t Value() const;
    std::uint64_t Size() const { return size_; }

private:
    void TakeStripe(const char* p);
    std::uint64_t v_[4];
    std::uint64_t size_ = 0;
    char stripe_[32];
    std::size_t held_ = 0;
};

// A number field: at most 20 digits in `base`, no sign or space; false
// when the field holds none.
bool ParseNumber(std::string_view field, std::uint64_t& value, int base = 10);

}  // namespace wandlo
