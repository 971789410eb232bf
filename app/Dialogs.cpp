#include "app/Dialogs.h"

#include "app/FileDialog.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPushButton>

std::unique_ptr<QMessageBox> ErrorBox(QWidget* parent, const QString& message)
{
    return std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("Wandlo"), message, QMessageBox::Ok,
                                         parent);
}

void QtDialogs::ShowError(QWidget* parent, const QString& message) { ErrorBox(parent, message)->exec(); }

int QtDialogs::ShowModal(QDialog* form) { return form->exec(); }

std::unique_ptr<QMessageBox> OverwriteQuestion(QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QStringLiteral("Bestätigung"),
                                             QStringLiteral("Die Datei existiert bereits. Soll Sie überschrieben werden?"),
                                             QMessageBox::NoButton, parent);
    QPushButton* yes = box->addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
    box->addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    box->setDefaultButton(yes);
    box->setEscapeButton(cancel);  // Esc and the close box count as "Abbrechen"
    return box;
}

Dialogs::Answer QtDialogs::AskOverwrite(QWidget* parent)
{
    const auto box = OverwriteQuestion(parent);
    box->exec();
    switch (box->buttonRole(box->clickedButton())) {
    case QMessageBox::YesRole: return Answer::Yes;
    case QMessageBox::NoRole: return Answer::No;
    default: return Answer::Cancel;
    }
}

bool QtDialogs::RunFileDialog(QWidget* parent, const TFileDialog& dialog, const QString& shownName, QString& chosen)
{
    QFileDialog box(parent);
    // Qt's own dialog, so that it looks alike everywhere and speaks German with the rest.
    box.setOption(QFileDialog::DontUseNativeDialog);
    box.setOption(QFileDialog::DontConfirmOverwrite);
    box.setAcceptMode(dialog.kind == TFileDialog::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    box.setFileMode(QFileDialog::AnyFile);  // the open dialog does not insist that the file exists
    box.setNameFilters(dialog.Filter);
    // Qt reads "*.*" as names with a dot; "Alle Dateien" means every file.
    QObject::connect(&box, &QFileDialog::filterSelected, &box, [&box, &dialog](const QString& filter) {
        if (filter == dialog.Filter.value(1))
            if (auto* model = box.findChild<QFileSystemModel*>())
                model->setNameFilters({QStringLiteral("*")});
    });
    box.setDefaultSuffix(dialog.DefaultExt);
    if (!shownName.isEmpty())
        box.selectFile(shownName);
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return false;
    chosen = box.selectedFiles().constFirst();
    return true;
}
