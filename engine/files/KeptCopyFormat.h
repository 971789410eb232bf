// The form of a kept original's copy, the same on every system, and the
// judgement of what a file whose write in place was interrupted holds; the
// system's side reads and writes the copies.
//
// Each copy holds a header line
// "wandlo-keep3 DEVICE INODE BIRTH GENERATION TARGET-LENGTH NEW-SIZE
// NEW-CHECK BLOCK ORIGINAL-SIZE CHECK", the target's path and a line
// break, a check of each BLOCK bytes of the new content and a line break,
// then the original bytes. BIRTH (nanoseconds) and GENERATION stand as a
// dash where the file system has none. The original's size and the check
// of all that follows the path stand as dashes until those bytes are
// synced and are then written over them, so a copy cut short by a kill or
// a crash never proves complete, and a copy without a proof was made for a
// file that was never touched. Copies of the older "wandlo-keep" and
// "wandlo-keep2" forms have no block checks to tell an interrupted write
// from a later change, and a proof the bytes no longer match proves
// nothing: none of them is ever written over a file.
#pragma once

#include "engine/files/KeptOriginals.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wandlo {
namespace keptcopy {

inline constexpr std::string_view kMagic = "wandlo-keep3 ";
inline constexpr std::string_view kSecondMagic = "wandlo-keep2 ";
inline constexpr std::string_view kOldMagic = "wandlo-keep ";
inline constexpr std::size_t kProofSize = 20 + 1 + 16;  // "SIZE CHECK", fixed width
inline constexpr std::size_t kCheckSize = 16;           // one block's check, in hex
// A write killed in place stops at a page as a rule, so that the block it
// was in, the only one no check covers, is mostly new or old as a whole.
inline constexpr std::size_t kBlock = 4096;

enum class Form {
    Unchecked,    // "wandlo-keep": no proof
    WholeChecks,  // "wandlo-keep2": a proof, but no block checks
    Blocks,       // "wandlo-keep3"
};

struct Header {
    Form form = Form::Blocks;
    bool proven = false;  // the proof was written
    FileIdentity identity;
    std::uint64_t newSize = 0;
    std::uint64_t newCheck = 0;
    std::uint64_t originalSize = 0;
    std::uint64_t originalCheck = 0;
    std::string target;
    std::int64_t checksStart = 0;  // where the block checks start (Blocks only)
    std::int64_t dataStart = 0;
};

// What a copy of the form with block checks holds past its path: the
// checks of the new bytes' blocks and the original's bytes, as read once.
struct ProvenBytes {
    std::string read;
    std::vector<std::uint64_t> blocks;
    std::string_view original;
};

// The checks of each block of `bytes`, then a line break.
std::string BlockChecks(std::string_view bytes);
// The header of a copy of `target` (the file `id` names) that is to hold
// `replacement`, its proof still dashes; `proofStart` gets where they are.
std::string HeaderText(const std::string& target, const FileIdentity& id, std::string_view replacement,
                       std::int64_t& proofStart);
// The proof written over those dashes once the original is synced.
std::string ProofText(std::size_t originalSize, std::uint64_t check);

// All that a copy of `original` is written from, made before the copy
// exists, so that a kill leaves at most a copy cut short, never one the
// header is missing from: its start (the header and the block checks of
// `replacement`), where its proof goes, and the proof.
struct CopyTexts {
    std::string start;
    std::int64_t proofStart = 0;
    std::string proof;
};
CopyTexts CopyTextsFor(const std::string& target, const FileIdentity& id, std::string_view original,
                       std::string_view replacement);
// Reads the header at the start of a copy, of any of its forms.
bool ParseHeader(const std::string& start, Header& header);
// Reads the block checks of `bytes.read`, which holds all that follows the
// path; `bytes.original` is what is left.
bool ParseBlockChecks(const Header& h, ProvenBytes& bytes);
// Whether a copy's start is a header cut short by a kill before its proof.
bool IsCutShortHeader(const std::string& start);
// Whether `now` is the file the header names.
bool IsSameFile(const Header& h, const FileIdentity& now);
// Whether `now` holds all the new bytes.
bool IsNewContent(const Header& h, std::string_view now, const ProvenBytes* proven);
// Whether `now` is what a write in place cut short leaves.
bool LooksInterrupted(std::string_view now, const ProvenBytes& proven, std::uint64_t newSize);

}  // namespace keptcopy
}  // namespace wandlo
