#include "plugin_qor/md.hpp"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>

#include "platform/console.hpp"
#include "platform/utf16.hpp"

namespace plugin_qor {

namespace {

void toLower(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Reads records one field at a time. A carriage return counts only as part
// of a line end ("\r\n"); every other one belongs to the field.
class RecordReader {
public:
    explicit RecordReader(std::string_view text) : t_(text) {}

    std::optional<std::vector<DigestRecord>> readAll() {
        std::vector<DigestRecord> records;
        while (pos_ < t_.size()) {
            if (size_t n = lineEndAt(pos_)) {  // an empty line
                pos_ += n;
                continue;
            }
            DigestRecord record;
            if (!readRecord(record)) return std::nullopt;
            if (!records.empty() && record.size() != records.front().size()) return std::nullopt;
            records.push_back(std::move(record));
        }
        return records;
    }

private:
    // Length of the line end at i: 1 for "\n", 2 for "\r\n", else 0.
    size_t lineEndAt(size_t i) const {
        if (i < t_.size() && t_[i] == '\n') return 1;
        if (i + 1 < t_.size() && t_[i] == '\r' && t_[i + 1] == '\n') return 2;
        return 0;
    }

    // Reads fields up to and including the record's line end (or the end of
    // the text).
    bool readRecord(DigestRecord& record) {
        for (;;) {
            std::string field;
            if (!(pos_ < t_.size() && t_[pos_] == '"' ? quoted(field) : unquoted(field))) return false;
            record.push_back(std::move(field));
            if (pos_ >= t_.size()) return true;
            if (t_[pos_] == '\t') {
                ++pos_;
                continue;
            }
            pos_ += lineEndAt(pos_);  // the field stopped only at a TAB or a line end
            return true;
        }
    }

    bool unquoted(std::string& field) {
        while (pos_ < t_.size() && t_[pos_] != '\t' && lineEndAt(pos_) == 0) {
            if (t_[pos_] == '"') return false;
            field += t_[pos_++];
        }
        return true;
    }

    // From the opening quote to the quote that is followed by a TAB, a line
    // end or the end of the text; "" stands for one quote inside.
    bool quoted(std::string& field) {
        ++pos_;
        while (pos_ < t_.size()) {
            const char c = t_[pos_];
            if (c == '"') {
                if (pos_ + 1 < t_.size() && t_[pos_ + 1] == '"') {
                    field += '"';
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                return pos_ >= t_.size() || t_[pos_] == '\t' || lineEndAt(pos_) != 0;
            }
            if (const size_t n = lineEndAt(pos_); n == 2) {  // a line end inside is a line feed
                field += '\n';
                pos_ += 2;
                continue;
            }
            field += c;
            ++pos_;
        }
        return false;  // the text ended inside the quotes
    }

    std::string_view t_;
    size_t pos_ = 0;
};

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<std::vector<DigestRecord>> readRecords(std::string_view text) {
    return RecordReader(text).readAll();
}

std::string recordKey(const DigestRecord& record) {
    const std::string& first = record.at(0);
    std::string key = first.substr(0, first.find(','));
    toLower(key);
    return key;
}

void MDEnable(MasterDigest& list, const std::string& path) {
    try {
        auto records = readRecords(platform::utf16ToUtf8(readWhole(path)));
        list.records = records ? std::move(*records) : std::vector<DigestRecord>{};
        list.enabled = true;
    } catch (const std::exception&) {
        // A failed load keeps what the list held.
    }
}

std::string MD(const MasterDigest& list, std::string_view sha256) {
    try {
        std::string q(sha256);
        toLower(q);
        // The list is sorted by key in byte order; nothing checks that, so
        // an unsorted list may miss a digest it holds but never finds one it
        // lacks.
        size_t lo = 0;
        size_t hi = list.records.size();
        while (hi > lo) {
            const size_t mid = lo + (hi - lo) / 2;
            const std::string key = recordKey(list.records[mid]);
            if (key == q) return "True";
            if (q > key) {
                if (lo == mid) return "False";
                lo = mid;
            } else {
                hi = mid;
            }
        }
        return "False";
    } catch (const std::exception& e) {
        platform::consoleWrite(std::string("MD  ") + e.what() + "\n");
        return "";
    }
}

}  // namespace plugin_qor
