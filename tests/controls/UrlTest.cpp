/*
 * Checks with Qt Test how TUrl normalises a link, chooses its caption and opens the link on a
 * click. Most tests install a recording opener through TUrl::SetOpener, so a click leaves an entry
 * in a list instead of starting a program. One test takes it out again with a null opener and runs
 * the desktop's opener against a small xdg-open script of its own. The opener is shared state: it
 * is installed before each test function or data row, then removed and emptied, so every count
 * starts at 0.
 */
#include "controls/Url.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Records what a click would open, instead of starting a program.
class RecordingOpener : public LinkOpener {
public:
    // Calls failed before it returns, so a test can look at the result right after the click.
    void OpenLink(const QString& link, std::function<void()> failed) override
    {
        opened << link;
        if (!opens)
            failed();
    }
    QStringList opened;
    bool opens = true;
};

}  // namespace

class UrlTest : public QObject {
    Q_OBJECT
private slots:
    void init() { TUrl::SetOpener(&opener); }
    void cleanup()
    {
        // init hands TUrl a pointer to a member of this test object; it is withdrawn here before
        // the record is reset.
        TUrl::SetOpener(nullptr);
        opener.opened.clear();
        opener.opens = true;
    }

    // A link no program takes is handed to OnOpenFailed once; without it the
    // click stays silent, and a link that opened is never reported.
    void aLinkThatCannotBeOpenedIsReported()
    {
        QWidget owner;
        TUrl url(&owner, QRect(0, 0, 69, 14));
        url.SetLink(QStringLiteral("file:///nirgends/Handbuch.html"));
        owner.show();
        QStringList failed;
        url.OnOpenFailed = [&](const QString& link) { failed << link; };
        QTest::mouseClick(&url, Qt::LeftButton);
        QVERIFY(failed.isEmpty());
        opener.opens = false;
        QTest::mouseClick(&url, Qt::LeftButton);
        QCOMPARE(failed, QStringList{QStringLiteral("file:///nirgends/Handbuch.html")});
        // Calling an empty std::function throws std::bad_function_call, so the third click passes
        // only if the callback is tested first. The link still reaches the opener, which makes
        // three entries.
        url.OnOpenFailed = nullptr;
        QTest::mouseClick(&url, Qt::LeftButton);
        QCOMPARE(opener.opened.size(), 3);
    }

