// The invariant checker of the checked build and of the tests.
#include "dict/dict.h"

namespace kiv {
namespace {

// An AVL tree of 2^31 nodes is less than 46 levels tall; a deeper descent
// means [I3] is broken, and the bound keeps the recursion (and a walk
// around a broken cycle of links) short.
constexpr int dict_check_max_depth = 64;

struct dict_check_state {
    int32_t nodes;
    const char *problem;
};

// Height of the subtree under node, verifying [I2] and [I3] on the way;
// -1 once a problem is recorded.
int dict_check_subtree(const kiv_dict_node *node, int depth, dict_check_state &state)
{
    if (node == nullptr)
        return 0;
    if (depth > dict_check_max_depth) {
        state.problem = "tree deeper than the AVL bound allows";
        return -1;
    }
    ++state.nodes;
    if ((node->left != nullptr && node->left->parent != node) ||
        (node->right != nullptr && node->right->parent != node)) {
        state.problem = "a child's parent link does not point to its parent";
        return -1;
    }
    int left = dict_check_subtree(node->left, depth + 1, state);
    if (left < 0)
        return -1;
    int right = dict_check_subtree(node->right, depth + 1, state);
    if (right < 0)
        return -1;
    int32_t code;
    if (left == right)
        code = dict_balanced;
    else if (left == right + 1)
        code = dict_left_taller;
    else if (right == left + 1)
        code = dict_right_taller;
    else {
        state.problem = "subtree heights differ by more than one level";
        return -1;
    }
    if (node->balance != code) {
        state.problem = "balance code differs from the height difference";
        return -1;
    }
    return (left > right ? left : right) + 1;
}

} // namespace

const char *dict_check(const kiv_dict *dict)
{
    if (dict->root != nullptr && dict->root->parent != nullptr)
        return "the root has a parent";
    dict_check_state state{0, nullptr};
    if (dict_check_subtree(dict->root, 1, state) < 0)
        return state.problem;
    if (state.nodes != dict->count)
        return "count differs from the number of nodes";
    return nullptr;
}

} // namespace kiv
