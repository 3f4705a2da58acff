// The master digest list: the operator's TAB-separated list of known
// SHA-256 digests (UTF-16), looked up per file for the -md option.
//
// Such lists run to millions of records and hundreds of megabytes, and the
// list is asked for again before every file. So a run reads the file only
// when it changed since its last load (another file under the name, another
// size or another modification time), and then reads it once, in pieces:
// the record structure is parsed on the UTF-16 code units themselves (every
// character the reader looks at is ASCII), and of every record only its key
// is decoded and kept, since the lookup reads nothing else. Between loads
// the keys in memory are the file's keys, so every answer is the one a fresh
// load would give.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/limits.hpp"

namespace plugin_qor {

inline constexpr const char* kMasterDigestFile = "MasterDigest.txt";

// The keys of a list's records in file order: each record's first field up
// to its first comma, A to Z in lower case, as UTF-8. They lie one after
// another in one block of text; a key is found by where it ends. The file's
// order is kept as it is: the lookup's answers for a list that is not sorted
// are those of the list as written.
class DigestKeys {
public:
    using Text = std::vector<char, platform::LargeAllocator<char>>;
    using Ends = std::vector<size_t, platform::LargeAllocator<size_t>>;

    DigestKeys() = default;
    // text holds the keys one after another; ends[i] is where key i ends.
    DigestKeys(Text text, Ends ends) : text_(std::move(text)), ends_(std::move(ends)) {}

    size_t size() const { return ends_.size(); }
    std::string_view operator[](size_t i) const {
        const size_t start = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_.data() + start, ends_[i] - start);
    }

private:
    Text text_;
    Ends ends_;
};

// What one reading of the list gave.
struct ListRead {
    // The keys; none when the reader rejected the list or it could not be
    // read.
    DigestKeys keys;
    // The reader rejected the list (a format error, or a record with another
    // number of fields than the first): the 1-based line on which the
    // offending record begins, counted by line feeds. 0: accepted.
    int64_t rejectedLine = 0;
    // The errno of an open or read that failed: the list then reads as empty
    // content, which holds no record and no error.
    int readError = 0;
};

// Fills out with the list's next bytes; got is 0 at the end. Returns 0 or
// the errno of a failed read.
using ReadBytes = std::function<int(std::span<uint8_t> out, size_t& got)>;

// Reads the list in one pass, in pieces of pieceBytes: UTF-16 by its mark
// (FF FE little-endian, FE FF big-endian, none little-endian); a lone last
// byte and an unpaired surrogate are U+FFFD. Records end at a line feed or a
// carriage return with a line feed; empty lines are skipped; fields are
// TAB-separated, and a field that begins with a double quote is quoted up to
// the quote followed by a TAB, a line end or the end ("" inside stands for
// one quote, a carriage return and line feed inside for a line feed). All or
// nothing: a quote inside an unquoted field, anything else after a closing
// quote, a quoted field that never ends, or a record with another number of
// fields than the first rejects the whole list.
ListRead readKeys(const ReadBytes& read, size_t pieceBytes = kDigestListPieceBytes);
// The same from bytes in memory, handed over in pieces of pieceBytes.
ListRead readKeys(std::string_view bytes, size_t pieceBytes = kDigestListPieceBytes);

// The list as a run holds it: the keys of its last completed load and what
// identified the file then.
class MasterDigest {
public:
    // Loaded at least once; never cleared.
    bool enabled() const { return enabled_; }
    // The keys of the last completed load. A load replaces them whole, so a
    // lookup in flight keeps the keys it started with.
    const std::shared_ptr<const DigestKeys>& keys() const { return keys_; }

private:
    friend std::string MDEnable(MasterDigest& list, const std::string& path);
    // The file as the last completed load found it: its status before it
    // was opened (the error of a look-up that failed), the file's identity on
    // the system, its size and its modification time to the nanosecond.
    struct Identity {
        int err = 0;
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        platform::Time mtime;
        bool operator==(const Identity&) const = default;
    };
    std::optional<Identity> loadedFrom_;
    std::shared_ptr<const DigestKeys> keys_ = std::make_shared<const DigestKeys>();
    bool enabled_ = false;
};

// Loads the list file into list unless the file is unchanged since the last
// completed load, and turns the list on. A file that cannot be opened or read
// loads as an empty list. A load that fails (memory) keeps what the list
// held and leaves the next call to try again. Returns a warning line without
// line end when the load left no digest listed for a reason the operator
// must know (the reader rejected the list, or it could not be read), else
// an empty text; a load skipped for an unchanged file returns none, so the
// warning comes once per load.
std::string MDEnable(MasterDigest& list, const std::string& path = kMasterDigestFile);

// "True" when the keys hold the digest (any case), else "False"; an empty
// text after a failure, which is reported on standard output. The search is
// a binary search that relies on the keys being sorted in byte order and
// does not check it: in a list that is not sorted, a digest it holds may be
// answered "False", one it lacks never "True".
std::string MD(const DigestKeys& keys, std::string_view sha256);

}  // namespace plugin_qor
