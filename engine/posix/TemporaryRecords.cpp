// Records of temporaries as files of the state directory's "temps". A
// record starts with "wandlo-temps 1 HOST BOOT-ID PID-NAMESPACE" and holds
// one line per step:
//   t SEQ DIR-DEVICE DIR-INODE NAME PATH-LENGTH PATH   before the name is tried
//   m SEQ DEVICE INODE BIRTH-SECONDS BIRTH-NANOSECONDS [GENERATION]
//                                                      once the file is made
//   g SEQ                                              once the name is free again
// Each line is one write, so a kill leaves whole lines. A record that grows
// large is written anew with the temporaries still open. Its process holds
// it locked (flock) while it lives: a lock that another holds tells a live
// process whatever its id, start time and header seem to say from here.
#include "engine/files/TemporaryRecords.h"

#include "engine/files/FileAccess.h"
#include "engine/files/KeptOriginals.h"
#include "engine/files/OwnDirectory.h"
#include "engine/platform/FileCalls.h"
#include "engine/platform/PosixFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <shared_mutex>
#include <sstream>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace wandlo {

namespace {

constexpr char kMagic[] = "wandlo-temps";
constexpr char kNewSuffix[] = ".new";
constexpr char kRecords[] = "temps";
// Not O_TRUNC: a record of that name may be a live process's, seen from
// another process-id namespace or machine; it is emptied once locked.
constexpr int kRecordFlags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
// A record this long is written anew with only the open temporaries, at
// most a few hundred lines.
constexpr std::size_t kRecordLimit = 64 << 10;

// What tells a process apart from every other one, now and after it ended.
struct Owner {
    pid_t pid = 0;
    std::uint64_t start = 0;  // clock ticks after boot, /proc/PID/stat field 22
    std::string host, boot, pidNamespace;
};

// Records are read and written by the system's calls themselves: they are
// no part of the file access that a run's calls stand for.
bool WriteText(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ReadText(int fd, std::size_t most, std::string& text)
{
    text.resize(most);
    std::size_t used = 0;
    while (used < most) {
        const ssize_t n = ::read(fd, text.data() + used, most - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    text.resize(used);
    return true;
}

// The file's first line; false with errno set when it cannot be read.
bool FirstLineOf(const std::string& path, std::string& line)
{
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || !ReadText(fd.get(), 1024, line))
        return false;
    line.resize(std::min(line.size(), line.find('\n')));
    return true;
}

enum class Process { Absent, Found, Unknown };

// The process with this id and its start time. One that ended and was not
// reaped (a zombie) is absent: it holds no file any more.
Process StartTimeOf(pid_t pid, std::uint64_t& start)
{
    std::string stat;
    if (!FirstLineOf("/proc/" + std::to_string(pid) + "/stat", stat))
        return errno == ENOENT || errno == ESRCH ? Process::Absent : Process::Unknown;
    // The name in parentheses may hold anything; the fields after it do not.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return Process::Unknown;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    if (fields >> field && (field == "Z" || field == "X"))
        return Process::Absent;
    for (int i = 4; i < 22 && fields >> field; ++i) {
    }
    return fields >> start ? Process::Found : Process::Unknown;
}

// A word without blanks, as the header line holds it.
std::string Word(std::string text)
{
    for (char& c : text)
        if (c <= ' ')
            c = '?';
    return text.empty() ? "?" : text;
}

Owner ThisProcess()
{
    Owner self;
    self.pid = ::getpid();
    if (StartTimeOf(self.pid, self.start) != Process::Found)
        self.start = 0;
    struct utsname names {};
    ::uname(&names);
    self.host = Word(names.nodename);
    std::string boot;
    FirstLineOf("/proc/sys/kernel/random/boot_id", boot);
    self.boot = Word(boot);
    char link[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    self.pidNamespace = Word(n > 0 ? std::string(link, static_cast<std::size_t>(n)) : "");
    return self;
}

std::string RecordName(const Owner& owner) { return std::to_string(owner.pid) + "-" + std::to_string(owner.start); }

std::string HeaderOf(const Owner& owner)
{
    return std::string(kMagic) + " 1 " + owner.host + " " + owner.boot + " " + owner.pidNamespace + "\n";
}

// The record, whose lock was free, is of an ended process: on this
// machine, after a reboot, or in this process-id namespace with no process
// of its id and start time. On another machine or in another namespace
// that cannot be told (where locks are only local, a free lock proves
// nothing about another machine's process).
bool ProvablyGone(const Owner& recorded, const Owner& self)
{
    if (recorded.host != self.host || recorded.host == "?")
        return false;
    if (recorded.boot != self.boot)
        return recorded.boot != "?" && self.boot != "?";
    if (recorded.pidNamespace != self.pidNamespace || recorded.pidNamespace == "?")
        return false;
    std::uint64_t start = 0;
    const Process found = StartTimeOf(recorded.pid, start);
    return found == Process::Absent || (found == Process::Found && start != recorded.start);
}

std::string Trimmed(const std::string& path)
{
    return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

std::string IntentLine(TemporaryEntry seq, dev_t device, ino_t inode, const std::string& name,
                       const std::string& path)
{
    char start[128];
    std::snprintf(start, sizeof start, "t %" PRIu64 " %ju %ju ", seq, static_cast<std::uintmax_t>(device),
                  static_cast<std::uintmax_t>(inode));
    return start + name + " " + std::to_string(path.size()) + " " + path + "\n";
}

// The file's identity and time of birth (0 when the file system keeps
// none); without a time of birth, the inode's generation where the file
// system tells it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t bornSeconds = 0;
    std::uint32_t bornNanoseconds = 0;
    bool generationKnown = false;
    std::uint32_t generation = 0;
};

void ReadGeneration(int fd, FileIdentity& file)
{
    int generation = 0;
    file.generationKnown = ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0;
    file.generation = static_cast<std::uint32_t>(generation);
}

bool Describe(int directory, const char* name, int flags, FileIdentity& made, struct statx& sx)
{
    if (::statx(directory, name, flags, STATX_TYPE | STATX_INO | STATX_UID | STATX_NLINK | STATX_BTIME, &sx) != 0)
        return false;
    made.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    made.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME) {
        made.bornSeconds = sx.stx_btime.tv_sec;
        made.bornNanoseconds = sx.stx_btime.tv_nsec;
    }
    return true;
}

// A record file of this process, opened and locked before it is emptied;
// -1 when it cannot be locked. One whose lock another holds is left as it
// is; one made where no lock can be taken goes again, as it could not tell
// that its process lives.
int OpenLockedRecord(int directory, const std::string& name)
{
    Fd fd(::openat(directory, name.c_str(), kRecordFlags, 0600));
    if (fd.get() < 0)
        return -1;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            ::unlinkat(directory, name.c_str(), 0);
        return -1;
    }
    return ::ftruncate(fd.get(), 0) == 0 ? fd.release() : -1;
}

std::string MadeLine(TemporaryEntry seq, const FileIdentity& made)
{
    char line[160];
    std::snprintf(line, sizeof line, "m %" PRIu64 " %ju %ju %" PRId64 " %" PRIu32, seq,
                  static_cast<std::uintmax_t>(made.device), static_cast<std::uintmax_t>(made.inode), made.bornSeconds,
                  made.bornNanoseconds);
    return line + (made.generationKnown ? " " + std::to_string(made.generation) : std::string()) + "\n";
}

class OwnRecord;
OwnRecord& Record();

// This process's own record, made when its first temporary is. A process
// made by fork starts a record of its own; a change of the state directory
// (another $XDG_STATE_HOME) starts one there. Lines are written by many
// workers at once (each is one write at the end of the file); only a new
// record waits for every write under way.
class OwnRecord {
public:
    // The process's id is asked once, and again only in a child of fork,
    // not for every line.
    OwnRecord() : pid_(::getpid())
    {
        ::pthread_atfork(nullptr, nullptr, [] { Record().pid_.store(::getpid(), std::memory_order_relaxed); });
    }

    TemporaryEntry Intend(int directory, const std::string& directoryPath, const std::string& name)
    {
        return Enter(directory, directoryPath, name, -1);
    }

    // A file made without a name, to be given `name`: its intent and its
    // identity go out as one write, before the name is tried.
    TemporaryEntry IntendMade(int directory, const std::string& directoryPath, const std::string& name, int fd)
    {
        return Enter(directory, directoryPath, name, fd);
    }

    void Made(TemporaryEntry seq, int fd)
    {
        FileIdentity made;
        if (seq == 0 || !IdentityOfMade(fd, made))
            return;
        const std::string line = MadeLine(seq, made);
        const std::shared_lock<std::shared_mutex> writing(file_);
        if (!IsCurrent() || !Open(seq) || !Append(line))
            return;
        const std::lock_guard<std::mutex> lock(entries_);
        const auto found = open_.find(seq);
        if (found != open_.end())
            found->second += line;
    }

    void Forget(TemporaryEntry seq)
    {
        if (seq == 0)
            return;
        {
            const std::shared_lock<std::shared_mutex> writing(file_);
            {
                const std::lock_guard<std::mutex> lock(entries_);
                if (open_.erase(seq) == 0)
                    return;
            }
            if (!IsCurrent() || !Append("g " + std::to_string(seq) + "\n") || written_ <= kRecordLimit)
                return;
        }
        const std::unique_lock<std::shared_mutex> alone(file_);
        if (IsCurrent() && written_ > kRecordLimit)
            WriteAnew();
    }

    // At a normal end every temporary is gone; one that could not be
    // removed keeps the record for a later run.
    ~OwnRecord()
    {
        if (fd_.get() >= 0 && open_.empty() && IsCurrent())
            ::unlinkat(directory_.get(), name_.c_str(), 0);
    }

private:
    // The intent's line, and the made file's after it when `fd` is open.
    TemporaryEntry Enter(int directory, const std::string& directoryPath, const std::string& name, int fd)
    {
        struct stat dir;
        if (directoryPath.empty() || directoryPath[0] != '/' || ::fstat(directory, &dir) != 0)
            return 0;
        FileIdentity made;
        const bool described = fd >= 0 && IdentityOfMade(fd, made);
        const std::shared_lock<std::shared_mutex> writing = Ready();
        if (!writing.owns_lock())
            return 0;
        TemporaryEntry seq;
        {
            const std::lock_guard<std::mutex> lock(entries_);
            seq = next_++;
        }
        std::string lines = IntentLine(seq, dir.st_dev, dir.st_ino, name, Trimmed(directoryPath));
        if (described)
            lines += MadeLine(seq, made);
        if (!Append(lines))
            return 0;
        const std::lock_guard<std::mutex> lock(entries_);
        open_[seq] = std::move(lines);
        return seq;
    }

    static bool IdentityOfMade(int fd, FileIdentity& made)
    {
        struct statx sx;
        if (!Describe(fd, "", AT_EMPTY_PATH, made, sx))
            return false;
        if (made.bornSeconds == 0)
            ReadGeneration(fd, made);
        return true;
    }

    bool IsCurrent() const { return fd_.get() >= 0 && self_.pid == Pid(); }

    pid_t Pid() const { return pid_.load(std::memory_order_relaxed); }

    bool Open(TemporaryEntry seq)
    {
        const std::lock_guard<std::mutex> lock(entries_);
        return open_.count(seq) != 0;
    }

    // Writing, on the record for the state directory that is in force now;
    // not locked when there is none.
    std::shared_lock<std::shared_mutex> Ready()
    {
        const std::vector<std::string> candidates = StateDirectories();
        const std::string wanted = candidates.empty() ? "" : candidates.front();
        {
            std::shared_lock<std::shared_mutex> writing(file_);
            if (IsCurrent() && wanted == source_)
                return writing;
            if (Failed(wanted))
                return {};
        }
        {
            const std::unique_lock<std::shared_mutex> alone(file_);
            if ((!IsCurrent() || wanted != source_) && !Failed(wanted))
                Start(candidates);
        }
        std::shared_lock<std::shared_mutex> writing(file_);
        if (!IsCurrent() || wanted != source_)
            writing.unlock();
        return writing;
    }

    // No state directory took this process's record for `wanted`: it is
    // not tried again for each temporary.
    bool Failed(const std::string& wanted) const { return failedIn_ == Pid() && failed_ == wanted; }

    // A new record, in the first state directory that can take it.
    void Start(const std::vector<std::string>& candidates)
    {
        fd_.reset(-1);
        source_.clear();
        {
            const std::lock_guard<std::mutex> lock(entries_);
            open_.clear();
        }
        if (self_.pid != Pid())
            self_ = ThisProcess();
        failed_ = candidates.empty() ? "" : candidates.front();
        failedIn_ = self_.pid;
        if (self_.start == 0)
            return;
        for (const std::string& candidate : candidates) {
            std::string problem;
            directory_.reset(OpenOwnDirectory(candidate + "/" + kRecords, 2, true, problem));
            if (directory_.get() < 0)
                continue;
            name_ = RecordName(self_);
            fd_.reset(OpenLockedRecord(directory_.get(), name_));
            written_ = 0;
            if (fd_.get() >= 0 && Append(HeaderOf(self_))) {
                source_ = candidates.front();
                failedIn_ = 0;
                return;
            }
            fd_.reset(-1);
        }
    }

    bool Append(const std::string& line)
    {
        if (!WriteText(fd_.get(), line))
            return false;
        written_ += line.size();
        return true;
    }

    // The open temporaries' lines in a new record, put over the old one.
    void WriteAnew()
    {
        const std::string fresh = name_ + kNewSuffix;
        Fd fd(OpenLockedRecord(directory_.get(), fresh));
        std::string text = HeaderOf(self_);
        {
            const std::lock_guard<std::mutex> lock(entries_);
            for (const auto& entry : open_)
                text += entry.second;
        }
        if (fd.get() < 0 || !WriteText(fd.get(), text) ||
            ::renameat(directory_.get(), fresh.c_str(), directory_.get(), name_.c_str()) != 0) {
            ::unlinkat(directory_.get(), fresh.c_str(), 0);
            return;
        }
        fd_.reset(fd.release());
        written_ = text.size();
    }

    // Shared by each line's write, alone to start a record or write it anew.
    std::shared_mutex file_;
    std::atomic<pid_t> pid_;  // this process's, set anew in a child of fork
    Owner self_;
    std::string source_;  // the state directory asked for when the record was made
    Fd directory_;  // the records' directory, checked as the state directory is
    std::string name_;
    Fd fd_;  // locked while this process lives
    std::string failed_;  // the state directory asked for when no record could be made
    pid_t failedIn_ = 0;  // the process that could not make it
    std::atomic<std::size_t> written_{0};
    std::mutex entries_;
    TemporaryEntry next_ = 1;
    std::map<TemporaryEntry, std::string> open_;  // the lines of each open temporary
};

OwnRecord& Record()
{
    static OwnRecord record;
    return record;
}

// A temporary as a record of an ended process names it.
struct Recorded {
    dev_t directoryDevice = 0;
    ino_t directoryInode = 0;
    std::string name, directory;
    bool made = false;
    FileIdentity file;
};

struct RecordText {
    Owner owner;
    std::map<TemporaryEntry, Recorded> open;
};

// Reads one line after its kind and sequence number; false when the line
// is damaged or, with `in` at its end, cut short.
bool ParseLine(const std::string& kind, TemporaryEntry seq, std::size_t textSize, std::istringstream& in,
               RecordText& record)
{
    if (kind == "t") {
        Recorded entry;
        std::uintmax_t device = 0, inode = 0;
        std::size_t length = 0;
        if (!(in >> device >> inode >> entry.name >> length) || in.get() != ' ' || length > textSize)
            return false;
        entry.directory.resize(length);
        if (!in.read(entry.directory.data(), static_cast<std::streamsize>(length)) || in.get() != '\n' ||
            entry.directory.empty() || entry.directory[0] != '/' || entry.directory.find('\0') != std::string::npos)
            return false;
        entry.directoryDevice = static_cast<dev_t>(device);
        entry.directoryInode = static_cast<ino_t>(inode);
        record.open[seq] = std::move(entry);
        return true;
    }
    if (kind == "m") {
        std::uintmax_t device = 0, inode = 0;
        FileIdentity made;
        if (!(in >> device >> inode >> made.bornSeconds >> made.bornNanoseconds))
            return false;
        if (in.peek() == ' ')
            made.generationKnown = static_cast<bool>(in >> made.generation);
        if (in.get() != '\n')
            return false;
        made.device = static_cast<dev_t>(device);
        made.inode = static_cast<ino_t>(inode);
        const auto found = record.open.find(seq);
        if (found != record.open.end()) {
            found->second.made = true;
            found->second.file = made;
        }
        return true;
    }
    if (kind == "g" && in.get() == '\n') {
        record.open.erase(seq);
        return true;
    }
    return false;
}

// Parses a record; false when it is not one or is damaged (then it is left
// as it is and nothing it names is touched). A last line cut short is one
// its process had not finished writing, and does not count.
bool ParseRecord(const std::string& written, RecordText& record)
{
    const std::string text = written.substr(0, written.rfind('\n') + 1);
    std::istringstream in(text);
    std::string magic, version;
    if (!(in >> magic >> version >> record.owner.host >> record.owner.boot >> record.owner.pidNamespace) ||
        magic != kMagic || version != "1" || in.get() != '\n')
        return false;
    for (std::string kind; in >> kind;) {
        TemporaryEntry seq = 0;
        if (!(in >> seq) || !ParseLine(kind, seq, text.size(), in, record))
            return in.eof();
    }
    return true;
}

// "PID-START", and ".new" after it for a record being written anew.
bool ParseRecordName(const std::string& name, Owner& owner, bool& fresh)
{
    unsigned long pid = 0;
    unsigned long long start = 0;
    int used = 0;
    if (std::sscanf(name.c_str(), "%lu-%llu%n", &pid, &start, &used) != 2 || name[0] < '0' || name[0] > '9')
        return false;
    const std::string rest = name.substr(static_cast<std::size_t>(used));
    fresh = rest == kNewSuffix;
    if (!rest.empty() && !fresh)
        return false;
    if (RecordName(Owner{static_cast<pid_t>(pid), start, {}, {}, {}}) != name.substr(0, static_cast<std::size_t>(used)))
        return false;
    owner.pid = static_cast<pid_t>(pid);
    owner.start = start;
    return true;
}

enum class Outcome { Removed, Absent, Unknown };

// The file found under the entry's name, with its device and inode, was
// born when the recorded one was: by its time of birth, else by its
// inode's generation. Without either an inode used again cannot be told.
bool SameBirth(int directory, const Recorded& entry, const FileIdentity& found)
{
    if (entry.file.bornSeconds != 0 && found.bornSeconds != 0)
        return found.bornSeconds == entry.file.bornSeconds && found.bornNanoseconds == entry.file.bornNanoseconds;
    if (!entry.file.generationKnown)
        return false;
    const Fd file(::openat(directory, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    FileIdentity now;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || st.st_dev != found.device || st.st_ino != found.inode)
        return false;
    ReadGeneration(file.get(), now);
    return now.generationKnown && now.generation == entry.file.generation;
}

// Removes the temporary when it is provably the one recorded; Absent when
// the name no longer holds it, Unknown when its directory cannot be found.
Outcome RemoveIfOurs(const Recorded& entry, std::vector<std::string>& removed)
{
    Fd directory(::open(entry.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat dir;
    if (directory.get() < 0 || ::fstat(directory.get(), &dir) != 0 || dir.st_dev != entry.directoryDevice ||
        dir.st_ino != entry.directoryInode)
        return Outcome::Unknown;
    struct statx sx;
    FileIdentity found;
    if (!entry.made || !IsTemporaryName(entry.name) ||
        !Describe(directory.get(), entry.name.c_str(), AT_SYMLINK_NOFOLLOW, found, sx))
        return Outcome::Absent;
    if (!S_ISREG(sx.stx_mode) || sx.stx_uid != ::geteuid() || sx.stx_nlink != 1 || found.device != entry.file.device ||
        found.inode != entry.file.inode || !SameBirth(directory.get(), entry, found))
        return Outcome::Absent;
    if (::unlinkat(directory.get(), entry.name.c_str(), 0) != 0)
        return errno == ENOENT ? Outcome::Absent : Outcome::Unknown;
    removed.push_back(entry.directory + (entry.directory == "/" ? "" : "/") + entry.name);
    return Outcome::Removed;
}

// What is left of a record: its header and the temporaries still unknown.
std::string RemainingText(const RecordText& record)
{
    std::string text = HeaderOf(record.owner);
    for (const auto& [seq, entry] : record.open) {
        text += IntentLine(seq, entry.directoryDevice, entry.directoryInode, entry.name, entry.directory);
        if (entry.made)
            text += MadeLine(seq, entry.file);
    }
    return text;
}

// The temporaries of one record, when its process has ended; the record
// is held locked meanwhile, so that two runs do not work on it at once.
void CleanRecord(int temps, const std::string& name, const Owner& self, std::vector<std::string>& removed)
{
    Owner named;
    bool fresh = false;
    if (!ParseRecordName(name, named, fresh) || (named.pid == self.pid && named.start == self.start))
        return;
    Fd fd(::openat(temps, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st, now;
    std::string text;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !OwnFileProblem(name, st).empty() ||
        ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstatat(temps, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_ino != st.st_ino || now.st_dev != st.st_dev ||
        !ReadText(fd.get(), static_cast<std::size_t>(st.st_size), text))
        return;
    RecordText record;
    if (!ParseRecord(text, record))
        return;
    record.owner.pid = named.pid;
    record.owner.start = named.start;
    if (!ProvablyGone(record.owner, self))
        return;
    // A record cut short while it was written anew: the record itself has it all.
    if (fresh) {
        ::unlinkat(temps, name.c_str(), 0);
        return;
    }
    for (auto it = record.open.begin(); it != record.open.end();)
        it = RemoveIfOurs(it->second, removed) == Outcome::Unknown ? std::next(it) : record.open.erase(it);
    if (record.open.empty()) {
        ::unlinkat(temps, name.c_str(), 0);
        return;
    }
    const std::string rest = RemainingText(record);
    if (rest.size() != text.size() && ::lseek(fd.get(), 0, SEEK_SET) == 0 && WriteText(fd.get(), rest))
        (void)!::ftruncate(fd.get(), static_cast<off_t>(rest.size()));
}

}  // namespace

namespace {

constexpr int kCreateFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Links the unnamed file under its name: by its descriptor, which needs a
// privilege on older kernels, else through /proc.
bool Name(int unnamed, int directory, const std::string& name)
{
    if (::linkat(unnamed, "", directory, name.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
    return ::linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

// Made without a name first where the file system can, and recorded with
// its identity in one write: a kill before it is named leaves nothing, and
// the workers that make such files never change the directory. Elsewhere
// recorded, made under its name, and its identity recorded. `unnamed`
// tells which.
int CreateRecordedTemporary(int directory, const std::string& directoryPath, std::string& name, TemporaryEntry& entry,
                            bool& unnamed)
{
    const FileCalls& calls = ActiveFileCalls();
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = NewTemporaryName();
        Fd file(calls.openat(directory, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
        unnamed = file.get() >= 0;
        if (unnamed) {
            entry = Record().IntendMade(directory, directoryPath, name, file.get());
            return file.release();
        }
        entry = Record().Intend(directory, directoryPath, name);
        file.reset(calls.openat(directory, name.c_str(), kCreateFlags, 0600));
        if (file.get() >= 0) {
            Record().Made(entry, file.get());
            return file.release();
        }
        const int cause = errno;
        ForgetTemporary(entry);
        entry = 0;
        errno = cause;
        if (cause != EEXIST)
            return -1;
    }
    return -1;
}

int NameRecordedTemporary(int fd, int directory, const std::string& directoryPath, std::string& name,
                          TemporaryEntry& entry)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (Name(fd, directory, name))
            return 0;
        const int cause = errno;
        if (cause != EEXIST)
            return cause;
        // Taken meanwhile: recorded again under a fresh name before it is tried.
        ForgetTemporary(entry);
        name = NewTemporaryName();
        entry = Record().Intend(directory, directoryPath, name);
        Record().Made(entry, fd);
    }
    return EEXIST;
}

void ForgetTemporary(TemporaryEntry entry) { Record().Forget(entry); }

std::vector<std::string> RemoveStaleTemporaries()
{
    std::vector<std::string> removed;
    const Owner self = ThisProcess();
    for (const std::string& candidate : StateDirectories()) {
        std::string problem;
        const int records = OpenOwnDirectory(candidate + "/" + kRecords, 2, false, problem);
        DIR* dir = records >= 0 ? ::fdopendir(records) : nullptr;
        if (!dir) {
            if (records >= 0)
                ::close(records);
            continue;
        }
        std::vector<std::string> names;
        while (const dirent* found = ::readdir(dir))
            names.emplace_back(found->d_name);
        for (const std::string& name : names)
            CleanRecord(::dirfd(dir), name, self, removed);
        ::closedir(dir);
    }
    return removed;
}

}  // namespace wandlo
