#include "xk/packer.hpp"

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "xk/decrypt.hpp"
#include "xk/loaded_once.hpp"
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

std::string_view trimAsciiSpace(std::string_view s) {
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
    std::string_view field = trimAsciiSpace(fields[1]);
    if (field.size() > 1 && field.front() == '+' && field[1] != '-') field.remove_prefix(1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
    if (field.empty() || ec != std::errc{} || end != field.data() + field.size()) return 0;
    return n;
}

// One token of a signature or of the entry-point text, coded so that two
// tokens compare in one step: a byte written as two upper-case hexadecimal
// digits, the wildcard "??", the empty token, or any other text, which only
// its own text can equal.
struct Token {
    static constexpr std::int16_t kWild = 256, kEmpty = 257, kOther = 258;
    std::int16_t code = kOther;
    std::string_view text;  // kept for kOther

    explicit Token(std::string_view t) : text(t) {
        const auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if (t.empty()) {
            code = kEmpty;
        } else if (t == "??") {
            code = kWild;
        } else if (t.size() == 2 && digit(t[0]) >= 0 && digit(t[1]) >= 0) {
            code = static_cast<std::int16_t>(digit(t[0]) * 16 + digit(t[1]));
        }
    }

    bool wild() const { return code == kWild; }
    bool operator==(const Token& o) const { return code == o.code && (code != kOther || text == o.text); }
};

std::vector<Token> tokensOf(std::string_view text) {
    std::vector<Token> tokens;
    for (std::string_view t : splitAt(text, ' ')) tokens.emplace_back(t);
    return tokens;
}

// An entry of the database as the walk tries it. Whether an entry can match
// at all, and at which position it decides, follows from its tokens alone;
// only the comparisons with the entry-point text are left for each file.
struct Entry {
    std::string_view name;
    bool skipped = false;       // a "Microsoft" name without "fake": never tried, not counted
    std::int64_t decideAt = -1; // the position at which it matches; -1 when it never can
    std::vector<Token> tokens;  // the tokens up to decideAt
};

// The entry's tokens: after the first "= ", up to a second one, split at
// every blank.
Entry entryOf(std::string_view name, std::string_view signatureLine) {
    Entry e;
    e.name = name;
    e.skipped = name.find("Microsoft") != std::string_view::npos && name.find("fake") == std::string_view::npos;
    const std::size_t at = signatureLine.find("= ");
    if (e.skipped || at == std::string_view::npos) return e;
    std::string_view rest = signatureLine.substr(at + 2);
    rest = rest.substr(0, rest.find("= "));
    std::vector<Token> tokens = tokensOf(rest);

    // The walk over the tokens as the search makes it, without the
    // comparisons: four wildcards in a row, or five among the first eleven,
    // fail the entry; past position 10 and past half the entry it matches.
    const auto m = static_cast<std::int64_t>(tokens.size());
    const std::int64_t half = (m - 2) / 2;
    int wildcards = 0;
    for (std::int64_t j = 0; j <= m - 2; ++j) {
        const auto k = static_cast<std::size_t>(j);
        if (tokens[k].wild()) {
            if (k + 3 < tokens.size() && tokens[k + 1].wild() && tokens[k + 2].wild() && tokens[k + 3].wild()) {
                return e;
            }
            ++wildcards;
        }
        if (j == 10 && wildcards >= 5) return e;
        if (j > 10 && j > half) {
            e.decideAt = j;
            tokens.erase(tokens.begin() + j + 1, tokens.end());
            e.tokens = std::move(tokens);
            return e;
        }
    }
    return e;
}

// The database read once: its entries in order, and how many of the entries
// that are not skipped the walk tries.
class PackerDatabase {
public:
    explicit PackerDatabase(std::string_view text) {
        LineReader lines(text);
        lines.next();
        lines.next();
        const std::int64_t count = countOf(lines.next().value_or(""));
        lines.next();
        // The walk tries at most count - kCountSlack entries, and no more
        // lines than those entries hold are ever looked at.
        tried_ = count > kCountSlack ? count - kCountSlack : 0;
        std::int64_t tried = 0;
        while (tried < tried_) {
            const std::optional<std::string_view> name = lines.next();
            if (!name) break;
            const std::string_view signature = lines.next().value_or("");
            lines.next();
            lines.next();
            entries_.push_back(entryOf(*name, signature));
            if (!entries_.back().skipped) ++tried;
        }
    }

    PackerResult search(std::string_view sigHex, bool markerSectionFound) const {
        // The loop over an entry ends at min(m - 2, length of sigHex): an
        // entry decides only when sigHex is at least that long.
        const auto length = static_cast<std::int64_t>(sigHex.size());
        if (!markerSectionFound) {
            const std::vector<Token> p = tokensOf(sigHex);
            for (const Entry& e : entries_) {
                if (e.decideAt < 0 || e.decideAt > length) continue;
                if (matches(e, p)) return {0, pf2("FilePacker: " + std::string(e.name))};
            }
        }
        return {1, pf2("FilePacker: No matches found.")};
    }

private:
    // Every token up to the deciding one is a wildcard or the same text as
    // the entry-point token at its position; past the last one only "??"
    // passes.
    static bool matches(const Entry& e, const std::vector<Token>& p) {
        for (std::size_t k = 0; k < e.tokens.size(); ++k) {
            if (e.tokens[k].wild()) continue;
            if (k >= p.size() || !(e.tokens[k] == p[k])) return false;
        }
        return true;
    }

    std::vector<Entry> entries_;
    std::int64_t tried_ = 0;
};

}  // namespace

PackerResult searchDatabase(std::string_view database, std::string_view sigHex, bool markerSectionFound) {
    return PackerDatabase(database).search(sigHex, markerSectionFound);
}

PackerResult search(std::string_view sigHex, bool markerSectionFound) {
    // The built-in database is fixed for the run, and decoding and reading
    // it costs many times a search: it is decoded and read into its entries
    // on the first search and kept. A database that can't be decrypted is
    // empty; a stream that breaks off gives what was inflated before the
    // break.
    struct Builtin {
        // The entries name their text.
        std::string text;
        PackerDatabase database;
        explicit Builtin(std::string plain) : text(std::move(plain)), database(text) {}
    };
    static LoadedOnce<Builtin> builtin;
    const Builtin& read = builtin.get([] {
        const Decoded plain = decrypt(dataKey, packerDatabase);
        std::string text;
        try {
            text = codec::inflate(plain.bytes, codec::Wrapper::Zlib).bytes;
        } catch (const codec::Failure&) {
            // Past the bound: no database, as when it can't be decrypted.
        }
        return std::make_unique<const Builtin>(std::move(text));
    });
    return read.database.search(sigHex, markerSectionFound);
}

}  // namespace xk
