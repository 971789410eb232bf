// Where journaling a run over the files of one directory spends its time:
// each step the journal takes, timed on its own over all the files, as a
// run takes them; a file's record is synced before the file is replaced,
// so the records are timed with a sync for every 1, 8 and 32 files, as a
// committer with that many files ready takes them. The files are not
// changed; the journal goes to $XDG_STATE_HOME as in a run.
#include "engine/files/FileAccess.h"
#include "engine/journal/Journal.h"
#include "engine/run/Substitution.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

void Row(const char* what, double ms) { std::printf("  %-40s %8.1f ms\n", what, ms); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: journal_bench DIRECTORY\n");
        return 2;
    }
    using namespace wandlo;
    const std::string directory = argv[1];
    std::vector<std::string> paths;
    ExpandEntry(directory + "/*.txt", [&](const std::string& path) {
        paths.push_back(path);
        return false;
    });
    std::vector<std::string> contents;
    std::uint64_t bytes = 0;
    for (const std::string& path : paths) {
        contents.push_back(ReadWholeFile(path));
        bytes += contents.back().size();
    }
    std::printf("journal steps over %zu files, %.0f MB:\n", paths.size(), static_cast<double>(bytes) / 1e6);

    std::string warning;
    const JournalPlace place = DefaultJournalPlace(warning);
    auto start = Clock::now();
    // As a run sizes its journal: the list expanded, each file's size asked.
    std::uint64_t listed = 0;
    ExpandEntry(directory + "/*.txt", [&](const std::string& path) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0)
            listed += static_cast<std::uint64_t>(st.st_size);
        return false;
    });
    Row("list scanned for the size check", Ms(start));
    start = Clock::now();
    std::unique_ptr<RunJournal> journal = RunJournal::Start(place, "bench", listed, warning);
    Row("journal sized and pruned", Ms(start));
    if (!journal) {
        std::fprintf(stderr, "%s\n", warning.c_str());
        return 1;
    }

    std::uint64_t sum = 0;
    start = Clock::now();
    for (const std::string& text : contents)
        sum += ContentHash(text);
    Row("hash of the bytes written", Ms(start));

    const std::string scratch = place.directory + "/.bench-links";
    std::filesystem::create_directories(scratch);
    start = Clock::now();
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (::link(paths[i].c_str(), (scratch + "/" + std::to_string(i)).c_str()) != 0)
            std::perror("link");
    Row("link of the originals", Ms(start));
    std::filesystem::remove_all(scratch);

    std::vector<struct stat> originals(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        ::stat(paths[i].c_str(), &originals[i]);
    const auto keep = [&](std::size_t i) {
        const CheckedOriginal original{AT_FDCWD, paths[i], originals[i]};
        return journal->Keep({paths[i], original, contents[i]});
    };
    start = Clock::now();
    journal->Replaced(keep(0));
    Row("first file: manifest made and synced", Ms(start));
    // As a committer takes them: the records of the files ready at once,
    // one sync of the manifest, then their replacements; each batch size
    // over a third of the files.
    const std::size_t third = paths.size() / 3;
    for (const std::size_t batch : {std::size_t{1}, std::size_t{8}, std::size_t{32}}) {
        const std::size_t from = batch == 1 ? 1 : batch == 8 ? third : 2 * third;
        const std::size_t to = batch == 1 ? third : batch == 8 ? 2 * third : paths.size();
        start = Clock::now();
        for (std::size_t i = from; i < to; i += batch) {
            std::vector<unsigned> records;
            for (std::size_t j = i; j < std::min(i + batch, to); ++j)
                records.push_back(keep(j));
            journal->Sync();
            for (unsigned record : records)
                journal->Replaced(record);
        }
        char what[64];
        std::snprintf(what, sizeof what, "%zu files: link, hash, record, %zu a sync", to - from, batch);
        Row(what, Ms(start));
    }
    start = Clock::now();
    journal->Finish(0);
    Row("manifest completed and synced", Ms(start));
    const unsigned number = journal->Number();
    journal.reset();
    start = Clock::now();
    PruneJournal(place.directory, 0, 0, 0);
    Row("pruning that run", Ms(start));
    std::printf("  (run %u, hash sum %llx)\n", number, static_cast<unsigned long long>(sum));
    return 0;
}
