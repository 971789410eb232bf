// The entries the add-files dialog makes: from a typed name or mask, from
// files picked in a directory, and one mask per subdirectory of a tree.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace wandlo {

// `typed` unchanged when it has a directory part, else `directory`, the
// directory separator and `typed`. `directory` is a current directory: no
// trailing separator but at the root.
std::string EntryForTyped(const std::string& directory, const std::string& typed);
std::string EntryForFile(const std::string& directory, const std::string& name);

// Depth first, one entry (its path, "/", `mask`) per subdirectory below
// `directory` (which ends in "/", or is empty for the current directory),
// each before those of its own subdirectories. Only an entry whose whole
// attribute value is that of a plain directory counts: hidden, read-only
// and linked directories are neither added nor entered, nor is one whose
// name `leaveOut` answers true for. A directory that cannot be listed goes
// to `cannotRead` with its path (without the final "/") and the errno.
void CollectSubdirectories(const std::string& directory, const std::string& mask,
                           const std::function<void(const std::string& entry)>& add,
                           const std::function<bool(const std::string& name)>& leaveOut = {},
                           const std::function<void(const std::string& path, int cause)>& cannotRead = {});

// A directory's listing for the dialog: the names of its plain and linked
// subdirectories, or of its files, sorted; hidden entries and FIFOs,
// sockets and devices are left out.
std::vector<std::string> SubdirectoryNames(const std::string& directory);
std::vector<std::string> FileNames(const std::string& directory);

}  // namespace wandlo
