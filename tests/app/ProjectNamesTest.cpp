// Projects whose directory or file names are no valid UTF-8, opened and
// saved through the real dialogs by clicks and keys.
#include "app/Ersetzen.h"
#include "app/FileControls.h"
#include "controls/HListBox.h"
#include "engine/base/CodePage.h"
#include "DialogTesting.h"

#include <QLineEdit>
#include <QPlainTextEdit>

using wandlo::test::DoubleClickListed;
using wandlo::test::ReadBytes;
using wandlo::test::RunProjectDialog;
using wandlo::test::TypeText;
using wandlo::test::WhenModal;

class ProjectNamesTest : public wandlo::test::DialogFixture {
    Q_OBJECT
private slots:
    void init() { SetUp(); }
    void cleanup() { TearDown(); }

    // A Latin-1 directory and file name: listed, chosen by double clicks,
    // and loaded from the very bytes.
    void loadsAProjectWhoseNamesAreNoUtf8()
    {
        const std::string project = dir->Write(kLatinDir + "/caf\xE9.wdl", "/p/gr\xF6\xDF" "e.txt\r\n");
        dir->Write(kLatinDir + "/caf\xE9.wvn", "M\xFCller");
        dir->Write(kLatinDir + "/caf\xE9.wto", "neu");
        form->OpenDialog2.FileName = Path("nichts.wdl");  // opens in the temporary directory
        bool listed = false;
        WhenModal<QDialog>(form.get(), [&](QDialog* box) {
            listed = DoubleClickListed(box, kLatinDir) && DoubleClickListed(box, "caf\xE9.wdl");
            if (!listed)
                box->reject();
        });
        QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
        QVERIFY(listed);
        QCOMPARE(wandlo::ToBytes(form->OpenDialog2.FileName), project);
        QCOMPARE(form->ListBox1->count(), 1);
        QCOMPARE(wandlo::ToBytes(form->ListBox1->item(0)->text()), std::string("/p/gr\xF6\xDF" "e.txt"));
        QCOMPARE(wandlo::ToBytes(form->Memo1->toPlainText()), std::string("M\xFC" "ller"));
        QCOMPARE(form->Memo2->toPlainText(), QStringLiteral("neu"));
    }

    // Into the Latin-1 directory, a name typed without its extension: the
    // project is written exactly there.
    void savesIntoADirectoryWhoseNameIsNoUtf8()
    {
        dir->MakeDir(kLatinDir);
        form->ListBox1->AddLine(QStringLiteral("eintrag"));
        form->SaveDialog1.FileName = Path("nichts.wdl");
        bool listed = false;
        WhenModal<TProjectDialog>(form.get(), [&](TProjectDialog* box) {
            listed = DoubleClickListed(box, kLatinDir);
            QTest::mouseClick(box->FileNameEdit, Qt::LeftButton);
            QTest::keyClick(box->FileNameEdit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box->FileNameEdit, QStringLiteral("neu"));
            QTest::keyClick(box->FileNameEdit, Qt::Key_Return);
            if (box->isVisible())
                box->reject();
        });
        QTest::mouseClick(form->BtnSave, Qt::LeftButton);
        QVERIFY(listed);
        QCOMPARE(ReadBytes(dir->path() + "/" + kLatinDir + "/neu.wdl"), "eintrag\r\n");
        QCOMPARE(wandlo::ToBytes(form->SaveDialog1.FileName), dir->path() + "/" + kLatinDir + "/neu.wdl");
    }


    // Typed in the Windows code page, "é" is the byte E9. In UTF-8 no key
    // gives that byte: a mask finds the file, the keys choose it.
    void typingANameThatIsNoUtf8()
    {
        const std::string project = dir->Write("caf\xE9.wdl", "");
        dir->Write("cafe.wdl", "");
        QString listed;
        auto chosen = RunProjectDialog(form.get(), TFileDialog::Open, Path("x"), [&](TProjectDialog* box) {
            QTest::keyClick(box->FileNameEdit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box->FileNameEdit, QStringLiteral("caf?.wdl"));
            QTest::keyClick(box->FileNameEdit, Qt::Key_Return);
            QTest::keyClick(box->FileNameEdit, Qt::Key_Tab);
            QTest::keyClick(box->FileListBox1, Qt::Key_End);
            listed = wandlo::test::ItemTexts(box->FileListBox1).join(QChar('|'));
            QTest::keyClick(box->FileListBox1, Qt::Key_Return);
        });
        QCOMPARE(wandlo::ToBytes(listed), "cafe.wdl|caf\xE9.wdl");
        QCOMPARE(wandlo::ToBytes(chosen), project);
        wandlo::SetActiveCodePage(wandlo::CodePageId::Windows1252);
        chosen = RunProjectDialog(form.get(), TFileDialog::Open, Path("x"), [](TProjectDialog* box) {
            QTest::keyClick(box->FileNameEdit, Qt::Key_A, Qt::ControlModifier);
            TypeText(box->FileNameEdit, QStringLiteral("café.wdl"));
            QTest::keyClick(box->FileNameEdit, Qt::Key_Return);
        });
        const std::string bytes = wandlo::ToBytes(chosen);
        wandlo::SetActiveCodePage(wandlo::CodePageId::Utf8);
        QCOMPARE(bytes, project);
    }

private:
    const std::string kLatinDir = "verz\xE9" "ichnis";
};

WANDLO_WINDOW_TEST_MAIN(ProjectNamesTest)
#include "ProjectNamesTest.moc"
