#include "engine/base/LargeBuffer.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace wandlo {
namespace {

// Below this a buffer comes from memory the process already holds, or is
// too small for the page faults to matter.
constexpr std::size_t kLarge = 8u << 20;

void AdviseLargePages(char* data, std::size_t size)
{
#if defined(MADV_HUGEPAGE)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (begin < end)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // only advice: no failure to report
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace

void ReserveLarge(std::string& s, std::size_t capacity)
{
    if (s.capacity() >= capacity)
        return;
    s.reserve(capacity);
    if (capacity >= kLarge)
        AdviseLargePages(s.data(), s.capacity());
}

}  // namespace wandlo
