// Forests read from JSON text written here: the walk, the vote and its
// bands, and what a broken model or row gives.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "xk/forest.hpp"

namespace {

using xk::Row;

std::string leaf(const std::string& labels) { return "{\"Labels\":" + labels + "}"; }

std::string node(int column, const std::string& value, const std::string& left, const std::string& right) {
    return "{\"ColumnNo\":" + std::to_string(column) + ",\"Value\":" + value + ",\"Left\":" + left +
           ",\"Right\":" + right + "}";
}

std::string forestOf(const std::vector<std::string>& roots) {
    std::string text = "{\"Trees\":[";
    for (size_t k = 0; k < roots.size(); ++k) text += (k ? ",{\"Root\":" : "{\"Root\":") + roots[k] + "}";
    return text + "]}";
}

// n trees that are each one leaf, followed by m trees of another leaf.
std::string leaves(int n, const std::string& labels, int m = 0, const std::string& other = "{}") {
    std::vector<std::string> roots(static_cast<size_t>(n), leaf(labels));
    roots.insert(roots.end(), static_cast<size_t>(m), leaf(other));
    return forestOf(roots);
}

const Row kNumbers{1.0, 2.0, 3.0};

TEST(ForestVote, EachBandHoldsItsUpperBound) {
    struct Case {
        std::string model;
        bool pdfMode;
        double p;
        int64_t level;
    } cases[] = {
        // A p on a bound belongs to the band below it.
        {leaves(100, R"({"0":1,"1":3})"), false, 75, 4},
        {leaves(95, R"({"1":1})", 5, R"({"0":1})"), false, 95, 5},
        {leaves(55, R"({"1":1})", 45, R"({"0":1})"), false, 55, 3},
        {leaves(15, R"({"1":1})", 85, R"({"0":1})"), false, 15, 1},
        // A unanimous vote is the top level.
        {leaves(100, R"({"1":4})"), false, 100, 6},
        {leaves(96, R"({"1":4})", 4, R"({"0":1})"), false, 96, 6},
        {leaves(80, R"({"1":1})", 20, R"({"0":1})"), false, 80, 5},
        {leaves(60, R"({"1":1})", 40, R"({"0":1})"), false, 60, 4},
        {leaves(40, R"({"1":1})", 60, R"({"0":1})"), false, 40, 3},
        {leaves(20, R"({"1":1})", 80, R"({"0":1})"), false, 20, 2},
        {leaves(5, R"({"1":1})", 95, R"({"0":1})"), false, 5, 1},
        {leaves(1, R"({"1":1,"0":999})", 99, R"({"0":1})"), false, 0.001, 1},
        // The class present with a sum of 0 keeps the class's own level.
        {leaves(100, R"({"0":2,"1":0})"), false, 0, 1},
        // PDF mode scores class "0", whose own level is 0.
        {leaves(35, R"({"0":1})", 65, R"({"1":1})"), true, 35, 2},
        {leaves(35, R"({"0":1})", 1, R"({"0":1,"1":1})"), true, 35.5, 3},
        {leaves(100, R"({"0":7})"), true, 100, 6},
        {leaves(100, R"({"0":0,"1":7})"), true, 0, 0},
        {leaves(60, R"({"0":1})", 40, R"({"1":1})"), false, 40, 3},
    };
    for (const auto& c : cases) {
        const xk::Forest f = xk::readForest(c.model);
        ASSERT_FALSE(f.Trees.empty());
        const xk::Prediction p = f.Predicate(kNumbers, c.pdfMode);
        EXPECT_DOUBLE_EQ(p.percentage, c.p) << c.p;
        EXPECT_EQ(p.level, c.level) << c.p;
    }
}

TEST(ForestVote, AbstainingTreesAddNothing) {
    // Half the trees test column 0 (1.0 <= 0.5 fails) and have no Right.
    std::vector<std::string> roots(50, leaf(R"({"1":1})"));
    roots.insert(roots.end(), 50, node(0, "0.5", leaf(R"({"0":1})"), "null"));
    const xk::Prediction p = xk::readForest(forestOf(roots)).Predicate(kNumbers, false);
    EXPECT_DOUBLE_EQ(p.percentage, 50);
    EXPECT_EQ(p.level, 3);

    // Every tree abstains: no sums at all.
    const xk::Prediction none = xk::readForest(forestOf({node(0, "0.5", leaf("{}"), "null")})).Predicate(kNumbers, false);
    EXPECT_EQ(none.level, 0);
    EXPECT_EQ(none.percentage, 0);
}

TEST(ForestVote, NoPredictionGivesLevelAndPercentageZero) {
    const std::string one = node(0, "5", leaf(R"({"1":1})"), leaf(R"({"0":1})"));
    struct Case {
        const char* what;
        std::string model;
        Row row;
        bool pdfMode;
    } cases[] = {
        {"empty model text", "", kNumbers, false},
        {"not JSON", "Trees: none", kNumbers, false},
        {"no trees", R"({"Trees":[]})", kNumbers, false},
        // A row shorter than the tree reads, as an executable row of one
        // text or a PDF row of only 0 and 8 would be.
        {"column past the row", forestOf({one, node(3, "\"x\"", leaf(R"({"1":1})"), leaf(R"({"0":1})"))}),
         Row{std::string("error")}, false},
        {"negative column", forestOf({node(-1, "5", leaf(R"({"1":1})"), leaf(R"({"0":1})"))}), kNumbers, false},
        {"null tree", R"({"Trees":[null,{"Root":{"Labels":{"1":1}}}]})", kNumbers, false},
        {"tree without root", R"({"Trees":[{"Root":null},{"Root":{"Labels":{"1":1}}}]})", kNumbers, false},
        {"number row against a text Value", forestOf({node(0, "\"1\"", leaf(R"({"1":1})"), leaf(R"({"1":1})"))}),
         kNumbers, false},
        {"number row against a missing Value", forestOf({R"({"ColumnNo":0,"Right":{"Labels":{"1":1}}})"}),
         kNumbers, false},
        {"class of interest absent", leaves(10, R"({"0":3})"), kNumbers, false},
        {"class of interest absent in PDF mode", leaves(10, R"({"1":3})"), kNumbers, true},
    };
    for (const auto& c : cases) {
        const xk::Prediction p = xk::readForest(c.model).Predicate(c.row, c.pdfMode);
        EXPECT_EQ(p.level, 0) << c.what;
        EXPECT_EQ(p.percentage, 0) << c.what;
    }
}

TEST(ForestVote, LeafCountingNothingPutsNaNIntoTheSums) {
    const xk::Prediction p =
        xk::readForest(leaves(50, R"({"0":0,"1":0})", 50, R"({"1":1})")).Predicate(kNumbers, false);
    EXPECT_TRUE(std::isnan(p.percentage));
    EXPECT_EQ(p.level, 1);
}

TEST(TreeWalk, FollowsTestsAndMissingChildren) {
    const std::string yes = leaf(R"({"1":1})");
    const std::string no = leaf(R"({"0":1})");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::string root;
        Row row;
        const char* label;  // the leaf reached, or nullptr for none
    } cases[] = {
        {"less", node(1, "2.5", yes, no), Row{0.0, 2.0}, "1"},
        {"equal holds", node(1, "2", yes, no), Row{0.0, 2.0}, "1"},
        {"greater", node(1, "1.5", yes, no), Row{0.0, 2.0}, "0"},
        {"NaN fails", node(0, "1e300", yes, no), Row{nan}, "0"},
        {"integer Value", node(0, "3", yes, no), Row{3.0}, "1"},
        {"held, Left null", node(0, "5", "null", no), Row{1.0}, "0"},
        {"held, Left missing", R"({"ColumnNo":0,"Value":5,"Right":{"Labels":{"0":1}}})", Row{1.0}, "0"},
        {"failed, Right null", node(0, "0", yes, "null"), Row{1.0}, nullptr},
        {"leaf with children stops", R"({"ColumnNo":0,"Value":5,"Labels":{"0":1},"Left":{"Labels":{"1":1}}})",
         Row{1.0}, "0"},
        // Text row values: equality with a text Value only.
        {"equal text", node(0, "\"332\"", yes, no), Row{std::string("332")}, "1"},
        {"text is case-sensitive", node(0, "\"ab\"", yes, no), Row{std::string("AB")}, "0"},
        {"text against a number", node(0, "500", yes, no), Row{std::string("332")}, "0"},
        {"text against a number, no Right", node(0, "500", yes, "null"), Row{std::string("332")}, nullptr},
        {"text against true", node(0, "true", yes, no), Row{std::string("true")}, "0"},
        {"right links to a text match",
         node(0, "1000", yes, node(1, "\"224\"", leaf(R"({"1":5})"), no)), Row{std::string("332"), std::string("224")},
         "1"},
    };
    for (const auto& c : cases) {
        const xk::Forest f = xk::readForest(forestOf({c.root}));
        ASSERT_EQ(f.Trees.size(), 1u) << c.what;
        const auto labels = xk::predicate(f.Trees[0], f.Trees[0].Root, c.row);
        if (c.label == nullptr) {
            EXPECT_FALSE(labels.has_value()) << c.what;
        } else {
            ASSERT_TRUE(labels.has_value()) << c.what;
            EXPECT_EQ(labels->count(c.label), 1u) << c.what;
        }
    }
}

