// The macro status of one file: a compound file directly, a zip container
// member by member in central-directory order.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>
#include <zip.h>

#include "base/ascii.hpp"
#include "oleparse/oleparse.hpp"

namespace oleparse {

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t kReadBlock = 64 * 1024;

bool isCompound(std::span<const uint8_t> bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

// What one compound file tells: a project read, none, only projects that
// could not be read (or an encrypted package, whose content is never seen),
// or bytes that the reader does not take for a compound file at all (too
// short for a header, say).
enum class Compound { Project, NoProject, Unreadable, NotParsed };

// Each directory slot that names a VBA storage costs a slot's bytes at
// least, however little its project reads.
constexpr uint64_t kProjectCost = 128;

// Any project read decides, wherever it stands among the file's VBA
// storages; a project that fails, whatever the reason, is that project's
// outcome and the next one is still tried.
Compound projectsOf(const OLEFile& file) {
    bool unreadable = file.StreamsOf(std::nullopt).Find(u"EncryptionInfo") != nullptr &&
                      file.StreamsOf(std::nullopt).Find(u"EncryptedPackage") != nullptr;
    for (const Directory* dir : VBAStorages(file)) {
        try {
            file.Charge(kProjectCost);
            if (ExtractMacros(file, *dir)) return Compound::Project;
        } catch (const Failure&) {
        }
        unreadable = true;
    }
    return unreadable ? Compound::Unreadable : Compound::NoProject;
}

// Throws what the compound file's own tables fail on; the work is charged to
// the call's meter as it is done.
Compound compoundStatus(std::span<const uint8_t> bytes, WorkMeter& work) {
    const Result<OLEFile> file = NewOLEFile(bytes, work);
    if (!file) return Compound::NotParsed;
    return projectsOf(*file);
}

// The container as libzip reads it. Every byte that libzip takes from the
// file passes serve() below and every byte it inflates passes read(); both
// charge the call's meter, so that no central directory, however it names,
// sizes or repeats its members, makes the call do more than the budget of
// the file's size. The reads also tell which bytes each member's header and
// data occupy: a member whose bytes overlap those of a member read before it
// is refused, which is what keeps one deflate stream from being walked once
// for every directory entry that names it.
class Container {
public:
    Container(std::span<const uint8_t> bytes, WorkMeter& work) : bytes_(bytes), work_(work) {
        zip_error_init(&error_);
    }
    ~Container() {
        if (archive_ != nullptr) zip_discard(archive_);
        zip_error_fini(&error_);
    }
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // False when the file is not a zip archive (or its directory cannot be
    // read within the budget).
    bool open() {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_function_create(&Container::callback, this, &error);
        if (source != nullptr) {
            archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
            if (archive_ == nullptr) zip_source_free(source);
        }
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
        return archive_ != nullptr;
    }
    zip_t* archive() const { return archive_; }

    // One member open for reading; closing it records the bytes it read.
    class Member {
    public:
        Member(Container& zip, zip_uint64_t index) : zip_(zip) {
            zip_.begin(index);
            file_ = zip_fopen_index(zip_.archive_, index, 0);
            if (file_ == nullptr) {
                // No destructor runs when raise() throws: the bytes the
                // attempt read are recorded here.
                zip_.end();
                zip_.raise(zip_get_error(zip_.archive_));
            }
        }
        ~Member() {
            if (file_ != nullptr) zip_fclose(file_);
            zip_.end();
        }
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;
        bool opened() const { return file_ != nullptr; }

        // Reads into out from got on until the member ends or out is full;
        // false on a read error. Throws when the budget or an overlap ended
        // the read.
        bool readInto(std::span<uint8_t> out, size_t& got) {
            while (got < out.size()) {
                const zip_int64_t n = zip_fread(file_, out.data() + got, out.size() - got);
                if (n < 0) {
                    zip_.raise(zip_file_get_error(file_));
                    return false;
                }
                if (n == 0) break;
                zip_.work_.Charge(static_cast<uint64_t>(n));
                got += static_cast<size_t>(n);
            }
            return true;
        }

    private:
        Container& zip_;
        zip_file_t* file_ = nullptr;
    };

private:
    // Bytes that one member's reads covered, from its local header to the
    // last data byte read.
    struct Span {
        uint64_t end;
        zip_uint64_t member;
    };

    static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<Container*>(state)->serve(data, len, cmd);
    }

    zip_int64_t serve(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                pos_ = 0;
                return 0;
            case ZIP_SOURCE_READ: {
                const uint64_t n = std::min<uint64_t>(len, bytes_.size() - pos_);
                if (!admit(pos_, n)) return -1;
                std::memcpy(data, bytes_.data() + pos_, static_cast<size_t>(n));
                pos_ += n;
                return static_cast<zip_int64_t>(n);
            }
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_STAT: {
                zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
                if (st == nullptr) return -1;
                zip_stat_init(st);
                st->size = bytes_.size();
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error_, data, len);
            case ZIP_SOURCE_SEEK: {
                const zip_int64_t at = zip_source_seek_compute_offset(pos_, bytes_.size(), data, len, &error_);
                if (at < 0) return -1;
                pos_ = static_cast<uint64_t>(at);
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return static_cast<zip_int64_t>(pos_);
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_SEEKABLE;
            default:
                zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    // Charges a read of n bytes at offset at; false, with the reason kept
    // for raise(), when the budget is spent or the read reaches into the
    // bytes of another member.
    bool admit(uint64_t at, uint64_t n) {
        if (n == 0) return true;
        if (member_) {
            const uint64_t lo = hull_ ? std::min(hull_->first, at) : at;
            const uint64_t hi = hull_ ? std::max(hull_->second, at + n) : at + n;
            if (overlapsOther(lo, hi)) {
                overlap_ = true;
                zip_error_set(&error_, ZIP_ER_INCONS, 0);
                return false;
            }
            hull_.emplace(lo, hi);
        }
        if (n > work_.Left()) {
            spent_ = true;
            zip_error_set(&error_, ZIP_ER_READ, 0);
            return false;
        }
        work_.Charge(n);
        return true;
    }

    // Whether [lo, hi) meets the span of a member other than the current
    // one. Spans of different members never meet, so they are sorted by
    // their ends as well as by their starts.
    bool overlapsOther(uint64_t lo, uint64_t hi) const {
        for (auto it = spans_.lower_bound(hi); it != spans_.begin();) {
            --it;
            if (it->second.end <= lo) break;
            if (it->second.member != *member_) return true;
        }
        return false;
    }

    void begin(zip_uint64_t index) {
        member_ = index;
        hull_.reset();
        overlap_ = spent_ = false;
    }
    // The member read again (the content types before the walk and in it)
    // joins its spans into one.
    void end() {
        if (hull_) {
            auto [lo, hi] = *hull_;
            for (auto it = spans_.lower_bound(hi); it != spans_.begin();) {
                --it;
                if (it->second.end <= lo) break;
                lo = std::min(lo, it->first);
                hi = std::max(hi, it->second.end);
                it = spans_.erase(it);
            }
            spans_.emplace(lo, Span{hi, *member_});
        }
        member_.reset();
        hull_.reset();
    }
    // After a libzip call failed with error: the reasons that are ours end
    // the member (the budget) or the whole call (an overlap) here, outside
    // libzip; memory that ran out is no verdict on the file and goes on up.
    void raise(zip_error_t* error) const {
        if (overlap_) throw Failure("zip member overlaps the bytes of an earlier member");
        if (spent_) throw BoundReached("zip reading beyond the work budget");
        if (zip_error_code_zip(error) == ZIP_ER_MEMORY) throw std::bad_alloc();
    }

    std::span<const uint8_t> bytes_;
    WorkMeter& work_;
    zip_error_t error_;
    zip_t* archive_ = nullptr;
    uint64_t pos_ = 0;
    std::optional<zip_uint64_t> member_;
    std::optional<std::pair<uint64_t, uint64_t>> hull_;
    std::map<uint64_t, Span> spans_;  // by start
    bool overlap_ = false;
    bool spent_ = false;
};

// The bytes of the member being read. One buffer serves every member of a
// call; it is sized once per member to what the member declares, and is
// never filled before the inflater writes it.
class MemberBuffer {
public:
    // n bytes, of which the first kept are those read so far.
    std::span<uint8_t> room(size_t n, size_t kept = 0) {
        if (n > capacity_) {
            std::unique_ptr<uint8_t[]> grown = std::make_unique_for_overwrite<uint8_t[]>(n);
            if (kept > 0) std::memcpy(grown.get(), bytes_.get(), kept);
            bytes_ = std::move(grown);
            capacity_ = n;
        }
        return {bytes_.get(), n};
    }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_ = 0;
};

// In lower case, as content types are compared.
constexpr std::string_view kVbaProjectType = "application/vnd.ms-office.vbaproject";

// Which parts [Content_Types].xml gives the VBA project's content type: by
// their names (Override) and by their extensions (Default), part names and
// extensions being compared without regard to case as the package format
// compares them. Office writes the project as word/vbaProject.bin, with
// either form; a container whose content types cannot be read (or are
// larger than kMaxContentTypesBytes) leaves every member in doubt that
// cannot be read itself.
class PartTypes {
public:
    bool doubtful = false;

    // One pass: every position is passed once, whatever the text holds. A
    // run of '<' shares one tag-name end, which is found once for the run;
    // and every name in it longer than "Override" ends in the same nine
    // characters, which decide whether it is sought, so once the first such
    // name is not, only the '<' of the last nine positions are looked at.
    void read(std::string_view xml) {
        size_t nameEnd = 0;
        for (size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
            size_t p = at + 1;
            if (nameEnd < p) nameEnd = xml.find_first_of(" \t\r\n/>", p);
            if (nameEnd == std::string_view::npos) return;
            const std::string_view name = elementName(xml.substr(p, nameEnd - p));
            if (name != "Override" && name != "Default") {
                constexpr size_t kDecidingTail = 1 + 8;  // a colon, then "Override"
                if (nameEnd - at > kDecidingTail + 1) at = nameEnd - kDecidingTail - 1;
                continue;
            }
            std::string_view part, extension, type;
            p = nameEnd;
            while (true) {
                p = xml.find_first_not_of(" \t\r\n", p);
                if (p == std::string_view::npos || xml[p] == '/' || xml[p] == '>') break;
                const size_t eq = xml.find('=', p);
                if (eq == std::string_view::npos) return;
                const std::string_view key = trim(xml.substr(p, eq - p));
                const size_t open = xml.find_first_not_of(" \t\r\n", eq + 1);
                if (open == std::string_view::npos || (xml[open] != '"' && xml[open] != '\'')) return;
                const size_t close = xml.find(xml[open], open + 1);
                if (close == std::string_view::npos) return;
                const std::string_view value = xml.substr(open + 1, close - open - 1);
                if (key == "PartName") part = value;
                if (key == "Extension") extension = value;
                if (key == "ContentType") type = value;
                p = close + 1;
            }
            const bool vba = base::asciiLower(trim(type)) == kVbaProjectType;
            if (name == "Override") {
                if (!part.empty() && part.front() == '/') part.remove_prefix(1);
                overrides_.try_emplace(base::asciiLower(part), vba);
            } else {
                defaults_.try_emplace(base::asciiLower(extension), vba);
            }
            if (p == std::string_view::npos) return;
            at = p;
        }
    }

    // Whether the member of this name is the document's VBA project part,
    // by its name or its content type.
    bool vbaProject(std::string_view member) const {
        const std::string name = base::asciiLower(member);
        if (name.ends_with("vbaproject.bin")) return true;
        if (const auto o = overrides_.find(name); o != overrides_.end()) return o->second;
        const size_t dot = name.rfind('.');
        const size_t slash = name.rfind('/');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
        const auto d = defaults_.find(name.substr(dot + 1));
        return d != defaults_.end() && d->second;
    }

private:
    // The local part of a tag name: what follows its last colon. Only the
    // two names sought are told apart, so that a name of any length costs
    // the same.
    static std::string_view elementName(std::string_view tag) {
        for (const std::string_view wanted : {std::string_view("Override"), std::string_view("Default")}) {
            if (tag.ends_with(wanted) && (tag.size() == wanted.size() || tag[tag.size() - wanted.size() - 1] == ':'))
                return wanted;
        }
        return {};
    }
    static std::string_view trim(std::string_view s) {
        const size_t b = s.find_first_not_of(" \t\r\n");
        if (b == std::string_view::npos) return {};
        return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
    }
    std::unordered_map<std::string, bool> overrides_;
    std::unordered_map<std::string, bool> defaults_;
};

// The member's declared inflated and compressed sizes, when the directory
// gives them.
std::optional<std::pair<uint64_t, uint64_t>> declaredSizes(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) return std::nullopt;
    if ((stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_COMP_SIZE) == 0) return std::nullopt;
    return std::make_pair(uint64_t{stat.size}, uint64_t{stat.comp_size});
}

PartTypes contentTypes(Container& zip, MemberBuffer& buffer, WorkMeter& work) {
    PartTypes types;
    const zip_int64_t index = zip_name_locate(zip.archive(), "[Content_Types].xml", ZIP_FL_NOCASE);
    if (index < 0) return types;
    types.doubtful = true;
    const auto sizes = declaredSizes(zip.archive(), static_cast<zip_uint64_t>(index));
    if (!sizes || sizes->first > kMaxContentTypesBytes) return types;
    try {
        Container::Member member(zip, static_cast<zip_uint64_t>(index));
        if (!member.opened()) return types;
        const std::span<uint8_t> room = buffer.room(static_cast<size_t>(sizes->first) + 1);
        size_t got = 0;
        if (!member.readInto(room, got) || got > sizes->first) return types;
        // Reading the text is work like inflating it.
        work.Charge(got);
        types.read(std::string_view(reinterpret_cast<const char*>(room.data()), got));
        types.doubtful = false;
    } catch (const Failure&) {
    }
    return types;
}

// What one zip member tells the walk.
enum class Judged {
    Project,     // a readable VBA project: the container's status is 0
    Nothing,     // not a compound file, or one without a VBA storage
    Unreadable,  // a compound file whose VBA projects cannot be read
    Damaged,     // not opened, not read, not parsed, or stopped by a bound
                 // before its VBA storages were seen
};

Judged judgeMember(Container& zip, zip_uint64_t index, MemberBuffer& buffer, WorkMeter& work) {
    try {
        std::span<const uint8_t> bytes;
        {
            Container::Member member(zip, index);
            if (!member.opened()) return Judged::Damaged;
            // Only a member that starts with the signature is read on: any
            // other would be passed over by NewOLEFile whatever the rest of it
            // holds, so an XML part is never inflated in full.
            size_t got = 0;
            if (!member.readInto(buffer.room(sizeof kSignature), got)) return Judged::Damaged;
            if (!isCompound(buffer.room(got))) return Judged::Nothing;

            // Honest members say what they hold, so the directory's sizes
            // decide before anything more is inflated: a member beyond the
            // member bound or the work left is stopped, and a member that
            // yields more than it declares cannot be read.
            const auto sizes = declaredSizes(zip.archive(), index);
            if (!sizes || sizes->first < got) return Judged::Damaged;
            const auto [size, compressed] = *sizes;
            if (size > kMaxMemberBytes || compressed > work.Left() || size > work.Left() - compressed)
                return Judged::Damaged;
            const std::span<uint8_t> room = buffer.room(static_cast<size_t>(size) + 1, got);
            if (!member.readInto(room, got) || got > size) return Judged::Damaged;
            bytes = room.first(got);
        }
        // The member is closed (its inflater released) before it is parsed.
        switch (compoundStatus(bytes, work)) {
            case Compound::Project: return Judged::Project;
            case Compound::Unreadable: return Judged::Unreadable;
            case Compound::NoProject: return Judged::Nothing;
            case Compound::NotParsed: return Judged::Damaged;
        }
        return Judged::Nothing;
    } catch (const BoundReached&) {
        // Whatever the member's reading spent is gone, and a compound file
        // that ran out of work mid-parse has spent all that was left.
        if (work.Left() > 0) work.Charge(work.Left());
        return Judged::Damaged;
    } catch (const Failure&) {
        // Its bytes overlap another member's, or its compound tables lead
        // outside its data: the member's own outcome.
        return Judged::Damaged;
    }
}

int zipStatus(std::span<const uint8_t> bytes, WorkMeter& work) {
    Container zip(bytes, work);
    if (!zip.open()) return 2;
    MemberBuffer buffer;
    const PartTypes types = contentTypes(zip, buffer, work);
    // Every member is a candidate, in any order: a readable project decides
    // at once. A project that is there but cannot be read is remembered, so
    // that when the members run out the container is not readable (2) rather
    // than without a project (1): a compound member whose VBA storage fails,
    // and the project part (by name or content type) that is no compound
    // file, holds no VBA storage or cannot be read at all. A damaged member
    // that is not the project part tells nothing of a macro; where the
    // content types are in doubt, any member that cannot be read may be it.
    bool undecided = false;
    const zip_int64_t count = zip_get_num_entries(zip.archive(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const Judged judged = judgeMember(zip, index, buffer, work);
        if (judged == Judged::Project) return 0;
        if (judged == Judged::Unreadable) {
            undecided = true;
            continue;
        }
        const char* name = zip_get_name(zip.archive(), index, ZIP_FL_ENC_RAW);
        if (name == nullptr || types.vbaProject(name) || (judged == Judged::Damaged && types.doubtful))
            undecided = true;
    }
    return undecided ? 2 : 1;
}

}  // namespace

int ParseFile(std::span<const uint8_t> bytes) {
    try {
        WorkMeter work(workBudget(bytes.size()));
        if (bytes.size() < 8) return 2;
        if (isCompound(bytes)) {
            const Compound status = compoundStatus(bytes, work);
            return status == Compound::Project ? 0 : status == Compound::NoProject ? 1 : 2;
        }
        return zipStatus(bytes, work);
    } catch (const Failure&) {
        return 2;
    }
}

int ParseFile(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return 2;
    std::vector<uint8_t> bytes;
    uint8_t block[kReadBlock];
    while (true) {
        const size_t n = std::fread(block, 1, sizeof block, f.get());
        bytes.insert(bytes.end(), block, block + n);
        if (n < sizeof block) break;
    }
    if (std::ferror(f.get())) return 2;
    f.reset();
    return ParseFile(bytes);
}

}  // namespace oleparse
