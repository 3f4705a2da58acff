#include "plugin_qor/md.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "base/ascii.hpp"
#include "platform/console.hpp"
#include "platform/utf16.hpp"

namespace plugin_qor {

namespace {

char16_t lower(char16_t u) { return u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u - u'A' + u'a') : u; }

// What a lone last byte decodes to.
constexpr char16_t kReplacement = 0xFFFD;
// What Units::at gives past the end of the text.
constexpr int kEnd = -1;

// The list's UTF-16 code units, read piece by piece. Only the piece being
// parsed and the few units a look-ahead reaches beyond it are held.
class Units {
public:
    Units(const ReadBytes& read, size_t pieceBytes) : read_(read), raw_(std::max<size_t>(pieceBytes, 1)) {}

    // The unit k places ahead, or kEnd when the text ends before it.
    int at(size_t k) { return pos_ + k < units_.size() || fill(k) ? int{units_[pos_ + k]} : kEnd; }
    void skip(size_t k) { pos_ += k; }
    // The units read and not yet parsed, for the loops that scan a field.
    std::span<const char16_t> ahead() {
        if (pos_ == units_.size()) fill(0);
        return std::span<const char16_t>(units_).subspan(pos_);
    }
    // Reads what is left without parsing it, so that a read error anywhere
    // in the file is known.
    void drain() {
        while (!ended_) {
            size_t got = 0;
            err_ = read_(raw_, got);
            ended_ = err_ != 0 || got == 0;
        }
    }
    int error() const { return err_; }

private:
    // Reads until unit pos_ + k is there; false at the end of the text.
    bool fill(size_t k) {
        while (pos_ + k >= units_.size()) {
            if (ended_) return false;
            units_.erase(units_.begin(), units_.begin() + static_cast<std::ptrdiff_t>(pos_));
            pos_ = 0;
            readPiece();
        }
        return true;
    }

    void readPiece() {
        size_t got = 0;
        if (const int err = read_(raw_, got); err != 0) {
            err_ = err;
            ended_ = true;
            return;
        }
        if (got == 0) {
            ended_ = true;
            if (odd_ >= 0) units_.push_back(kReplacement);
            odd_ = -1;
            return;
        }
        const std::span<const uint8_t> bytes(raw_.data(), got);
        size_t i = 0;
        if (odd_ >= 0) {
            unit(static_cast<uint8_t>(odd_), bytes[0]);
            odd_ = -1;
            i = 1;
        }
        if (first_ && bytes.size() - i >= 2) {
            unit(bytes[i], bytes[i + 1]);
            i += 2;
        }
        // The pairs of bytes left, as units.
        const size_t pairs = (bytes.size() - i) / 2;
        const size_t at = units_.size();
        units_.resize(at + pairs);
        char16_t* out = units_.data() + at;
        const uint8_t* in = bytes.data() + i;
        if (big_) {
            for (size_t k = 0; k < pairs; ++k) out[k] = static_cast<char16_t>(in[2 * k] << 8 | in[2 * k + 1]);
        } else {
            for (size_t k = 0; k < pairs; ++k) out[k] = static_cast<char16_t>(in[2 * k] | in[2 * k + 1] << 8);
        }
        i += 2 * pairs;
        if (i < bytes.size()) odd_ = bytes[i];
    }

    // The two bytes of one unit, the first two bytes of the text deciding
    // the byte order.
    void unit(uint8_t a, uint8_t b) {
        if (first_) [[unlikely]] {
            first_ = false;
            if (a == 0xFF && b == 0xFE) return;
            if (a == 0xFE && b == 0xFF) {
                big_ = true;
                return;
            }
        }
        units_.push_back(big_ ? static_cast<char16_t>(a << 8 | b) : static_cast<char16_t>(a | b << 8));
    }

