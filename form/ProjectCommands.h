// The project commands of the main form, without a toolkit: saving the
// file list and both boxes as a project, loading one, and the start-up
// project named on the command line. A front end gives them its controls
// and dialogs through ProjectForm.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace wandlo {

enum class Box { Old, New };
enum class OverwriteAnswer { Yes, No, Cancel };

// What the project commands need of a form. Texts are bytes in the code
// page in force; a box's text has CR LF line ends, as box files keep it.
class ProjectForm {
public:
    virtual ~ProjectForm() = default;
    virtual std::size_t EntryCount() = 0;
    virtual std::string Entry(std::size_t i) = 0;
    virtual void AddEntry(const std::string& entry) = 0;
    // Empties the list and keeps its scroll range.
    virtual void ClearEntries() = 0;
    virtual std::string BoxText(Box box) = 0;
    // `file` is the box file the text comes from, for a box that refuses it.
    virtual void SetBoxText(Box box, const std::string& text, const std::string& file) = 0;

    // "Die Datei existiert bereits. Soll Sie überschrieben werden?"
    virtual OverwriteAnswer AskOverwrite() = 0;
    // The save dialog, with the name it remembers shown, or none: true and
    // `chosen` the full path when it is confirmed.
    virtual bool ChooseSaveName(bool showName, std::string& chosen) = 0;
    // The open dialog: true and `chosen` the full path when it is confirmed.
    virtual bool ChooseOpenName(std::string& chosen) = 0;
};

class ProjectCommands {
public:
    explicit ProjectCommands(ProjectForm& form) : form_(form) {}

    // `saveName` is the save dialog's remembered name: an existing file of
    // that name asks first whether it is to be overwritten (Nein: the
    // dialog without a name, Abbrechen: nothing); the dialog then gives
    // the name. Each file is complete or untouched.
    void Save(const std::string& saveName);
    // The open dialog, then the list emptied and the project loaded.
    void Load();
    // The project named by the command line's first argument, when it is
    // an existing file (not a directory); the list is not emptied. True
    // when one was loaded.
    bool LoadStartProject(const std::vector<std::string>& arguments);
    // The project of that list file, without a dialog; the list is not
    // emptied. Each step stays done when a later one fails, as the user
    // saw it happen.
    void LoadNamed(const std::string& path);

    // The list file last loaded or saved; empty when there was none. The
    // journal names a run by it.
    const std::string& Project() const { return project_; }

private:
    ProjectForm& form_;
    std::string project_;
};

}  // namespace wandlo
