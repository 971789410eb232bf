/*
 * Checks with Qt Test how THListBox widens its horizontal extent as lines are added, and what its
 * horizontal scroll bar makes of that extent. A new, exposed list is made before each test
 * function and deleted after it, so no extent carries over. Expected widths come from the list's
 * own font metrics or from TextExtent, which keeps the tests independent of the installed fonts.
 * Where the layout has to settle first, QTRY_VERIFY runs the event loop until the condition holds
 * or its time is up.
 */
#include "controls/HListBox.h"

#include <QScrollBar>
#include <QtTest>

class HListBoxTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // The list has no parent widget that would delete it, so cleanup has to.
        list = new THListBox;
        list->resize(169, 313);
        list->show();
        // Viewport widths, scroll bar ranges and mouse clicks mean something only for a window
        // that is laid out and on screen.
        QVERIFY(QTest::qWaitForWindowExposed(list));
    }
    void cleanup() { delete list; }

    void extentIsTextWidthPlusAverageCharWidth()
    {
        const QFontMetrics metrics(list->font());
        QCOMPARE(int(list->TextExtent(QStringLiteral("abc"))),
                 metrics.horizontalAdvance(QStringLiteral("abc")) + metrics.averageCharWidth());
        // An empty text advances by 0, so one average character width is left: the extent of a
        // line is not 0.
        QCOMPARE(int(list->TextExtent(QString())), metrics.averageCharWidth());
    }

    void onlyAWiderTextWidensTheExtent()
    {
        list->AddLine(QString());
        QCOMPARE(list->MaxExtent(), int(list->TextExtent(QString())));
        const QString wide(200, QChar('W'));
        list->AddLine(wide);
        const int widest = list->TextExtent(wide);
        QCOMPARE(list->MaxExtent(), widest);
        QCOMPARE(list->HorizontalExtent(), widest);
        // Neither a narrower line nor a second one of the same width may change the extent. Both
        // are still added, which makes four lines with the empty one.
        list->AddLine(QStringLiteral("short"));
        list->AddLine(wide);
        QCOMPARE(list->HorizontalExtent(), widest);
        QCOMPARE(list->count(), 4);
        QCOMPARE(list->item(3)->text(), wide);
        // The scroll bar covers the extent, not what the items would need.
        QCOMPARE(list->horizontalScrollBar()->maximum(), widest - list->viewport()->width());
        // Once the layout has settled, the view has not taken the range back.
        QTRY_VERIFY(list->horizontalScrollBar()->isVisible());
        QCOMPARE(list->horizontalScrollBar()->maximum(), widest - list->viewport()->width());
    }

    void deletingAndThePlainClearKeepTheExtent()
    {
        const QString wide(200, QChar('W'));
        list->AddLine(wide);
        list->AddLine(QStringLiteral("x"));
        const int widest = list->MaxExtent();
        // takeItem hands the item over to the caller, hence the delete. The widest line is gone
        // now, yet the extent stays.
        delete list->takeItem(0);
        QCOMPARE(list->HorizontalExtent(), widest);
        list->clear();
        list->AddLine(QStringLiteral("narrow"));
        QCOMPARE(list->MaxExtent(), widest);
        QCOMPARE(list->horizontalScrollBar()->maximum(), widest - list->viewport()->width());
    }

    void clearLinesResetsAndScrollsLeft()
    {
        list->AddLine(QString(300, QChar('W')));
        // Scrolled to the right first, so that the 0 expected below proves a reset and is not just
        // the starting position.
        list->horizontalScrollBar()->setValue(100);
        list->ClearLines();
        QCOMPARE(list->count(), 0);
        QCOMPARE(list->MaxExtent(), 0);
        QCOMPARE(list->horizontalScrollBar()->value(), 0);
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        QTRY_VERIFY(!list->horizontalScrollBar()->isVisible());
        list->AddLine(QStringLiteral("a"));
        QCOMPARE(list->MaxExtent(), int(list->TextExtent(QStringLiteral("a"))));
    }

    // Entries that fit the list until enough of them bring the vertical bar,
    // which narrows the room left for them.
    void theBarShowsOnceAVerticalBarNarrowsTheList()
    {
        // Measured while the list is empty, before a vertical bar takes its share of the width.
        const int room = list->viewport()->width();
        QString entry = QStringLiteral("/home/anna/web/site");
        // Adds one narrow letter at a time while the longer text still leaves more than 4 pixels.
        // The entry so ends a little under the full width: it fits now, but not beside a vertical
        // bar.
        while (list->TextExtent(entry + QChar('i')) < room - 4)
            entry += QChar('i');
        // Sixty lines need more than the 313 pixels of height, which brings the vertical bar.
        for (int i = 0; i < 60; ++i)
            list->AddLine(entry);
        QTRY_VERIFY(list->verticalScrollBar()->isVisible());
        QTRY_VERIFY(list->horizontalScrollBar()->isVisible());
        QVERIFY(list->viewport()->width() < list->MaxExtent());
        QCOMPARE(list->horizontalScrollBar()->maximum(), list->MaxExtent() - list->viewport()->width());
        // Emptied, the bar goes again.
        list->ClearLines();
        QTRY_VERIFY(!list->horizontalScrollBar()->isVisible());
    }

    // A text wider than the list is scrolled to, never shortened with "...".
    void anEntryIsNeverElided()
    {
        const QString wide = QStringLiteral("/home/anna/web/site01/a-rather-long-name.html");
        list->AddLine(QStringLiteral("a"));
        list->AddLine(wide);
        QCOMPARE(list->textElideMode(), Qt::ElideNone);
        QVERIFY(list->visualItemRect(list->item(1)).width() >= list->fontMetrics().horizontalAdvance(wide));
    }

    void extentIsReducedTo16Bits()
    {
        const QFontMetrics metrics(list->font());
        // Enough letters to pass 65536 pixels, with qMax guarding against a division by 0. With a
        // W of 11 pixels, 70000 / 11 + 10 gives 6373 letters or 70103 pixels; leaving the average
        // width aside, 70103 % 65536 = 4567 would remain.
        const QString huge(70000 / qMax(1, metrics.horizontalAdvance(QChar('W'))) + 10, QChar('W'));
        const int sum = metrics.horizontalAdvance(huge) + metrics.averageCharWidth();
        QVERIFY(sum >= 65536);
        QCOMPARE(int(list->TextExtent(huge)), sum % 65536);
    }

    void selectsWithClickShiftAndCtrl()
    {
        for (const char* entry : {"a", "b", "c", "d", "e"})
            list->AddLine(QString::fromLatin1(entry));
        // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to
        // the list itself.
        auto click = [&](int row, Qt::KeyboardModifiers modifiers) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                              list->visualItemRect(list->item(row)).center());
        };
        auto selected = [&] {
            QList<int> rows;
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->isSelected())
                    rows << i;
            return rows;
        };
        // The plain click sets the anchor from which the Shift click extends to row 3. The Ctrl
        // click then takes row 2 out alone, and the last plain click replaces the whole selection.
        click(1, Qt::NoModifier);
        click(3, Qt::ShiftModifier);
        QCOMPARE(selected(), QList<int>({1, 2, 3}));
        click(2, Qt::ControlModifier);
        QCOMPARE(selected(), QList<int>({1, 3}));
        click(4, Qt::NoModifier);
        QCOMPARE(selected(), QList<int>({4}));
    }

private:
    THListBox* list = nullptr;
};

QTEST_MAIN(HListBoxTest)
#include "HListBoxTest.moc"
