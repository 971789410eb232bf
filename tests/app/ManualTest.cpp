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

void VerifyManualWithPictures(const QString& manual)
{
    QVERIFY2(QFileInfo(manual).isFile(), qPrintable(manual));
    for (const char* picture : {"idle.png", "add-files.png", "project-open.png", "running.png", "error-box.png"})
        QVERIFY2(QFileInfo(QFileInfo(manual).dir(), QString::fromLatin1(picture)).isFile(), picture);
}

}  // namespace

class ManualTest : public QObject {
    Q_OBJECT
private slots:
    void aBuildTreeFindsItsStagedManual()
    {
        const QString manual = wandlo::ManualPath(QStringLiteral(WANDLO_PROGRAM_DIR));
        QCOMPARE(manual, QFileInfo(QStringLiteral(WANDLO_PROGRAM_DIR "/doc/Handbuch.html")).canonicalFilePath());
        VerifyManualWithPictures(manual);
        QCOMPARE(QUrl(wandlo::ManualLink(QStringLiteral(WANDLO_PROGRAM_DIR))).toLocalFile(), manual);
    }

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
