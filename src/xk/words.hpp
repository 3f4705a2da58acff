// The printable-word scanner and the run's watch-word table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xk/limits.hpp"

namespace xk {

struct Words {
    std::string lines;    // one report-style line per emitted word
    std::string pdbPath;  // the last emitted word ending in ".pdb"
    int64_t mox = 0;      // sum of the weights of the needles found
    int64_t b64 = 0;      // UTF-16 words that end in two or more "="
};

// The watch words of a run: twelve seed keys, then every emitted word with
// an odd tail above 3 that holds one of them, each with how often it was
// seen. Counts only grow and keys are only added, for the whole run.
//
// Nothing reads the table: no report line, result or verdict. It is kept
// because the engine's record of a run includes it, so it is bounded: past
// kWatchWordBytesMax bytes of key text no further word joins (those already
// in keep counting), which keeps a run of files full of distinct words from
// growing the table without end.
class WatchWords {
public:
    static constexpr size_t kWatchWordBytesMax = xk::kWatchWordBytesMax;  // limits.hpp says why

    using Entries = std::vector<std::pair<std::string, int64_t>>;

    WatchWords();
    // Counts a scanned word under itself when it holds a seed key.
    void count(std::string_view word);
    // Keys in the order they joined, with their counts.
    Entries entries() const;
    // Bytes of key text held (the seeds among them).
    size_t keyBytes() const;

private:
    void add(std::string key, int64_t count);

    mutable std::mutex mu_;  // scans of one run may share the table
    Entries entries_;
    std::unordered_map<std::string, size_t> index_;
    std::vector<std::string> findable_;  // the seeds that a word can hold, in table order
    size_t keyBytes_ = 0;
};

// capScan limits the scan to the first XkFileLimit bytes. Words that hold a
// watch key are counted in watch.
Words getwords(std::span<const uint8_t> data, bool capScan, WatchWords& watch);

// The Moxie words of a scan, built only when asked for: the keys of the table
// that were counted, in table order, then the tags of the needles that the
// scan's word lines hold.
std::string moxieWords(const WatchWords& watch, std::string_view lines);

}  // namespace xk
