// Random-forest models: a forest read from its JSON text, the walk of one
// tree for a feature row, and the trees' vote turned into a level from 0 to 6
// and a percentage.
//
// The JSON keys are Trees, Root, ColumnNo, Value, Left, Right and Labels. A
// tree is kept as a flat list of nodes that refer to their children by index,
// so that neither reading, walking nor freeing a tree recurses: a model whose
// trees nest deeply cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace xk {

// One value of a feature row: a number (PDF rows) or a text (executable rows,
// whose fields stay as written).
using RowValue = std::variant<double, std::string>;
using Row = std::vector<RowValue>;

// A node's Value reduced to what a test can use: a JSON number, a JSON text,
// or std::monostate for every other JSON value (null, true, false, an array,
// an object) and for a missing Value.
using NodeValue = std::variant<std::monostate, double, std::string>;

// The training counts of a leaf, from class label to count.
using LabelCounts = std::map<std::string, std::int64_t, std::less<>>;

// Index of a node in its tree; kNoNode stands for a missing or null child or
// root.
using NodeIndex = std::size_t;
inline constexpr NodeIndex kNoNode = std::numeric_limits<NodeIndex>::max();

struct TreeNode {
    std::int64_t ColumnNo = 0;  // row position that this node tests
    NodeValue Value;            // threshold (number) or expected text
    NodeIndex Left = kNoNode;   // taken when the test holds
    NodeIndex Right = kNoNode;  // taken otherwise, and when Left is missing
    // Present (even empty) on leaves. A count of the wrong JSON type reads 0.
    std::optional<LabelCounts> Labels;
};

struct Tree {
    NodeIndex Root = kNoNode;     // kNoNode: no Root, or a null entry in Trees
    std::vector<TreeNode> nodes;  // every node reachable from Root
};

// The result of a vote: the level (0 to 6) and p, the sum of the class of
// interest (a percentage for a model of 100 trees).
struct Prediction {
    std::int64_t level = 0;
    double percentage = 0;
};

struct Forest {
    std::vector<Tree> Trees;  // in vote order

    // Runs row through every tree and turns the sum of the class of interest
    // ("1", or "0" in PDF mode) into a level by bands that each hold their
    // upper bound. A model error (a column outside the row, a tree without a
    // root, a number row value met by a Value that is not a number) leaves no
    // prediction: level 0 and p 0, so that a row shorter than the trees read
    // still ends normally. So do sums that lack the class of interest.
    Prediction Predicate(std::span<const RowValue> row, bool pdfMode) const;
};

// The forest in the first JSON value of text. A field of the wrong JSON type
// is left empty and the rest is read; text that is not one well-formed JSON
// value gives a forest without trees. Never fails.
Forest readForest(std::string_view text);

// The built-in executable model and PDF model, decrypted and read anew on
// every call; a model that cannot be decrypted gives a forest without trees.
Forest loadForest();
Forest loadForest2();

// The built-in models, decrypted and read once per run on first use and
// shared read-only afterwards. Memory that runs out while a model is read
// throws std::bad_alloc, and a later use reads it again.
const Forest& builtinExecutableModel();
const Forest& builtinPdfModel();

// The walk from node of tree: the counts of the leaf it reaches, or nothing
// when it reaches no leaf (the tree abstains) or meets a model error.
std::optional<LabelCounts> predicate(const Tree& tree, NodeIndex node, std::span<const RowValue> row);

}  // namespace xk
