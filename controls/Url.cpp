#include "controls/Url.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

namespace {

class DesktopOpener : public LinkOpener {
public:
    // The desktop's opener decides what runs; its answer is not examined.
    void OpenLink(const QString& link) override { QDesktopServices::openUrl(QUrl(link)); }
};

DesktopOpener desktopOpener;
LinkOpener* activeOpener = &desktopOpener;

}  // namespace

void TUrl::SetOpener(LinkOpener* opener) { activeOpener = opener ? opener : &desktopOpener; }

TUrl::TUrl(QWidget* owner, const QRect& design) : TLabel(QString(), owner, design)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(10);
    font.setUnderline(true);
    setFont(font);
    QPalette blue = palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    setPalette(blue);
    SetLink(QString());
    setText(GetLink());
    CaptionChange = true;
    setCursor(Qt::PointingHandCursor);
    FPrefixes = {QStringLiteral("http://"), QStringLiteral("https://"), QStringLiteral("ftp://"),
                 QStringLiteral("file://"), QStringLiteral("news:"),    QStringLiteral("mailto:"),
                 QStringLiteral("gopher:"), QStringLiteral("telnet:"),  QStringLiteral("socks:")};
}

void TUrl::SetLink(const QString& link)
{
    if (CaptionChange)
        setText(link);
    QString tidied = link;
    if (!tidied.startsWith(QStringLiteral("mailto:")) && tidied.contains(QChar('@')))
        tidied.prepend(QStringLiteral("mailto:"));
    if (tidied.startsWith(QStringLiteral("www.")))
        tidied.prepend(QStringLiteral("http://"));
    FLink = tidied;
    if (text() == objectName())
        setText(FLink);
}

// No prefix begins another, so a click opens the link at most once.
void TUrl::Connect(QObject*)
{
    for (const QString& prefix : FPrefixes)
        if (FLink.startsWith(prefix))
            activeOpener->OpenLink(FLink);
}

void TUrl::mouseReleaseEvent(QMouseEvent* event)
{
    TLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Connect(this);
}
