/*
 * Names a content's kind by its leading bytes. extension runs each Kind's test over one Content
 * view, group by group in kGroups order, and returns the extension of the first test that holds.
 * Content's reads return false or nullopt instead of leaving the span, so a test need only state
 * its length and expected bytes. Container kinds use helper walks over ISO media boxes, Matroska
 * headers, ZIP local headers, Zstandard skippable frames and compound-file signatures. No state is
 * kept between calls.
 */
#include "filekind/filekind.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "filekind/limits.hpp"

namespace filekind {

namespace {

using namespace std::string_view_literals;

// Bounds-checked reads over the content. Every test states the length its
// kind needs first; these reads check again, so a test that forgets cannot
// read outside the content.
class Content {
public:
    explicit Content(std::span<const uint8_t> b) : b_(b) {}

    size_t len() const { return b_.size(); }
    // Never forms off + n, so a huge offset cannot wrap: with 10 bytes, fits(8, 2) holds, fits(8,
    // 3) fails, and fits(SIZE_MAX, 4) fails rather than wrapping to a small end.
    bool fits(size_t off, size_t n) const { return n <= b_.size() && off <= b_.size() - n; }

    // The content holds the bytes of s from off on.
    bool at(size_t off, std::string_view s) const {
        return fits(off, s.size()) && std::equal(s.begin(), s.end(), b_.begin() + static_cast<ptrdiff_t>(off),
                                                 [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
    }
    bool prefix(std::string_view s) const { return at(0, s); }
    bool byteIs(size_t off, uint8_t v) const { return off < b_.size() && b_[off] == v; }
    std::optional<uint8_t> byte(size_t off) const {
        if (off >= b_.size()) return std::nullopt;
        return b_[off];
    }
    std::optional<uint32_t> le32(size_t off) const {
        if (!fits(off, 4)) return std::nullopt;
        return base::le32(b_.data() + off);
    }
    std::optional<uint32_t> be32(size_t off) const {
        if (!fits(off, 4)) return std::nullopt;
        return uint32_t(b_[off]) << 24 | uint32_t(b_[off + 1]) << 16 | uint32_t(b_[off + 2]) << 8 | uint32_t(b_[off + 3]);
    }
    // Offset of the first s inside [from, to), counted from the content's start.
    std::optional<size_t> find(std::string_view s, size_t from, size_t to) const {
        // Callers may pass a window longer than the content, since to is clamped; an empty range
        // or a needle longer than it gives nullopt. The result is absolute: finding "ab" at the
        // seventh byte of [5, 20) gives 11.
        to = std::min(to, b_.size());
        if (from >= to || s.size() > to - from) return std::nullopt;
        const auto begin = b_.begin() + static_cast<ptrdiff_t>(from);
        const auto end = b_.begin() + static_cast<ptrdiff_t>(to);
        const auto hit = std::search(begin, end, s.begin(), s.end(),
                                     [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
        if (hit == end) return std::nullopt;
        return static_cast<size_t>(hit - b_.begin());
    }

private:
    std::span<const uint8_t> b_;
};

// ISO media boxes (HEIF, AVIF): the major brand, or a compatible brand of a
// multi-image major brand, names the kind.
bool mediaBox(const Content& c, std::string_view brand) {
    // Sixteen bytes at least, so be32(0) below always has a value.
    if (c.len() < 16 || !c.at(4, "ftyp")) return false;
    const uint32_t boxLen = *c.be32(0);
    // The whole box must lie inside the content, and exactly 16 bytes is rejected even with the
    // brand present. Example: a box length of 24 over 20 bytes of content fails here.
    if (c.len() < boxLen || c.len() == 16) return false;
    if (c.at(8, brand)) return true;
    // Compatible brands count only behind a mif1 or msf1 major brand; any other major brand ends
    // the test.
    if (!c.at(8, "mif1") && !c.at(8, "msf1")) return false;
    // The box length is at most the content's, so this visits each group once.
    for (size_t off = 16; off < boxLen; off += 4)
        if (c.at(off, brand)) return true;
    return false;
}

// The document type of a Matroska header: only the first occurrence counts,
// and it must follow the DocType element's ID (42 82) and one length byte.
bool matroska(const Content& c, std::string_view docType) {
    // *i >= 3 keeps *i - 3 from wrapping when the name lies in the first three bytes; the length
    // byte at *i - 1 is not checked.
    const auto i = c.find(docType, 0, kMatroskaWindow);
    return i && *i >= 3 && c.byteIs(*i - 3, 0x42) && c.byteIs(*i - 2, 0x82);
}

// None means no Office Open XML package; Generic means a package whose application folder was not
// found. The docx, xlsx and pptx tests accept neither, so such content falls through to later
// kinds.
enum class Office { None, Word, Ppt, Xl, Generic };

// The member name at p that tells the Office application.
Office officeName(const Content& c, size_t p) {
    if (c.at(p, "word/")) return Office::Word;
    if (c.at(p, "ppt/")) return Office::Ppt;
    if (c.at(p, "xl/")) return Office::Xl;
    return Office::None;
}

// Position of the next local file header within the search window from s,
// counted from s.
std::optional<size_t> nextHeader(const Content& c, size_t s) {
    if (s >= c.len()) return std::nullopt;
    // s is below the length, so c.len() - s is positive and end never passes the content. Example:
    // s = 100 gives end 1,000 in 1,000 bytes, but 6,100 in 100,000 bytes.
    const size_t end = s + std::min(kOfficeSearchWindow, c.len() - s);
    const auto hit = c.find("PK\x03\x04"sv, s, end);
    if (!hit) return std::nullopt;
    return *hit - s;
}

// Office Open XML: the application's folder among the first members, found
// by hopping from one local header to the next as Office writes them.
Office officeOpenXml(const Content& c) {
    if (!c.prefix("PK\x03\x04"sv)) return Office::None;
    if (const Office o = officeName(c, 30); o != Office::None) return o;
    // Each accepted name is at least five bytes at offset 30, so le32(18) below always has a
    // value.
    if (!c.at(30, "[Content_Types].xml") && !c.at(30, "_rels/.rels") && !c.at(30, "docProps") && !c.at(30, "_rels"))
        return Office::None;
    // The first member's compressed size, as Office's own readers take it:
    // 32 bits that wrap.
    size_t s = static_cast<uint32_t>(*c.le32(18) + 49u);
    // Example: a stored size of 1,000 starts the search at 1,049; 0xFFFFFFF0 wraps to 33.
    auto found = nextHeader(c, s);
    if (!found) return Office::None;
    s += *found + 30;
    // The first hop lands on the name of the header found; this search starts there, so the name
    // tested next belongs to the header after it.
    found = nextHeader(c, s);
    if (!found) return Office::None;
    s += *found + 30;
    if (const Office o = officeName(c, s); o != Office::None) return o;
    // A missing fourth header still leaves the content a package, named Generic.
    s += 26;
    found = nextHeader(c, s);
    if (!found) return Office::Generic;
    s += *found + 30;
    const Office o = officeName(c, s);
    return o != Office::None ? o : Office::Generic;
}

// OpenDocument: the stored "mimetype" member first, without extra field,
// holding the media type.
bool openDocument(const Content& c, std::string_view mediaType) {
    // Sizes at 18 and 22 must equal the media type's length, the name length at 26 must be 8 for
    // "mimetype" and the extra length at 28 zero, so the type starts at 38. A short content makes
    // le32 return nullopt, which compares unequal to m. Example: the text type has 39 characters,
    // so content must exceed 77 bytes.
    const size_t m = mediaType.size();
    return c.len() > 38 + m && c.prefix("PK\x03\x04"sv) && c.byteIs(8, 0) && c.byteIs(9, 0) && c.byteIs(26, 0x08) &&
           c.byteIs(27, 0) && c.le32(18) == m && c.le32(22) == m && c.byteIs(28, 0) && c.byteIs(29, 0) &&
           c.at(30, "mimetype") && c.at(38, mediaType);
}

// Zstandard: a frame, possibly behind skippable frames. Each hop moves on by
// at least eight bytes, so the walk is linear in the content.
bool zstandard(const Content& c) {
    size_t pos = 0;
    for (;;) {
        if (c.at(pos, "\x28\xB5\x2F\xFD"sv)) return true;
        // Each hop is at most the bytes left, so pos never passes the length and this cannot wrap;
        // with eight bytes present both le32 reads below have values.
        if (c.len() - pos < 8) return false;
        // The mask ignores the low four bits, so sixteen tag values count as skippable.
        if ((*c.le32(pos) & ~0xFu) != 0x184D2A50u) return false;
        // In 64 bits a size of 0xFFFFFFFF plus the 8-byte head cannot wrap; a size of 0 still
        // moves 8 bytes.
        const uint64_t hop = uint64_t(*c.le32(pos + 4)) + 8;
        if (hop > c.len() - pos) return false;
        pos += static_cast<size_t>(hop);
    }
}

bool compoundWith(const Content& c, std::string_view at512) {
    // From 4 to 513 bytes the signature alone decides, since two bytes at 512 do not fit; from 514
    // bytes on they must match at512. Example: 513 bytes with the signature are named doc, the
    // first compound kind tried.
    return c.len() > 3 && c.prefix("\xD0\xCF\x11\xE0"sv) && (c.len() <= 513 || c.at(512, at512));
}

bool tiffHeader(const Content& c) { return c.prefix("II\x2A\x00"sv) || c.prefix("MM\x00\x2A"sv); }

bool mp4Brand(const Content& c) {
    static constexpr std::array<std::string_view, 28> kBrands = {
        "avc1", "dash", "iso2", "iso3", "iso4", "iso5", "iso6", "isom", "mmp4", "mp41",
        "mp42", "mp4v", "mp71", "MSNV", "NDAS", "NDSC", "NSDC", "NDSH", "NDSM", "NDSP",
        "NDSS", "NDXC", "NDXH", "NDXM", "NDXP", "NDXS", "F4V ", "F4P "};
    return std::any_of(kBrands.begin(), kBrands.end(), [&c](std::string_view b) { return c.at(8, b); });
}

// Captureless lambdas convert to this plain function pointer, which keeps the tables constexpr.
struct Kind {
    std::string_view ext;
    bool (*test)(const Content&);
};

// Within a group the order decides only where two tests hold for the same
// content; the more specific kind comes first (deb before ar, epub before
// zip, the ISO brands before a QuickTime mdat box).
constexpr Kind kApplication[] = {
    {"wasm", [](const Content& c) { return c.len() >= 8 && c.prefix("\x00\x61\x73\x6D\x01\x00\x00\x00"sv); }},
    {"dex", [](const Content& c) { return c.len() > 36 && c.prefix("dex\n") && c.byteIs(36, 0x70); }},
    {"dey", [](const Content& c) {
         // Requires the dex magic 40 bytes in, with the byte the dex test checks at 36 moved by
         // the same 40, to 76.
         return c.len() > 100 && c.prefix("dey\n") && c.at(40, "dex\n") && c.byteIs(76, 0x70);
     }},
};

// cr2 and tif exclude each other on the bytes at 8, so their order does not matter; heif precedes
// avif, so content both accept is named heif.
constexpr Kind kImage[] = {
    {"jpg", [](const Content& c) { return c.len() > 2 && c.prefix("\xFF\xD8\xFF"sv); }},
    {"jp2", [](const Content& c) {
         return c.len() > 12 && c.prefix("\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A\x00"sv);
     }},
    {"png", [](const Content& c) { return c.len() > 3 && c.prefix("\x89PNG"sv); }},
    {"gif", [](const Content& c) { return c.len() > 2 && c.prefix("GIF"); }},
    {"webp", [](const Content& c) { return c.len() > 11 && c.at(8, "WEBP"); }},
    {"cr2", [](const Content& c) { return c.len() > 10 && tiffHeader(c) && c.at(8, "CR\x02"sv); }},
    {"tif", [](const Content& c) { return c.len() > 10 && tiffHeader(c) && !c.at(8, "CR\x02"sv); }},
    {"bmp", [](const Content& c) { return c.len() > 1 && c.prefix("BM"); }},
    {"jxr", [](const Content& c) { return c.len() > 2 && c.prefix("II\xBC"sv); }},
    {"psd", [](const Content& c) { return c.len() > 3 && c.prefix("8BPS"); }},
    {"ico", [](const Content& c) { return c.len() > 3 && c.prefix("\x00\x00\x01\x00"sv); }},
    {"heif", [](const Content& c) { return mediaBox(c, "heic"); }},
    {"dwg", [](const Content& c) { return c.len() > 3 && c.prefix("AC10"); }},
    {"exr", [](const Content& c) { return c.len() > 3 && c.prefix("\x76\x2F\x31\x01"sv); }},
    {"avif", [](const Content& c) { return mediaBox(c, "avif"); }},
};

// mp4 precedes mov, so an ftyp box with a listed major brand is mp4 even where mov's tests would
// also hold.
constexpr Kind kVideo[] = {
    {"mp4", [](const Content& c) { return c.len() > 11 && c.at(4, "ftyp") && mp4Brand(c); }},
    {"m4v", [](const Content& c) { return c.len() > 10 && c.at(4, "ftypM4V"); }},
    {"3gp", [](const Content& c) { return c.len() > 10 && c.at(4, "ftyp3gp"); }},
    {"mkv", [](const Content& c) {
         return c.len() > 3 && c.prefix("\x1A\x45\xDF\xA3"sv) && matroska(c, "matroska");
     }},
    {"webm", [](const Content& c) { return c.len() > 3 && c.prefix("\x1A\x45\xDF\xA3"sv) && matroska(c, "webm"); }},
    {"mov", [](const Content& c) {
         if (c.len() <= 15) return false;
         const bool qt = c.prefix("\x00\x00\x00"sv) && (c.byteIs(3, 0x14) || c.byteIs(3, 0x20)) && c.at(4, "ftypqt");
         // Any content with moov or mdat at 4, or mdat at 12, counts, whatever the bytes before
         // them.
         return qt || c.at(4, "moov") || c.at(4, "mdat") || c.at(12, "mdat");
     }},
    {"avi", [](const Content& c) { return c.len() > 10 && c.prefix("RIFF") && c.at(8, "AVI"); }},
    {"wmv", [](const Content& c) { return c.len() > 9 && c.prefix("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9"sv); }},
    {"mpg", [](const Content& c) {
         // Read before the length check; byte gives nullopt on short content, so the test still
         // ends in false.
         const auto b3 = c.byte(3);
         return c.len() > 3 && c.prefix("\x00\x00\x01"sv) && b3 && *b3 >= 0xB0 && *b3 <= 0xBF;
     }},
    {"flv", [](const Content& c) { return c.len() > 3 && c.prefix("FLV\x01"sv); }},
};

// Runs after the video group, so content already named mp4, m4v or 3gp never reaches m4a.
constexpr Kind kAudio[] = {
    {"mid", [](const Content& c) { return c.len() > 3 && c.prefix("MThd"); }},
    {"mp3", [](const Content& c) { return c.len() > 2 && (c.prefix("ID3") || c.prefix("\xFF\xFB"sv)); }},
    {"m4a", [](const Content& c) { return c.len() > 10 && (c.at(4, "ftypM4A") || c.prefix("M4A ")); }},
    {"ogg", [](const Content& c) { return c.len() > 3 && c.prefix("OggS"); }},
    {"flac", [](const Content& c) { return c.len() > 3 && c.prefix("fLaC"); }},
    {"wav", [](const Content& c) { return c.len() > 11 && c.prefix("RIFF") && c.at(8, "WAVE"); }},
    {"amr", [](const Content& c) { return c.len() > 11 && c.prefix("#!AMR\n"); }},
    {"aac", [](const Content& c) { return c.len() > 1 && (c.prefix("\xFF\xF1"sv) || c.prefix("\xFF\xF9"sv)); }},
    {"aiff", [](const Content& c) { return c.len() > 11 && c.prefix("FORM") && c.at(8, "AIFF"); }},
};

constexpr Kind kFont[] = {
    {"woff", [](const Content& c) { return c.len() > 7 && c.prefix("wOFF\x00\x01\x00\x00"sv); }},
    {"woff2", [](const Content& c) { return c.len() > 7 && c.prefix("wOF2\x00\x01\x00\x00"sv); }},
    {"ttf", [](const Content& c) { return c.len() > 4 && c.prefix("\x00\x01\x00\x00\x00"sv); }},
    {"otf", [](const Content& c) { return c.len() > 4 && c.prefix("OTTO\x00"sv); }},
};

// Each Office Open XML test runs the whole header walk again.
constexpr Kind kDocument[] = {
    {"doc", [](const Content& c) { return compoundWith(c, "\xEC\xA5"sv); }},
    {"docx", [](const Content& c) { return officeOpenXml(c) == Office::Word; }},
    {"xls", [](const Content& c) { return compoundWith(c, "\x09\x08"sv); }},
    {"xlsx", [](const Content& c) { return officeOpenXml(c) == Office::Xl; }},
    {"ppt", [](const Content& c) { return compoundWith(c, "\xA0\x46"sv); }},
    {"pptx", [](const Content& c) { return officeOpenXml(c) == Office::Ppt; }},
    {"odp", [](const Content& c) { return openDocument(c, "application/vnd.oasis.opendocument.presentation"); }},
    {"ods", [](const Content& c) { return openDocument(c, "application/vnd.oasis.opendocument.spreadsheet"); }},
    {"odt", [](const Content& c) { return openDocument(c, "application/vnd.oasis.opendocument.text"); }},
};

constexpr Kind kArchive[] = {
    {"epub", [](const Content& c) { return c.len() >= 32 && c.prefix("PK\x03\x04mimetypeapplication/epub+zip"sv); }},
    {"zip", [](const Content& c) {
         // Nine pairs are accepted for bytes 2 and 3, so every package the document group left
         // unnamed ends here.
         return c.len() > 3 && c.prefix("PK") && (c.byteIs(2, 0x03) || c.byteIs(2, 0x05) || c.byteIs(2, 0x07)) &&
                (c.byteIs(3, 0x04) || c.byteIs(3, 0x06) || c.byteIs(3, 0x08));
     }},
    {"tar", [](const Content& c) { return c.len() > 261 && c.at(257, "ustar"); }},
    {"rar", [](const Content& c) {
         return c.len() > 6 && c.prefix("Rar!\x1A\x07"sv) && (c.byteIs(6, 0x00) || c.byteIs(6, 0x01));
     }},
    {"gz", [](const Content& c) { return c.len() >= 3 && c.prefix("\x1F\x8B\x08"sv); }},
    {"bz2", [](const Content& c) { return c.len() >= 3 && c.prefix("BZh"); }},
    {"7z", [](const Content& c) { return c.len() >= 6 && c.prefix("7z\xBC\xAF\x27\x1C"sv); }},
    {"xz", [](const Content& c) { return c.len() >= 6 && c.prefix("\xFD" "7zXZ\x00"sv); }},
    {"zst", [](const Content& c) { return zstandard(c); }},
    {"pdf", [](const Content& c) { return c.len() >= 4 && c.prefix("%PDF"); }},
    {"exe", [](const Content& c) { return c.len() >= 2 && c.prefix("MZ"); }},
    {"swf", [](const Content& c) {
         return c.len() > 2 && (c.byteIs(0, 0x43) || c.byteIs(0, 0x46)) && c.at(1, "WS");
     }},
    {"rtf", [](const Content& c) { return c.len() >= 5 && c.prefix("{\\rtf"); }},
    {"eot", [](const Content& c) {
         return c.len() > 35 && c.at(34, "LP") &&
                (c.at(8, "\x02\x00\x01"sv) || c.at(8, "\x01\x00\x00"sv) || c.at(8, "\x02\x00\x02"sv));
     }},
    {"ps", [](const Content& c) { return c.len() >= 2 && c.prefix("%!"); }},
    {"sqlite", [](const Content& c) { return c.len() >= 4 && c.prefix("SQLi"); }},
    {"nes", [](const Content& c) { return c.len() >= 4 && c.prefix("NES\x1A"sv); }},
    {"crx", [](const Content& c) { return c.len() >= 4 && c.prefix("Cr24"); }},
    {"cab", [](const Content& c) { return c.len() > 3 && (c.prefix("MSCF") || c.prefix("ISc(")); }},
    {"deb", [](const Content& c) { return c.len() >= 21 && c.prefix("!<arch>\ndebian-binary"); }},
    {"ar", [](const Content& c) { return c.len() >= 7 && c.prefix("!<arch>"); }},
    {"Z", [](const Content& c) { return c.len() > 1 && (c.prefix("\x1F\xA0"sv) || c.prefix("\x1F\x9D"sv)); }},
    {"lz", [](const Content& c) { return c.len() >= 4 && c.prefix("LZIP"); }},
    {"rpm", [](const Content& c) { return c.len() > 96 && c.prefix("\xED\xAB\xEE\xDB"sv); }},
    {"elf", [](const Content& c) { return c.len() > 52 && c.prefix("\x7F" "ELF"sv); }},
    {"dcm", [](const Content& c) { return c.len() > 131 && c.at(128, "DICM"); }},
    {"iso", [](const Content& c) { return c.len() > 32773 && c.at(32769, "CD001"); }},
    {"macho", [](const Content& c) {
         return c.len() > 3 && (c.prefix("\xFE\xED\xFA\xCF"sv) || c.prefix("\xFE\xED\xFA\xCE"sv) ||
                                c.prefix("\xBE\xBA\xFE\xCA"sv) || c.prefix("\xCF\xFA\xED\xFE"sv) ||
                                c.prefix("\xCE\xFA\xED\xFE"sv) || c.prefix("\xCA\xFE\xBA\xBE"sv));
     }},
};

// Each array becomes a span that keeps its own length; this order is the order extension tries.
constexpr std::span<const Kind> kGroups[] = {kApplication, kImage, kVideo, kAudio, kFont, kDocument, kArchive};

}  // namespace

std::string_view extension(std::span<const uint8_t> content) {
    const Content c(content);
    if (c.len() == 0) return "-";
    for (const std::span<const Kind> group : kGroups)
        for (const Kind& kind : group)
            if (kind.test(c)) return kind.ext;
    return "-";
}

}  // namespace filekind
