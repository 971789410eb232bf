// Reading a file in pieces, the same on every system: the system's own
// file access opens it and reads each piece (AppendFromFile).
#include "engine/files/FileAccess.h"
#include "engine/files/FileReading.h"

#include <algorithm>

namespace wandlo {

bool FileReader::ReadMore(std::string& out, std::size_t most)
{
    const std::size_t before = out.size();
    AppendFromFile(fd_, std::min(most, left_), out, path_);
    const std::size_t got = out.size() - before;
    // A file that shrank meanwhile ends where its bytes end.
    left_ = got == 0 ? 0 : left_ - got;
    return got != 0;
}

std::string ReadWholeFile(const std::string& path, FileStamp* stamp)
{
    FileReader reader(path, stamp);
    std::string bytes;
    reader.ReadMore(bytes, reader.Left());
    return bytes;
}

}  // namespace wandlo
