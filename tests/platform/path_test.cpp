#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
