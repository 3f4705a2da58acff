#include "plugin_qor/md.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using namespace std::string_literals;
using plugin_qor::DigestRecord;
using Records = std::vector<DigestRecord>;

TEST(MasterDigestReader, RecordsAndFormatErrors) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<Records> want;  // none: a format error
    } cases[] = {
        {"two records", "a\tb\nc\td\n", Records{{"a", "b"}, {"c", "d"}}},
        {"carriage returns before line feeds", "a\tb\r\nc\td\r\n", Records{{"a", "b"}, {"c", "d"}}},
        {"last line without line end", "a\tb\nc\td", Records{{"a", "b"}, {"c", "d"}}},
        {"empty lines skipped", "\n\r\na\tb\n\n\nc\td\n\n", Records{{"a", "b"}, {"c", "d"}}},
        {"leading blanks belong to the field", " a\t  b\n", Records{{" a", "  b"}}},
        {"a lone carriage return belongs to the field", "a\rb\tc\n", Records{{"a\rb", "c"}}},
        {"empty fields", "\t\n\t\n", Records{{"", ""}, {"", ""}}},
        {"quoted fields with TAB, line end and doubled quotes",
         "\"a\tb\"\t\"c\r\nd\"\n\"say \"\"hi\"\"\"\t\"\"\n",
         Records{{"a\tb", "c\nd"}, {"say \"hi\"", ""}}},
        {"quoted field at the end of the text", "\"a\"", Records{{"a"}}},
        {"quoted field before a carriage return and line feed", "\"a\"\r\nb\n", Records{{"a"}, {"b"}}},
        {"empty text", "", Records{}},
        {"one record with a digest and a comment",
         "ABC,file one\tsize\n", Records{{"ABC,file one", "size"}}},
        {"a record with one more field", "a\tb\nc\td\te\n", std::nullopt},
        {"a record with one field fewer", "a\tb\nc\n", std::nullopt},
        {"a trailing TAB adds a field", "a\tb\nc\td\t\n", std::nullopt},
        {"a quote inside an unquoted field", "a\tb\"c\n", std::nullopt},
        {"a quote after leading blanks", " \"a\"\tb\n", std::nullopt},
        {"text after a closing quote", "\"a\"b\tc\n", std::nullopt},
        {"a lone carriage return after a closing quote", "\"a\"\rb\n", std::nullopt},
        {"a quoted field that never ends", "\"a\tb\n", std::nullopt},
        {"a stray quote in a later record", "a\tb\nc\td\"\ne\tf\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(plugin_qor::readRecords(c.text), c.want) << c.what;
}

std::string sha(char fill, const std::string& tail = "") { return std::string(64 - tail.size(), fill) + tail; }

plugin_qor::MasterDigest listOf(const std::vector<std::string>& firstFields) {
    plugin_qor::MasterDigest list{true, {}};
    for (const std::string& f : firstFields) list.records.push_back({f, "x"});
    return list;
}

TEST(MasterDigestLookup, KeysAndTheSearch) {
    const std::string a = sha('a'), b = sha('b'), c = sha('c');
    struct Case {
        const char* what;
        std::vector<std::string> firstFields;
        std::string sought;
        const char* want;
    } cases[] = {
        {"upper-case list, lower-case digest", {sha('A'), sha('B')}, b, "True"},
        {"lower-case list, upper-case digest", {a, b}, sha('B'), "True"},
        {"digest, comma and more text", {a + ",setup.exe", b + ",Tool, v2"}, b, "True"},
        {"the key ends at the first comma", {a + ",b"}, a + ",b", "False"},
        {"one record: its digest", {b}, b, "True"},
        {"one record: a smaller digest", {b}, a, "False"},
        {"one record: a larger digest", {b}, c, "False"},
        {"empty list", {}, a, "False"},
        {"empty digest", {a}, "", "False"},
        // Unsorted: the search runs as if the list were sorted.
        {"unsorted, present but passed by", {c, a}, c, "False"},
        {"unsorted, present and met", {c, a}, a, "True"},
        {"unsorted, absent", {c, a}, b, "False"},
    };
    for (const Case& k : cases) EXPECT_STREQ(plugin_qor::MD(listOf(k.firstFields), k.sought).c_str(), k.want) << k.what;
}

// On sorted lists of every length up to 40, every member is found and every
// digest between, before and after them is not.
TEST(MasterDigestLookup, SortedListsAgainstALinearSearch) {
    for (size_t n = 0; n <= 40; ++n) {
        std::vector<std::string> keys;
        for (size_t i = 0; i < n; ++i) keys.push_back(sha('0', std::to_string(100 + 2 * i)));
        const plugin_qor::MasterDigest list = listOf(keys);
        for (size_t i = 0; i <= 2 * n + 1; ++i) {
            const std::string q = sha('0', std::to_string(99 + i));
            const bool member = std::find(keys.begin(), keys.end(), q) != keys.end();
            EXPECT_EQ(plugin_qor::MD(list, q), member ? "True" : "False") << n << " " << q;
        }
    }
}

std::string utf16le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}
std::string utf16be(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{'\0', c};
    return out;
}

