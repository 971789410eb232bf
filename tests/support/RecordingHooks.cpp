/*
 * Writes a word to the shared log for each call, then answers from fields the test has set or runs
 * the test's callback. The word is added first, so the log also shows calls that go on to throw,
 * and a callback already finds its own call there.
 */
#include "support/RecordingHooks.h"

#include <stdexcept>

namespace wandlo::test {

std::vector<std::string> CallLog::Only(const std::string& prefix) const
{
    std::vector<std::string> out;
    // rfind from position 0 can match only at the start, so this tests for the prefix without
    // scanning the rest of the call.
    for (const auto& call : calls)
        if (call.rfind(prefix, 0) == 0)
            out.push_back(call);
    return out;
}

std::string CallLog::Joined() const
{
    std::string out;
    for (const auto& call : calls)
        out += (out.empty() ? "" : " ") + call;
    return out;
}

std::size_t RecordingPairs::PairCount()
{
    log_.Add("count");
    return old_.size();
}

std::string RecordingPairs::OldLine(std::size_t i)
{
    log_.Add("old" + std::to_string(i));
    // at throws for an index past the end, whereas NewLine answers with an empty line.
    return old_.at(i);
}

const std::string& RecordingPairs::NewLine(std::size_t i)
{
    log_.Add("new" + std::to_string(i));
    if (failNewLine)
        throw std::runtime_error("no line");
    return i < new_.size() ? new_[i] : none_;
}

bool RecordingHooks::CaseSensitive()
{
    log_.Add("case");
    return caseSensitive;
}

void RecordingHooks::FileStarted(const std::string& path)
{
    log_.Add("file:" + path);
    if (onFileStarted)
        onFileStarted(path);
}

void RecordingHooks::TotalChanged(std::uint32_t total) { log_.Add("total" + std::to_string(total)); }

void RecordingHooks::Pump()
{
    log_.Add("pump");
    // The counter moves only while a callback is set, so the first callback gets 1.
    if (onPump)
        onPump(++pumps_);
}

bool RecordingHooks::CancelRequested()
{
    log_.Add("cancel?");
    // Only the value 1 asks for a stop; any other value lets the run go on.
    return cancelFlag == 1;
}

void RecordingHooks::ClearCancel()
{
    log_.Add("clear");
    cancelFlag = 0;
}

void RecordingHooks::FileSkipped(const std::string& path)
{
    log_.Add("skipped:" + path);
    skipped.push_back(path);
}

void RecordingHooks::LinkSkipped(const std::string& path)
{
    log_.Add("link:" + path);
    linksSkipped.push_back(path);
}

}  // namespace wandlo::test
