// Saving and loading projects, and the project on the command line, through
// the real window with answered dialogs.
#include "app/Bytes.h"
#include "app/Ersetzen.h"
#include "app/Hinzufuegen.h"
#include "controls/HListBox.h"
#include "engine/journal/Journal.h"
#include "engine/journal/Undo.h"
#include "support/TempDir.h"
#include "WindowTesting.h"

#include <QDialogButtonBox>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <unistd.h>

using wandlo::test::FakeDialogs;
using wandlo::test::ReadBytes;
using wandlo::test::TempDir;
using wandlo::test::WhenModal;
using Answer = Dialogs::Answer;

// Each test clicks the real buttons of a TForm1 and compares the bytes on disk, the list, the two
// boxes and the recorded dialogs with what it expects. A FakeDialogs object stands in for the
// user: a file name, or nullopt for a cancel, must be queued in its files before the click,
// because the click runs the whole save or load before it returns. The object also records the
// dialogs shown, the questions asked and the errors. A project here is three files with one base
// name: .wdl for the list, .wvn for Memo1 and .wto for Memo2, kept in a temporary directory per
// test.
class ProjectTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Tests count questions and shown dialogs from zero, so the fakes are installed anew for
        // each of them.
        fake = wandlo::test::InstallFakeDialogs();
        dir = std::make_unique<TempDir>();
    }
    void cleanup()
    {
        // Qt Test calls this after a failed test too. The window goes first, while the directory
        // it worked in still exists.
        form.reset();
        dir.reset();
    }

    void savesTheThreeFilesByteForByte()
    {
        Open();
        // An empty entry, a duplicate and a non-ASCII one: each must give its own line, ended by
        // CR LF, with ü written as the UTF-8 bytes C3 BC.
        for (const char* entry : {"/p/a.txt", "", "/p/*.txt", "/p/*.txt", "ü"})
            form->ListBox1->AddLine(QString::fromUtf8(entry));
        // The final newline must give "x\r\ny\r\n" and no third, blank line. The empty Memo2 must
        // give no bytes at all, not a lone line end.
        form->Memo1->setPlainText(QStringLiteral("x\ny\n"));
        form->Memo2->setPlainText(QString());
        fake->files.push_back(Path("web.wdl"));
        QTest::mouseClick(form->BtnSave, Qt::LeftButton);
        QVERIFY(fake->errors.isEmpty());
        QCOMPARE(ReadBytes(dir->path() + "/web.wdl"), "/p/a.txt\r\n\r\n/p/*.txt\r\n/p/*.txt\r\n\xC3\xBC\r\n");
        QCOMPARE(ReadBytes(dir->path() + "/web.wvn"), "x\r\ny\r\n");
        QCOMPARE(ReadBytes(dir->path() + "/web.wto"), "");
        QCOMPARE(fake->questions, 0);  // the first save asks nothing
        QCOMPARE(form->SaveDialog1.FileName, Path("web.wdl"));
    }

    void savesAndLoadsBackTheSameProject()
    {
        Open();
        // Unsorted, with a duplicate, an empty entry and blanks in a path, so that sorting,
        // merging or trimming on either way would show.
        const QStringList entries = {"b", "", "a", "a", "/pfad mit blanken/*.txt"};
        for (const QString& e : entries)
            form->ListBox1->AddLine(e);
        // Memo1 ends with a newline and Memo2 does not. Both must come back that way, as must the
        // blanks around "alt 3" and the empty line.
        form->Memo1->setPlainText(QStringLiteral("alt 1\n\n alt 3 \n"));
        form->Memo2->setPlainText(QStringLiteral("neu 1"));
        fake->files.push_back(Path("p.wdl"));
        QTest::mouseClick(form->BtnSave, Qt::LeftButton);
        // The new window starts with nothing in it, so whatever it shows after the load was read
        // from disk.
        Open();
        fake->files.push_back(Path("p.wdl"));
        QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
        QCOMPARE(Entries(), entries);
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("alt 1\n\n alt 3 \n"));
        QCOMPARE(form->Memo2->toPlainText(), QStringLiteral("neu 1"));
        // A second load by the button leaves the entries once.
        fake->files.push_back(Path("p.wdl"));
        QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
        QCOMPARE(Entries(), entries);
        // The name from the previous load is filled in when the dialog opens again.
        QCOMPARE(fake->shown.last(), "open:" + Path("p.wdl"));
    }

    void bytesThatAreNoUtf8ComeBackUnchanged()
    {
        // Latin-1 names, a stray continuation byte, a cut sequence, a surrogate's bytes.
        const std::string list = "/p/gr\xF6\xDF" "e.txt\r\n/p/\x80x\r\n/p/\xE2\x82\r\n/p/\xED\xA0\x80\r\n/p/\xC3\xA4.txt\r\n";
        // FF occurs in no UTF-8 sequence. The last line has no line end and must not gain one on
        // the way through the box.
        const std::string oldBox = "M\xFCller\r\n\xFF";
        dir->Write("in.wdl", list);
        dir->Write("in.wvn", oldBox);
        dir->Write("in.wto", "");
        Open();
        fake->files.push_back(Path("in.wdl"));
        QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
        // Five lines, five entries: bytes that cannot be decoded neither split a line nor drop
        // one. The valid pair C3 A4 in the last line is still read as ä.
        QCOMPARE(form->ListBox1->count(), 5);
        QCOMPARE(form->ListBox1->item(4)->text(), QStringLiteral("/p/ä.txt"));
        fake->files.push_back(Path("out.wdl"));
        QTest::mouseClick(form->BtnSave, Qt::LeftButton);
        QCOMPARE(ReadBytes(dir->path() + "/out.wdl"), list);
        QCOMPARE(ReadBytes(dir->path() + "/out.wvn"), oldBox);
        // Random bytes, too.
        std::string bytes;
        // The sequence is the same in every run: 7919 % 251 is 138, so it starts 0, 138, 25, 163.
        // As 251 is prime, every 251 steps pass through all values from 0 to 250, the zero byte
        // included.
        for (int i = 0; i < 4096; ++i)
            bytes += static_cast<char>((i * 7919) % 251);
        QCOMPARE(wandlo::ToBytes(wandlo::FromBytes(bytes)), bytes);
    }

    // Characters a text edit likes to turn into others: no-break space,
    // line and paragraph separator, a frame mark.
    void theBoxesKeepEveryCharacter()
    {
        // QPlainTextEdit::toPlainText() returns a plain blank for the no-break space and a newline
        // for the others. A save built on it would write 20 for C2 A0 and break the line x...y in
        // two.
        const std::string oldBox = "\xC2\xA0\r\nx\xE2\x80\xA8y\r\np\xE2\x80\xA9q\r\n\xEF\xB7\x90\r\n";
        const std::string newBox = "&nbsp;\r\n";
        dir->Write("in.wdl", "");
        dir->Write("in.wvn", oldBox);
        dir->Write("in.wto", newBox);
        Open();
        // One name per dialog, in click order: load in, save out, load out, save again. The second
        // round proves that the program's own output also survives being read back.
        fake->files = {Path("in.wdl"), Path("out.wdl"), Path("out.wdl"), Path("again.wdl")};
        QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
        QTest::mouseClick(form->BtnSave, Qt::LeftButton);
        QCOMPARE(ReadBytes(dir->path() + "/out.wvn"), oldBox);
        QCOMPARE(ReadBytes(dir->path() + "/out.wto"), newBox);
        QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
        QTest::mouseClick(form->BtnSave, Qt::LeftButton);
        QCOMPARE(ReadBytes(dir->path() + "/again.wvn"), oldBox);
        // The run reads the box's own characters too.
        const std::string target = dir->Write("t.txt", "a\xC2\xA0" "b c");
        form->ListBox1->AddLine(QString::fromStdString(target));
        // Only the first pair matches, no-break space to "&nbsp;". The ordinary blank between b
        // and c must stay, which it would not if the box had handed out a plain blank as the old
        // line.
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QCOMPARE(ReadBytes(target), "a&nbsp;b c\r\n");
        QVERIFY(fake->errors.isEmpty());
    }

    void theSecondSaveAsksAndEachAnswerDoesItsPart()
    {
        Open();
        form->ListBox1->AddLine(QStringLiteral("eins"));
        // This save leaves its name in SaveDialog1, and that makes the next save ask.
        fake->files.push_back(Path("first.wdl"));
        QTest::mouseClick(form->BtnSave, Qt::LeftButton);
        form->ListBox1->AddLine(QStringLiteral("zwei"));

        // Cancel ends the save at the question. The one dialog counted below is that of the first
        // save, and "zwei" does not reach the file.
        fake->overwriteAnswer = Answer::Cancel;
        QTest::mouseClick(form->BtnSave, Qt::LeftButton);
        QCOMPARE(fake->questions, 1);
        QCOMPARE(fake->shown.size(), 1);  // no dialog
        QCOMPARE(ReadBytes(dir->path() + "/first.wdl"), "eins\r\n");

        // Yes opens the dialog with the remembered name filled in, so the same file can be
        // confirmed.
        fake->overwriteAnswer = Answer::Yes;
        fake->files.push_back(Path("first.wdl"));
        QTest::mouseClick(form->BtnSave, Qt::LeftButton);
        QCOMPARE(fake->shown.last(), "save:" + Path("first.wdl"));
        QCOMPARE(ReadBytes(dir->path() + "/first.wdl"), "eins\r\nzwei\r\n");

        // No still goes on to the dialog, but with an empty name.
        fake->overwriteAnswer = Answer::No;
        fake->files.push_back(Path("other.wdl"));
        QTest::mouseClick(form->BtnSave, Qt::LeftButton);
        QCOMPARE(fake->shown.last(), QStringLiteral("save:"));  // another name can be chosen
        QCOMPARE(ReadBytes(dir->path() + "/other.wdl"), "eins\r\nzwei\r\n");
        QCOMPARE(form->SaveDialog1.FileName, Path("other.wdl"));

        // Cancelling the dialog writes nothing and keeps the remembered name.
        fake->overwriteAnswer = Answer::Yes;
        fake->files.push_back(std::nullopt);
        // The extra entry makes a write visible: had the cancelled save written, the file would
        // end with "drei".
        form->ListBox1->AddLine(QStringLiteral("drei"));
        QTest::mouseClick(form->BtnSave, Qt::LeftButton);
        QCOMPARE(ReadBytes(dir->path() + "/other.wdl"), "eins\r\nzwei\r\n");
        QCOMPARE(form->SaveDialog1.FileName, Path("other.wdl"));
    }

    void aListFileNamedLikeItsCompanionIsRefused()
    {
        Open();
        form->ListBox1->AddLine(QStringLiteral("x"));
        // With its extension changed to .wvn this name stays the same, so the list and the old box
        // would go to one file, the later write replacing the earlier.
        fake->files.push_back(Path("web.wvn"));
        QTest::mouseClick(form->BtnSave, Qt::LeftButton);
        QCOMPARE(fake->errors, QStringList("Die Projektdatei " + Path("web.wvn") +
                                           " hätte denselben Namen wie ihre Datei .wvn oder .wto."));
        // The refusal comes before the first write: not even the .wto file, whose name does not
        // clash, is there.
        QVERIFY(dir->Names().empty());
    }

    void cancellingTheOpenDialogChangesNothing()
    {
        Open();
        form->ListBox1->AddLine(QStringLiteral("bleibt"));
        form->Memo1->setPlainText(QStringLiteral("alt"));
        fake->files.push_back(std::nullopt);
        QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
        QCOMPARE(Entries(), QStringList("bleibt"));
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("alt"));
        // A cancelled dialog leaves no name behind for the next one to start with.
        QVERIFY(form->OpenDialog2.FileName.isEmpty());
    }

    void missingCompanionsLeaveWhatWasLoaded()
    {
        dir->Write("p.wdl", "a\r\nb\r\n");
        dir->Write("p.wvn", "alt");
        Open();
        // Marker texts: a box that still shows its own was neither filled nor emptied by the load.
        form->Memo1->setPlainText(QStringLiteral("vorher 1"));
        form->Memo2->setPlainText(QStringLiteral("vorher 2"));
        fake->files.push_back(Path("p.wdl"));
        QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
        QCOMPARE(Entries(), QStringList({"a", "b"}));
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("alt"));
        // The list and Memo1 are loaded before the missing .wto is met, and they stay. Memo2 is
        // not cleared for a file that cannot be opened.
        QCOMPARE(form->Memo2->toPlainText(), QStringLiteral("vorher 2"));
        QCOMPARE(fake->errors, QStringList("Datei " + Path("p.wto") + " kann nicht geöffnet werden."));

        ::unlink((dir->path() + "/p.wvn").c_str());
        fake->files.push_back(Path("p.wdl"));
        QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
        QCOMPARE(Entries(), QStringList({"a", "b"}));
        // This "alt" is left from the first load, as the .wvn file is gone by now.
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("alt"));
        QCOMPARE(fake->errors.last(), "Datei " + Path("p.wvn") + " kann nicht geöffnet werden.");

        fake->files.push_back(Path("none.wdl"));
        QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
        QCOMPARE(form->ListBox1->count(), 0);  // emptied before the list file is opened
        QCOMPARE(fake->errors.last(), "Datei " + Path("none.wdl") + " kann nicht geöffnet werden.");
    }

    void loadingShortEntriesKeepsTheWideScrollRange()
    {
        dir->Write("p.wdl", "kurz\r\n");
        dir->Write("p.wvn", "");
        dir->Write("p.wto", "");
        Open();
        form->ListBox1->AddLine(QString(300, QChar('W')));
        // Taken while the 300 W entry is in the list. Loading replaces that entry with a short
        // one, yet the extent must not shrink.
        const int wide = form->ListBox1->MaxExtent();
        fake->files.push_back(Path("p.wdl"));
        QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
        QCOMPARE(Entries(), QStringList("kurz"));
        QCOMPARE(form->ListBox1->MaxExtent(), wide);
    }

    void startUpWithTheCommandLine()
    {
        const std::string project = dir->Write("mit blanken/p.wdl", "eintrag\r\n");
        dir->Write("mit blanken/p.wvn", "alt\r\n");
        dir->Write("mit blanken/p.wto", "neu");
        const std::string orphan = dir->Write("o.wdl", "nur liste\r\n");
        const QString q = QString::fromStdString(project);
        struct Case {
            QStringList arguments;
            QStringList entries;
            int errors;
        };
        // A missing file or a directory as argument is passed over without an error, and an
        // argument after the first is ignored. Only a list file that exists is loaded, and then
        // its missing companion is reported.
        const Case cases[] = {
            {{"wandlo"}, {}, 0},
            {{"wandlo", Path("missing.wdl")}, {}, 0},
            {{"wandlo", dir->path().c_str()}, {}, 0},
            {{"wandlo", q}, {"eintrag"}, 0},
            {{"wandlo", q, Path("o.wdl")}, {"eintrag"}, 0},
            {{"wandlo", QString::fromStdString(orphan)}, {"nur liste"}, 1},
        };
        for (const Case& c : cases) {
            // Cleared for each case, so the count covers this window's constructor alone.
            fake->errors.clear();
            form = std::make_unique<TForm1>(c.arguments);
            QCOMPARE(Entries(), c.entries);
            QCOMPARE(fake->errors.size(), c.errors);
            QVERIFY(!form->isVisible());  // any error box came before the window
        }
        // The errors are those of the last case. Both companions of o.wdl are missing, but there
        // is one error: loading stops at .wvn and does not get to .wto.
        QCOMPARE(fake->errors.first(), "Datei " + Path("o.wvn") + " kann nicht geöffnet werden.");
        // The last case left the window with o.wdl, so the complete project is loaded again to
        // check the boxes, and to be the remembered name at the end of this test.
        form = std::make_unique<TForm1>(QStringList{"wandlo", q});
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("alt\n"));
        QCOMPARE(form->Memo2->toPlainText(), QStringLiteral("neu"));
        // A path that is no UTF-8 arrives as written.
        const std::string latin1 = dir->Write("gr\xF6\xDF" "e.wdl", "latin\r\n");
        dir->Write("gr\xF6\xDF" "e.wvn", "");
        dir->Write("gr\xF6\xDF" "e.wto", "");
        // Raw bytes, as main() gets them. QString::fromStdString would put replacement characters
        // for F6 and DF, and the file would not be found.
        const char* const argv[] = {"wandlo", latin1.c_str()};
        TForm1 fromBytes(wandlo::ArgumentsAsWritten(2, argv));
        QCOMPARE(wandlo::test::ItemTexts(fromBytes.ListBox1), QStringList("latin"));
        // The next load opens the dialog with the command-line project filled in.
        fake->files.push_back(std::nullopt);
        QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
        QCOMPARE(fake->shown.last(), "open:" + q);
    }

    // On every desktop's button layout, here the one the style asks for.
    void theRealOverwriteQuestion_data()
    {
        QTest::addColumn<int>("layout");
        QTest::newRow("Windows") << int(QDialogButtonBox::WinLayout);
        QTest::newRow("GNOME") << int(QDialogButtonBox::GnomeLayout);
        QTest::newRow("KDE") << int(QDialogButtonBox::KdeLayout);
        QTest::newRow("macOS") << int(QDialogButtonBox::MacLayout);
    }
    void theRealOverwriteQuestion()
    {
        QFETCH(int, layout);
        // Overrides the one hint that decides the button order and passes all others on to Fusion,
        // so the four rows differ in nothing else.
        class DesktopLayout : public QProxyStyle {
        public:
            DesktopLayout(int layout) : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), layout_(layout) {}
            int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* data) const override
            {
                return hint == SH_DialogButtonLayout ? layout_ : QProxyStyle::styleHint(hint, option, widget, data);
            }

        private:
            int layout_;
        };
        // The application takes ownership of the style and deletes the one before it.
        QApplication::setStyle(new DesktopLayout(layout));
        QtDialogs real;
        // The number is the button's position from the left, and -1 stands for the Escape key,
        // which must count as Cancel.
        for (const auto& [button, answer] : {std::pair{0, Answer::Yes}, {1, Answer::No}, {2, Answer::Cancel},
                                             {-1, Answer::Cancel}}) {
            QString title, text;
            QStringList captions;
            bool yesIsDefault = false;
            QMessageBox::Icon icon{};
            // Set up before the question is asked, since AskOverwrite returns only once the box is
            // answered. The texts are copied out because they are compared after that. The button
            // is captured by an initializer, as C++17 does not let a lambda capture a structured
            // binding.
            WhenModal<QMessageBox>(qApp, [&, button = button](QMessageBox* box) {
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
                // Left to right, as the user sees them.
                QList<QAbstractButton*> buttons = box->buttons();
                // buttons() promises no visual order, so position 0 is the leftmost button only
                // after this sort by x.
                std::sort(buttons.begin(), buttons.end(),
                          [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
                for (QAbstractButton* b : buttons)
                    captions << b->text();
                yesIsDefault = box->defaultButton() == buttons.value(0);
                if (button < 0)
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    QTest::mouseClick(buttons.value(button), Qt::LeftButton);
            });
            QCOMPARE(real.AskOverwrite(nullptr), answer);
            QCOMPARE(title, QStringLiteral("Bestätigung"));
            QCOMPARE(text, QStringLiteral("Die Datei existiert bereits. Soll Sie überschrieben werden?"));
            QCOMPARE(icon, QMessageBox::Question);
            // The same order is expected in every row: the box must not follow the layout the
            // style asks for.
            QCOMPARE(captions, QStringList({"&Ja", "&Nein", "Abbrechen"}));
            QVERIFY(yesIsDefault);
        }
        // The style belongs to the whole application, so the tests after this one would otherwise
        // run with the last layout.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }

    // The toolkit's own texts speak German like the rest of the program.
    void theToolkitSpeaksGerman()
    {
        // translate() returns the source text when no translation is loaded, so a missing
        // catalogue would show here as "Open".
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Open"), QStringLiteral("Öffnen"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    }

    // The window's runs are journaled: under "(ohne Projekt)" until a
    // project is saved or loaded, then under its list file.
    void runsAreJournaledUnderTheProject()
    {
        const QByteArray stateHome = qgetenv("XDG_STATE_HOME");
        // Set before the first run, so that the journal is written inside the temporary directory
        // and not among the user's own runs.
        qputenv("XDG_STATE_HOME", QByteArray::fromStdString(dir->path() + "/state"));
        Open();
        const std::string target = dir->Write("t.txt", "a");
        form->ListBox1->AddLine(QString::fromStdString(target));
        form->Memo1->setPlainText(QStringLiteral("a\n"));
        form->Memo2->setPlainText(QStringLiteral("b\n"));
        // Run 1 turns "a" into "b\r\n" while no project is known. The save after it names p.wdl,
        // and run 2 turns the b into c.
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        fake->files.push_back(Path("p.wdl"));
        QTest::mouseClick(form->BtnSave, Qt::LeftButton);
        form->Memo1->setPlainText(QStringLiteral("b\n"));
        form->Memo2->setPlainText(QStringLiteral("c\n"));
        QTest::mouseClick(form->BtnErs, Qt::LeftButton);
        QCOMPARE(ReadBytes(target), "c\r\n");
        const std::string journal = dir->path() + "/state/wandlo/runs";
        QCOMPARE(wandlo::JournalRunNumbers(journal), (std::vector<unsigned>{1, 2}));
        // Saving the project afterwards does not rename the earlier run: the journal keeps what
        // held when the run was made.
        QCOMPARE(wandlo::ReadJournalRun(journal, 1)->project, wandlo::kNoProject);
        QCOMPARE(wandlo::ReadJournalRun(journal, 2)->project, dir->path() + "/p.wdl");
        QCOMPARE(wandlo::ReadJournalRun(journal, 2)->total, 1u);
        std::string warning;
        const wandlo::JournalPlace place = wandlo::DefaultJournalPlace(warning);
        // Run 2 is the one taken back: the file returns to "b\r\n", the state between the runs,
        // and not to the original "a".
        QCOMPARE(wandlo::UndoRun(place, 0, true, warning).restored, std::vector<std::string>{target});
        QCOMPARE(ReadBytes(target), "b\r\n");
        qputenv("XDG_STATE_HOME", stateHome);
    }

private:
    // Starts a window without arguments and waits until it is on screen, so that clicks reach it.
    // On a second call the new window is built before the old one is destroyed.
    void Open()
    {
        form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    // For names in UTF-8 only. Names with other bytes go to the directory as std::string, since
    // decoding them here would change them.
    QString Path(const char* name) const { return QString::fromStdString(dir->path() + "/" + name); }
    QStringList Entries() const { return wandlo::test::ItemTexts(form->ListBox1); }

    FakeDialogs* fake = nullptr;
    // Declared before the window, so that on destruction, too, the window goes first.
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<TForm1> form;
};

WANDLO_WINDOW_TEST_MAIN(ProjectTest)
#include "ProjectTest.moc"
