#include "app/Manual.h"

#include "app/Bytes.h"
#include "engine/Failure.h"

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

void ManualNotShown(const QString& link)
{
    const QString path = QUrl(link).toLocalFile();
    throw Failure(ToBytes(QStringLiteral("Das Handbuch lässt sich hier nicht anzeigen. Öffnen Sie die Datei ") +
                                  path + QStringLiteral(" von Hand in einem Browser")));
}

}  // namespace wandlo
