#include "engine/base/LargeBuffer.h"

namespace wandlo {

// Large pages need a privilege a user seldom has: the heap's pages serve.
void ReserveLarge(std::string& s, std::size_t capacity)
{
    if (s.capacity() < capacity)
        s.reserve(capacity);
}

}  // namespace wandlo
