#include "app/Bytes.h"

#include "engine/base/CodePage.h"

namespace {

// Bytes that are no valid UTF-8 travel through the toolkit's strings as the
// lone surrogates U+DC80..U+DCFF and come back unchanged, so a file name or
// list entry that is not UTF-8 is never altered on its way through the window.
constexpr char16_t kEscape = 0xDC00;

bool IsEscapedByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

std::string Utf8Bytes(const QString& text)
{
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            wandlo::AppendUtf8(out, QChar::surrogateToUcs4(unit, text[++i].unicode()));
        } else if (IsEscapedByte(unit)) {
            out += static_cast<char>(unit - kEscape);
        } else if (QChar::isSurrogate(unit)) {
            out += '?';
        } else {
            wandlo::AppendUtf8(out, unit);
        }
    }
    return out;
}

QString FromUtf8Bytes(const std::string& bytes)
{
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = wandlo::Utf8SequenceLength(
            reinterpret_cast<const unsigned char*>(bytes.data()) + i, bytes.size() - i, cp);
        if (len == 0) {
            out += QChar(static_cast<char16_t>(kEscape + static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(cp)) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

}  // namespace

namespace wandlo {

std::string ToBytes(const QString& text)
{
    const wandlo::CodePage& cp = wandlo::ActiveCodePage();
    if (cp.Id() == wandlo::CodePageId::Utf8)
        return Utf8Bytes(text);
    return cp.FromUtf8(text.toStdString());
}

QString FromBytes(const std::string& bytes)
{
    const wandlo::CodePage& cp = wandlo::ActiveCodePage();
    if (cp.Id() == wandlo::CodePageId::Utf8)
        return FromUtf8Bytes(bytes);
    return QString::fromStdString(cp.ToUtf8(bytes));
}

}  // namespace wandlo