TEST(ForestReading, WrongTypesLeaveFieldsEmpty) {
    // ColumnNo as text or fraction reads 0; Labels as an array is no leaf
    // (so the node tests and goes Right); a Left that is a number is missing;
    // a count that is not a whole number reads 0.
    const xk::Forest f = xk::readForest(R"({"Trees":[
        {"Root":{"ColumnNo":"1","Value":5,"Labels":[1],"Left":7,"Right":{"Labels":{"1":"x","0":2}}}},
        {"Root":{"ColumnNo":1.5,"Value":{"a":1},"Left":{"Labels":{"1":1}},"Right":{"Labels":{"0":1,"1":2.5}}}}
    ],"Extra":1})");
    ASSERT_EQ(f.Trees.size(), 2u);
    const xk::TreeNode& first = f.Trees[0].nodes[f.Trees[0].Root];
    EXPECT_EQ(first.ColumnNo, 0);
    EXPECT_FALSE(first.Labels.has_value());
    EXPECT_EQ(first.Left, xk::kNoNode);
    const auto labels = xk::predicate(f.Trees[0], f.Trees[0].Root, Row{1.0});
    ASSERT_TRUE(labels.has_value());
    EXPECT_EQ(*labels, (xk::LabelCounts{{"0", 2}, {"1", 0}}));

    const xk::TreeNode& second = f.Trees[1].nodes[f.Trees[1].Root];
    EXPECT_EQ(second.ColumnNo, 0);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(second.Value));
    // A text row against a Value that is an object: the test fails.
    const auto right = xk::predicate(f.Trees[1], f.Trees[1].Root, Row{std::string("a")});
    ASSERT_TRUE(right.has_value());
    EXPECT_EQ(*right, (xk::LabelCounts{{"0", 1}, {"1", 0}}));

    for (const char* text : {R"({"Trees":{"Root":{}}})", R"([{"Trees":[]}])", R"("Trees")", "{\"Trees\":[{"}) {
        EXPECT_TRUE(xk::readForest(text).Trees.empty()) << text;
    }
}

