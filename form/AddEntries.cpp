/*
 * Turns what is chosen in the dialog into entries, each handed on through the callback.
 */
#include "form/AddEntries.h"

#include "engine/files/DirSearch.h"
#include "engine/files/FileSelection.h"

namespace wandlo {

void AddFiles(const std::string& directory, const std::string& typed, const std::vector<std::string>& selectedFiles,
              const AddEntry& add)
{
    if (selectedFiles.empty())
        add(EntryForTyped(directory, typed));
    for (const std::string& file : selectedFiles)
        add(EntryForFile(directory, file));
}

void AddSubdirectories(std::string directory, const std::string& mask, const AddEntry& add)
{
    // The separator is added only where it is lacking, and emptiness is tested first because
    // back() needs a character.
    if (directory.empty() || directory.back() != kDirectorySeparator)
        directory += kDirectorySeparator;
    CollectSubdirectories(directory, mask, add);
}

}  // namespace wandlo
