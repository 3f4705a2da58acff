/*
 * Tests the word scan of xk::getwords: which byte runs become quoted lines, which word is taken as
 * the PDB path, the needle weight sum in mox and the count of wide "==" runs in b64. Each test
 * passes a single WatchWords to every scan, so its counts carry from call to call and are read
 * back through entries(). plainScan restates the rules byte by byte, and getwords must match it on
 * pseudo-random inputs built from small piece sets.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <vector>

#include "xk/words.hpp"
#include "xk/xk.hpp"

namespace {

// Views the string's bytes without copying, so the span is valid only while s lives; a temporary
// string passed in lives until the end of the full expression that calls getwords.
std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// UTF-16LE of an ASCII text.
std::string wide(const std::string& s) {
    // Each ASCII byte is followed by a zero byte, so "ab" becomes a,0,b,0; the scan skips zero
    // bytes, so wide text yields the same words as narrow text.
    std::string out;
    for (char c : s) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// The expected form of one emitted word: four blanks, the word in double quotes, then a line end.
std::string line(const std::string& word) { return "    \"" + word + "\"\n"; }

// The mox values are sums of per-needle weights: chacha20 alone gives 8192 and with flash gives
// 8448, so flash adds 256 whether it stands alone or sits inside a longer word.
TEST(Words, Scan) {
    xk::WatchWords watch;
    using namespace std::string_literals;
    // lines is the expected run of emitted words, pdb the expected PDB path, mox the expected
    // needle weight sum and b64 the expected count of wide "==" runs.
    struct Case {
        const char* name;
        std::string data;
        std::string lines;
        std::string pdb;
        int64_t mox;
        int64_t b64;
    } cases[] = {
        {"empty", "", "", "", 0, 0},
        {"four characters with a doubled backslash", "a\\b\n", "", "", 0, 0},
        {"five letters", "abcde\n", line("abcde"), "", 0, 0},
        {"last word without an end is dropped", "abcde\nchacha20", line("abcde"), "", 0, 0},
        {"every other byte ends a word", "hello\tworld!again-there_yes\x7f" "final\xff",
         line("hello") + line("world") + line("again") + line("there") + line("final"), "", 0, 0},
        {"a closing bracket ends a word, blanks and digits join", "a [b] = 1/2.\n", line(" = 1/2."), "", 0, 0},
        {"path after a drive letter", "C:\\dir\\x.pdb\n", line("\\\\dir\\\\x.pdb"), "\\\\dir\\\\x.pdb", 0, 0},
        {"delimiter in a path", "C:\\my-dir\\x_y.pdb\n", line("dir\\\\x") + line("y.pdb"), "y.pdb", 0, 0},
        {"zeros do not end a word", "x.pdb\0\0ABC\n"s, line("x.pdbABC"), "", 0, 0},
        {"last pdb wins", "first.pdb\nsecond.pdb\nthird.PDB\n",
         line("first.pdb") + line("second.pdb") + line("third.PDB"), "second.pdb", 0, 0},
        {"UTF-16 word", wide("kernel32.dll\n"), line("kernel32.dll"), "", 0, 0},
        {".cab alone is too short", ".cab\n", "", "", 0, 0},
        {".cab file", "setup.cab\n", line("setup.cab"), "", 2048, 0},
        {"chacha20", "chacha20\n", line("chacha20"), "", 8192, 0},
        {"chacha20 and flash", "chacha20\nflash\n", line("chacha20") + line("flash"), "", 8448, 0},
        {"needle inside a word", "myflashplayer\n", line("myflashplayer"), "", 256, 0},
        {"needles in capitals", "CHACHA20\nFLASH\nJAVASCRIPT\n", line("CHACHA20") + line("FLASH") + line("JAVASCRIPT"),
         "", 0, 0},
        {"shockwave, JavaScript, xk", "shockwave\nJavaScript\nxkxkixki2\n",
         line("shockwave") + line("JavaScript") + line("xkxkixki2"), "", 1024 + 512 + 64, 0},
        {"inflate and deflate without Adler", "inflate\ndeflate\n", line("inflate") + line("deflate"), "", 0, 0},
        {"inflate, deflate and Adler", "inflate\ndeflate\nAdler32\n",
         line("inflate") + line("deflate") + line("Adler32"), "", 128, 0},
        {"all needles", "chacha20 shockwave flash JavaScript x.cab inflate deflate Adler xkxkixki2\n",
         line("chacha20 shockwave flash JavaScript x.cab inflate deflate Adler xkxkixki2"), "", 12224, 0},
        {"wide == after 12 characters", wide("abcdefghij==\n"), line("abcdefghij=="), "", 0, 1},
        {"narrow == never counts", "abcdefghij==\n", line("abcdefghij=="), "", 0, 0},
        {"wide === counts once", wide("abcdefghi===\n"), line("abcdefghi==="), "", 0, 1},
        {"wide == after 7 characters", wide("abcde==\n"), line("abcde=="), "", 0, 0},
        {"two wide runs in one word", wide("abcdefgh==xy==\n"), line("abcdefgh==xy=="), "", 0, 2},
        {"wide == in a word that never ends", wide("abcdefghij=="), "", "", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With false as the second argument, the scan reads the whole buffer;
        // CapStopsTheScanAtTheLimit shows that true stops it at XkFileLimit.
        const xk::Words w = xk::getwords(bytesOf(c.data), false, watch);
        EXPECT_EQ(w.lines, c.lines);
        EXPECT_EQ(w.pdbPath, c.pdb);
        EXPECT_EQ(w.mox, c.mox);
        EXPECT_EQ(w.b64, c.b64);
    }
}

TEST(Words, CapStopsTheScanAtTheLimit) {
    xk::WatchWords watch;
    const size_t limit = static_cast<size_t>(xk::XkFileLimit);
    // "hello" fills indices limit-5 through limit-1 and its line end sits at index limit, the
    // first byte a capped scan does not read. Capped, the word never ends and is dropped, as an
    // unended last word is; uncapped, it is emitted.
    std::string data(limit + 16, '\0');
    // A word that ends one byte past the limit.
    data.replace(limit - 5, 6, "hello\n");
    EXPECT_EQ(xk::getwords(bytesOf(data), false, watch).lines, line("hello"));
    EXPECT_EQ(xk::getwords(bytesOf(data), true, watch).lines, "");
}

// Linear search of the table by key; -1 means the word is absent, which the tests read as never
// having joined.
int64_t watchCount(const xk::WatchWords& watch, const std::string& key) {
    const auto t = watch.entries();
    auto it = std::find_if(t.begin(), t.end(), [&](const auto& e) { return e.first == key; });
    return it == t.end() ? -1 : it->second;
}

// The table starts with 12 seeded words in a fixed order, and a scanned word is added only under
// the rules the cases below pin down.
TEST(Words, WatchWordsGrowOverTheRun) {
    xk::WatchWords watch;
    const auto table = watch.entries();
    ASSERT_GE(table.size(), 12u);
    EXPECT_EQ(table[0].first, "Linked");
    EXPECT_EQ(table[1].first, "_RANDOMX");
    EXPECT_EQ(table[11].first, "`eh vector vbase constructor iterator'");

    struct Case {
        const char* word;
        int64_t count;  // after one scan; -1 when it does not join
    } cases[] = {
        {"LinkedAlpha[[[[", 1},   // odd tail 4
        {"LinkedBeta[[[", -1},    // odd tail 3
        {"LinkedGammaDelta", -1},  // no odd byte
        {"[LinkedEpsilon", 1},    // the tail runs from the first odd byte to the end
        {"Unlinked[[[[[[", -1},   // case matters
        {"x=LinkedZeta", 1},
    };
    // Each case word is scanned once with a line end after it, so a word that joins shows count 1.
    // The cases show that it must contain "Linked" with that exact case and have an odd tail of
    // more than 3 bytes. The tail starts at the first '[', '\\' or '=' and runs to the end of the
    // word, so "x=LinkedZeta" qualifies through its leading '='.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        xk::getwords(bytesOf(std::string(c.word) + "\n"), false, watch);
        EXPECT_EQ(watchCount(watch, c.word), c.count);
    }
    // Counts keep growing from scan to scan and show in the Moxie words.
    const xk::Words last = xk::getwords(bytesOf("LinkedAlpha[[[[\nLinkedAlpha[[[[\nchacha20\n"), false, watch);
    // LinkedAlpha[[[[ already had count 1 from the loop and is seen twice more in this scan,
    // giving 3.
    EXPECT_EQ(watchCount(watch, "LinkedAlpha[[[["), 3);
    // moxieWords is given the watch table and the last scan's lines; a counted watch word appears
    // in the result, and the last scanned word comes at its end after a blank.
    const std::string moxie = xk::moxieWords(watch, last.lines);
    EXPECT_NE(moxie.find("LinkedAlpha[[[["), std::string::npos);
    EXPECT_TRUE(moxie.ends_with(" chacha20"));
    // "Linked" is itself a seeded entry yet stays at 0: the scanned words only contain it.
    EXPECT_EQ(watchCount(watch, "Linked"), 0);
}


// Files full of distinct watch words stop growing the table at its bound;
// the words already in keep counting, and a word longer than what is left
// does not join.
TEST(Words, WatchTableStaysWithinItsBound) {
    xk::WatchWords watch;
    const size_t bound = xk::WatchWords::kWatchWordBytesMax;
    std::string data;
    // Distinct words Linked0[[[[, Linked1[[[[ and so on are appended until the data is three times
    // the byte bound, so the table cannot take them all.
    for (int i = 0; data.size() < 3 * bound; ++i) data += "Linked" + std::to_string(i) + "[[[[\n";
    // The same data is scanned twice, so a word that joined in the first scan is counted again in
    // the second, which gives Linked0[[[[ its count of 2.
    for (int file = 0; file < 2; ++file) xk::getwords(bytesOf(data), false, watch);
    EXPECT_LE(watch.keyBytes(), bound);
    // Because each word is only a few bytes long, the table fills to within 64 bytes of its bound.
    EXPECT_GT(watch.keyBytes(), bound - 64);
    EXPECT_EQ(watchCount(watch, "Linked0[[[["), 2);
    EXPECT_EQ(watchCount(watch, "Linked999999[[[["), -1);

    xk::WatchWords fresh;
    // One word longer than the whole bound, with "Linked" in it and an odd tail of 4, still leaves
    // the fresh table at its 12 seeded entries.
    const std::string huge = "Linked" + std::string(bound, 'a') + "[[[[\n";
    xk::getwords(bytesOf(huge), false, fresh);
    EXPECT_EQ(fresh.entries().size(), 12u);
}

// The scan written byte by byte, as plainly as it can be said; the engine's
// scan works on blocks and must agree with it everywhere.
struct Plain {
    std::string lines, pdb;
    int64_t b64 = 0;
    std::map<std::string, int64_t> watched;  // words that the watch table counts
};
// Zero bytes are skipped without ending a word. Word bytes are appended, and any other byte ends
// the word. The word is emitted only when longer than 4 bytes, and a word still open when the
// input ends is dropped without being emitted.
Plain plainScan(const std::string& s) {
    // Word bytes are blank, '.' through '9' (which takes in '/'), '=', 'A' through '\\' (which
    // takes in '['), and 'a' through 'z'. ']' and every byte above 'z' end a word.
    auto isWord = [](unsigned char c) {
        return c == 0x20 || (c >= 0x2E && c <= 0x39) || c == 0x3D || (c >= 0x41 && c <= 0x5C) ||
               (c >= 0x61 && c <= 0x7A);
    };
    Plain out;
    std::string word;
    int64_t oddTail = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0) continue;
        if (isWord(c)) {
            word += static_cast<char>(c);
            // Each backslash is written twice, and the doubling counts toward the word's length,
            // so the length test and the b64 length check both see it. The test cases show this as
            // "\\\\dir" in expected paths.
            if (c == '\\') word += '\\';
            // oddTail counts source bytes from the first '[', '\\' or '=' to the end of the word;
            // a doubled backslash adds one to it, not two.
            if (oddTail > 0 || c == '[' || c == '\\' || c == '=') ++oddTail;
            // This counts a wide "==": the current byte and s[i-2] are '=', each followed by a
            // zero byte, and s[i-4] is not '='. So a wide "===" counts once, at its second '='.
            // The word must already be longer than 7 bytes, so wide "abcde==" (7 bytes at the
            // second '=') is not counted, while wide "abcdefghij==" is. Narrow "==" never counts,
            // because s[i-1] is then '=' and not zero.
            if (c == '=' && i > 7 && word.size() > 7 && s[i - 1] == 0 && s[i - 2] == '=' && s[i - 3] == 0 &&
                s[i - 4] != '=')
                ++out.b64;
            continue;
        }
        if (word.size() > 4) {
            out.lines += "    \"" + word + "\"\n";
            // The match is on lowercase ".pdb" only, and each later match replaces the earlier, so
            // the last lowercase one wins over "third.PDB".
            if (word.ends_with(".pdb")) out.pdb = word;
            // A watch word is counted only when it is also long enough to be emitted.
            if (oddTail > 3 && word.find("Linked") != std::string::npos) ++out.watched[word];
        }
        word.clear();
        // The odd tail restarts with every word, so a '[' in one word never lengthens the next
        // word's tail.
        oddTail = 0;
    }
    return out;
}

TEST(Words, BlockScanAgreesWithThePlainScan) {
    xk::WatchWords watch;
    // Pieces that make words of every length cross the 64-byte blocks; the
    // last set makes watch words with odd tails of every length.
    using Pieces = std::vector<std::string>;
    auto bytes = [](const std::string& s) {
        Pieces p;
        for (char c : s) p.emplace_back(1, c);
        return p;
    };
    // Each set's pieces are drawn uniformly. Zero bytes, backslashes, '=' and high bytes exercise
    // the skipping, doubling, b64 and word-end rules. The last set makes words with "Linked" and
    // odd tails of every length.
    const Pieces sets[] = {
        bytes(std::string("abc\\[=.pdb \0\n", 13)),
        bytes(std::string("ab=\0\0\0\xff", 7)),
        bytes(std::string("Ab=\0", 4)),
        bytes(std::string("xyz.pdb\\\x01\x80", 10)),
        {"Linked", "a", "[", "\\", "=", std::string(1, '\0'), "\n"},
    };
    // A fixed nonzero seed for the xorshift steps below, so every run builds the same inputs.
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (const auto& pieces : sets) {
        for (int round = 0; round < 200; ++round) {
            std::string data;
            // A target length below 400 is drawn, and pieces are appended until the data reaches
            // it; a target of 0 leaves the data empty.
            for (size_t n = next() % 400; data.size() < n;) data += pieces[next() % pieces.size()];
            const Plain want = plainScan(data);
            std::map<std::string, int64_t> before;
            // The shared table keeps counts from earlier rounds, so a snapshot is taken before the
            // scan and only the differences are compared with plainScan's per-scan counts.
            for (const auto& [key, count] : watch.entries()) before[key] = count;
            const xk::Words got = xk::getwords(bytesOf(data), false, watch);
            std::map<std::string, int64_t> counted;
            for (const auto& [key, count] : watch.entries())
                if (count != before[key]) counted[key] = count - before[key];
            // ASSERT stops the test at the first mismatch, and the round number is streamed with
            // it.
            ASSERT_EQ(got.lines, want.lines) << round;
            ASSERT_EQ(got.pdbPath, want.pdb) << round;
            ASSERT_EQ(got.b64, want.b64) << round;
            ASSERT_EQ(counted, want.watched) << round;
        }
    }
}

}  // namespace
