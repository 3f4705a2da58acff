#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "platform/platform.hpp"
#include "sorvane/host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class WalkTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.path();
        // B sorts before a.txt; c holds a nested folder; link points at a folder.
        for (const char* f : {"B/b1.txt", "B/deep/d1.txt", "a.txt", "c/c1.txt", "c/x/x1.txt", "z.txt"})
            testsupport::writeFile(root_ / f, f);
        fs::create_directory_symlink("B", root_ / "link");
        savedLevels_ = sorvane::levels;
    }
    void TearDown() override {
        sorvane::levels = savedLevels_;
    }
    std::string at(const std::string& rel) const { return (root_ / rel).string(); }

    testsupport::TempDir tmp_;
    fs::path root_;
    int64_t savedLevels_ = 0;
};

TEST_F(WalkTree, ListsEveryFileInNameOrderWithFoldersInPlace) {
    // Doubled and trailing separators in the folder path are cleaned away.
    const std::string input = root_.string() + "//";
    const std::vector<std::string> expected = {at("B/b1.txt"), at("B/deep/d1.txt"), at("a.txt"),
                                               at("c/c1.txt"), at("c/x/x1.txt"),    at("link"),
                                               at("z.txt")};
    EXPECT_EQ(sorvane::walk(input), expected);
}

TEST_F(WalkTree, ShortRootDescendsOnlyTheFirstLevelsSubfolders) {
    struct Case {
        int64_t levels;
        std::vector<std::string> list;
    } cases[] = {
        {0, {"B", "a.txt", "c", "link", "z.txt"}},
        {1, {"B/b1.txt", "B/deep/d1.txt", "a.txt", "c", "link", "z.txt"}},
        {-3, {"B", "a.txt", "c", "link", "z.txt"}},
        {5, {"B/b1.txt", "B/deep/d1.txt", "a.txt", "c/c1.txt", "c/x/x1.txt", "link", "z.txt"}},
    };
    for (const auto& c : cases) {
        sorvane::levels = c.levels;
        sorvane::walkCount = 0;
        std::vector<std::string> expected;
        for (const auto& rel : c.list) expected.push_back(at(rel));
        EXPECT_EQ(sorvane::walk2(root_.string() + "/"), expected) << c.levels;
    }
}

TEST_F(WalkTree, MissingFolderEndsTheProgramWithStatusZero) {
    EXPECT_EXIT(sorvane::walk(at("gone")), ::testing::ExitedWithCode(0), "");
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
        // A byte that starts no valid sequence counts as one character.
        {8, 3, 8, "a\xFF" "b", "a\xFF" "b" + std::string(97, ' ') + "\rProcessing 3 of 8 - 40%: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sorvane::barText(c.step, c.n, c.total, c.path), c.text) << c.n << " of " << c.total;
    }
}

}  // namespace
