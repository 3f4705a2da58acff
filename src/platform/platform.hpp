// The small layer between the program and the operating system. Everything
// that differs between Windows and the POSIX systems we build on lives behind
// this header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

#ifdef _WIN32
inline constexpr char kSep = '\\';
#else
inline constexpr char kSep = '/';
#endif

// A point in time: seconds and nanoseconds since the Unix epoch.
struct Time {
    int64_t sec = 0;
    int32_t nsec = 0;  // 0 .. 999'999'999
    bool operator==(const Time&) const = default;
};
inline int64_t operator-(Time a, Time b) {
    return (a.sec - b.sec) * 1'000'000'000LL + (a.nsec - b.nsec);
}

// Where a step asks for the program to end, it returns the status for the
// entry to return instead of ending the process itself. Empty: go on.
using ExitRequest = std::optional<int>;

struct FileStatus {
    int err = 0;            // errno of the look-up; 0 when it succeeded
    bool isDir = false;
    bool isLink = false;  // only lstat can tell
    int64_t size = 0;
    Time mtime;
    // When the file's entry or status last changed (for a folder: an entry
    // made, removed or renamed in it); no one can set it back.
    Time ctime;
    // The file's identity on the system: which device holds it and its
    // number there. A file replaced under the same name gets another.
    uint64_t device = 0;
    uint64_t inode = 0;
    // The path does not exist: nothing by that name, or a path that goes on
    // below something that is not a folder ("a.txt/sub").
    bool notFound() const;
};

// Follows a final link.
FileStatus stat(const std::string& path);
// Does not follow a final link.
FileStatus lstat(const std::string& path);

struct DirEntry {
    std::string name;
    bool isDir = false;   // a real folder, never a link to one
};
struct Listing {
    int err = 0;          // errno of opening or reading the folder
    std::vector<DirEntry> entries;  // sorted by name in byte order
    // The folder does not exist, as FileStatus::notFound.
    bool notFound() const;
};
Listing listDir(const std::string& path);
// Whether the folder can be listed, without listing it: 0, or the errno of
// opening it.
int folderOpenError(const std::string& path);

// Creates one folder level; returns 0 or the errno.
int makeDir(const std::string& path, unsigned mode);

// dir and name joined by one separator (an empty part is left out), then
// cleaned: runs of separators become one kSep, "." elements vanish, a
// trailing separator is dropped, an empty result other than "" is ".", and
// a name followed by ".." vanishes with it only when it is a folder and not
// a link: the system takes ".." after a link from where the link leads
// ("lnk/../b" with lnk leading to "x/sub" is "x/b", not "b"), so the name
// stays wherever it is a link or cannot be looked at. Reads the file
// system.
std::string joinPathOnDisk(std::string_view dir, std::string_view name);

// The step of a file operation that failed: its errno (0 when none failed)
// and its name ("open", "write", "close" or "lock").
struct FileError {
    int err = 0;
    const char* op = "";
};
// Creates a new file with the permission bits mode, exclusively (EEXIST when
// the name is taken), writes all of bytes and closes it. A file whose write
// or close failed is removed again.
FileError writeNewFile(const std::string& path, unsigned mode, std::string_view bytes);
// Removes one file; returns 0 or the errno.
int removeFile(const std::string& path);
// Removes a folder with everything in it (or a single file); a missing path
// is no error. Returns 0 or the errno.
int removeTree(const std::string& path);

// The last element of a path: the text after its last "/" or "\"; trailing
// separators are ignored.
std::string lastElement(std::string_view path);

// A file that is only ever appended to; every write goes straight to the
// system, so nothing is lost when the process ends without unwinding.
class AppendFile {
public:
    AppendFile() = default;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile() { close(); }

    // Opens an existing file for appending; returns 0 or the errno. Only a
    // regular file is taken (a folder gives EISDIR, anything else
    // kNotRegularFile), and the open never waits for a FIFO's reader.
    int open(const std::string& path);
    // As open, creating the file with the permission bits mode when it is
    // missing; created tells whether this call made it, so that the caller
    // writes what a new file starts with. A file removed or made by someone else between the look and the
    // open is seen as it is at the open: an existing file is never taken
    // for a new one.
    int openOrCreate(const std::string& path, unsigned mode, bool& created);
    // Writes all of text or nothing: a short write goes on with the rest, and
    // when the rest cannot be written the part that was is taken back, so
    // that the file ends as before. Returns 0 or the errno. Writing to a file
    // that is not open does nothing.
    int write(std::string_view text);
    // Cuts the file back to size bytes; returns 0 or the errno.
    int truncate(int64_t size);
    // The open file's status: its size and its identity (err EBADF when
    // none is open).
    FileStatus status() const;
    void close();
    bool isOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// An exclusive lock on a file, held from take until release or the end of
// the object, and let go by the system however the process ends. The file
// is made when missing and removed again at release, while it is still
// the one locked.
class LockFile {
public:
    LockFile() = default;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile() { release(); }

