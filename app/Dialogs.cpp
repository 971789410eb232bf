#include "app/Dialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

std::unique_ptr<QMessageBox> wandlo::ErrorBox(QWidget* parent, const QString& message)
{
    return std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("Wandlo"), message, QMessageBox::Ok,
                                         parent);
}

void QtDialogs::ShowError(QWidget* parent, const QString& message) { wandlo::ErrorBox(parent, message)->exec(); }

int QtDialogs::ShowModal(QDialog* form) { return form->exec(); }

std::unique_ptr<QMessageBox> wandlo::OverwriteQuestion(QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QStringLiteral("Bestätigung"),
                                             QStringLiteral("Die Datei existiert bereits. Soll Sie überschrieben werden?"),
                                             QMessageBox::NoButton, parent);
    // One role for all three: buttons of one role keep the order they were
    // added in, whatever order the desktop gives the roles.
    QPushButton* yes = box->addButton(QStringLiteral("&Ja"), QMessageBox::ActionRole);
    yes->setObjectName(QStringLiteral("yes"));
    box->addButton(QStringLiteral("&Nein"), QMessageBox::ActionRole)->setObjectName(QStringLiteral("no"));
    QPushButton* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::ActionRole);
    box->setDefaultButton(yes);
    box->setEscapeButton(cancel);  // Esc and the close box count as "Abbrechen"
    return box;
}

Dialogs::Answer QtDialogs::AskOverwrite(QWidget* parent)
{
    const auto box = wandlo::OverwriteQuestion(parent);
    box->exec();
    const QString clicked = box->clickedButton() ? box->clickedButton()->objectName() : QString();
    if (clicked == QLatin1String("yes"))
        return Answer::Yes;
    if (clicked == QLatin1String("no"))
        return Answer::No;
    return Answer::Cancel;
}

bool QtDialogs::RunFileDialog(QWidget* parent, const FileDialogDescription& dialog, const QString& shownName, QString& chosen)
{
    QFileDialog box(parent);
    // Qt's own dialog, so that it looks alike everywhere and speaks German with the rest.
    box.setOption(QFileDialog::DontUseNativeDialog);
    box.setOption(QFileDialog::DontConfirmOverwrite);
    box.setAcceptMode(dialog.kind == FileDialogDescription::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    box.setFileMode(QFileDialog::AnyFile);  // the open dialog does not insist that the file exists
    box.setNameFilters(dialog.Filter);
    // Choosing a type would give the typed name the type's extension ("neu.*"
    // for "Alle Dateien"); the name stays as the user typed it.
    auto* nameEdit = box.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto typedName = std::make_shared<QString>();
    if (auto* types = box.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        QObject::connect(types, &QComboBox::currentIndexChanged, &box, [nameEdit, typedName] {
            if (nameEdit)
                *typedName = nameEdit->text();
        });
    QObject::connect(&box, &QFileDialog::filterSelected, &box,
                     [&box, &dialog, nameEdit, typedName](const QString& filter) {
        if (nameEdit && nameEdit->text() != *typedName)
            nameEdit->setText(*typedName);
        // Qt reads "*.*" as names with a dot; "Alle Dateien" means every file.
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
