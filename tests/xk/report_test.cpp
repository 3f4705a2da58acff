/*
 * Checks that xk::pf2 and xk::pf split a message into a quoted key and value at its first colon
 * only. pf2 indents four spaces and ends with a comma and newline. The test also checks that
 * Xklogo prints the fixed banner.
 */
#include <gtest/gtest.h>

#include "xk/analysis.hpp"
#include "xk/xk.hpp"

namespace {

TEST(ReportLine, OnlyTheFirstColonSeparates) {
    struct Case {
        const char* msg;
        const char* pf2;
        const char* pf;
    } cases[] = {
        {"Certificates: None found.", "    \"Certificates\":\" None found.\",\n", "\"Certificates\":\" None found.\"\n"},
        {"Xk Report:", "    \"Xk Report\":\"\",\n", "\"Xk Report\":\"\"\n"},
        {"Time: 12:30:01", "    \"Time\":\" 12:30:01\",\n", "\"Time\":\" 12:30:01\"\n"},
        {"no colon", "    \"no colon\",\n", "\"no colon\"\n"},
        {"", "    \"\",\n", "\"\"\n"},
        {":lead", "    \"\":\"lead\",\n", "\"\":\"lead\"\n"},
    };
    // A message without a colon becomes one quoted string. Text after the first colon, including a
    // leading space and any later colons, is kept as the value.
    for (const auto& c : cases) {
        EXPECT_EQ(xk::pf2(c.msg), c.pf2);
        EXPECT_EQ(xk::pf(c.msg), c.pf);
    }
}

TEST(ReportLine, Banner) {
    EXPECT_EQ(xk::Xklogo(), std::string("Xk v.3.5.16.2 ") + SORVANE_NOTICE + "\n");
}

}  // namespace
