// The built-in rule text and its key; the build generates their definitions
// from data/rules.yar in the build tree.
#pragma once

#include <string_view>

namespace xky {

// 32 hexadecimal digits of the AES-128 key of ruleText.
extern const std::string_view ruleKey;
// URL-safe base64 (no "=") of IV and ciphertext of the padded, base64-encoded
// gzip stream of the rule source.
extern const std::string_view ruleText;

}  // namespace xky
