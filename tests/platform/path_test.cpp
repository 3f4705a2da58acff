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

TEST(PathJoin, CleansLexically) {
    struct Case {
        const char* dir;
        const char* name;
        const char* joined;
    } cases[] = {
        {"tree/", "a.txt", "tree/a.txt"},
        {"tree", "a.txt", "tree/a.txt"},
        {"tree//sub///", "a.txt", "tree/sub/a.txt"},
        {"/data/", "a.txt", "/data/a.txt"},
        {"/", "a.txt", "/a.txt"},
        {"./", "a.txt", "a.txt"},
        {"./", "sub", "sub"},
        {"../", "a.txt", "../a.txt"},
        {"a/b/../", "c", "a/c"},
        {"a/./b/./", "c", "a/b/c"},
        {"a/../../", "b", "../b"},
        {"../../", "a", "../../a"},
        {"/../", "a", "/a"},
        {"a/", "..", "."},
        {"", "a", "a"},
        {"a/b/", "", "a/b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::joinPath(c.dir, c.name), native(c.joined)) << c.dir << " + " << c.name;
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
    // Without links and ".." after missing names it cleans as joinPath does.
    for (const char* dir : {"tree//sub///", "/data/", "./", "../", "a/./b/./", "../../", "/../", ""})
        EXPECT_EQ(platform::joinPathOnDisk(dir, "a.txt"), platform::joinPath(dir, "a.txt")) << dir;
}

TEST(PathClean, EmptyAndRootForms) {
    EXPECT_EQ(platform::cleanPath(""), ".");
    EXPECT_EQ(platform::cleanPath("."), ".");
    EXPECT_EQ(platform::cleanPath("//"), native("/"));
    EXPECT_EQ(platform::cleanPath("a/.."), ".");
    EXPECT_EQ(platform::cleanPath("a//b/"), native("a/b"));
}

#ifndef _WIN32
TEST(PathClean, BackslashIsPartOfANameOffWindows) {
    EXPECT_EQ(platform::cleanPath("dir/a\\b.txt"), "dir/a\\b.txt");
}
#endif

}  // namespace
