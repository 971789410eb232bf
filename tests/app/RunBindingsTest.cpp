// The window's bindings to the engine, on real widgets of their own: two
// boxes, a list, a check box, two labels and a button.
#include "app/FormParts.h"
#include "app/RunBindings.h"
#include "controls/HListBox.h"
#include "controls/Label.h"
#include "engine/base/Failure.h"
#include "support/NoRoomForThreads.h"
#include "WindowTesting.h"

#include <chrono>
#include <string>
#include <thread>

#include <QCheckBox>
#include <QPlainTextEdit>

class RunBindingsTest : public QObject {
    Q_OBJECT
private slots:
    void thePairsAreTheBoxesLines()
    {
        QPlainTextEdit oldBox, newBox;
        wandlo::MemoPairs pairs(&oldBox, &newBox);
        QCOMPARE(pairs.PairCount(), std::size_t{0});
        oldBox.setPlainText(QString::fromUtf8("a\n\xC2\xA0\n\n"));
        newBox.setPlainText(QStringLiteral("A"));
        QCOMPARE(pairs.PairCount(), std::size_t{3});  // the empty last line does not count
        QCOMPARE(pairs.OldLine(1), "\xC2\xA0");
        QCOMPARE(pairs.OldLine(2), "");
        QCOMPARE(pairs.OldLine(7), "");
        QCOMPARE(pairs.NewLine(0), "A");
        QCOMPARE(pairs.NewLine(1), "");  // a line the new box does not have
    }

    // The new line is asked at every substitution and kept between asks;
    // an edit of the new box, typed during a run, is seen at the next ask.
    void anEditedNewLineIsReadAgain()
    {
        QPlainTextEdit oldBox, newBox;
        wandlo::MemoPairs pairs(&oldBox, &newBox);
        oldBox.setPlainText(QStringLiteral("a"));
        newBox.setPlainText(QStringLiteral("x"));
        QCOMPARE(pairs.NewLine(0), "x");
        newBox.selectAll();
        QTest::keyClicks(&newBox, QStringLiteral("yz"));
        QCOMPARE(pairs.NewLine(0), "yz");
    }

    // The old box is asked once per pair and file; an edit of it between
    // two asks is seen at the next one.
    void anEditedOldBoxIsReadAgain()
    {
        QPlainTextEdit oldBox, newBox;
        wandlo::MemoPairs pairs(&oldBox, &newBox);
        oldBox.setPlainText(QStringLiteral("a\nb"));
        QCOMPARE(pairs.PairCount(), std::size_t{2});
        QCOMPARE(pairs.OldLine(1), "b");
        oldBox.moveCursor(QTextCursor::End);
        QTest::keyClicks(&oldBox, QStringLiteral("c"));
        QTest::keyClick(&oldBox, Qt::Key_Return);
        QTest::keyClicks(&oldBox, QStringLiteral("d"));
        QCOMPARE(pairs.PairCount(), std::size_t{3});
        QCOMPARE(pairs.OldLine(1), "bc");
        QCOMPARE(pairs.OldLine(2), "d");
        oldBox.clear();
        QCOMPARE(pairs.PairCount(), std::size_t{0});
        QCOMPARE(pairs.OldLine(0), "");
    }

    void theEntriesAreTheListsItems()
    {
        THListBox list;
        wandlo::ListEntries entries(&list);
        list.AddLine(QStringLiteral("/p/*.txt"));
        list.AddLine(QStringLiteral("/p/ü"));
        QCOMPARE(entries.Count(), std::size_t{2});
        QCOMPARE(entries.Entry(1), "/p/\xC3\xBC");
        QVERIFY_THROWS_EXCEPTION(wandlo::Failure, entries.Entry(2));  // removed meanwhile
    }

    void theHooksWorkOnTheControls()
    {
        QWidget window;
        QCheckBox caseOption(&window);
        TLabel currentFile(QStringLiteral("-"), &window, {0, 0, 3, 13});
        TLabel total(QStringLiteral("0"), &window, {0, 20, 6, 13});
        TButton runButton(QStringLiteral("&Ersetzen"), &window);
        wandlo::WindowHooks hooks(&caseOption, &currentFile, &total, &runButton);
        QVERIFY(!hooks.CaseSensitive());
        caseOption.setChecked(true);
        QVERIFY(hooks.CaseSensitive());
        hooks.TotalChanged(12);
        QCOMPARE(total.text(), QStringLiteral("12"));
        // A run's first chance to pump lets the waiting events through.
        bool delivered = false;
        QTimer::singleShot(0, &window, [&] { delivered = true; });
        hooks.StartRun();
        hooks.FileStarted("/p/\xC3\xBC");
        QCOMPARE(currentFile.text(), QStringLiteral("/p/ü"));
        QVERIFY(delivered);
        QVERIFY(!hooks.CancelRequested());
        runButton.Tag = 1;
        QVERIFY(hooks.CancelRequested());
        hooks.ClearCancel();
        QCOMPARE(runButton.Tag, 0);
    }

    // The pump is due at once and again after a tick, also where the
    // ticker's thread cannot be started, as under a tight `ulimit -v`.
    void theTickerGoesOnWithoutItsThread()
    {
        const auto ticks = [] {
            try {
                wandlo::PumpTicker ticker;
                ticker.Start();
                if (!ticker.Due())
                    return std::string("not due at once");
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                if (!ticker.Due())
                    return std::string("not due after a tick");
                ticker.Stop();
                return std::string();
            } catch (...) {
                return wandlo::MessageOf(std::current_exception());
            }
        };
        QCOMPARE(QString::fromStdString(ticks()), QString());
#ifndef WANDLO_SANITIZE
        QCOMPARE(QString::fromStdString(wandlo::test::InChildWithoutRoomForThreads(ticks)), QString());
#endif
    }
};

WANDLO_WINDOW_TEST_MAIN(RunBindingsTest)

#include "RunBindingsTest.moc"
