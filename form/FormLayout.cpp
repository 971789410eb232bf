/*
 * Holds the two forms as constant tables and answers questions about them: a control by its name,
 * the tab order, a caption's accelerator. Each table is built at the first call for it and then
 * lives until the program ends, so references and pointers to its rows stay good. The texts are
 * views of string literals, which live as long.
 */
#include "form/FormLayout.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

namespace wandlo {

namespace {

using K = ControlKind;

// The order of the rows is the stacking order: BtnErs must stay after BtnCancel, as both have the
// place {232, 8, 89, 25}. The tab indexes run from 0 to 10, each used once.
FormTable MakeMainForm()
{
    // The total has room for five digits before "aktuelle Datei:"; the run
    // button lies on the cancel button and hides it between runs.
    return {"Wandlo 2.0", 599, 409, {
        {"Label1", K::Label, "Alt", {344, 40, 12, 13}, -1, false},
        {"Label2", K::Label, "Neu", {408, 40, 20, 13}, -1, false},
        {"Label3", K::Label, "===>", {368, 40, 24, 13}, -1, false},
        {"Label4", K::Label, "aktuelle Datei:", {152, 376, 68, 13}, -1, false},
        {"Label5", K::Label, "Ersetzungen gesamt:", {8, 376, 99, 13}, -1, false},
        {"LFile", K::Label, "-", {224, 376, 3, 13}, -1, false},
        {"LZahl", K::Label, "0", {120, 376, 6, 13}, -1, false},
        {"Label6", K::Label, "Ersetzen in", {8, 40, 52, 13}, -1, false},
        {"Label7", K::Label, "Wandlo 2.0", {8, 392, 83, 13}, -1, false},
        {"Url1", K::Url, "Handbuch", {104, 392, 69, 14}, -1, false},
        {"Label8", K::Label, "Text in vielen Dateien auf einmal ersetzen", {184, 392, 295, 13}, -1, false},
        {"BtnCancel", K::Button, "A&bbruch", {232, 8, 89, 25}, 5, false},
        {"AddBtn", K::Button, "Dateien &hinzufügen", {8, 8, 105, 25}, 0, false},
        {"DelBtn", K::Button, "Dateien ent&fernen", {120, 8, 105, 25}, 1, false},
        {"Memo1", K::Memo, "", {184, 56, 193, 313}, 7, false},
        {"Memo2", K::Memo, "", {384, 56, 201, 313}, 8, false},
        {"BtnErs", K::Button, "&Ersetzen", {232, 8, 89, 25}, 2, true},
        {"BtnSave", K::Button, "Projekt &speichern", {328, 8, 89, 25}, 3, false},
        {"BtnLoad", K::Button, "Projekt &laden", {424, 8, 81, 25}, 4, false},
        {"ListBox1", K::ListBox, "", {8, 56, 169, 313}, 6, false},
        {"BtnSwitch", K::Button, "&Vertauschen", {512, 8, 75, 25}, 9, false},
        {"CheckBox1", K::CheckBox, "&Groß- / Kleinschreibung beachten", {120, 38, 185, 17}, 10, false},
    }};
}

// Names such as Label1, ListBox1 and BtnCancel occur in the main form too, so a control is known
// only by form and name together. The tab indexes run from 0 to 9, each used once.
FormTable MakeAddForm()
{
    // The bevels lie beneath everything.
    return {"Dateien hinzufügen", 500, 333, {
        {"Bevel1", K::Bevel, "", {180, 256, 217, 70}, -1, false},
        {"Bevel2", K::Bevel, "", {180, 12, 314, 241}, -1, false},
        {"Bevel3", K::Bevel, "", {400, 256, 94, 73}, -1, false},
        {"Label1", K::Label, "Ausgewählte Dateien", {40, 0, 101, 13}, -1, false},
        {"Label2", K::Label, "", {184, 184, 87, 13}, -1, false},
        {"Label3", K::Label, "&Filter für Unterverzeichnisse:", {184, 264, 93, 26}, -1, false},
        {"ListBox1", K::ListBox, "", {8, 16, 169, 305}, 0, false},
        {"DriveComboBox1", K::DriveCombo, "", {184, 16, 145, 19}, 1, false},
        {"DirectoryListBox1", K::DirectoryList, "", {184, 40, 145, 137}, 2, false},
        {"FileListBox1", K::FileList, "", {344, 16, 145, 233}, 3, false},
        {"Edit1", K::Edit, "*.*", {184, 200, 145, 21}, 4, false},
        {"BtnAdd", K::Button, "&Dateien hinzufügen", {184, 224, 113, 25}, 5, false},
        {"Edit2", K::Edit, "*.*", {288, 266, 105, 21}, 6, false},
        {"BtnVerz", K::Button, "&Unterverzeichnisse hinzufügen", {184, 296, 153, 25}, 7, false},
        {"BtnOk", K::Button, "&Ok", {410, 264, 75, 25}, 8, false},
        {"BtnCancel", K::Button, "&Abbruch", {410, 296, 75, 25}, 9, false},
    }};
}

}  // namespace

const FormTable& MainFormTable()
{
    // Built once, even if several threads make the first call together.
    static const FormTable form = MakeMainForm();
    return form;
}

const FormTable& AddFormTable()
{
    static const FormTable form = MakeAddForm();
    return form;
}

const std::vector<FileType>& ProjectFileTypes()
{
    static const std::vector<FileType> types = {{"Projekt-Dateien (*.wdl)", "*.wdl"}, {"Alle Dateien (*.*)", "*.*"}};
    return types;
}

int CurrentFileShift(int totalRight)
{
    constexpr int kGap = 4;
    // Label4 begins at 152, so a total ending at up to 148 moves nothing: 126 gives -22, held at
    // 0. One ending at 160 gives a shift of 12.
    return std::max(0, totalRight + kGap - Control(MainFormTable(), "Label4").place.left);
}

const ControlRow& Control(const FormTable& form, std::string_view name)
{
    // Names must be unique within a form, since the first match is taken.
    for (const ControlRow& control : form.controls)
        if (control.name == name)
            return control;
    throw std::logic_error("form \"" + std::string(form.title) + "\" has no control " + std::string(name));
}

// The pointers lead into `form`, which must outlive the result and keep its rows unchanged.
std::vector<const ControlRow*> TabOrder(const FormTable& form)
{
    std::vector<const ControlRow*> order;
    for (const ControlRow& control : form.controls)
        if (control.tabIndex >= 0)
            order.push_back(&control);
    // The sort does not keep the order of equal elements, so two controls sharing a tab index
    // would have no fixed order.
    std::sort(order.begin(), order.end(),
              [](const ControlRow* a, const ControlRow* b) { return a->tabIndex < b->tabIndex; });
    return order;
}

namespace {

// Where in the caption the accelerator's letter stands; npos where it has none.
std::string_view::size_type AcceleratorPosition(std::string_view caption)
{
    // Stopping one short of the end keeps caption[i + 1] in range: a closing "&" marks nothing,
    // and an empty caption is passed over.
    for (std::string_view::size_type i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&')
            continue;
        if (caption[i + 1] != '&')
            return i + 1;
        // In "A && &B" the pair at 2 and 3 is stepped over, and the "&" at 5 yields position 6.
        ++i;  // "&&" is a plain ampersand
    }
    return std::string_view::npos;
}

}  // namespace

char Accelerator(std::string_view caption)
{
    const auto at = AcceleratorPosition(caption);
    if (at == std::string_view::npos)
        return 0;
    // A single byte is lowered, so the marked letter has to be ASCII: "A&bbruch" gives 'b', "&Ok"
    // gives 'o'. The cast is needed because tolower is undefined for a negative char.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(caption[at])));
}

}  // namespace wandlo
