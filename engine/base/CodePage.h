// Code pages: how the program's texts become bytes and how bytes are
// lower-cased for the case-insensitive search. The engine works on bytes only.
#pragma once

#include "engine/base/ByteScan.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wandlo {

enum class CodePageId { Utf8, Windows1252 };

// A pattern lowered by a code page, with the candidate filter that code
// page searches it with: two of its bytes, each in either case. Without a
// filter the text is lowered block by block.
struct LoweredPattern {
    std::string low;
    bool filtered = false;
    ByteTest first{}, second{};
};

// What a search found ahead, for the next search of the same pattern on
// the same text, under the terms of KeptCandidates: the filter's
// candidates, or for a pattern without a filter a block of the text
// lowered, which holds for the starts from `start` on that lie 3 bytes or
// more behind the next search's start.
struct KeptSearch {
    struct LoweredBlock {
        std::string bytes;  // lowered from `from` = start - 3 on
        const char* end = nullptr;  // the end of the text; no block while null
        const char* start = nullptr;
        const char* searched = nullptr;  // the bytes up to here hold matches
    };
    KeptCandidates candidates;
    LoweredBlock lowered;

    void Forget()
    {
        candidates.Forget();
        lowered.end = nullptr;
    }
};

class CodePage {
public:
    virtual ~CodePage() = default;
    virtual CodePageId Id() const = 0;
    // Lowers a buffer in place and never changes its length, so every byte
    // keeps its position.
    virtual void ToLower(char* data, std::size_t size) const = 0;
    // Between this code page's bytes and UTF-8 (the program's own texts and
    // the toolkit's strings). A character the code page lacks becomes "?".
    virtual std::string FromUtf8(std::string_view utf8) const = 0;
    virtual std::string ToUtf8(std::string_view bytes) const = 0;
    // The pattern lowered and its filter chosen, once for many searches.
    virtual LoweredPattern PrepareLowered(std::string_view pattern) const = 0;
    // Offset of the first occurrence of the lowered pattern in `text` as
    // ToLower would lower the whole text, std::string::npos for none. The
    // text itself is not copied; an empty pattern never matches. `kept`
    // carries what one search found ahead to the next on the same text.
    virtual std::size_t FindLowered(const LoweredPattern& pattern, std::string_view text,
                                    KeptSearch& kept) const = 0;
};

const CodePage& CodePageFor(CodePageId id);

// The code page in force; chosen once from the environment unless set.
const CodePage& ActiveCodePage();
void SetActiveCodePage(CodePageId id);

// Length of the well-formed UTF-8 sequence at data[0] (given `avail` bytes),
// with its code point in `cp`; 0 when the bytes there are no valid sequence.
std::size_t Utf8SequenceLength(const unsigned char* data, std::size_t avail, std::uint32_t& cp);
void AppendUtf8(std::string& out, std::uint32_t cp);

// "utf-8" or "1252" (also "utf8", "cp1252", "windows-1252", and "latin1" or
// "iso-8859-1" for 1252), case ignored.
std::optional<CodePageId> ParseCodePageName(std::string_view name);

// The codeset of the user's locale ("UTF-8", "ISO-8859-1"...), "" when
// there is none; the process's own locale is left alone. On Windows the
// ANSI code page's ("CP1252", "CP65001"...).
std::string LocaleCodeset();

// The code page of the locale's codeset: Windows-1252 for Latin-1 and
// 1252 itself, else UTF-8.
CodePageId LocaleCodePage();

// WANDLO_CODEPAGE if set and valid, else the locale's codeset, else UTF-8.
CodePageId CodePageFromEnvironment();

}  // namespace wandlo
