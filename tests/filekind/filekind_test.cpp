/*
 * Checks filekind::extension, which names a file kind from the leading bytes of some content,
 * against a table of contents and expected extensions, where "-" means no kind is named. The
 * helpers at the top build that content: fixture reads real files from the SORVANE_FIXTURES
 * directory, while padded, with, localHeader and mediaBox assemble headers byte by byte in memory.
 * Each of the three tests calls cases() and so rebuilds the table, fixtures included. One test
 * compares every result, one checks that each of the 78 kinds is some case's expected value, and
 * one runs every prefix of every case to exercise the length checks. Cases whose description says
 * a kind "is tried first" fix the order in which overlapping signatures are tested.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "filekind/filekind.hpp"
#include "support/files.hpp"

namespace {

using namespace std::string_literals;

// Returns the fixture's bytes, or an empty string when the read gives nothing.
std::string fixture(const std::string& name) {
    const std::string bytes = testsupport::readFile(std::string(SORVANE_FIXTURES) + "/filekind/" + name);
    // A missing or empty fixture is recorded as a failure but does not stop the run. Its case then
    // gets empty content, which the table expects to be "-", so it also fails as a mismatch.
    if (bytes.empty()) ADD_FAILURE() << "missing fixture " << name;
    return bytes;
}

// head, then zero bytes up to size.
std::string padded(std::string head, size_t size) {
    // Only grows the string, never cuts it. For example, padded("AC1032", 16) gives the 6 letters
    // followed by 10 zero bytes, and a size below the head's length leaves the head unchanged.
    head.resize(std::max(size, head.size()), '\0');
    return head;
}

// head with the bytes of s written from off on.
std::string with(std::string head, size_t off, const std::string& s) {
    // Grows with zero bytes only when s would run past the end. For example, writing one byte at
    // 36 into a 37-byte string needs no growth, while writing "CD001" at 32769 into a 34816-byte
    // string also fits.
    if (head.size() < off + s.size()) head.resize(off + s.size(), '\0');
    // Overwrites exactly s.size() bytes, so the length stays as resized and nothing after the
    // written range moves.
    head.replace(off, s.size(), s);
    return head;
}

// A zip local header as the zip tool writes it for a stored member.
std::string localHeader(const std::string& name, const std::string& data, const std::string& extra = "") {
    // Little-endian 16-bit field from the low two bytes of v. le32 below joins the low half and
    // then the high half.
    auto le16 = [](size_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
    auto le32 = [&](size_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    // Fixed fields in zip local-header order: version 10, flags, method 0 (stored), time and date,
    // CRC 0, then the compressed and uncompressed sizes (both data.size()), the name length and
    // the extra length. They add up to 30 bytes before the name. For example, "word/document.xml"
    // with "<w/>" gives 30 + 17 + 4 = 51 bytes. The compressed size sits at offset 18, the offset
    // one case overwrites.
    return "PK\x03\x04"s + le16(10) + le16(0) + le16(0) + le32(0) + le32(0) + le32(data.size()) + le32(data.size()) +
           le16(name.size()) + le16(extra.size()) + name + extra + data;
}

// A media box of exactly its declared length, followed by more content.
std::string mediaBox(const std::string& major, const std::vector<std::string>& compatible) {
    // The four zero bytes follow the major brand, so compatible brands start at offset 16 of the
    // whole box.
    std::string box = "ftyp" + major + "\0\0\0\0"s;
    for (const std::string& b : compatible) box += b;
    // The declared length counts the 4-byte length field itself. For example, "mif1" with two
    // compatible brands gives 4 + 4 + 4 + 8 = 20 box bytes, and a length of 24.
    const size_t len = box.size() + 4;
    // Only the lowest length byte is written, so a box must stay under 256 bytes. The trailing
    // 8-byte box makes the content longer than the first box, so detection must honour the
    // declared length rather than the content's end.
    return std::string{0, 0, 0, char(len)} + box + "\0\0\0\x08mdat"s;
}

// Shared prefix of the Matroska and WebM cases, which append their own element bytes after it.
const std::string kEbmlHead = "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81\x04\x42\xF3\x81\x08"s;
// Signature of the compound-file cases. They pad it to 600 bytes and place a two-byte marker at
// offset 512.
const std::string kCompound = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s;

// One table row: a description used as the failure message, the content, and the expected
// extension.
struct Case {
    const char* what;
    std::string content;
    // A view, so each expected value must be a string literal that outlives the table.
    std::string_view want;
};

// Rows are grouped by kind. "-" rows cover content that must not be named, including near misses
// such as a wrong byte, a box longer than the content or a signature just past a search limit. The
// "first size points past the content" row overwrites the compressed-size field at offset 18 with
// a huge value, so that the member after it cannot be reached by that size.
std::vector<Case> cases() {
    return {
        // Nothing to name.
        {"empty content", "", "-"},
        {"one zero byte", "\0"s, "-"},
        {"plain text", "just some words\n", "-"},

        // Application.
        {"WebAssembly module", "\0asm\x01\0\0\0"s, "wasm"},
        {"Dalvik executable", with(padded("dex\n035\0"s, 37), 36, "\x70"), "dex"},
        {"Dalvik executable, byte 36 other", with(padded("dex\n035\0"s, 37), 36, "\x71"), "-"},
        {"optimised Dalvik executable", with(with(padded("dey\n036\0"s, 101), 40, "dex\n035\0"s), 76, "\x70"), "dey"},

        // Image: real files from ImageMagick where it writes the format.
        {"ImageMagick JPEG", fixture("magick.jpg"), "jpg"},
        {"ImageMagick JPEG 2000", fixture("magick.jp2"), "jp2"},
        {"ImageMagick PNG", fixture("magick.png"), "png"},
        {"ImageMagick GIF", fixture("magick.gif"), "gif"},
        {"ImageMagick WebP (RIFF, but Image comes before Video and Audio)", fixture("magick.webp"), "webp"},
        {"ImageMagick TIFF", fixture("magick.tif"), "tif"},
        {"Canon raw: a TIFF header with CR 2 at 8", padded("II\x2A\0\x10\0\0\0CR\x02\0"s, 16), "cr2"},
        {"big-endian Canon raw", padded("MM\0\x2A\0\0\0\x10" "CR\x02\0"s, 16), "cr2"},
        {"ImageMagick BMP", fixture("magick.bmp"), "bmp"},
        {"JPEG XR", padded("II\xBC\x01"s, 16), "jxr"},
        {"ImageMagick Photoshop", fixture("magick.psd"), "psd"},
        {"ImageMagick icon", fixture("magick.ico"), "ico"},
        {"ImageMagick HEIF", fixture("magick.heic"), "heif"},
        {"AutoCAD drawing", padded("AC1032"s, 16), "dwg"},
        {"OpenEXR", padded("\x76\x2F\x31\x01\x02\0\0\0"s, 16), "exr"},
        {"ImageMagick AVIF", fixture("magick.avif"), "avif"},
        {"HEIF with major brand mif1", mediaBox("mif1", {"mif1", "heic"}), "heif"},
        {"AVIF with major brand msf1", mediaBox("msf1", {"msf1", "avif"}), "avif"},
        {"mif1 with both heic and avif (heif is tried first)", mediaBox("mif1", {"avif", "heic"}), "heif"},
        {"mif1 without heic or avif", mediaBox("mif1", {"mif1", "miaf"}), "-"},
        {"media box of exactly 16 bytes", "\0\0\0\x10" "ftypheic\0\0\0\0"s, "-"},
        {"media box longer than the content", "\0\0\0\x40" "ftypheic\0\0\0\0mif1heic"s, "-"},
        {"compatible brand past the box length is not read",
         "\0\0\0\x14" "ftypmif1\0\0\0\0mif1heic"s, "-"},

        // Video: no video writer is installed; headers as the formats define them.
        {"MP4 with brand isom", "\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2"s, "mp4"},
        {"MP4 with brand F4V and a blank", "\0\0\0\x14" "ftypF4V \0\0\0\0F4V "s, "mp4"},
        {"ftyp with an unknown brand", "\0\0\0\x14" "ftypabcd\0\0\0\0abcd"s, "-"},
        {"iTunes video", "\0\0\0\x1C" "ftypM4V \0\0\0\x01M4V M4A mp42isom"s, "m4v"},
        {"3GPP", "\0\0\0\x14" "ftyp3gp4\0\0\0\0isom"s, "3gp"},
        {"Matroska", kEbmlHead + "\x42\x82\x88matroska\x42\x87\x81\x04"s, "mkv"},
        {"WebM", kEbmlHead + "\x42\x82\x84webm\x42\x87\x81\x04"s, "webm"},
        {"Matroska whose first occurrence is not the DocType",
         kEbmlHead + "\x42\x83\x88matroska\x42\x82\x88matroska"s, "-"},
        {"Matroska DocType past the first 4096 bytes",
         padded(kEbmlHead, 4096) + "\x42\x82\x88matroska"s, "-"},
        {"both DocTypes (mkv is tried first)",
         kEbmlHead + "\x42\x82\x84webm\x42\x82\x88matroska"s, "mkv"},
        {"QuickTime ftyp qt", "\0\0\0\x14" "ftypqt  \x20\x05\x03\0qt  "s, "mov"},
        {"QuickTime moov at 4", padded("\0\0\0\x6C" "moov\0\0\0\x6Cmvhd"s, 16), "mov"},
        {"QuickTime mdat at 4", padded("\0\0\0\x10" "mdat"s, 16), "mov"},
        {"ftyp isom with mdat at 12 (mp4 is tried first)", padded("\0\0\0\x0C" "ftypisommdat"s, 20), "mp4"},
        {"AVI", padded("RIFF\x24\0\0\0" "AVI LIST"s, 16), "avi"},
        {"ASF", padded("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\0\xAA\0\x62\xCE\x6C"s, 16), "wmv"},
        {"MPEG program stream", padded("\0\0\x01\xBA\x44"s, 8), "mpg"},
        {"MPEG video sequence", padded("\0\0\x01\xB3\x14"s, 8), "mpg"},
        {"MPEG start code outside B0 to BF", padded("\0\0\x01\xC0"s, 8), "-"},
        {"Flash video", "FLV\x01\x05\0\0\0\x09"s, "flv"},

        // Audio: real files from sox where it writes the format.
        {"MIDI", "MThd\0\0\0\x06\0\0\0\x01\0\x60"s, "mid"},
        {"MP3 with an ID3 tag", padded("ID3\x04\0\0"s, 10), "mp3"},
        {"MP3 frame", padded("\xFF\xFB\x90\x44"s, 8), "mp3"},
        {"iTunes audio", "\0\0\0\x20" "ftypM4A \0\0\0\0M4A mp42isom"s, "m4a"},
        {"sox Ogg Vorbis", fixture("sox.ogg"), "ogg"},
        {"sox FLAC", fixture("sox.flac"), "flac"},
        {"sox WAVE", fixture("sox.wav"), "wav"},
        {"sox AMR", fixture("sox.amr"), "amr"},
        {"AAC ADTS", padded("\xFF\xF1\x50\x80"s, 8), "aac"},
        {"AAC ADTS, MPEG-2", padded("\xFF\xF9\x50\x80"s, 8), "aac"},
        {"sox AIFF", fixture("sox.aiff"), "aiff"},

        // Font.
        {"WOFF", padded("wOFF\0\x01\0\0"s, 16), "woff"},
        {"WOFF2", padded("wOF2\0\x01\0\0"s, 16), "woff2"},
        {"DejaVu TrueType", fixture("dejavu.ttf"), "ttf"},
        {"OpenType with CFF", padded("OTTO\0\x0A\0\x80"s, 16), "otf"},

        // Document.
        {"Word compound file", with(padded(kCompound, 600), 512, "\xEC\xA5"s), "doc"},
        {"Excel compound file", with(padded(kCompound, 600), 512, "\x09\x08"s), "xls"},
        {"PowerPoint compound file", with(padded(kCompound, 600), 512, "\xA0\x46"s), "ppt"},
        {"compound file of another application", with(padded(kCompound, 600), 512, "\xFD\xFF"s), "-"},
        {"compound file of 513 bytes (doc is tried first)", padded(kCompound, 513), "doc"},
        {"Office Open XML Word", fixture("zip-word.docx"), "docx"},
        {"Office Open XML Excel", fixture("zip-sheet.xlsx"), "xlsx"},
        {"Office Open XML PowerPoint", fixture("zip-slides.pptx"), "pptx"},
        {"word/ as the first member", localHeader("word/document.xml", "<w/>"), "docx"},
        {"Office package whose third member names no application",
         localHeader("[Content_Types].xml", "<T/>") + localHeader("_rels/.rels", "<R/>") +
             localHeader("docProps/app.xml", "<A/>") + localHeader("customXml/item.xml", "<I/>"),
         "zip"},
        {"Office package whose fourth member is the application's",
         localHeader("[Content_Types].xml", "<T/>") + localHeader("_rels/.rels", "<R/>") +
             localHeader("docProps/app.xml", "<Properties>1</Properties>") +
             localHeader("ppt/presentation.xml", "<P/>"),
         "pptx"},
        {"Office package whose third header lies beyond the search",
         localHeader("[Content_Types].xml", "<T/>") + localHeader("_rels/.rels", std::string(7000, ' ')) +
             localHeader("word/document.xml", "<W/>"),
         "zip"},
        {"Office package whose first size points past the content",
         with(localHeader("_rels/.rels", "<R/>"), 18, "\xF0\xFF\xFF\xFF"s) + localHeader("word/x", "1"), "zip"},
        {"zip OpenDocument text", fixture("zip-text.odt"), "odt"},
        {"zip OpenDocument spreadsheet", fixture("zip-sheet.ods"), "ods"},
        {"zip OpenDocument presentation", fixture("zip-slides.odp"), "odp"},
        {"OpenDocument mimetype with an extra field",
         localHeader("mimetype", "application/vnd.oasis.opendocument.text", "UT\x05\0\x03\0\0\0\0"s) + "PK"s, "zip"},

        // Archive.
        {"EPUB with the media type right after the signature", "PK\x03\x04mimetypeapplication/epub+zip"s, "epub"},
        {"usual EPUB, mimetype member at 30", fixture("zip-book.epub"), "zip"},
        {"zip tool archive", fixture("zip.zip"), "zip"},
        {"empty zip archive", padded("PK\x05\x06"s, 22), "zip"},
        {"GNU tar ustar archive", fixture("ustar.tar"), "tar"},
        {"RAR 4", padded("Rar!\x1A\x07\x00"s, 8), "rar"},
        {"RAR 5", padded("Rar!\x1A\x07\x01\x00"s, 8), "rar"},
        {"gzip", fixture("gzip.gz"), "gz"},
        {"bzip2", fixture("bzip2.bz2"), "bz2"},
        {"7-Zip", padded("7z\xBC\xAF\x27\x1C\0\x04"s, 32), "7z"},
        {"xz", fixture("xz.xz"), "xz"},
        {"zstd", fixture("zstd.zst"), "zst"},
        {"zstd behind a skippable frame", fixture("zstd-skippable.zst"), "zst"},
        {"zstd behind two skippable frames", "\x5F\x2A\x4D\x18\0\0\0\0\x50\x2A\x4D\x18\x01\0\0\0x\x28\xB5\x2F\xFD"s,
         "zst"},
        {"skippable frame running past the end", "\x50\x2A\x4D\x18\x10\0\0\0\x28\xB5\x2F\xFD"s, "-"},
        {"skippable frame with a huge length", "\x50\x2A\x4D\x18\xFF\xFF\xFF\xFF\x28\xB5\x2F\xFD"s, "-"},
        {"qpdf PDF", fixture("qpdf.pdf"), "pdf"},
        {"PDF with a leading blank", " %PDF-1.4\n", "-"},
        {"MinGW executable", fixture("../pe/pe32-all-keys.exe"), "exe"},
        {"Flash, uncompressed", padded("FWS\x0A"s, 8), "swf"},
        {"Flash, zlib", padded("CWS\x0A"s, 8), "swf"},
        {"rich text", "{\\rtf1\\ansi hello}", "rtf"},
        {"Embedded OpenType", with(with(padded("", 36), 8, "\x02\0\x02"s), 34, "LP"), "eot"},
        {"Embedded OpenType, other version", with(with(padded("", 36), 8, "\x01\0\0"s), 34, "LP"), "eot"},
        {"PostScript", "%!PS-Adobe-3.0\n", "ps"},
        {"sqlite3 database", fixture("sqlite3.sqlite"), "sqlite"},
        {"NES ROM", padded("NES\x1A\x02\x01"s, 16), "nes"},
        {"Chrome extension", padded("Cr24\x03\0\0\0"s, 16), "crx"},
        {"Microsoft cabinet", padded("MSCF\0\0\0\0"s, 16), "cab"},
        {"InstallShield cabinet", padded("ISc(\x06\0"s, 16), "cab"},
        {"dpkg-deb package (deb is tried before ar)", fixture("dpkg.deb"), "deb"},
        {"binutils archive", fixture("binutils.ar"), "ar"},
        {"compress", "\x1F\x9D\x90words"s, "Z"},
        {"pack", "\x1F\xA0words"s, "Z"},
        {"lzip", padded("LZIP\x01\x0C"s, 16), "lz"},
        {"RPM package", padded("\xED\xAB\xEE\xDB\x03\0"s, 97), "rpm"},
        {"RPM lead of 96 bytes only", padded("\xED\xAB\xEE\xDB\x03\0"s, 96), "-"},
        {"coreutils ELF", fixture("coreutils.elf"), "elf"},
        {"ELF of 52 bytes only", fixture("coreutils.elf").substr(0, 52), "-"},
        {"DICOM", with(padded("", 140), 128, "DICM"), "dcm"},
        {"ISO 9660 image", with(padded("", 34816), 32769, "CD001"), "iso"},
        {"ISO 9660 image that is a zip first", with(with(padded("", 34816), 0, "PK\x03\x04"s), 32769, "CD001"),
         "zip"},
        {"Mach-O 64-bit", padded("\xCF\xFA\xED\xFE\x07\0\0\x01"s, 32), "macho"},
        {"Mach-O big-endian 32-bit", padded("\xFE\xED\xFA\xCE"s, 32), "macho"},
        {"Java class file (same magic as a fat Mach-O)", padded("\xCA\xFE\xBA\xBE\0\0\0\x3D"s, 32), "macho"},
    };
}

// Compares each case on its own, so one wrong kind does not hide the others. The description
// printed with a failure identifies the row.
TEST(FileKind, KindByKind) {
    for (const Case& c : cases())
        EXPECT_EQ(filekind::extension(std::string_view(c.content)), c.want) << c.what;
}

// Every kind of the detector is named by at least one case above.
TEST(FileKind, EveryKindHasACase) {
    // Every extension the detector can return, written out by hand so that a kind with no case
    // shows up by name.
    const std::set<std::string_view> all = {
        "wasm", "dex",  "dey",  "jpg",  "jp2",  "png",  "gif",   "webp", "cr2",  "tif", "bmp",    "jxr", "psd",
        "ico",  "heif", "dwg",  "exr",  "avif", "mp4",  "m4v",   "mkv",  "webm", "mov", "avi",    "wmv", "mpg",
        "flv",  "3gp",  "mid",  "mp3",  "m4a",  "ogg",  "flac",  "wav",  "amr",  "aac", "aiff",   "woff", "woff2",
        "ttf",  "otf",  "doc",  "docx", "xls",  "xlsx", "ppt",   "pptx", "odp",  "ods", "odt",    "epub", "zip",
        "tar",  "rar",  "gz",   "bz2",  "7z",   "xz",   "zst",   "pdf",  "exe",  "swf", "rtf",    "eot", "ps",
        "sqlite", "nes", "crx", "cab",  "deb",  "ar",   "Z",     "lz",   "rpm",  "elf", "dcm",    "iso", "macho"};
    // A duplicate literal in the list would leave the set with fewer than 78 entries, so this
    // check keeps the list itself honest.
    ASSERT_EQ(all.size(), 78u);
    std::set<std::string_view> named;
    // Collects each expected value, "-" included. Only membership matters, so several cases for
    // one kind count once.
    for (const Case& c : cases()) named.insert(c.want);
    // Fails once for each kind that no case expects, naming that kind.
    for (std::string_view ext : all) EXPECT_TRUE(named.count(ext)) << ext;
}

// The length conditions guard every read: every prefix of every case is
// named without reading past its end (the sanitizer build checks the reads).
TEST(FileKind, PrefixesOfEveryCase) {
    // Prefix lengths run from 0 up to min(size, 600) inclusive, so content of at most 600 bytes,
    // such as the compound-file rows, is covered whole, including its full length. Longer content,
    // like the 34816-byte ISO row, is only cut up to 600 bytes. The result is discarded: the test
    // asserts nothing itself and relies on every call returning without a bad read.
    for (const Case& c : cases())
        for (size_t n = 0; n <= std::min<size_t>(c.content.size(), 600); ++n)
            (void)filekind::extension(std::string_view(c.content).substr(0, n));
}

}  // namespace
