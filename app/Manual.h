// Where the window's "Handbuch" link finds the user manual, and what the
// user is told when the desktop cannot show it.
#pragma once

#include <QString>

namespace wandlo {

// The manual as installed beside the program (../share/doc/wandlo), else as
// a build tree stages it with its pictures (doc/), else in the source tree.
// When none exists, the installed place.
QString ManualPath(const QString& programDir);

// ManualPath as a file:// link.
QString ManualLink(const QString& programDir);

// Throws the failure that names the manual's path, to be opened by hand.
[[noreturn]] void ManualNotShown(const QString& link);

}  // namespace wandlo
