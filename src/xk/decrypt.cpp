/*
 * Deciphers the engine's built-in data through codec::decipher with its own error text.
 */
#include "xk/decrypt.hpp"

namespace xk {

Decoded decrypt(std::span<const std::uint8_t> key, std::string_view text) {
    return codec::decipher(key, text, "blocksize not a multipe of decoded message length");
}

}  // namespace xk
