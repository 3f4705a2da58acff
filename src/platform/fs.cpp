#include "platform/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Text files end their lines with a single line feed everywhere.
#ifdef O_BINARY
constexpr int kBinary = O_BINARY;
#else
constexpr int kBinary = 0;
#endif

// A path that goes on below a file ("a.txt/sub") does not exist either.
bool isMissing(int err) {
    return err == ENOENT || err == ENOTDIR;
}

// Writes all of text to fd, going on after a short write; 0 or the errno.
// written counts the bytes that reached the file.
int writeAll(int fd, std::string_view text, size_t& written) {
    written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<size_t>(n);
    }
    return 0;
}

// Opens path without waiting for a FIFO's other end, and keeps the file only
// when it is a regular one: a folder gives EISDIR, anything else
// kNotRegularFile. For a regular file O_NONBLOCK changes nothing. Returns
// the descriptor, or -1 with the error in err.
int openRegular(const std::string& path, int flags, unsigned mode, int& err) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | kBinary, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        err = errno;
        // Writing, a FIFO without a reader fails here; it is no regular file
        // either way.
        struct stat st {};
        if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) err = kNotRegularFile;
        // A link where links are not followed is no regular file either.
        if (err == ELOOP && (flags & O_NOFOLLOW) != 0 && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            err = kNotRegularFile;
        return -1;
    }
    struct stat st {};
    err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? kNotRegularFile : 0;
    if (err == 0) return fd;
    ::close(fd);
    return -1;
}

FileStatus fromStat(int rc, const struct stat& st) {
    FileStatus fs;
    if (rc != 0) {
        fs.err = errno;
        return fs;
    }
    fs.isDir = S_ISDIR(st.st_mode);
    fs.isLink = S_ISLNK(st.st_mode);
    fs.size = static_cast<int64_t>(st.st_size);
    fs.mtime = Time{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int32_t>(st.st_mtim.tv_nsec)};
    fs.ctime = Time{static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int32_t>(st.st_ctim.tv_nsec)};
    fs.device = static_cast<uint64_t>(st.st_dev);
    fs.inode = static_cast<uint64_t>(st.st_ino);
    return fs;
}

// Whether path still names the file that fd has open.
bool namesFile(const std::string& path, int fd) {
    struct stat named {}, open {};
    return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}
}  // namespace

bool FileStatus::notFound() const {
    return isMissing(err);
}

bool Listing::notFound() const {
    return isMissing(err);
}

FileStatus stat(const std::string& path) {
    struct stat st {};
    int rc = ::stat(path.c_str(), &st);
    return fromStat(rc, st);
}

FileStatus lstat(const std::string& path) {
    struct stat st {};
    int rc = ::lstat(path.c_str(), &st);
    return fromStat(rc, st);
}

