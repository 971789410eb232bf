// The forms as designed, without a toolkit: each control's name, kind,
// caption, place and tab position, and each form's title and client size.
// Both front ends build their windows from these tables.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace wandlo {

enum class ControlKind { Label, Button, Memo, ListBox, CheckBox, Url, Edit, DriveCombo, DirectoryList, FileList, Bevel };

struct Rect {
    int left, top, width, height;
};

struct ControlRow {
    std::string_view name;     // the control's design name, as the handlers call it
    ControlKind kind;
    std::string_view caption;  // UTF-8; "&" marks the accelerator
    Rect place;                // in the client area, in design pixels
    int tabIndex;              // position in the tab order; -1 where Tab passes it over
    bool bold;
};

// The controls in the order they are created: of two that overlap, the
// later lies on top.
struct FormTable {
    std::string_view title;
    int clientWidth, clientHeight;
    std::vector<ControlRow> controls;
};

const FormTable& MainFormTable();
const FormTable& AddFormTable();

// The project file dialogs' types, the first chosen at the start, and the
// extension a name without one gets.
struct FileType {
    std::string_view caption;  // UTF-8
    std::string_view pattern;
};
const std::vector<FileType>& ProjectFileTypes();
constexpr std::string_view kProjectExtension = "wdl";

// How far "aktuelle Datei:" and the current file move right for a total
// whose label ends at `totalRight`: the total has room for five digits, a
// longer one pushes them on instead of running into them.
int CurrentFileShift(int totalRight);

// The control of that name; a name the form lacks is a programming error
// and fails.
const ControlRow& Control(const FormTable& form, std::string_view name);

// The controls Tab moves through, in that order.
std::vector<const ControlRow*> TabOrder(const FormTable& form);

// The accelerator of a caption: the lower-case letter after its first
// single "&" ("&&" is a plain ampersand); 0 where it has none.
char Accelerator(std::string_view caption);

}  // namespace wandlo
