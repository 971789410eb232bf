#include "app/Manual.h"

#include "app/Application.h"

#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace wandlo {

QString ManualPath(const QString& programDir)
{
    const QString name = QStringLiteral("/Handbuch.html");
    const QStringList places = {
        programDir + QStringLiteral("/../share/doc/wandlo") + name,
        programDir + QStringLiteral("/doc") + name,
        QStringLiteral(WANDLO_SOURCE_DIR "/doc") + name,
    };
    for (const QString& place : places)
        if (QFileInfo(place).isFile())
            return QFileInfo(place).canonicalFilePath();
    return QFileInfo(places.first()).absoluteFilePath();
}

QString ManualLink(const QString& programDir) { return QUrl::fromLocalFile(ManualPath(programDir)).toString(); }

QString ManualNotShownMessage(const QString& link)
{
    return QStringLiteral("Das Handbuch lässt sich hier nicht anzeigen. Öffnen Sie die Datei ") +
        QUrl(link).toLocalFile() + QStringLiteral(" von Hand in einem Browser.");
}

void ShowManualNotShown(QWidget* parent, const QString& link)
{
    TApplication::Instance()->dialogs().ShowInformation(parent, ManualNotShownMessage(link), QUrl(link).toLocalFile());
}

}  // namespace wandlo
