// A run in the window as the user meets it: when events get through, what
// the status line shows meanwhile, and what a click during a run does.
#include "app/Application.h"
#include "app/Ersetzen.h"
#include "app/Hinzufuegen.h"
#include "controls/HListBox.h"
#include "controls/Label.h"
#include "engine/files/FileAccess.h"
#include "engine/platform/FileCalls.h"
#include "engine/journal/Journal.h"
#include "engine/journal/Undo.h"
#include "support/NoRoomForThreads.h"
#include "support/TempDir.h"
#include "WindowTesting.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using wandlo::test::ReadBytes;
using wandlo::test::TempDir;
using wandlo::test::WhenReady;

class WindowRunTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        fake = wandlo::test::InstallFakeDialogs();
        form = wandlo::test::ShowMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        dir = std::make_unique<TempDir>();
    }
    void cleanup()
    {
        wandlo::ActiveFileCalls() = wandlo::SystemFileCalls();
        wandlo::test::ShutMainWindow(form);
        dir.reset();
    }

    void aCancelAtTheFirstPumpStopsInTheFirstFile()
    {
        const std::vector<std::string> files = OneMatchFiles(10);
        WhenRunning([&] { QTest::mouseClick(form->BtnCancel, Qt::LeftButton); });
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QCOMPARE(ReadBytes(files[0]), "hallo welt\r\n");
        for (std::size_t i = 1; i < files.size(); ++i)
            QCOMPARE(ReadBytes(files[i]), "hallo");
        QCOMPARE(form->BtnErs->Tag, 0);
    }

    void theStatusLineMovesDuringARunWithFewMatches()
    {
        const std::vector<std::string> files = OneMatchFiles(3);
        QStringList seenFiles, seenTotals;
        WhenReady(form, [&] {
            if (!form->Running())
                return !seenFiles.isEmpty();
            seenFiles << form->LFile->text();
            seenTotals << form->LZahl->text();
            QTest::qSleep(20);  // a slow handler: every later chance to pump is taken
            return false;
        });
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        for (const std::string& f : files)
            QVERIFY(seenFiles.contains(QString::fromStdString(f)));
        for (const char* total : {"0", "1", "2"})
            QVERIFY(seenTotals.contains(QString::fromLatin1(total)));
        QCOMPARE(form->LZahl->text(), QStringLiteral("3"));
    }

    // Clicks that reach the window while a run works, the second half of a
    // double click on the run button among them, never start a second run.
    void clicksDuringARunNeverStartAnother()
    {
        const std::vector<std::string> files = OneMatchFiles(3);
        const QPoint onRunButton = form->BtnErs->geometry().center();
        auto postClick = [&] {
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QCoreApplication::postEvent(form->windowHandle(),
                                            new QMouseEvent(type, onRunButton, form->mapToGlobal(onRunButton),
                                                            Qt::LeftButton,
                                                            type == QEvent::MouseButtonPress ? Qt::LeftButton
                                                                                             : Qt::NoButton,
                                                            Qt::NoModifier));
        };
        postClick();  // waiting when the run starts
        WhenRunning([&] { postClick(); });  // arriving while the run works
        form->BtnErs->Tag = 0;
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QCoreApplication::processEvents();  // whatever is left is delivered now
        for (const std::string& f : files) {
            const std::string text = ReadBytes(f);
            QVERIFY2(text == "hallo" || text == "hallo welt\r\n", text.c_str());
        }
    }

    // A run may be over before the second click of a double click comes;
    // that click starts no second run.
    void aDoubleClickOnTheRunButtonRunsOnce()
    {
        const std::vector<std::string> files = OneMatchFiles(3);
        form->BtnErs->Tag = 0;
        QTest::mouseDClick(form->windowHandle(), Qt::LeftButton, {}, form->BtnErs->geometry().center());
        QCoreApplication::processEvents();
        for (const std::string& f : files)
            QVERIFY2(ReadBytes(f) == "hallo welt\r\n", ReadBytes(f).c_str());
    }

    // The error box comes while the window is still there; the close the
    // user asked for during the run follows it.
    void aFailureAfterACloseRequestIsShownFirst()
    {
        const std::vector<std::string> files = OneMatchFiles(3);
        ::chmod(files[1].c_str(), 0444);
        bool shownWithTheWindow = false;
        fake->whenError = [&] { shownWithTheWindow = form->isVisible(); };
        WhenRunning([&] { form->close(); });
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QCOMPARE(fake->errors.size(), 1);
        QVERIFY(shownWithTheWindow);
        QVERIFY(!form->isVisible());
    }

    // The files after the failed one were substituted while it was being
    // written, but the window shows the failed file and the total after
    // it, and nothing after it is written, nor any temporary file left.
    void aFailureShowsTheFailedFileNotTheLaterOnes()
    {
        const std::vector<std::string> files = OneMatchFiles(20);
        ::chmod(files[1].c_str(), 0444);
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QCOMPARE(fake->errors, QStringList(QString::fromStdString("Datei " + files[1] + " kann nicht erstellt werden.")));
        QCOMPARE(form->LFile->text(), QString::fromStdString(files[1]));
        QCOMPARE(form->LZahl->text(), QStringLiteral("2"));
        QCOMPARE(ReadBytes(files[0]), "hallo welt\r\n");
        for (std::size_t i = 1; i < files.size(); ++i)
            QCOMPARE(ReadBytes(files[i]), "hallo");
        QCOMPARE(dir->Names("t").size(), files.size());
    }

    // While the last file's replacement is synced, and while it is put in
    // place, the window still gets its events.
    void theWindowStaysLiveUntilTheWritesAreDone_data()
    {
        QTest::addColumn<bool>("slowRename");
        QTest::newRow("slow sync") << false;
        QTest::newRow("slow rename") << true;
    }
    void theWindowStaysLiveUntilTheWritesAreDone()
    {
        QFETCH(bool, slowRename);
        OneMatchFiles(1);
        wandlo::ActiveFileCalls() = SlowCalls(slowRename, 300);
        int turnsAfterTheLastSubstitution = 0;
        WhenReady(form, [&] {
            if (form->Running() && form->LZahl->text() == QStringLiteral("1"))
                ++turnsAfterTheLastSubstitution;
            return !form->Running() && turnsAfterTheLastSubstitution > 0;
        });
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QVERIFY2(turnsAfterTheLastSubstitution >= 3, std::to_string(turnsAfterTheLastSubstitution).c_str());
    }

    // The run's journal is finished only when every replacement is in
    // place: it names them all, and an undo takes them all back.
    void theJournalEndsAfterTheLastReplacement()
    {
        const wandlo::test::StateHome state;
        const std::vector<std::string> files = OneMatchFiles(3);
        wandlo::ActiveFileCalls() = SlowCalls(true, 50);
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        const std::string journal = state.path() + "/wandlo/runs";
        QCOMPARE(wandlo::JournalRunNumbers(journal), std::vector<unsigned>{1});
        const std::optional<wandlo::JournalRun> run = wandlo::ReadJournalRun(journal, 1);
        QVERIFY(run);
        QCOMPARE(run->total, std::optional<std::uint32_t>(3));
        QCOMPARE(run->files.size(), files.size());
        for (const wandlo::JournalFile& file : run->files)
            QVERIFY(file.replaced);
        wandlo::ActiveFileCalls() = wandlo::SystemFileCalls();
        std::string warning;
        QCOMPARE(wandlo::UndoRun(wandlo::DefaultJournalPlace(warning), 0, true, warning).restored.size(), files.size());
        for (const std::string& f : files)
            QCOMPARE(ReadBytes(f), "hallo");
    }

    // A cancel asked for in a file whose writing then fails: the run stops
    // on the failure, and the flag is back at 0 for the next run.
    void aFailureWhileTheCancelFlagIsUpLeavesItDown()
    {
        const std::vector<std::string> files = OneMatchFiles(2);
        ::chmod(files[0].c_str(), 0444);
        WhenRunning([&] { QTest::mouseClick(form->BtnCancel, Qt::LeftButton); });
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QCOMPARE(fake->errors.size(), 1);
        QCOMPARE(form->BtnErs->Tag, 0);
        QCOMPARE(ReadBytes(files[1]), "hallo");
    }

    // The second run reads "Neu" as it is now, not as the first run saw it.
    void aSecondRunReadsTheChangedNewBox()
    {
        const std::string first = dir->Write("1.txt", "hallo");
        const std::string second = dir->Write("2.txt", "hallo");
        form->Memo1->setPlainText(QStringLiteral("hallo"));
        form->Memo2->setPlainText(QStringLiteral("erst"));
        form->ListBox1->AddLine(QString::fromStdString(first));
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        form->Memo2->setPlainText(QStringLiteral("dann"));
        form->ListBox1->clear();
        form->ListBox1->AddLine(QString::fromStdString(second));
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QCOMPARE(ReadBytes(first), "erst\r\n");
        QCOMPARE(ReadBytes(second), "dann\r\n");
    }

    // A run first removes the replacement a killed process left beside a
    // file, wherever it is, and nothing that only looks like one.
    void aRunRemovesWhatAKilledProcessLeft()
    {
        const std::string elsewhere = dir->Write("other/a.txt", "old");
        const std::string lookalike = dir->Write("other/.wandlo-Alike1", "kept");
        const pid_t child = ::fork();
        if (child == 0) {
            // Killed once its replacement is named, right before the rename.
            wandlo::PreparedWrite write = wandlo::PrepareWholeFile(elsewhere, "new", nullptr);
            wandlo::ActiveFileCalls().renameat = [](int, const char*, int, const char*) {
                ::kill(::getpid(), SIGKILL);
                return -1;
            };
            wandlo::CommitWholeFile(write);
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
        QCOMPARE(dir->Names("other").size(), std::size_t{3});
        const std::vector<std::string> files = OneMatchFiles(1);
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QCOMPARE(ReadBytes(files[0]), "hallo welt\r\n");
        QCOMPARE(dir->Names("other"), (std::vector<std::string>{".wandlo-Alike1", "a.txt"}));
        QCOMPARE(ReadBytes(elsewhere), "old");
        QCOMPARE(ReadBytes(lookalike), "kept");
    }

    // A swap during a run: the files substituted before it keep the pairs
    // as they were, every substitution after it uses the swapped pairs.
    // Each file has one match, so the total at the swap is the number of
    // files substituted before it.
    void aSwapDuringARunChangesThePairsFromTheRunsNextRead()
    {
        std::vector<std::string> files;
        for (int i = 0; i < 8; ++i)
            files.push_back(dir->Write("t/" + std::to_string(10 + i) + ".txt", "ab"));
        form->ListBox1->AddLine(QString::fromStdString(dir->path() + "/t/*.txt"));
        form->Memo1->setPlainText(QStringLiteral("a"));
        form->Memo2->setPlainText(QStringLiteral("b"));
        std::size_t before = 0;
        AtEveryChance([&] {
            before = form->LZahl->text().toULong();
            if (before < 3)
                return false;
            QTest::mouseClick(form->BtnSwitch, Qt::LeftButton);
            return true;
        });
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QCOMPARE(fake->errors, QStringList());
        QVERIFY(before >= 3);
        for (std::size_t j = 0; j < files.size(); ++j)
            QCOMPARE(ReadBytes(files[j]), j < before ? "bb\r\n" : "aa\r\n");
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("b\n"));
        QCOMPARE(form->Memo2->toPlainText(), QStringLiteral("a\n"));
        QCOMPARE(form->LZahl->text(), QStringLiteral("8"));
    }

    // A file large enough to be read and written in pieces keeps its old
    // line for the whole file and takes the new line as the box holds it
    // at each substitution; the next file gets the swapped pairs.
    void aSwapInAFileWrittenInPiecesTakesTheNewLineLive()
    {
        const std::size_t big = std::size_t{20} << 20;
        const std::string large = dir->Write("t/1.txt", std::string(big, 'a'));
        const std::string next = dir->Write("t/2.txt", "ab");
        form->ListBox1->AddLine(QString::fromStdString(dir->path() + "/t/*.txt"));
        form->Memo1->setPlainText(QStringLiteral("a"));
        form->Memo2->setPlainText(QStringLiteral("b"));
        AtEveryChance([&] {
            if (form->LZahl->text() == QStringLiteral("0"))
                return false;
            QTest::mouseClick(form->BtnSwitch, Qt::LeftButton);
            return true;
        });
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QCOMPARE(fake->errors, QStringList());
        const std::string text = ReadBytes(large);
        QCOMPARE(text.size(), big + 2);
        const std::size_t swappedAt = text.find('a');
        QVERIFY(swappedAt >= 1 && swappedAt < big);
        QCOMPARE(text.find_first_not_of('b'), swappedAt);
        QCOMPARE(text.find_first_not_of('a', swappedAt), big);
        QCOMPARE(text.substr(big), std::string("\r\n"));
        QCOMPARE(ReadBytes(next), std::string("aa\r\n"));
        QCOMPARE(form->LZahl->text(), QString::number(big + 1));
        QCOMPARE(dir->Names("t").size(), std::size_t{2});
    }

    // Entries removed while the run is in the second entry: the later ones
    // move up, the run goes on at its next position and passes over what
    // moved below it, and fails on a position that no longer exists.
    void aRemovalDuringARunShiftsTheLaterEntries_data()
    {
        QTest::addColumn<QList<int>>("removed");
        QTest::addColumn<QList<int>>("untouched");
        QTest::addColumn<QString>("failure");
        QTest::newRow("a later entry") << QList<int>{3} << QList<int>{3} << ListIndex(4);
        QTest::newRow("the entry in work") << QList<int>{1} << QList<int>{2} << ListIndex(4);
        QTest::newRow("a finished entry") << QList<int>{0} << QList<int>{2} << ListIndex(4);
        QTest::newRow("every entry") << QList<int>{0, 1, 2, 3, 4} << QList<int>{2, 3, 4} << ListIndex(2);
        QTest::newRow("the first and the last") << QList<int>{0, 4} << QList<int>{2, 4} << ListIndex(3);
    }
    void aRemovalDuringARunShiftsTheLaterEntries()
    {
        QFETCH(QList<int>, removed);
        QFETCH(QList<int>, untouched);
        QFETCH(QString, failure);
        std::vector<std::string> files;
        for (int i = 0; i < 5; ++i) {
            files.push_back(dir->Write(std::to_string(i) + ".txt", "a"));
            form->ListBox1->AddLine(QString::fromStdString(files.back()));
        }
        form->Memo1->setPlainText(QStringLiteral("a"));
        form->Memo2->setPlainText(QStringLiteral("b"));
        AtEveryChance([&] {
            if (form->LFile->text() != QString::fromStdString(files[1]))
                return false;
            for (int p : removed)
                form->ListBox1->item(p)->setSelected(true);
            QTest::mouseClick(form->DelBtn, Qt::LeftButton);
            return true;
        });
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QCOMPARE(fake->errors, QStringList(failure));
        for (int j = 0; j < int(files.size()); ++j)
            QCOMPARE(ReadBytes(files[j]), untouched.contains(j) ? "a" : "b\r\n");
        QCOMPARE(form->ListBox1->count(), 5 - int(removed.size()));
        QVERIFY(form->BtnErs->isVisible());
        QVERIFY(!form->Running());
    }

    // The add-files dialog opened during a run holds the run until it is
    // closed; the run does not get to the entries it added.
    void anAdditionDuringARunHoldsItAndIsNotReached()
    {
        const std::vector<std::string> files = OneMatchFiles(4);
        const std::string added = dir->Write("added.txt", "hallo");
        QString totalShown, totalAtOk;
        fake->whenModal = [&](QDialog* dialog) {
            wandlo::test::WhenModal<TAddForm>(form, [&](TAddForm* addForm) {
                totalShown = form->LZahl->text();
                addForm->Edit1->setText(QString::fromStdString(added));
                QTest::mouseClick(addForm->BtnAdd, Qt::LeftButton);
                QTest::qWait(50);  // the run would go on meanwhile if it could
                totalAtOk = form->LZahl->text();
                QTest::mouseClick(addForm->BtnOk, Qt::LeftButton);
            });
            return dialog->exec();
        };
        AtEveryChance([&] {
            if (form->LZahl->text() == QStringLiteral("0"))
                return false;
            QTest::mouseClick(form->AddBtn, Qt::LeftButton);
            return true;
        });
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QCOMPARE(fake->errors, QStringList());
        QCOMPARE(fake->modals, 1);
        QVERIFY(totalShown != QStringLiteral("0"));
        QCOMPARE(totalAtOk, totalShown);
        QCOMPARE(wandlo::test::ItemTexts(form->ListBox1).last(), QString::fromStdString(added));
        for (const std::string& f : files)
            QCOMPARE(ReadBytes(f), "hallo welt\r\n");
        QCOMPARE(ReadBytes(added), "hallo");
        QCOMPARE(form->LZahl->text(), QStringLiteral("4"));
    }

    // Where no thread can be started, as under a tight `ulimit -v`, the run
    // goes on without: the files are substituted and no error is shown.
    void aRunWithoutRoomForThreadsStillSubstitutes()
    {
#ifdef WANDLO_SANITIZE
        QSKIP("a limit on the address space leaves the sanitizers no room");
#endif
        const std::vector<std::string> files = OneMatchFiles(2);
        const std::string outcome = wandlo::test::InChildWithoutRoomForThreads([&] {
            // Qt's raster painting hands large fills to its thread pool
            // and waits for them; without room for threads it would wait
            // for ever. The run, not the painting, is what is tested here.
            form->setUpdatesEnabled(false);
            QTest::mouseClick(form->BtnErs, Qt::LeftButton);
            if (!fake->errors.isEmpty())
                return fake->errors.join(QStringLiteral("; ")).toStdString();
            for (const std::string& f : files)
                if (ReadBytes(f) != "hallo welt\r\n")
                    return f + " holds " + ReadBytes(f);
            return std::string();
        });
        QCOMPARE(QString::fromStdString(outcome), QString());
    }

