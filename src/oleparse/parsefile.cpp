// The macro status of one file: a compound file directly, a zip container
// member by member in central-directory order.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <fmt/format.h>
#include <zip.h>

#include "oleparse/oleparse.hpp"

namespace oleparse {

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t kReadBlock = 64 * 1024;

bool isCompound(std::span<const uint8_t> bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

// 0, 1 or 2 for one compound file; an error other than a missing PROJECT
// stream is returned as 3, which the compound-file path answers with 2 and
// the zip path passes over.
constexpr int kRejected = 3;
int compoundStatus(std::span<const uint8_t> bytes, WorkMeter& work) {
    const Result<OLEFile> file = NewOLEFile(bytes, work.Left());
    if (!file) return kRejected;
    // The file's own meter started from what was left; settle it whatever
    // the outcome, failures end the whole call anyway.
    struct Settle {
        const OLEFile& f;
        WorkMeter& w;
        ~Settle() { w.Charge(std::min(f.WorkSpent(), w.Left())); }
    } settle{*file, work};
    const Result<std::vector<VBAModule>> modules = ExtractMacros(*file);
    if (modules) return 0;
    return modules.error() == "missing PROJECT stream" ? 1 : kRejected;
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct MemberCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The bytes of the member being read. One buffer serves every member of a
// call: it only grows, and is never filled before the inflater writes it.
class MemberBuffer {
public:
    uint8_t* data() { return bytes_.get(); }
    size_t capacity() const { return capacity_; }
    // Room for at least n bytes, keeping the first kept.
    void reserve(size_t n, size_t kept) {
        if (n <= capacity_) return;
        std::unique_ptr<uint8_t[]> grown = std::make_unique_for_overwrite<uint8_t[]>(n);
        if (kept > 0) std::memcpy(grown.get(), bytes_.get(), kept);
        bytes_ = std::move(grown);
        capacity_ = n;
    }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_ = 0;
};

// Reads into buffer from its offset got until the member ends or the buffer
// is full; false on a read error.
bool readInto(zip_file_t* member, MemberBuffer& buffer, size_t& got, WorkMeter& work) {
    while (got < buffer.capacity()) {
        const zip_int64_t n = zip_fread(member, buffer.data() + got, buffer.capacity() - got);
        if (n < 0) return false;
        if (n == 0) break;
        work.Charge(static_cast<uint64_t>(n));
        got += static_cast<size_t>(n);
    }
    return true;
}

// The member's bytes when it is a compound file read whole, else nothing.
// Only a member that starts with the signature is read on: any other would
// be passed over by NewOLEFile whatever the rest of it holds, so an XML part
// is never inflated in full. A compound member larger than the member bound
// or than the work left fails the call, judged first by the size the
// central directory gives and then by the bytes the member really yields.
std::optional<std::span<const uint8_t>> readMember(zip_t* archive, zip_uint64_t index, MemberBuffer& buffer,
                                                   WorkMeter& work) {
    const std::unique_ptr<zip_file_t, MemberCloser> member(zip_fopen_index(archive, index, 0));
    if (!member) return std::nullopt;
    buffer.reserve(sizeof kSignature, 0);
    size_t got = 0;
    while (got < sizeof kSignature) {
        const zip_int64_t n = zip_fread(member.get(), buffer.data() + got, sizeof kSignature - got);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (!isCompound(std::span<const uint8_t>(buffer.data(), got))) return std::nullopt;
    work.Charge(got);

    const uint64_t bound = std::min(kMaxMemberBytes, got + work.Left());
    zip_stat_t stat;
    zip_stat_init(&stat);
    uint64_t expected = kReadBlock;
    if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
        if (stat.size > bound) throw Failure(fmt::format("zip member {} of {} bytes beyond its bound", index, stat.size));
        expected = std::max<uint64_t>(stat.size, got);
    }
    // One byte more than expected tells the end of the member from a member
    // that yields more than its directory says.
    size_t room = static_cast<size_t>(std::min(expected, bound) + 1);
    while (true) {
        buffer.reserve(room, got);
        if (!readInto(member.get(), buffer, got, work)) return std::nullopt;
        if (got > bound) throw Failure(fmt::format("zip member {} yields more than {} bytes", index, bound));
        if (got < buffer.capacity()) break;
        room = static_cast<size_t>(std::min<uint64_t>(bound + 1, uint64_t{buffer.capacity()} * 2));
    }
    return std::span<const uint8_t>(buffer.data(), got);
}

int zipStatus(std::span<const uint8_t> bytes, WorkMeter& work) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return 2;
    }
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        return 2;
    }
    MemberBuffer buffer;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const std::optional<std::span<const uint8_t>> member =
            readMember(archive.get(), static_cast<zip_uint64_t>(i), buffer, work);
        if (!member) continue;
        // A compound member without a project (an embedded object, an
        // ActiveX control) tells nothing about the members after it: only a
        // readable project decides, and a container where none does has no
        // project (1).
        if (compoundStatus(*member, work) == 0) return 0;
    }
    return 1;
}

}  // namespace

int ParseFile(std::span<const uint8_t> bytes) {
    try {
        WorkMeter work(workBudget(bytes.size()));
        if (bytes.size() < 8) return 2;
        if (isCompound(bytes)) {
            const int status = compoundStatus(bytes, work);
            return status == kRejected ? 2 : status;
        }
        return zipStatus(bytes, work);
    } catch (const Failure&) {
        return 2;
    } catch (const std::bad_alloc&) {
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
