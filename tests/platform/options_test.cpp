/*
 * Checks the option parser against the host's option table. Each case parses an argument list into
 * a new OptionSet, then compares the text, integer and switch values, the set of names given, and
 * the first argument left unparsed. A failed parse must call the error handler exactly once, and
 * its values are not checked. A second test shows that each parse starts again from the defaults.
 */
#include "platform/options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// The host's options and two plugin switches, as the program defines them.
platform::OptionSet hostOptions(int& errors) {
    // Returned by value with a handler that holds errors by reference, so the caller's counter
    // must outlive the set, as it does in both tests.
    platform::OptionSet set;
    set.addText("i", "", "Input folder or file name");
    set.addInteger("L", 0, "Number of levels (0 - 9)");
    // No case gives "o", so every successful parse checks that this default survives.
    set.addText("o", "Current Folder", "Output folder");
    set.addSwitch("c", "Count");
    set.addSwitch("x", "No Plugins");
    set.addSwitch("md", "Plugin Master Digest");
    // Names of more than one letter, even with a dash inside, are written with a single dash in
    // the cases.
    set.addSwitch("sigcheck-v", "Plugin SigCheck with VirusTotal");
    set.setErrorHandler([&errors] { ++errors; });
    return set;
}

// The fields after ok default to what an empty parse gives, so a failing case lists only its
// arguments and false; an empty leftOver means every argument was consumed.
struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string i = "";
    int64_t L = 0;
    bool x = false;
    std::set<std::string> given = {};
    std::optional<std::string> leftOver = {};
};

// Integers take a 0x, 0o or 0b prefix, or a leading 0 for octal ("017" is 15, "08" fails), across
// the whole int64 range; one past either end fails.
TEST(OptionParser, ArgumentLists) {
    const Case cases[] = {
        {{}, true},
        {{"-i", "dir", "-L", "3"}, true, "dir", 3, false, {"i", "L"}},
        {{"--i=dir", "--L=3"}, true, "dir", 3, false, {"i", "L"}},
        {{"-i=a=b"}, true, "a=b", 0, false, {"i"}},
        {{"-i="}, true, "", 0, false, {"i"}},
        // A value is taken whatever it looks like.
        {{"-i", "-x"}, true, "-x", 0, false, {"i"}},
        {{"-L", "-2"}, true, "", -2, false, {"L"}},
        {{"-L=15"}, true, "", 15, false, {"L"}},
        {{"-L", "0x1F"}, true, "", 31, false, {"L"}},
        {{"-L", "017"}, true, "", 15, false, {"L"}},
        {{"-L", "0o17"}, true, "", 15, false, {"L"}},
        {{"-L", "0b101"}, true, "", 5, false, {"L"}},
        {{"-L", "-9223372036854775808"}, true, "", INT64_MIN, false, {"L"}},
        {{"-L", "9223372036854775807"}, true, "", INT64_MAX, false, {"L"}},
        // Later occurrences win.
        {{"-L", "1", "-L", "2", "-i", "a", "-i", "b"}, true, "b", 2, false, {"i", "L"}},
        {{"-x=true", "-x=false"}, true, "", 0, false, {"x"}},
        {{"-x"}, true, "", 0, true, {"x"}},
        {{"--x=true"}, true, "", 0, true, {"x"}},
        // A switch given as false still counts as given.
        {{"-md=false"}, true, "", 0, false, {"md"}},
        {{"-sigcheck-v", "-x"}, true, "", 0, true, {"sigcheck-v", "x"}},
        // The first non-option, a lone dash or a lone double dash ends the
        // parse; the first argument left behind is kept.
        {{"-c", "stray", "-i", "dir"}, true, "", 0, false, {"c"}, "stray"},
        {{"-i", "a.exe", "b.exe", "-c"}, true, "a.exe", 0, false, {"i"}, "b.exe"},
        {{"-x", "false"}, true, "", 0, true, {"x"}, "false"},
        {{"--", "-z"}, true, "", 0, false, {}, "-z"},
        {{"-", "-z"}, true, "", 0, false, {}, "-"},
        {{"-i", "d", "--", "-i", "e"}, true, "d", 0, false, {"i"}, "-i"},
        {{"-x", "--"}, true, "", 0, true, {"x"}},
        // Parse errors.
        {{"-z"}, false},
        {{"-help"}, false},
        {{"-I", "dir"}, false},
        {{"-i"}, false},
        {{"-x", "-L"}, false},
        {{"-L", "abc"}, false},
        {{"-L", ""}, false},
        {{"-L=1.5"}, false},
        {{"-L", "08"}, false},
        {{"-L", "0x"}, false},
        {{"-L", "1_000"}, false},
        {{"-L", "9223372036854775808"}, false},
        {{"-L", "-9223372036854775809"}, false},
        {{"-x=1"}, false},
        {{"-x=TRUE"}, false},
        {{"-x=yes"}, false},
        {{"-x="}, false},
        {{"---x"}, false},
        {{"-=x"}, false},
        {{"--=x"}, false},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += "[" + a + "]";
        int errors = 0;
        platform::OptionSet set = hostOptions(errors);
        const bool ok = set.parse(c.args);
        EXPECT_EQ(ok, c.ok) << label;
        // Exactly one handler call per failed parse, none on success.
        EXPECT_EQ(errors, c.ok ? 0 : 1) << label;
        if (!c.ok) continue;
        EXPECT_EQ(set.text("i"), c.i) << label;
        EXPECT_EQ(set.integer("L"), c.L) << label;
        EXPECT_EQ(set.text("o"), "Current Folder") << label;
        EXPECT_EQ(set.on("x"), c.x) << label;
        // given holds each name once, however often it appears and even when a switch was set to
        // false.
        EXPECT_EQ(set.given(), c.given) << label;
        EXPECT_EQ(set.leftOver(), c.leftOver) << label;
    }
}

// The second parse drops i, o, L, x and the stray argument back to their defaults; only c, from
// the second list, is given.
TEST(OptionParser, EveryParseStartsFromTheDefaults) {
    int errors = 0;
    platform::OptionSet set = hostOptions(errors);
    ASSERT_TRUE(set.parse({"-i", "dir", "-o", "out", "-L", "4", "-x", "stray"}));
    ASSERT_TRUE(set.parse({"-c"}));
    EXPECT_EQ(set.text("i"), "");
    EXPECT_EQ(set.text("o"), "Current Folder");
    EXPECT_EQ(set.integer("L"), 0);
    EXPECT_FALSE(set.on("x"));
    EXPECT_TRUE(set.on("c"));
    EXPECT_EQ(set.given(), std::set<std::string>{"c"});
    EXPECT_EQ(set.leftOver(), std::nullopt);
}

}  // namespace
