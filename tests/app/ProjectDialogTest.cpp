// The real project open and save dialogs, driven with clicks and keys, on
// names that are no valid UTF-8 among others.
#include "app/Bytes.h"
#include "app/Ersetzen.h"
#include "app/FileControls.h"
#include "app/ProjectDialog.h"
#include "controls/HListBox.h"
#include "support/TempDir.h"
#include "WindowTesting.h"

#include "engine/CodePage.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <unistd.h>

using wandlo::test::ReadBytes;
using wandlo::test::TempDir;
using wandlo::test::WhenModal;

namespace {

// The item of one of the dialog's lists that shows `name` (bytes), once it
// is listed; an invalid index when no list shows it within a few seconds.
std::pair<QAbstractItemView*, QModelIndex> Listed(QWidget* dialog, const std::string& name)
{
    for (int turn = 0; turn < 60; ++turn) {
        for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) {
            if (!view->isVisible() || !view->model())
                continue;
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row) {
                const QModelIndex index = view->model()->index(row, 0, root);
                if (wandlo::ToBytes(index.data().toString().trimmed()) == name)
                    return {view, index};
            }
        }
        QTest::qWait(50);
    }
    return {nullptr, {}};
}

// Double-clicks the item that shows `name`, as the user does; false when
// it is not listed.
bool DoubleClickListed(QWidget* dialog, const std::string& name)
{
    const auto [view, index] = Listed(dialog, name);
    if (!view)
        return false;
    view->scrollTo(index);
    const QPoint middle = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, middle);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, middle);
    return true;
}

// The real dialogs, but the error box only noted.
class RealDialogsButErrors : public QtDialogs {
public:
    void ShowError(QWidget*, const QString& message) override { messages << message; }
    QStringList messages;
};

// Types `text` key by key, letters beyond ASCII included.
void Type(QWidget* widget, const QString& text)
{
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

}  // namespace

class ProjectDialogTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        dir = std::make_unique<TempDir>();
        auto dialogs = std::make_unique<RealDialogsButErrors>();
        errors = dialogs.get();
        TApplication::Instance()->SetDialogs(std::move(dialogs));
        form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup()
    {
        form.reset();
        dir.reset();
    }

    // A Latin-1 directory and file name: listed, chosen by double clicks,
    // and loaded from the very bytes.
    void loadsAProjectWhoseNamesAreNoUtf8()
    {
        const std::string project = dir->Write(kLatinDir + "/caf\xE9.wdl", "/p/gr\xF6\xDF" "e.txt\r\n");
        dir->Write(kLatinDir + "/caf\xE9.wvn", "M\xFCller");
        dir->Write(kLatinDir + "/caf\xE9.wto", "neu");
        form->OpenDialog2.FileName = Path("nichts.wdl");  // opens in the temporary directory
        bool listed = false;
        WhenModal<QDialog>(form.get(), [&](QDialog* box) {
            listed = DoubleClickListed(box, kLatinDir) && DoubleClickListed(box, "caf\xE9.wdl");
            if (!listed)
                box->reject();
        });
        QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
        QVERIFY(listed);
        QCOMPARE(wandlo::ToBytes(form->OpenDialog2.FileName), project);
        QCOMPARE(form->ListBox1->count(), 1);
        QCOMPARE(wandlo::ToBytes(form->ListBox1->item(0)->text()), std::string("/p/gr\xF6\xDF" "e.txt"));
        QCOMPARE(wandlo::ToBytes(form->Memo1->toPlainText()), std::string("M\xFC" "ller"));
        QCOMPARE(form->Memo2->toPlainText(), QStringLiteral("neu"));
    }

    // Into the Latin-1 directory, a name typed without its extension: the
    // project is written exactly there.
    void savesIntoADirectoryWhoseNameIsNoUtf8()
    {
        dir->MakeDir(kLatinDir);
        form->ListBox1->AddLine(QStringLiteral("eintrag"));
        form->SaveDialog1.FileName = Path("nichts.wdl");
        bool listed = false;
        WhenModal<TProjectDialog>(form.get(), [&](TProjectDialog* box) {
            listed = DoubleClickListed(box, kLatinDir);
            QTest::mouseClick(box->FileNameEdit, Qt::LeftButton);
            QTest::keyClick(box->FileNameEdit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box->FileNameEdit, QStringLiteral("neu"));
            QTest::keyClick(box->FileNameEdit, Qt::Key_Return);
            if (box->isVisible())
                box->reject();
        });
        QTest::mouseClick(form->BtnSave, Qt::LeftButton);
        QVERIFY(listed);
        QCOMPARE(ReadBytes(dir->path() + "/" + kLatinDir + "/neu.wdl"), "eintrag\r\n");
        QCOMPARE(wandlo::ToBytes(form->SaveDialog1.FileName), dir->path() + "/" + kLatinDir + "/neu.wdl");
    }

    void looksAsDescribed_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("ok");
        QTest::newRow("open") << int(TFileDialog::Open) << "Öffnen" << "Ö&ffnen";
        QTest::newRow("save") << int(TFileDialog::Save) << "Speichern unter" << "&Speichern";
    }
    void looksAsDescribed()
    {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, ok);
        dir->MakeDir("sub");
        QStringList types, clipped;
        QString shownName, directory;
        bool selected = false, resizable = false;
        QList<QWidget*> chain;
        const auto chosen = RunDialog(TFileDialog::Kind(kind), Path("sub/p.wdl"), [&](TProjectDialog* box) {
            QCOMPARE(box->windowTitle(), title);
            QCOMPARE(box->BtnOk->text(), ok);
            QCOMPARE(box->BtnCancel->text(), QStringLiteral("Abbrechen"));
            for (int i = 0; i < box->FilterComboBox1->count(); ++i)
                types << box->FilterComboBox1->itemText(i);
            QCOMPARE(box->FilterComboBox1->currentIndex(), 0);
            shownName = box->FileNameEdit->text();
            directory = box->DirectoryListBox1->Directory();
            selected = box->FileNameEdit->selectedText() == shownName;
            resizable = box->minimumSize() != box->maximumSize();
            clipped = wandlo::test::ClippedCaptions(box);
            for (QLabel* label : box->findChildren<QLabel*>())
                if (label->fontMetrics().horizontalAdvance(QString(label->text()).remove(QChar('&'))) > label->width())
                    clipped << label->text();
            for (int i = 0; i < 8; ++i) {
                chain << QApplication::focusWidget();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            QTest::keyClick(box, Qt::Key_Escape);
        });
        QCOMPARE(chosen, kCancelled);
        QCOMPARE(types, QStringList({"Projekt-Dateien (*.wdl)", "Alle Dateien (*.*)"}));
        QCOMPARE(shownName, QStringLiteral("p.wdl"));
        QCOMPARE(directory, Path("sub"));
        QVERIFY(selected);  // what is typed replaces the shown name
        QVERIFY(resizable);
        QCOMPARE(clipped, QStringList());
        QCOMPARE(chain.size(), 8);
        QCOMPARE(chain.last(), chain.first());  // Tab goes round through every control
        QCOMPARE(QSet<QWidget*>(chain.begin(), chain.end()).size(), 7);
    }

    // The file list shows the type's files; choosing a type never changes
    // the name typed.
    void theTypeFiltersTheListAndLeavesTheName()
    {
        WriteSamples();
        QStringList before, after;
        QString typed;
        const auto chosen = RunDialog(TFileDialog::Save, Path("x"), [&](TProjectDialog* box) {
            QTest::keyClick(box->FileNameEdit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box->FileNameEdit, QStringLiteral("neu.wdl"));
            before = wandlo::test::ItemTexts(box->FileListBox1);
            QTest::keyClick(box->FilterComboBox1, Qt::Key_Down);  // "Alle Dateien (*.*)"
            after = wandlo::test::ItemTexts(box->FileListBox1);
            typed = box->FileNameEdit->text();
            QTest::keyClick(box->FileNameEdit, Qt::Key_Return);
        });
        QCOMPARE(before, QStringList({"da.wdl"}));
        QCOMPARE(after, QStringList({"README", "da.wdl", "notiz.txt"}));
        QCOMPARE(typed, QStringLiteral("neu.wdl"));
        QCOMPARE(chosen, Path("neu.wdl"));
    }

    // A name without a dot gets ".wdl"; an existing file is taken without
    // a question.
    void theDefaultExtension_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("save plain") << int(TFileDialog::Save) << "neu" << "neu.wdl";
        QTest::newRow("save dotted") << int(TFileDialog::Save) << "neu.txt" << "neu.txt";
        QTest::newRow("save existing") << int(TFileDialog::Save) << "da" << "da.wdl";
        QTest::newRow("open existing") << int(TFileDialog::Open) << "README" << "README";
        QTest::newRow("open missing") << int(TFileDialog::Open) << "fehlt" << "fehlt.wdl";
        QTest::newRow("below") << int(TFileDialog::Open) << "sub/../sub/x" << "sub/x.wdl";
    }
    void theDefaultExtension()
    {
        QFETCH(int, kind);
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        WriteSamples();
        bool asked = false;
        const auto result = RunDialog(TFileDialog::Kind(kind), Path("x"), [&](TProjectDialog* box) {
            QTest::keyClick(box->FileNameEdit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box->FileNameEdit, typed);
            QTest::keyClick(box->FileNameEdit, Qt::Key_Enter);
            asked = QApplication::activeModalWidget() && QApplication::activeModalWidget() != box;
        });
        QCOMPARE(result, Path("") + chosen);
        QVERIFY(!asked);
    }

    void choosingAFileByClickAndByKeys()
    {
        WriteSamples();
        QString shown;
        auto chosen = RunDialog(TFileDialog::Open, QString(Path("x")), [&](TProjectDialog* box) {
            const auto [view, index] = Listed(box, "da.wdl");
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
            shown = box->FileNameEdit->text();
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        });
        QCOMPARE(shown, QStringLiteral("da.wdl"));
        QCOMPARE(chosen, Path("da.wdl"));
        chosen = RunDialog(TFileDialog::Open, Path("x"), [&](TProjectDialog* box) {
            QTest::keyClick(box->FilterComboBox1, Qt::Key_Down);  // all files: README, da.wdl, notiz.txt
            QTest::keyClick(box->FileNameEdit, Qt::Key_Tab);
            QTest::keyClick(box->FileListBox1, Qt::Key_Down);
            shown = box->FileNameEdit->text();
            QTest::keyClick(box->FileListBox1, Qt::Key_Return);
        });
        QCOMPARE(shown, QStringLiteral("da.wdl"));
        QCOMPARE(chosen, Path("da.wdl"));
        // A key that finds the focused item already current still chooses it.
        chosen = RunDialog(TFileDialog::Open, Path("x"), [&](TProjectDialog* box) {
            QTest::keyClick(box->FileNameEdit, Qt::Key_Tab);
            QTest::keyClick(box->FileListBox1, Qt::Key_End);
            shown = box->FileNameEdit->text();
            QTest::keyClick(box->FileListBox1, Qt::Key_Return);
        });
        QCOMPARE(shown, QStringLiteral("da.wdl"));
        QCOMPARE(chosen, Path("da.wdl"));
    }

    // Escape, "Abbrechen" by click or by Enter cancel; Enter on the OK
    // button confirms.
    void cancelAndConfirmByKeys()
    {
        WriteSamples();
        const std::function<void(TProjectDialog*)> cancels[] = {
            [](TProjectDialog* box) { QTest::keyClick(box->FileNameEdit, Qt::Key_Escape); },
            [](TProjectDialog* box) { QTest::mouseClick(box->BtnCancel, Qt::LeftButton); },
            [](TProjectDialog* box) {
                box->BtnCancel->setFocus();
                QTest::keyClick(box->BtnCancel, Qt::Key_Return);
            },
        };
        for (const auto& cancel : cancels)
            QCOMPARE(RunDialog(TFileDialog::Open, Path("da.wdl"), cancel), kCancelled);
        const auto chosen = RunDialog(TFileDialog::Open, Path("da.wdl"), [](TProjectDialog* box) {
            box->BtnOk->setFocus();
            QTest::keyClick(box->BtnOk, Qt::Key_Return);
        });
        QCOMPARE(chosen, Path("da.wdl"));
    }

    // Up with ".." or the path's levels, down by name or by a double click;
    // a mask filters the list. The process stays in its own directory.
    void movingThroughDirectories()
    {
        WriteSamples();
        dir->Write("sub/tief/t.wdl", "");
        const QString home = QDir::currentPath();
        QStringList places, files;
        QString maskLeft;
        const auto chosen = RunDialog(TFileDialog::Open, Path("sub/x"), [&](TProjectDialog* box) {
            auto type = [&](const QString& text) {
                QTest::keyClick(box->FileNameEdit, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(box->FileNameEdit, text);
                QTest::keyClick(box->FileNameEdit, Qt::Key_Return);
                places << box->DirectoryListBox1->Directory();
            };
            type(QStringLiteral(".."));
            type(QStringLiteral("sub"));
            QVERIFY(DoubleClickListed(box, "tief"));
            places << box->DirectoryListBox1->Directory();
            // Enter on the level of the temporary directory goes back up.
            QListWidget* levels = box->DirectoryListBox1;
            levels->setCurrentRow(levels->currentRow() - 2);
            QTest::keyClick(levels, Qt::Key_Return);
            places << box->DirectoryListBox1->Directory();
            type(QStringLiteral("*.txt"));
            files = wandlo::test::ItemTexts(box->FileListBox1);
            maskLeft = box->FileNameEdit->text();
            QTest::keyClick(box->FileNameEdit, Qt::Key_Escape);
        });
        QCOMPARE(chosen, kCancelled);
        const QString top = QString::fromStdString(dir->path());
        QCOMPARE(places, QStringList({top, Path("sub"), Path("sub/tief"), top, top}));
        QCOMPARE(files, QStringList("notiz.txt"));
        QCOMPARE(maskLeft, QStringLiteral("*.txt"));
        QCOMPARE(QDir::currentPath(), home);
    }

    // A directory that went away after it was listed is reported, and the
    // dialog stays where it was.
    void aDirectoryThatWentAway()
    {
        dir->MakeDir("weg");
        QString stayed;
        const auto chosen = RunDialog(TFileDialog::Open, Path("x"), [&](TProjectDialog* box) {
            QVERIFY(::rmdir((dir->path() + "/weg").c_str()) == 0);
            QVERIFY(DoubleClickListed(box, "weg"));
            stayed = box->DirectoryListBox1->Directory();
            QTest::keyClick(box->FileNameEdit, Qt::Key_Escape);
        });
        QCOMPARE(chosen, kCancelled);
        QCOMPARE(stayed, QString::fromStdString(dir->path()));
        QCOMPARE(errors->messages, QStringList("Verzeichnis " + Path("weg") + " kann nicht geöffnet werden."));
    }

    // Typed in the Windows code page, "é" is the byte E9. In UTF-8 no key
    // gives that byte: a mask finds the file, the keys choose it.
    void typingANameThatIsNoUtf8()
    {
        const std::string project = dir->Write("caf\xE9.wdl", "");
        dir->Write("cafe.wdl", "");
        QString listed;
        auto chosen = RunDialog(TFileDialog::Open, Path("x"), [&](TProjectDialog* box) {
            QTest::keyClick(box->FileNameEdit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box->FileNameEdit, QStringLiteral("caf?.wdl"));
            QTest::keyClick(box->FileNameEdit, Qt::Key_Return);
            QTest::keyClick(box->FileNameEdit, Qt::Key_Tab);
            QTest::keyClick(box->FileListBox1, Qt::Key_End);
            listed = wandlo::test::ItemTexts(box->FileListBox1).join(QChar('|'));
            QTest::keyClick(box->FileListBox1, Qt::Key_Return);
        });
        QCOMPARE(wandlo::ToBytes(listed), "cafe.wdl|caf\xE9.wdl");
        QCOMPARE(wandlo::ToBytes(chosen), project);
        wandlo::SetActiveCodePage(wandlo::CodePageId::Windows1252);
        chosen = RunDialog(TFileDialog::Open, Path("x"), [](TProjectDialog* box) {
            QTest::keyClick(box->FileNameEdit, Qt::Key_A, Qt::ControlModifier);
            Type(box->FileNameEdit, QStringLiteral("café.wdl"));
            QTest::keyClick(box->FileNameEdit, Qt::Key_Return);
        });
        const std::string bytes = wandlo::ToBytes(chosen);
        wandlo::SetActiveCodePage(wandlo::CodePageId::Utf8);
        QCOMPARE(bytes, project);
    }

private:
    // Runs the real dialog; `answer` drives it as the user does. The path
    // it returns, or kCancelled.
    QString RunDialog(TFileDialog::Kind kind, const QString& shownName,
                                     const std::function<void(TProjectDialog*)>& answer)
    {
        bool leftOpen = false;
        WhenModal<TProjectDialog>(form.get(), [&](TProjectDialog* box) {
            for (int turn = 0; turn < 100 && QApplication::activeWindow() != box; ++turn)
                QTest::qWait(10);
            answer(box);
            leftOpen = box->isVisible();
            if (leftOpen)
                box->reject();  // a failing answer must not hang the test
        });
        QString chosen;
        const bool confirmed = QtDialogs().RunFileDialog(form.get(), TFileDialog(kind), shownName, chosen);
        if (leftOpen)
            return QStringLiteral("(left open)");
        return confirmed ? chosen : kCancelled;
    }
    void WriteSamples()
    {
        for (const char* name : {"da.wdl", "notiz.txt", "README"})
            dir->Write(name, "");
        dir->MakeDir("sub");
    }

    QString Path(const char* name) const { return QString::fromStdString(dir->path() + "/" + name); }

    const QString kCancelled = QStringLiteral("(abgebrochen)");
    const std::string kLatinDir = "verz\xE9" "ichnis";
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<TForm1> form;
    RealDialogsButErrors* errors = nullptr;
};

WANDLO_WINDOW_TEST_MAIN(ProjectDialogTest)
#include "ProjectDialogTest.moc"
