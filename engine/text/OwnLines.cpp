#include "engine/text/OwnLines.h"

#include "engine/files/FileAccess.h"

#include <cstring>
#include <string_view>

namespace wandlo {

std::optional<std::string> LoadOwnLines(const std::string& path, FileStamp* stamp)
{
    std::string bytes = ReadWholeFile(path, stamp);
    if (std::memchr(bytes.data(), '\0', bytes.size()))
        return std::nullopt;
    return bytes;
}

bool LoadOwnLinePieces(const std::string& path, std::size_t pieceSize,
                       const std::function<void(std::string& piece, bool last)>& take, FileStamp* stamp)
{
    FileReader reader(path, stamp);
    std::string pending, piece;
    for (;;) {
        const std::size_t checked = pending.size();
        const bool more = reader.ReadMore(pending, pieceSize);
        if (std::memchr(pending.data() + checked, '\0', pending.size() - checked))
            return false;
        const bool last = !more || reader.Left() == 0;
        std::size_t cut = pending.size();
        if (!last) {
            // The bytes held from before hold no LF: only the new ones are looked at.
            const std::size_t lf = std::string_view(pending).substr(checked).rfind('\n');
            if (lf == std::string_view::npos)
                continue;
            cut = checked + lf + 1;
        }
        piece.swap(pending);
        pending.assign(piece, cut, std::string::npos);
        piece.resize(cut);
        take(piece, last);
        if (last)
            return true;
    }
}

void SaveOwnLines(const std::string& path, const std::string& text, const FileStamp* expected,
                  ReplacementJournal* journal)
{
    WriteWholeFile(path, text, expected, journal);
}

}  // namespace wandlo
