// Taking over a file's attributes to its replacement, each best effort
// except the owner.
#include "engine/platform/FileAttributes.h"

#include <linux/fs.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace wandlo {
namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";
// The flags lsattr shows that a new file may take over from the original.
constexpr int kKeptFileFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                               FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL;

void CopyExtendedAttributes(int from, int to)
{
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    for (ssize_t i = 0; i < got; i += static_cast<ssize_t>(std::string_view(names.data() + i).size()) + 1) {
        const char* name = names.data() + i;
        const ssize_t len = ::fgetxattr(from, name, nullptr, 0);
        if (len < 0)
            continue;
        std::vector<char> value(static_cast<std::size_t>(len));
        if (::fgetxattr(from, name, value.data(), value.size()) == len)
            ::fsetxattr(to, name, value.data(), value.size(), 0);  // best effort, as cp -a
    }
}

// Best effort, as cp -a keeps extended attributes; set while the new file
// is still empty, since some flags take effect only then.
void CopyFileFlags(int from, int to)
{
    int original = 0, flags = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &original) != 0 || (original & kKeptFileFlags) == 0 ||
        ::ioctl(to, FS_IOC_GETFLAGS, &flags) != 0)
        return;
    flags = (flags & ~kKeptFileFlags) | (original & kKeptFileFlags);
    ::ioctl(to, FS_IOC_SETFLAGS, &flags);
}

bool RunningAsRoot()
{
    static const bool root = ::geteuid() == 0;
    return root;
}

}  // namespace

// Gives the new file what the original has: owner first (as root), then
// flags, extended attributes and exactly the original's access ACL (none
// when it had none, whatever a default ACL of the directory gave), and the
// permission bits last, since a change of owner clears set-user-ID bits.
// False when the owner or group could not be kept.
bool TakeOverAttributes(int tmp, int original, const struct stat& st, struct stat& made)
{
    (void)!::fchown(tmp, RunningAsRoot() ? st.st_uid : static_cast<uid_t>(-1), st.st_gid);
    CopyFileFlags(original, tmp);
    CopyExtendedAttributes(original, tmp);
    if (::fgetxattr(original, kAccessAcl, nullptr, 0) < 0)
        ::fremovexattr(tmp, kAccessAcl);
    ::fchmod(tmp, st.st_mode & 07777);
    return ::fstat(tmp, &made) == 0 && made.st_uid == st.st_uid && made.st_gid == st.st_gid;
}

}  // namespace wandlo
