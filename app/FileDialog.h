// The project's open and save dialogs as components of the window: their
// settings and the file name each remembers from its last confirmation.
#pragma once

#include "app/Dialogs.h"

#include <QString>
#include <QStringList>

class QWidget;

class TFileDialog : public FileDialogDescription {
public:
    explicit TFileDialog(Kind dialogKind);

    // Shows the dialog with `shownName` filled in; on confirmation FileName
    // becomes the full path chosen and the result is true.
    bool Execute(QWidget* parent, const QString& shownName);
    bool Execute(QWidget* parent) { return Execute(parent, FileName); }

    QString FileName;
};
