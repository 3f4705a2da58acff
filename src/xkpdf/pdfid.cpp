// The keyword scan and the keyword line, over a file read by path or over
// bytes already read.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "platform/platform.hpp"
#include "xkpdf/xkpdf.hpp"

namespace xkpdf {

namespace {

static_assert([] {
    size_t longest = 0;
    for (const auto k : pdfKeywords) longest = std::max(longest, k.size());
    return longest == kTokenKeep;
}(), "the token must keep exactly as many bytes as the longest keyword");

enum ByteClass : uint8_t { kDelimiter, kTokenByte, kSlash };

// Letters, the digits and "/" (0x2F to 0x39) make tokens; every other byte
// ends one.
constexpr std::array<uint8_t, 256> kClass = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = kTokenByte;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = kTokenByte;
    for (int c = '0'; c <= '9'; ++c) t[c] = kTokenByte;
    t['/'] = kSlash;
    return t;
}();

bool holdsPdf(const std::array<uint8_t, kHeaderSize>& header) {
    const std::string_view text(reinterpret_cast<const char*>(header.data()), header.size());
    return text.find("PDF") != std::string_view::npos;
}

std::string line(const std::string& path, const std::array<uint8_t, kHeaderSize>& header, const Counts& counts) {
    std::string out;
    out.reserve(path.size() + kHeaderSize + kKeywordCount * 4 + 4);
    out += path;
    out += ',';
    out.append(reinterpret_cast<const char*>(header.data()), header.size());
    for (const int64_t c : counts) {
        out += ',';
        out += fmt::format_int(c).str();
    }
    out += '\n';
    return out;
}

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Keywords by length, so that a token is compared only with the keywords of
// its own length.
struct ByLength {
    std::array<std::array<uint8_t, kKeywordCount>, kTokenKeep + 1> index{};
    std::array<uint8_t, kTokenKeep + 1> count{};
};
constexpr ByLength kByLength = [] {
    ByLength t{};
    for (size_t i = 0; i < kKeywordCount; ++i) {
        const size_t n = pdfKeywords[i].size();
        t.index[n][t.count[n]++] = static_cast<uint8_t>(i);
    }
    return t;
}();

void Counter::countToken(const char* token, uint64_t length) {
    if (length > kTokenKeep) return;
    const auto n = static_cast<size_t>(length);
    for (size_t j = 0; j < kByLength.count[n]; ++j) {
        const size_t i = kByLength.index[n][j];
        if (std::memcmp(pdfKeywords[i].data(), token, n) == 0) {
            ++counts_[i];
            return;
        }
    }
}

void Counter::feed(std::span<const uint8_t> bytes) {
    // The token in locals for the loop: stores into the kept bytes would
    // otherwise make the compiler reload the length after each one.
    std::array<char, kTokenKeep + 1> kept = kept_;
    uint64_t length = length_;
    for (const uint8_t b : bytes) {
        const uint8_t cls = kClass[b];
        // A delimiter ends the token; so does a slash behind a token of three
        // or more characters, and starts a token of its own: that is how
        // "/JavaScript/OpenAction" counts both. Behind a shorter token the
        // slash joins it.
        const bool ends = cls == kDelimiter || (cls == kSlash && length > 2);
        if (ends && length > 2) countToken(kept.data(), length);
        length = ends ? 0 : length;
        // Written without a branch, since in binary stream data token bytes
        // and delimiters follow each other at random: every byte is stored,
        // a delimiter where the next token byte will overwrite it, and the
        // bytes of a token past the kept ones into the spare last slot.
        kept[length < kTokenKeep ? static_cast<size_t>(length) : kTokenKeep] = static_cast<char>(b);
        length += cls != kDelimiter;
    }
    kept_ = kept;
    length_ = length;
}

void check(const std::optional<std::string>& error) {
    if (!error) return;
    platform::consoleWrite(*error);
}

std::string Pdfid(const std::string& path) {
    std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        const int err = errno;
        check(fmt::format("open {}: {}", path, platform::errorText(err)));
    }

    std::array<uint8_t, kHeaderSize> header{};
    if (!file) {
        // Nothing was opened, so the header read has no file to read from.
        check(fmt::format("read {}: {}", path, platform::errorText(EBADF)));
    } else {
        errno = 0;
        const size_t got = std::fread(header.data(), 1, header.size(), file.get());
        if (got < header.size() && std::ferror(file.get())) {
            const int err = errno;
            check(fmt::format("read {}: {}", path, platform::errorText(err)));
        }
    }
    if (!file || !holdsPdf(header)) return std::string(kNotPdf);

    // A read error ends the scan like the end of the file: the counts so far
    // stand.
    Counter counter;
    std::array<uint8_t, kReadBuffer> buf;
    for (;;) {
        const size_t n = std::fread(buf.data(), 1, buf.size(), file.get());
        counter.feed(std::span<const uint8_t>(buf.data(), n));
        if (n < buf.size()) break;
    }
    return line(path, header, counter.counts());
}

std::string PdfidBytes(const std::string& path, std::span<const uint8_t> bytes) {
    std::array<uint8_t, kHeaderSize> header{};
    const size_t got = std::min(bytes.size(), header.size());
    if (got > 0) std::memcpy(header.data(), bytes.data(), got);
    if (!holdsPdf(header)) return std::string(kNotPdf);
    Counter counter;
    counter.feed(bytes.subspan(got));
    return line(path, header, counter.counts());
}

}  // namespace xkpdf
