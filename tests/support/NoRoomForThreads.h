// Runs a piece of a test in a child process whose address space has room
// for small allocations but not for another thread's stack, so that every
// thread the code under test tries to start fails as under a tight
// `ulimit -v`.
#pragma once

#include <functional>
#include <string>

namespace wandlo::test {

// The child's `body` returns what went wrong, "" for nothing; so does this,
// with a word of its own when the child could not be run or died.
std::string InChildWithoutRoomForThreads(const std::function<std::string()>& body);

}  // namespace wandlo::test
