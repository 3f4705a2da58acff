#include "xk/words.hpp"

#include <array>
#include <unordered_map>

#include "xk/xk.hpp"

namespace xk {

namespace {

// A word is emitted only when it is longer than this many characters.
constexpr size_t kMinWordLength = 4;

enum ByteClass : uint8_t { kEnds = 0, kZero, kPlain, kOdd, kBackslash };

constexpr std::array<uint8_t, 256> makeClasses() {
    std::array<uint8_t, 256> t{};
    t[0x00] = kZero;
    t[0x20] = kPlain;
    for (int c = 0x2E; c <= 0x39; ++c) t[c] = kPlain;
    t[0x3D] = kOdd;
    for (int c = 0x41; c <= 0x5A; ++c) t[c] = kPlain;
    t[0x5B] = kOdd;
    t[0x5C] = kBackslash;
    for (int c = 0x61; c <= 0x7A; ++c) t[c] = kPlain;
    return t;
}
constexpr std::array<uint8_t, 256> kClasses = makeClasses();

struct WatchTable {
    WatchWords entries;
    std::unordered_map<std::string, size_t> index;
    size_t seedCount = 0;

    WatchTable() {
        static const char* const kSeeds[] = {
            "Linked",
            "_RANDOMX",
            "`vector deleting destructor'",
            "`default constructor closure'",
            "`scalar deleting destructor'",
            "`vector constructor iterator'",
            "`vector destructor iterator'",
            "`vector vbase constructor iterator'",
            "`virtual displacement map'",
            "`eh vector constructor iterator'",
            "`eh vector destructor iterator'",
            "`eh vector vbase constructor iterator'",
        };
        for (const char* s : kSeeds) add(s, 0);
        seedCount = entries.size();
    }
    void add(const std::string& key, int64_t count) {
        index.emplace(key, entries.size());
        entries.emplace_back(key, count);
    }
    void count(const std::string& word) {
        // Every key added later is a word that held one of the seed keys, so
        // a word that holds none of the seeds holds no later key either, and
        // one that does meets a seed first in table order. Testing the seeds
        // alone gives the same outcome without a walk that grows with the run.
        for (size_t i = 0; i < seedCount; ++i) {
            if (word.find(entries[i].first) == std::string::npos) continue;
            if (auto it = index.find(word); it != index.end()) {
                ++entries[it->second].second;
            } else {
                add(word, 1);
            }
            return;
        }
    }
};

WatchTable& table() {
    static WatchTable t;
    return t;
}

std::string& moxieText() {
    static std::string s;
    return s;
}

struct Needle {
    const char* text;
    const char* tag;
    int64_t weight;
};

// The word between start and end (zeros dropped, backslashes doubled).
void appendWord(std::string& out, const uint8_t* d, size_t start, size_t end) {
    for (size_t j = start; j < end; ++j) {
        const uint8_t c = d[j];
        if (c == 0) continue;
        out.push_back(static_cast<char>(c));
        if (c == '\\') out.push_back('\\');
    }
}

}  // namespace

const WatchWords& watchWords() { return table().entries; }
const std::string& moxieWords() { return moxieText(); }

Words getwords(std::span<const uint8_t> data, bool capScan) {
    Words out;
    WatchTable& watch = table();
    const uint8_t* d = data.data();
    size_t n = data.size();
    if (capScan && n > static_cast<size_t>(XkFileLimit)) n = static_cast<size_t>(XkFileLimit);

    // The word is kept as where it starts and how many characters it has;
    // its text is only built for the few words long enough to be emitted.
    size_t start = 0;
    size_t len = 0;
    size_t oddTail = 0;
    bool odd = false;
    std::string word;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t k = kClasses[d[i]];
        if (k == kPlain) {
            if (len == 0) start = i;
            ++len;
            oddTail += odd;
            continue;
        }
        if (k == kZero) continue;
        if (k == kEnds) {
            if (len > kMinWordLength) {
                word.clear();
                appendWord(word, d, start, i);
                out.lines += "    ";
                out.lines += pf(word);
                if (word.ends_with(".pdb")) out.pdbPath = word;
                if (oddTail > 3) watch.count(word);
            }
            len = 0;
            oddTail = 0;
            odd = false;
            continue;
        }
        // "[", "\" or "=".
        if (len == 0) start = i;
        len += k == kBackslash ? 2 : 1;
        odd = true;
        ++oddTail;
        // In UTF-16 text a run of "=" counts once, at its second sign.
        if (d[i] == '=' && i > 7 && len > 7 && d[i - 1] == 0 && d[i - 2] == '=' && d[i - 3] == 0 &&
            d[i - 4] != '=')
            ++out.b64;
    }

    std::string& moxie = moxieText();
    moxie.clear();
    for (const auto& [key, count] : watch.entries)
        if (count > 0) moxie += key;

    static const Needle kNeedles[] = {
        {"chacha20", " chacha20", 0x2000}, {"shockwave", " shockwave", 0x400},
        {"flash", " flash", 0x100},        {"JavaScript", " JavaScript", 0x200},
        {".cab", " .cab", 0x800},
    };
    const std::string& text = out.lines;
    auto has = [&text](const char* needle) { return text.find(needle) != std::string::npos; };
    for (const Needle& needle : kNeedles) {
        if (!has(needle.text)) continue;
        out.mox += needle.weight;
        moxie += needle.tag;
    }
    if (has("inflate") && has("deflate") && has("Adler")) {
        out.mox += 0x80;
        moxie += " inde_Adler";
    }
    if (has("xkxkixki2")) {
        out.mox += 0x40;
        moxie += " xk.dll";
    }
    return out;
}

}  // namespace xk
