#include "engine/text/LineModel.h"

#include "engine/base/LargeBuffer.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wandlo {
namespace {

// The next CR or LF at or after p, else end; sixteen bytes at a time.
const char* NextLineEnd(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf)));
        if (mask)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    while (p < end && *p != '\r' && *p != '\n')
        ++p;
    return p;
}

// The first line end that is not CR LF, else end.
const char* FirstOtherLineEnd(const char* p, const char* end)
{
    while ((p = NextLineEnd(p, end)) != end) {
        if (*p != '\r' || end - p < 2 || p[1] != '\n')
            return p;
        p += 2;
    }
    return end;
}

bool EndsWithLineEnd(std::string_view s) { return !s.empty() && (s.back() == '\n' || s.back() == '\r'); }

}  // namespace

std::vector<std::string> SplitLines(std::string_view bytes)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.emplace_back(bytes.substr(start, i - start));
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < bytes.size())
        lines.emplace_back(bytes.substr(start));
    return lines;
}

// One pass: a text already in CR LF form is kept as it is; otherwise the
// runs between line ends are copied whole from the first other line end on.
std::string NormaliseLineEnds(std::string bytes)
{
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* p = FirstOtherLineEnd(begin, end);
    if (p == end)
        return bytes;
    std::string out;
    ReserveLarge(out, bytes.size() + bytes.size() / 16 + 2);
    out.append(begin, p);
    while (p != end) {
        out += "\r\n";
        p += (*p == '\r' && end - p >= 2 && p[1] == '\n') ? 2 : 1;
        const char* next = NextLineEnd(p, end);
        out.append(p, next);
        p = next;
    }
    return out;
}

std::string WorkingText(std::string bytes)
{
    const bool needsEnd = !bytes.empty() && !EndsWithLineEnd(bytes);
    std::string text = NormaliseLineEnds(std::move(bytes));
    if (needsEnd)
        text += "\r\n";
    return text;
}

std::string_view UpToFirstNul(std::string_view bytes)
{
    const void* nul = std::memchr(bytes.data(), '\0', bytes.size());
    return nul ? bytes.substr(0, static_cast<const char*>(nul) - bytes.data()) : bytes;
}

}  // namespace wandlo