private:
    static QString ListIndex(int position)
    {
        return QStringLiteral("Der Index der Liste überschreitet das Maximum (%1)").arg(position);
    }

    // Calls `step` at every chance the run gives to let events through,
    // until it answers true: each call takes long enough for the next
    // chance to let events through again, with time to spare for a busy
    // machine. A step that opens a dialog is
    // not called again from the dialog's own event loop.
    void AtEveryChance(std::function<bool()> step)
    {
        auto busy = std::make_shared<bool>(false);
        WhenReady(form, [this, step, busy] {
            if (*busy)
                return true;
            if (!form->Running())
                return false;
            *busy = true;
            if (step())
                return true;
            *busy = false;
            QTest::qSleep(50);
            return false;
        });
    }

    // Calls `step` at the run's first chance to let events through.
    void WhenRunning(std::function<void()> step)
    {
        WhenReady(form, [this, step] {
            if (!form->Running())
                return false;
            step();
            return true;
        });
    }

    // Syncs or renames that take `ms` each.
    static wandlo::FileCalls SlowCalls(bool renames, int ms)
    {
        wandlo::FileCalls slow = wandlo::SystemFileCalls();
        if (renames)
            slow.renameat = [ms](int fromDir, const char* from, int toDir, const char* to) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                return ::renameat(fromDir, from, toDir, to);
            };
        else
            slow.fdatasync = [ms](int fd) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                return ::fdatasync(fd);
            };
        return slow;
    }

    // `count` files that each hold "hallo" once, listed by one mask, with
    // the pair hallo -> "hallo welt".
    std::vector<std::string> OneMatchFiles(int count)
    {
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i)
            files.push_back(dir->Write("t/" + std::to_string(10 + i) + ".txt", "hallo"));
        form->ListBox1->AddLine(QString::fromStdString(dir->path() + "/t/*.txt"));
        form->Memo1->setPlainText(QStringLiteral("hallo"));
        form->Memo2->setPlainText(QStringLiteral("hallo welt"));
        return files;
    }

    wandlo::test::FakeDialogs* fake = nullptr;
    TForm1* form = nullptr;
    std::unique_ptr<TempDir> dir;
};

WANDLO_WINDOW_TEST_MAIN(WindowRunTest)

#include "WindowRunTest.moc"
