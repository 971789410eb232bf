// Writes the benchmark's second corpus, unlike the first: German prose with
// umlauts and sparse matches ("Wasser" about once in 1,500 words, "über" in
// all three letter cases), drawn by a fixed generator so every run gets the
// same bytes. Under DIR:
//   utf8-lf/, utf8-crlf/, cp1252/  the same 1,000 files of 100 KB: UTF-8
//                                  with LF, UTF-8 with CR LF, Windows-1252
//                                  with CR LF
//   source/                        1,000 files of 100 KB of source-like LF text
//   matches/matches.txt            ten million "Wasser" in one LF file
//   huge/huge.txt                  1 GB (a little more) of UTF-8 prose with LF
//   tree/dNNN/fNNNN.txt            100,000 files of about 1 KB in 100
//                                  directories, each with one "Wasser"
// With --small every size is a tenth or less, for a quick check of the bench.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// "über" stands in this list twice and so is drawn twice as often as most other words. "Wasser" is
// left out on purpose of its frequency: it comes from kWater, and a copy here would make the
// matches dense.
const std::vector<std::string> kWords = {
    "der", "die", "das", "und", "ist", "nicht", "mit", "für", "über", "auf", "dem", "den", "im",
    "ein", "eine", "sich", "auch", "noch", "nach", "wie", "aber", "schon", "wenn", "dann", "vor",
    "Straße", "Mädchen", "größer", "schön", "Fluss", "Brücke", "Ufer", "Regen", "Wolken", "früh",
    "spät", "Häuser", "Bäume", "Wald", "Wiese", "Müller", "Bürger", "Tür", "öffnen", "hören",
    "fährt", "läuft", "Gefühl", "Stadt", "Land", "Wetter", "heute", "morgen", "gestern", "Seen",
    "Meer", "Himmel", "Sonne", "Nacht", "Tag", "Zeit", "Jahr", "Weg", "Haus", "Garten", "Küche",
    "Größe", "Maß", "weiß", "groß", "süß", "Fuß", "grüßen", "müssen", "können", "dürfen", "möchte",
    "wäre", "hätte", "Ärger", "Öl", "Übung", "zwölf", "fünf", "Schüler", "Lehrer", "Bücher", "lesen",
    "schreiben", "Brief", "Post", "Zug", "Bahnhof", "Kirche", "Markt", "Platz", "Dorf", "Berg",
    "Tal", "Stein", "Sand", "Wind", "Schnee", "Eis", "kalt", "warm", "leise", "laut", "langsam",
    "schnell", "über", "zwischen", "unter", "neben", "hinter", "während", "obwohl", "weil", "dass"};
// These supply the form "ÜBER"; Capitalised supplies "Über" and kWords the lower-case one.
const std::vector<std::string> kHeadings = {"ÜBER DAS WETTER", "KAPITEL", "ÜBER DIE STADT",
                                            "AM UFER", "DER WALD", "ÜBER BÄUME UND SEEN"};
const std::vector<std::string> kQuotes = {"Er sagte: „Das kostet 12 €.“", "Sie rief – ganz leise – „Komm!“",
                                          "„Über Nacht“, schrieb sie, „kam der Regen.“"};
// Listed twice, the plain word gets half of the draws. "Wasserfall" also holds "Wasser", while
// "Trinkwasser" holds it only when case is ignored.
const std::vector<std::string> kWater = {"Wasser", "Wasser", "Wasserfall", "Trinkwasser"};
const std::vector<std::string> kNames = {"pegel", "stand", "hoehe", "menge", "zaehler", "puffer",
                                         "wert", "index", "grenze", "faktor", "summe", "laenge"};
const std::vector<std::string> kTypes = {"int", "size_t", "double", "const char *", "bool"};

// One state serves all the draws, so an added, dropped or reordered draw changes all the text
// generated after it. It must not start at zero, since the shifts and XORs below would then give
// zero for ever.
std::uint64_t state = 0x9E3779B97F4A7C15ULL;
std::uint32_t Next()
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Drops the low 11 bits and keeps the 32 above them.
    return static_cast<std::uint32_t>(state >> 11);
}
// The list must not be empty, as its size is the divisor.
const std::string& Pick(const std::vector<std::string>& list) { return list[Next() % list.size()]; }

