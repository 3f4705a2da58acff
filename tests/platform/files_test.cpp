#include "platform/platform.hpp"
#include "support/file_size_limit.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(LastElement, TextAfterTheLastSeparator) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"a.exe", "a.exe"},
        {"/tmp/x/a.exe", "a.exe"},
        {"C:\\dir\\a.exe", "a.exe"},
        {"dir/sub\\a b.exe", "a b.exe"},
        {"dir/sub/", "sub"},
        {"dir\\sub\\\\", "sub"},
        {"/", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::lastElement(c.path), c.name) << c.path;
}

TEST(FileStatus, APathBelowAFileDoesNotExist) {
    testsupport::TempDir tmp;
    const std::string file = tmp.write("a.txt", "x");
    for (const std::string& p : {(tmp.path() / "gone").string(), file + "/sub", file + "/sub/deeper"}) {
        EXPECT_TRUE(platform::stat(p).notFound()) << p;
        EXPECT_TRUE(platform::lstat(p).notFound()) << p;
        EXPECT_TRUE(platform::listDir(p).notFound()) << p;
    }
    EXPECT_FALSE(platform::stat(file).notFound());
    // As a folder, a file does not exist either.
    EXPECT_TRUE(platform::listDir(file).notFound());
}

TEST(NewFile, CreatedExclusivelyWithAllItsBytes) {
    testsupport::TempDir tmp;
    const std::string name = (tmp.path() / "1.txt").string();
    const std::string bytes(200'000, 'r');
    const platform::FileError made = platform::writeNewFile(name, 0600, bytes);
    EXPECT_EQ(made.err, 0) << made.op;
    EXPECT_EQ(testsupport::readFile(name), bytes);
    EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A taken name is never overwritten.
    const platform::FileError taken = platform::writeNewFile(name, 0600, "other");
    EXPECT_EQ(taken.err, EEXIST);
    EXPECT_STREQ(taken.op, "open");
    EXPECT_EQ(testsupport::readFile(name), bytes);
}

// A file size limit cuts the first write short and fails the next one: the
// rest is tried, the failure reported and the partial file removed.
TEST(NewFile, AFailedWriteLeavesNoPartialFile) {
    testsupport::TempDir tmp;
    const std::string name = (tmp.path() / "2.txt").string();
    platform::FileError failed;
    {
        const testsupport::FileSizeLimit limit(10);
        failed = platform::writeNewFile(name, 0600, std::string(100, 'x'));
    }
    EXPECT_EQ(failed.err, EFBIG) << std::strerror(failed.err);
    EXPECT_STREQ(failed.op, "write");
    EXPECT_FALSE(fs::exists(name));
}

// A row is appended whole or not at all: under a file size limit that cuts
// the write short, the part that was written is taken back; what fits the
// limit still goes through.
TEST(AppendFile, AWriteThatFailsIsTakenBack) {
    testsupport::TempDir tmp;
    const std::string name = tmp.write("log.csv", "header\n");
    platform::AppendFile file;
    ASSERT_EQ(file.open(name), 0);
    int fits = 0, cut = 0, atLimit = 0;
    {
        const testsupport::FileSizeLimit limit(20);
        fits = file.write("row one\n");
        cut = file.write(std::string(30, 'x') + "\n");
        atLimit = file.write("row two, too long\n");
    }
    EXPECT_EQ(fits, 0);
    EXPECT_EQ(cut, EFBIG) << std::strerror(cut);
    EXPECT_EQ(atLimit, EFBIG) << std::strerror(atLimit);
    EXPECT_EQ(testsupport::readFile(name), "header\nrow one\n");
    // Appending goes on at the end as it was.
    EXPECT_EQ(file.write("row three\n"), 0);
    EXPECT_EQ(testsupport::readFile(name), "header\nrow one\nrow three\n");
}

// The program's own files are taken only when they are regular files: a
// FIFO would hold the open or every read and write, a device such as
// /dev/zero has no end. Neither open waits; each refuses with an error whose
// text says why.
TEST(OwnFiles, OnlyRegularFilesAreOpened) {
    testsupport::TempDir tmp;
    const std::string regular = tmp.write("list.txt", "x");
    const std::string folder = (tmp.path() / "folder").string();
    fs::create_directory(folder);
    const std::string fifo = (tmp.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string linkToZero = (tmp.path() / "zero").string();
    fs::create_symlink("/dev/zero", linkToZero);
    struct Case {
        const char* what;
        std::string path;
        int readErr, appendErr;
    } cases[] = {
        {"a regular file", regular, 0, 0},
        {"a folder", folder, EISDIR, EISDIR},
        {"a FIFO without its other end", fifo, platform::kNotRegularFile, platform::kNotRegularFile},
        {"a link to /dev/zero", linkToZero, platform::kNotRegularFile, platform::kNotRegularFile},
    };
    for (const Case& c : cases) {
        platform::InputFile in;
        EXPECT_EQ(in.open(c.path), c.readErr) << c.what;
        platform::AppendFile out;
        bool created = false;
        EXPECT_EQ(out.openOrCreate(c.path, 0644, created), c.appendErr) << c.what;
        EXPECT_FALSE(created) << c.what;
        EXPECT_EQ(out.isOpen(), c.appendErr == 0) << c.what;
    }
    // With a reader waiting, a FIFO opens for writing, and is refused then.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    platform::AppendFile out;
    EXPECT_EQ(out.open(fifo), platform::kNotRegularFile);
    ::close(fd);
    EXPECT_EQ(platform::errorText(platform::kNotRegularFile), "Not a regular file");
}

// A file opened to be appended to is new only when this open made it: an
// existing one, even empty, is never taken for a new one (its header row
// would land in the middle of someone's rows), and a link that leads
// nowhere makes its target.
TEST(AppendFile, OpenOrCreateTellsWhetherItMadeTheFile) {
    testsupport::TempDir tmp;
    const std::string existing = tmp.write("existing.csv", "header\n");
    const std::string empty = tmp.write("empty.csv", "");
    const std::string dangling = (tmp.path() / "dangling.csv").string();
    fs::create_symlink(tmp.path() / "target.csv", dangling);
    struct Case {
        const char* what;
        std::string path;
        bool created;
    } cases[] = {
        {"missing", (tmp.path() / "new.csv").string(), true},
        {"existing", existing, false},
        {"existing and empty", empty, false},
        {"link that leads nowhere", dangling, true},
    };
    for (const Case& c : cases) {
        platform::AppendFile file;
        bool created = !c.created;
        EXPECT_EQ(file.openOrCreate(c.path, 0644, created), 0) << c.what;
        EXPECT_EQ(created, c.created) << c.what;
        EXPECT_TRUE(file.isOpen()) << c.what;
    }
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "target.csv"));
    EXPECT_EQ(testsupport::readFile(existing), "header\n");
}

