#include "app/Bytes.h"

#include "engine/CodePage.h"

std::string ToBytes(const QString& text) { return wandlo::ActiveCodePage().FromUtf8(text.toStdString()); }

QString FromBytes(const std::string& bytes)
{
    return QString::fromStdString(wandlo::ActiveCodePage().ToUtf8(bytes));
}
