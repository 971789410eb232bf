// The add-files dialog. For now a plain modal dialog that confirms or
// cancels; collecting files comes with the dialog's own controls.
#pragma once

#include <QDialog>

class QPushButton;

class TAddForm : public QDialog {
    Q_OBJECT
public:
    explicit TAddForm(QWidget* owner = nullptr);

    QPushButton* BtnOk;
    QPushButton* BtnCancel;
};

extern TAddForm* AddForm;
