// The window's "Handbuch" link must reach a manual with its pictures both
// from a build tree and from an installed copy of the program.
#include "app/Manual.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {

// A failed QVERIFY2 leaves only this helper. The calling test is marked as failed but runs on, so
// nothing after the call may rely on the files being there.
void VerifyManualWithPictures(const QString& manual)
{
    QVERIFY2(QFileInfo(manual).isFile(), qPrintable(manual));
    for (const char* picture : {"idle.png", "add-files.png", "project-open.png", "running.png", "error-box.png"})
        QVERIFY2(QFileInfo(QFileInfo(manual).dir(), QString::fromLatin1(picture)).isFile(), picture);
}

}  // namespace

// The directory macros must be plain string literals, because the compiler joins them with the
// text beside them.
class ManualTest : public QObject {
    Q_OBJECT
private slots:
    void aBuildTreeFindsItsStagedManual()
    {
        const QString manual = wandlo::ManualPath(QStringLiteral(WANDLO_PROGRAM_DIR));
        // canonicalFilePath() is empty for a file that does not exist, so two empty strings would
        // pass here. The check of the files that follows rules that out.
        QCOMPARE(manual, QFileInfo(QStringLiteral(WANDLO_PROGRAM_DIR "/doc/Handbuch.html")).canonicalFilePath());
        VerifyManualWithPictures(manual);
        QCOMPARE(QUrl(wandlo::ManualLink(QStringLiteral(WANDLO_PROGRAM_DIR))).toLocalFile(), manual);
    }

    // The pictures are made in a directory of their own, not in the one
    // they go to: nothing but them is left there.
    void thePictureProgramLeavesOnlyThePictures()
    {
        QTemporaryDir out;
        QProcess pictures;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With the offscreen platform the program needs no display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        pictures.setProcessEnvironment(environment);
        pictures.start(QStringLiteral(WANDLO_PROGRAM_DIR "/wandlo-screenshots"), {out.path()});
        // False also when the program cannot be started, not only after two minutes.
        QVERIFY(pictures.waitForFinished(120000));
        QVERIFY2(pictures.exitCode() == 0, pictures.readAllStandardError().constData());
        // entryList() sorts by name, so the expected names must stay in alphabetical order. Hidden
        // makes a leftover dot file fail the test too.
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"add-files.png", "error-box.png", "idle.png", "project-open.png", "running.png"}));
    }

    // DESTDIR is put before the prefix: with /tmp/a the program lands in /tmp/a/usr/local/bin, and
    // ManualPath has to get from there to /tmp/a/usr/local/share/doc/wandlo.
    void anInstalledProgramFindsTheInstalledManual()
    {
        QTemporaryDir destdir;
        QProcess install;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DESTDIR"), destdir.path());
        install.setProcessEnvironment(environment);
        install.start(QStringLiteral(WANDLO_SOURCE_DIR "/tools/install-tree"),
                      {QStringLiteral("install"), QStringLiteral(WANDLO_BUILD_DIR), QStringLiteral("/usr/local")});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());

        const QString bin = destdir.path() + QStringLiteral("/usr/local/bin");
        QVERIFY(QFileInfo(bin + QStringLiteral("/wandlo")).isExecutable());
        const QString manual = wandlo::ManualPath(bin);
        QCOMPARE(manual,
                 QFileInfo(destdir.path() + QStringLiteral("/usr/local/share/doc/wandlo/Handbuch.html")).canonicalFilePath());
        VerifyManualWithPictures(manual);
    }
};

QTEST_GUILESS_MAIN(ManualTest)
#include "ManualTest.moc"
