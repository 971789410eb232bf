/*
 * Turns an open file handle into a stamp made of its final path, volume, file index, size and two
 * times, and compares such stamps. Everything is asked of the handle and not of a name, so a
 * rename meanwhile cannot mix two files in one stamp. The path is kept for messages only and takes
 * no part in the comparison.
 */
#include "engine/platform/FileStamp.h"

#include "engine/platform/WideNames.h"

namespace wandlo {
namespace {

// FILETIME counts 100 ns since 1601; only equality matters here.
struct timespec TimeOf(LARGE_INTEGER time)
{
    const auto ticks = static_cast<std::uint64_t>(time.QuadPart);
    struct timespec t {};
    t.tv_sec = static_cast<decltype(t.tv_sec)>(ticks / 10000000u);
    // The remainder is in 100 ns units: 15000001 ticks give 1 s and 5000001 * 100 = 500000100 ns.
    t.tv_nsec = static_cast<long>(ticks % 10000000u) * 100;
    return t;
}

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The final path as the messages show it: without the prefix.
std::string ShownPath(const std::wstring& final, const std::string& path)
{
    std::wstring shown = final;
    // The UNC form is tested first, since the shorter prefix matches it too: \\?\UNC\server\share
    // becomes \\server\share.
    if (shown.rfind(L"\\\\?\\UNC\\", 0) == 0)
        shown = L"\\\\" + shown.substr(8);
    else if (shown.rfind(L"\\\\?\\", 0) == 0)
        shown = shown.substr(4);
    bool lossless = false;
    std::string bytes = BytesOf(shown, &lossless);
    return lossless && !bytes.empty() ? bytes : path;
}

}  // namespace

std::wstring FinalPath(HANDLE file)
{
    const DWORD need = ::GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (need == 0)
        return {};
    std::wstring path(need, L'\0');
    const DWORD got = ::GetFinalPathNameByHandleW(file, path.data(), need, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // The first call counts the terminating zero, a successful second one does not, so `got`
    // reaches `need` only if the path grew in between.
    if (got == 0 || got >= need)
        return {};
    path.resize(got);
    return path;
}

bool StampOfHandle(HANDLE file, const std::string& path, FileStamp& stamp)
{
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO times;
    // Two queries, as only FILE_BASIC_INFO carries the time of change. `stamp` is untouched when
    // either fails.
    if (!::GetFileInformationByHandle(file, &info) ||
        !::GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times))
        return false;
    stamp.target = ShownPath(FinalPath(file), path);
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    stamp.modified = TimeOf(times.LastWriteTime);
    stamp.changed = TimeOf(times.ChangeTime);
    return true;
}

bool SameFile(const FileStamp& a, const FileStamp& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && SameTime(a.modified, b.modified) &&
           SameTime(a.changed, b.changed);
}

}  // namespace wandlo
