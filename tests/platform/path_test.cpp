#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace {

// Expected paths are written with "/" and compared in the platform's form.
std::string native(std::string p) {
    std::replace(p.begin(), p.end(), '/', platform::kSep);
    return p;
}

// What the system reads past goes: runs of separators, "." elements, a
// trailing separator, and a folder's name with the ".." after it. The names
// that ".." follows are folders below the temporary one.
TEST(PathJoin, CleansWhatTheSystemReadsPast) {
    testsupport::TempDir tmp;
    const std::string t = tmp.path().string();
    std::filesystem::create_directories(tmp.path() / "p" / "a" / "b");
    struct Case {
        std::string dir, name, joined;
    } cases[] = {
        {"tree/", "a.txt", "tree/a.txt"},
        {"tree", "a.txt", "tree/a.txt"},
        {"tree//sub///", "a.txt", "tree/sub/a.txt"},
        {"/data/", "a.txt", "/data/a.txt"},
        {"/", "a.txt", "/a.txt"},
        {"./", "a.txt", "a.txt"},
        {"./", "sub", "sub"},
        {"../", "a.txt", "../a.txt"},
        {"a/./b/./", "c", "a/b/c"},
        {"../../", "a", "../../a"},
        {"/../", "a", "/a"},
        {"", "a", "a"},
        {"a/b/", "", "a/b"},
        {".", "", "."},
        {"//", "", "/"},
        {"a//b/", "", "a/b"},
        {t + "/p/a/b/../", "c", t + "/p/a/c"},
        {t + "/p/a/../../", "b", t + "/b"},
        {t + "/p/a/", "..", t + "/p"},
        {t + "/p/a/..", "", t + "/p"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::joinPathOnDisk(c.dir, c.name), native(c.joined)) << c.dir << " + " << c.name;
    }
}

// ".." takes the name before it away only where that name is a folder: the
// system resolves ".." after a link from where the link leads.
TEST(PathJoin, OnDiskKeepsWhatALinkLeadsTo) {
    namespace fs = std::filesystem;
    testsupport::TempDir tmp;
    const std::string t = tmp.path().string();
    fs::create_directories(tmp.path() / "x" / "sub");
    fs::create_directories(tmp.path() / "x" / "b");
    fs::create_directory(tmp.path() / "d");
    fs::create_directory_symlink("x/sub", tmp.path() / "lnk");
    struct Case {
        std::string dir, name, joined;
    } cases[] = {
        {t + "/d/../", "y", t + "/y"},
        {t + "/lnk/../b", "y", t + "/lnk/../b/y"},
        {t + "/lnk/../b/../", "y", t + "/lnk/../y"},
        {t + "/lnk//./", "y", t + "/lnk/y"},
        {t + "/gone/../", "y", t + "/gone/../y"},
        {t + "/x/sub/../../lnk/..", "y", t + "/lnk/../y"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::joinPathOnDisk(c.dir, c.name), native(c.joined)) << c.dir << " + " << c.name;
    }
}

#ifndef _WIN32
TEST(PathJoin, BackslashIsPartOfANameOffWindows) {
    EXPECT_EQ(platform::joinPathOnDisk("dir/a\\b.txt", ""), "dir/a\\b.txt");
}
#endif

}  // namespace
