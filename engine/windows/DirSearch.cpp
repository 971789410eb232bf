// The Windows directory search: FindFirstFileW and FindNextFileW over the
// entry as written, so "*", "?" and "*.*" match as the system matches
// them, short names included, and each result has its long name and its
// attribute bits as the system keeps them.
#include "engine/files/DirSearch.h"

#include "engine/base/Failure.h"
#include "engine/platform/FileCalls.h"
#include "engine/platform/WideNames.h"

#include <algorithm>

namespace wandlo {
namespace {

bool Passes(unsigned attributes, unsigned filter)
{
    return (attributes & ~filter & (faHidden | faSysFile | faVolumeID)) == 0;
}

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// A name the code page cannot spell would come back as another file's name
// (or as a mask: "?" for the missing character), so a result the filter
// lets through fails the search, naming it: a run without it would leave
// the file out without a word.
SearchResult ResultOf(const WIN32_FIND_DATAW& data, const std::string& directory, unsigned filter)
{
    SearchResult result;
    // The reparse bit stands for a link only where the entry is one; its
    // tag is in dwReserved0.
    result.attributes = data.dwFileAttributes;
    if (!LeadsElsewhere(data.dwFileAttributes, data.dwReserved0))
        result.attributes &= ~static_cast<unsigned>(FILE_ATTRIBUTE_REPARSE_POINT);
    result.name = Passes(result.attributes, filter) ? ExactBytesOf(data.cFileName, directory) : BytesOf(data.cFileName);
    result.regularFile = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    return result;
}

bool ByName(const SearchResult& a, const SearchResult& b) { return a.name < b.name; }

}  // namespace

const char kDirectorySeparator = '\\';

std::string_view DirectoryPart(std::string_view entry)
{
    std::size_t end = entry.size();
    while (end > 0 && !IsSeparator(entry[end - 1]))
        --end;
    return entry.substr(0, end);
}

std::mutex& ListingLock()
{
    static std::mutex lock;
    return lock;
}

// The whole listing is taken at once, so that the results come sorted; a
// search that fails midway fails, since a shorter list would leave files
// out of the run without a word.
std::optional<SearchResult> DirSearch::First(const std::string& pattern, unsigned filter)
{
    Close();
    filter_ = filter;
    openError_ = 0;
    directory_ = std::string(DirectoryPart(pattern));
    if (pattern.size() == directory_.size())
        return std::nullopt;
    const std::lock_guard<std::mutex> noRenames(ListingLock());
    WIN32_FIND_DATAW data;
    const FileCalls& calls = ActiveFileCalls();
    const HANDLE search = calls.findFirstFile(SystemPath(pattern).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES)
            openError_ = CauseOf(error);
        return std::nullopt;
    }
    std::vector<SearchResult> found;
    DWORD error = ERROR_NO_MORE_FILES;
    try {
        do
            found.push_back(ResultOf(data, directory_, filter));
        while (calls.findNextFile(search, &data));
        error = ::GetLastError();
    } catch (...) {
        ::FindClose(search);
        throw;
    }
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        throw CannotOpen(directory_.empty() ? "." : directory_, CauseOf(error));
    std::sort(found.begin(), found.end(), ByName);
    found_ = std::move(found);
    return Next();
}

std::optional<SearchResult> DirSearch::Next()
{
    while (next_ < found_.size()) {
        const SearchResult& result = found_[next_++];
        if (Passes(result.attributes, filter_))
            return result;
    }
    return std::nullopt;
}

void DirSearch::Close()
{
    found_.clear();
    next_ = 0;
}

}  // namespace wandlo
