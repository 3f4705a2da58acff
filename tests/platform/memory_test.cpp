#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

// A file of four pages and a bit, every byte named by its offset.
struct MappedFile {
    explicit MappedFile(const testsupport::TempDir& dir, const std::string& name) {
        std::string bytes(4 * kPage + 100, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
        path = dir.write(name, bytes);
        fd = ::open(path.c_str(), O_RDONLY);
        mapping = platform::FileMapping::map(fd, bytes.size());
    }
    ~MappedFile() { ::close(fd); }
    char at(size_t off) const { return static_cast<char>(mapping->bytes()[off]); }
    static char expected(size_t off) { return static_cast<char>('a' + off % 26); }

    std::string path;
    int fd = -1;
    std::unique_ptr<platform::FileMapping> mapping;
};

// A file cut while it is mapped: pages it still has read as before, a page
// past its new end reads as zeros instead of raising SIGBUS, and only the
// mapping of the file that was cut says so, whichever page was read: a cut
// inside the last page zeroes its tail without any fault.
TEST(FileMapping, AFileCutUnderItsMapping) {
    testsupport::TempDir dir;
    struct Case {
        const char* what;
        off_t cutTo;  // -1: not cut
        size_t read;
        bool zeros;
    } cases[] = {
        {"not cut", -1, 4 * kPage + 99, false},
        {"cut to nothing", 0, 0, true},
        {"cut behind the page read", static_cast<off_t>(kPage + 10), kPage + 5, false},
        {"cut before the page read", static_cast<off_t>(kPage + 10), 3 * kPage + 1, true},
        {"cut inside its last page", static_cast<off_t>(4 * kPage + 50), 4 * kPage + 60, true},
    };
    for (const Case& c : cases) {
        MappedFile file(dir, "cut"), other(dir, "other");
        ASSERT_TRUE(file.mapping && other.mapping) << c.what;
        if (c.cutTo >= 0) {
            ASSERT_EQ(::truncate(file.path.c_str(), c.cutTo), 0);
        }
        EXPECT_EQ(file.at(c.read), c.zeros ? '\0' : MappedFile::expected(c.read)) << c.what;
        EXPECT_EQ(file.mapping->cut(), c.cutTo >= 0) << c.what;
        if (c.zeros) {
            // Every page from the first one cut on reads as zeros, and the
            // pages the file kept still read as the file.
            EXPECT_EQ(file.at(4 * kPage + 99), '\0') << c.what;
            if (c.cutTo > 0) {
                EXPECT_EQ(file.at(5), MappedFile::expected(5)) << c.what;
            }
        }
        EXPECT_EQ(other.at(4 * kPage), MappedFile::expected(4 * kPage)) << c.what;
        EXPECT_FALSE(other.mapping->cut()) << c.what;
    }
    // Mappings come and go; a new one starts uncut.
    MappedFile again(dir, "again");
    ASSERT_TRUE(again.mapping);
    EXPECT_FALSE(again.mapping->cut());
}

// Beyond the table's room the system's answer is "no mapping", not a crash.
TEST(FileMapping, AsManyAtOnceAsTheTableHolds) {
    testsupport::TempDir dir;
    const std::string path = dir.write("f", std::string(100, 'x'));
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<std::unique_ptr<platform::FileMapping>> live;
    for (size_t i = 0; i < platform::kMaxFileMappings; ++i) {
        live.push_back(platform::FileMapping::map(fd, 100));
        ASSERT_TRUE(live.back()) << i;
    }
    EXPECT_FALSE(platform::FileMapping::map(fd, 100));
    live.pop_back();
    EXPECT_TRUE(platform::FileMapping::map(fd, 100));
    EXPECT_FALSE(platform::FileMapping::map(fd, 0));
    ::close(fd);
}

// A SIGBUS that a process sends is no fault of a mapped file: it has the
// effect it would have without the handler (the default ends the process,
// an ignored one is ignored), and the handler stays for the faults to come.
TEST(FileMappingDeathTest, BusSignalsThatAProcessSends) {
    // A process of its own for each case, which sets the handler up anew.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::TempDir dir;
    // By the signal, or, under a sanitizer, by the sanitizer's own handler
    // that was in place before ours; never as if nothing had come.
    const auto ended = [](int status) {
        return WIFSIGNALED(status) ? WTERMSIG(status) == SIGBUS : WIFEXITED(status) && WEXITSTATUS(status) != 0;
    };
    // Each child runs the test anew, with a folder of its own, and ends
    // without its destructors: it removes its folder itself, the mapping
    // holding the file.
    const auto removeFolder = [&dir] {
        std::error_code ec;
        std::filesystem::remove_all(dir.path(), ec);
    };
    EXPECT_EXIT(
        {
            MappedFile ours(dir, "ours");
            removeFolder();
            ::kill(::getpid(), SIGBUS);
            std::_Exit(ours.mapping ? 0 : 1);
        },
        ended, "");
    EXPECT_EXIT(
        {
            ::signal(SIGBUS, SIG_IGN);
            MappedFile ours(dir, "ours");
            ::kill(::getpid(), SIGBUS);
            const bool cut = ours.mapping && ::truncate(ours.path.c_str(), 0) == 0;
            removeFolder();
            if (!cut) std::_Exit(1);
            std::_Exit(ours.at(3 * kPage) == '\0' && ours.mapping->cut() ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// A bus error outside every mapping of ours still ends the process.
TEST(FileMappingDeathTest, OtherBusErrorsStayFatal) {
    testsupport::TempDir dir;
    MappedFile ours(dir, "ours");  // the handler is in place
    ASSERT_TRUE(ours.mapping);
    const std::string path = dir.write("plain", std::string(2 * kPage, 'x'));
    EXPECT_DEATH(
        {
            const int fd = ::open(path.c_str(), O_RDONLY);
            auto* p = static_cast<volatile const char*>(::mmap(nullptr, 2 * kPage, PROT_READ, MAP_PRIVATE, fd, 0));
            if (::truncate(path.c_str(), 0) == 0) (void)p[kPage];
        },
        "");
}

}  // namespace
