#include "controls/Url.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace {

class DesktopOpener : public LinkOpener {
public:
    void OpenLink(const QString& link, std::function<void()> failed) override
    {
        const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (xdgOpen.isEmpty()) {
            if (!QDesktopServices::openUrl(QUrl(link)))
                failed();
            return;
        }
        // xdg-open may run as long as the program it starts, so it is
        // watched, not waited for; any status but 0 means that no program
        // took the link (none is registered, or none is installed).
        auto* process = new QProcess(QCoreApplication::instance());
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        QObject::connect(process, &QProcess::finished, process,
                         [process, failed](int code, QProcess::ExitStatus status) {
                             if (status != QProcess::NormalExit || code != 0)
                                 failed();
                             process->deleteLater();
                         });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            failed();
            process->deleteLater();
        });
        process->start(xdgOpen, {link});
    }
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
            activeOpener->OpenLink(FLink, [label = QPointer<TUrl>(this), link = FLink] {
                if (label && label->OnOpenFailed)
                    label->OnOpenFailed(link);
            });
}

void TUrl::mouseReleaseEvent(QMouseEvent* event)
{
    TLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Connect(this);
}
