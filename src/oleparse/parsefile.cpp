// The macro status of one file: a compound file directly, a zip container
// member by member in central-directory order.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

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
// stream is returned as 3 so that the zip path can pass its member over.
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

// The member's bytes when it is a compound file read whole within the
// member bound, else nothing. Only a member that starts with the signature
// is read on: any other would be passed over by NewOLEFile whatever the
// rest of it holds, so an XML part is never inflated in full.
std::optional<std::vector<uint8_t>> readMember(zip_t* archive, zip_uint64_t index, WorkMeter& work) {
    const std::unique_ptr<zip_file_t, MemberCloser> member(zip_fopen_index(archive, index, 0));
    if (!member) return std::nullopt;
    std::vector<uint8_t> bytes(8);
    size_t got = 0;
    while (got < bytes.size()) {
        const zip_int64_t n = zip_fread(member.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (!isCompound(std::span<const uint8_t>(bytes.data(), got))) return std::nullopt;
    work.Charge(got);
    while (true) {
        const size_t room = std::min<uint64_t>(kReadBlock, kMaxMemberBytes + 1 - got);
        bytes.resize(got + room);
        const zip_int64_t n = zip_fread(member.get(), bytes.data() + got, room);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        work.Charge(static_cast<uint64_t>(n));
        got += static_cast<size_t>(n);
        if (got > kMaxMemberBytes) return std::nullopt;
    }
    bytes.resize(got);
    return bytes;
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
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const std::optional<std::vector<uint8_t>> member = readMember(archive.get(), static_cast<zip_uint64_t>(i), work);
        if (!member) continue;
        const int status = compoundStatus(*member, work);
        if (status != kRejected) return status;
    }
    return 1;
}

}  // namespace

int ParseFile(std::span<const uint8_t> bytes) {
    try {
        WorkMeter work;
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
