// The old and the new box as the engine sees them: lines of bytes, held
// byte for byte, read from the box's own characters. A text edit would
// turn some characters into line breaks (the paragraph separator, its
// frame marks); in a box they stand in their line as escaped bytes, and
// only CR LF divides lines.
#pragma once

#include <QStringList>
#include <string>

class QPlainTextEdit;
class QTextDocument;

namespace wandlo {

// A box's lines: its blocks, a last empty one not counted.
int BoxLineCount(const QTextDocument* box);
// Line `line` of a box as bytes; empty past the last line.
std::string BoxLineBytes(const QTextDocument* box, int line);

QStringList BoxLines(const QPlainTextEdit* box);
// Each line is followed by a line break, as appending lines to a box does.
void SetBoxLines(QPlainTextEdit* box, const QStringList& lines);

// A box's whole text as bytes: its lines joined by CR LF.
std::string BoxText(const QPlainTextEdit* box);
// Takes a text whose line ends are CR LF, as box files give it.
void SetBoxText(QPlainTextEdit* box, const std::string& text);

}  // namespace wandlo
