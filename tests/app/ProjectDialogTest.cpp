// The real project open and save dialogs, driven with clicks and keys.
#include "app/Ersetzen.h"
#include "app/FileControls.h"
#include "controls/Label.h"
#include "DialogTesting.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <unistd.h>

using wandlo::test::kCancelled;
using wandlo::test::DoubleClickListed;
using wandlo::test::Listed;
using wandlo::test::RunProjectDialog;

// Each test hands RunProjectDialog a start path and a lambda that works the open dialog and ends
// with the key or click that closes it. The result is the chosen path or kCancelled. Most values
// are copied out of the lambda and compared after the call, since a failed QCOMPARE inside returns
// from the lambda before its closing key.
class ProjectDialogTest : public wandlo::test::DialogFixture {
    Q_OBJECT
private slots:
    // Qt Test calls init() before and cleanup() after each test function, and again for each data
    // row, so no row sees the files of another.
    void init() { SetUp(); }
    void cleanup() { TearDown(); }

    // The kind travels as an int and is cast back in the test, so the enum needs no registration
    // as a meta type. The "&" is part of the expected text: it makes Alt+F the shortcut for
    // opening and Alt+S the one for saving.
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
        // Only the directory is made, not p.wdl: the dialog must split the start path into "sub"
        // and the name even when no such file exists.
        dir->MakeDir("sub");
        QStringList types, clipped;
        QString shownName, directory;
        bool selected = false, resizable = false;
        QList<QWidget*> chain;
        const auto chosen = RunProjectDialog(form.get(), TFileDialog::Kind(kind), Path("sub/p.wdl"), [&](TProjectDialog* box) {
            QCOMPARE(box->windowTitle(), title);
            QCOMPARE(box->BtnOk->text(), ok);
            QCOMPARE(box->BtnCancel->text(), QStringLiteral("Abbrechen"));
            for (int i = 0; i < box->FilterComboBox1->count(); ++i)
                types << box->FilterComboBox1->itemText(i);
            QCOMPARE(box->FilterComboBox1->currentIndex(), 0);
            shownName = box->FileNameEdit->text();
            directory = box->DirectoryListBox1->Directory();
            selected = box->FileNameEdit->selectedText() == shownName;
            // A window of fixed size has the same minimum and maximum size.
            resizable = box->minimumSize() != box->maximumSize();
            clipped = wandlo::test::ClippedCaptions(box);
            // A caption is cut off when its text is wider than its label. The "&" is taken out
            // before measuring because it is drawn as an underline, not as a character: "&Name"
            // counts as "Name".
            for (QLabel* label : box->findChildren<QLabel*>())
                if (label->fontMetrics().horizontalAdvance(QString(label->text()).remove(QChar('&'))) > label->width())
                    clipped << label->text();
            // The focus is noted before each Tab, so the first entry is the control focused at the
            // start and the eighth is the one reached after seven Tabs. With seven controls in the
            // round, the eighth equals the first and the set holds seven. A control that is
            // skipped or visited twice breaks one of the two.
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
        const auto chosen = RunProjectDialog(form.get(), TFileDialog::Save, Path("x"), [&](TProjectDialog* box) {
            // Ctrl+A selects the whole field, so the typed text replaces the start name instead of
            // being added to it.
            QTest::keyClick(box->FileNameEdit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box->FileNameEdit, QStringLiteral("neu.wdl"));
            before = wandlo::test::ItemTexts(box->FileListBox1);
            // Down moves the closed combo box to its next entry, without a popup.
            QTest::keyClick(box->FilterComboBox1, Qt::Key_Down);  // "Alle Dateien (*.*)"
            after = wandlo::test::ItemTexts(box->FileListBox1);
            typed = box->FileNameEdit->text();
            QTest::keyClick(box->FileNameEdit, Qt::Key_Return);
        });
        QCOMPARE(before, QStringList({"da.wdl"}));
        // "*.*" has to take README as well, though it has no dot. Capitals sort before small
        // letters, so README comes first. The directory "sub" does not belong in this list.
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
        // No file is called "da", so the extension is added and the existing da.wdl is the result.
        // README in the next row exists just as typed and therefore stays without an extension.
        QTest::newRow("save existing") << int(TFileDialog::Save) << "da" << "da.wdl";
        QTest::newRow("open existing") << int(TFileDialog::Open) << "README" << "README";
        // Opening also returns names that no file has, so a chosen path does not prove that the
        // file exists.
        QTest::newRow("open missing") << int(TFileDialog::Open) << "fehlt" << "fehlt.wdl";
        // The path is tidied as well as extended: "sub/../sub/x" goes up and down again, becomes
        // "sub/x" and then "sub/x.wdl".
        QTest::newRow("below") << int(TFileDialog::Open) << "sub/../sub/x" << "sub/x.wdl";
    }
    void theDefaultExtension()
    {
        QFETCH(int, kind);
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        WriteSamples();
        bool asked = false;
        const auto result = RunProjectDialog(form.get(), TFileDialog::Kind(kind), Path("x"), [&](TProjectDialog* box) {
            QTest::keyClick(box->FileNameEdit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box->FileNameEdit, typed);
            QTest::keyClick(box->FileNameEdit, Qt::Key_Enter);
            // A question would be a modal window other than the dialog. No modal window at all
            // means that the dialog has already closed.
            asked = QApplication::activeModalWidget() && QApplication::activeModalWidget() != box;
        });
        // Path("") must end in a slash for the name to be appended like this.
        QCOMPARE(result, Path("") + chosen);
        QVERIFY(!asked);
    }

    // One click only puts the name into the field, and the double click confirms it. With keys,
    // moving in the list fills the field and Return confirms.
    void choosingAFileByClickAndByKeys()
    {
        WriteSamples();
        QString shown;
        auto chosen = RunProjectDialog(form.get(), TFileDialog::Open, QString(Path("x")), [&](TProjectDialog* box) {
            const auto [view, index] = Listed(box, "da.wdl");
            // visualRect() counts from the viewport's corner, so the click has to go to the
            // viewport and not to the view itself.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
            shown = box->FileNameEdit->text();
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        });
        QCOMPARE(shown, QStringLiteral("da.wdl"));
        QCOMPARE(chosen, Path("da.wdl"));
        chosen = RunProjectDialog(form.get(), TFileDialog::Open, Path("x"), [&](TProjectDialog* box) {
            QTest::keyClick(box->FilterComboBox1, Qt::Key_Down);  // all files: README, da.wdl, notiz.txt
            QTest::keyClick(box->FileNameEdit, Qt::Key_Tab);
            // One Down must end on da.wdl, the second of three rows, so README has to be current
            // already when the list gets the focus.
            QTest::keyClick(box->FileListBox1, Qt::Key_Down);
            shown = box->FileNameEdit->text();
            QTest::keyClick(box->FileListBox1, Qt::Key_Return);
        });
        QCOMPARE(shown, QStringLiteral("da.wdl"));
        QCOMPARE(chosen, Path("da.wdl"));
        // A key that finds the focused item already current still chooses it.
        chosen = RunProjectDialog(form.get(), TFileDialog::Open, Path("x"), [&](TProjectDialog* box) {
            QTest::keyClick(box->FileNameEdit, Qt::Key_Tab);
            // The default type lists da.wdl alone, so End leaves the current row as it was and no
            // signal about a changed row is sent. The name must reach the field without one.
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
        // The start path names an existing file, so a key that confirmed by mistake would return
        // that path instead of kCancelled.
        const std::function<void(TProjectDialog*)> cancels[] = {
            [](TProjectDialog* box) { QTest::keyClick(box->FileNameEdit, Qt::Key_Escape); },
            [](TProjectDialog* box) { QTest::mouseClick(box->BtnCancel, Qt::LeftButton); },
            [](TProjectDialog* box) {
                // Enter in the name field confirms, so this shows that a focused cancel button
                // takes the key for itself.
                box->BtnCancel->setFocus();
                QTest::keyClick(box->BtnCancel, Qt::Key_Return);
            },
        };
        for (const auto& cancel : cancels)
            QCOMPARE(RunProjectDialog(form.get(), TFileDialog::Open, Path("da.wdl"), cancel), kCancelled);
        const auto chosen = RunProjectDialog(form.get(), TFileDialog::Open, Path("da.wdl"), [](TProjectDialog* box) {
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
        // The expected way, starting in "sub": ".." leads to the top, "sub" back down, the double
        // click into "sub/tief", the level list to the top again, and the mask stays there. That
        // makes five places.
        const auto chosen = RunProjectDialog(form.get(), TFileDialog::Open, Path("sub/x"), [&](TProjectDialog* box) {
            // Notes the directory after each Return, also after the mask, where it must not
            // change.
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
            // The current row is the open directory and its parents stand above it. From
            // "sub/tief", one row up is "sub" and two rows up is the temporary directory.
            levels->setCurrentRow(levels->currentRow() - 2);
            QTest::keyClick(levels, Qt::Key_Return);
            places << box->DirectoryListBox1->Directory();
            // The mask takes the place of the chosen type: notiz.txt is listed although the type
            // is still "*.wdl". Return applies the mask and leaves the dialog open.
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
        const auto chosen = RunProjectDialog(form.get(), TFileDialog::Open, Path("x"), [&](TProjectDialog* box) {
            // The directory is removed only while the dialog is open, so its entry is still listed
            // and can be double-clicked. rmdir() needs it to be empty.
            QVERIFY(::rmdir((dir->path() + "/weg").c_str()) == 0);
            QVERIFY(DoubleClickListed(box, "weg"));
            stayed = box->DirectoryListBox1->Directory();
            QTest::keyClick(box->FileNameEdit, Qt::Key_Escape);
        });
        QCOMPARE(chosen, kCancelled);
        QCOMPARE(stayed, QString::fromStdString(dir->path()));
        // Comparing the whole list also proves that the failure is reported just once, with the
        // full path.
        QCOMPARE(errors->messages, QStringList("Verzeichnis " + Path("weg") + " kann nicht geöffnet werden."));
    }

private:
    // One file of the project type, one of another type and one without a dot, so that each filter
    // gives a different list. They are empty because the tests look only at names. "sub" gives the
    // tests a directory to move into.
    void WriteSamples()
    {
        for (const char* name : {"da.wdl", "notiz.txt", "README"})
            dir->Write(name, "");
        dir->MakeDir("sub");
    }

};

WANDLO_WINDOW_TEST_MAIN(ProjectDialogTest)
#include "ProjectDialogTest.moc"
