#include "e2e/harness.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using e2e::Workspace;
namespace fs = std::filesystem;

std::string pad(const std::string& field) {
    return field + std::string(field.size() < 100 ? 100 - field.size() : 0, ' ');
}
// The progress line of file n: the first file and the last (at 100%) hide
// the path, every other one shows it.
std::string first(int total, int percent) {
    return pad("") + "\rProcessing 1 of " + std::to_string(total) + " - " + std::to_string(percent) + "%: ";
}
std::string middle(const std::string& path, int n, int total, int percent) {
    return pad(path) + "\rProcessing " + std::to_string(n) + " of " + std::to_string(total) + " - " +
           std::to_string(percent) + "%: ";
}
std::string last(int n) {
    return pad(" ") + "\rProcessing " + std::to_string(n) + " of " + std::to_string(n) + "  100%: ";
}

const std::string kNotCounting =
    "Processing\u2026 Use -c to see the status of all files being processed to the console.\n";

// Splits off the completed-time line, whose whole seconds depend on where in
// its second the run started.
void expectRun(const e2e::Outcome& r, const std::string& walk, int fileCount, const std::string& label) {
    const std::regex tail("\nCompleted time [0-9]s\nFile count " + std::to_string(fileCount) + "\n");
    ASSERT_GE(r.out.size(), walk.size()) << label;
    EXPECT_EQ(r.out.substr(0, walk.size()), walk) << label;
    EXPECT_TRUE(std::regex_match(r.out.substr(walk.size()), tail)) << label << "\n" << r.out;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(r.status, 0) << label;
}

// tree/ (baseDepth 1):
//   B/b1.txt  B/deep/d1.txt  a.txt  big.bin (100,000,000 bytes)  c/c1.txt
//   edge.bin (99,999,999 bytes)  empty.bin (0 bytes)  link -> B
// Listed in this order; a link counts as a file and is not descended, a file
// too large for the engine is handed on for its error row, an empty one is
// not.
void makeTree(const fs::path& work) {
    for (const char* f : {"tree/B/b1.txt", "tree/B/deep/d1.txt", "tree/a.txt", "tree/c/c1.txt"}) {
        e2e::writeFile(work / f, f);
    }
    e2e::sparseFile(work / "tree/big.bin", 100'000'000);
    e2e::sparseFile(work / "tree/edge.bin", 99'999'999);
    e2e::sparseFile(work / "tree/empty.bin", 0);
    fs::create_directory_symlink("B", work / "tree/link");
}

TEST(Walk, DepthWindowSizeBoundsAndOrderFromLastToFirst) {
    Workspace ws;
    makeTree(ws.work());
    const std::string est = "Estimating... ";
    struct Case {
        std::string levels;
        std::string walk;
        int files;
    } cases[] = {
        // link, edge.bin, big.bin, a.txt
        {"0", est + first(4, 25) + middle("tree/edge.bin", 2, 4, 50) + middle("tree/big.bin", 3, 4, 75) + last(4), 4},
        {"-2", est + first(4, 25) + middle("tree/edge.bin", 2, 4, 50) + middle("tree/big.bin", 3, 4, 75) + last(4), 4},
        // link, edge.bin, c/c1.txt, big.bin, a.txt, B/b1.txt
        {"1",
         est + first(6, 15) + middle("tree/edge.bin", 2, 6, 35) + middle("tree/c/c1.txt", 3, 6, 50) +
             middle("tree/big.bin", 4, 6, 65) + middle("tree/a.txt", 5, 6, 85) + last(6),
         6},
        // link, edge.bin, c/c1.txt, big.bin, a.txt, B/deep/d1.txt, B/b1.txt
        {"15",
         est + first(7, 15) + middle("tree/edge.bin", 2, 7, 30) + middle("tree/c/c1.txt", 3, 7, 45) +
             middle("tree/big.bin", 4, 7, 55) + middle("tree/a.txt", 5, 7, 70) + middle("tree/B/deep/d1.txt", 6, 7, 85) +
             last(7),
         7},
    };
    for (const auto& c : cases) {
        expectRun(ws.run({"-x", "-c", "-i", "tree", "-L", c.levels}), c.walk, c.files, "-L " + c.levels);
    }
    expectRun(ws.run({"-x", "-i", "tree/"}), kNotCounting, 4, "without -c");
}

TEST(Walk, AFileInputIsHandedOnWhateverItsSize) {
    Workspace ws;
    makeTree(ws.work());
    for (const char* f : {"tree/a.txt", "tree/empty.bin", "tree/big.bin", "tree/link"}) {
        expectRun(ws.run({"-x", "-c", "-i", f}), "Estimating... " + first(1, 100), 1, f);
    }
}

}  // namespace
