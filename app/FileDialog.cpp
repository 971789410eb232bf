#include "app/FileDialog.h"

#include "app/Application.h"
#include "app/FormParts.h"
#include "form/FormLayout.h"

namespace {

// The toolkit reads the patterns from the captions' parentheses.
QStringList Filters()
{
    QStringList filters;
    for (const wandlo::FileType& type : wandlo::ProjectFileTypes())
        filters << wandlo::Text(type.caption);
    return filters;
}

}  // namespace

TFileDialog::TFileDialog(Kind dialogKind)
    : FileDialogDescription{dialogKind, Filters(), wandlo::Text(wandlo::kProjectExtension)}
{
}

bool TFileDialog::Execute(QWidget* parent, const QString& shownName)
{
    QString chosen;
    if (!TApplication::Instance()->dialogs().RunFileDialog(parent, *this, shownName, chosen))
        return false;
    FileName = chosen;
    return true;
}
