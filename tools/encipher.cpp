// Build-time encipherment of the built-in data.
//
//   sorvane_encipher KEYFILE OUTPUT HEADER NAMESPACE CONSTANT...
//
// Writes OUTPUT, a C++ source that includes HEADER and defines in NAMESPACE
// one constant per CONSTANT argument:
//   key-bytes:NAME:KEYID           std::span<const std::uint8_t>, the key's bytes
//   key-hex:NAME:KEYID             std::string_view, the key's hex digits
//   item:NAME:RECIPE:KEYID:PATH    std::string_view, the enciphered file PATH
// KEYFILE holds lines KEYID=HEX; keys reach this tool only through it, so no
// key shows on a command line that a verbose build prints. RECIPE says what
// the item's reader expects after decryption:
//   plain         the file as it is
//   zlib          a zlib stream (RFC 1950) of the file
//   gzip-base64   standard base64 with "=" of a gzip stream (RFC 1952) of it
// Every item is then padded to whole 16-byte blocks with n bytes of value n
// (1 to 16), encrypted with AES-CFB (128-bit segments) under a fresh random
// IV, prefixed with the IV and written as URL-safe base64 without "=".
// Nothing secret is printed.

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> split(const std::string& s, char sep, std::size_t maxParts) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() + 1 < maxParts) {
        const std::size_t at = s.find(sep, start);
        if (at == std::string::npos) break;
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(s.substr(start));
    return parts;
}

Bytes hexBytes(const std::string& id, const std::string& hex) {
    if (hex.size() % 2 != 0) fail("key " + id + " has an odd number of hex digits");
    Bytes out;
    for (std::size_t k = 0; k < hex.size(); k += 2) {
        std::size_t used = 0;
        const std::string pair = hex.substr(k, 2);
        if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            fail("key " + id + " is not hexadecimal");
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(pair, &used, 16)));
    }
    return out;
}

std::map<std::string, std::string> readKeys(const std::string& path) {
    std::map<std::string, std::string> keys;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) fail("key file line without '='");
        keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

std::string deflateWith(const std::string& data, int windowBits) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        fail("zlib could not start");
    }
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) fail("deflate failed");
    return out;
}

std::string base64Standard(const std::string& data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string base64UrlUnpadded(const std::string& data) {
    std::string out = base64Standard(data);
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    out.erase(out.find_last_not_of('=') + 1);
    return out;
}

std::string encipher(std::string plain, const Bytes& key) {
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cfb128()
                               : key.size() == 24 ? EVP_aes_192_cfb128()
                               : key.size() == 32 ? EVP_aes_256_cfb128()
                                                  : nullptr;
    if (cipher == nullptr) fail("a key must be 16, 24 or 32 bytes");
    const std::size_t n = 16 - plain.size() % 16;
    plain.append(n, static_cast<char>(n));

    unsigned char iv[16];
    if (RAND_bytes(iv, sizeof iv) != 1) fail("no random bytes for the IV");
    std::string out(sizeof iv + plain.size(), '\0');
    std::copy(iv, iv + sizeof iv, out.begin());
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    auto* body = reinterpret_cast<unsigned char*>(out.data()) + sizeof iv;
    int written = 0;
    int tail = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + written, &tail) != 1 ||
        static_cast<std::size_t>(written + tail) != plain.size()) {
        fail("AES-CFB encryption failed");
    }
    return base64UrlUnpadded(out);
}

std::string prepare(const std::string& recipe, const std::string& data) {
    if (recipe == "plain") return data;
    if (recipe == "zlib") return deflateWith(data, MAX_WBITS);
    if (recipe == "gzip-base64") return base64Standard(deflateWith(data, 16 + MAX_WBITS));
    fail("unknown recipe " + recipe);
}

// The text as the initialiser of a char array, 16 values to a line. Some
// compilers take no string literal of more than 64 KiB (MSVC none of more
// than 16 KiB), and the enciphered items are larger.
std::string charArray(const std::string& text) {
    constexpr std::size_t kPerLine = 16;
    std::string out = "{";
    for (std::size_t k = 0; k < text.size(); ++k) {
        // Character literals, which fit a char whatever its signedness.
        char value[12];
        std::snprintf(value, sizeof value, "'\\x%02x',", static_cast<unsigned>(static_cast<unsigned char>(text[k])));
        out += (k % kPerLine == 0 ? "\n    " : " ") + std::string(value);
    }
    return out + "\n}";
}

// A std::string_view constant NAME over a private array of the text's bytes.
void textConstant(const std::string& name, const std::string& text, std::string& privates, std::string& publics) {
    if (text.empty()) {
        publics += "const std::string_view " + name + ";\n";
        return;
    }
    privates += "constexpr char k_" + name + "[] = " + charArray(text) + ";\n";
    publics += "const std::string_view " + name + "{k_" + name + ", sizeof k_" + name + "};\n";
}

const Bytes& keyOf(const std::map<std::string, Bytes>& keys, const std::string& id) {
    const auto it = keys.find(id);
    if (it == keys.end()) fail("no key " + id + " in the key file");
    return it->second;
}

int run(int argc, char** argv) {
    if (argc < 6) fail("usage: sorvane_encipher KEYFILE OUTPUT HEADER NAMESPACE CONSTANT...");
    const std::string output = argv[2];
    std::map<std::string, std::string> hexKeys = readKeys(argv[1]);
    std::map<std::string, Bytes> keys;
    for (const auto& [id, hex] : hexKeys) keys[id] = hexBytes(id, hex);

    std::string privates;
    std::string publics;
    for (int a = 5; a < argc; ++a) {
        const std::string constant = argv[a];
        const std::vector<std::string> f = split(constant, ':', constant.rfind("item:", 0) == 0 ? 5 : 3);
        if (f[0] == "key-bytes" && f.size() == 3) {
            const Bytes& key = keyOf(keys, f[2]);
            std::string list;
            for (std::uint8_t b : key) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02x,", b);
                list += hex;
            }
            privates += "constexpr std::uint8_t k_" + f[1] + "[] = {" + list + "};\n";
            publics += "const std::span<const std::uint8_t> " + f[1] + "{k_" + f[1] + "};\n";
        } else if (f[0] == "key-hex" && f.size() == 3) {
            keyOf(keys, f[2]);
            textConstant(f[1], hexKeys[f[2]], privates, publics);
        } else if (f[0] == "item" && f.size() == 5) {
            textConstant(f[1], encipher(prepare(f[2], readFile(f[4])), keyOf(keys, f[3])), privates, publics);
        } else {
            fail("cannot read the constant " + constant);
        }
    }

    std::string source =
        "// Generated at build time by sorvane_encipher. It holds the build's keys:\n"
        "// it stays in the build tree and is never committed.\n"
        "#include \"" + std::string(argv[3]) + "\"\n\n"
        "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
        "namespace " + std::string(argv[4]) + " {\n\nnamespace {\n" + privates + "}  // namespace\n\n" + publics +
        "\n}  // namespace " + std::string(argv[4]) + "\n";
    const std::string temp = output + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << source;
        if (!out) fail("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), output.c_str()) != 0) fail("cannot write " + output);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "sorvane_encipher: " << e.what() << "\n";
        return 1;
    }
}