    const ReadBytes& read_;
    std::vector<uint8_t> raw_;
    // Filled as soon as it grows, so not zeroed first.
    std::vector<char16_t, platform::LargeAllocator<char16_t>> units_;
    size_t pos_ = 0;
    int odd_ = -1;  // a byte read without the other byte of its unit
    bool first_ = true;
    bool big_ = false;
    bool ended_ = false;
    int err_ = 0;
};

// The record reader on code units. A carriage return counts only as part of
// a line end ("\r\n"); every other one belongs to the field.
class KeyReader {
public:
    KeyReader(const ReadBytes& read, size_t pieceBytes) : u_(read, pieceBytes) {}

    ListRead readAll() {
        ListRead result;
        result.rejectedLine = readRecords();
        if (result.rejectedLine != 0) u_.drain();
        if (u_.error() != 0) return ListRead{{}, 0, u_.error()};
        if (result.rejectedLine == 0) result.keys = DigestKeys(std::move(text_), std::move(ends_));
        return result;
    }

private:
    // 0 when every record was read, else the line of the first that was not.
    int64_t readRecords() {
        size_t firstFields = 0;
        for (;;) {
            const int c = u_.at(0);
            if (c == kEnd) return 0;
            if (const size_t n = lineEnd()) {  // an empty line
                u_.skip(n);
                ++line_;
                continue;
            }
            const int64_t recordLine = line_;
            size_t fields = 0;
            if (!readRecord(fields)) return recordLine;
            if (firstFields == 0) firstFields = fields;
            if (fields != firstFields) return recordLine;
            ends_.push_back(text_.size());
        }
    }

    // Length of the line end ahead: 1 for "\n", 2 for "\r\n", else 0.
    size_t lineEnd() {
        const int c = u_.at(0);
        if (c == u'\n') return 1;
        return c == u'\r' && u_.at(1) == u'\n' ? 2 : 0;
    }

    // Reads fields up to and including the record's line end (or the end of
    // the text); the key goes to text_.
    bool readRecord(size_t& fields) {
        for (;;) {
            keyOpen_ = fields == 0;
            ++fields;
            const bool read = u_.at(0) == u'"' ? quoted() : unquoted();
            if (keyOpen_) finishKey();
            keyOpen_ = false;
            if (!read) return false;
            const int c = u_.at(0);
            if (c == kEnd) return true;
            if (c == u'\t') {
                u_.skip(1);
                continue;
            }
            u_.skip(lineEnd());  // the field stopped only at a TAB or a line end
            ++line_;
            return true;
        }
    }

    // One unit of the first field's text: the key runs up to its first comma.
    void put(char16_t c) {
        if (!keyOpen_) return;
        if (c == u',') {
            finishKey();
            keyOpen_ = false;
            return;
        }
        if (c < 0x80 && !decoder_.waiting()) {
            text_.push_back(static_cast<char>(lower(c)));
            return;
        }
        decode(lower(c));
    }

    // The key's units beyond ASCII go through the decoder; what it gives
    // joins the key's text.
    void decode(char16_t c) {
        decoder_.put(c);
        flush();
    }
    void finishKey() {
        if (!decoder_.waiting()) return;
        decoder_.finish();
        flush();
    }
    void flush() {
        text_.insert(text_.end(), decoded_.begin(), decoded_.end());
        decoded_.clear();
    }

    bool unquoted() {
        for (;;) {
            // Most units end nothing: everything above the double quote
            // but the comma that ends a key.
            const std::span<const char16_t> ahead = u_.ahead();
            const char16_t* const p = ahead.data();
            const size_t n = ahead.size();
            size_t i = 0;
            if (keyOpen_) {
                for (;;) {
                    // A run of ASCII goes to the key at once. A high
                    // surrogate before it has no partner: finish() turns it
                    // into U+FFFD, as the next unit would.
                    size_t end = i;
                    while (end < n && p[end] > u'"' && p[end] < 0x80 && p[end] != u',') ++end;
                    if (end > i) {
                        finishKey();
                        const size_t at = text_.size();
                        text_.resize(at + (end - i));
                        for (char* out = text_.data() + at; i < end; ++i) *out++ = static_cast<char>(lower(p[i]));
                    }
                    if (i == n || p[i] <= u'"' || p[i] == u',') break;
                    decode(p[i++]);  // beyond ASCII
                }
            } else {
                while (i < n && p[i] > u'"') ++i;
            }
            u_.skip(i);
            const int c = u_.at(0);
            if (c == kEnd || c == u'\t' || lineEnd() != 0) return true;
            if (c == u'"') return false;
            put(static_cast<char16_t>(c));
            u_.skip(1);
        }
    }

