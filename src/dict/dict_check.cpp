// The invariant checker of the checked build and of the tests.
#include "dict/dict.h"

#include <atomic>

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

int32_t sign_of(int32_t order)
{
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

#if defined(KIV_CHECKED)
std::uintptr_t stamp_of(const kiv_dict_node *node)
{
    return reinterpret_cast<const dict_stamped_node *>(node)->stamp;
}
#endif

// [I1] over the whole in-order sequence, for a table without copy; called
// once the links are known sound, so the walk ends.
const char *dict_check_order(const kiv_dict *dict)
{
    auto compare = dict->ops->compare;
    if (dict->root == nullptr || compare == nullptr || dict->ops->copy != nullptr)
        return nullptr;
    kiv_dict_node *a = dict->root;
    while (a->left != nullptr)
        a = a->left;
    for (kiv_dict_node *b = dict_next(a); b != nullptr; a = b, b = dict_next(b)) {
        int32_t forwards = sign_of(compare(dict->context, a->record, b->record));
        if (forwards > 0)
            return "a record orders after its in-order successor";
        if (sign_of(compare(dict->context, b->record, a->record)) != -forwards)
            return "compare(a, b) and compare(b, a) disagree for neighbours a, b";
#if defined(KIV_CHECKED)
        if (forwards == 0 && stamp_of(a) > stamp_of(b))
            return "equal records out of insertion order";
#endif
    }
    return nullptr;
}

#if defined(KIV_CHECKED)
std::atomic<std::uintptr_t> dict_next_stamp{0};
#endif

} // namespace

#if defined(KIV_CHECKED)
void dict_stamp(kiv_dict_node *node)
{
    reinterpret_cast<dict_stamped_node *>(node)->stamp =
        dict_next_stamp.fetch_add(1, std::memory_order_relaxed);
}
#endif

const char *dict_check(const kiv_dict *dict)
{
    if (dict->root != nullptr && dict->root->parent != nullptr)
        return "the root has a parent";
    dict_check_state state{0, nullptr};
    if (dict_check_subtree(dict->root, 1, state) < 0)
        return state.problem;
    if (state.nodes != dict->count)
        return "count differs from the number of nodes";
    return dict_check_order(dict);
}

const char *dict_check_inserted(const kiv_dict *dict, const kiv_dict_node *node, void *passed)
{
    auto *position = const_cast<kiv_dict_node *>(node);
    const kiv_dict_node *before = dict_prev(position);
    const kiv_dict_node *after = dict_next(position);
    if (before != nullptr && dict->ops->compare(dict->context, passed, before->record) < 0)
        return "a new record orders before its in-order predecessor";
    if (after != nullptr && dict->ops->compare(dict->context, passed, after->record) >= 0)
        return "a new record does not order before its in-order successor";
    return nullptr;
}

} // namespace kiv
