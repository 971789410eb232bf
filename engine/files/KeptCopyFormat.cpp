// The form of a kept original's copy: its header written and read, the
// checks of the new bytes' blocks, and the judgement of what a file
// interrupted in its write holds. Only text and bytes here.
#include "engine/files/KeptCopyFormat.h"

#include "engine/base/Records.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace wandlo {
namespace keptcopy {
namespace {

std::size_t BlocksOf(std::uint64_t size) { return static_cast<std::size_t>((size + kBlock - 1) / kBlock); }

// A birth time or generation as the header holds it: a dash for none.
std::string FieldOf(const std::optional<std::int64_t>& value)
{
    return value ? std::to_string(*value) : "-";
}

// The check of the older form's new bytes.
std::uint64_t OldCheck(std::string_view bytes)
{
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

bool ReadTarget(const std::string& start, std::size_t from, std::size_t length, Header& header)
{
    if (start.size() < from + length + 1 || start[from + length] != '\n')
        return false;
    header.target = start.substr(from, length);
    header.dataStart = static_cast<std::int64_t>(from + length + 1);
    return true;
}

bool ReadProof(std::string_view proof, Header& header)
{
    return proof[20] == ' ' && ParseNumber(proof.substr(0, 20), header.originalSize) &&
           ParseNumber(proof.substr(21, 16), header.originalCheck, 16);
}

// A birth time or generation field: a number, or a dash for none.
template <typename Number>
bool ReadOptional(const char* field, std::optional<Number>& value)
{
    if (std::strcmp(field, "-") == 0)
        return true;
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(field, &end, 10);
    if (errno != 0 || end == field || *end != '\0' || number < std::numeric_limits<Number>::min() ||
        static_cast<unsigned long long>(number) > static_cast<unsigned long long>(std::numeric_limits<Number>::max()))
        return false;
    value = static_cast<Number>(number);
    return true;
}

// The header of the form with block checks, or of the one before it.
bool ReadProvedHeader(const std::string& start, Header& header, std::uintmax_t& device, std::uintmax_t& inode,
                      std::uintmax_t& newSize, std::uint64_t& check)
{
    std::size_t length = 0, block = 0;
    int used = 0;
    char birth[24] = {}, generation[24] = {};
    if (header.form == Form::Blocks) {
        if (std::sscanf(start.c_str(), "wandlo-keep3 %ju %ju %23s %23s %zu %ju %16" SCNx64 " %zu %n", &device,
                        &inode, birth, generation, &length, &newSize, &check, &block, &used) != 8 ||
            block != kBlock || !ReadOptional(birth, header.identity.birth) ||
            !ReadOptional(generation, header.identity.generation))
            return false;
    } else if (std::sscanf(start.c_str(), "wandlo-keep2 %ju %ju %zu %ju %16" SCNx64 " %n", &device, &inode, &length,
                           &newSize, &check, &used) != 5) {
        return false;
    }
    const std::size_t proof = static_cast<std::size_t>(used);
    if (used == 0 || start.size() < proof + kProofSize + 1 || start[proof + kProofSize] != '\n' ||
        !ReadTarget(start, proof + kProofSize + 1, length, header))
        return false;
    header.proven = ReadProof(std::string_view(start).substr(proof, kProofSize), header);
    if (header.form == Form::Blocks) {
        header.checksStart = header.dataStart;
        header.dataStart += static_cast<std::int64_t>(BlocksOf(newSize) * kCheckSize + 1);
    }
    return true;
}
// How far from the start `now` holds the new bytes, block by block.
std::size_t NewBytesReach(std::string_view now, std::uint64_t newSize, const std::vector<std::uint64_t>& blocks)
{
    std::size_t reach = 0;
    for (const std::uint64_t block : blocks) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, newSize - reach));
        if (reach + length > now.size() || ContentHash(now.substr(reach, length)) != block)
            break;
        reach += length;
    }
    return reach;
}

// Whether the block of `now` at `at` is the new bytes' block there (their
// last, shorter one may be followed by the original's bytes, before the cut
// to length) or the original's bytes there.
bool IsNewOrOldBlock(std::string_view now, std::size_t at, const ProvenBytes& proven, std::uint64_t newSize)
{
    const std::string_view piece = now.substr(at, kBlock);
    const std::string_view original = proven.original;
    if (at < original.size() && original.substr(at, kBlock) == piece)
        return true;
    if (at >= newSize)
        return false;
    const std::size_t fresh = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, newSize - at));
    return piece.size() >= fresh && ContentHash(piece.substr(0, fresh)) == proven.blocks[at / kBlock] &&
           (piece.size() == fresh || original.substr(std::min(original.size(), at + fresh), piece.size() - fresh) ==
                                         piece.substr(fresh));
}

}  // namespace

// The checks of each block of `bytes`, then a line break.
std::string BlockChecks(std::string_view bytes)
{
    std::string checks;
    checks.reserve(BlocksOf(bytes.size()) * kCheckSize + 1);
    char check[kCheckSize + 1];
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
        std::snprintf(check, sizeof check, "%016" PRIx64, ContentHash(bytes.substr(at, kBlock)));
        checks.append(check, kCheckSize);
    }
    return checks + "\n";
}