    // From the opening quote to the quote that is followed by a TAB, a line
    // end or the end of the text; "" stands for one quote inside.
    bool quoted() {
        u_.skip(1);
        for (;;) {
            const int c = u_.at(0);
            if (c == kEnd) return false;  // the text ended inside the quotes
            if (c == u'"') {
                if (u_.at(1) == u'"') {
                    put(u'"');
                    u_.skip(2);
                    continue;
                }
                u_.skip(1);
                const int next = u_.at(0);
                return next == kEnd || next == u'\t' || lineEnd() != 0;
            }
            if (c == u'\r' && u_.at(1) == u'\n') {  // a line end inside is a line feed
                put(u'\n');
                u_.skip(2);
                ++line_;
                continue;
            }
            if (c == u'\n') ++line_;
            put(static_cast<char16_t>(c));
            u_.skip(1);
        }
    }

    Units u_;
    int64_t line_ = 1;
    DigestKeys::Text text_;
    DigestKeys::Ends ends_;
    std::string decoded_;
    platform::Utf16Decoder decoder_{decoded_};
    bool keyOpen_ = false;  // the units go to the key
};

}  // namespace

ListRead readKeys(const ReadBytes& read, size_t pieceBytes) { return KeyReader(read, pieceBytes).readAll(); }

ListRead readKeys(std::string_view bytes, size_t pieceBytes) {
    size_t at = 0;
    const ReadBytes read = [&](std::span<uint8_t> out, size_t& got) {
        got = std::min(out.size(), bytes.size() - at);
        std::memcpy(out.data(), bytes.data() + at, got);
        at += got;
        return 0;
    };
    return readKeys(read, pieceBytes);
}

std::string MDEnable(MasterDigest& list, const std::string& path) {
    try {
        // The status is taken before the file is opened, so that a change
        // while it is read shows at the next call.
        const platform::FileStatus st = platform::stat(path);
        MasterDigest::Identity id;
        id.err = st.err;
        if (st.err == 0) id = MasterDigest::Identity{0, st.device, st.inode, st.size, st.mtime};
        if (list.loadedFrom_ == id) return {};

        ListRead read;
        platform::InputFile file;
        if (const int err = file.open(path); err != 0) {
            read.readError = err;
        } else {
            read = readKeys([&file](std::span<uint8_t> out, size_t& got) { return file.read(out, got); });
        }
        file.close();
        list.keys_ = std::make_shared<const DigestKeys>(std::move(read.keys));
        list.enabled_ = true;
        list.loadedFrom_ = id;

        const std::string name = platform::escapeName(path);
        if (read.readError != 0)
            return "Warning: Plugin MasterDigest - " + name + " cannot be read: " + platform::errorText(read.readError);
        if (read.rejectedLine != 0)
            return "Warning: Plugin MasterDigest - " + name + " has a format error at line " +
                   std::to_string(read.rejectedLine) + "; no digest is listed.";
        return {};
    } catch (const std::exception&) {
        // A failed load keeps what the list held.
        return {};
    }
}

std::string MD(const DigestKeys& keys, std::string_view sha256) {
    try {
        const std::string q = base::asciiLower(sha256);
        size_t lo = 0;
        size_t hi = keys.size();
        while (hi > lo) {
            const size_t mid = lo + (hi - lo) / 2;
            const std::string_view key = keys[mid];
            if (key == q) return "True";
            if (std::string_view(q) > key) {
                if (lo == mid) return "False";
                lo = mid;
            } else {
                hi = mid;
            }
        }
        return "False";
    } catch (const std::bad_alloc&) {
        throw;  // memory that ran out is the host's to judge, not this step's failure
    } catch (const std::exception& e) {
        platform::consoleWrite(std::string("MD  ") + e.what() + "\n");
        return "";
    }
}

}  // namespace plugin_qor
