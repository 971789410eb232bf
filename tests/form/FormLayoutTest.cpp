/*
 * Checks the tables that describe the two forms, without opening a window. Some tests pin down
 * exact values such as titles, sizes and tab order; others walk over the controls for rules that
 * any new row must keep as well, such as unique names and letters and a place inside the client
 * area. The rest cover the helpers that look up a control, read a caption's letter and shift a
 * label.
 */
#include "form/FormLayout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace wandlo {
namespace {

// The tests that loop over forms see only those listed here, so a new form needs its entry.
const FormTable* const kForms[] = {&MainFormTable(), &AddFormTable()};

TEST(FormLayoutTest, FormsHaveTheirTitlesAndClientSizes)
{
    EXPECT_EQ(MainFormTable().title, "Wandlo 2.0");
    EXPECT_EQ(MainFormTable().clientWidth, 599);
    EXPECT_EQ(MainFormTable().clientHeight, 409);
    EXPECT_EQ(AddFormTable().title, "Dateien hinzufügen");
    EXPECT_EQ(AddFormTable().clientWidth, 500);
    EXPECT_EQ(AddFormTable().clientHeight, 333);
}

// Two controls of one name would leave one of them unreachable for its handler.
TEST(FormLayoutTest, NamesAreUniqueAndEveryControlLiesInTheClientArea)
{
    for (const FormTable* form : kForms) {
        std::set<std::string_view> names;
        for (const ControlRow& control : form->controls) {
            // Names the form and control in the message of a check that fails in this pass.
            SCOPED_TRACE(std::string(form->title) + " " + std::string(control.name));
            EXPECT_TRUE(names.insert(control.name).second);
            EXPECT_GE(control.place.left, 0);
            EXPECT_GE(control.place.top, 0);
            EXPECT_GT(control.place.width, 0);
            EXPECT_GT(control.place.height, 0);
            // The right edge may touch the border: left plus width equal to the client width still
            // passes.
            EXPECT_LE(control.place.left + control.place.width, form->clientWidth);
            EXPECT_LE(control.place.top + control.place.height, form->clientHeight);
        }
    }
}

// Alt with a letter must reach one control only.
TEST(FormLayoutTest, AcceleratorsAreUniqueWithinAForm)
{
    for (const FormTable* form : kForms) {
        std::set<char> keys;
        for (const ControlRow& control : form->controls) {
            const char key = Accelerator(control.caption);
            // Captions without a letter give 0; were they not left out, the second of them would
            // count as a clash.
            if (key != 0) {
                EXPECT_TRUE(keys.insert(key).second) << form->title << " " << control.name << " '" << key << "'";
            }
        }
    }
}

TEST(FormLayoutTest, TabOrderIsTheDesignOrder)
{
    // Each name is followed by a blank, so the expected strings end in one. Comparing the joined
    // text catches a missing or extra control as well as a wrong order.
    const auto names = [](const FormTable& form) {
        std::string joined;
        for (const ControlRow* control : TabOrder(form))
            joined += std::string(control->name) + " ";
        return joined;
    };
    EXPECT_EQ(names(MainFormTable()),
              "AddBtn DelBtn BtnErs BtnSave BtnLoad BtnCancel ListBox1 Memo1 Memo2 BtnSwitch CheckBox1 ");
    EXPECT_EQ(names(AddFormTable()), "ListBox1 DriveComboBox1 DirectoryListBox1 FileListBox1 Edit1 BtnAdd Edit2 "
                                    "BtnVerz BtnOk BtnCancel ");
}

// The run button lies on the cancel button: created later, it is on top.
TEST(FormLayoutTest, RunButtonIsCreatedAfterTheCancelButtonItCovers)
{
    const FormTable& form = MainFormTable();
    // Control returns a reference into the form's own controls, so the pointer difference is the
    // row's index, which stands for the order of creation.
    const auto position = [&](std::string_view name) { return &Control(form, name) - form.controls.data(); };
    EXPECT_LT(position("BtnCancel"), position("BtnErs"));
    EXPECT_TRUE(Control(form, "BtnErs").bold);
    EXPECT_EQ(Control(form, "BtnErs").place.left, Control(form, "BtnCancel").place.left);
}

// "aktuelle Datei:" starts 4 pixels after the total at the least.
TEST(FormLayoutTest, ALongTotalPushesTheCurrentFileRight)
{
    // The cases fit a label at 152: a total ending at 148 leaves just 4 pixels, 149 needs a shift
    // of 1, and 200 needs 200 + 4 - 152 = 52.
    const struct {
        int totalRight, shift;
    } cases[] = {{126, 0}, {148, 0}, {149, 1}, {200, 52}};
    for (const auto& c : cases)
        EXPECT_EQ(CurrentFileShift(c.totalRight), c.shift) << c.totalRight;
}

TEST(FormLayoutTest, AControlTheFormLacksFails)
{
    // BtnVerz is a control of the add form, so the lookup must stay within the form it is given.
    EXPECT_THROW(Control(MainFormTable(), "BtnVerz"), std::logic_error);
}

TEST(FormLayoutTest, AcceleratorIsTheLetterAfterASingleAmpersand)
{
    // The letter comes back in lower case. A doubled ampersand is a literal one and is skipped as
    // a pair: in "&&&Ja" the third marks the J. One at the end marks nothing.
    const struct {
        std::string_view caption;
        char key;
    } cases[] = {
        {"A&bbruch", 'b'}, {"&Ersetzen", 'e'}, {"Dateien &hinzufügen", 'h'}, {"Alt", 0},
        {"", 0},           {"x&", 0},          {"Salz && Pfeffer", 0},       {"&&&Ja", 'j'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Accelerator(c.caption), c.key) << c.caption;
}

}  // namespace
}  // namespace wandlo
