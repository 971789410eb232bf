// Renders the main window idle, during a run and with the error box, and the
// add-files and project dialogs, to PNG files, with the fonts the program
// really uses. They show the program at work in /home/benutzer/Texte, the
// kind of directory a user has, and no path of the machine that made them.
#include "app/Application.h"
#include "app/Ersetzen.h"
#include "app/FileDialog.h"
#include "app/Hinzufuegen.h"
#include "app/ProjectDialog.h"
#include "controls/HListBox.h"
#include "controls/Label.h"

#include <QDir>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace {

constexpr const char* kNeutralHome = "/home/benutzer";

bool WriteProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

// A mount namespace of this process alone, with an empty file system laid
// over /home that nothing outside it sees; as root, or in a user namespace
// of its own. Only before any thread is started.
bool EnterPrivateHome(std::string& why)
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            why = std::string("unshare: ") + std::strerror(errno);
            return false;
        }
        if (!WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            std::fprintf(stderr, "wandlo-screenshots: der eigene Namensraum nimmt die Benutzerkennung nicht an: %s\n",
                         std::strerror(errno));
            std::exit(1);  // no file could be written under an unmapped id
        }
    }
    // Nothing mounted here may reach the system's own mount table.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/home", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=64m") != 0) {
        why = std::string("mount: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Where the pictures are made and where they go. Where no namespace of its
// own can be had, the directory goes below a temporary one, removed at the
// end, and the pictures show that one's path.
class Place {
public:
    explicit Place(const QString& out)
    {
        QDir().mkpath(out);
        // The output directory stays reachable when /home is covered.
        outFd_ = ::open(QFile::encodeName(out).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        std::string why;
        if (outFd_ >= 0 && EnterPrivateHome(why)) {
            home_ = QString::fromLatin1(kNeutralHome);
            out_ = QStringLiteral("/proc/self/fd/%1").arg(outFd_);
        } else {
            char scratch[] = "/tmp/wandlo-bilder-XXXXXX";
            if (!::mkdtemp(scratch)) {
                std::perror("wandlo-screenshots: mkdtemp");
                std::exit(1);
            }
            scratch_ = QString::fromLocal8Bit(scratch);
            home_ = scratch_ + QString::fromLatin1(kNeutralHome);
            out_ = out;
            std::fprintf(stderr, "wandlo-screenshots: kein eigener Namensraum (%s); die Bilder zeigen %s\n",
                         why.c_str(), qPrintable(home_));
        }
        QDir().mkpath(Work());
        // The runs' journal stays in the private home as well.
        qputenv("HOME", QFile::encodeName(home_));
        qputenv("XDG_STATE_HOME", QFile::encodeName(home_ + QStringLiteral("/.local/state")));
        QDir::setCurrent(Work());  // the add-files dialog opens here
    }
    ~Place()
    {
        if (!scratch_.isEmpty())
            QDir(scratch_).removeRecursively();
        if (outFd_ >= 0)
            ::close(outFd_);
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    QString Work() const { return home_ + QStringLiteral("/Texte"); }
    QString Picture(const char* name) const { return out_ + QChar('/') + QString::fromLatin1(name); }

private:
    int outFd_ = -1;
    QString home_, out_, scratch_;
};

// Saves the error box instead of waiting for a click.
class CapturingDialogs : public QtDialogs {
public:
    explicit CapturingDialogs(QString file) : file_(std::move(file)) {}
    void ShowError(QWidget* parent, const QString& message) override
    {
        const auto box = wandlo::ErrorBox(parent, message);
        box->show();
        box->grab().save(file_);
    }

private:
    QString file_;
};

}  // namespace

int main(int argc, char** argv)
{
    // Before the application object, which may start threads.
    const Place place(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots"));
    TApplication app(argc, argv);
    const QString work = place.Work();
    app.SetDialogs(std::make_unique<CapturingDialogs>(place.Picture("error-box.png")));
    for (const char* name : {"angebot.txt", "rechnung.txt"})
        std::ofstream((work + "/" + name).toStdString(), std::ios::binary) << std::string(300000, 'a');
    for (const char* name : {"preise.wdl", "preise.wvn", "preise.wto", "adressen.wdl", "adressen.wvn", "adressen.wto"})
        std::ofstream((work + "/" + name).toStdString(), std::ios::binary) << "";
    QDir(work).mkdir(QStringLiteral("archiv"));

    TForm1 form;
    Form1 = &form;
    TAddForm addForm(form.ListBox1, &form);
    AddForm = &addForm;
    form.show();
    form.grab().save(place.Picture("idle.png"));
    addForm.show();
    addForm.grab().save(place.Picture("add-files.png"));
    addForm.hide();

    TProjectDialog projectDialog(TFileDialog(TFileDialog::Open), work + QStringLiteral("/preise.wdl"), &form);
    projectDialog.show();
    projectDialog.grab().save(place.Picture("project-open.png"));
    projectDialog.hide();
    form.ListBox1->AddLine(work + QStringLiteral("/*.txt"));
    form.Memo1->setPlainText(QStringLiteral("a\nFirma Müller\n"));
    form.Memo2->setPlainText(QStringLiteral("b\nMüller & Söhne GmbH\n"));
    bool taken = false;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (!taken && form.Running() && form.LZahl->text().toInt() > 1000) {
            form.grab().save(place.Picture("running.png"));
            taken = true;
        }
    });
    during.start(0);
    form.BtnErs->click();

    // A read-only target ends the next run with the error box.
    const QString readOnly = work + QStringLiteral("/rechnung.txt");
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
    form.BtnErs->click();
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    std::printf("idle.png add-files.png project-open.png running.png error-box.png\n");
    return taken ? 0 : 1;
}
