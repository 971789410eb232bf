// The program's modal dialogs, reached through one interface so that tests
// can answer them.
#pragma once

#include <QString>
#include <memory>

class QDialog;
class QMessageBox;
class QWidget;

// The error box, not yet shown: titled "Wandlo", error icon, one OK button.
std::unique_ptr<QMessageBox> ErrorBox(QWidget* parent, const QString& message);

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows the error box modally.
    virtual void ShowError(QWidget* parent, const QString& message) = 0;
    // Shows a form modally; its result.
    virtual int ShowModal(QDialog* form) = 0;
};

// The real dialogs.
class QtDialogs : public Dialogs {
public:
    void ShowError(QWidget* parent, const QString& message) override;
    int ShowModal(QDialog* form) override;
};