TEST(MasterDigestLoad, FilesAsWritten) {
    const std::string a = sha('a'), b = sha('b');
    const std::string text = a + "\tone.exe\r\n" + b + "\ttwo.dll\r\n";
    const Records records = {{a, "one.exe"}, {b, "two.dll"}};
    struct Case {
        const char* what;
        std::string bytes;
        Records want;
    } cases[] = {
        {"UTF-16LE without mark", utf16le(text), records},
        {"UTF-16LE with mark", "\xFF\xFE" + utf16le(text), records},
        {"UTF-16BE with mark", "\xFE\xFF" + utf16be(text), records},
        {"quoted fields", utf16le("\"" + a + "\"\t\"one\t.exe\"\n" + b + "\t\"two \"\"dll\"\"\"\n"),
         Records{{a, "one\t.exe"}, {b, "two \"dll\""}}},
        {"an extra TAB on one line", utf16le(a + "\tone.exe\n" + b + "\ttwo\t.dll\n"), Records{}},
        {"a stray quote", utf16le(a + "\tone.exe\n" + b + "\ttwo\".dll\n"), Records{}},
        {"empty file", "", Records{}},
        {"a lone trailing byte in the last field", utf16le(a + "\tone.exe") + "x", Records{{a, "one.exe\xEF\xBF\xBD"}}},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.write("MasterDigest.txt", c.bytes);
        plugin_qor::MasterDigest list;
        plugin_qor::MDEnable(list, path);
        EXPECT_TRUE(list.enabled) << c.what;
        EXPECT_EQ(list.records, c.want) << c.what;
        for (const std::string& d : {a, b}) {
            const bool held = std::any_of(c.want.begin(), c.want.end(), [&](const DigestRecord& r) { return r[0] == d; });
            EXPECT_EQ(plugin_qor::MD(list, d), held ? "True" : "False") << c.what;
        }
    }
}

// Every load replaces the records; a file that cannot be read loads as an
// empty list and still enables it.
TEST(MasterDigestLoad, ReloadAndUnreadableFile) {
    testsupport::TempDir dir;
    const std::string path = dir.write("MasterDigest.txt", utf16le(sha('a') + "\tx\n"));
    plugin_qor::MasterDigest list;
    plugin_qor::MDEnable(list, path);
    EXPECT_EQ(plugin_qor::MD(list, sha('a')), "True");

    dir.write("MasterDigest.txt", utf16le(sha('b') + "\tx\n"));
    plugin_qor::MDEnable(list, path);
    EXPECT_EQ(plugin_qor::MD(list, sha('a')), "False");
    EXPECT_EQ(plugin_qor::MD(list, sha('b')), "True");

    plugin_qor::MDEnable(list, (dir.path() / "missing.txt").string());
    EXPECT_TRUE(list.enabled);
    EXPECT_TRUE(list.records.empty());
}

}  // namespace
