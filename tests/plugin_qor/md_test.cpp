#include "plugin_qor/md.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/platform.hpp"
#include "plugin_qor/md_reference.hpp"
#include "support/temp_dir.hpp"
#include "support/utf16.hpp"

namespace {

using namespace std::string_literals;
using Keys = std::vector<std::string>;

using testsupport::utf16be;
using testsupport::utf16le;

Keys keysOf(const plugin_qor::DigestKeys& keys) {
    Keys out;
    for (size_t i = 0; i < keys.size(); ++i) out.emplace_back(keys[i]);
    return out;
}

// The reader's result on the bytes, the same for every size of the pieces
// it is handed, and the same as the plain reference's.
md_reference::Read readChecked(const std::string& bytes, const std::string& what) {
    const md_reference::Read want = md_reference::read(bytes);
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, plugin_qor::kDigestListPieceBytes}) {
        const plugin_qor::ListRead r = plugin_qor::readKeys(bytes, piece);
        EXPECT_EQ(r.readError, 0) << what;
        EXPECT_EQ((md_reference::Read{keysOf(r.keys), r.rejectedLine}), want) << what << ", pieces of " << piece;
    }
    return want;
}

// The reader's rules on texts of ASCII characters, in UTF-16LE: the keys it
// keeps, or the line of the record at which it rejects the list.
TEST(MasterDigestReader, RecordsAndFormatErrors) {
    struct Case {
        const char* what;
        std::string text;
        Keys keys;
        int64_t rejectedLine = 0;
    } cases[] = {
        {"two records", "a\tb\nc\td\n", {"a", "c"}},
        {"carriage returns before line feeds", "a\tb\r\nc\td\r\n", {"a", "c"}},
        {"last line without line end", "a\tb\nc\td", {"a", "c"}},
        {"empty lines skipped", "\n\r\na\tb\n\n\nc\td\n\n", {"a", "c"}},
        {"leading blanks belong to the field", " a\t  b\n", {" a"}},
        {"a lone carriage return belongs to the field", "a\rb\tc\n", {"a\rb"}},
        {"empty fields", "\t\n\t\n", {"", ""}},
        {"quoted fields with TAB, line end and doubled quotes",
         "\"a\tb\"\t\"c\r\nd\"\n\"say \"\"hi\"\"\"\t\"\"\n", {"a\tb", "say \"hi\""}},
        {"a line end inside a quoted key is a line feed", "\"c\r\nd\"\tx\n\"e\nf\"\ty\n", {"c\nd", "e\nf"}},
        {"quoted field at the end of the text", "\"a\"", {"a"}},
        {"quoted field before a carriage return and line feed", "\"a\"\r\nb\n", {"a", "b"}},
        {"empty text", "", {}},
        {"one record with a digest and a comment", "ABC,file one\tsize\n", {"abc"}},
        {"the key ends at a comma inside the quotes", "\"AB,c\"\tx\n\"\"\"Q\"\"\"\ty\n", {"ab", "\"q\""}},
        {"a record with one more field", "a\tb\nc\td\te\n", {}, 2},
        {"a record with one field fewer", "a\tb\nc\n", {}, 2},
        {"a trailing TAB adds a field", "a\tb\nc\td\t\n", {}, 2},
        {"a quote inside an unquoted field", "a\tb\"c\n", {}, 1},
        {"a quote after the key's comma", "a,\"\tb\n", {}, 1},
        {"a quote after leading blanks", " \"a\"\tb\n", {}, 1},
        {"text after a closing quote", "\"a\"b\tc\n", {}, 1},
        {"a lone carriage return after a closing quote", "\"a\"\rb\n", {}, 1},
        {"a quoted field that never ends", "\"a\tb\n", {}, 1},
        {"a stray quote in a later record", "a\tb\nc\td\"\ne\tf\n", {}, 2},
        // The line is the one on which the offending record begins, counted
        // by every line feed before it: empty lines and line ends inside
        // quotes count.
        {"after empty lines", "a\tb\n\n\r\nc\"\td\n", {}, 4},
        {"after a record that spans two lines", "\"x\ny\"\tb\nc\td\te\n", {}, 3},
        {"after a carriage return and line feed in quotes", "\"x\r\ny\"\tb\n\"c\"d\te\n", {}, 3},
        {"a quoted field that runs to the end from line 2", "a\tb\n\"c\nd\ne", {}, 2},
        {"a record that spans lines, wrong from its start", "a\tb\n\"c\nd\"\te\tf\n", {}, 2},
    };
    for (const Case& c : cases) {
        const md_reference::Read r = readChecked(utf16le(c.text), c.what);
        EXPECT_EQ(r.keys, c.keys) << c.what;
        EXPECT_EQ(r.rejectedLine, c.rejectedLine) << c.what;
    }
}

