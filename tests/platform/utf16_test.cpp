#include "platform/utf16.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Utf16, MarksLoneBytesAndSurrogates) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"little-endian without mark", "a\0\xE9\0"s, "a\xC3\xA9"},
        {"little-endian with mark, dropped", "\xFF\xFE" "a\0"s, "a"},
        {"big-endian with mark", "\xFE\xFF\0a\x20\xAC"s, "a\xE2\x82\xAC"},
        {"big-endian without mark reads as little-endian", "\0a"s, "\xE6\x84\x80"},
        {"surrogate pair", "\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
        {"surrogate pair, big-endian", "\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},
        {"lone trailing byte", "a\0b"s, "a" + fffd},
        {"lone trailing byte after the mark", "\xFE\xFF" "b"s, fffd},
        {"high surrogate at the end", "a\0\x3D\xD8"s, "a" + fffd},
        {"high surrogate, then a lone trailing byte", "\x3D\xD8" "b"s, fffd + fffd},
        {"high surrogate before a plain unit", "\x3D\xD8" "a\0"s, fffd + "a"},
        {"two high surrogates, then a low one", "\x3D\xD8\x3D\xD8\x00\xDE"s, fffd + "\xF0\x9F\x98\x80"},
        {"lone low surrogate", "\x00\xDE" "a\0"s, fffd + "a"},
        {"U+FFFF and U+0000", "\xFF\xFF\0\0"s, "\xEF\xBF\xBF\0"s},
        {"empty", "", ""},
        {"the mark alone", "\xFF\xFE", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::utf16ToUtf8(c.in), c.out) << c.what;
}

}  // namespace
