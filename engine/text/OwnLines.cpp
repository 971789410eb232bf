#include "engine/text/OwnLines.h"

#include "engine/base/LargeBuffer.h"
#include "engine/files/FileAccess.h"

#include <algorithm>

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

namespace {

// Where the piece in `pending` ends when bytes follow: after the last LF
// or right before the last CR whose next byte is known and is no LF,
// whichever comes later. No pattern holds a CR or an LF, so no match spans
// either cut; the CR begins the next piece, so a line the pairs empty sits
// with the CR before it and the line end after it in one piece, and a lone
// CR is never torn from its next byte. npos when there is neither. The
// bytes before `from` hold neither (but perhaps a CR at its end, whose next
// byte was still to come).
std::size_t PieceEnd(std::string_view pending, std::size_t from)
{
    const std::size_t lf = pending.substr(from).rfind('\n');
    const std::size_t afterLf = lf != std::string_view::npos ? from + lf + 1 : 0;
    const std::size_t first = std::max<std::size_t>({from, 2, afterLf + 1}) - 1;
    // Only the bytes from `first` on are searched, each once, but the last,
    // whose next byte is still to come.
    std::string_view searched = pending.substr(first);
    if (!searched.empty())
        searched.remove_suffix(1);
    for (std::size_t end = searched.size(); end > 0;) {
        const std::size_t cr = searched.rfind('\r', end - 1);
        if (cr == std::string_view::npos)
            break;
        if (pending[first + cr + 1] != '\n')
            return first + cr;
        end = cr;
    }
    return afterLf != 0 ? afterLf : std::string_view::npos;
}

// Room for all the file's bytes still to come, taken once: a line longer
// than a piece would otherwise grow the buffer by doubling, holding the
// old and the new copy at once.
void MakeRoomForTheRest(std::string& pending, std::size_t most, std::size_t left)
{
    if (pending.capacity() - pending.size() >= most)
        return;
    std::string larger;
    ReserveLarge(larger, pending.size() + left);
    larger.assign(pending);
    pending.swap(larger);
}

}  // namespace

bool LoadOwnLinePieces(const std::string& path, std::size_t pieceSize,
                       const std::function<void(std::string& piece, bool last)>& take, FileStamp* stamp)
{
    FileReader reader(path, stamp);
    std::string pending, piece;
    for (;;) {
        const std::size_t checked = pending.size();
        if (checked >= pieceSize)
            MakeRoomForTheRest(pending, std::min(pieceSize, reader.Left()), reader.Left());
        const bool more = reader.ReadMore(pending, pieceSize);
        if (std::memchr(pending.data() + checked, '\0', pending.size() - checked))
            return false;
        const bool last = !more || reader.Left() == 0;
        std::size_t cut = pending.size();
        if (!last) {
            cut = PieceEnd(pending, checked);
            if (cut == std::string_view::npos)
                continue;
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
