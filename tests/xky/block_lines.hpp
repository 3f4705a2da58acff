// The lines of the rule scan's block, spelt out as the tests expect them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "xky/xky.hpp"

namespace blocklines {

inline const std::string kTitle = "\t\"Xk Yara Scanner\": \"\",";
inline const std::string kNoMatches = "\n\t\t\"XkyFeature\": \"No matches\",";

// The line of one shown match.
inline std::string line(const std::string& rule, const std::string& tags) {
    return "\n\t\t\"XkyFeature\":\"" + rule + " " + tags + "\",";
}

// Scans need the rule library started.
class ScanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xky::init(); }
};

}  // namespace blocklines
