// Decryption of the engine's built-in data (models and packer database).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "codec/codec.hpp"

namespace xk {

using codec::addBase64Padding;
using codec::Decoded;
using codec::unpad;

// URL-safe base64 text (no "=") of IV and AES-CFB ciphertext under key, in;
// the plain text or an empty text and the error, out.
Decoded decrypt(std::span<const std::uint8_t> key, std::string_view text);

// Built-in data that the build generates from data/ (in the build tree).
extern const std::span<const std::uint8_t> dataKey;  // 16, 24 or 32 bytes
extern const std::string_view packerDatabase;        // enciphered zlib stream of data/packers.txt
extern const std::string_view exeModel;              // enciphered data/exe-model.json
extern const std::string_view pdfModel;              // enciphered data/pdf-model.json

}  // namespace xk
