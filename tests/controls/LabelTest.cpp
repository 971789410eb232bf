#include "controls/Label.h"

#include <QtTest>

class LabelTest : public QObject {
    Q_OBJECT
private slots:
    void sizesItselfToItsTextWithTheDesignWidthAsTheLeast()
    {
        QWidget owner;
        TLabel label(QStringLiteral("0"), &owner, QRect(120, 376, 6, 13));
        const QFontMetrics metrics(label.font());
        QCOMPARE(label.geometry(), QRect(120, 376, qMax(6, metrics.horizontalAdvance(QStringLiteral("0"))), 13));
        const QString path = QStringLiteral("/a/rather/long/path/to/some/file.txt");
        label.setText(path);
        QCOMPARE(label.width(), metrics.horizontalAdvance(path));
        label.setText(QStringLiteral("-"));
        QCOMPARE(label.width(), qMax(6, metrics.horizontalAdvance(QStringLiteral("-"))));
        QCOMPARE(label.text(), QStringLiteral("-"));
    }

    void numbersAreWrittenOutInDecimalDigits()
    {
        QWidget owner;
        TLabel label(QStringLiteral("0"), &owner, QRect(120, 376, 6, 13));
        const QFontMetrics metrics(label.font());
        label.setNumber(4294967295u);
        QCOMPARE(label.text(), QStringLiteral("4294967295"));
        QCOMPARE(label.width(), metrics.horizontalAdvance(QStringLiteral("4294967295")));
        label.setNumber(7);
        QCOMPARE(label.text(), QStringLiteral("7"));
        QCOMPARE(label.width(), qMax(6, metrics.horizontalAdvance(QStringLiteral("7"))));
        // A text as long as the number's digits is measured again all the same.
        const QString wide = QStringLiteral("W");
        label.setText(wide);
        QCOMPARE(label.width(), qMax(6, metrics.horizontalAdvance(wide)));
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
        label.setFont(big);
        QCOMPARE(label.width(), QFontMetrics(big).horizontalAdvance(text));
    }

    void showsMarkupAsItStands()
    {
        QWidget owner;
        TLabel plain(QStringLiteral("<b>x</b>.txt"), &owner, QRect(0, 0, 10, 13));
        QCOMPARE(plain.width(), plain.fontMetrics().horizontalAdvance(QStringLiteral("<b>x</b>.txt")));
    }
};

QTEST_MAIN(LabelTest)
#include "LabelTest.moc"