// What only a reader of code units meets: the mark and byte order, units
// whose bytes look like the ASCII characters the reader looks for, the lone
// last byte and surrogates.
TEST(MasterDigestReader, CodeUnits) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string bytes;
        Keys keys;
        int64_t rejectedLine = 0;
    } cases[] = {
        {"little-endian with mark", "\xFF\xFE" + utf16le("A\tb\nC\td\n"), {"a", "c"}},
        {"big-endian with mark", "\xFE\xFF" + utf16be("\"A\"\tb\r\nC\td\n"), {"a", "c"}},
        {"big-endian with mark, a stray quote", "\xFE\xFF" + utf16be("a\tb\nc\"\td\n"), {}, 2},
        {"big-endian without mark reads as little-endian", utf16be("a\tb\n"),
         {"\xE6\x84\x80\xE0\xA4\x80\xE6\x88\x80\xE0\xA8\x80"}},
        {"the mark alone", "\xFF\xFE", {}},
        // U+0109 is 09 01 and U+0A0D is 0D 0A in little-endian: a TAB and a
        // line end to a reader of bytes.
        {"units whose bytes are a TAB and a line end", "\x09\x01\x0D\x0A"s + utf16le("\tb\n"),
         {"\xC4\x89\xE0\xA8\x8D"}},
        {"a quote unit's bytes in big-endian", "\xFE\xFF\x22\x00"s + utf16be("\tb\n"), {"\xE2\x88\x80"}},
        {"only A to Z go to lower case", utf16le("A") + "\xC9\x00"s + utf16le("\tb\n"), {"a\xC3\x89"}},
        {"a lone last byte in the key", utf16le("ab") + "z", {"ab" + fffd}},
        {"a lone last byte after a closing quote", utf16le("x\t\"a\"") + "z", {}, 1},
        {"a lone last byte after the mark", "\xFF\xFE" "z", {fffd}},
        {"a surrogate pair in the key", "\x3D\xD8\x00\xDE"s + utf16le(",x\tb\n"), {"\xF0\x9F\x98\x80"}},
        {"a high surrogate before the comma", "\x3D\xD8"s + utf16le(",x\tb\n"), {fffd}},
        {"a high surrogate before a doubled quote", utf16le("\"") + "\x3D\xD8"s + utf16le("\"\"\"\tb\n"),
         {fffd + "\""}},
        {"a low surrogate alone", "\x00\xDE"s + utf16le("\tb\n"), {fffd}},
        {"a high surrogate, then the lone last byte", "\x3D\xD8" "z"s, {fffd + fffd}},
    };
    for (const Case& c : cases) {
        const md_reference::Read r = readChecked(c.bytes, c.what);
        EXPECT_EQ(r.keys, c.keys) << c.what;
        EXPECT_EQ(r.rejectedLine, c.rejectedLine) << c.what;
    }
}

// Lists made of the characters the reader looks at, against the plain
// reference: the same keys or the same line.
TEST(MasterDigestReader, AgreesWithThePlainReaderOnRandomLists) {
    const std::vector<std::string> pieces = {"\t", "\n", "\r", "\r\n", "\"", "\"\"", ",", "a", "B", "0", " "};
    std::mt19937 random(20261214);
    size_t rejected = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const size_t n = random() % 24;
        for (size_t i = 0; i < n; ++i) text += pieces[random() % pieces.size()];
        std::string bytes = (random() % 2 ? "\xFF\xFE"s : ""s) + utf16le(text);
        if (random() % 8 == 0) bytes += "z";
        rejected += readChecked(bytes, "list " + text).rejectedLine != 0;
    }
    // Both sides of the rule were met.
    EXPECT_GT(rejected, 300u);
    EXPECT_LT(rejected, 2700u);
}

