// The VBA projects of a compound file: module types from the PROJECT text,
// then the project, reference and module records of the dir stream, read in
// one fixed order. Records that the order does not expect throw every later
// field out of step; the one optional project record that current office
// suites write (PROJECTCOMPATVERSION) is therefore taken where it stands.
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "oleparse/oleparse.hpp"
#include "platform/codepage.hpp"
#include "platform/platform.hpp"
#include "platform/utf16.hpp"

namespace oleparse {

namespace {

using Modules = std::vector<VBAModule>;

std::string_view asText(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The module types of the PROJECT text. Each line is matched against
// ^([^=]+)=(.*)$ by hand: a key of at least one character before the first
// equals sign (a library regex recurses per character and a hostile line can
// be as long as the stream).
std::unordered_map<std::string, std::string> moduleTypesOf(std::string_view text) {
    std::unordered_map<std::string, std::string> types;
    size_t begin = 0;
    while (true) {
        const size_t nl = text.find('\n', begin);
        const std::string_view raw = text.substr(begin, nl == std::string_view::npos ? std::string_view::npos : nl - begin);
        const std::string_view line = platform::trimUnicodeSpace(raw);
        if (line.empty()) break;
        if (line.front() != '[') {
            const size_t eq = line.find('=');
            if (eq != std::string_view::npos && eq > 0) {
                const std::string_view key = line.substr(0, eq);
                const std::string_view value = line.substr(eq + 1);
                if (key == "Module") {
                    types[std::string(value)] = "bas";
                } else if (key == "Document") {
                    types[std::string(value.substr(0, value.find('/')))] = "cls";
                } else if (key == "BaseClass") {
                    types[std::string(value)] = "frm";
                }
            }
        }
        if (nl == std::string_view::npos) break;
        begin = nl + 1;
    }
    return types;
}

// The decompressed dir data and the one position that walks it.
class DirReader {
public:
    explicit DirReader(std::span<const uint8_t> data) : d_(data) {}

    uint16_t u16() { return base::le16(at(2)); }
    // The next 16-bit value, left unread; none when fewer than two bytes are
    // left, which the read that follows then fails on.
    std::optional<uint16_t> peek16() const {
        const std::optional<std::span<const uint8_t>> s = d_.slice(pos_, 2);
        if (!s) return std::nullopt;
        return base::le16(s->data());
    }
    uint32_t u32() { return base::le32(at(4)); }
    // A run only passed over is not tested here: the next read is.
    void skip(uint64_t n) { pos_ = n > UINT64_MAX - pos_ ? UINT64_MAX : pos_ + n; }
    std::span<const uint8_t> take(uint64_t n) {
        const std::optional<std::span<const uint8_t>> s = d_.slice(pos_, n);
        if (!s) throw Failure(fmt::format("dir record of {} bytes past the end at {}", n, pos_));
        pos_ += n;
        return *s;
    }

private:
    const uint8_t* at(uint64_t n) {
        const std::optional<std::span<const uint8_t>> s = d_.slice(pos_, n);
        if (!s) throw Failure(fmt::format("dir record read past the end at {}", pos_));
        pos_ += n;
        return s->data();
    }
    base::ByteView d_;
    uint64_t pos_ = 0;
};

// UTF-16LE bytes as code units; an odd last byte becomes U+FFFD, which no
// name that a document gives its streams holds.
std::u16string unitsOf(std::span<const uint8_t> bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2 + 1);
    size_t i = 0;
    for (; bytes.size() - i >= 2; i += 2) units += static_cast<char16_t>(base::le16(bytes.data() + i));
    if (i < bytes.size()) units += u'\uFFFD';
    return units;
}

// MBCS bytes in the project code page as code units. Where the code page is
// unknown here or the bytes are no text in it, ASCII still reads as itself
// and every other byte as U+FFFD.
std::u16string mbcsUnits(std::span<const uint8_t> bytes, uint16_t codePage) {
    if (std::optional<std::u16string> units = platform::codePageToUtf16(bytes, codePage)) return std::move(*units);
    std::u16string units;
    units.reserve(bytes.size());
    for (const uint8_t b : bytes) units += b < 0x80 ? char16_t{b} : u'\uFFFD';
    return units;
}

// The stream that a MODULESTREAMNAME record names. Directory names are
// UTF-16, so the record's Unicode bytes name it; its MBCS bytes, read in the
// project code page, serve where those are absent or find nothing.
const Directory* moduleStream(const StreamNames& streams, std::span<const uint8_t> unicode,
                              std::span<const uint8_t> mbcs, uint16_t codePage) {
    if (!unicode.empty() && unicode.size() <= 2 * kMaxNameUnits) {
        if (const Directory* d = streams.Find(unitsOf(unicode))) return d;
    }
    if (mbcs.size() > kMaxMbcsNameBytes) return nullptr;
    return streams.Find(mbcsUnits(mbcs, codePage));
}

Result<Modules> fail(std::string why) { return Result<Modules>::fail(std::move(why)); }

constexpr uint16_t kCompatVersionId = 0x004A;

}  // namespace

std::vector<const Directory*> VBAStorages(const OLEFile& file) {
    std::vector<const Directory*> dirs;
    for (const Directory& d : file.Directory) {
        if (d.Header.Mse == kStreamObject && EntryKey(d.Header) == u"DIR") dirs.push_back(&d);
    }
    return dirs;
}

Result<Modules> ExtractMacros(const OLEFile& file) {
    const std::vector<const Directory*> dirs = VBAStorages(file);
    if (dirs.empty()) return fail("missing dir stream");
    return ExtractMacros(file, *dirs.front());
}

Result<Modules> ExtractMacros(const OLEFile& file, const Directory& dirEntry) {
    // The project's storage holds PROJECT beside the VBA storage. A project
    // may do without it (the module types are all it gives), and an entry of
    // that name with no VBA storage beside it is no project. Where the links
    // place dir nowhere, the file's first PROJECT serves, as its module
    // streams are then sought among all the file's streams.
    const std::optional<uint32_t> vbaStorage = file.Parent(dirEntry.Index);
    std::optional<uint32_t> projectStorage;
    if (vbaStorage) projectStorage = file.Parent(*vbaStorage).value_or(*vbaStorage);
    std::unordered_map<std::string, std::string> moduleTypes;
    if (const Directory* project = file.StreamsOf(projectStorage).Find(u"PROJECT")) {
        const std::vector<uint8_t> projectText = file.GetStream(project->Index);
        moduleTypes = moduleTypesOf(asText(projectText));
    }

    const std::vector<uint8_t> dirStream = file.GetStream(dirEntry.Index);
    file.Charge(dirStream.size());
    const std::vector<uint8_t> dirData = DecompressStream(dirStream);
    DirReader r(dirData);

    // PROJECTSYSKIND
    r.u16();
    r.u32();
    const uint32_t sysKind = r.u32();
    if (sysKind > 3) return fail(fmt::format("invalid PROJECTSYSKIND_SysKind {:04x}", sysKind));
    // PROJECTCOMPATVERSION, optional: projects saved by current office
    // suites carry it, and reading PROJECTLCID in its place would put every
    // later field out of step and reject a sound project.
    if (r.peek16() == kCompatVersionId) {
        r.u16();
        r.u32();
        r.u32();
    }
    // PROJECTLCID, PROJECTLCIDINVOKE
    for (int i = 0; i < 2; ++i) {
        r.u16();
        r.u32();
        r.u32();
    }
    // PROJECTCODEPAGE
    r.u16();
    r.u32();
    const uint16_t codePage = r.u16();
    // PROJECTNAME
    r.u16();
    const uint32_t sizeOfProjectName = r.u32();
    if (sizeOfProjectName < 1 || sizeOfProjectName > 128)
        return fail(fmt::format("PROJECTNAME_SizeOfProjectName value not in range: {}", sizeOfProjectName));
    r.skip(sizeOfProjectName);
    // PROJECTDOCSTRING
    r.u16();
    const uint32_t sizeOfDocString = r.u32();
    if (sizeOfDocString > 2000)
        return fail(fmt::format("PROJECTDOCSTRING_SizeOfDocString value not in range: {}", sizeOfDocString));
    r.skip(sizeOfDocString);
    r.u16();
    const uint32_t sizeOfDocStringUnicode = r.u32();
    if (sizeOfDocStringUnicode % 2 != 0) return fail("PROJECTDOCSTRING_SizeOfDocStringUnicode is not even");
    r.skip(sizeOfDocStringUnicode);
    // PROJECTHELPFILEPATH
    r.u16();
    const uint32_t sizeOfHelpFile1 = r.u32();
    if (sizeOfHelpFile1 > 260)
        return fail(fmt::format("PROJECTHELPFILEPATH_SizeOfHelpFile1 value not in range: {}", sizeOfHelpFile1));
    const std::span<const uint8_t> helpFile1 = r.take(sizeOfHelpFile1);
    r.u16();
    const uint32_t sizeOfHelpFile2 = r.u32();
    if (sizeOfHelpFile1 != sizeOfHelpFile2)
        return fail("PROJECTHELPFILEPATH_SizeOfHelpFile1 does not equal PROJECTHELPFILEPATH_SizeOfHelpFile2");
    const std::span<const uint8_t> helpFile2 = r.take(sizeOfHelpFile2);
    if (asText(helpFile1) != asText(helpFile2))
        return fail("PROJECTHELPFILEPATH_HelpFile1 does not equal PROJECTHELPFILEPATH_HelpFile2");
    // PROJECTHELPCONTEXT, PROJECTLIBFLAGS
    r.u16();
    r.u32();
    r.skip(4);
    r.u16();
    r.u32();
    r.u32();
    // PROJECTVERSION
    r.u16();
    r.u32();
    r.skip(6);
    // PROJECTCONSTANTS
    r.u16();
    const uint32_t sizeOfConstants = r.u32();
    if (sizeOfConstants > 1015)
        return fail(fmt::format("PROJECTCONSTANTS_SizeOfConstants value not in range: {}", sizeOfConstants));
    r.skip(sizeOfConstants);
    r.u16();
    const uint32_t sizeOfConstantsUnicode = r.u32();
    if (sizeOfConstantsUnicode % 2 != 0) return fail("PROJECTCONSTANTS_SizeOfConstantsUnicode is not even");
    r.skip(sizeOfConstantsUnicode);

    // References, up to PROJECTMODULES.
    for (bool more = true; more;) {
        const uint16_t id = r.u16();
        switch (id) {
            case 0x000D:  // REFERENCEREGISTERED
                r.skip(4);
                r.skip(r.u32());
                r.u32();
                r.u16();
                break;
            case 0x000E:  // REFERENCEPROJECT
                r.skip(4);
                r.skip(r.u32());
                r.skip(r.u32());
                r.skip(6);
                break;
            case 0x0016:  // REFERENCENAME
                r.skip(r.u32());
                if (r.u16() == 0x003E) r.skip(r.u32());
                break;
            case 0x002F: {  // REFERENCECONTROL
                r.skip(4);
                r.skip(r.u32());
                r.u32();
                r.u16();
                if (r.u16() == 0x0016) {
                    r.skip(r.u32());
                    if (r.u16() == 0x003E) {
                        r.skip(r.u32());
                        r.u16();
                    }
                }
                r.skip(4);
                r.skip(r.u32());
                r.skip(26);
                break;
            }
            case 0x0033:  // REFERENCEORIGINAL
                r.skip(r.u32());
                break;
            case 0x000F:  // PROJECTMODULES
                more = false;
                break;
            default:
                return fail(fmt::format("invalid or unknown check Id {:04x}", id));
        }
    }
    r.u32();
    const uint16_t count = r.u16();
    // PROJECTCOOKIE
    r.u16();
    r.u32();
    r.skip(2);

    // A VBA project keeps its module streams beside dir, in the VBA storage.
    // A form's designer storage bears its module's name and may come first in
    // the directory, and an embedded object may hold a project of its own.
    // Where the links place dir nowhere, every stream of the file serves.
    const StreamNames moduleStreams = file.StreamsOf(vbaStorage);

    // The optional module records, each tried once at its own place.
    enum Optional { NameUnicode, StreamName, DocString, Offset, HelpContext, Cookie, Type, ReadOnly, Private, Terminator };
    constexpr uint16_t kIds[] = {0x0047, 0x001A, 0x001C, 0x0031, 0x001E, 0x002C, 0x0021, 0x0025, 0x0028, 0x002B};

    Modules modules;
    uint64_t sourceKept = 0;
    for (uint16_t m = 0; m < count; ++m) {
        r.u16();
        const std::string_view moduleName = asText(r.take(r.u32()));
        std::span<const uint8_t> nameUnicode;
        std::span<const uint8_t> streamName;
        std::span<const uint8_t> streamNameUnicode;
        uint32_t textOffset = 0;

        uint16_t s = r.u16();
        for (int rec = NameUnicode; rec <= Terminator; ++rec) {
            const bool match = s == kIds[rec] || (rec == Type && s == 0x0022);
            if (!match) continue;
            switch (rec) {
                case NameUnicode:
                    nameUnicode = r.take(r.u32());
                    break;
                case StreamName:
                    streamName = r.take(r.u32());
                    r.u16();
                    streamNameUnicode = r.take(r.u32());
                    break;
                case DocString:
                    r.skip(r.u32());
                    r.u16();
                    r.skip(r.u32());
                    break;
                case Offset:
                    r.u32();
                    textOffset = r.u32();
                    break;
                case HelpContext:
                    r.u32();
                    r.skip(4);
                    break;
                case Cookie:
                    r.u32();
                    r.skip(2);
                    break;
                case Type:
                    r.skip(4);
                    break;
                default:  // ReadOnly, Private, Terminator
                    r.u32();
                    break;
            }
            if (rec == Terminator) break;
            s = r.u16();
        }
        // An id that matched nothing still to come has been consumed; the
        // next module's name follows it.

        const Directory* entry = moduleStream(moduleStreams, streamNameUnicode, streamName, codePage);
        if (entry == nullptr) throw Failure(fmt::format("no stream named by module {}", m));
        const std::vector<uint8_t> stream = file.GetStream(entry->Index);
        if (textOffset > stream.size()) throw Failure(fmt::format("text offset beyond module stream {}", m));
        if (textOffset == stream.size()) continue;
        const std::span<const uint8_t> source = std::span<const uint8_t>(stream).subspan(textOffset);
        file.Charge(source.size());
        const std::vector<uint8_t> code = DecompressStream(source);
        sourceKept += code.size();
        if (sourceKept > kMaxSourceBytes) throw Failure("module source beyond its bound");
        const auto type = moduleTypes.find(std::string(moduleName));
        modules.push_back(VBAModule{std::string(asText(code)), decodeUnicode(nameUnicode, codePage),
                                    decodeUnicode(streamNameUnicode, codePage),
                                    type == moduleTypes.end() ? std::string() : type->second});
    }
    return modules;
}

}  // namespace oleparse
