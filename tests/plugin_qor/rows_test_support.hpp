// Hand-written engine reports for the row-builder and plugin tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "xk/xk.hpp"

namespace rows_test {

// Report lines as "key: value" messages, in the engine's order.
using Lines = std::vector<std::pair<std::string, std::string>>;

inline const std::string kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// An executable rated suspicious, with a packer, one YARA match and version
// strings.
inline Lines peLines(const std::string& name = "a.exe") {
    return {{"Xk Version", "Xk v.3.5.16.2 Triage build"},
            {"Xk Report Date", "03/07/2025 02;15;09.123"},
            {"Name", name},
            {"Size", "2048"},
            {"Date", "2025-03-07 14:15:09 +0100 CET"},
            {"Majic", "MZ "},
            {"File_Sig", "4d5a9000"},
            {"SHA256", kSha},
            {"PDB Path", ""},
            {"VSInfo", "0"},
            {"CompanyName", "Foo Corp"},
            {"FileVersion", "1.2.3"},
            {"Entropy", "6.123456"},
            {"FilePacker", "UPX"},
            {"Macro", "0"},
            {"YaraCount", "1"},
            {"XkTag", "16427"},
            {"Xk Result", "'" + name + "', is likely suspicious."}};
}

// The report text the engine writes for these lines: the header line, one
// formatted line per message and the raw closing line.
inline std::string engineReport(const Lines& lines) {
    std::string text = xk::pf("Xk Report:");
    for (const auto& [key, value] : lines) text += xk::pf2(key + ": " + value);
    return text + "    \"Total Time\": \"1.5ms\"\n";
}

inline Lines with(Lines lines, const std::string& key, const std::string& value) {
    for (auto& [k, v] : lines)
        if (k == key) {
            v = value;
            return lines;
        }
    lines.emplace_back(key, value);
    return lines;
}

inline Lines without(Lines lines, const std::string& key) {
    std::erase_if(lines, [&](const auto& kv) { return kv.first == key; });
    return lines;
}

inline std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t tab = row.find('\t', start);
        out.push_back(row.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

}  // namespace rows_test
