// The add-files dialog on a temporary tree, driven through its widgets.
#include "app/Bytes.h"
#include "app/Ersetzen.h"
#include "app/FileControls.h"
#include "app/Hinzufuegen.h"
#include "controls/HListBox.h"
#include "support/TempDir.h"
#include "WindowTesting.h"

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <sys/stat.h>
#include <unistd.h>

using wandlo::test::FakeDialogs;
using wandlo::test::ReadBytes;
using wandlo::test::TempDir;
using wandlo::test::WhenModal;

// Qt Test calls init before and cleanup after every test slot, so each test has its own tree, main
// form and add form. The process's current directory is part of what they share: the dialog starts
// in it and changes it. Most tests act through mouse and key events and then read the lists back
// as texts.
class AddFormTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        fake = wandlo::test::InstallFakeDialogs();
        dir = std::make_unique<TempDir>();
        dir->Write("b.txt", "b");
        dir->Write("a.txt", "a");
        dir->Write("c.log", "c");
        dir->Write(".hidden", "");
        dir->MakeDir("sub");
        // Remembered before the process moves into the tree, as cleanup goes back there.
        home = QDir::currentPath();
        // This has to come before the add form is made, since the form takes its first directory
        // from the process.
        QVERIFY(QDir::setCurrent(Dir()));
        form = new TForm1;
        Form1 = form;
        AddForm = new TAddForm(form->ListBox1, form);
        AddForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(AddForm));
    }
    void cleanup()
    {
        // The main form goes first, and the add form made over it with it; cleanup therefore just
        // clears the AddForm pointer.
        delete form;
        Form1 = nullptr;
        AddForm = nullptr;
        // The process leaves the tree before its TempDir is given up, so that the next init finds
        // a current directory that still exists.
        QDir::setCurrent(home);
        dir.reset();
    }

    // The dialog has one fixed size, which is why exact rectangles can be compared. The second
    // half walks the tab order with real key presses.
    void layout()
    {
        QCOMPARE(AddForm->windowTitle(), QStringLiteral("Dateien hinzufügen"));
        QCOMPARE(AddForm->size(), QSize(500, 333));
        QCOMPARE(AddForm->minimumSize(), AddForm->maximumSize());
        const std::pair<QWidget*, QRect> places[] = {
            {AddForm->ListBox1, {8, 16, 169, 305}},        {AddForm->DriveComboBox1, {184, 16, 145, 19}},
            {AddForm->DirectoryListBox1, {184, 40, 145, 137}}, {AddForm->FileListBox1, {344, 16, 145, 233}},
            {AddForm->Edit1, {184, 200, 145, 21}},         {AddForm->BtnAdd, {184, 224, 113, 25}},
            {AddForm->Edit2, {288, 266, 105, 21}},         {AddForm->BtnVerz, {184, 296, 153, 25}},
            {AddForm->BtnOk, {410, 264, 75, 25}},          {AddForm->BtnCancel, {410, 296, 75, 25}},
            {AddForm->Bevel1, {180, 256, 217, 70}},        {AddForm->Bevel2, {180, 12, 314, 241}},
            {AddForm->Bevel3, {400, 256, 94, 73}},
        };
        for (const auto& [widget, place] : places)
            QCOMPARE(widget->geometry(), place);
        QCOMPARE(AddForm->BtnAdd->text(), QStringLiteral("&Dateien hinzufügen"));
        QCOMPARE(AddForm->BtnVerz->text(), QStringLiteral("&Unterverzeichnisse hinzufügen"));
        QCOMPARE(AddForm->BtnOk->text(), QStringLiteral("&Ok"));
        QCOMPARE(AddForm->BtnCancel->text(), QStringLiteral("&Abbruch"));
        // Neither a default nor an auto-default button may exist, or Enter in an edit would press
        // it; enterPressesTheFocusedButton relies on the same rule.
        for (QPushButton* b : AddForm->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
            QVERIFY(!b->isDefault() && !b->autoDefault());
        QCOMPARE(wandlo::test::ClippedCaptions(AddForm), QStringList());
        QWidget* const order[] = {AddForm->ListBox1, AddForm->DriveComboBox1, AddForm->DirectoryListBox1,
                                  AddForm->FileListBox1, AddForm->Edit1, AddForm->BtnAdd, AddForm->Edit2,
                                  AddForm->BtnVerz, AddForm->BtnOk, AddForm->BtnCancel};
        // QApplication::focusWidget() gives a widget only while one of the program's windows is
        // active, so the walk cannot start earlier.
        AddForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(AddForm));
        order[0]->setFocus();
        // The focus is compared before Tab is pressed, so each turn checks where the previous Tab
        // led.
        for (QWidget* w : order) {
            QCOMPARE(QApplication::focusWidget(), w);
            QTest::keyClick(w, Qt::Key_Tab);
        }
    }

    // The files were written as b, a, c and come out sorted; the hidden file and the directory sub
    // are missing from the file list.
    void listsTheCurrentDirectory()
    {
        QCOMPARE(AddForm->DirectoryListBox1->Directory(), Dir());
        QCOMPARE(Files(), QStringList({"a.txt", "b.txt", "c.log"}));
        QCOMPARE(AddForm->DriveComboBox1->itemText(0), QStringLiteral("/"));
    }

    // The typed text becomes an entry by the engine's rule (its own table
    // of cases lies with the engine's tests): a bare name joins the shown
    // directory, a path stays as typed.
    void addsFromTheEditByTheEntryRule()
    {
        const std::pair<QString, QString> cases[] = {{"x.txt", Dir() + "/x.txt"}, {"/abs/*.c", "/abs/*.c"}};
        for (const auto& [typed, entry] : cases) {
            AddForm->Edit1->setText(typed);
            QTest::mouseClick(AddForm->BtnAdd, Qt::LeftButton);
            // The list is not emptied between the cases, so the new entry is the last one.
            QCOMPARE(Entries().last(), entry);
        }
    }

    // Enter and Space press the focused button; Enter in the edit presses none.
    void enterPressesTheFocusedButton()
    {
        AddForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(AddForm));
        AddForm->Edit1->setFocus();
        // The edit has the focus here, so Return must neither add an entry nor close the dialog.
        QTest::keyClick(AddForm->Edit1, Qt::Key_Return);
        QCOMPARE(AddForm->ListBox1->count(), 0);
        QVERIFY(AddForm->isVisible());
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            AddForm->BtnAdd->setFocus();
            QTest::keyClick(AddForm->BtnAdd, key);
        }
        // The edit is not changed between the three keys, so the same entry goes in three times
        // and duplicates are kept. The count is retried because a click by key may take effect a
        // moment after the key.
        QTRY_COMPARE(AddForm->ListBox1->count(), 3);
    }

    // The edit starts with "*.*", which is joined to the directory like any typed name.
    void rightAfterOpeningTheButtonAddsTheDirectoryWithStarDotStar()
    {
        QTest::mouseClick(AddForm->BtnAdd, Qt::LeftButton);
        QCOMPARE(Entries(), QStringList(Dir() + "/*.*"));
    }

    // A current directory whose name is not UTF-8 is shown and added by its bytes.
    void startsInACurrentDirectoryByItsBytes()
    {
        // E9 is a letter in Latin-1, but followed by nothing it is not valid UTF-8, so an ordinary
        // conversion to QString and back would lose it.
        const std::string latin = dir->MakeDir("verz\xE9");
        // The hexadecimal escape ends at the slash, which is no hexadecimal digit; a letter from a
        // to f in its place would be read as part of it.
        dir->Write("verz\xE9/x.txt", "x");
        // chdir takes the bytes as they are, with no QString in between.
        QCOMPARE(::chdir(latin.c_str()), 0);
        // A second form is needed because the one from init read its directory before the chdir.
        // As a local it is destroyed before cleanup deletes the main form.
        TAddForm second(form->ListBox1, form);
        second.show();
        // The shown text need not be readable; what counts is that ToBytes leads back to the exact
        // directory name.
        QCOMPARE(wandlo::ToBytes(second.DirectoryListBox1->Directory()), latin);
        QCOMPARE(wandlo::test::ItemTexts(second.FileListBox1), QStringList("x.txt"));
        QTest::mouseClick(second.BtnAdd, Qt::LeftButton);
        QCOMPARE(wandlo::ToBytes(wandlo::test::ItemTexts(second.ListBox1).value(0)), latin + "/*.*");
    }

    // With files selected the button adds those and drops the selection; without, it adds the
    // edit's text. The rows are 0 a.txt, 1 b.txt and 2 c.log.
    void selectedFilesGoInListOrderAndTheEditIsThenIgnored()
    {
        ClickFile(2, Qt::NoModifier);  // c.log
        QCOMPARE(AddForm->Edit1->text(), QStringLiteral("c.log"));
        // Control adds a.txt to the selection, and the edit follows the file clicked last.
        ClickFile(0, Qt::ControlModifier);
        QCOMPARE(AddForm->Edit1->text(), QStringLiteral("a.txt"));
        AddForm->Edit1->setText(QStringLiteral("ignored"));
        QTest::mouseClick(AddForm->BtnAdd, Qt::LeftButton);
        // c.log was clicked first, yet a.txt stands first: the order is the list's, not that of
        // the clicks.
        QCOMPARE(Entries(), QStringList({Dir() + "/a.txt", Dir() + "/c.log"}));
        QVERIFY(AddForm->FileListBox1->selectedItems().isEmpty());
        // Nothing selected now: the edit's text is what goes in.
        QTest::mouseClick(AddForm->BtnAdd, Qt::LeftButton);
        QCOMPARE(Entries().last(), Dir() + "/ignored");
    }

    // The edit follows the file the user moves to: its name if it is selected, "*.*" if it is not.
    // Toggling a file without moving, or selecting from code, leaves the text alone.
    void movingToADeselectedFileResetsTheEditButCodeDoesNot()
    {
        ClickFile(1, Qt::NoModifier);
        QCOMPARE(AddForm->Edit1->text(), QStringLiteral("b.txt"));
        ClickFile(0, Qt::ControlModifier);
        // The second click takes a.txt out of the selection, but the current row stays 0, so
        // nothing was moved to and the name remains.
        ClickFile(0, Qt::ControlModifier);  // focused, now deselected
        QCOMPARE(AddForm->Edit1->text(), QStringLiteral("a.txt"));
        // Going to c.log and back makes a.txt current again, and this click selects it, so its
        // name is shown.
        ClickFile(2, Qt::ControlModifier);
        ClickFile(0, Qt::ControlModifier);
        QCOMPARE(AddForm->Edit1->text(), QStringLiteral("a.txt"));
        ClickFile(2, Qt::NoModifier);  // only c.log selected
        QTest::keyClick(AddForm->FileListBox1, Qt::Key_Up, Qt::ControlModifier);  // to b.txt, selecting nothing
        QCOMPARE(AddForm->Edit1->text(), QStringLiteral("*.*"));
        AddForm->Edit1->setText(QStringLiteral("typed"));
        // Selection and current row are set from code here, with no mouse or key event, and the
        // typed text has to survive both.
        AddForm->FileListBox1->item(1)->setSelected(true);
        AddForm->FileListBox1->setCurrentRow(1);
        QCOMPARE(AddForm->Edit1->text(), QStringLiteral("typed"));
    }

    // Entering a directory changes four things together: the directory list, the process's current
    // directory, the file list and the edit, which goes back to "*.*".
    void enteringADirectoryRefillsAndFollowsTheProcess()
    {
        dir->Write("sub/inner.txt", "");
        AddForm->Edit1->setText(QStringLiteral("typed"));
        // Item compares trimmed texts, so the lookup does not depend on how far the directory list
        // indents its levels.
        QListWidgetItem* sub = Item(AddForm->DirectoryListBox1, "sub");
        QVERIFY(sub);
        const QRect r = AddForm->DirectoryListBox1->visualItemRect(sub);
        // The single click makes the row current first, as it does when a user double-clicks.
        QTest::mouseClick(AddForm->DirectoryListBox1->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(AddForm->DirectoryListBox1->viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(AddForm->DirectoryListBox1->Directory(), Dir() + "/sub");
        QCOMPARE(QDir::currentPath(), Dir() + "/sub");
        QCOMPARE(Files(), QStringList("inner.txt"));
        QCOMPARE(AddForm->Edit1->text(), QStringLiteral("*.*"));
        // Enter on the parent level goes back up.
        AddForm->DirectoryListBox1->setCurrentItem(Item(AddForm->DirectoryListBox1, dir->path().substr(dir->path().rfind('/') + 1).c_str()));
        // Return enters the current row just as a double click does; here that row is the tree's
        // own directory, the parent of sub.
        QTest::keyClick(AddForm->DirectoryListBox1, Qt::Key_Return);
        QCOMPARE(AddForm->DirectoryListBox1->Directory(), Dir());
        // 145 is the width in pixels of the directory list, and the label's path is shortened to
        // fit it.
        QCOMPARE(AddForm->Label2->text(), wandlo::MinimizedPath(Dir(), AddForm->Label2->fontMetrics(), 145));
    }

    // A path that is too wide loses directories from the front, with "..." in their place, and
    // keeps its last name. How many names fit depends on the font, so the test checks both ends
    // and the width, not the whole text.
    void theLabelShortensLongPaths()
    {
        const QFontMetrics metrics(AddForm->font());
        const QString longPath = QStringLiteral("/erste/zweite/dritte/vierte/fünfte/sechste/ende");
        const QString shown = wandlo::MinimizedPath(longPath, metrics, 145);
        QVERIFY(shown.startsWith(QStringLiteral("/.../")));
        QVERIFY(shown.endsWith(QStringLiteral("/ende")));
        QVERIFY(metrics.horizontalAdvance(shown) <= 145);
        // A path that fits comes back unchanged.
        QCOMPARE(wandlo::MinimizedPath(QStringLiteral("/kurz"), metrics, 145), QStringLiteral("/kurz"));
    }

    void choosingTheRootMovesTheDirectoryList()
    {
        AddForm->DriveComboBox1->setCurrentIndex(0);
        // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the test
        // has to emit it.
        emit AddForm->DriveComboBox1->activated(0);
        QCOMPARE(AddForm->DirectoryListBox1->Directory(), QStringLiteral("/"));
        AddForm->Edit1->setText(QStringLiteral("x"));
        QTest::mouseClick(AddForm->BtnAdd, Qt::LeftButton);
        QCOMPARE(Entries().last(), QStringLiteral("//x"));  // the root already ends in "/"
    }

    // Entries are made for the directories below the shown one, a parent before its children and
    // neighbours by name. Hidden and write-protected directories and symbolic links are left out,
    // together with what lies below them.
    void collectsPlainSubdirectoriesDepthFirst()
    {
        dir->MakeDir("sub/deep");
        dir->MakeDir("alpha");
        dir->MakeDir(".versteckt/unten");
        // The inner directory is made before the permissions change, because afterwards nothing
        // can be created in there.
        dir->MakeDir("schreibgeschuetzt/unten");
        ::chmod((dir->path() + "/schreibgeschuetzt").c_str(), 0555);
        ::symlink("sub", (dir->path() + "/verweis").c_str());
        AddForm->Edit2->setText(QStringLiteral("*.txt"));
        QTest::mouseClick(AddForm->BtnVerz, Qt::LeftButton);
        // Of the six names in the tree's top level that could lead further down, just alpha and
        // sub appear, and sub/deep follows its parent.
        QCOMPARE(Entries(), QStringList({Dir() + "/alpha/*.txt", Dir() + "/sub/*.txt", Dir() + "/sub/deep/*.txt"}));
        AddForm->ListBox1->ClearLines();
        AddForm->Edit2->clear();
        QTest::mouseClick(AddForm->BtnVerz, Qt::LeftButton);
        // An empty mask still gives entries: the directory with a slash and nothing behind it.
        QCOMPARE(Entries().first(), Dir() + "/alpha/");
        AddForm->DirectoryListBox1->SetDirectory(Dir() + "/alpha");
        AddForm->ListBox1->ClearLines();
        QTest::mouseClick(AddForm->BtnVerz, Qt::LeftButton);
        QVERIFY(Entries().isEmpty());  // no subdirectories, and never the start directory
    }

    // The texts equal the original row numbers, so the result shows at once which rows went.
    void deleteRemovesExactlyTheSelectedEntries()
    {
        for (const char* e : {"0", "1", "2", "3", "4", "5"})
            AddForm->ListBox1->AddLine(QString::fromLatin1(e));
        AddForm->ListBox1->setFocus();
        // With the focus in the list but no row selected, Delete removes nothing.
        QTest::keyClick(AddForm->ListBox1, Qt::Key_Delete);
        QCOMPARE(Entries().size(), 6);
        // Rows move up as others go: removing 1, 2 and 4 in that order by their old numbers would
        // hit the texts 1 and 3, then miss.
        for (int i : {1, 2, 4})
            AddForm->ListBox1->item(i)->setSelected(true);
        // Delete works with Shift held as well.
        QTest::keyClick(AddForm->ListBox1, Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(Entries(), QStringList({"0", "3", "5"}));
    }

    // Ok appends every line to the main list without looking for duplicates, so "schon da" stands
    // there twice. Abbruch leaves the main list at its three entries.
    void okTransfersEverythingAgainAndCancelNothing()
    {
        form->ListBox1->AddLine(QStringLiteral("schon da"));
        AddForm->ListBox1->AddLine(QStringLiteral("schon da"));
        AddForm->ListBox1->AddLine(QStringLiteral("neu"));
        QTest::mouseClick(AddForm->BtnOk, Qt::LeftButton);
        QCOMPARE(AddForm->result(), int(QDialog::Accepted));
        QCOMPARE(MainEntries(), QStringList({"schon da", "schon da", "neu"}));
        QVERIFY(!AddForm->isVisible());

        AddForm->show();
        // The same form object is shown again, so the lines already transferred must be gone or a
        // second Ok would append them once more.
        QVERIFY(Entries().isEmpty());
        QTest::mouseClick(AddForm->BtnOk, Qt::LeftButton);  // an empty list closes and adds nothing
        QCOMPARE(MainEntries().size(), 3);

        AddForm->show();
        AddForm->ListBox1->AddLine(QStringLiteral("verworfen"));
        QTest::keyClick(AddForm, Qt::Key_Escape);  // no cancel button: Esc does nothing
        QVERIFY(AddForm->isVisible());
        QTest::mouseClick(AddForm->BtnCancel, Qt::LeftButton);
        QCOMPARE(AddForm->result(), int(QDialog::Rejected));
        QCOMPARE(MainEntries().size(), 3);
    }

    // Showing the form again resets the list, both edits and the file selection, but not the
    // directory. Each of them is first given another value, so that a reset can be told from a
    // value never changed.
    void aSecondShowingStartsEmptyAndKeepsTheDirectory()
    {
        AddForm->DirectoryListBox1->SetDirectory(Dir() + "/sub");
        AddForm->ListBox1->AddLine(QStringLiteral("x"));
        AddForm->Edit1->setText(QStringLiteral("a"));
        AddForm->Edit2->setText(QStringLiteral("b"));
        AddForm->DirectoryListBox1->SetDirectory(Dir());
        AddForm->FileListBox1->item(0)->setSelected(true);
        AddForm->hide();
        AddForm->show();
        QVERIFY(Entries().isEmpty());
        // The horizontal scroll range goes back to 0 along with the rows.
        QCOMPARE(AddForm->ListBox1->MaxExtent(), 0);
        QCOMPARE(AddForm->Edit1->text(), QStringLiteral("*.*"));
        QCOMPARE(AddForm->Edit2->text(), QStringLiteral("*.*"));
        QVERIFY(AddForm->FileListBox1->selectedItems().isEmpty());
        QCOMPARE(AddForm->DirectoryListBox1->Directory(), Dir());
    }

    // The whole path from the add button to the changed files, with the real dialogs in place of
    // the fakes.
    void endToEndFromTheMainWindow()
    {
        const std::string one = dir->Write("tree/one/x.txt", "Alt\n");
        const std::string two = dir->Write("tree/one/two/y.txt", "alt alt");
        const std::string top = dir->Write("tree/top.txt", "alt");
        // init has already shown the form without a modal loop; it is hidden so that the button
        // can show it modally.
        AddForm->hide();
        TApplication::Instance()->SetDialogs(std::make_unique<QtDialogs>());
        form->show();
        // The driver has to be set up before the click on AddBtn, since that click does not return
        // until the dialog is closed.
        WhenModal<TAddForm>(form, [&](TAddForm*) {
            AddForm->DirectoryListBox1->SetDirectory(Dir() + "/tree");
            AddForm->Edit2->setText(QStringLiteral("*.txt"));
            QTest::mouseClick(AddForm->BtnVerz, Qt::LeftButton);
            QTest::mouseClick(AddForm->BtnOk, Qt::LeftButton);
        });
        QTest::mouseClick(form->AddBtn, Qt::LeftButton);
        QCOMPARE(MainEntries(), QStringList({Dir() + "/tree/one/*.txt", Dir() + "/tree/one/two/*.txt"}));
        form->Memo1->setPlainText(QStringLiteral("alt"));
        form->Memo2->setPlainText(QStringLiteral("neu"));
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        // "Alt" matches "alt" because the case box is not ticked. The LF becomes CR LF, and the
        // file below, which had no line end, gains one.
        QCOMPARE(ReadBytes(one), "neu\r\n");
        QCOMPARE(ReadBytes(two), "neu neu\r\n");
        QCOMPARE(ReadBytes(top), "alt");  // the start directory gets no entry
    }

private:
    QString Dir() const { return QString::fromStdString(dir->path()); }
    QStringList Entries() const { return wandlo::test::ItemTexts(AddForm->ListBox1); }
    QStringList MainEntries() const { return wandlo::test::ItemTexts(form->ListBox1); }
    QStringList Files() const { return wandlo::test::ItemTexts(AddForm->FileListBox1); }
    // Gives the first row whose text matches without its outer blanks, or nullptr when there is
    // none; callers pass the bare name.
    static QListWidgetItem* Item(QListWidget* list, const char* trimmed)
    {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text().trimmed() == QString::fromUtf8(trimmed))
                return list->item(i);
        return nullptr;
    }
    // Sends a real click to the viewport, where the list takes its mouse events, so selection,
    // current row and modifiers behave as for a user. The row must exist, because its item is used
    // unchecked.
    void ClickFile(int row, Qt::KeyboardModifiers modifiers)
    {
        QListWidget* files = AddForm->FileListBox1;
        QTest::mouseClick(files->viewport(), Qt::LeftButton, modifiers, files->visualItemRect(files->item(row)).center());
    }

    FakeDialogs* fake = nullptr;
    // Given up in cleanup after the form, as the form works in this tree.
    std::unique_ptr<TempDir> dir;
    QString home;
    TForm1* form = nullptr;
};

WANDLO_WINDOW_TEST_MAIN(AddFormTest)
#include "AddFormTest.moc"