plugin_qor::DigestKeys keysFrom(const Keys& keys) {
    plugin_qor::DigestKeys::Text text;
    plugin_qor::DigestKeys::Ends ends;
    for (const std::string& k : keys) {
        text.insert(text.end(), k.begin(), k.end());
        ends.push_back(text.size());
    }
    return plugin_qor::DigestKeys(std::move(text), std::move(ends));
}

std::string sha(char fill, const std::string& tail = "") { return std::string(64 - tail.size(), fill) + tail; }

TEST(MasterDigestLookup, KeysAndTheSearch) {
    const std::string a = sha('a'), b = sha('b'), c = sha('c');
    struct Case {
        const char* what;
        Keys keys;
        std::string sought;
        const char* want;
    } cases[] = {
        {"lower-case list, upper-case digest", {a, b}, sha('B'), "True"},
        {"a key longer than the digest", {a, b + "x"}, b, "False"},
        {"one record: its digest", {b}, b, "True"},
        {"one record: a smaller digest", {b}, a, "False"},
        {"one record: a larger digest", {b}, c, "False"},
        {"empty list", {}, a, "False"},
        {"empty digest", {a}, "", "False"},
        {"an empty key", {"", a}, "", "True"},
        // Unsorted: the search runs as if the list were sorted.
        {"unsorted, present but passed by", {c, a}, c, "False"},
        {"unsorted, present and met", {c, a}, a, "True"},
        {"unsorted, absent", {c, a}, b, "False"},
    };
    for (const Case& k : cases) EXPECT_STREQ(plugin_qor::MD(keysFrom(k.keys), k.sought).c_str(), k.want) << k.what;
}

// On sorted lists of every length up to 40, every member is found and every
// digest between, before and after them is not.
TEST(MasterDigestLookup, SortedListsAgainstALinearSearch) {
    for (size_t n = 0; n <= 40; ++n) {
        Keys keys;
        for (size_t i = 0; i < n; ++i) keys.push_back(sha('0', std::to_string(100 + 2 * i)));
        const plugin_qor::DigestKeys list = keysFrom(keys);
        for (size_t i = 0; i <= 2 * n + 1; ++i) {
            const std::string q = sha('0', std::to_string(99 + i));
            const bool member = std::find(keys.begin(), keys.end(), q) != keys.end();
            EXPECT_EQ(plugin_qor::MD(list, q), member ? "True" : "False") << n << " " << q;
        }
    }
}

// The list file as the run loads it, with the warnings of a load.
class MasterDigestLoad : public ::testing::Test {
protected:
    std::string write(const std::string& bytes) const { return dir_.write("MasterDigest.txt", bytes); }
    std::string path() const { return (dir_.path() / "MasterDigest.txt").string(); }
    std::string load() { return plugin_qor::MDEnable(list_, path()); }
    std::string md(const std::string& digest) const { return plugin_qor::MD(*list_.keys(), digest); }
    // Sets the file's modification time, to the nanosecond.
    void setMtime(const platform::Time& t) const {
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(t.sec), static_cast<long>(t.nsec)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path().c_str(), times, 0), 0);
    }

    testsupport::TempDir dir_;
    plugin_qor::MasterDigest list_;
};

