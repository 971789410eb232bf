// The project's open and save dialogs as components of the window: their
// settings and the file name each remembers from its last confirmation.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

class TFileDialog {
public:
    enum Kind { Open, Save };
    explicit TFileDialog(Kind dialogKind) : kind(dialogKind) {}

    // Shows the dialog with `shownName` filled in; on confirmation FileName
    // becomes the full path chosen and the result is true.
    bool Execute(QWidget* parent, const QString& shownName);
    bool Execute(QWidget* parent) { return Execute(parent, FileName); }

    const Kind kind;
    QString FileName;
    const QStringList Filter{QStringLiteral("Projekt-Dateien (*.wdl)"), QStringLiteral("Alle Dateien (*.*)")};
    const QString DefaultExt = QStringLiteral("wdl");
};
