/*
 * Tests three text conversions, each over a table whose failures name their case. UTF-16 bytes
 * become UTF-8: a byte-order mark picks the order and is dropped, bytes without one read as
 * little-endian, and lone last bytes and unpaired surrogates each become U+FFFD. Simple
 * upper-casing of one code unit is checked against the C library's mapping of every unit, plus
 * fixed cases. Legacy code-page bytes become UTF-16, or no value when the bytes or the code page
 * cannot be converted.
 */
#include "platform/utf16.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <string>

#include "platform/codepage.hpp"

namespace {

using namespace std::string_literals;

TEST(Utf16, MarksLoneBytesAndSurrogates) {
    // U+FFFD, the replacement character, in UTF-8.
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

// The table against the C library's own mapping of every code unit, where
// the system has the locale that carries it.
TEST(Utf16, SimpleUpperCaseOfEveryUnitAsTheCLibraryMapsIt) {
    // The base locale is the null locale_t; a null result means the system lacks C.UTF-8, and the
    // skip returns before any locale needs freeing.
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 == locale_t{}) GTEST_SKIP() << "no C.UTF-8 locale";
    int differ = 0;
    // The counter is char32_t so that the loop can end after 0xFFFF; a char16_t counter would wrap
    // to 0 and never pass the bound.
    for (char32_t u = 0; u <= 0xFFFF; ++u) {
        // Surrogate units are not handed to the C library; the table must return them unchanged.
        const auto expected = static_cast<char16_t>(u >= 0xD800 && u <= 0xDFFF ? u : towupper_l(u, utf8));
        // The && means differ only counts mismatches, and only the first five get a message of
        // their own, while the final check still sees the full count.
        if (platform::simpleUpperCase(static_cast<char16_t>(u)) != expected && ++differ <= 5)
            ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(u);
    }
    freelocale(utf8);
    EXPECT_EQ(differ, 0);
    struct Case {
        char16_t in, out;
    };
    // Fixed cases include mappings that leave Latin-1 (ÿ to Ÿ), a letter with no single-unit upper
    // case (ß), titlecase forms (ǅ, U+1F80) and a surrogate.
    const Case cases[] = {{u'a', u'A'}, {u'Z', u'Z'}, {u'\u00E9', u'\u00C9'}, {u'\u00FF', u'\u0178'},
                          {u'\u00DF', u'\u00DF'}, {u'\u044F', u'\u042F'}, {u'\u01C5', u'\u01C4'},
                          {u'\u1F80', u'\u1F88'}, {u'\uFF41', u'\uFF21'}, {char16_t{0xD801}, char16_t{0xD801}},
                          {u'1', u'1'}};
    // The unary + turns the char16_t into an int, so std::hex prints it as a number.
    for (const Case& c : cases) EXPECT_EQ(platform::simpleUpperCase(c.in), c.out) << std::hex << +c.in;
}

TEST(CodePage, LegacyTextToUtf16) {
    struct Case {
        const char* what;
        uint16_t codePage;
        std::string in;
        std::optional<std::u16string> out;
    };
    const Case cases[] = {
        {"Cyrillic", 1251, "\xCC\xEE\xE4\xF3\xEB\xFC\x31", u"Модуль1"},
        {"Western", 1252, "M\xF3" "dulo \x80", u"Módulo €"},
        {"Japanese, two bytes a character", 932, "\x83\x82\x83\x57\x83\x85\x81\x5B\x83\x8B", u"モジュール"},
        {"Mac Roman", 10000, "\x8E", u"é"},
        {"UTF-8, a character beyond the plane", 65001, "\xF0\x9F\x98\x80", u"\U0001F600"},
        // Converters that may compose the last letter with a mark after it
        // must still give it when the text ends.
        {"Hebrew", 1255, "\xEE\xE5\xE3\xE5\xEC", u"מודול"},
        {"Vietnamese", 1258, "M\xF4\xD0un", u"MôĐun"},
        {"Vietnamese, a letter and its mark", 1258, "Vie\xEC", u"Vi\u00E9"},
        {"ASCII in the Vietnamese code page", 1258, "Module", u"Module"},
        {"empty", 1251, "", u""},
        {"a lead byte without its trail", 932, "A\x83", std::nullopt},
        {"a byte the code page leaves undefined", 1251, "\x98", std::nullopt},
        {"no such code page", 1, "A", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string& in = c.in;
        // The bytes are passed as uint8_t, so the std::string's char data is reinterpreted.
        EXPECT_EQ(platform::codePageToUtf16({reinterpret_cast<const uint8_t*>(in.data()), in.size()}, c.codePage), c.out)
            << c.what;
    }
}

}  // namespace