// The lock on a file is one holder's at a time (another open of the same
// file, even in the same process, cannot take it); the file goes at
// release, and the lock can be taken again. A lock file that someone
// replaced is not removed at release: it is no longer the holder's.
TEST(LockFile, OneHolderAtATime) {
    testsupport::TempDir tmp;
    const std::string name = (tmp.path() / "host_Report_x.lock").string();
    platform::LockFile first, second;
    EXPECT_EQ(first.take(name).err, 0);
    EXPECT_TRUE(first.held());
    EXPECT_EQ(fs::file_size(name), 0u);
    const platform::FileError held = second.take(name);
    EXPECT_EQ(held.err, EWOULDBLOCK);
    EXPECT_STREQ(held.op, "lock");
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_FALSE(fs::exists(name));
    EXPECT_EQ(second.take(name).err, 0);

    fs::remove(name);
    testsupport::writeFile(name, "");
    second.release();
    EXPECT_TRUE(fs::exists(name));
    EXPECT_EQ(first.take(name).err, 0);
}

// A link in the lock's place is not followed: one that leads nowhere does
// not make its target, and one to a file does not lock that file.
TEST(LockFile, ALinkInItsPlaceIsRefused) {
    testsupport::TempDir tmp;
    const fs::path target = tmp.path() / "elsewhere.txt";
    for (const bool dangling : {true, false}) {
        fs::remove(target);
        if (!dangling) testsupport::writeFile(target, "kept");
        const std::string name = (tmp.path() / (dangling ? "dangling.lock" : "to-file.lock")).string();
        fs::create_symlink(target, name);
        platform::LockFile lock;
        const platform::FileError refused = lock.take(name);
        EXPECT_EQ(refused.err, platform::kNotRegularFile) << dangling;
        EXPECT_STREQ(refused.op, "open");
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(fs::exists(target), !dangling);
        EXPECT_TRUE(fs::is_symlink(name));
    }
    EXPECT_EQ(testsupport::readFile(target), "kept");
}

TEST(RemoveTree, FolderWithEverythingInItOrNothing) {
    testsupport::TempDir tmp;
    testsupport::writeFile(tmp.path() / "f/sub/a.txt", "a");
    testsupport::writeFile(tmp.path() / "f/b.txt", "b");
    EXPECT_EQ(platform::removeTree((tmp.path() / "f").string()), 0);
    EXPECT_FALSE(fs::exists(tmp.path() / "f"));
    EXPECT_EQ(platform::removeTree((tmp.path() / "f").string()), 0);  // already gone
    EXPECT_EQ(platform::removeFile((tmp.path() / "f").string()), ENOENT);
}

}  // namespace
