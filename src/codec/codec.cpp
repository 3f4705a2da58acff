// The decoders of the built-in data, the certificates and the documents:
// base64, AES-CFB with the padding count, and bounded zlib/gzip inflation.

#include "codec/codec.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

namespace codec {

namespace {

// The first 16 decoded bytes are the IV, and the ciphertext after them must be whole blocks of
// this size.
constexpr std::size_t kBlock = 16;  // AES block and IV size

// Value of a base64 character in the given alphabet, or -1.
int base64Value(char c, Alphabet alphabet) {
    // The shared part of both alphabets: A to Z are 0 to 25, a to z 26 to 51, 0 to 9 52 to 61; for
    // example 'c' is 2 + 26 = 28.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (alphabet == Alphabet::Standard) {
        if (c == '+') return 62;
        if (c == '/') return 63;
    } else {
        if (c == '-') return 62;
        if (c == '_') return 63;
    }
    return -1;
}

std::string base64Error(std::size_t offset) {
    return "illegal base64 data at input byte " + std::to_string(offset);
}

// Only these three key sizes choose a cipher; decipher turns the null result for any other size
// into an error.
const EVP_CIPHER* cfbCipher(std::size_t keySize) {
    switch (keySize) {
        case 16: return EVP_aes_128_cfb128();
        case 24: return EVP_aes_192_cfb128();
        case 32: return EVP_aes_256_cfb128();
        default: return nullptr;
    }
}

// RFC 1950 header: deflate method, a window of at most 32 KiB, a check value
// that holds, and no preset dictionary (we never use one, and without it the
// stream could not be inflated anyway).
bool zlibHeaderReadable(std::string_view s) {
    // A common header passes every check: 0x78 0x9C has method 8, window field 7, 0x78 * 256 +
    // 0x9C = 30876 = 31 * 996, and bit 0x20 of 0x9C clear.
    if (s.size() < 2) return false;
    const auto cmf = static_cast<unsigned char>(s[0]);
    const auto flg = static_cast<unsigned char>(s[1]);
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && (flg & 0x20) == 0;
}

}  // namespace

// For example, "abcdef" becomes "abcdef==" and "abcd" stays as it is.
std::string addBase64Padding(std::string text) {
    while (text.size() % 4 != 0) text += '=';
    return text;
}

Decoded base64Decode(std::string_view text, Alphabet alphabet) {
    Decoded out;
    out.bytes.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        // A trailing group shorter than four characters is reported at the text's end, so six
        // characters give offset 6.
        if (text.size() - group < 4) {
            out.error = base64Error(text.size());
            return out;
        }
        std::array<int, 4> v{};
        int pads = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[group + k];
            if (c == '=') {
                // Padding only closes the last group, as "xx==" or "xxx=".
                if (k < 2 || (k == 2 && text[group + 3] != '=') || group + 4 != text.size()) {
                    out.error = base64Error(group + k);
                    return out;
                }
                ++pads;
                v[k] = 0;
                continue;
            }
            // The assignment inside the condition stores the character's value; -1 marks a
            // character outside the chosen alphabet.
            if (pads > 0 || (v[k] = base64Value(c, alphabet)) < 0) {
                out.error = base64Error(group + k);
                return out;
            }
        }
        // Four 6-bit values give 24 bits, and each pad drops one trailing byte: "TWE=" packs
        // 0x4D6100 and yields "Ma".
        const unsigned bits = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out.bytes += static_cast<char>((bits >> 16) & 0xFF);
        if (pads < 2) out.bytes += static_cast<char>((bits >> 8) & 0xFF);
        if (pads < 1) out.bytes += static_cast<char>(bits & 0xFF);
    }
    return out;
}

Decoded unpad(std::string plain) {
    // The last byte counts the bytes to drop, itself included: "abc\x02" becomes "ab". A count
    // equal to the size leaves an empty string.
    if (plain.empty() || static_cast<unsigned char>(plain.back()) > plain.size()) {
        return {{}, "unpad error. This could happen when incorrect encryption key is used"};
    }
    plain.resize(plain.size() - static_cast<unsigned char>(plain.back()));
    return {std::move(plain), {}};
}

