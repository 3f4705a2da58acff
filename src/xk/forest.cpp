#include "xk/forest.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>
#include <utility>

#include "xk/decrypt.hpp"
#include "xk/loaded_once.hpp"

namespace xk {

namespace {

using Json = nlohmann::json;

// ---- Reading ----

const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A JSON integer that fits a signed 64-bit value; anything else (a fraction,
// a text, a number out of range) is of the wrong type and reads 0.
std::int64_t integerOf(const Json* v) {
    if (v == nullptr) return 0;
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
    }
    return 0;
}

NodeValue valueOf(const Json* v) {
    if (v == nullptr) return std::monostate{};
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) return v->get<std::string>();
    return std::monostate{};
}

std::optional<LabelCounts> labelsOf(const Json* v) {
    if (v == nullptr || !v->is_object()) return std::nullopt;
    LabelCounts counts;
    for (const auto& [label, count] : v->items()) counts[label] = integerOf(&count);
    return counts;
}

// The nodes of the tree under root, read without recursion: each node is
// appended before its children, and a child's index is written into its
// parent when the child is taken off the stack.
Tree treeOf(const Json& root) {
    Tree tree;
    struct Pending {
        const Json* object;
        NodeIndex parent;
        bool left;
    };
    std::vector<Pending> stack{{&root, kNoNode, false}};
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        const NodeIndex index = tree.nodes.size();
        if (p.parent == kNoNode) {
            tree.Root = index;
        } else if (p.left) {
            tree.nodes[p.parent].Left = index;
        } else {
            tree.nodes[p.parent].Right = index;
        }
        const Json& o = *p.object;
        TreeNode node;
        node.ColumnNo = integerOf(member(o, "ColumnNo"));
        node.Value = valueOf(member(o, "Value"));
        node.Labels = labelsOf(member(o, "Labels"));
        tree.nodes.push_back(std::move(node));
        if (const Json* right = member(o, "Right"); right != nullptr && right->is_object()) {
            stack.push_back({right, index, false});
        }
        if (const Json* left = member(o, "Left"); left != nullptr && left->is_object()) {
            stack.push_back({left, index, true});
        }
    }
    return tree;
}

// ---- Walk ----

enum class WalkEnd { Leaf, Abstain, ModelError };

struct WalkResult {
    WalkEnd end = WalkEnd::Abstain;
    const LabelCounts* labels = nullptr;
};

WalkResult walk(const Tree& tree, NodeIndex start, std::span<const RowValue> row) {
    NodeIndex at = start;
    // A tree read from JSON cannot loop, but the nodes are plain data: a walk
    // that takes more steps than there are nodes is a broken model.
    for (std::size_t steps = 0; steps <= tree.nodes.size(); ++steps) {
        if (at >= tree.nodes.size()) return {WalkEnd::ModelError};
        const TreeNode& node = tree.nodes[at];
        if (node.Labels) return {WalkEnd::Leaf, &*node.Labels};
        if (node.ColumnNo < 0 || static_cast<std::uint64_t>(node.ColumnNo) >= row.size()) {
            return {WalkEnd::ModelError};
        }
        const RowValue& value = row[static_cast<std::size_t>(node.ColumnNo)];
        bool holds = false;
        if (const double* number = std::get_if<double>(&value)) {
            const double* threshold = std::get_if<double>(&node.Value);
            if (threshold == nullptr) return {WalkEnd::ModelError};
            holds = *number <= *threshold;  // false for NaN
        } else {
            const std::string* expected = std::get_if<std::string>(&node.Value);
            holds = expected != nullptr && *expected == std::get<std::string>(value);
        }
        if (holds && node.Left != kNoNode) {
            at = node.Left;
        } else if (node.Right != kNoNode) {
            at = node.Right;
        } else {
            return {WalkEnd::Abstain};
        }
    }
    return {WalkEnd::ModelError};
}

// Every p above 0 falls in exactly one band, each band holding its upper
// bound, so a unanimous vote (p 100) is the top level rather than the lowest.
// A p of 0 or less, or NaN, keeps the starting level.
std::int64_t bandOf(double p, std::int64_t startLevel) {
    struct Band {
        double above;
        std::int64_t level;
    };
    constexpr Band kBands[] = {{95, 6}, {75, 5}, {55, 4}, {35, 3}, {15, 2}, {0, 1}};
    for (const Band& b : kBands) {
        if (p > b.above) return b.level;
    }
    return startLevel;
}

Forest loadBuiltin(std::string_view enciphered) {
    const Decoded plain = decrypt(dataKey, enciphered);
    return readForest(plain.bytes);
}

}  // namespace

Forest readForest(std::string_view text) {
    Json json;
    try {
        // The stream form reads the first value and leaves what follows it.
        std::istringstream in{std::string(text)};
        in >> json;
    } catch (const Json::exception&) {
        return {};
    }
    Forest forest;
    if (!json.is_object()) return forest;
    const Json* trees = member(json, "Trees");
    if (trees == nullptr || !trees->is_array()) return forest;
    forest.Trees.reserve(trees->size());
    for (const Json& entry : *trees) {
        const Json* root = entry.is_object() ? member(entry, "Root") : nullptr;
        forest.Trees.push_back(root != nullptr && root->is_object() ? treeOf(*root) : Tree{});
    }
    return forest;
}

std::optional<LabelCounts> predicate(const Tree& tree, NodeIndex node, std::span<const RowValue> row) {
    const WalkResult r = walk(tree, node, row);
    if (r.end != WalkEnd::Leaf) return std::nullopt;
    return *r.labels;
}

Prediction Forest::Predicate(std::span<const RowValue> row, bool pdfMode) const {
    std::map<std::string, double, std::less<>> sums;
    for (const Tree& tree : Trees) {
        const WalkResult r = walk(tree, tree.Root, row);
        if (r.end == WalkEnd::ModelError) return {};
        if (r.end == WalkEnd::Abstain) continue;
        double total = 0;
        for (const auto& [label, count] : *r.labels) total += static_cast<double>(count);
        for (const auto& [label, count] : *r.labels) sums[label] += static_cast<double>(count) / total;
    }
    const std::string_view classOfInterest = pdfMode ? "0" : "1";
    const auto it = sums.find(classOfInterest);
    if (it == sums.end()) return {};
    const std::int64_t startLevel = pdfMode ? 0 : 1;
    return {bandOf(it->second, startLevel), it->second};
}

Forest loadForest() { return loadBuiltin(exeModel); }

Forest loadForest2() { return loadBuiltin(pdfModel); }

const Forest& builtinExecutableModel() {
    static LoadedOnce<Forest> model;
    return model.get([] { return std::make_unique<const Forest>(loadForest()); });
}

const Forest& builtinPdfModel() {
    static LoadedOnce<Forest> model;
    return model.get([] { return std::make_unique<const Forest>(loadForest2()); });
}

}  // namespace xk
