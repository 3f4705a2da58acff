// Paths that name something other than an ordinary file of ordinary size:
// the engine neither waits on them nor reads them into memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "engine_fixture.hpp"
#include "xk/analysis.hpp"
#include "xk/steps.hpp"
#include "xk/xk.hpp"

namespace {

using xktest::EngineTest;
using xktest::valueOf;

// A value of /proc/self/status in KiB, e.g. "VmHWM"; -1 when absent.
long statusKiB(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

TEST_F(EngineTest, PathsToWhatIsNotARegularFileCannotBeOpened) {
    const std::string fifo = (dir_.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string target;
    } cases[] = {
        {"a device without end", "/dev/zero"},
        {"a FIFO without a writer", fifo},  // would wait for ever if opened to block
        {"a folder", dir_.path().string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string link = (dir_.path() / "link").string();
        std::remove(link.c_str());
        ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
        const xk::XkResult r = xk::Xkd(engine_, link, "quiet");
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.report, "");
        EXPECT_EQ(r.warning, "Error: Failed to open file: " + link);
    }
}

TEST_F(EngineTest, NoByteIsReadPastTheSizeOfTheOpenedFile) {
    // The kernel's status files give text while their size says 0.
    const xk::XkResult r = xk::Xkd(engine_, "/proc/self/status", "quiet");
    EXPECT_EQ(valueOf(r.report, "Size"), "0");
    EXPECT_EQ(valueOf(r.report, "MD5"), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(valueOf(r.report, "File_Sig"), "00000000");
}

// A file above the analysis limit (sparse, behind a link) is streamed
// through the digests and the fuzzy hash, not held: the analysis's peak
// memory stays far below the file's size. Measured in a child process so
// that nothing else of the test program counts.
TEST_F(EngineTest, FilesAboveTheLimitAreNotHeldInMemory) {
    const off_t size = static_cast<off_t>(xk::XkFileMax) + 4096;
    const std::string big = dir_.sparse("big.exe", "MZ", size);
    const std::string link = (dir_.path() / "big-link").string();
    ASSERT_EQ(::symlink(big.c_str(), link.c_str()), 0);
    // Against about 97,660 KiB of file. AddressSanitizer keeps freed blocks
    // in quarantine, so the streamed buffers add up there.
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kBoundKiB = 64 * 1024;
#else
    constexpr long kBoundKiB = 32 * 1024;
#endif

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The peak starts again from what the child holds now.
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const long before = statusKiB("VmRSS");
        xk::Engine engine;
        const xk::XkResult r = xk::Xkd(engine, link, "quiet");
        const long grown = statusKiB("VmHWM") - before;
        const bool ok = before > 0 && grown < kBoundKiB && valueOf(r.report, "Size") == std::to_string(size) &&
                        valueOf(r.report, "MD5").size() == 32;
        if (!ok) std::fprintf(stderr, "grown by %ld KiB\n", grown);
        std::fflush(nullptr);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file above the analysis limit is mapped for the executable inspectors.
// Cut while they read it (here: just before the first of them), its pages
// past the new end read as zeros instead of ending the process, and the
// analysis ends as a file that cannot be read; the next file is analysed
// as ever.
TEST_F(EngineTest, AMappedFileCutDuringItsAnalysisCannotBeRead) {
    const off_t size = static_cast<off_t>(xk::XkFileMax) + 4096;
    xk::Inspectors cutFirst = xk::defaultInspectors();
    cutFirst.versionInfo = [](xk::Analysis& a) {
        ASSERT_EQ(::truncate(a.path.c_str(), 0), 0);
        xk::defaultInspectors().versionInfo(a);
    };
    struct Case {
        const char* what;
        const xk::Inspectors& steps;
        bool cut;
    } cases[] = {
        {"left whole", xk::defaultInspectors(), false},
        {"cut to nothing", cutFirst, true},
        {"the next file", xk::defaultInspectors(), false},
    };
    for (const Case& c : cases) {
        const std::string big = dir_.sparse("big.exe", "MZ", size);
        const xk::XkResult r = xk::analyse(engine_, big, false, "quiet", c.steps);
        if (c.cut) {
            EXPECT_EQ(r.code, 2) << c.what;
            EXPECT_EQ(r.report, "") << c.what;
            EXPECT_EQ(r.warning, "Error: Failed to read file: " + big) << c.what;
        } else {
            EXPECT_EQ(valueOf(r.report, "Size"), std::to_string(size)) << c.what;
            EXPECT_NE(valueOf(r.report, "Xk Result"), "") << c.what;
        }
    }
}

}  // namespace
