// Between the toolkit's strings and the engine's bytes in the active code page.
#pragma once

#include <QString>
#include <string>

namespace wandlo {

std::string ToBytes(const QString& text);
QString FromBytes(const std::string& bytes);

}  // namespace wandlo
