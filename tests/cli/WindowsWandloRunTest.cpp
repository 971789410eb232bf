// wandlo-run.exe as a user on Windows runs it: a saved project whose list
// names files and masks by drive-letter and backslash paths, its journal
// and undo, arguments in the code page, and output redirected to files.
// Under Wine the paths are on its Z: drive, which is the host's root.
#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/platform/FileCalls.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace wandlo {
namespace {

using test::ReadBytes;

struct Outcome {
    DWORD code = 0;
    std::string out, err;
};

// The program's own directory: under Wine a path on Z:, as the host's
// build tree is reached from there.
std::wstring ProgramDirectory()
{
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
    return path.substr(0, path.find_last_of(L'\\'));
}

// The test directory below the test program's own directory, not in
// %TEMP%, so that its paths are the Z: drive's.
struct ZDriveTemp {
    ZDriveTemp() { test::SetEnvironment("TMP", std::filesystem::path(ProgramDirectory()).string()); }
};

class WindowsWandloRunTest : public ::testing::Test {
protected:
    // The test program's own %LOCALAPPDATA%, as on Windows already there.
    void SetUp() override { std::filesystem::create_directories(std::getenv("LOCALAPPDATA")); }

    ZDriveTemp onZ;
    test::TempDir dir;

    HANDLE OutputFile(const std::string& name)
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        return ::CreateFileW(std::filesystem::path(dir / name).wstring().c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS, 0, nullptr);
    }

    // Runs wandlo-run.exe with `arguments` as one command line (quoted as
    // the caller quotes them), stdout and stderr in files, stdin empty.
    Outcome Run(const std::wstring& arguments)
    {
        // The test programs are in tests\ of the build tree, wandlo-run.exe at its top.
        std::wstring line = L"\"" + ProgramDirectory() + L"\\..\\wandlo-run.exe\" " + arguments;
        const HANDLE out = OutputFile("stdout"), err = OutputFile("stderr");
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = in;
        start.hStdOutput = out;
        start.hStdError = err;
        PROCESS_INFORMATION process{};
        Outcome o;
        const BOOL started =
            ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process);
        ::CloseHandle(in);
        ::CloseHandle(out);
        ::CloseHandle(err);
        if (!started) {
            ADD_FAILURE() << "wandlo-run.exe does not start: error " << ::GetLastError();
            return o;
        }
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::GetExitCodeProcess(process.hProcess, &o.code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        o.out = ReadBytes(dir / "stdout");
        o.err = ReadBytes(dir / "stderr");
        return o;
    }

    static std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
    std::wstring Quoted(const std::string& name) { return L"\"" + Wide(dir / name) + L"\""; }
};

TEST_F(WindowsWandloRunTest, RunsAProjectOfBackslashPathsAndMasksAndUndoesIt)
{
    ASSERT_EQ(dir.path().substr(1, 2), ":\\") << dir.path();
    ASSERT_EQ(dir.path().find('/'), std::string::npos) << dir.path();
    const std::vector<std::pair<std::string, std::string>> before = {
        {"a.txt", "foo bar\r\n"},         {"src\\one.txt", "foo\r\nno\r\nfoo foo\r\n"},
        {"src\\skip.dat", "foo\r\n"},     {"src\\sub\\deep.c", "int foo;\r\n"},
        {"src\\sub\\other.h", "foo\r\n"}, {"src\\sub\\two.txt", "foo\r\n"},
    };
    for (const auto& [name, bytes] : before)
        dir.Write(name, bytes);
    // The list as the window saves it, CR LF after each entry.
    dir.Write("web.wvl", dir / "a.txt\r\n" + dir / "src\\*.txt\r\n" + dir / "src\\sub\\*.c\r\n");
    dir.Write("web.wvn", "foo\r\n");
    dir.Write("web.wto", "baz\r\n");

    Outcome o = Run(Quoted("web.wvl"));
    EXPECT_EQ(o.code, 0u) << o.err;
    EXPECT_EQ(o.out, "Ersetzungen gesamt: 5\n");  // the bytes as they are: no "\r" added
    EXPECT_EQ(o.err, "");
    const std::vector<std::pair<std::string, std::string>> after = {
        {"a.txt", "baz bar\r\n"},         {"src\\one.txt", "baz\r\nno\r\nbaz baz\r\n"},
        {"src\\skip.dat", "foo\r\n"},     {"src\\sub\\deep.c", "int baz;\r\n"},
        {"src\\sub\\other.h", "foo\r\n"}, {"src\\sub\\two.txt", "foo\r\n"},  // "src\*.txt" is not recursive
    };
    for (const auto& [name, bytes] : after)
        EXPECT_EQ(ReadBytes(dir / name), bytes) << name;

    o = Run(L"--runs");
    EXPECT_EQ(o.code, 0u) << o.err;
    EXPECT_NE(o.out.find("Ersetzungen  Projekt\n"), std::string::npos) << o.out;
    // 3 files, 5 substitutions, the project as a shell would quote it.
    EXPECT_NE(o.out.find("  3" + std::string(12, ' ') + "5  '" + dir / "web.wvl'\n"), std::string::npos) << o.out;

    o = Run(L"--undo");
    EXPECT_EQ(o.code, 0u) << o.err;
    EXPECT_NE(o.out.find("r\xFC"
                         "ckg\xE4"
                         "ngig gemacht: 3 wiederhergestellt"),
              std::string::npos)
        << o.out;
    for (const auto& [name, bytes] : before)
        EXPECT_EQ(ReadBytes(dir / name), bytes) << name;
}

