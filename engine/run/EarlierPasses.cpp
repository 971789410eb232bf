#include "engine/run/EarlierPasses.h"

#include "engine/text/LineModel.h"

#include <cstring>

namespace wandlo {
namespace {

// A pass nobody sees: it neither counts nor lets events through nor stops.
class UncountedPass : public RunHooks {
public:
    explicit UncountedPass(bool caseSensitive) : caseSensitive_(caseSensitive) {}
    bool CaseSensitive() override { return caseSensitive_; }
    void FileStarted(const std::string&) override {}
    void TotalChanged(std::uint32_t) override {}
    void Pump() override {}
    bool CancelRequested() override { return false; }
    void ClearCancel() override {}

private:
    const bool caseSensitive_;
};

}  // namespace

unsigned EarlierVisits::Count(const std::string& path)
{
    const std::optional<FileLook> file = LookUpFile(path);
    return file ? visits_[file->id]++ : 0;
}

bool ApplyEarlierPasses(std::string& text, unsigned passes, PairSource& pairs, bool caseSensitive,
                        const RunSettings& settings)
{
    UncountedPass hooks(caseSensitive);
    for (unsigned pass = 0; pass < passes; ++pass) {
        std::uint32_t uncounted = 0;
        SubstituteText(text, pairs, hooks, uncounted, *settings.codePage);
        // Written with CR LF after every line and loaded again; a file that
        // keeps its line ends is written as it is, or not at all.
        if (!settings.keepLineEnds)
            text = WorkingText(std::move(text));
        if (std::memchr(text.data(), '\0', text.size()))
            return false;
    }
    return true;
}

}  // namespace wandlo
