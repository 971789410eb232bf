#include "app/Dialogs.h"

#include <QDialog>
#include <QMessageBox>

std::unique_ptr<QMessageBox> ErrorBox(QWidget* parent, const QString& message)
{
    return std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("Wandlo"), message, QMessageBox::Ok,
                                         parent);
}

void QtDialogs::ShowError(QWidget* parent, const QString& message) { ErrorBox(parent, message)->exec(); }

int QtDialogs::ShowModal(QDialog* form) { return form->exec(); }
