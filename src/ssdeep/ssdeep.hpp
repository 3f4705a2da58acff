// Context-triggered piecewise hash (fuzzy hash) of a byte sequence.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ssdeep {

struct Result {
    std::string hash;   // "blocksize:part1:part2"; empty on error
    std::string error;  // empty on success
};

// A byte source that can be read from its start again.
class Reader {
public:
    virtual ~Reader() = default;
    // Back to the first byte; false on a seek error (error text in err).
    virtual bool rewind(std::string& err) = 0;
    // Up to buf.size() bytes; 0 at the end.
    virtual size_t read(std::span<uint8_t> buf) = 0;
};

Result FuzzyReader(Reader& r, int64_t n);
Result FuzzyBytes(std::span<const uint8_t> bytes);

}  // namespace ssdeep
