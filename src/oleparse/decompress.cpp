// The compressed-container decompression of VBA projects. A chunk's copy
// tokens widen their offset field with the chunk's output so far and are not
// capped at 4096, so a crafted chunk keeps widening it; its output is still
// bounded by a few times its input.

#include <fmt/format.h>

#include "oleparse/oleparse.hpp"
#include "platform/console.hpp"

namespace oleparse {

namespace {

constexpr size_t kRawChunk = 4096;

}  // namespace

CopyToken copytoken_help(uint64_t difference) {
    uint32_t bitCount = 0;
    while (bitCount < 64 && (uint64_t{1} << bitCount) < difference) ++bitCount;
    if (bitCount < 4) bitCount = 4;
    const uint16_t lengthMask = bitCount >= 16 ? 0 : static_cast<uint16_t>(0xFFFFu >> bitCount);
    return CopyToken{lengthMask, static_cast<uint16_t>(~lengthMask), bitCount};
}

std::vector<uint8_t> DecompressStream(std::span<const uint8_t> in) {
    if (in.empty()) throw Failure("empty compressed container");
    if (in[0] != 0x01) {
        platform::consoleWrite(fmt::format("invalid signature byte {:02X}", in[0]));
        return {};
    }
    std::vector<uint8_t> out;
    const size_t len = in.size();
    size_t pos = 1;
    bool chunkErrorFlag = false;
    while (pos < len) {
        const size_t chunkStart = pos;
        if (len - pos < 2) throw Failure("chunk header cut off");
        const unsigned header = in[pos] | in[pos + 1] << 8;
        const size_t size = (header & 0x0FFF) + 3;
        const bool compressed = (header & 0x8000) != 0;
        if ((compressed && size > 4095) || (!compressed && size < 4096)) chunkErrorFlag = true;
        const size_t chunkEnd = std::min(len, chunkStart + size);
        if (chunkErrorFlag) return out;
        pos = chunkStart + 2;
        const size_t outStart = out.size();
        if (!compressed) {
            // Always 4096 bytes, whatever the size bits say.
            if (len - pos < kRawChunk) throw Failure("raw chunk cut off");
            out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(pos),
                       in.begin() + static_cast<ptrdiff_t>(pos + kRawChunk));
            pos += kRawChunk;
            continue;
        }
        while (pos < chunkEnd) {
            const uint8_t flags = in[pos++];
            for (int bit = 0; bit < 8 && pos < chunkEnd; ++bit) {
                if (((flags >> bit) & 1) == 0) {
                    out.push_back(in[pos++]);
                    continue;
                }
                // The token may run one byte past the chunk, not past the input.
                if (len - pos < 2) throw Failure("copy token cut off");
                const unsigned token = in[pos] | in[pos + 1] << 8;
                pos += 2;
                const CopyToken t = copytoken_help(out.size() - outStart);
                const size_t length = (token & t.lengthMask) + 3;
                const size_t offset =
                    t.bitCount > 16 ? 1 : ((token & t.offsetMask) >> (16 - t.bitCount)) + 1;
                if (offset > out.size()) throw Failure("copy source before the start of the output");
                const size_t source = out.size() - offset;
                for (size_t k = 0; k < length; ++k) {
                    const uint8_t b = out[source + k];
                    out.push_back(b);
                }
            }
        }
    }
    return out;
}

}  // namespace oleparse