// The first letter in upper case; the umlauts are two bytes in UTF-8.
std::string Capitalised(std::string word)
{
    static const std::vector<std::pair<std::string, std::string>> umlauts = {
        {"ä", "Ä"}, {"ö", "Ö"}, {"ü", "Ü"}};
    // The prefix is compared and replaced as a whole two-byte sequence: "öffnen" becomes "Öffnen".
    // A word that starts with a capital matches neither this loop nor the ASCII range below and is
    // returned as it is.
    for (const auto& [lower, upper] : umlauts)
        if (word.compare(0, lower.size(), lower) == 0)
            return upper + word.substr(lower.size());
    if (word[0] >= 'a' && word[0] <= 'z')
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

// Takes two draws whichever list is chosen, one for the choice and one for the word.
std::string Word() { return Next() % 1500 == 0 ? Pick(kWater) : Pick(kWords); }

std::string Sentence()
{
    // One sentence in 40 is a quotation, returned whole with its own punctuation. These bring in
    // the characters beyond Latin-1 that To1252 has to map.
    if (Next() % 40 == 0)
        return Pick(kQuotes);
    std::string sentence = Capitalised(Word());
    // Five to 14 words follow the first, giving sentences of 6 to 15 words.
    for (std::uint32_t n = 5 + Next() % 10; n > 0; --n)
        sentence += ' ' + Word();
    return sentence + (Next() % 8 == 0 ? "?" : ".");
}

// A paragraph of sentences wrapped at 72 bytes, now and then under a heading.
std::string Paragraph()
{
    std::string text;
    if (Next() % 10 == 0)
        text += Pick(kHeadings) + "\n\n";
    // Kept across the sentences, so that a new sentence goes on in the line where the last one
    // ended.
    std::string line;
    for (std::uint32_t n = 3 + Next() % 6; n > 0; --n) {
        std::string sentence = Sentence();
        std::size_t start = 0;
        while (start < sentence.size()) {
            std::size_t end = sentence.find(' ', start);
            // The last word has no space after it; its end is then the sentence's size, and start
            // moves past that and ends the loop.
            if (end == std::string::npos)
                end = sentence.size();
            const std::string word = sentence.substr(start, end - start);
            // The limit counts bytes, so an umlaut takes two of the 72. A line of 66 bytes still
            // takes a word of 5 (66 + 1 + 5 = 72), but a word of 6 starts a new line. The test for
            // an empty line keeps a blank line from being written before an overlong word.
            if (!line.empty() && line.size() + 1 + word.size() > 72) {
                text += line + '\n';
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            start = end + 1;
        }
    }
    return text + line + "\n\n";
}

// Adds whole paragraphs until the size is reached, so the result is usually a little longer than
// asked and ends with a blank line.
std::string Prose(std::size_t size)
{
    std::string text;
    while (text.size() < size)
        text += Paragraph();
    return text;
}

// A function of C-like source with a German comment, LF line ends.
std::string Function()
{
    const std::string name = Pick(kNames) + "_" + Pick(kNames);
    // The names are plain ASCII; umlauts and "Wasser" can reach the source text only through this
    // sentence and the words in the trailing comments of case 3.
    std::string text = "/* " + Sentence() + " */\n";
    text += "static " + Pick(kTypes) + " " + name + "(const struct station *s, int " + Pick(kNames) + ")\n{\n";
    // Three to 12 statements, each of one of five shapes with equal chance. The names are drawn
    // before the shape and may be the same; the text only has to look like source, not to compile.
    for (std::uint32_t n = 3 + Next() % 10; n > 0; --n) {
        const std::string a = Pick(kNames), b = Pick(kNames);
        switch (Next() % 5) {
        case 0: text += "    if (s->" + a + " > " + b + ") {\n        return s->" + a + " - " + b + ";\n    }\n"; break;
        case 1: text += "    for (size_t i = 0; i < " + a + "; ++i)\n        " + b + " += werte[i] * faktor;\n"; break;
        case 2: text += "    printf(\"" + Capitalised(a) + ": %d\\n\", " + b + ");\n"; break;
        case 3: text += "    " + a + " = " + b + "(s, " + std::to_string(Next() % 100) + ");  // " + Word() + " " + Word() + "\n"; break;
        default: text += "\t" + a + "->" + b + " = NULL;\n"; break;
        }
    }
    return text + "}\n\n";
}

std::string Source(std::size_t size)
{
    std::string text;
    while (text.size() < size)
        text += Function();
    return text;
}

// Expects bare LF ends: a CR LF already in the text would come out as CR CR LF.
std::string WithCrLf(const std::string& text)
{
    std::string out;
    // Room for one line end in 30 bytes; with shorter lines the string just grows.
    out.reserve(text.size() + text.size() / 30);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// UTF-8 to Windows-1252: Latin-1 as it is, and the few others the corpus uses.
std::string To1252(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += text[i++];
            continue;
        }
        std::uint32_t code = 0;
        // Two-byte form: "ü" is C3 BC, giving (03 << 6) | 3C = FC, which is also its Windows-1252
        // byte. Any other lead byte is read as a three-byte form, such as "€", E2 82 AC, giving
        // 20AC. The text must therefore be complete UTF-8 without four-byte characters, as the
        // following bytes are read unchecked.
        if ((byte & 0xE0) == 0xC0) {
            code = ((byte & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
            i += 2;
        } else {
            code = ((byte & 0x0F) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                   (static_cast<unsigned char>(text[i + 2]) & 0x3F);
            i += 3;
        }
        switch (code) {
        case 0x20AC: out += '\x80'; break;  // €
        case 0x201E: out += '\x84'; break;  // „
        case 0x201C: out += '\x93'; break;  // “
        case 0x2013: out += '\x96'; break;  // –
        default:
            // A word added to the lists with a character that has no mapping here stops the
            // program instead of being cut to a wrong byte.
            if (code > 0xFF)
                throw std::runtime_error("no Windows-1252 byte for U+" + std::to_string(code));
            out += static_cast<char>(code);
        }
    }
    return out;
}

void Write(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    // Binary, so that no platform turns LF into CR LF and makes the line-end variants alike.
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Flushed here because the destructor would swallow a write error, and a full disk would leave
    // a short file unnoticed.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// The format must take exactly one int: "f%04d.txt" with 7 gives "f0007.txt".
std::string Numbered(const char* format, int n)
{
    char name[32];
    std::snprintf(name, sizeof name, format, n);
    return name;
}

}  // namespace

int main(int argc, char** argv)
{
    // The count is tested first, so argv[2] is read only when it exists. A third argument other
    // than --small falls through to the usage message.
    const bool small = argc == 3 && std::string(argv[2]) == "--small";
    if (argc != 2 && !small) {
        std::fprintf(stderr, "usage: make_prose DIR [--small]\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const int files = small ? 100 : 1000;
    for (int f = 0; f < files; ++f) {
        const std::string name = Numbered("f%04d.txt", f);
        // Drawn once and then converted, so the three variants hold the same words and matches and
        // differ only in encoding and line ends.
        const std::string text = Prose(100 * 1000);
        Write(root / "utf8-lf" / name, text);
        Write(root / "utf8-crlf" / name, WithCrLf(text));
        Write(root / "cp1252" / name, WithCrLf(To1252(text)));
        Write(root / "source" / name, Source(100 * 1000));
    }
    std::string many;
    // Ten words a line: 1,000,000 lines give the ten million matches at 70 bytes a line, about 70
    // MB.
    for (int line = 0, lines = small ? 100000 : 1000000; line < lines; ++line)
        many += "Wasser Wasser Wasser Wasser Wasser Wasser Wasser Wasser Wasser Wasser\n";
    Write(root / "matches" / "matches.txt", many);
    {
        std::filesystem::create_directories(root / "huge");
        std::ofstream huge(root / "huge" / "huge.txt", std::ios::binary);
        const std::size_t size = small ? std::size_t(64) << 20 : std::size_t(1) << 30;
        for (std::size_t written = 0; written < size;) {
            // New prose for each block of about 1 MB: the file does not repeat itself, and the
            // whole gigabyte is never held in memory. The real block size is counted, so the file
            // ends with the block that reaches the size.
            const std::string block = Prose(1 << 20);
            huge << block;
            written += block.size();
        }
    }
    // The fixed last sentence ensures a match in each file, which 900 bytes of prose with one
    // kWater draw in 1,500 words would seldom have.
    for (int d = 0, dirs = small ? 10 : 100; d < dirs; ++d)
        for (int f = 0, each = small ? 100 : 1000; f < each; ++f)
            Write(root / "tree" / Numbered("d%03d", d) / Numbered("f%04d.txt", f),
                  Prose(900) + "Das Wasser steigt.\n");
    return 0;
}
