// Test-side encipherment through OpenSSL directly, so that the decoders under
// test are checked against an independent encoder.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace testdata {

inline std::string standardBase64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// URL-safe alphabet, trailing "=" dropped: the form of the built-in items.
inline std::string urlBase64(std::string_view bytes) {
    std::string out = standardBase64(bytes);
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    out.erase(out.find_last_not_of('=') + 1);
    return out;
}

// The 16-byte IV followed by the AES-CFB128 ciphertext of plain (no padding
// added: the caller chooses every plain byte).
inline std::string cfbEncrypt(std::span<const std::uint8_t> key, std::string_view iv, std::string_view plain) {
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cfb128()
                               : key.size() == 24 ? EVP_aes_192_cfb128()
                                                  : EVP_aes_256_cfb128();
    std::string out(iv);
    out.resize(16 + plain.size());
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0;
    EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), reinterpret_cast<const unsigned char*>(iv.data()));
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + 16, &n,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    return out;
}

}  // namespace testdata