Decoded decipher(std::span<const std::uint8_t> key, std::string_view text,
                 std::string_view lengthError) {
    const EVP_CIPHER* cipher = cfbCipher(key.size());
    if (cipher == nullptr) return {{}, "invalid AES key size " + std::to_string(key.size())};

    // The text arrives without its "=" padding, so padding is restored before the URL-safe decode.
    Decoded decoded = base64Decode(addBase64Padding(std::string(text)), Alphabet::UrlSafe);
    if (!decoded.error.empty()) return {{}, std::move(decoded.error)};
    std::string& data = decoded.bytes;
    if (data.size() % kBlock != 0) return {{}, std::string(lengthError)};
    if (data.size() < 2 * kBlock) return {{}, "enciphered data holds no block after its initialisation vector"};
    // OpenSSL takes the length as an int, so a body longer than INT_MAX is refused before the cast
    // below.
    if (data.size() - kBlock > static_cast<std::size_t>(INT_MAX)) return {{}, "enciphered data too long"};

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const auto* iv = reinterpret_cast<const unsigned char*>(data.data());
    auto* body = reinterpret_cast<unsigned char*>(data.data()) + kBlock;
    const int bodySize = static_cast<int>(data.size() - kBlock);
    int written = 0;
    int tail = 0;
    // CFB is a stream mode: the plain text has the ciphertext's length, and
    // decrypting in place is safe.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv) != 1 ||
        EVP_DecryptUpdate(ctx.get(), body, &written, body, bodySize) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), body + written, &tail) != 1 || written + tail != bodySize) {
        return {{}, "AES-CFB decryption failed"};
    }
    // The IV is cut off before unpadding, so the count byte is read from the plain text alone.
    return unpad(data.substr(kBlock));
}

Inflated inflate(std::string_view stream, Wrapper wrapper, std::size_t maxOutput) {
    Inflated out;
    z_stream z{};
    gz_header header{};
    // 16 + MAX_WBITS makes zlib expect a gzip wrapper; MAX_WBITS alone expects a zlib header.
    const int windowBits = wrapper == Wrapper::Gzip ? 16 + MAX_WBITS : MAX_WBITS;
    if (inflateInit2(&z, windowBits) != Z_OK) {
        out.error = "zlib could not start";
        return out;
    }
    // The stream's state is released however the call ends.
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    // With the header structure registered, header.done later shows whether the gzip header was
    // parsed.
    if (wrapper == Wrapper::Gzip) inflateGetHeader(&z, &header);

    std::array<unsigned char, 64 * 1024> chunk{};
    std::size_t offered = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.avail_in == 0 && offered < stream.size()) {
            // avail_in is a uInt, so the input is offered in pieces of at most 1 GiB.
            const std::size_t n = std::min<std::size_t>(stream.size() - offered, 1u << 30);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + offered));
            z.avail_in = static_cast<uInt>(n);
            offered += n;
        }
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        rc = ::inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - z.avail_out;
        // The check runs before the append and bytes never exceed maxOutput, so the subtraction
        // cannot wrap.
        if (produced > maxOutput - out.bytes.size()) {
            throw Failure("inflated data exceed " + std::to_string(maxOutput) + " bytes");
        }
        out.bytes.append(reinterpret_cast<const char*>(chunk.data()), produced);
        // No progress with all input offered: the stream broke off.
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && offered == stream.size()) break;
        // A buffer error while input remains to offer is only a pause; the loop goes on.
        if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    // Any end other than Z_STREAM_END keeps the partial bytes and records zlib's message, or a
    // generic one when zlib gives none.
    if (rc != Z_STREAM_END) out.error = z.msg != nullptr ? z.msg : "stream could not be inflated to its end";
    // For zlib the header is judged from the first two bytes alone, whatever inflation did.
    out.headerRead = wrapper == Wrapper::Gzip ? header.done == 1 : zlibHeaderReadable(stream);
    return out;
}

}  // namespace codec
