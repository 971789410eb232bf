// The program's modal dialogs, reached through one interface so that tests
// can answer them.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QDialog;
class QMessageBox;
class QWidget;

// What a project file dialog shows: its kind, its type filters (the first
// one chosen at the start) and the extension a name without one gets.
struct FileDialogDescription {
    enum Kind { Open, Save };
    Kind kind;
    QStringList Filter;
    QString DefaultExt;
};

namespace wandlo {
// The error box, not yet shown: titled "Wandlo", error icon, one OK button.
std::unique_ptr<QMessageBox> ErrorBox(QWidget* parent, const QString& message);
// A notice, not yet shown: titled "Wandlo", information icon, one OK button;
// `unbroken`, a part of the message such as a path, stands on a line of its
// own and is never broken, the box as wide as it needs.
std::unique_ptr<QMessageBox> InformationBox(QWidget* parent, const QString& message, const QString& unbroken);
// The overwrite question, not yet shown; its buttons in the order Ja, Nein, Abbrechen.
std::unique_ptr<QMessageBox> OverwriteQuestion(QWidget* parent);
}  // namespace wandlo

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows the error box modally.
    virtual void ShowError(QWidget* parent, const QString& message) = 0;
    // Shows the information box modally.
    virtual void ShowInformation(QWidget* parent, const QString& message, const QString& unbroken) = 0;
    // Shows a form modally; its result.
    virtual int ShowModal(QDialog* form) = 0;

    enum class Answer { Yes, No, Cancel };
    // "Die Datei existiert bereits. Soll Sie überschrieben werden?"
    virtual Answer AskOverwrite(QWidget* parent) = 0;
    // A project file dialog with `shownName` filled in; true and `chosen`
    // set to the full path when it is confirmed.
    virtual bool RunFileDialog(QWidget* parent, const FileDialogDescription& dialog, const QString& shownName,
                               QString& chosen) = 0;
};

// The real dialogs.
class QtDialogs : public Dialogs {
public:
    void ShowError(QWidget* parent, const QString& message) override;
    void ShowInformation(QWidget* parent, const QString& message, const QString& unbroken) override;
    int ShowModal(QDialog* form) override;
    Answer AskOverwrite(QWidget* parent) override;
    bool RunFileDialog(QWidget* parent, const FileDialogDescription& dialog, const QString& shownName,
                       QString& chosen) override;
};
