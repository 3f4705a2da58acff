/*
 * Opens a path as a regular file whose size is fixed when it is opened, reads from it by offset,
 * and maps it or reads its head. No read goes past that size, so a file that grew later is cut
 * there.
 */
#include "xk/content.hpp"
#include "xk/xk.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xk {

std::optional<OpenedFile> OpenedFile::open(const std::string& path) {
    // Non-blocking, so that a FIFO without a writer does not hold the run;
    // for a regular file the flag changes nothing.
    int fd = -1;
    // Retried only when a signal interrupted the open; any other failure ends it.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // A negative size is refused along with any non-regular file, so size_ can stay unsigned.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return std::nullopt;
    }
    return OpenedFile(fd, static_cast<uint64_t>(st.st_size));
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

OpenedFile::~OpenedFile() {
    if (fd_ >= 0) ::close(fd_);
}

size_t OpenedFile::readAt(uint64_t off, std::span<uint8_t> out) const {
    if (off >= size_) return 0;
    const uint64_t room = size_ - off;
    // Clamps the request to the bytes left: asking for 100 bytes at offset 950 of a 1000-byte file
    // reads 50.
    if (out.size() > room) out = out.first(static_cast<size_t>(room));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(off + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end of a file that shrank, or a read error
        got += static_cast<size_t>(n);
    }
    return got;
}

std::optional<Content> Content::mapped(const OpenedFile& file) {
    // A size that does not fit size_t cannot be mapped as one span.
    if (file.size() > SIZE_MAX) return std::nullopt;
    Content c;
    c.map_ = platform::FileMapping::map(file.fd(), static_cast<size_t>(file.size()));
    if (!c.map_) return std::nullopt;
    return c;
}

std::vector<uint8_t> readHead(const std::string& path, size_t max) {
    std::vector<uint8_t> head;
    const std::optional<OpenedFile> file = OpenedFile::open(path);
    if (!file) return head;
    // Sized to at most max bytes, then cut to what the read returned, so a short or failed read
    // leaves no zero tail.
    head.resize(static_cast<size_t>(std::min<uint64_t>(file->size(), max)));
    head.resize(file->readAt(0, head));
    return head;
}

}  // namespace xk
