// The analysed file: opened once, its bytes read once (or mapped), and the
// memory that holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/memory.hpp"

namespace xk {

// The read fills the whole buffer, so it is not zeroed first; a large file's
// buffer sits on huge pages where the system offers them, which spares most
// of the page faults that would otherwise dominate reading a 100 MB file.
using Bytes = std::vector<uint8_t, platform::LargeAllocator<uint8_t>>;

// A regular file opened for reading. Anything else that a path can name (a
// device such as /dev/zero, a FIFO, a socket, a folder) is refused as a file
// that cannot be opened: it has no end to read to, or no bytes at all. The
// open never waits for a FIFO's writer.
class OpenedFile {
public:
    static std::optional<OpenedFile> open(const std::string& path);
    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&&) = delete;
    OpenedFile(const OpenedFile&) = delete;
    ~OpenedFile();

    // The size the opened file had when it was opened; no read goes past it.
    uint64_t size() const { return size_; }
    int fd() const { return fd_; }
    // Bytes read into out from offset off: fewer at the end (or on a read
    // error, which ends the read where it happened), none past size().
    size_t readAt(uint64_t off, std::span<uint8_t> out) const;

private:
    OpenedFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    uint64_t size_ = 0;
};

// The bytes of the file being analysed, read once by the driver (or, for a
// file above the analysis limit, mapped); every inspector reads them from
// here.
class Content {
public:
    Content() = default;
    explicit Content(Bytes bytes) : storage_(std::move(bytes)) {}
    // The file's first size() bytes, mapped read-only; nothing when the
    // system won't map them, and std::bad_alloc when the memory for the
    // mapping cannot be had. A file above the analysis limit is mapped
    // rather than read: reading it would hold 100 MB or more per analysis,
    // and the inspectors of such a file read only a few of its pages.
    static std::optional<Content> mapped(const OpenedFile& file);

    std::span<const uint8_t> bytes() const {
        if (map_) return map_->bytes();
        return {storage_.data(), storage_.size()};
    }
    size_t size() const { return bytes().size(); }
    // The mapped file shrank under a read of its pages, or its size is no
    // longer the mapped one: the bytes past its new end read as zeros, and
    // the file counts as one that could not be read.
    bool cut() const { return map_ && map_->cut(); }

private:
    Bytes storage_;
    std::shared_ptr<const platform::FileMapping> map_;
};

}  // namespace xk
