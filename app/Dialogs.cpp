/*
 * Builds the program's message boxes apart from showing them, then runs them modally. The free
 * functions return a finished box owned by the caller; QtDialogs calls exec() on it, which blocks
 * until the user closes it, and the box goes with its unique_ptr. Answers are read from the box
 * after exec() and before it is destroyed.
 */
#include "app/Dialogs.h"

#include "app/ProjectDialog.h"

#include <QMessageBox>
#include <QPushButton>

std::unique_ptr<QMessageBox> wandlo::ErrorBox(QWidget* parent, const QString& message)
{
    return std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("Wandlo"), message, QMessageBox::Ok,
                                         parent);
}

std::unique_ptr<QMessageBox> wandlo::InformationBox(QWidget* parent, const QString& message, const QString& unbroken)
{
    // An empty search text would be found at 0, so it is ruled out first; -1 leaves the message in
    // one piece.
    const qsizetype at = unbroken.isEmpty() ? -1 : message.indexOf(unbroken);
    QString text = message.toHtmlEscaped();
    // The position counts in the unescaped message, so the message is cut first and each piece
    // escaped by itself. With "/a b" in "Datei /a b fehlt", the position is 6 and the rest starts
    // at 6 + 4 = 10.
    if (at >= 0)
        text = message.left(at).toHtmlEscaped() + QStringLiteral("<p style=\"white-space:pre\">") +
            unbroken.toHtmlEscaped() + QStringLiteral("</p>") + message.mid(at + unbroken.size()).toHtmlEscaped();
    auto box = std::make_unique<QMessageBox>(QMessageBox::Information, QStringLiteral("Wandlo"), text, QMessageBox::Ok,
                                             parent);
    // The box reads its text as HTML even without an unbroken part, which is why the message is
    // escaped in both cases.
    box->setTextFormat(Qt::RichText);
    return box;
}

void QtDialogs::ShowError(QWidget* parent, const QString& message) { wandlo::ErrorBox(parent, message)->exec(); }

void QtDialogs::ShowInformation(QWidget* parent, const QString& message, const QString& unbroken)
{
    wandlo::InformationBox(parent, message, unbroken)->exec();
}

int QtDialogs::ShowModal(QDialog* form) { return form->exec(); }

std::unique_ptr<QMessageBox> wandlo::OverwriteQuestion(QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QStringLiteral("Bestätigung"),
                                             QStringLiteral("Die Datei existiert bereits. Soll Sie überschrieben werden?"),
                                             QMessageBox::NoButton, parent);
    // One role for all three: buttons of one role keep the order they were
    // added in, whatever order the desktop gives the roles.
    QPushButton* yes = box->addButton(QStringLiteral("&Ja"), QMessageBox::ActionRole);
    // All three buttons share one role, so AskOverwrite tells them apart by object name; a renamed
    // button here would be answered as Cancel there.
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
    // With no clicked button the name stays empty and the answer falls through to Cancel, so a
    // file is overwritten only after an explicit "Ja".
    const QString clicked = box->clickedButton() ? box->clickedButton()->objectName() : QString();
    if (clicked == QLatin1String("yes"))
        return Answer::Yes;
    if (clicked == QLatin1String("no"))
        return Answer::No;
    return Answer::Cancel;
}

bool QtDialogs::RunFileDialog(QWidget* parent, const FileDialogDescription& dialog, const QString& shownName, QString& chosen)
{
    TProjectDialog box(dialog, shownName, parent);
    if (box.exec() != QDialog::Accepted)
        return false;
    // Set only on confirmation; after a cancelled dialog the caller's string is unchanged.
    chosen = box.Chosen();
    return true;
}
