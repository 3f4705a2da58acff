#include "xk/packer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "xk/decrypt.hpp"
#include "xk/split.hpp"
#include "xk/xk.hpp"

namespace xk {

namespace {

// A database line longer than this, line feed included, ends the database.
constexpr std::size_t kMaxLine = 65'536;

// The database walk tries at most count - kCountSlack entries; the database's
// count line is written with that in mind.
constexpr std::int64_t kCountSlack = 224;

class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    // The next line without its line end, or nothing at the end of the text or
    // at a line that is too long.
    std::optional<std::string_view> next() {
        if (done_ || pos_ >= text_.size()) return std::nullopt;
        const std::size_t end = text_.find('\n', pos_);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        if (stop - pos_ + 1 > kMaxLine) {
            done_ = true;
            return std::nullopt;
        }
        std::string_view line = text_.substr(pos_, stop - pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool done_ = false;
};

std::string_view trimSpace(std::string_view s) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const std::size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The count of the third line: the second ";"-field of the text before the
// first "s", as a signed decimal number; 0 when there is none.
std::int64_t countOf(std::string_view line) {
    const std::vector<std::string_view> fields = splitAt(line.substr(0, line.find('s')), ';');
    if (fields.size() < 2) return 0;
    std::string_view field = trimSpace(fields[1]);
    if (field.size() > 1 && field.front() == '+' && field[1] != '-') field.remove_prefix(1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
    if (field.empty() || ec != std::errc{} || end != field.data() + field.size()) return 0;
    return n;
}

// The entry's tokens: after the first "= ", up to a second one, split at
// every blank.
std::vector<std::string_view> tokensOf(std::string_view signatureLine) {
    const std::size_t at = signatureLine.find("= ");
    if (at == std::string_view::npos) return {};
    std::string_view rest = signatureLine.substr(at + 2);
    rest = rest.substr(0, rest.find("= "));
    return splitAt(rest, ' ');
}

bool entryMatches(const std::vector<std::string_view>& e, const std::vector<std::string_view>& p,
                  std::size_t sigHexLength, bool markerSectionFound) {
    const auto m = static_cast<std::int64_t>(e.size());
    const std::int64_t half = (m - 2) / 2;
    const std::int64_t last = std::min(m - 2, static_cast<std::int64_t>(sigHexLength));
    int wildcards = 0;
    for (std::int64_t j = 0; j <= last; ++j) {
        const auto k = static_cast<std::size_t>(j);
        const bool wild = e[k] == "??";
        if (wild) {
            if (k + 3 < e.size() && e[k + 1] == "??" && e[k + 2] == "??" && e[k + 3] == "??") return false;
            ++wildcards;
        }
        if (j == 10 && wildcards >= 5) return false;
        if (!wild && (k >= p.size() || e[k] != p[k])) return false;
        if (j > 10 && j > half) return !markerSectionFound;
    }
    return false;
}

}  // namespace

PackerResult searchDatabase(std::string_view database, std::string_view sigHex, bool markerSectionFound) {
    LineReader lines(database);
    lines.next();
    lines.next();
    const std::int64_t count = countOf(lines.next().value_or(""));
    lines.next();

    const std::vector<std::string_view> p = splitAt(sigHex, ' ');
    std::int64_t i = 1;
    while (i + kCountSlack - 1 < count) {
        const std::optional<std::string_view> name = lines.next();
        if (!name) break;
        const std::string_view signature = lines.next().value_or("");
        lines.next();
        lines.next();
        if (name->find("Microsoft") != std::string_view::npos && name->find("fake") == std::string_view::npos) {
            continue;
        }
        if (entryMatches(tokensOf(signature), p, sigHex.size(), markerSectionFound)) {
            return {0, pf2("FilePacker: " + std::string(*name))};
        }
        ++i;
    }
    return {1, pf2("FilePacker: No matches found.")};
}

PackerResult search(std::string_view sigHex, bool markerSectionFound) {
    // The built-in database is fixed for the run, and decoding it costs many
    // times the walk: it is decoded on the first search and kept. A database
    // that can't be decrypted is empty; a stream that breaks off gives what
    // was inflated before the break.
    static const std::string database = [] {
        const Decoded plain = decrypt(dataKey, packerDatabase);
        try {
            return codec::inflate(plain.bytes, codec::Wrapper::Zlib).bytes;
        } catch (const codec::Failure&) {
            return std::string();  // past the bound: no database, as when it can't be decrypted
        }
    }();
    return searchDatabase(database, sigHex, markerSectionFound);
}

}  // namespace xk
