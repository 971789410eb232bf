#include "app/Dialogs.h"

#include <QDialog>
#include <QMessageBox>

void QtDialogs::ShowError(QWidget* parent, const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Wandlo"), message, QMessageBox::Ok, parent);
    box.exec();
}

int QtDialogs::ShowModal(QDialog* form) { return form->exec(); }
