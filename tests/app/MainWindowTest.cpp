// The main window, driven through its real widgets on the offscreen platform.
#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/Ersetzen.h"
#include "app/Hinzufuegen.h"
#include "controls/HListBox.h"
#include "controls/Label.h"
#include "controls/Url.h"
#include "support/TempDir.h"
#include "WindowTesting.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QUrl>
#include <sys/stat.h>

using wandlo::test::ReadBytes;
using wandlo::test::TempDir;

namespace {

using wandlo::test::FakeDialogs;
using wandlo::test::WhenModal;
using wandlo::test::WhenReady;

// Set anew by each init, so notes and errors counted in a test are that test's own.
FakeDialogs* fake = nullptr;

// Buttons and check boxes share QAbstractButton's text. Whatever else is passed is cast to TLabel
// without a check, so it has to be one.
QString Caption(const QWidget* w)
{
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    return static_cast<const TLabel*>(w)->text();
}

}  // namespace

// Each test gets a freshly shown main window, recording dialogs and an empty temporary directory.
// A click on BtnErs returns when the run is over, so results can be compared right after it; what
// has to happen during a run is registered beforehand with WhenReady, and what happens in a modal
// dialog with WhenModal.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // The fakes are installed before the window exists, so no real dialog can open and hold up
        // a test.
        fake = wandlo::test::InstallFakeDialogs();
        form = wandlo::test::ShowMainWindow();
        form->activateWindow();
        // Focus and accelerators work in an active window, so the tests must not begin before it
        // is one.
        QVERIFY(QTest::qWaitForWindowActive(form));
        dir = std::make_unique<TempDir>();
    }
    void cleanup()
    {
        // The window is shut before the directory is given up, as its list may still name files
        // there.
        wandlo::test::ShutMainWindow(form);
        dir.reset();
    }

    // The state the other tests start from. Tag 0 on BtnErs means that no cancel is pending; a
    // click on BtnCancel sets it to 1.
    void startsIdleAndEmpty()
    {
        QCOMPARE(form->windowTitle(), QStringLiteral("Wandlo 2.0"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Wandlo"));
        QCOMPARE(form->size(), QSize(599, 409));
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(form->ListBox1->count(), 0);
        QVERIFY(form->Memo1->toPlainText().isEmpty());
        QVERIFY(form->Memo2->toPlainText().isEmpty());
        QVERIFY(!form->CheckBox1->isChecked());
        QCOMPARE(form->LZahl->text(), QStringLiteral("0"));
        QCOMPARE(form->LFile->text(), QStringLiteral("-"));
        QCOMPARE(form->BtnErs->Tag, 0);
        QCOMPARE(form->focusWidget(), static_cast<QWidget*>(form->AddBtn));
    }

    // Centring and the first focus happen once: a window shown again (as
    // after minimising) stays where the user left it, focus included.
    void showingAgainKeepsPlaceAndFocus()
    {
        // Moved away from the centre first, so that a second centring would show as a changed
        // position.
        form->move(form->pos() + QPoint(40, 30));
        const QPoint place = form->pos();
        form->Memo1->setFocus();
        // Both ways of coming back are taken, from minimised and from hidden.
        form->showMinimized();
        form->showNormal();
        form->hide();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QCOMPARE(form->pos(), place);
        QCOMPARE(form->focusWidget(), static_cast<QWidget*>(form->Memo1));
    }

    void controlsStandWhereTheFormPutsThem()
    {
        struct Row {
            QWidget* w;
            const char* caption;
            QRect rect;
        };
        // BtnErs and BtnCancel have the same rectangle on purpose: during a run the cancel button
        // shows in the place of the start button.
        const Row rows[] = {
            {form->AddBtn, "Dateien &hinzufügen", {8, 8, 105, 25}},
            {form->DelBtn, "Dateien ent&fernen", {120, 8, 105, 25}},
            {form->BtnErs, "&Ersetzen", {232, 8, 89, 25}},
            {form->BtnCancel, "A&bbruch", {232, 8, 89, 25}},
            {form->BtnSave, "Projekt &speichern", {328, 8, 89, 25}},
            {form->BtnLoad, "Projekt &laden", {424, 8, 81, 25}},
            {form->BtnSwitch, "&Vertauschen", {512, 8, 75, 25}},
            {form->CheckBox1, "&Groß- / Kleinschreibung beachten", {120, 38, 185, 17}},
        };
        for (const Row& row : rows) {
            QCOMPARE(Caption(row.w), QString::fromUtf8(row.caption));
            QCOMPARE(row.w->geometry(), row.rect);
        }
        QCOMPARE(form->ListBox1->geometry(), QRect(8, 56, 169, 313));
        QCOMPARE(form->Memo1->geometry(), QRect(184, 56, 193, 313));
        QCOMPARE(form->Memo2->geometry(), QRect(384, 56, 201, 313));
        // Labels are checked by position alone, since LZahl for one changes its width with its
        // text.
        const std::pair<TLabel*, QPoint> labels[] = {
            {form->Label1, {344, 40}}, {form->Label2, {408, 40}},  {form->Label3, {368, 40}},
            {form->Label4, {152, 376}}, {form->Label5, {8, 376}},  {form->LFile, {224, 376}},
            {form->LZahl, {120, 376}}, {form->Label6, {8, 40}},    {form->Label7, {8, 392}},
            {form->Url1, {104, 392}},  {form->Label8, {184, 392}},
        };
        for (const auto& [label, place] : labels)
            QCOMPARE(label->pos(), place);
        QVERIFY(form->BtnErs->font().bold());
        QCOMPARE(form->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(form->Memo2->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }

    void noCaptionIsClipped() { QCOMPARE(wandlo::test::ClippedCaptions(form), QStringList()); }

    void aLongTotalMovesTheCurrentFileAside()
    {
        // The largest value of the 32-bit total, ten digits long, is the widest text the label can
        // be given.
        form->LZahl->setNumber(4294967295u);
        QVERIFY(form->LZahl->geometry().right() < form->Label4->x());
        QVERIFY(form->Label4->geometry().right() < form->LFile->x());
        // A short total must bring both labels back to their places, so the shift may not add up
        // from run to run.
        form->LZahl->setNumber(0);
        QCOMPARE(form->Label4->pos(), QPoint(152, 376));
        QCOMPARE(form->LFile->pos(), QPoint(224, 376));
    }

    // Where the total gains a digit, the label widens for it, and past five
    // digits "aktuelle Datei:" and the path move aside.
    void theTotalWidensAtEachNewDigit()
    {
        const std::pair<std::uint32_t, std::uint32_t> steps[] = {{9, 10}, {99, 100}, {99999, 100000}};
        for (const auto& [before, after] : steps) {
            // The shorter number is set first, so the label has to grow from a width that just
            // held one digit less.
            form->LZahl->setNumber(before);
            form->LZahl->setNumber(after);
            const QString digits = QString::number(after);
            QCOMPARE(form->LZahl->text(), digits);
            QVERIFY(form->LZahl->width() >= form->LZahl->fontMetrics().horizontalAdvance(digits));
            // LZahl begins at 120, so with a gap of 4 pixels the file label moves once the number
            // is wider than 28 pixels. At a width of 40 it stands at 164 and the path at 236, both
            // shifted by 12.
            const int label4 = std::max(152, form->LZahl->geometry().right() + 1 + 4);
            QCOMPARE(form->Label4->pos(), QPoint(label4, 376));
            QCOMPARE(form->LFile->pos(), QPoint(224 + label4 - 152, 376));
        }
        QVERIFY(form->Label4->x() > 152);  // six digits do not fit the room for five
        QCOMPARE(wandlo::test::ClippedCaptions(form), QStringList());
    }

    void theFooterLinkOpensTheManual()
    {
        class Recording : public LinkOpener {
        public:
            void OpenLink(const QString& link, std::function<void()>) override { opened << link; }
            QStringList opened;
        } opener;
        // The opener is shared by all links and points to a local object.
        TUrl::SetOpener(&opener);
        QCOMPARE(form->Url1->text(), QStringLiteral("Handbuch"));
        QVERIFY(!form->Url1->CaptionChange);
        QCOMPARE(form->Url1->font().family(), QStringLiteral("Arial"));
        QCOMPARE(form->Url1->font().pixelSize(), 11);
        QVERIFY(form->Url1->font().underline());
        QCOMPARE(form->Url1->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QCOMPARE(form->Url1->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(!form->Url1->toolTip().isEmpty());
        QTest::mouseClick(form->Url1, Qt::LeftButton);
        // Taken back before the comparisons, because a failing one leaves the function at once and
        // the pointer would outlive the opener.
        TUrl::SetOpener(nullptr);
        QCOMPARE(opener.opened.size(), 1);
        const QUrl manual(opener.opened.first());
        QCOMPARE(manual.scheme(), QStringLiteral("file"));
        // The scheme alone would not show a wrong path; this needs the installed or built manual
        // to be a regular file.
        QVERIFY(QFileInfo(manual.toLocalFile()).isFile());
        QVERIFY(manual.toLocalFile().endsWith(QStringLiteral("/Handbuch.html")));
        QVERIFY(fake->errors.isEmpty());
    }

    // Where the desktop has no program for it, a notice names the manual's
    // path so that the user can open it by hand.
    void aManualTheDesktopCannotShowIsReported()
    {
        class Failing : public LinkOpener {
        public:
            // Reports failure at once, before OpenLink returns, so the notice is there when the
            // click is done.
            void OpenLink(const QString&, std::function<void()> failed) override { failed(); }
        } opener;
        TUrl::SetOpener(&opener);
        QTest::mouseClick(form->Url1, Qt::LeftButton);
        TUrl::SetOpener(nullptr);
        const QString path = QUrl(form->Url1->GetLink()).toLocalFile();
        QCOMPARE(fake->notes, QStringList(ManualNotice(path)));
        // The path is also handed over separately, as the part that the notice must not break
        // across lines.
        QCOMPARE(fake->unbrokenParts, QStringList(path));
        QVERIFY(fake->errors.isEmpty());
    }

    // The desktop's own opener asks xdg-mime for the program registered
    // for HTML pages and hands the manual to xdg-open only when there is
    // one: without, xdg-open would give it to any program it finds.
    void theManualGoesToXdgOpenOnlyWithAProgramForHtml_data()
    {
        // An empty name stands for a desktop where xdg-mime knows no program.
        QTest::addColumn<QString>("registered");
        QTest::addColumn<bool>("opened");
        QTest::newRow("none registered") << QString() << false;
        QTest::newRow("a browser registered") << QStringLiteral("firefox-esr.desktop") << true;
    }
    void theManualGoesToXdgOpenOnlyWithAProgramForHtml()
    {
        QFETCH(QString, registered);
        QFETCH(bool, opened);
        const std::string log = dir->Write("calls", "");
        // Both tools are replaced by a script that appends its own name and arguments to the log,
        // so one file shows which were called, how and in what order.
        const std::string script = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + log + "'\n";
        // The false xdg-mime answers with the registered program, or with nothing at all when
        // there is none.
        dir->Write("bin/xdg-mime", script + (registered.isEmpty() ? "" : "echo " + registered.toStdString() + "\n"));
        dir->Write("bin/xdg-open", script);
        // Written files are not executable by themselves, and a search along PATH would pass over
        // them.
        for (const char* tool : {"bin/xdg-mime", "bin/xdg-open"})
            ::chmod((*dir / tool).c_str(), 0755);
        const QByteArray path = qgetenv("PATH");
        // The false tools go in front and win the search; the rest of PATH stays, as the script
        // itself needs basename.
        qputenv("PATH", QByteArray::fromStdString(*dir / "bin") + ":" + path);
        QTest::mouseClick(form->Url1, Qt::LeftButton);
        const QString link = form->Url1->GetLink();
        const std::string expected =
            "xdg-mime query default text/html\n" + (opened ? "xdg-open " + link.toStdString() + "\n" : std::string());
        // The tools run as processes of their own, so the log fills some time after the click and
        // is compared until it matches.
        QTRY_COMPARE(QString::fromStdString(ReadBytes(log)), QString::fromStdString(expected));
        if (!opened)
            QTRY_COMPARE(fake->notes, QStringList(ManualNotice(QUrl(link).toLocalFile())));
        QTest::qWait(100);  // whatever would come later has come
        // PATH is put back after the wait, so a late call would still have reached the false tools
        // and shown in the log compared next.
        qputenv("PATH", path);
        QCOMPARE(QString::fromStdString(ReadBytes(log)), QString::fromStdString(expected));
        QCOMPARE(fake->notes.size(), opened ? 0 : 1);
        QVERIFY(fake->errors.isEmpty());
    }

    // The notice as the user sees it: an information box whose path stands
    // whole on a line of its own, however narrow the box would be for the
    // rest.
    void theRealInformationBox()
    {
        // The ampersand and the blanks are there on purpose: the label holds HTML, where an
        // unescaped ampersand or a break at a blank would spoil the path.
        const QString path =
            QStringLiteral("/usr/local/share/doc/wandlo-mit-einem-langen-namen/Handbuch & Bilder.html");
        const auto box = wandlo::InformationBox(form, ManualNotice(path), path);
        // show() instead of exec(), so the test goes on while the box is open.
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        QCOMPARE(box->windowTitle(), QStringLiteral("Wandlo"));
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->buttons().size(), qsizetype(1));
        // The name Qt gives the text label inside its message boxes.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        QTextDocument shown;
        shown.setHtml(label->text());
        // The HTML is turned back into plain text, and simplified() makes one blank of the line
        // breaks around the path, so the wording can be compared as a single sentence.
        QCOMPARE(shown.toPlainText().simplified(), ManualNotice(path));
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(path));
    }

    // Walks the tab order, then tries the accelerators one after the other; each is recognised by
    // an effect that only its own control has.
    void tabOrderAndAccelerators()
    {
        QWidget* const order[] = {form->AddBtn, form->DelBtn, form->BtnErs, form->BtnSave,
                                  form->BtnLoad, form->BtnCancel, form->ListBox1, form->Memo1,
                                  form->Memo2, form->BtnSwitch, form->CheckBox1};
        // The loop compares before it presses Tab, so the walk needs its starting point set.
        // BtnCancel takes part although BtnErs covers it.
        form->AddBtn->setFocus();
        for (QWidget* w : order) {
            QCOMPARE(QApplication::focusWidget(), w);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // The keys go to the window and not to a widget, the way the platform delivers them, so
        // that the accelerators are looked up.
        QTest::keyClick(form->windowHandle(), Qt::Key_H, Qt::AltModifier);
        // A button clicked by its accelerator shows the press for a moment first.
        QTRY_COMPARE(fake->modals, 1);
        QTest::keyClick(form->windowHandle(), Qt::Key_G, Qt::AltModifier);
        QTRY_VERIFY(form->CheckBox1->isChecked());
        // The covered cancel button still answers Alt+B.
        QTest::keyClick(form->windowHandle(), Qt::Key_B, Qt::AltModifier);
        // No run is going on, so the cancel just stays pending as Tag 1.
        QTRY_COMPARE(form->BtnErs->Tag, 1);
        form->Memo1->setPlainText(QStringLiteral("x"));
        QTest::keyClick(form->windowHandle(), Qt::Key_V, Qt::AltModifier);
        // The exchange ends the last line, which is why the "x" arrives with a line feed.
        QTRY_COMPARE(form->Memo2->toPlainText(), QStringLiteral("x\n"));
        form->ListBox1->AddLine(QStringLiteral("e"));
        form->ListBox1->item(0)->setSelected(true);
        QTest::keyClick(form->windowHandle(), Qt::Key_F, Qt::AltModifier);
        QTRY_COMPARE(form->ListBox1->count(), 0);
    }

    void enterPressesTheFocusedButton()
    {
        form->Memo1->setPlainText(QStringLiteral("x"));
        form->BtnSwitch->setFocus();
        // Return and the keypad's Enter are different keys and both have to press the button. The
        // second exchange brings the text back, still with a single line end.
        QTest::keyClick(form->BtnSwitch, Qt::Key_Return);
        QTRY_COMPARE(form->Memo2->toPlainText(), QStringLiteral("x\n"));
        QTest::keyClick(form->BtnSwitch, Qt::Key_Enter);
        QTRY_COMPARE(form->Memo1->toPlainText(), QStringLiteral("x\n"));
    }

    // The button removes what is selected and nothing otherwise; Delete in the list does the same,
    // with Shift or Control held too.
    void removesSelectedEntriesByButtonAndDelete()
    {
        for (const char* e : {"a", "b", "c", "d", "e"})
            form->ListBox1->AddLine(QString::fromLatin1(e));
        // Measured while all five entries are there, to be compared with the emptied list at the
        // end.
        const int extent = form->ListBox1->MaxExtent();
        QTest::mouseClick(form->DelBtn, Qt::LeftButton);
        QCOMPARE(form->ListBox1->count(), 5);
        for (int i : {0, 2, 4})
            form->ListBox1->item(i)->setSelected(true);
        QTest::mouseClick(form->DelBtn, Qt::LeftButton);
        // Rows 0, 2 and 4 were a, c and e; the rows must not be taken by numbers that shifted
        // while others were removed.
        QCOMPARE(Entries(), QStringList({"b", "d"}));
        // Two entries are left, one for each modifier, and row 0 is selected anew because the
        // first removal moves the other entry up.
        for (auto modifier : {Qt::ShiftModifier, Qt::ControlModifier}) {
            form->ListBox1->item(0)->setSelected(true);
            form->ListBox1->setFocus();
            QTest::keyClick(form->ListBox1, Qt::Key_Delete, modifier);
        }
        QCOMPARE(form->ListBox1->count(), 0);
        // Removing entries keeps the horizontal scroll range, even when none is left.
        QCOMPARE(form->ListBox1->MaxExtent(), extent);
    }

    // Delete removes list entries only with the focus in the list. An entry stays selected here,
    // so a key that went to the list as well would show as a lost row.
    void deleteInABoxOnlyEdits()
    {
        form->ListBox1->AddLine(QStringLiteral("a"));
        form->ListBox1->item(0)->setSelected(true);
        form->Memo1->setPlainText(QStringLiteral("xy"));
        form->Memo1->setFocus();
        form->Memo1->moveCursor(QTextCursor::Start);
        QTest::keyClick(form->Memo1, Qt::Key_Delete);
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("y"));
        QCOMPARE(form->ListBox1->count(), 1);
    }

    // A text that moves gets a line end if its last line has none; an empty box stays empty and a
    // text that already ends with one is not changed. So repeated exchanges do not make the texts
    // grow.
    void exchangesTheBoxes()
    {
        form->Memo1->setPlainText(QStringLiteral("a\nb"));
        QTest::mouseClick(form->BtnSwitch, Qt::LeftButton);
        QCOMPARE(form->Memo1->toPlainText(), QString());
        QCOMPARE(form->Memo2->toPlainText(), QStringLiteral("a\nb\n"));
        form->Memo1->setPlainText(QStringLiteral("x\n\n"));
        // Two exchanges in a row have to give back both boxes exactly, the empty second line
        // included.
        QTest::mouseClick(form->BtnSwitch, Qt::LeftButton);
        QTest::mouseClick(form->BtnSwitch, Qt::LeftButton);
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("x\n\n"));
        QCOMPARE(form->Memo2->toPlainText(), QStringLiteral("a\nb\n"));
        // A very long line must come through in one piece, without a break put in.
        const QString longLine(5000, QChar('L'));
        form->Memo1->setPlainText(longLine);
        QTest::mouseClick(form->BtnSwitch, Qt::LeftButton);
        QCOMPARE(form->Memo2->toPlainText(), longLine + "\n");
    }

    // The case box is not ticked, so the first file has two matches and the second one, three in
    // all. The replacement of 5000 characters is far longer than what it replaces.
    void runsOverATreeShowingTheFileAndTotal()
    {
        const std::string one = dir->Write("t/one.txt", "Alpha alpha\n");
        const std::string two = dir->Write("t/two.txt", "alpha");
        const std::string longNew(5000, 'N');
        form->ListBox1->AddLine(QString::fromStdString(dir->path() + "/t/*.txt"));
        form->Memo1->setPlainText(QStringLiteral("alpha\n"));
        form->Memo2->setPlainText(QString::fromStdString(longNew));
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QVERIFY(fake->errors.isEmpty());
        QCOMPARE(ReadBytes(one), longNew + " " + longNew + "\r\n");
        // This file had no line end and gets CR LF, as its last line is written like the others.
        QCOMPARE(ReadBytes(two), longNew + "\r\n");
        QCOMPARE(form->LZahl->text(), QStringLiteral("3"));
        // After the run the label still names the file worked on last, here the second by name.
        QCOMPARE(form->LFile->text(), QString::fromStdString(two));
        QVERIFY(form->LFile->fontMetrics().horizontalAdvance(form->LFile->text()) <= form->LFile->width());
        QVERIFY(form->BtnErs->isVisible());
    }

    // The first click finds neither entries nor pairs, the second an entry but no pair. A run that
    // reached the file would have given it a CR LF, so the unchanged "a" shows that it was not
    // rewritten.
    void nothingHappensWithoutEntriesOrPairs()
    {
        const std::string f = dir->Write("f.txt", "a");
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        form->ListBox1->AddLine(QString::fromStdString(f));
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QCOMPARE(ReadBytes(f), "a");
        QCOMPARE(form->LFile->text(), QStringLiteral("-"));
    }

    // A cancel takes effect inside the file in work: its replacements so far are kept, the rest is
    // copied unchanged and the file is still written whole. Files before it are finished, files
    // after it are not touched.
    void cancelDuringARunStopsInTheFileInWork()
    {
        const std::string f1 = dir->Write("t/1.txt", "aa");
        // Long enough for the window to get events several times, however busy the machine.
        const std::size_t big = 4000000;
        const std::string f2 = dir->Write("t/2.txt", std::string(big, 'a'));
        const std::string f3 = dir->Write("t/3.txt", "aa");
        form->ListBox1->AddLine(QString::fromStdString(dir->path() + "/t/*.txt"));
        form->Memo1->setPlainText(QStringLiteral("a"));
        form->Memo2->setPlainText(QStringLiteral("b"));
        // Only the project load waits for the run's end; every other
        // command and both boxes can be used during it.
        bool asDuringARun = false;
        // The function is asked again until it returns true. It waits for the second file, so that
        // the first is certainly done and the third not begun when the cancel comes.
        WhenReady(form, [&] {
            if (form->LFile->text() != QString::fromStdString(f2))
                return false;
            asDuringARun = form->AddBtn->isEnabled() && form->DelBtn->isEnabled() && form->BtnSwitch->isEnabled() &&
                form->BtnSave->isEnabled() && !form->BtnLoad->isEnabled() && !form->Memo1->isReadOnly() &&
                !form->Memo2->isReadOnly() && form->BtnCancel->isVisible() && !form->BtnErs->isVisible();
            QTest::mouseClick(form->BtnCancel, Qt::LeftButton);
            return true;
        });
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        // Without this check the test could not tell a window that was never usable during the run
        // from a driver that never fired.
        QVERIFY(asDuringARun);
        QCOMPARE(ReadBytes(f1), "bb\r\n");
        const std::string second = ReadBytes(f2);
        // "a" and "b" are equally long, so the size grows by the final CR LF alone, wherever the
        // cancel fell.
        QCOMPARE(second.size(), big + 2);
        // The first letter was replaced and the last was not, so the run stopped somewhere between
        // them.
        QVERIFY(second.front() == 'b' && second[big - 1] == 'a');
        QCOMPARE(ReadBytes(f3), "aa");
        QCOMPARE(form->BtnErs->Tag, 0);
        QVERIFY(form->BtnErs->isVisible());
        QVERIFY(form->BtnLoad->isEnabled());
        // Where the run stops depends on the machine, so the expected total is counted from the
        // file, plus the two replacements in the first one.
        const auto counted = std::count(second.begin(), second.end(), 'b') + 2;
        QCOMPARE(form->LZahl->text(), QString::number(counted));
    }

    // A cancel clicked while idle is kept for the next run, which makes one replacement before it
    // notices it and then uses it up.
    void aPendingCancelStopsTheNextRunAtOnce()
    {
        const std::string f1 = dir->Write("1.txt", "aa");
        const std::string f2 = dir->Write("2.txt", "aa");
        form->ListBox1->AddLine(QString::fromStdString(f1));
        form->ListBox1->AddLine(QString::fromStdString(f2));
        form->Memo1->setPlainText(QStringLiteral("a"));
        QTest::mouseClick(form->BtnCancel, Qt::LeftButton);
        QCOMPARE(form->BtnErs->Tag, 1);
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        // The second box is empty, so the first "a" of "aa" is deleted, the second is copied and
        // CR LF is added. That one replacement is the total of 1 below.
        QCOMPARE(ReadBytes(f1), "a\r\n");
        QCOMPARE(ReadBytes(f2), "aa");
        QCOMPARE(form->LZahl->text(), QStringLiteral("1"));
        QCOMPARE(form->BtnErs->Tag, 0);
    }

    // The file that cannot be written keeps its old contents, the one before it is in place and
    // the one after it is not reached. The window then has to be usable again, as after a normal
    // end.
    void aFailureShowsTheErrorBoxAndReturnsToIdle()
    {
        const std::string f1 = dir->Write("t/1.txt", "a");
        const std::string f2 = dir->Write("t/2.txt", "a");
        const std::string f3 = dir->Write("t/3.txt", "a");
        ::chmod(f2.c_str(), 0444);
        form->ListBox1->AddLine(QString::fromStdString(dir->path() + "/t/*.txt"));
        form->Memo1->setPlainText(QStringLiteral("a"));
        form->BtnErs->Tag = 0;
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QCOMPARE(fake->errors, QStringList(QString::fromStdString("Datei " + f2 + " kann nicht erstellt werden.")));
        QCOMPARE(ReadBytes(f1), "\r\n");
        QCOMPARE(ReadBytes(f2), "a");
        QCOMPARE(ReadBytes(f3), "a");
        // The failing file's match is in the total, since it is counted while substituting, before
        // the write fails.
        QCOMPARE(form->LZahl->text(), QStringLiteral("2"));
        // The label stays on the file that the error box names.
        QCOMPARE(form->LFile->text(), QString::fromStdString(f2));
        QVERIFY(form->BtnErs->isVisible());
        QCOMPARE(form->BtnErs->Tag, 0);
        QVERIFY(form->BtnLoad->isEnabled());
    }

    // Closing during a run neither ends the run nor hides the window at once: the remaining files
    // are done, and then the window goes.
    void closingDuringARunWaitsForItsEnd()
    {
        // Large enough that the window gets events while this file is still in work, which the
        // close below depends on.
        const std::string f1 = dir->Write("1.txt", std::string(4000000, 'a'));
        const std::string f2 = dir->Write("2.txt", "a");
        form->ListBox1->AddLine(QString::fromStdString(f1));
        form->ListBox1->AddLine(QString::fromStdString(f2));
        form->Memo1->setPlainText(QStringLiteral("a"));
        form->Memo2->setPlainText(QStringLiteral("b"));
        bool stillShownAfterClose = false;
        WhenReady(form, [&] {
            if (!form->Running())
                return false;
            form->close();
            // Read straight after close(), while the run is still under way; after the run the
            // same test would say nothing about the delay.
            stillShownAfterClose = form->isVisible();
            return true;
        });
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QVERIFY(stillShownAfterClose);
        // The second file came after the close and was still substituted.
        QCOMPARE(ReadBytes(f2), "b\r\n");
        QVERIFY(!form->isVisible());
    }

    void theRealErrorBox()
    {
        QtDialogs real;
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        qsizetype buttons = 0;
        // Set up before ShowError, which does not return until the box is closed. The values are
        // copied out because the box may not exist any more afterwards.
        WhenModal<QMessageBox>(form, [&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->buttons().size();
            // Clicking Ok ends the modal loop; without it ShowError would wait for ever.
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        real.ShowError(form, QStringLiteral("Stream-Write-Fehler."));
        QCOMPARE(title, QStringLiteral("Wandlo"));
        QCOMPARE(text, QStringLiteral("Stream-Write-Fehler."));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, 1);
    }

    // The real ShowModal is to block the main window and to hand back the dialog's result, which
    // Ok makes Accepted.
    void theRealAddFormIsModal()
    {
        QtDialogs real;
        bool modal = false;
        WhenModal<TAddForm>(form, [&](TAddForm*) {
            // Read while the form is open, since modality matters only then.
            modal = AddForm->isModal();
            QTest::mouseClick(AddForm->BtnOk, Qt::LeftButton);
        });
        QCOMPARE(real.ShowModal(AddForm), int(QDialog::Accepted));
        QVERIFY(modal);
        QCOMPARE(AddForm->windowTitle(), QStringLiteral("Dateien hinzufügen"));
    }

private:
    // The notice word for word as the window is to show it, written out here so that a changed
    // wording fails the tests. The path stands between the two sentences' parts and is not quoted.
    static QString ManualNotice(const QString& path)
    {
        return QStringLiteral("Das Handbuch lässt sich hier nicht anzeigen. Öffnen Sie die Datei ") + path +
            QStringLiteral(" von Hand in einem Browser.");
    }
    QStringList Entries() const { return wandlo::test::ItemTexts(form->ListBox1); }

    // Not owned by a smart pointer: init gets it from ShowMainWindow and cleanup gives it back to
    // ShutMainWindow.
    TForm1* form = nullptr;
    std::unique_ptr<TempDir> dir;
};

WANDLO_WINDOW_TEST_MAIN(MainWindowTest)

#include "MainWindowTest.moc"
