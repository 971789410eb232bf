#include "engine/JournalManifest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace wandlo {
namespace {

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

std::string Hex(std::uint64_t value)
{
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

}  // namespace

bool ParseNumber(std::string_view field, std::uint64_t& value, int base)
{
    if (field.empty() || field.size() > 20)
        return false;
    const std::string text(field);
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, base);
    return errno == 0 && *end == '\0' && std::isxdigit(static_cast<unsigned char>(text[0]));
}

namespace {

constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull,
                        kP4 = 0x85EBCA77C2B2AE63ull, kP5 = 0x27D4EB2F165667C5ull;

std::uint64_t Rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
std::uint64_t Round(std::uint64_t acc, std::uint64_t input) { return Rotl(acc + input * kP2, 31) * kP1; }
std::uint64_t Read64(const char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

ContentHasher::ContentHasher() : v_{kP1 + kP2, kP2, 0, 0 - kP1} {}

void ContentHasher::Add(std::string_view bytes)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    size_ += bytes.size();
    if (held_ > 0) {
        const std::size_t take = std::min<std::size_t>(sizeof stripe_ - held_, bytes.size());
        std::memcpy(stripe_ + held_, p, take);
        held_ += take;
        p += take;
        if (held_ < sizeof stripe_)
            return;
        TakeStripe(stripe_);
        held_ = 0;
    }
    for (; end - p >= 32; p += 32)
        TakeStripe(p);
    held_ = static_cast<std::size_t>(end - p);
    std::memcpy(stripe_, p, held_);
}

void ContentHasher::TakeStripe(const char* p)
{
    for (int i = 0; i < 4; ++i)
        v_[i] = Round(v_[i], Read64(p + 8 * i));
}

std::uint64_t ContentHasher::Value() const
{
    std::uint64_t h;
    if (size_ >= 32) {
        h = Rotl(v_[0], 1) + Rotl(v_[1], 7) + Rotl(v_[2], 12) + Rotl(v_[3], 18);
        for (std::uint64_t v : v_)
            h = (h ^ Round(0, v)) * kP1 + kP4;
    } else {
        h = kP5;
    }
    h += size_;
    const char* p = stripe_;
    const char* const end = p + held_;
    for (; end - p >= 8; p += 8)
        h = Rotl(h ^ Round(0, Read64(p)), 27) * kP1 + kP4;
    if (end - p >= 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        h = Rotl(h ^ (std::uint64_t(v) * kP1), 23) * kP2 + kP3;
        p += 4;
    }
    for (; p < end; ++p)
        h = Rotl(h ^ (std::uint64_t(static_cast<unsigned char>(*p)) * kP5), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

std::uint64_t ContentHash(std::string_view bytes)
{
    ContentHasher hasher;
    hasher.Add(bytes);
    return hasher.Value();
}

std::string HeaderRecords(std::time_t time, const std::string& project, unsigned undoOf)
{
    std::string header = "wandlo-runs\t1\ntime\t" + std::to_string(time) + "\nproject\t" + Escape(project) + "\n";
    if (undoOf)
        header += "undo\t" + std::to_string(undoOf) + "\n";
    return header;
}

std::string StoreRecord(const std::string& store) { return "store\t" + Escape(store) + "\n"; }

std::string KeepRecord(const JournalFile& file)
{
    return "keep\t" + std::to_string(file.index) + "\t" + std::to_string(file.originalSize) + "\t" +
           std::to_string(file.newSize) + "\t" + Hex(file.newHash) + "\t" + std::to_string(file.keptFrom) + "\t" +
           Escape(file.kept) + "\t" + Escape(file.target) +
           (file.directory ? "\t" + std::to_string(file.directory->device) + "\t" + std::to_string(file.directory->inode)
                           : "") +
           "\n";
}

std::string OkRecord(unsigned index) { return "ok\t" + std::to_string(index) + "\n"; }

std::string DropRecord(unsigned index) { return "drop\t" + std::to_string(index) + "\n"; }

std::string EndRecord(std::uint32_t total, std::uint32_t files, std::uint64_t bytes)
{
    return "end\t" + std::to_string(total) + "\t" + std::to_string(files) + "\t" + std::to_string(bytes) + "\n";
}

bool ReadManifest(std::string_view text, JournalRun& run)
{
    text = text.substr(0, text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1);  // whole lines only
    std::map<std::uint64_t, std::size_t> byIndex;
    std::vector<bool> dropped;
    std::uint64_t recordedBytes = 0;
    bool first = true, ended = false;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t newline = text.find('\n', start);
        const auto f = Fields(text.substr(start, newline - start));
        start = newline + 1;
        std::uint64_t a = 0, b = 0, c = 0, d = 0, e = 0, device = 0, inode = 0;
        if (first) {
            if (f.size() != 2 || f[0] != "wandlo-runs" || f[1] != "1")
                return false;
            first = false;
        } else if (f.size() == 2 && f[0] == "time" && ParseNumber(f[1], a)) {
            run.time = static_cast<std::time_t>(a);
        } else if (f.size() == 2 && f[0] == "project") {
            run.project = Unescape(f[1]);
        } else if (f.size() == 2 && f[0] == "undo" && ParseNumber(f[1], a)) {
            run.undoOf = static_cast<unsigned>(a);
        } else if (f.size() == 2 && f[0] == "store") {
            run.stores.push_back(Unescape(f[1]));
        } else if ((f.size() == 8 || f.size() == 10) && f[0] == "keep" && ParseNumber(f[1], a) &&
                   ParseNumber(f[2], b) && ParseNumber(f[3], c) && ParseNumber(f[4], d, 16) && ParseNumber(f[5], e) &&
                   e <= b && (f.size() == 8 || (ParseNumber(f[8], device) && ParseNumber(f[9], inode)))) {
            JournalFile file;
            if (f.size() == 10)
                file.directory = DirectoryId{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
            file.index = static_cast<unsigned>(a);
            file.originalSize = b;
            file.newSize = c;
            file.newHash = d;
            file.keptFrom = static_cast<off_t>(e);
            const std::string kept = Unescape(f[6]);
            file.kept = kept[0] == '/' ? kept : run.directory + "/" + kept;
            file.target = Unescape(f[7]);
            byIndex[a] = run.files.size();
            run.files.push_back(std::move(file));
            dropped.push_back(false);
        } else if (f.size() == 2 && (f[0] == "ok" || f[0] == "drop") && ParseNumber(f[1], a) && byIndex.count(a)) {
            if (f[0] == "ok")
                run.files[byIndex[a]].replaced = true;
            else
                dropped[byIndex[a]] = true;
        } else if (f.size() == 4 && f[0] == "end" && ParseNumber(f[1], a) && ParseNumber(f[3], b)) {
            run.total = static_cast<std::uint32_t>(a);
            recordedBytes = b;
            ended = true;
        } else {
            break;  // the rest was cut short
        }
    }
    if (first)
        return false;
    std::vector<JournalFile> kept;
    std::uint64_t bytes = text.size();
    for (std::size_t i = 0; i < run.files.size(); ++i)
        if (!dropped[i]) {
            bytes += run.files[i].originalSize;
            kept.push_back(std::move(run.files[i]));
        }
    run.files = std::move(kept);
    run.bytes = ended ? recordedBytes : bytes;
    return true;
}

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
