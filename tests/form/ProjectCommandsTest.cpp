/*
 * Runs the save and load commands against a form of plain values and real files in a temporary
 * directory. A test fills the form, queues the answers of the dialogs to come and calls a command,
 * then compares the files, the form's contents and the log of calls. A save asks if the remembered
 * file exists, lets the user choose a name and writes list and boxes; a load fills the list, then
 * the old box, then the new one. Project() names the project only once the whole command has
 * succeeded.
 */
#include "form/ProjectCommands.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <stdexcept>

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

// A form of plain values, whose dialogs give what the test queued.
class FakeForm : public ProjectForm {
public:
    std::vector<std::string> entries;
    std::string oldText, newText;
    // A test must queue an answer for each question or dialog the command will reach: front() on
    // an empty queue is undefined.
    std::deque<OverwriteAnswer> answers;
    std::deque<std::string> chosen;  // the dialogs' names; empty: cancelled
    // Records questions, dialogs and the clearing of the list, in order. Added entries and changed
    // box texts are not logged; tests read them from the fields.
    std::vector<std::string> calls;
    // The box whose text cannot be read, as a box holding a character the
    // code page lacks.
    std::optional<Box> unreadable;

    std::size_t EntryCount() override { return entries.size(); }
    std::string Entry(std::size_t i) override { return entries.at(i); }
    void AddEntry(const std::string& entry) override { entries.push_back(entry); }
    void ClearEntries() override
    {
        calls.push_back("clear");
        entries.clear();
    }
    std::string BoxText(Box box) override
    {
        // An empty optional equals neither box, so both can be read unless a test sets one.
        if (unreadable == box)
            throw std::runtime_error("unlesbar");
        return box == Box::Old ? oldText : newText;
    }
    // The third argument is ignored, so no test here notices what the commands pass in it.
    void SetBoxText(Box box, const std::string& text, const std::string&) override { (box == Box::Old ? oldText : newText) = text; }
    OverwriteAnswer AskOverwrite() override
    {
        calls.push_back("ask");
        const OverwriteAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool ChooseSaveName(bool showName, std::string& name) override
    {
        calls.push_back(showName ? "save dialog with name" : "save dialog without name");
        return Take(name);
    }
    bool ChooseOpenName(std::string& name) override
    {
        calls.push_back("open dialog");
        return Take(name);
    }

private:
    // Overwrites the name even when the dialog counts as cancelled; callers have to go by the
    // result.
    bool Take(std::string& name)
    {
        name = chosen.front();
        chosen.pop_front();
        return !name.empty();
    }
};

class ProjectCommandsTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeForm form;
    // Built from form, so it must stay declared below it: members are initialised in the order of
    // their declaration.
    ProjectCommands commands{form};
};

TEST_F(ProjectCommandsTest, SaveWritesTheListAndBothBoxes)
{
    form.entries = {"a.htm", "*.txt"};
    form.oldText = "alt\r\n";
    form.newText = "neu\r\n";
    form.chosen = {dir / "web.wdl"};
    // This remembered name has no file, so no question comes first. The files must go to the name
    // chosen in the dialog, not to this one.
    commands.Save(dir / "nichts.wdl");
    EXPECT_EQ(form.calls, std::vector<std::string>{"save dialog with name"});
    EXPECT_EQ(ReadBytes(dir / "web.wdl"), "a.htm\r\n*.txt\r\n");
    EXPECT_EQ(ReadBytes(dir / "web.wvn"), "alt\r\n");
    EXPECT_EQ(ReadBytes(dir / "web.wto"), "neu\r\n");
    EXPECT_EQ(commands.Project(), dir / "web.wdl");
}

// The remembered name of an existing file asks first: Ja shows the name,
// Nein the dialog without one, Abbrechen ends the command.
// Either box failing leaves all three files of the project as they were.
TEST_F(ProjectCommandsTest, ASaveWhoseBoxCannotBeReadWritesNothing)
{
    // Both boxes take a turn, as a save that wrote between reading them would leave traces only
    // when the second fails. Each pass writes the files and fills the queues anew.
    for (const Box box : {Box::Old, Box::New}) {
        const std::string list = dir / "alt.wdl";
        test::WriteBytes(list, "alt.htm\r\n");
        test::WriteBytes(dir / "alt.wvn", "a\r\n");
        test::WriteBytes(dir / "alt.wto", "b\r\n");
        form.entries = {"neu.htm"};
        form.oldText = "neu\r\n";
        form.newText = "mega\r\n";
        form.unreadable = box;
        form.answers = {OverwriteAnswer::Yes};
        form.chosen = {list};
        EXPECT_THROW(commands.Save(list), std::runtime_error);
        EXPECT_EQ(ReadBytes(list), "alt.htm\r\n");
        EXPECT_EQ(ReadBytes(dir / "alt.wvn"), "a\r\n");
        EXPECT_EQ(ReadBytes(dir / "alt.wto"), "b\r\n");
        // A failed save must not make the chosen name the current project.
        EXPECT_EQ(commands.Project(), "");
    }
}

