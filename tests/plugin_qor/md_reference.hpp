// The master digest list read the plain way, as the reference for the
// one-pass reader: the whole file decoded to text first, then parsed into
// records of field texts, then each record's key taken from its first
// field. Slow and memory-hungry on purpose; the tests and the fuzz target
// check the reader against it on the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf16.hpp"

namespace md_reference {

struct Read {
    std::vector<std::string> keys;  // empty when rejected
    int64_t rejectedLine = 0;       // 1-based line of the rejected record; 0: accepted
    bool operator==(const Read&) const = default;
};

class RecordReader {
public:
    explicit RecordReader(std::string_view text) : t_(text) {}

    Read readAll() {
        Read out;
        size_t firstFields = 0;
        while (pos_ < t_.size()) {
            if (const size_t n = lineEndAt(pos_)) {  // an empty line
                pos_ += n;
                continue;
            }
            const size_t start = pos_;
            std::vector<std::string> record;
            const bool read = readRecord(record);
            if (firstFields == 0 && read) firstFields = record.size();
            if (!read || record.size() != firstFields) {
                int64_t line = 1;
                for (size_t i = 0; i < start; ++i) line += t_[i] == '\n';
                return Read{{}, line};
            }
            std::string key = record[0].substr(0, record[0].find(','));
            for (char& c : key)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            out.keys.push_back(key);
        }
        return out;
    }

private:
    size_t lineEndAt(size_t i) const {
        if (i < t_.size() && t_[i] == '\n') return 1;
        if (i + 1 < t_.size() && t_[i] == '\r' && t_[i + 1] == '\n') return 2;
        return 0;
    }

    bool readRecord(std::vector<std::string>& record) {
        for (;;) {
            std::string field;
            if (!(pos_ < t_.size() && t_[pos_] == '"' ? quoted(field) : unquoted(field))) return false;
            record.push_back(std::move(field));
            if (pos_ >= t_.size()) return true;
            if (t_[pos_] == '\t') {
                ++pos_;
                continue;
            }
            pos_ += lineEndAt(pos_);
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
            if (lineEndAt(pos_) == 2) {
                field += '\n';
                pos_ += 2;
                continue;
            }
            field += c;
            ++pos_;
        }
        return false;
    }

    std::string_view t_;
    size_t pos_ = 0;
};

// The list file's bytes read the plain way.
inline Read read(std::string_view bytes) {
    const std::string text = platform::utf16ToUtf8(bytes);
    return RecordReader(text).readAll();
}

}  // namespace md_reference
