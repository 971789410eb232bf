/*
 * Carries text between the engine's bytes and the blocks of a plain text edit, one block to a
 * line. Read as lines, a box has its last empty block left out; read as a whole text, each block
 * counts, so a closing CR LF comes back. Bytes are split at CR LF and escaped before they enter a
 * box.
 */
#include "app/BoxText.h"

#include "app/Bytes.h"

#include <QPlainTextEdit>
#include <QTextBlock>

namespace wandlo {

namespace {

// The characters a text edit would take for a line break: held as their
// UTF-8 bytes, escaped as Bytes escapes bytes that are no UTF-8.
constexpr char16_t kBreakers[] = {QChar::ParagraphSeparator, 0xFDD0, 0xFDD1};

QString EscapedLine(const std::string& bytes)
{
    QString line = FromBytes(bytes);
    // U+2029 is E2 80 A9 in UTF-8 and becomes U+DCE2 U+DC80 U+DCA9, which ToBytes turns back into
    // the same three bytes under the UTF-8 code page.
    for (char16_t breaker : kBreakers) {
        QString escaped;
        for (const unsigned char byte : QString(QChar(breaker)).toUtf8())
            escaped += QChar(static_cast<char16_t>(0xDC00 + byte));
        line.replace(QChar(breaker), escaped);
    }
    return line;
}

}  // namespace

int BoxLineCount(const QTextDocument* box)
{
    const int blocks = box->blockCount();
    // An empty box still has one block and counts 0 lines; "a\n" has two blocks and counts 1.
    return box->lastBlock().text().isEmpty() ? blocks - 1 : blocks;
}

std::string BoxLineBytes(const QTextDocument* box, int line)
{
    if (line < 0 || line >= BoxLineCount(box))
        return std::string();
    return ToBytes(box->findBlockByNumber(line).text());
}

QStringList BoxLines(const QPlainTextEdit* box)
{
    QStringList lines;
    const int count = BoxLineCount(box->document());
    for (QTextBlock block = box->document()->begin(); lines.size() < count; block = block.next())
        lines << block.text();
    return lines;
}

void SetBoxLines(QPlainTextEdit* box, const QStringList& lines)
{
    box->setPlainText(lines.isEmpty() ? QString() : lines.join(QChar('\n')) + QChar('\n'));
}

std::string BoxText(const QPlainTextEdit* box)
{
    std::string text;
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
        if (block != box->document()->begin())
            text += "\r\n";
        text += ToBytes(block.text());
    }
    return text;
}

void SetBoxText(QPlainTextEdit* box, const std::string& text)
{
    QStringList lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
        lines << EscapedLine(text.substr(from, end - from));
    // The rest after the last CR LF is added even when empty: "a\r\n" fills two blocks.
    lines << EscapedLine(text.substr(from));
    box->setPlainText(lines.join(QChar('\n')));
}

}  // namespace wandlo
