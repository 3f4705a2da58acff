// Decoders shared by the built-in data, the certificates and the documents:
// base64 in both alphabets, AES-CFB with the padding count, and a bounded
// zlib/gzip inflate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "codec/limits.hpp"

namespace codec {

// A decoder asked for more than its bound allows. Errors that the callers
// read and go on with are values (Decoded, Inflated); this is the one thing
// a decoder throws.
class Failure : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Result of a decoding step: what it produced and its error (empty when none).
struct Decoded {
    std::string bytes;
    std::string error;
};

// Appends "=" until the length is a multiple of 4.
std::string addBase64Padding(std::string text);

// RFC 4648 base64 with "=" padding, in the standard (section 4) or the
// URL-safe (section 5) alphabet. On an error, bytes holds the whole groups
// decoded before the faulty one.
enum class Alphabet { Standard, UrlSafe };
Decoded base64Decode(std::string_view text, Alphabet alphabet);

// Drops as many trailing bytes as the last byte says; fails when there is no
// byte or it says more than there are.
Decoded unpad(std::string plain);

// URL-safe base64 without its padding, a 16-byte IV, then AES-CFB (128-bit
// segments) ciphertext under a 16-, 24- or 32-byte key; the padding count is
// dropped from the plain text. lengthError words the error for decoded data
// that is not whole 16-byte blocks, which the engine and the rule scan word
// differently.
Decoded decipher(std::span<const std::uint8_t> key, std::string_view text, std::string_view lengthError);

// Inflates a zlib (RFC 1950) or gzip (RFC 1952) stream. bytes holds what was
// inflated before any error; headerRead tells whether the stream's header
// could be read at all. Throws Failure when the output would pass maxOutput.
enum class Wrapper { Zlib, Gzip };
struct Inflated {
    std::string bytes;
    bool headerRead = false;
    std::string error;
};
Inflated inflate(std::string_view stream, Wrapper wrapper, std::size_t maxOutput = kInflateMax);

}  // namespace codec