TEST(ForestReading, ReadsTheFirstValueOnly) {
    const xk::Forest f = xk::readForest("  " + leaves(3, R"({"1":1})") + " trailing {not json");
    EXPECT_EQ(f.Trees.size(), 3u);
    EXPECT_DOUBLE_EQ(f.Predicate(kNumbers, false).percentage, 3);
}

TEST(ForestReading, DeepTreeNeedsNoDeepStack) {
    // A chain of Left links far deeper than a recursive reader or walk could
    // follow on a thread's stack.
    constexpr int kDepth = 100'000;
    std::string text = "{\"Trees\":[{\"Root\":";
    text.reserve(static_cast<size_t>(kDepth) * 40);
    for (int k = 0; k < kDepth; ++k) text += "{\"ColumnNo\":0,\"Value\":1,\"Left\":";
    text += leaf(R"({"1":1})");
    text.append(static_cast<size_t>(kDepth), '}');
    text += "}]}";
    const xk::Forest f = xk::readForest(text);
    ASSERT_EQ(f.Trees.size(), 1u);
    EXPECT_EQ(f.Trees[0].nodes.size(), static_cast<size_t>(kDepth) + 1);
    EXPECT_DOUBLE_EQ(f.Predicate(Row{0.0}, false).percentage, 1);
    EXPECT_DOUBLE_EQ(f.Predicate(Row{2.0}, false).percentage, 0);
}

TEST(TreeWalk, LoopingNodesEndTheWalk) {
    // Nodes are plain data: a hand-made cycle must not hang the walk.
    xk::Tree t;
    t.nodes.resize(2);
    t.Root = 0;
    t.nodes[0].Value = 5.0;
    t.nodes[0].Left = 1;
    t.nodes[1].Value = 5.0;
    t.nodes[1].Left = 0;
    EXPECT_FALSE(xk::predicate(t, t.Root, Row{1.0}).has_value());
    xk::Forest f;
    f.Trees.push_back(t);
    EXPECT_EQ(f.Predicate(Row{1.0}, false).level, 0);
}

}  // namespace
