#include "app/FileDialog.h"

#include "app/Application.h"

bool TFileDialog::Execute(QWidget* parent, const QString& shownName)
{
    QString chosen;
    if (!TApplication::Instance()->dialogs().RunFileDialog(parent, *this, shownName, chosen))
        return false;
    FileName = chosen;
    return true;
}
