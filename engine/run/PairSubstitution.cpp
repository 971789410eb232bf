#include "engine/run/PairSubstitution.h"

#include "engine/base/Failure.h"
#include "engine/base/LargeBuffer.h"
#include "engine/search/PatternSearch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace wandlo {
namespace {

constexpr std::size_t kNone = std::string::npos;

// Copies n bytes as memmove does (the source may lie behind the target in
// the same buffer); the short pieces of many matches without a library
// call: each loads its bytes before it stores any.
template <class Word>
void MoveWords(char* to, const char* from, std::size_t n)
{
    Word head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

void MoveBytes(char* to, const char* from, std::size_t n)
{
    if (n > 16)
        std::memmove(to, from, n);
    else if (n >= 8)
        MoveWords<std::uint64_t>(to, from, n);
    else if (n >= 4)
        MoveWords<std::uint32_t>(to, from, n);
    else if (n >= 2)
        MoveWords<std::uint16_t>(to, from, n);
    else if (n == 1)
        *to = *from;
}

// A pair's result. While no new line is longer than what it replaces it
// is written over the text itself, behind the part still to be read, so no
// second buffer is needed. Otherwise it goes to the spare buffer, over
// what that held (the text an earlier pair replaced) and past it a block at
// a time. Each piece is one plain copy.
class ResultText {
public:
    // `expected`: the room the spare buffer gets when it is needed. Pages
    // not written are not taken from the system, and growing later holds
    // the old and the new copy at once.
    ResultText(std::string& text, std::string& spare, std::size_t expected)
        : text_(text), spare_(spare), expected_(expected)
    {
    }
    // The next `n` bytes of the result, when the first `consumed` bytes of
    // the text have been read.
    void Append(const char* bytes, std::size_t n, std::size_t consumed)
    {
        if (out_ == &text_) {
            if (size_ + n <= consumed) {
                if (text_.data() + size_ != bytes)
                    MoveBytes(text_.data() + size_, bytes, n);
                size_ += n;
                return;
            }
            MoveToSpare();
        }
        if (n > spare_.size() - size_)
            MakeRoom(n);
        MoveBytes(spare_.data() + size_, bytes, n);
        size_ += n;
    }
    std::size_t Size() const { return size_; }
    std::string_view Written() const { return {out_->data(), size_}; }
    // The result becomes the text.
    void Finish()
    {
        out_->resize(size_);
        if (out_ == &spare_)
            text_.swap(spare_);
    }

private:
    static constexpr std::size_t kBlock = 64 << 10;

    void MoveToSpare()
    {
        if (spare_.capacity() < std::max(expected_, size_)) {
            spare_.clear();
            ReserveLarge(spare_, std::max(expected_, size_ + kBlock));
        }
        spare_.assign(text_.data(), size_);  // within the capacity: no zeros written first
        out_ = &spare_;
    }

    void MakeRoom(std::size_t n)
    {
        const std::size_t need = size_ + n;
        if (need > spare_.capacity()) {
            std::string larger;
            ReserveLarge(larger, std::max(need + kBlock, spare_.capacity() + spare_.capacity() / 2));
            larger.assign(spare_.data(), size_);
            spare_.swap(larger);
        }
        spare_.resize(std::max(need, std::min(spare_.capacity(), size_ + kBlock)));
    }

    std::string& text_;
    std::string& spare_;
    std::string* out_ = &text_;
    std::size_t expected_;
    std::size_t size_ = 0;
};

void AppendNewLine(ResultText& done, PairSource& pairs, std::size_t i, std::size_t consumed)
{
    try {
        const std::string& line = pairs.NewLine(i);
        done.Append(line.data(), line.size(), consumed);
    } catch (const std::bad_alloc&) {
        throw;  // would delete every match from here on, silently
    } catch (...) {
        // a new line that cannot be fetched counts as empty
    }
}

void RefuseJoinedLineEnds(std::string_view done, const std::string& text, std::size_t rest)
{
    if (!done.empty() && done.back() == '\r' && rest < text.size() && text[rest] == '\n')
        throw LineEndsJoined();
}

// The pieces that a substitution may have made: the insert with the 3 bytes
// before it, and its seam with the 3 bytes that follow in the old text.
void AddInsert(GramFilter& filter, std::string_view done, std::size_t insertStart, const std::string& text,
               std::size_t rest)
{
    const std::size_t from = insertStart >= 3 ? insertStart - 3 : 0;
    filter.Add(done.substr(from));
    std::string seam(done.substr(done.size() - std::min<std::size_t>(3, done.size() - from)));
    seam.append(text, rest, 3);
    filter.Add(seam);
}

}  // namespace

bool SubstitutePair(std::string& text, PairWork& work, std::size_t i, PairSource& pairs, RunHooks& hooks,
                    std::uint32_t& total)
{
    const std::string oldLine = pairs.OldLine(i);
    const bool mayOccur = !work.filter || work.filter->MayHold(oldLine);
    PatternSearch pattern(oldLine, work.codePage);
    const std::size_t length = pattern.Length();
    // Each search looks at the rest of the text as a text of its own.
    auto find = [&](std::size_t from) {
        const bool caseSensitive = hooks.CaseSensitive();
        const std::size_t p = mayOccur ? pattern.Find(std::string_view(text).substr(from), caseSensitive) : kNone;
        return p == kNone ? kNone : from + p;
    };
    std::size_t match = find(0);
    if (match == kNone)
        return false;
    ResultText done(text, work.spare, text.size() + text.size() / 4);
    std::size_t rest = 0;
    bool stopped = false;
    while (match != kNone) {
        ++total;
        hooks.TotalChanged(total);
        done.Append(text.data() + rest, match - rest, match);
        rest = match + length;
        const std::size_t insertStart = done.Size();
        AppendNewLine(done, pairs, i, rest);
        if (done.Size() == insertStart)
            RefuseJoinedLineEnds(done.Written(), text, rest);
        if (work.filter)
            AddInsert(*work.filter, done.Written(), insertStart, text, rest);
        match = find(rest);
        hooks.Pump();
        if (hooks.CancelRequested()) {
            stopped = true;
            break;
        }
    }
    done.Append(text.data() + rest, text.size() - rest, text.size());
    done.Finish();
    return stopped;
}

bool SubstituteFileText(const std::string& path, std::string& text, PairSource& pairs, RunHooks& hooks,
                        std::uint32_t& total, const CodePage& codePage)
{
    try {
        return SubstituteText(text, pairs, hooks, total, codePage);
    } catch (const LineEndsJoined&) {
        throw LineEndsWouldJoin(path);
    }
}

}  // namespace wandlo
