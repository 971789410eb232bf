/*
 * Saves and loads a project as three files: the list of entries, and the old and new texts under
 * paths derived from the list's. The form supplies the dialogs and the contents. Both directions
 * set project_ last, so a failure on the way leaves the former project's name in force.
 */
#include "form/ProjectCommands.h"

#include "engine/files/FileAccess.h"
#include "engine/text/ProjectFiles.h"

namespace wandlo {

void ProjectCommands::Save(const std::string& saveName)
{
    bool showName = true;
    if (IsExistingFile(saveName)) {
        switch (form_.AskOverwrite()) {
        case OverwriteAnswer::Cancel: return;
        // The dialog still opens after a No, but with showName false.
        case OverwriteAnswer::No: showName = false; break;  // choose another name
        case OverwriteAnswer::Yes: break;
        }
    }
    std::string path;
    if (!form_.ChooseSaveName(showName, path))
        return;
    CheckListPath(path);
    // Everything is read before the first file is written: a box that
    // cannot be read leaves the project on disk as it was.
    std::vector<std::string> entries;
    const std::size_t count = form_.EntryCount();
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back(form_.Entry(i));
    const std::string oldText = form_.BoxText(Box::Old);
    const std::string newText = form_.BoxText(Box::New);
    SaveListFile(path, entries);
    SaveBoxFile(OldLinesPath(path), oldText);
    SaveBoxFile(NewLinesPath(path), newText);
    project_ = path;
}

void ProjectCommands::Load()
{
    std::string path;
    if (!form_.ChooseOpenName(path))
        return;
    // Cleared only once a name is chosen, so cancelling keeps the entries.
    form_.ClearEntries();
    LoadNamed(path);
}

bool ProjectCommands::LoadStartProject(const std::vector<std::string>& arguments)
{
    // The first argument after the program's own name is at index 1.
    if (arguments.size() < 2 || !IsExistingFile(arguments[1]))
        return false;
    LoadNamed(arguments[1]);
    return true;
}

// Adds to the entries already there, so a caller that wants them replaced clears them first, as
// Load does.
void ProjectCommands::LoadNamed(const std::string& path)
{
    for (const std::string& entry : LoadListFile(path))
        form_.AddEntry(entry);
    const std::string oldFile = OldLinesPath(path), newFile = NewLinesPath(path);
    form_.SetBoxText(Box::Old, LoadBoxFile(oldFile), oldFile);
    form_.SetBoxText(Box::New, LoadBoxFile(newFile), newFile);
    project_ = path;
}

}  // namespace wandlo
