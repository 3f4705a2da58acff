#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "sorvane/host.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A tree in a fresh folder and a fresh run state without plugins.
class WalkTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.path();
        // B sorts before a.txt; c holds a nested folder; link points at a folder.
        for (const char* f : {"B/b1.txt", "B/deep/d1.txt", "a.txt", "c/c1.txt", "c/x/x1.txt", "z.txt"})
            testsupport::writeFile(root_ / f, f);
        fs::create_directory_symlink("B", root_ / "link");
        run_.pluginsOn = false;
    }
    std::string at(const std::string& rel) const { return (root_ / rel).string(); }

    testsupport::TempDir tmp_;
    fs::path root_;
    platform::CommandLine commandLine_;
    plugin_qor::Run plugin_{commandLine_};
    sorvane::Run run_{commandLine_, plugin_};
};

TEST_F(WalkTree, ListsEveryFileInNameOrderWithFoldersInPlace) {
    // Doubled and trailing separators in the folder path are cleaned away.
    const std::string input = root_.string() + "//";
    std::vector<std::string> expected;
    for (const char* rel : {"B/b1.txt", "B/deep/d1.txt", "a.txt", "c/c1.txt", "c/x/x1.txt", "link", "z.txt"})
        expected.push_back(at(rel));
    run_.maxDepth = INT64_MAX;
    std::vector<std::string> files;
    EXPECT_FALSE(sorvane::walk(run_, input, files));
    EXPECT_EQ(files, expected);
}

// Folders whose files would all lie below the depth window are not listed;
// what is handed on stays the same.
TEST_F(WalkTree, ListsNoFolderBelowTheDepthWindow) {
    struct Case {
        int64_t levels;
        std::vector<std::string> listed;
        int64_t handedOn;
    } cases[] = {
        {0, {""}, 3},                                // a.txt, link, z.txt
        {1, {"", "B", "c"}, 5},                      // and B/b1.txt, c/c1.txt
        {2, {"", "B", "B/deep", "c", "c/x"}, 7},     // and B/deep/d1.txt, c/x/x1.txt
    };
    for (const auto& c : cases) {
        std::vector<std::string> listed, expected;
        run_.listDir = [&listed](const std::string& path) {
            listed.push_back(path);
            return platform::listDir(path);
        };
        run_.levels = c.levels;
        for (const auto& rel : c.listed) expected.push_back(rel.empty() ? root_.string() + "/" : at(rel));
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(sorvane::walker(run_, root_.string() + "/"));
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(listed, expected) << c.levels;
        EXPECT_EQ(run_.fileTotal, c.handedOn) << c.levels;
    }
}

TEST_F(WalkTree, MissingFolderEndsTheProgramWithTheWarningStatus) {
    std::vector<std::string> files;
    ::testing::internal::CaptureStdout();
    const platform::ExitRequest exit = sorvane::walk(run_, at("gone"), files);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), sorvane::kMissingInput);
    EXPECT_EQ(exit, plugin_qor::kWarningStatus);
}

