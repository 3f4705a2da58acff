// Helpers of the certificate tests: the fixture files and the certificate
// block with its scan time taken out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace pkcs7_test {

inline std::vector<uint8_t> fixture(const std::string& name) {
    const std::string bytes = testsupport::readFile(std::string(SORVANE_FIXTURES) + "/pkcs7/" + name);
    if (bytes.empty()) ADD_FAILURE() << "fixture missing: " << name;
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The block with its SigningTime value replaced by "SCAN", after checking
// that the value is the time of the scan in UTC: taken between before and
// after, with the clock's fraction.
inline std::string withoutScanTime(const std::string& block, std::chrono::system_clock::time_point before,
                                   std::chrono::system_clock::time_point after) {
    static const std::regex line(
        "    \"SigningTime\":\" (\\d{4})-(\\d\\d)-(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d)(\\.\\d*[1-9])? \\+0000 UTC\",\n");
    std::smatch m;
    if (!std::regex_search(block, m, line)) {
        ADD_FAILURE() << "no scan time line in:\n" << block;
        return block;
    }
    using namespace std::chrono;
    const sys_days day{year{std::stoi(m[1])} / std::stoi(m[2]) / std::stoi(m[3])};
    const sys_seconds at = day + hours{std::stoi(m[4])} + minutes{std::stoi(m[5])} + seconds{std::stoi(m[6])};
    EXPECT_GE(at, floor<seconds>(before));
    EXPECT_LE(at, floor<seconds>(after));
    return m.prefix().str() + "    \"SigningTime\":\" SCAN\",\n" + m.suffix().str();
}

// The block that make() returns, with its scan time checked against the
// clock around the call and taken out; an empty block stays empty.
template <typename Make>
std::string blockWithoutScanTime(Make make) {
    const auto before = std::chrono::system_clock::now();
    const std::string block = make();
    const auto after = std::chrono::system_clock::now();
    if (block.empty()) return block;
    return withoutScanTime(block, before, after);
}

}  // namespace pkcs7_test