    // The desktop's own opener: without xdg-open the platform answers at
    // once (this one has no launcher); xdg-open is watched until it ends,
    // and a status other than 0 is reported.
    void theDesktopOpenerReportsWhatNoProgramTook_data()
    {
        // An empty xdgOpen means that no script is written. Otherwise it is the script's last line
        // and so decides the exit status.
        QTest::addColumn<QString>("xdgOpen");
        QTest::addColumn<bool>("reported");
        QTest::newRow("no xdg-open, no launcher") << QString() << true;
        QTest::newRow("xdg-open finds no program") << "exit 3" << true;
        QTest::newRow("xdg-open hands it on") << "exit 0" << false;
    }
    void theDesktopOpenerReportsWhatNoProgramTook()
    {
        QFETCH(QString, xdgOpen);
        QFETCH(bool, reported);
        QTemporaryDir bin;
        const QByteArray path = qgetenv("PATH");
        // PATH now names just the new, empty directory, so an xdg-open installed on the machine is
        // not found. The old value comes back after the opener has finished.
        qputenv("PATH", bin.path().toLocal8Bit());
        if (!xdgOpen.isEmpty()) {
            QFile script(bin.filePath(QStringLiteral("xdg-open")));
            QVERIFY(script.open(QIODevice::WriteOnly));
            // The script stores its first argument in a file beside itself, where the test reads
            // it back. It names its shell by full path because PATH leads nowhere useful.
            script.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.link\"\n" + xdgOpen.toLatin1() + "\n");
            script.close();
            // The script was created as plain data and cannot be run without the execute bit.
            script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        }
        TUrl::SetOpener(nullptr);
        QWidget owner;
        TUrl url(&owner, QRect(0, 0, 69, 14));
        url.SetLink(QStringLiteral("file:///nirgends/Handbuch.html"));
        QStringList failed;
        url.OnOpenFailed = [&](const QString& link) { failed << link; };
        owner.show();
        QTest::mouseClick(&url, Qt::LeftButton);
        // Waits until no QProcess is left anywhere below the application object, so the script has
        // ended before its result is read.
        QTRY_VERIFY(QCoreApplication::instance()->findChildren<QProcess*>().isEmpty());
        qputenv("PATH", path);
        if (!xdgOpen.isEmpty()) {
            QFile handed(bin.filePath(QStringLiteral("xdg-open.link")));
            QVERIFY(handed.open(QIODevice::ReadOnly));
            QCOMPARE(handed.readAll(), QByteArray("file:///nirgends/Handbuch.html"));
        }
        QCOMPARE(failed, reported ? QStringList{QStringLiteral("file:///nirgends/Handbuch.html")} : QStringList());
    }

    void aNewLabelIsEmptyAndOpensNothing()
    {
        QWidget owner;
        TUrl url(&owner, QRect(0, 0, 69, 14));
        QCOMPARE(url.text(), QString());
        QCOMPARE(url.GetLink(), QString());
        QVERIFY(url.CaptionChange);
        QVERIFY(url.font().underline());
        QCOMPARE(url.palette().color(QPalette::WindowText), QColor(Qt::blue));
        QCOMPARE(url.cursor().shape(), Qt::PointingHandCursor);
        owner.show();
        QTest::mouseClick(&url, Qt::LeftButton);
        QVERIFY(opener.opened.isEmpty());
    }

    void setLinkNormalisesAndAClickOpensKnownSchemesOnce_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("opens");
        QTest::newRow("www") << "www.example.de" << "http://www.example.de" << true;
        QTest::newRow("mail address") << "ich@example.de" << "mailto:ich@example.de" << true;
        QTest::newRow("mailto kept") << "mailto:ich@example.de" << "mailto:ich@example.de" << true;
        // An @ makes the value a mail address unless it already begins with mailto:, so even a web
        // link gets the prefix. The next row shows that this comparison minds upper and lower
        // case.
        QTest::newRow("@ behind a scheme") << "http://ich@example.de" << "mailto:http://ich@example.de" << true;
        QTest::newRow("MAILTO in capitals") << "MAILTO:ich@example.de" << "mailto:MAILTO:ich@example.de" << true;
        QTest::newRow("www with @") << "www.ich@example.de" << "mailto:www.ich@example.de" << true;
        // Schemes are matched with their case: this link is stored as given, but a click does not
        // open it.
        QTest::newRow("HTTP in capitals") << "HTTP://EXAMPLE.DE" << "HTTP://EXAMPLE.DE" << false;
        QTest::newRow("https") << "https://example.de" << "https://example.de" << true;
        QTest::newRow("file") << "file:///usr/share/doc/wandlo/README.md" << "file:///usr/share/doc/wandlo/README.md"
                              << true;
        QTest::newRow("socks") << "socks:proxy" << "socks:proxy" << true;
        QTest::newRow("empty") << "" << "" << false;
        QTest::newRow("unknown scheme") << "irc://example.de" << "irc://example.de" << false;
        // The leading space is kept in the stored link, and the scheme no longer stands at its
        // start.
        QTest::newRow("scheme not at the start") << " http://example.de" << " http://example.de" << false;
    }
    void setLinkNormalisesAndAClickOpensKnownSchemesOnce()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        QFETCH(bool, opens);
        QWidget owner;
        TUrl url(&owner, QRect(0, 0, 69, 14));
        // The name differs from every value and caption used here, so the rule for a caption equal
        // to the name stays out of play.
        url.setObjectName(QStringLiteral("Url1"));
        url.SetLink(given);
        QCOMPARE(url.GetLink(), stored);
        QCOMPARE(url.text(), given);  // the caption shows the value as passed in

        // With CaptionChange off, setting the link again must leave a caption of the caller's own
        // alone.
        url.CaptionChange = false;
        url.setText(QStringLiteral("Handbuch"));
        url.SetLink(given);
        QCOMPARE(url.text(), QStringLiteral("Handbuch"));

        owner.show();
        QTest::mouseClick(&url, Qt::LeftButton);
        // The link was set twice but clicked once, so one entry at most is expected.
        QCOMPARE(opener.opened, opens ? QStringList(stored) : QStringList());
    }

    void aCaptionEqualToTheNameShowsTheNormalisedLink()
    {
        QWidget owner;
        TUrl url(&owner, QRect(0, 0, 69, 14));
        url.setObjectName(QStringLiteral("Url1"));
        url.CaptionChange = false;
        // The caption equals the object name, so SetLink replaces it although CaptionChange is
        // off, and with the normalised link instead of the given text.
        url.setText(QStringLiteral("Url1"));
        url.SetLink(QStringLiteral("www.example.de"));
        QCOMPARE(url.text(), QStringLiteral("http://www.example.de"));

        url.CaptionChange = true;
        // With CaptionChange on, the given text becomes the caption. It merely begins with the
        // object name, so it is not replaced by the link with mailto: in front.
        url.SetLink(QStringLiteral("Url1@example.de"));
        QCOMPARE(url.text(), QStringLiteral("Url1@example.de"));
        url.SetLink(QStringLiteral("Url1"));
        QCOMPARE(url.text(), QStringLiteral("Url1"));
    }

    void onlyALeftClickInsideOpens()
    {
        QWidget owner;
        TUrl url(&owner, QRect(0, 0, 69, 14));
        url.SetLink(QStringLiteral("https://example.de"));
        owner.show();
        QTest::mouseClick(&url, Qt::RightButton);
        QVERIFY(opener.opened.isEmpty());
        QTest::mousePress(&url, Qt::LeftButton, {}, QPoint(5, 5));
        // The label is 69 pixels wide, so x = 200 lies outside it.
        QTest::mouseRelease(&url, Qt::LeftButton, {}, QPoint(200, 5));  // let go outside
        QVERIFY(opener.opened.isEmpty());
        QTest::mouseClick(&url, Qt::LeftButton);
        QCOMPARE(opener.opened.size(), 1);
    }

private:
    RecordingOpener opener;
};

QTEST_MAIN(UrlTest)
#include "UrlTest.moc"
