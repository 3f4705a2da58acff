// Any bytes through the packer-database walk and the decoding of the built-in
// data: the input up to its first zero byte is the database text, the rest the
// entry-point text; the whole input is also taken as enciphered text and as
// zlib and gzip streams.
#include <array>
#include <cstdint>
#include <string_view>

#include "xk/packer.hpp"
#include "codec/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string_view database = input.substr(0, zero);
    const std::string_view sigHex = zero == std::string_view::npos ? std::string_view{} : input.substr(zero + 1);
    (void)xk::searchDatabase(database, sigHex, size % 2 == 1);

    constexpr std::array<uint8_t, 16> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    (void)codec::decipher(kKey, input, "");
    (void)codec::base64Decode(input, codec::Alphabet::Standard);
    for (const auto wrapper : {codec::Wrapper::Zlib, codec::Wrapper::Gzip}) {
        try {
            (void)codec::inflate(input, wrapper);
        } catch (const codec::Failure&) {
            // A stream that expands past the bound: the expected refusal.
        }
    }
    return 0;
}

#include "replay_main.hpp"