TEST_F(MasterDigestLoad, FilesAsWritten) {
    const std::string a = sha('a'), b = sha('b');
    const std::string text = a + "\tone.exe\r\n" + b + "\ttwo.dll\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        bool held;  // the list holds a and b
        std::string warning;
    } cases[] = {
        {"UTF-16LE without mark", utf16le(text), true, ""},
        {"UTF-16LE with mark", "\xFF\xFE" + utf16le(text), true, ""},
        {"UTF-16BE with mark", "\xFE\xFF" + utf16be(text), true, ""},
        {"an extra TAB on line 2", utf16le(a + "\tone.exe\n" + b + "\ttwo\t.dll\n"), false,
         "Warning: Plugin MasterDigest - " + path() + " has a format error at line 2; no digest is listed."},
        {"a stray quote on line 3", utf16le(a + "\tone.exe\n\n" + b + "\ttwo\".dll\n"), false,
         "Warning: Plugin MasterDigest - " + path() + " has a format error at line 3; no digest is listed."},
        {"empty file", "", false, ""},
    };
    for (const Case& c : cases) {
        write(c.bytes);
        plugin_qor::MasterDigest list;  // a fresh run each time
        EXPECT_EQ(plugin_qor::MDEnable(list, path()), c.warning) << c.what;
        EXPECT_TRUE(list.enabled()) << c.what;
        for (const std::string& d : {a, b}) EXPECT_EQ(plugin_qor::MD(*list.keys(), d), c.held ? "True" : "False") << c.what;
    }
}

// The file is read again only when its identity, size or modification time
// changed; the keys in memory stand for it otherwise, and a warning comes
// once per load.
TEST_F(MasterDigestLoad, ReadAgainOnlyWhenTheFileChanged) {
    const std::string a = sha('a'), b = sha('b');
    write(utf16le(a + "\tx\n"));
    EXPECT_EQ(load(), "");
    EXPECT_EQ(md(a), "True");
    const platform::Time first = platform::stat(path()).mtime;

    // Other content of the same size with the same modification time: not
    // read again, so the old answers stand.
    write(utf16le(b + "\tx\n"));
    setMtime(first);
    EXPECT_EQ(load(), "");
    EXPECT_EQ(md(a), "True");
    EXPECT_EQ(md(b), "False");

    // One nanosecond later: read again.
    setMtime(platform::Time{first.sec, first.nsec == 999'999'999 ? 0 : first.nsec + 1});
    EXPECT_EQ(load(), "");
    EXPECT_EQ(md(a), "False");
    EXPECT_EQ(md(b), "True");

    // Another file put in its place, with the size and modification time of
    // the one before: read again.
    const platform::Time now = platform::stat(path()).mtime;
    const std::string other = dir_.write("other.txt", utf16le(a + "\tx\n"));
    ASSERT_EQ(std::rename(other.c_str(), path().c_str()), 0);
    setMtime(now);
    EXPECT_EQ(load(), "");
    EXPECT_EQ(md(a), "True");

    // A list that the reader rejects: one warning, then none while it stays.
    write(utf16le(a + "\tx\n" + b + "\"\tx\n"));
    setMtime(platform::Time{now.sec + 1, 0});
    const std::string rejected =
        "Warning: Plugin MasterDigest - " + path() + " has a format error at line 2; no digest is listed.";
    EXPECT_EQ(load(), rejected);
    EXPECT_EQ(md(a), "False");
    EXPECT_EQ(load(), "");
    setMtime(platform::Time{now.sec + 2, 0});
    EXPECT_EQ(load(), rejected);

    // A list removed during the run: an empty list, with its warning once.
    std::filesystem::remove(path());
    EXPECT_EQ(load(), "Warning: Plugin MasterDigest - " + path() + " cannot be read: " + platform::errorText(ENOENT));
    EXPECT_EQ(load(), "");
    EXPECT_TRUE(list_.enabled());
    EXPECT_EQ(list_.keys()->size(), 0u);
    write(utf16le(b + "\tx\n"));
    EXPECT_EQ(load(), "");
    EXPECT_EQ(md(b), "True");
}

// A list that exists but cannot be read loads as an empty list, with its
// warning; the keys of an earlier load are replaced, and a lookup that holds
// them keeps them.
TEST_F(MasterDigestLoad, UnreadableList) {
    write(utf16le(sha('a') + "\tx\n"));
    EXPECT_EQ(load(), "");
    const std::shared_ptr<const plugin_qor::DigestKeys> held = list_.keys();
    std::filesystem::remove(path());
    std::filesystem::create_directory(path());
    EXPECT_EQ(load(), "Warning: Plugin MasterDigest - " + path() + " cannot be read: " + platform::errorText(EISDIR));
    EXPECT_EQ(list_.keys()->size(), 0u);
    EXPECT_EQ(plugin_qor::MD(*held, sha('a')), "True");
}

}  // namespace