// A folder that cannot be read is named on the error stream with the
// system's error: a subfolder costs its files and the walk goes on, the
// input folder ends the run.
TEST_F(WalkTree, UnreadableFoldersAreNamed) {
    run_.levels = 2;
    run_.listDir = [this](const std::string& path) {
        if (path == at("c")) return platform::Listing{EACCES, {}};
        return platform::listDir(path);
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(sorvane::walker(run_, root_.string() + "/"));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: Folder " + at("c") + " cannot be read: " + platform::errorText(EACCES) + "\n");
    // a.txt, B/b1.txt, B/deep/d1.txt, link, z.txt
    EXPECT_EQ(run_.fileTotal, 5);

    run_.listDir = [](const std::string&) { return platform::Listing{EACCES, {}}; };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(sorvane::walker(run_, root_.string() + "/"), plugin_qor::kWarningStatus);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: Input " + root_.string() + "/ cannot be read: " + platform::errorText(EACCES) + "\n");
}

// A subfolder gone since its parent was listed is passed over, and an entry
// whose status can no longer be read is counted and handed on, for its
// error row; the input folder gone still ends the program.
TEST_F(WalkTree, EntriesGoneSinceTheListingAreTheirOwnConcern) {
    run_.levels = 2;
    run_.listDir = [this](const std::string& path) {
        platform::Listing listing = platform::listDir(path);
        if (path == at("B")) listing = platform::Listing{ENOENT, {}};
        if (path == at("c")) listing.entries.push_back(platform::DirEntry{"gone.txt", false});
        return listing;
    };
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(sorvane::walker(run_, root_.string() + "/"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find(sorvane::kMissingInput), std::string::npos) << out;
    // a.txt, c/c1.txt, c/gone.txt, c/x/x1.txt, link, z.txt
    EXPECT_EQ(run_.fileTotal, 6);

    std::vector<std::string> files;
    ::testing::internal::CaptureStdout();
    run_.listDir = [](const std::string&) { return platform::Listing{ENOENT, {}}; };
    EXPECT_EQ(sorvane::walk(run_, root_.string() + "/", files), plugin_qor::kWarningStatus);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), sorvane::kMissingInput);
}

// A link holds the bytes of the file it leads to, up to what the engine
// holds of any file.
TEST_F(WalkTree, ALinkHoldsTheBytesOfWhatItLeadsTo) {
    testsupport::sparseFile(root_ / "big.bin", 60'000'000);
    testsupport::sparseFile(root_ / "huge.bin", 300'000'000);
    fs::create_symlink("big.bin", root_ / "to-big");
    fs::create_symlink("huge.bin", root_ / "to-huge");
    fs::create_symlink("nowhere", root_ / "dangling");
    struct Case {
        const char* name;
        int64_t held;
    } cases[] = {
        {"a.txt", 5},
        {"to-big", 60'000'000},
        {"to-huge", 100'000'000},
        {"dangling", 7},  // the link's own bytes
        {"link", 1},      // to a folder
    };
    for (const Case& c : cases) {
        const platform::FileStatus st = platform::lstat(at(c.name));
        ASSERT_EQ(st.err, 0) << c.name;
        EXPECT_EQ(sorvane::heldBytes(st, at(c.name)), c.held) << c.name;
    }
}

TEST(ProgressLine, FourForms) {
    const std::string blanks(100, ' ');
    const std::string longPath(120, 'p');
    // "é" and "€" are one character each on the console.
    const std::string wide = "d\xC3\xA9j\xE2\x82\xAC.txt";
    struct Case {
        int64_t step, n, total;
        std::string path;
        std::string text;
    } cases[] = {
        {0, 4, 0, "tree/a.txt", "tree/a.txt" + std::string(90, ' ') + "\rProcessing 4: "},
        {7, 1, 3, "tree/a.txt", blanks + "\rProcessing 1 of 3 - 35%: "},
        {20, 1, 1, "tree/a.txt", blanks + "\rProcessing 1 of 1 - 100%: "},
        {13, 2, 3, "tree/a.txt", "tree/a.txt" + std::string(90, ' ') + "\rProcessing 2 of 3 - 65%: "},
        {20, 3, 3, "tree/a.txt", blanks + "\rProcessing 3 of 3  100%: "},
        {21, 4, 3, "tree/a.txt", blanks + "\rProcessing 4 of 3  100%: "},
        {8, 3, 8, longPath, longPath + "\rProcessing 3 of 8 - 40%: "},
        {8, 3, 8, wide, wide + std::string(92, ' ') + "\rProcessing 3 of 8 - 40%: "},
        // A byte that starts no valid sequence, or that would break the line,
        // is shown as its escape, which counts as four characters.
        {8, 3, 8, "a\xFF" "b", "a\\xFFb" + std::string(94, ' ') + "\rProcessing 3 of 8 - 40%: "},
        {8, 3, 8, "a\nb\r", "a\\x0Ab\\x0D" + std::string(90, ' ') + "\rProcessing 3 of 8 - 40%: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sorvane::barText(c.step, c.n, c.total, c.path), c.text) << c.n << " of " << c.total;
    }
}

}  // namespace
