/*
 * Turns a run's records into manifest lines, and manifest text back into a JournalRun. Writing is
 * done by free functions that return finished lines with their paths escaped. For reading, a
 * ManifestReader splits the text into whole lines and sends each by its first field to the method
 * for that kind of record; a line that fails adds to the run's damage and reading goes on. Order
 * counts: a store record has to come before the keep records that name a path in it, and a keep
 * record before its ok or drop. The size in an end record can also be had from the manifest's tail
 * alone.
 */
#include "engine/journal/JournalManifest.h"

#include "engine/base/CodePage.h"
#include "engine/platform/JournalFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <cstdint>
#include <map>

namespace wandlo {
namespace {

// The backslash is escaped too, so that Unescape can tell a tab, written as \t, from a name that
// really holds a backslash and a t, written as \\t.
std::string Escape(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Takes a backslash and the character after it together, so \\t gives a backslash and a t and no
// tab. Input that Escape never writes is not refused: an unknown pair such as \x gives x, and a
// lone backslash at the end stays.
std::string Unescape(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char c = field[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Empty fields are kept, so a line with N tabs gives N + 1 fields and even an empty line gives
// one; that is why Record may look at f[0] unasked. The fields are views into the line and must
// not outlive its text.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

// Has a fixed width because Keep refuses a hash that is not 16 digits long: 255 becomes
// 00000000000000ff. The buffer's 17th byte is for the terminator.
std::string Hex(std::uint64_t value)
{
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

}  // namespace

// The first line is the one Read compares word for word before it accepts a text, so the two have
// to change together.
std::string HeaderRecords(std::time_t time, const std::string& project, unsigned undoOf)
{
    std::string header = "wandlo-runs\t1\ntime\t" + std::to_string(time) + "\nproject\t" + Escape(project) + "\n";
    if (undoOf)
        header += "undo\t" + std::to_string(undoOf) + "\n";
    return header;
}

std::string StoreRecord(const std::string& store) { return "store\t" + Escape(store) + "\n"; }

// The reader tells the optional groups by position and by the number of fields, 8, 10 or 14. So
// `left` is written only together with `directory`; alone it would make 12 fields, which Keep
// takes for damage.
std::string KeepRecord(const JournalFile& file)
{
    return "keep\t" + std::to_string(file.index) + "\t" + std::to_string(file.originalSize) + "\t" +
           std::to_string(file.newSize) + "\t" + Hex(file.newHash) + "\t" + std::to_string(file.keptFrom) + "\t" +
           Escape(file.kept) + "\t" + Escape(file.target) +
           (file.directory ? "\t" + std::to_string(file.directory->device) + "\t" + std::to_string(file.directory->inode)
                           : "") +
           (file.directory && file.left ? "\t" + std::to_string(file.left->file.device) + "\t" +
                                              std::to_string(file.left->file.inode) + "\t" +
                                              std::to_string(file.left->links) + "\t" +
                                              std::to_string(file.left->keptDevice)
                                        : "") +
           "\n";
}

std::string OkRecord(unsigned index) { return "ok\t" + std::to_string(index) + "\n"; }

std::string DropRecord(unsigned index) { return "drop\t" + std::to_string(index) + "\n"; }

std::string EndRecord(std::uint32_t total, std::uint32_t files, std::uint64_t bytes)
{
    return "end\t" + std::to_string(total) + "\t" + std::to_string(files) + "\t" + std::to_string(bytes) + "\n";
}

namespace {

constexpr std::uint64_t kMostBytes = INT64_MAX;  // no file is larger

// For the fixed parts of damage messages; paths are added to them as they are.
std::string T(std::string_view utf8) { return ActiveCodePage().FromUtf8(utf8); }

// A plain name in a directory: not empty, no separator, not "." or "..".
bool IsPlainName(std::string_view name)
{
    // The name is joined to a run's directory or follows a store's path, so a separator or ".." in
    // it would lead to a place outside.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(kNotInNames) == std::string_view::npos;
}

// The name a store the run made has: ".wandlo-runs/NUMBER-XXXXXX", an
// absolute path without "." or "..".
bool IsStoreName(const std::string& store, unsigned number)
{
    // A "." or ".." at the very end has no slash after it and gets past this test, but it fails
    // below, where the last name must be the run's number, a dash and six characters.
    if (store.empty() || store[0] != '/' || store.find("/./") != std::string::npos ||
        store.find("/../") != std::string::npos)
        return false;
    const std::size_t slash = store.rfind('/');
    const std::string name = store.substr(slash + 1);
    const std::string prefix = std::to_string(number) + "-";
    const std::string parent = store.substr(0, slash);
    const std::size_t up = parent.rfind('/');
    // For run 12 the prefix is "12-", so a last name like 12-a1B2c3 fits with 3 + 6 = 9
    // characters. The dash belongs to the prefix so that a store of run 123 does not pass for one
    // of run 12.
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
           IsPlainName(name) && up != std::string::npos && parent.substr(up + 1) == ".wandlo-runs";
}

// A store the run made, by its name and where it lies: in the user's own
// ".wandlo-runs" at a file system's top (a directory on another device
// than its parent's, or "/"), all on one device; none when it is not.
std::optional<std::uint64_t> OwnStoreDevice(const std::string& store, unsigned number)
{
    // The name is tested first, so StoreDevice is asked only about paths of the right form.
    if (!IsStoreName(store, number))
        return std::nullopt;
    return StoreDevice(store);
}

// Reads one manifest line after another.
class ManifestReader {
public:
    explicit ManifestReader(JournalRun& run) : run_(run) {}

    // False when the first line is no manifest's.
    bool Read(std::string_view text);

private:
    using FieldList = std::vector<std::string_view>;
    void Record(const FieldList& f);
    void Keep(const FieldList& f);
    void Mark(const FieldList& f);
    void End(const FieldList& f);
    bool Number(std::string_view field, std::uint64_t& value, std::uint64_t most, const char* what);
    void Damage(const std::string& why);
    void CheckKept(const std::string& path, std::uint64_t index, std::uint64_t from,
                   std::optional<std::uint64_t> storeDevice);

    // The caller's run, filled as the lines are read; its number and directory must be set before,
    // since stores and kept names are checked against them.
    JournalRun& run_;
    // Counts from 1, and the header line counts too, so it fits the number an editor shows.
    std::size_t line_ = 0;
    // From a record's number to its place in run_.files; holds until Read closes the gaps of
    // dropped files at the end.
    std::map<std::uint64_t, std::size_t> byIndex_;
    // Runs parallel to run_.files. A dropped file is only marked here, because erasing it at once
    // would shift the places byIndex_ holds.
    std::vector<bool> dropped_;
    // Numbers of keep records that were refused, so that an ok or drop for one of them is not
    // reported as a second damage.
    std::vector<std::uint64_t> damagedIndices_;
    std::vector<std::uint64_t> storeDevices_;  // of run_.stores, one each
    std::uint64_t recordedBytes_ = 0;
    bool ended_ = false;
    bool damaged_ = false;  // the line in work
};

// Only the first reason is kept for a line, so the checks can run on after a failure and the line
// still adds a single entry. Read clears the mark before each line.
void ManifestReader::Damage(const std::string& why)
{
    if (damaged_)
        return;
    damaged_ = true;
    run_.damage.push_back(T("Zeile ") + std::to_string(line_) + ": " + why);
}

// `most` itself is allowed. After false, `value` must not be used: it may hold a number that was
// read but is too large.
bool ManifestReader::Number(std::string_view field, std::uint64_t& value, std::uint64_t most, const char* what)
{
    if (ParseNumber(field, value) && value <= most)
        return true;
    Damage(T(what) + T(" ist keine gültige Zahl"));
    return false;
}

bool ManifestReader::Read(std::string_view text)
{
    const std::size_t whole = text.rfind('\n');
    // From "a\nb" this leaves "a\n". A text without any line break becomes empty, and with no line
    // counted Read then returns false.
    text = text.substr(0, whole == std::string_view::npos ? 0 : whole + 1);  // whole lines only
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t newline = text.find('\n', start);
        const std::string_view line = text.substr(start, newline - start);
        start = newline + 1;
        ++line_;
        damaged_ = false;
        const FieldList f = Fields(line);
        if (line_ == 1) {
            if (f.size() != 2 || f[0] != "wandlo-runs" || f[1] != "1")
                return false;
            continue;
        }
        // A system call would take a path only up to the null byte, so the path checked and the
        // path used could differ.
        if (line.find('\0') != std::string_view::npos) {
            Damage(T("enthält ein Nullbyte"));
            continue;
        }
        Record(f);
    }
    if (line_ == 0)
        return false;
    std::vector<JournalFile> kept;
    // An estimate for a run without an end record: 500 bytes of manifest and originals of 1000 and
    // 2000 bytes, the second dropped, give 1500.
    std::uint64_t bytes = text.size();
    for (std::size_t i = 0; i < run_.files.size(); ++i)
        if (!dropped_[i]) {
            // The size must be read before the next statement moves the file away.
            bytes += run_.files[i].originalSize;
            kept.push_back(std::move(run_.files[i]));
        }
    run_.files = std::move(kept);
    run_.bytes = ended_ ? recordedBytes_ : bytes;
    return true;
}

// The records with more than one value check their own number of fields; what is left has exactly
// one value. A repeated time, project or undo record replaces the earlier one.
void ManifestReader::Record(const FieldList& f)
{
    std::uint64_t value = 0;
    if (f[0] == "keep")
        return Keep(f);
    if (f[0] == "ok" || f[0] == "drop")
        return Mark(f);
    if (f[0] == "end")
        return End(f);
    if (f.size() != 2)
        return Damage(T("unbekannter Eintrag"));
    if (f[0] == "time") {
        if (Number(f[1], value, static_cast<std::uint64_t>(INT64_MAX), "die Zeit"))
            run_.time = static_cast<std::time_t>(value);
    } else if (f[0] == "project") {
        run_.project = Unescape(f[1]);
    } else if (f[0] == "undo") {
        if (Number(f[1], value, UINT32_MAX, "die Nummer des Laufs"))
            run_.undoOf = static_cast<unsigned>(value);
    } else if (f[0] == "store") {
        std::string store = Unescape(f[1]);
        // Only stores accepted here can be named by later keep records. Both lists grow together,
        // since Keep finds a store's device by the store's place in the list.
        if (const std::optional<std::uint64_t> device = OwnStoreDevice(store, run_.number)) {
            run_.stores.push_back(std::move(store));
            storeDevices_.push_back(*device);
        } else {
            Damage(T("die Ablage ") + store + T(" gehört nicht zu diesem Lauf"));
        }
    } else {
        Damage(T("unbekannter Eintrag"));
    }
}

// keep I SIZE NEWSIZE NEWHASH FROM KEPT TARGET [DEVICE INODE [FILEDEVICE
// FILEINODE LINKS KEPTDEVICE]], and fields after them that a later version
// adds; a group that is there only in part is damage.
void ManifestReader::Keep(const FieldList& f)
{
    if (f.size() < 8 || f.size() == 9 || (f.size() > 10 && f.size() < 14))
        return Damage(T("der Eintrag hat nicht seine acht, zehn oder vierzehn Felder"));
    std::uint64_t index = 0, size = 0, newSize = 0, hash = 0, from = 0, device = 0, inode = 0;
    std::uint64_t fileDevice = 0, fileInode = 0, links = 0, keptDevice = 0;
    // Read first and remembered apart from the line's damage, so that a record refused for another
    // reason can still be noted by its number.
    const bool indexed = Number(f[1], index, UINT32_MAX, "die Nummer der Datei");
    // The first record with a number stays in force, and later ok or drop lines act on that one.
    if (indexed && byIndex_.count(index))
        Damage(T("die Nummer der Datei steht schon in Zeile ") + std::to_string(run_.files[byIndex_[index]].line));
    Number(f[2], size, kMostBytes, "die Größe des Originals");
    Number(f[3], newSize, kMostBytes, "die neue Größe");
    // The cast is needed because isxdigit is undefined for a negative char, which a byte above 127
    // can be.
    const auto hexDigit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (f[4].size() != 16 || !std::all_of(f[4].begin(), f[4].end(), hexDigit) || !ParseNumber(f[4], hash, 16))
        Damage(T("der Hash ist keine Zahl aus 16 Hex-Ziffern"));
    // A start equal to the size is allowed; it stands for an empty original after a header.
    if (Number(f[5], from, kMostBytes, "der Anfang des Originals") && from > size)
        Damage(T("der Anfang des Originals liegt hinter seinem Ende"));
    const std::string kept = Unescape(f[6]);
    const std::string target = Unescape(f[7]);
    std::string keptPath;
    std::optional<std::uint64_t> storeDevice;
    // A plain name lies in the run's directory. Anything else must be a plain name directly below
    // a store that an earlier line entered, and takes that store's device along.
    if (IsPlainName(kept)) {
        keptPath = JoinPath(run_.directory, kept);
    } else {
        const std::size_t slash = kept.rfind('/');
        const auto store = slash == std::string::npos
                               ? run_.stores.end()
                               : std::find(run_.stores.begin(), run_.stores.end(), kept.substr(0, slash));
        if (store != run_.stores.end() && IsPlainName(kept.substr(slash + 1))) {
            keptPath = kept;
            storeDevice = storeDevices_[static_cast<std::size_t>(store - run_.stores.begin())];
        } else {
            Damage(T("das Original ") + kept + T(" liegt nicht im Journal dieses Laufs"));
        }
    }
    if (!IsAbsolutePath(target))
        Damage(T("die Datei ") + target + T(" ist kein absoluter Pfad"));
    if (f.size() >= 10) {
        Number(f[8], device, UINT64_MAX, "das Gerät des Verzeichnisses");
        Number(f[9], inode, UINT64_MAX, "der Inode des Verzeichnisses");
    }
    if (f.size() >= 14) {
        Number(f[10], fileDevice, UINT64_MAX, "das Gerät der Datei");
        Number(f[11], fileInode, UINT64_MAX, "der Inode der Datei");
        Number(f[12], links, UINT64_MAX, "die Zahl der Verknüpfungen");
        Number(f[13], keptDevice, UINT64_MAX, "das Gerät des Originals");
    }
    // This check looks at the files themselves, so it is left for lines whose fields are all in
    // order; only then is keptPath sure to be set.
    if (!damaged_ && indexed)
        CheckKept(keptPath, index, from, storeDevice);
    // Asked again because CheckKept may have found damage as well. Nothing of a refused line gets
    // into run_.files.
    if (damaged_) {
        if (indexed)
            damagedIndices_.push_back(index);
        return;
    }
    JournalFile file;
    if (f.size() >= 10)
        file.directory = InodeId{device, inode};
    if (f.size() >= 14)
        file.left = LeftFile{{fileDevice, fileInode}, links,
                             keptDevice};
    file.index = static_cast<unsigned>(index);
    file.originalSize = size;
    file.newSize = newSize;
    file.newHash = hash;
    file.keptFrom = from;
    file.kept = keptPath;
    file.target = target;
    file.line = line_;
    // The place is taken before the file is added, so it is the new file's own. dropped_ has to
    // grow with the list.
    byIndex_[index] = run_.files.size();
    run_.files.push_back(std::move(file));
    dropped_.push_back(false);
}

// The journal names each kept original after its record's number, in the
// run's directory or in a store on the device of the file it kept; the
// original starts after the header of an in-place write's proven copy, or
// at the start.
void ManifestReader::CheckKept(const std::string& path, std::uint64_t index, std::uint64_t from,
                               std::optional<std::uint64_t> storeDevice)
{
    // Only an original in a store needs the device test. When the entry is missing there are no
    // facts, and the test is passed over.
    const std::optional<EntryFacts> kept = storeDevice ? EntryAt(path) : std::nullopt;
    // Compared as text, so the original of record 7 must be named "7" and not "07". The header of
    // a kept copy is looked at only when the record gives a start other than 0.
    if (SplitPath(path).second != std::to_string(index))
        Damage(T("das Original ") + path + T(" ist nicht das Original der Datei mit der Nummer ") + std::to_string(index));
    else if (kept && kept->id.device != *storeDevice)
        Damage(T("das Original ") + path + T(" liegt nicht auf dem Dateisystem seiner Ablage"));
    else if (const auto start = from != 0 ? ProvenOriginalStart(path) : std::nullopt;
             from != 0 && (!start || static_cast<std::uint64_t>(*start) != from))
        Damage(T("das Original in ") + path + T(" beginnt nicht bei Byte ") + std::to_string(from));
}

// ok I | drop I
void ManifestReader::Mark(const FieldList& f)
{
    std::uint64_t index = 0;
    // If Number has already given its reason, Damage ignores this one, so this text appears for a
    // wrong number of fields.
    if (f.size() != 2 || !Number(f[1], index, UINT32_MAX, "die Nummer der Datei"))
        return Damage(T("der Eintrag nennt keine Nummer einer Datei"));
    const auto found = byIndex_.find(index);
    if (found == byIndex_.end()) {
        // One that names a damaged record is already told.
        if (std::find(damagedIndices_.begin(), damagedIndices_.end(), index) == damagedIndices_.end())
            Damage(T("keine Datei hat die Nummer ") + std::to_string(index));
        return;
    }
    // The two marks are independent: a file with both an ok and a drop is left out at the end of
    // Read.
    if (f[0] == "ok")
        run_.files[found->second].replaced = true;
    else
        dropped_[found->second] = true;
}

// end TOTAL FILES BYTES
void ManifestReader::End(const FieldList& f)
{
    std::uint64_t total = 0, files = 0, bytes = 0;
    if (f.size() != 4)
        return Damage(T("der Eintrag hat nicht seine vier Felder"));
    // The values are taken together or not at all. The number of files is checked but not stored.
    const bool numbers = Number(f[1], total, UINT32_MAX, "die Zahl der Ersetzungen") &&
                         Number(f[2], files, UINT32_MAX, "die Zahl der Dateien") &&
                         Number(f[3], bytes, kMostBytes, "die Größe");
    if (numbers) {
        run_.total = static_cast<std::uint32_t>(total);
        recordedBytes_ = bytes;
        // From here on Read uses the recorded size and not its own sum. An end record that is
        // refused leaves the run without a total, like one that did not end.
        ended_ = true;
    }
}

}  // namespace

bool ReadManifest(std::string_view text, JournalRun& run)
{
    return ManifestReader(run).Read(text);
}

// The tail may begin in the middle of a line, since only what follows the last line break but one
// is looked at: "ok\t3\nend\t5\t2\t900\n" gives 900. If the last line itself is cut at its start,
// its first field is not "end" and there is no result.
std::optional<std::uint64_t> EndRecordBytes(std::string_view tail)
{
    if (tail.empty() || tail.back() != '\n')
        return std::nullopt;
    tail.remove_suffix(1);
    const std::size_t start = tail.rfind('\n');
    const auto fields = Fields(tail.substr(start == std::string_view::npos ? 0 : start + 1));
    std::uint64_t bytes = 0;
    if (fields.size() == 4 && fields[0] == "end" && ParseNumber(fields[3], bytes))
        return bytes;
    return std::nullopt;
}

}  // namespace wandlo
