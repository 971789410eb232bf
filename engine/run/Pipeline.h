// The run on several threads: workers load, substitute and write each
// file's synced replacement ahead, while the calling thread hands every
// event to the hooks and puts the replacements in place strictly in list
// order. Syncing one file after another is what makes a durable run slow;
// here the syncs overlap.
#pragma once

#include "engine/run/Substitution.h"

#include <cstddef>
#include <cstdint>

namespace wandlo {

struct PipelineLimits {
    std::size_t workers = 4;
    // At most this many files, and this many of their bytes (by their size
    // when they were reached), are in work and not yet put in place; one
    // file always may be, however large.
    std::size_t files = 32;
    std::size_t bytes = std::size_t{256} << 20;
    // With one pair, a file larger than this is read and substituted in
    // pieces of about this size, and only its result is held whole.
    std::size_t pieceBytes = std::size_t{16} << 20;
};

// What RunSubstitution does, with the same results, files, totals and
// events in the same order, all on the calling thread. What differs: the
// pairs and the case flag are read once, when the run starts, so the
// caller keeps them fixed; Pump is never called; and the cancel flag is
// asked on the calling thread while it waits, so the file in work stops a
// few milliseconds after the request, with the substitutions made so far.
// A file reached again (same device and inode) is loaded only after the
// earlier result is in place. After a failure, or a cancel, nothing later
// is put in place and no temporary file is left.
bool RunPipelined(FileList& list, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                  const RunSettings& settings, const PipelineLimits& limits = {});

}  // namespace wandlo
