// The program starts the rule library before any analysis; so must every
// test program that runs the engine.
#include <gtest/gtest.h>

#include "xky/xky.hpp"

namespace {

class RuleLibrary : public ::testing::Environment {
public:
    void SetUp() override { xky::init(); }
};

const auto* const kRuleLibrary = ::testing::AddGlobalTestEnvironment(new RuleLibrary);

}  // namespace
