// The file WriteBehind keeps from the moment its text was handed on until
// it is in place. Internal to WriteBehind.cpp and WriteBehindPieces.cpp.
#pragma once

#include "engine/run/FilePieces.h"
#include "engine/run/WriteBehind.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace wandlo {

// One file from the moment its text was handed on until it is in place.
struct WriteBehind::File {
    std::string path;
    std::string text;  // becomes the bytes the file is to hold
    FileStamp stamp;
    std::size_t size = 0;
    std::uint32_t totalAfter = 0;  // the run's total once this file was substituted
    std::optional<PreparedWrite> write;
    std::exception_ptr failure;
    bool prepared = false;  // under mutex_
    // A file written in pieces: writes and syncs its replacement, fills in
    // `write` or `failure` and sets `prepared`. Last, so that it is stopped
    // before what it fills in goes.
    std::unique_ptr<PieceWriter> writer;
};

}  // namespace wandlo
