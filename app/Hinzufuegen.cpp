#include "app/Hinzufuegen.h"

#include <QPushButton>

TAddForm* AddForm = nullptr;

TAddForm::TAddForm(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Dateien hinzufügen"));
    setFixedSize(500, 333);
    BtnOk = new QPushButton(QStringLiteral("&Ok"), this);
    BtnOk->setGeometry(336, 300, 75, 25);
    BtnOk->setAutoDefault(false);
    BtnCancel = new QPushButton(QStringLiteral("&Abbruch"), this);
    BtnCancel->setGeometry(416, 300, 75, 25);
    BtnCancel->setAutoDefault(false);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}