std::string HeaderText(const std::string& target, const FileIdentity& id, std::string_view replacement,
                       std::int64_t& proofStart)
{
    char line[200];
    const std::optional<std::int64_t> generation =
        id.generation ? std::optional<std::int64_t>(*id.generation) : std::nullopt;
    const int used = std::snprintf(line, sizeof line, "%s%ju %ju %s %s %zu %zu %016" PRIx64 " %zu ", kMagic.data(),
                                   static_cast<std::uintmax_t>(id.device), static_cast<std::uintmax_t>(id.inode),
                                   FieldOf(id.birth).c_str(), FieldOf(generation).c_str(), target.size(),
                                   replacement.size(), ContentHash(replacement), kBlock);
    proofStart = used;
    return std::string(line, static_cast<std::size_t>(used)) + std::string(20, '-') + " " + std::string(16, '-') +
           "\n" + target + "\n";
}

std::string ProofText(std::size_t originalSize, std::uint64_t check)
{
    char proof[kProofSize + 1];
    std::snprintf(proof, sizeof proof, "%020zu %016" PRIx64, originalSize, check);
    return std::string(proof, kProofSize);
}

CopyTexts CopyTextsFor(const std::string& target, const FileIdentity& id, std::string_view original,
                       std::string_view replacement)
{
    CopyTexts texts;
    texts.start = HeaderText(target, id, replacement, texts.proofStart);
    const std::string checks = BlockChecks(replacement);
    texts.start += checks;
    ContentHasher check;
    check.Add(checks);
    check.Add(original);
    texts.proof = ProofText(original.size(), check.Value());
    return texts;
}

bool ParseHeader(const std::string& start, Header& header)
{
    std::uintmax_t device = 0, inode = 0, newSize = 0;
    std::uint64_t check = 0;
    if (start.compare(0, kMagic.size(), kMagic) == 0 || start.compare(0, kSecondMagic.size(), kSecondMagic) == 0) {
        header.form = start.compare(0, kMagic.size(), kMagic) == 0 ? Form::Blocks : Form::WholeChecks;
        if (!ReadProvedHeader(start, header, device, inode, newSize, check))
            return false;
    } else if (start.compare(0, kOldMagic.size(), kOldMagic) == 0) {
        std::size_t length = 0;
        int used = 0;
        if (std::sscanf(start.c_str(), "wandlo-keep %ju %ju %zu %ju %" SCNx64 "\n%n", &device, &inode, &length,
                        &newSize, &check, &used) != 5 ||
            used == 0 || !ReadTarget(start, static_cast<std::size_t>(used), length, header))
            return false;
        header.form = Form::Unchecked;
    } else {
        return false;
    }
    header.identity.device = static_cast<std::uint64_t>(device);
    header.identity.inode = static_cast<std::uint64_t>(inode);
    header.newSize = newSize;
    header.newCheck = check;
    return true;
}

bool ParseBlockChecks(const Header& h, ProvenBytes& bytes)
{
    const std::size_t count = BlocksOf(h.newSize);
    if (bytes.read.size() < count * kCheckSize + 1 || bytes.read[count * kCheckSize] != '\n')
        return false;
    bytes.blocks.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        if (!ParseNumber(std::string_view(bytes.read).substr(i * kCheckSize, kCheckSize), bytes.blocks[i], 16))
            return false;
    bytes.original = std::string_view(bytes.read).substr(count * kCheckSize + 1);
    return true;
}
// Whether the copy's header was cut short, by a kill while it was written,
// before its proof: its header line is incomplete, or still has dashes for
// its proof. The proof is written only after all else, and the file is
// touched only after the proof, so this file was never touched.
bool IsCutShortHeader(const std::string& start)
{
    const std::size_t end = start.find('\n');
    if (end == std::string::npos)
        return start.size() <= kMagic.size() ? kMagic.compare(0, start.size(), start) == 0
                                             : start.compare(0, kMagic.size(), kMagic) == 0;
    const std::string noProof = std::string(20, '-') + " " + std::string(16, '-');
    return start.compare(0, kMagic.size(), kMagic) == 0 && end >= kMagic.size() + noProof.size() &&
           start.compare(end - noProof.size(), noProof.size(), noProof) == 0;
}
// Whether the file named by `h` is `now`, the file found at its path:
// its device and inode, and its birth time and generation wherever the
// copy has them. Where the file system has neither, a later file with the
// same inode number passes here, but its bytes are no interrupted write.
bool IsSameFile(const Header& h, const FileIdentity& now)
{
    return now.device == h.identity.device && now.inode == h.identity.inode &&
           (!h.identity.birth || h.identity.birth == now.birth) &&
           (!h.identity.generation || h.identity.generation == now.generation);
}

bool IsNewContent(const Header& h, std::string_view now, const ProvenBytes* proven)
{
    return now.size() == h.newSize && (h.form == Form::Unchecked ? OldCheck(now) : ContentHash(now)) == h.newCheck &&
           (!proven || NewBytesReach(now, h.newSize, proven->blocks) == now.size());
}

// An overwrite in place writes the new bytes from the start and cuts the
// file to their length last, so until it is done the file is at least as
// long as the original and at most as long as the longer of the two. A
// kill cuts a write between pages, a crash may lose any of them: every
// block is then the new bytes' or the original's. A file that is not so
// holds bytes of someone else's (an edit, an append, within a block too),
// and its original must not be put over that change. A write cut within a
// block (a full disk of small blocks) is left so as well, which is safe.
// A file longer than both fails at its last block, which is neither the
// new bytes' nor the original's; a shorter one can pass block by block (a
// page of either), so its size is looked at first.
bool LooksInterrupted(std::string_view now, const ProvenBytes& proven, std::uint64_t newSize)
{
    if (now.size() < proven.original.size())
        return false;
    for (std::size_t at = 0; at < now.size(); at += kBlock)
        if (!IsNewOrOldBlock(now, at, proven, newSize))
            return false;
    return true;
}

}  // namespace keptcopy
}  // namespace wandlo
