#include "controls/Url.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace {

// Runs a helper program, watched, not waited for: `finished` gets its
// output (unless `channels` forwards it) when it ended normally with
// status 0; `failed` is called when it could not start, ended otherwise or
// crashed.
void RunWatched(const QString& program, const QStringList& arguments, QProcess::ProcessChannelMode channels,
                std::function<void(const QByteArray&)> finished, std::function<void()> failed)
{
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProcessChannelMode(channels);
    QObject::connect(process, &QProcess::finished, process,
                     [process, finished, failed](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (status == QProcess::NormalExit && code == 0)
                             finished(process->readAllStandardOutput());
                         else
                             failed();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        failed();
    });
    process->start(program, arguments);
}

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
        // With no program registered for a local file's type, xdg-open
        // hands the file to whatever it finds, a text editor in a terminal
        // for an HTML page; the user is told instead.
        const QUrl url(link);
        const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
        if (!url.isLocalFile() || xdgMime.isEmpty()) {
            Open(xdgOpen, link, failed);
            return;
        }
        const QString type = QMimeDatabase().mimeTypeForFile(url.toLocalFile()).name();
        RunWatched(
            xdgMime, {QStringLiteral("query"), QStringLiteral("default"), type}, QProcess::ForwardedErrorChannel,
            [xdgOpen, link, failed](const QByteArray& program) {
                if (program.trimmed().isEmpty())
                    failed();
                else
                    Open(xdgOpen, link, failed);
            },
            [xdgOpen, link, failed] { Open(xdgOpen, link, failed); });  // no answer: xdg-open may still find one
    }

private:
    // xdg-open may run as long as the program it starts; any status but 0
    // means that no program took the link.
    static void Open(const QString& xdgOpen, const QString& link, std::function<void()> failed)
    {
        RunWatched(
            xdgOpen, {link}, QProcess::ForwardedChannels, [](const QByteArray&) {}, failed);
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