Listing listDir(const std::string& path) {
    Listing out;
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) {
        out.err = errno;
        return out;
    }
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (e == nullptr) {
            if (errno != 0) out.err = errno;
            break;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        DirEntry entry{name, false};
        if (e->d_type == DT_DIR) {
            entry.isDir = true;
        } else if (e->d_type == DT_UNKNOWN) {
            std::string full = path;
            if (full.empty() || full.back() != kSep) full += kSep;
            full += name;
            struct stat st {};
            entry.isDir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        out.entries.push_back(std::move(entry));
    }
    ::closedir(d);
    std::sort(out.entries.begin(), out.entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

int folderOpenError(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return errno;
    ::closedir(d);
    return 0;
}

int makeDir(const std::string& path, unsigned mode) {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int AppendFile::open(const std::string& path) {
    close();
    int err = 0;
    fd_ = openRegular(path, O_WRONLY | O_APPEND, 0, err);
    return err;
}

int AppendFile::openOrCreate(const std::string& path, unsigned mode, bool& created) {
    created = false;
    // Each round loses only to another process that removed or made the
    // file between the two opens; a few rounds, then its error stands.
    constexpr int kRounds = 8;
    int err = 0;
    for (int round = 0; round < kRounds; ++round) {
        err = open(path);
        if (err != ENOENT) return err;
        fd_ = openRegular(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, mode, err);
        // An exclusive creation does not follow a link; one that leads
        // nowhere makes its target, as an append to it always did.
        struct stat st {};
        if (err == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            fd_ = openRegular(path, O_WRONLY | O_APPEND | O_CREAT, mode, err);
        if (err != EEXIST) {
            created = err == 0;
            return err;
        }
    }
    return err;
}

int AppendFile::write(std::string_view text) {
    if (fd_ < 0) return 0;
    size_t written = 0;
    const int err = writeAll(fd_, text, written);
    if (err != 0 && written > 0) {
        // The part that was written goes again: each write appended at the
        // end and left the offset behind its bytes, so they end where the
        // offset stands now.
        const off_t end = ::lseek(fd_, 0, SEEK_CUR);
        // Should that fail too, the write's error is still the one to tell.
        if (end >= static_cast<off_t>(written) && ::ftruncate(fd_, end - static_cast<off_t>(written)) != 0) return err;
    }
    return err;
}

int AppendFile::truncate(int64_t size) {
    if (fd_ < 0) return EBADF;
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

FileStatus AppendFile::status() const {
    if (fd_ < 0) {
        FileStatus none;
        none.err = EBADF;
        return none;
    }
    struct stat st {};
    const int rc = ::fstat(fd_, &st);
    return fromStat(rc, st);
}

void AppendFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FileError LockFile::take(const std::string& path) {
    release();
    // A holder that lets go removes the file; one opened just before that
    // is locked in vain, as no later taker will see it. So the lock counts
    // only on the file that the path still names, and is taken again on
    // the new one otherwise; a few rounds, since each needs another run to
    // take and let go of the lock meanwhile.
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        int err = 0;
        // A link in the lock's place is not followed: one that leads nowhere
        // would make the run create its target, wherever it points.
        const int fd = openRegular(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0644, err);
        if (fd < 0) return FileError{err, "open"};
        int rc = 0;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int err = errno;
            ::close(fd);
            return FileError{err, "lock"};
        }
        if (namesFile(path, fd)) {
            fd_ = fd;
            path_ = path;
            return {};
        }
        ::close(fd);
    }
    return FileError{EWOULDBLOCK, "lock"};
}

void LockFile::release() {
    if (fd_ < 0) return;
    // A lock file removed and made again by someone else is theirs.
    if (namesFile(path_, fd_)) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

void failWritesPastSizeLimit() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

int InputFile::open(const std::string& path) {
    close();
    int err = 0;
    fd_ = openRegular(path, O_RDONLY, 0, err);
    return err;
}

int InputFile::read(std::span<uint8_t> out, size_t& got) {
    got = 0;
    if (fd_ < 0) return EBADF;
    // Pieces as large as asked for, short only at the end: a short read of a
    // file is taken up again.
    while (got < out.size()) {
        const ssize_t n = ::read(fd_, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return 0;
}

void InputFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FileError writeNewFile(const std::string& path, unsigned mode, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | kBinary, static_cast<mode_t>(mode));
    if (fd < 0) return FileError{errno, "open"};
    FileError failed;
    size_t written = 0;
    if (int err = writeAll(fd, bytes, written); err != 0) failed = FileError{err, "write"};
    if (::close(fd) != 0 && failed.err == 0) failed = FileError{errno, "close"};
    // A partly written file would pass for a whole one.
    if (failed.err != 0) ::unlink(path.c_str());
    return failed;
}

int removeFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int removeTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return ec.value();
}

std::string errorText(int err) {
    if (err == kNotRegularFile) return "Not a regular file";
    return std::strerror(err);
}

bool hostName(std::string& out) {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return false;
    out = buf;
    return true;
}

}  // namespace platform
