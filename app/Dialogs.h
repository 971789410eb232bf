// The program's modal dialogs, reached through one interface so that tests
// can answer them.
#pragma once

#include <QString>

class QDialog;
class QWidget;

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The error box: titled "Wandlo", error icon, one OK button.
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
