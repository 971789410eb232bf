// Room for a large text that is about to be written from its start on.
#pragma once

#include <cstddef>
#include <string>

namespace wandlo {

// Reserves at least `capacity` bytes in the empty string `s`. A large
// buffer is fresh memory, and taking it from the system a small page at a
// time costs more than copying the text into it; so its pages are asked for
// in large pages where the system offers them. Pages never written are
// still not taken. A string that has the room already is left as it is.
void ReserveLarge(std::string& s, std::size_t capacity);

}  // namespace wandlo
