// The printable-word scanner and its process-wide watch-word table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace xk {

struct Words {
    std::string lines;    // one report-style line per emitted word
    std::string pdbPath;  // the last emitted word ending in ".pdb"
    int64_t mox = 0;      // sum of the weights of the needles found
    int64_t b64 = 0;      // UTF-16 words that end in two or more "="
};

// capScan limits the scan to the first XkFileLimit bytes.
Words getwords(std::span<const uint8_t> data, bool capScan);

// Keys in the order they joined, with their counts. Built once per process
// and never reset.
using WatchWords = std::vector<std::pair<std::string, int64_t>>;
const WatchWords& watchWords();
// Rebuilt by every scan: the watch keys seen so far and the needle tags.
const std::string& moxieWords();

}  // namespace xk
