// Where the window's "Handbuch" link finds the user manual, and what the
// user is told when the desktop cannot show it.
#pragma once

#include <QString>

class QWidget;

namespace wandlo {

// The manual as installed beside the program (../share/doc/wandlo), else as
// a build tree stages it with its pictures (doc/), else in the source tree.
// When none exists, the installed place.
QString ManualPath(const QString& programDir);

// ManualPath as a file:// link.
QString ManualLink(const QString& programDir);

// The notice that names the manual's path, to be opened by hand.
QString ManualNotShownMessage(const QString& link);
// Shows that notice, the path kept on one line.
void ShowManualNotShown(QWidget* parent, const QString& link);

}  // namespace wandlo
