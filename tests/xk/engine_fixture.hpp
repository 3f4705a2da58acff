// Helpers for the engine tests: files in a fresh folder, report lines by key.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/temp_dir.hpp"
#include "xk/xk.hpp"

namespace xktest {

using testsupport::TempDir;

// The whole report line of key (line feed included), or "" when absent.
inline std::string lineOf(const std::string& report, const std::string& key) {
    const std::string head = "    \"" + key + "\":";
    size_t at = report.rfind("\n" + head);
    size_t start = at == std::string::npos ? (report.starts_with(head) ? 0 : std::string::npos) : at + 1;
    if (start == std::string::npos) return "";
    size_t end = report.find('\n', start);
    return report.substr(start, end - start + 1);
}

// The value of a line made from "key: value", without the blank that
// follows the colon; "" when absent.
inline std::string valueOf(const std::string& report, const std::string& key) {
    std::string line = lineOf(report, key);
    const std::string head = "    \"" + key + "\":\" ";
    if (!line.starts_with(head) || !line.ends_with("\",\n")) return "";
    return line.substr(head.size(), line.size() - head.size() - 3);
}

// The keys of the report's lines in order.
inline std::vector<std::string> keysOf(const std::string& report) {
    std::vector<std::string> keys;
    size_t pos = 0;
    while (pos < report.size()) {
        size_t end = report.find('\n', pos);
        if (end == std::string::npos) end = report.size();
        std::string line = report.substr(pos, end - pos);
        size_t q = line.find('"');
        size_t q2 = q == std::string::npos ? q : line.find('"', q + 1);
        keys.push_back(q2 == std::string::npos ? line : line.substr(q + 1, q2 - q - 1));
        pos = end + 1;
    }
    return keys;
}

// First word of a command's output.
inline std::string firstWordOf(const std::string& cmd) {
    std::string out;
    if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
        ::pclose(p);
    }
    return out.substr(0, out.find_first_of(" \n"));
}

// A fresh run of the engine for every test.
class EngineTest : public ::testing::Test {
protected:
    xk::Engine engine_;
    TempDir dir_;
};

}  // namespace xktest
