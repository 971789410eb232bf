// Hooks and pairs that record every call, in order, as short words.
#pragma once

#include "engine/run/Substitution.h"

#include <functional>
#include <string>
#include <vector>

namespace wandlo::test {

// One log is meant to be shared by the pairs and the hooks, so that the order of calls between the
// two can be checked as well.
class CallLog {
public:
    std::vector<std::string> calls;
    void Add(std::string call) { calls.push_back(std::move(call)); }
    // Calls that start with `prefix`.
    std::vector<std::string> Only(const std::string& prefix) const;
    std::string Joined() const;
};

// Serves fixed lines as the pair source. The old lines decide the count; the new lines may be
// fewer.
class RecordingPairs : public PairSource {
public:
    RecordingPairs(CallLog& log, std::vector<std::string> oldLines, std::vector<std::string> newLines)
        : log_(log), old_(std::move(oldLines)), new_(std::move(newLines)) {}
    std::size_t PairCount() override;
    std::string OldLine(std::size_t i) override;
    const std::string& NewLine(std::size_t i) override;
    // When set, NewLine throws, which lets a test break off a run in the middle of a substitution.
    bool failNewLine = false;

private:
    // Not owned: the log must outlive this object.
    CallLog& log_;
    std::vector<std::string> old_, new_;
    // What NewLine refers to when an old line has no partner.
    const std::string none_;
};

// Fields may be changed during a run, for instance from onPump, and count from the next call on.
class RecordingHooks : public RunHooks {
public:
    explicit RecordingHooks(CallLog& log) : log_(log) {}
    bool CaseSensitive() override;
    void FileStarted(const std::string& path) override;
    void TotalChanged(std::uint32_t total) override;
    void Pump() override;
    bool CancelRequested() override;
    void ClearCancel() override;
    void FileSkipped(const std::string& path) override;
    void LinkSkipped(const std::string& path) override;

    bool caseSensitive = false;
    // Set to 1 to request a stop; ClearCancel puts it back to 0.
    int cancelFlag = 0;
    // Runs at each Pump, with the number of pumps so far (1-based).
    std::function<void(int)> onPump;
    // Optional; gets the path after the call has been logged.
    std::function<void(const std::string&)> onFileStarted;
    // The bare paths, in order, without the prefix they carry in the log.
    std::vector<std::string> skipped;
    std::vector<std::string> linksSkipped;

private:
    CallLog& log_;
    int pumps_ = 0;
};

}  // namespace wandlo::test