// A write in place that could neither finish nor put the original back
// leaves its kept copy: a run names the file as interrupted, --recover
// puts its original back, and then there is nothing more to recover.
TEST_F(WindowsWandloRunTest, RecoverPutsBackAWriteInPlaceThatWasCutShort)
{
    const std::string original(3 * 4096, 'a'), bytes(3 * 4096, 'N');
    const std::string path = dir.Write("a.txt", original);
    ASSERT_TRUE(::CreateHardLinkW(Wide(path + ".link").c_str(), Wide(path).c_str(), nullptr));
    bool cut = false;
    ActiveFileCalls().writeFile = [&](HANDLE file, const void* data, DWORD size, DWORD* written) {
        const std::string_view what(static_cast<const char*>(data), size);
        if (what == bytes) {
            cut = true;
            ::WriteFile(file, data, 4096, written, nullptr);
        } else if (!cut || what != original) {
            return ::WriteFile(file, data, size, written, nullptr);
        }
        ::SetLastError(ERROR_DISK_FULL);
        return FALSE;
    };
    EXPECT_THROW(WriteWholeFile(path, bytes), Failure);
    ActiveFileCalls() = SystemFileCalls();
    ASSERT_TRUE(ReadBytes(path).substr(0, 4096) == bytes.substr(0, 4096));

    dir.Write("b.txt", "foo\r\n");
    Outcome o = Run(L"-p foo baz " + Quoted("b.txt"));
    EXPECT_EQ(o.code, 0u) << o.err;
    EXPECT_NE(o.err.find("Schreiben unterbrochen: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("a.txt"), std::string::npos) << o.err;

    o = Run(L"--recover");
    EXPECT_EQ(o.code, 0u) << o.err;
    EXPECT_NE(o.out.find("wiederhergestellt: "), std::string::npos) << o.out;
    EXPECT_TRUE(ReadBytes(path) == original);
    EXPECT_TRUE(ReadBytes(path + ".link") == original);

    o = Run(L"--recover");
    EXPECT_EQ(o.code, 0u) << o.err;
    EXPECT_EQ(o.out, "Nichts wiederherzustellen.\n");
}

// Directory names know no case on Windows, nor do --exclude's globs there.
TEST_F(WindowsWandloRunTest, ExcludesDirectoriesWithoutRegardToCase)
{
    dir.Write("top.txt", "foo\r\n");
    dir.Write("Build\\out.txt", "foo\r\n");
    dir.Write("keep\\in.txt", "foo\r\n");
    const Outcome o = Run(L"-r --exclude build* -p foo baz " + Quoted("*.txt"));
    EXPECT_EQ(o.code, 0u) << o.err;
    EXPECT_EQ(o.out, "Ersetzungen gesamt: 2\n");
    EXPECT_EQ(ReadBytes(dir / "top.txt"), "baz\r\n");
    EXPECT_EQ(ReadBytes(dir / "keep\\in.txt"), "baz\r\n");
    EXPECT_EQ(ReadBytes(dir / "Build\\out.txt"), "foo\r\n");
    // A glob is for a name, not a path, with either separator.
    for (const wchar_t* path : {L"a\\b", L"a/b"}) {
        const Outcome wrong = Run(std::wstring(L"-r --exclude ") + path + L" -p foo baz " + Quoted("*.txt"));
        EXPECT_EQ(wrong.code, 2u) << wrong.err;
        EXPECT_NE(wrong.err.find("nicht auf Pfade"), std::string::npos) << wrong.err;
    }
    EXPECT_EQ(ReadBytes(dir / "top.txt"), "baz\r\n");
}

// The command line is UTF-16; wandlo-run takes it in the code page in
// force: "ä" is 1252's byte E4, a character 1252 lacks is refused unless
// --codepage=utf-8 is in force.
TEST_F(WindowsWandloRunTest, ArgumentsAreSpelledInTheCodePageInForce)
{
    if (::GetACP() != 1252)
        GTEST_SKIP() << "the ANSI code page is " << ::GetACP() << ", not 1252";
    dir.Write("a.txt", "foo\r\n");
    Outcome o = Run(L"-p foo \u00e4 " + Quoted("a.txt"));
    EXPECT_EQ(o.code, 0u) << o.err;
    EXPECT_EQ(ReadBytes(dir / "a.txt"), "\xE4\r\n");

    o = Run(L"-p \u00e4 \u0416 " + Quoted("a.txt"));
    EXPECT_EQ(o.code, 2u);
    EXPECT_EQ(o.err,
              "wandlo-run: Das Argument '?' enth\xE4lt ein Zeichen, das die Codepage Windows-1252 nicht hat "
              "(--codepage=utf-8 nimmt jedes)\n");
    EXPECT_EQ(ReadBytes(dir / "a.txt"), "\xE4\r\n");

    dir.Write("u.txt", "foo\r\n");
    o = Run(L"--codepage=utf-8 -p foo \u0416 " + Quoted("u.txt"));
    EXPECT_EQ(o.code, 0u) << o.err;
    EXPECT_EQ(ReadBytes(dir / "u.txt"), "\xD0\x96\r\n");
}

}  // namespace
}  // namespace wandlo