    // err 0 when the lock is taken; EWOULDBLOCK with op "lock" when another
    // holds it; otherwise the step that failed ("open" or "lock") and its
    // errno. A path that is not a regular file is refused as open refuses it;
    // so is a link, which is not followed (kNotRegularFile).
    FileError take(const std::string& path);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};

// A write past the process's file size limit (ulimit -f) fails with EFBIG,
// as one on a full disk fails with ENOSPC, instead of ending the process by
// its signal with a row cut at the limit. Called once at start-up.
void failWritesPastSizeLimit();

// A file read from its start to its end in pieces, so that a large one
// never has to be held whole.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }

    // Opens for reading; returns 0 or the errno. Only a regular file is
    // taken (a folder gives EISDIR, anything else kNotRegularFile), and the
    // open never waits for a FIFO's writer.
    int open(const std::string& path);
    // Reads the next bytes into out, as many as there are up to its size;
    // got is 0 at the end. Returns 0 or the errno.
    int read(std::span<uint8_t> out, size_t& got);
    void close();

private:
    int fd_ = -1;
};

// UTF-8 text as the console and the row builder see it: a character is a
// valid UTF-8 sequence (shortest form, no surrogates, at most U+10FFFF) or a
// single byte that starts none.
// Length of the valid sequence at s[i], 0 when there is none.
size_t utf8SequenceLength(std::string_view s, size_t i);
// Number of characters.
size_t charCount(std::string_view s);
// s without leading and trailing white space: the characters of the Unicode
// White_Space property, not only the ASCII ones.
std::string_view trimUnicodeSpace(std::string_view s);
// Every occurrence of from, left to right and not overlapping, replaced by to.
void replaceAll(std::string& s, std::string_view from, std::string_view to);

// Texts that come from outside the program, as reports and console lines
// write them. A name may hold any byte but "/" and NUL, and one line end,
// TAB or double quote in it would end or split the line, row or quoted
// value that carries it; so such bytes are written as a backslash, "x" and
// two upper-case hex digits.
//
// Paths and names: every control byte (0x00-0x1F, 0x7F), every double quote
// and every byte that is not part of a valid UTF-8 sequence is escaped, and
// so is a backslash that precedes "x" and two hex digits (unless it is the
// path separator), so that the name can be recovered exactly: each "\xHH"
// stands for the byte HH and every other byte for itself. So are, byte by
// byte, the characters that display as a line end or reorder the text around
// them: U+0080-U+009F, U+061C, U+200E, U+200F, U+2028-U+202E and
// U+2066-U+2069. Any other name that Windows allows is written unchanged.
std::string escapeName(std::string_view s);
// Other outside texts (values read from a file, a checker's output): only the
// control bytes are escaped, in the same form; the rest stays as it was.
std::string escapeControls(std::string_view s);

// The error of a file that is not a regular file where one is expected: a
// device, a FIFO or a socket has no end to read to (/dev/zero) or may block
// every read and write. Outside the range of errno values.
inline constexpr int kNotRegularFile = 0x10000;
// The system's description of an errno value; "Not a regular file" for
// kNotRegularFile.
std::string errorText(int err);

// Host name of the machine; returns false when it cannot be learnt.
bool hostName(std::string& out);

// Wall clock.
Time now();
void pause100ms();

// Local-time breakdown of a point in time.
struct LocalTime {
    int year, month, day, hour, minute, second;
    int32_t nsec;
    long gmtOffset;       // seconds east of UTC
    std::string zone;     // abbreviation as the system names it
};
LocalTime toLocal(Time t);

// Rounds to the nearest whole second, halves up.
Time roundToSecond(Time t);
// Rounds a nanosecond duration to whole seconds, halves away from zero.
int64_t roundDurationToSecond(int64_t ns);

// "0s", "1.5µs", "2.5s", "4m0s", "1h0m5s": the duration of ns nanoseconds.
std::string durationText(int64_t ns);
// "03/07/2025 14;15;09.123": month/day/year and a 24-hour clock, the
// milliseconds truncated.
std::string reportDateText(Time t);
// "2025-03-07 14:15:09.5 +0100 CET": the fraction only when not zero.
std::string timeText(Time t);
// "2025-03-07 13:15:09.5 +0000 UTC": the same form in UTC.
std::string utcTimeText(Time t);
// "2025/03/07 14:15:09": the prefix of a line on the error stream.
std::string errorStampText(Time t);

}  // namespace platform
