// The add-files dialog's entries, without a toolkit. Each entry goes to
// `add` as soon as it is made, so that those before a failure stay added.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace wandlo {

using AddEntry = std::function<void(const std::string& entry)>;

// What "&Dateien hinzufügen" adds in `directory`: the selected files, or
// the typed name or mask where none is selected, never both.
void AddFiles(const std::string& directory, const std::string& typed, const std::vector<std::string>& selectedFiles,
              const AddEntry& add);

// What "&Unterverzeichnisse hinzufügen" adds: one entry per subdirectory
// below `directory` (the current directory of the dialog), depth first,
// each with `mask`.
void AddSubdirectories(std::string directory, const std::string& mask, const AddEntry& add);

}  // namespace wandlo
