// Renders the main window idle, during a run and with the error box, and the
// add-files and project dialogs, to PNG files, with the fonts the program
// really uses.
#include "app/Application.h"
#include "app/Ersetzen.h"
#include "app/Hinzufuegen.h"
#include "app/FileDialog.h"
#include "app/ProjectDialog.h"
#include "controls/HListBox.h"

#include <QDir>
#include "controls/Label.h"
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdio>
#include <fstream>

namespace {

// Saves the error box instead of waiting for a click.
class CapturingDialogs : public QtDialogs {
public:
    explicit CapturingDialogs(QString file) : file_(std::move(file)) {}
    void ShowError(QWidget* parent, const QString& message) override
    {
        const auto box = wandlo::ErrorBox(parent, message);
        box->show();
        box->grab().save(file_);
    }

private:
    QString file_;
};

}  // namespace

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);
    const QString work = out + QStringLiteral("/work");
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    app.SetDialogs(std::make_unique<CapturingDialogs>(out + QStringLiteral("/error-box.png")));

    TForm1 form;
    Form1 = &form;
    TAddForm addForm(form.ListBox1, &form);
    AddForm = &addForm;
    form.show();
    form.grab().save(out + QStringLiteral("/idle.png"));
    addForm.show();
    addForm.grab().save(out + QStringLiteral("/add-files.png"));
    addForm.hide();

    for (const char* name : {"angebot.txt", "rechnung.txt"})
        std::ofstream((work + "/" + name).toStdString(), std::ios::binary) << std::string(300000, 'a');
    for (const char* name : {"preise.wdl", "preise.wvn", "preise.wto", "adressen.wdl", "adressen.wvn", "adressen.wto"})
        std::ofstream((work + "/" + name).toStdString(), std::ios::binary) << "";
    QDir(work).mkdir(QStringLiteral("archiv"));
    TProjectDialog projectDialog(TFileDialog(TFileDialog::Open), work + QStringLiteral("/preise.wdl"), &form);
    projectDialog.show();
    projectDialog.grab().save(out + QStringLiteral("/project-open.png"));
    projectDialog.hide();
    form.ListBox1->AddLine(work + QStringLiteral("/*.txt"));
    form.Memo1->setPlainText(QStringLiteral("a\nFirma Müller\n"));
    form.Memo2->setPlainText(QStringLiteral("b\nMüller & Söhne GmbH\n"));
    bool taken = false;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (!taken && form.Running() && form.LZahl->text().toInt() > 1000) {
            form.grab().save(out + QStringLiteral("/running.png"));
            taken = true;
        }
    });
    during.start(0);
    form.BtnErs->click();

    // A read-only target ends the next run with the error box.
    const QString readOnly = work + QStringLiteral("/rechnung.txt");
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
    form.BtnErs->click();
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    std::printf("%s: idle.png add-files.png project-open.png running.png error-box.png\n", qPrintable(out));
    return taken ? 0 : 1;
}
