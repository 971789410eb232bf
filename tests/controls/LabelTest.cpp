/*
 * Checks with Qt Test that TLabel sizes itself to its text, with the width of its design rectangle
 * as the least, whether a text, a number or the font changes. The expected width is worked out
 * from the metrics of the font in use, so the tests hold for whatever font the platform supplies.
 */
#include "controls/Label.h"

#include <QtTest>

namespace {

// What a one-line caption covers when painted, overhang of its last letter included.
int Needed(const QFontMetrics& metrics, const QString& text)
{
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    // The advance and the painted bounds can differ, so the larger one counts. The rectangle is
    // far wider than the texts used here, so it does not limit them.
    return qMax(metrics.horizontalAdvance(text), metrics.boundingRect(QRect(0, 0, 100000, 100), flags, text).width());
}

}  // namespace

class LabelTest : public QObject {
    Q_OBJECT
private slots:
    void sizesItselfToItsTextWithTheDesignWidthAsTheLeast()
    {
        QWidget owner;
        TLabel label(QStringLiteral("0"), &owner, QRect(120, 376, 6, 13));
        const QFontMetrics metrics(label.font());
        QCOMPARE(label.geometry(), QRect(120, 376, qMax(6, Needed(metrics, QStringLiteral("0"))), 13));
        const QString path = QStringLiteral("/a/rather/long/path/to/some/file.txt");
        label.setText(path);
        QCOMPARE(label.width(), Needed(metrics, path));
        label.setText(QStringLiteral("-"));
        QCOMPARE(label.width(), qMax(6, Needed(metrics, QStringLiteral("-"))));
        QCOMPARE(label.text(), QStringLiteral("-"));
    }

    void numbersAreWrittenOutInDecimalDigits()
    {
        QWidget owner;
        TLabel label(QStringLiteral("0"), &owner, QRect(120, 376, 6, 13));
        const QFontMetrics metrics(label.font());
        // The largest 32-bit unsigned value; taken as signed it would be shown as -1.
        label.setNumber(4294967295u);
        QCOMPARE(label.text(), QStringLiteral("4294967295"));
        QCOMPARE(label.width(), Needed(metrics, QStringLiteral("4294967295")));
        label.setNumber(7);
        QCOMPARE(label.text(), QStringLiteral("7"));
        QCOMPARE(label.width(), qMax(6, Needed(metrics, QStringLiteral("7"))));
        // A text as long as the number's digits is measured again all the same.
        const QString wide = QStringLiteral("W");
        label.setText(wide);
        QCOMPARE(label.width(), qMax(6, Needed(metrics, wide)));
        // 7 was also the last number set, but another text has been shown since, so it must be
        // written again.
        label.setNumber(7);
        QCOMPARE(label.text(), QStringLiteral("7"));
    }

    void followsAChangeOfFont()
    {
        QWidget owner;
        const QString text = QStringLiteral("Ersetzungen gesamt:");
        TLabel label(text, &owner, QRect(8, 376, 10, 13));
        QFont big = label.font();
        big.setPixelSize(30);
        // No text is set after this, so the font change alone has to bring the new measurement.
        label.setFont(big);
        QCOMPARE(label.width(), Needed(QFontMetrics(big), text));
    }

    void showsMarkupAsItStands()
    {
        QWidget owner;
        TLabel plain(QStringLiteral("<b>x</b>.txt"), &owner, QRect(0, 0, 10, 13));
        QCOMPARE(plain.width(), Needed(plain.fontMetrics(), QStringLiteral("<b>x</b>.txt")));
    }
};

QTEST_MAIN(LabelTest)
#include "LabelTest.moc"
