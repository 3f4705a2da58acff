// The master digest list: the operator's TAB-separated list of known
// SHA-256 digests, loaded and searched per file for the -md option.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plugin_qor {

inline constexpr const char* kMasterDigestFile = "MasterDigest.txt";

// One record: its field texts in file order.
using DigestRecord = std::vector<std::string>;

// The list as the run holds it.
struct MasterDigest {
    bool enabled = false;               // loaded at least once; never cleared
    std::vector<DigestRecord> records;  // the records of the last load
};

// TAB-separated records with quoting: none on any format error, or when a
// record's field count differs from the first record's.
std::optional<std::vector<DigestRecord>> readRecords(std::string_view text);

// A record's key: its first field up to its first comma, in lower case.
std::string recordKey(const DigestRecord& record);

// Loads the list file (UTF-16) into list.records, all or nothing, and turns
// list.enabled on. An unreadable file loads as an empty list.
void MDEnable(MasterDigest& list, const std::string& path = kMasterDigestFile);

// "True" when the list holds the digest (any case), else "False"; an empty
// text after a failure, which is reported on standard output.
std::string MD(const MasterDigest& list, std::string_view sha256);

}  // namespace plugin_qor
