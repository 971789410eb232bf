#include "cli/RunReport.h"

#include "cli/Console.h"
#include "cli/Diff.h"
#include "cli/Messages.h"
#include "engine/files/FileAccess.h"

#include <cstdlib>
#include <iostream>

namespace wandlo::cli {

RunReport::RunReport(const Options& options, volatile std::sig_atomic_t& cancel)
    : options_(options), cancel_(cancel), progress_(!options.verbose && IsTerminal(Stream::Err)),
      colour_(DiffColourWanted(IsTerminal(Stream::Out), std::getenv("NO_COLOR")))
{
}

void RunReport::EntryStarted(const std::string& entry)
{
    if (onEntryStarted)
        onEntryStarted(entry);
}

void RunReport::FileStarted(const std::string& path)
{
    current_ = path;
    inWork_ = path;
    if (onFileStarted)
        onFileStarted();
    repeat_ = (options_.verbose || options_.diff) && ReachedBefore(path);
    if (options_.verbose && repeat_)
        std::cout << Text("erneut erreicht\t") << Name(path) << '\n';
    ShowProgress(true);
}

void RunReport::TotalChanged(std::uint32_t total)
{
    total_ = total;
    if ((++ticks_ & 0xFFF) == 0)
        ShowProgress(false);
}

void RunReport::FileSkipped(const std::string& path)
{
    inWork_.clear();
    ++filesDone_;
    if (options_.verbose)
        std::cout << Text("übersprungen (NUL-Byte)\t") << Name(path) << '\n';
}

void RunReport::LinkSkipped(const std::string& path)
{
    if (options_.verbose)
        std::cout << Text("Verknüpfung übergangen: ") << Name(path) << '\n';
}

void RunReport::FileSubstituted(const std::string& path, const std::string& text)
{
    // A preview writes nothing, so the file still holds what it held, also
    // when it is reached again: a second diff against the same original
    // would not apply after the first.
    if (!options_.diff || repeat_)
        return;
    const std::string before = ReadWholeFile(path);
    if (before == text)
        return;
    EndProgress();
    WriteFileDiff(std::cout, path, before, text, colour_);
}

void RunReport::FileFinished(const std::string& path, std::uint32_t substitutions)
{
    inWork_.clear();
    ++filesDone_;
    // A later pass that changes nothing leaves nothing out of the preview.
    if (options_.diff && repeat_ && substitutions > 0)
        Warn(Text("Datei ") + Name(path) + Text(" erneut erreicht: die Vorschau zeigt nur ihren ersten Durchgang"));
    if (options_.verbose)
        std::cout << substitutions << '\t' << Name(path) << '\n';
}

void RunReport::Warn(const std::string& text)
{
    EndProgress();
    std::cout << std::flush;
    std::cerr << text << '\n';
}

void RunReport::EndProgress()
{
    if (shown_)
        std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
}

// The same file reached again, through another entry or another name (a
// hard or symbolic link), is substituted again.
bool RunReport::ReachedBefore(const std::string& path)
{
    const std::optional<FileLook> look = LookUpFile(path);
    return look && !seen_.insert(look->id).second;
}

// A few times a second at most, so a file with millions of matches is not slowed.
void RunReport::ShowProgress(bool fileChanged)
{
    if (!progress_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - lastShown_ < std::chrono::milliseconds(250) && !(fileChanged && filesDone_ == 0))
        return;
    lastShown_ = now;
    shown_ = true;
    std::cerr << "\r\033[K" << filesDone_ << Text(" Dateien, ") << total_ << Text(" Ersetzungen: ") << Name(current_)
              << std::flush;
}

}  // namespace wandlo::cli