TEST_F(ProjectCommandsTest, SavingOverAnExistingNameAsksFirst)
{
    const struct {
        OverwriteAnswer answer;
        std::vector<std::string> calls;
    } cases[] = {
        {OverwriteAnswer::Yes, {"ask", "save dialog with name"}},
        {OverwriteAnswer::No, {"ask", "save dialog without name"}},
        {OverwriteAnswer::Cancel, {"ask"}},
    };
    const std::string existing = dir.Write("web.wdl", "alt.htm\r\n");
    for (const auto& c : cases) {
        // The log grows across commands, so each case starts it afresh.
        form.calls.clear();
        form.answers = {c.answer};
        // Abbrechen never reaches the dialog and leaves this name queued; the assignment replaces
        // what is left over.
        form.chosen = {""};  // the dialog, where it comes, is cancelled
        commands.Save(existing);
        EXPECT_EQ(form.calls, c.calls);
        EXPECT_EQ(ReadBytes(existing), "alt.htm\r\n");
    }
    EXPECT_TRUE(commands.Project().empty());
}

TEST_F(ProjectCommandsTest, LoadEmptiesTheListOnlyWhenAProjectIsChosen)
{
    dir.Write("web.wdl", "b.htm\r\n");
    dir.Write("web.wvn", "x\r\n");
    dir.Write("web.wto", "y\r\n");
    form.entries = {"a.htm"};
    // The first load is cancelled, and the old entry must survive it.
    form.chosen = {""};
    commands.Load();
    EXPECT_EQ(form.entries, std::vector<std::string>{"a.htm"});
    form.chosen = {dir / "web.wdl"};
    commands.Load();
    // The log spans both loads: "clear" appears once, after the second dialog, so the cancelled
    // load did not touch the list.
    EXPECT_EQ(form.calls, (std::vector<std::string>{"open dialog", "open dialog", "clear"}));
    EXPECT_EQ(form.entries, std::vector<std::string>{"b.htm"});
    EXPECT_EQ(form.oldText, "x\r\n");
    EXPECT_EQ(form.newText, "y\r\n");
    EXPECT_EQ(commands.Project(), dir / "web.wdl");
}

// What was loaded before a step failed stays as the user saw it.
TEST_F(ProjectCommandsTest, ALoadThatFailsKeepsTheStepsDone)
{
    // No web.wto is written, so the load fails at its third step, after the list and the old box
    // are in the form.
    dir.Write("web.wdl", "b.htm\r\n");
    dir.Write("web.wvn", "x\r\n");
    form.newText = "vorher";
    EXPECT_ANY_THROW(commands.LoadNamed(dir / "web.wdl"));
    EXPECT_EQ(form.entries, std::vector<std::string>{"b.htm"});
    EXPECT_EQ(form.oldText, "x\r\n");
    // The box file is read before the form is changed, so the earlier text remains.
    EXPECT_EQ(form.newText, "vorher");
    EXPECT_TRUE(commands.Project().empty());
}

// Only an existing file as the first argument is a project; the list keeps
// what it has.
TEST_F(ProjectCommandsTest, StartProjectIsAnExistingFileAsFirstArgument)
{
    const std::string project = dir.Write("web.wdl", "b.htm\r\n");
    // Empty but present: a load fails when a companion file is missing.
    dir.Write("web.wvn", "");
    dir.Write("web.wto", "");
    dir.MakeDir("ordner.wdl");
    form.entries = {"a.htm"};
    // The first element is the program's own name, so this start has no argument.
    EXPECT_FALSE(commands.LoadStartProject({"wandlo"}));
    // The existing project comes second and must not be tried in place of the missing first one.
    EXPECT_FALSE(commands.LoadStartProject({"wandlo", dir / "fehlt.wdl", project}));
    // A directory exists too, but it is not a file and is turned down without an error.
    EXPECT_FALSE(commands.LoadStartProject({"wandlo", dir / "ordner.wdl"}));
    EXPECT_EQ(form.entries, std::vector<std::string>{"a.htm"});
    EXPECT_TRUE(commands.LoadStartProject({"wandlo", project, "weiter"}));
    // The project's entry is appended to the one already there, unlike with Load, which clears the
    // list first.
    EXPECT_EQ(form.entries, (std::vector<std::string>{"a.htm", "b.htm"}));
    // Neither a dialog nor a clearing of the list may occur at the start.
    EXPECT_TRUE(form.calls.empty());
}

}  // namespace
}  // namespace wandlo
