// The ordered dictionary: an AVL tree whose nodes point to their parents.
//
// Invariants, true between any two calls (cited below as [I1]..[I5]):
//   [I1] The in-order sequence (left subtree, node, right subtree) is sorted
//        by compare; among records that compare equal, earlier insertions
//        come first. Insertion sends an equal record right, so it lands
//        after every equal record already present.
//   [I2] Every node's parent is the node whose left or right holds it; the
//        root's parent is null.
//   [I3] Every node's balance is the code of its subtrees' height
//        difference (dict_balanced, dict_left_taller, dict_right_taller),
//        and that difference is at most one level.
//   [I4] count is the number of nodes.
//   [I5] A node keeps its record and its allocation from insertion until it
//        is itself erased or the dictionary is cleared or freed. Rotations
//        and erasure relink nodes; they never move a record, so every node
//        pointer a caller holds stays a valid position.
//
// Insertion and erasure climb back up through parent links to restore [I3];
// nothing recurses and nothing keeps a path stack.
#ifndef KIV_DICT_DICT_H
#define KIV_DICT_DICT_H

#include <cstddef>
#include <cstdint>

#include "kiv.h"

struct kiv_dict {
    kiv_dict_node *root;      // null when empty
    int32_t count;            // [I4]
    const kiv_dict_ops *ops;  // the caller's table, read at each use
    void *context;            // passed first to every callback
};

struct kiv_dict_node {
    kiv_dict_node *parent;    // null at the root [I2]
    kiv_dict_node *left;      // records before this one
    kiv_dict_node *right;     // records after this one
    void *record;             // what copy returned, or the record itself
    int32_t balance;          // a whole word: 0, 1 or 2 [I3]
};

// The field order is part of the interface: four pointer-sized words in the
// handle, five in the node on the 32-bit target.
static_assert(offsetof(kiv_dict, root) == 0 && offsetof(kiv_dict, count) == sizeof(void *) &&
              offsetof(kiv_dict, ops) == 2 * sizeof(void *) &&
              offsetof(kiv_dict, context) == 3 * sizeof(void *));
static_assert(offsetof(kiv_dict_node, parent) == 0 &&
              offsetof(kiv_dict_node, left) == sizeof(void *) &&
              offsetof(kiv_dict_node, right) == 2 * sizeof(void *) &&
              offsetof(kiv_dict_node, record) == 3 * sizeof(void *) &&
              offsetof(kiv_dict_node, balance) == 4 * sizeof(void *));
static_assert(sizeof(void *) != 4 || (sizeof(kiv_dict) == 16 && sizeof(kiv_dict_node) == 20));

namespace kiv {

// Balance codes [I3].
constexpr int32_t dict_balanced = 0;
constexpr int32_t dict_left_taller = 1;
constexpr int32_t dict_right_taller = 2;

// The field that holds node: its parent's left or right, or the handle's
// root for the root.
inline kiv_dict_node **dict_parent_link(kiv_dict *dict, kiv_dict_node *node)
{
    kiv_dict_node *parent = node->parent;
    if (parent == nullptr)
        return &dict->root;
    return parent->left == node ? &parent->left : &parent->right;
}

// The four rotations. Each takes the link that holds the subtree's top node
// A, rebuilds the subtree in place, stores the new top in the link and gives
// it A's former parent; every node and non-empty subtree that changes place
// gets its new parent [I2]. The in-order sequence is unchanged, so the order
// of equal records survives [I1], and no record leaves its node [I5].
//
// Heights below are given against h, the height of A's shorter subtree.

/*
 * A is right taller by two; B = A.right has code 0 or 2.
 *
 *       A                  B
 *      / \                / \
 *     a   B      ==>     A   c
 *        / \            / \
 *       b   c          a   b
 *
 * B was 2 (b = h, c = h + 1): both end balanced. B was 0 (b = c = h + 1,
 * only after erasure): A ends right taller, B left taller, and the subtree
 * keeps its height.
 */
inline void dict_rotate_left(kiv_dict_node **link)
{
    kiv_dict_node *a = *link;
    kiv_dict_node *b = a->right;
    kiv_dict_node *inner = b->left;
    a->right = inner;
    if (inner != nullptr)
        inner->parent = a;
    b->left = a;
    b->parent = a->parent;
    a->parent = b;
    *link = b;
    if (b->balance == dict_balanced) {
        a->balance = dict_right_taller;
        b->balance = dict_left_taller;
    } else {
        a->balance = dict_balanced;
        b->balance = dict_balanced;
    }
}

/*
 * The mirror image: A is left taller by two; B = A.left has code 0 or 1.
 *
 *         A              B
 *        / \            / \
 *       B   c   ==>    a   A
 *      / \                / \
 *     a   b              b   c
 */
inline void dict_rotate_right(kiv_dict_node **link)
{
    kiv_dict_node *a = *link;
    kiv_dict_node *b = a->left;
    kiv_dict_node *inner = b->right;
    a->left = inner;
    if (inner != nullptr)
        inner->parent = a;
    b->right = a;
    b->parent = a->parent;
    a->parent = b;
    *link = b;
    if (b->balance == dict_balanced) {
        a->balance = dict_left_taller;
        b->balance = dict_right_taller;
    } else {
        a->balance = dict_balanced;
        b->balance = dict_balanced;
    }
}

/*
 * A is left taller by two; B = A.left is right taller; C = B.right.
 *
 *         A                   C
 *        / \                /   \
 *       B   d     ==>      B     A
 *      / \                / \   / \
 *     a   C              a   b c   d
 *        / \
 *       b   c
 *
 * a and d have height h, b and c h or h - 1 as C's code says; C ends
 * balanced, B is left taller when C was right taller (b was short), A is
 * right taller when C was left taller (c was short).
 */
inline void dict_rotate_left_right(kiv_dict_node **link)
{
    kiv_dict_node *a = *link;
    kiv_dict_node *b = a->left;
    kiv_dict_node *c = b->right;
    kiv_dict_node *c_left = c->left;
    kiv_dict_node *c_right = c->right;
    a->left = c_right;
    if (c_right != nullptr)
        c_right->parent = a;
    b->right = c_left;
    if (c_left != nullptr)
        c_left->parent = b;
    c->left = b;
    c->right = a;
    c->parent = a->parent;
    b->parent = c;
    a->parent = c;
    *link = c;
    b->balance = c->balance == dict_right_taller ? dict_left_taller : dict_balanced;
    a->balance = c->balance == dict_left_taller ? dict_right_taller : dict_balanced;
    c->balance = dict_balanced;
}

/*
 * The mirror image: A is right taller by two; B = A.right is left taller;
 * C = B.left.
 *
 *       A                     C
 *      / \                  /   \
 *     a   B       ==>      A     B
 *        / \              / \   / \
 *       C   d            a   b c   d
 *      / \
 *     b   c
 */
inline void dict_rotate_right_left(kiv_dict_node **link)
{
    kiv_dict_node *a = *link;
    kiv_dict_node *b = a->right;
    kiv_dict_node *c = b->left;
    kiv_dict_node *c_left = c->left;
    kiv_dict_node *c_right = c->right;
    a->right = c_left;
    if (c_left != nullptr)
        c_left->parent = a;
    b->left = c_right;
    if (c_right != nullptr)
        c_right->parent = b;
    c->left = a;
    c->right = b;
    c->parent = a->parent;
    a->parent = c;
    b->parent = c;
    *link = c;
    a->balance = c->balance == dict_right_taller ? dict_left_taller : dict_balanced;
    b->balance = c->balance == dict_left_taller ? dict_right_taller : dict_balanced;
    c->balance = dict_balanced;
}

// Restores [I3] at a, whose code (1 or 2) names the side that has become two
// levels taller, with the one rotation the taller child's code calls for: a
// double rotation when that child leans inwards, else a single one. Returns
// the link that held a, which now holds the subtree's new top. After an
// insertion the child never has code 0; after an erasure it can, and the
// single rotation then leaves the subtree as tall as before with an
// unbalanced top.
inline kiv_dict_node **dict_rebalance(kiv_dict *dict, kiv_dict_node *a)
{
    kiv_dict_node **link = dict_parent_link(dict, a);
    if (a->balance == dict_left_taller) {
        if (a->left->balance == dict_right_taller)
            dict_rotate_left_right(link);
        else
            dict_rotate_right(link);
    } else {
        if (a->right->balance == dict_left_taller)
            dict_rotate_right_left(link);
        else
            dict_rotate_left(link);
    }
    return link;
}

// In-order neighbours through parent links, without a stack.
inline kiv_dict_node *dict_next(kiv_dict_node *node)
{
    if (node->right != nullptr) {
        node = node->right;
        while (node->left != nullptr)
            node = node->left;
        return node;
    }
    kiv_dict_node *parent = node->parent;
    while (parent != nullptr && node == parent->right) {
        node = parent;
        parent = parent->parent;
    }
    return parent;
}

inline kiv_dict_node *dict_prev(kiv_dict_node *node)
{
    if (node->left != nullptr) {
        node = node->left;
        while (node->right != nullptr)
            node = node->right;
        return node;
    }
    kiv_dict_node *parent = node->parent;
    while (parent != nullptr && node == parent->left) {
        node = parent;
        parent = parent->parent;
    }
    return parent;
}

// The checked build allocates each node with an insertion stamp behind it:
// stamps grow with every insertion of the process, so among records that
// compare equal, in-order neighbours must have growing stamps [I1]. The node
// itself keeps its layout; only its allocation is larger. Stamps are
// pointer-sized so that every target increments them without a lock; they
// wrap after 2^32 insertions on a 32-bit target, beyond what a build that
// checks the whole tree at every call reaches.
struct dict_stamped_node {
    kiv_dict_node node;   // first: a node pointer is the allocation's address
    std::uintptr_t stamp;
};

#if defined(KIV_CHECKED)
constexpr std::size_t dict_node_bytes = sizeof(dict_stamped_node);
void dict_stamp(kiv_dict_node *node);
#else
constexpr std::size_t dict_node_bytes = sizeof(kiv_dict_node);
inline void dict_stamp(kiv_dict_node *) {}
#endif

// Recomputes [I2], [I3] and [I4], and [I1] where the caller's compare may
// be called on two stored records: null when they hold, else the first one
// found broken. O(n) and allocates nothing. compare takes the record as the
// caller passed it first, so the order is checked here only when the table
// has no copy (the stored record is then the one passed): each in-order
// pair of neighbours a, b must give compare(a, b) <= 0 and the opposite
// sign from compare(b, a), and in the checked build equal neighbours must be
// in insertion order. With a copy, dict_check_inserted checks each new
// record against its neighbours instead.
const char *dict_check(const kiv_dict *dict);

// [I1] around a node just inserted with the record as the caller passed it:
// its predecessor's record must not order after it, its successor's must
// order after it (insertion puts a record after all its equals). Called by
// the checked build's insertion when the table has a copy.
const char *dict_check_inserted(const kiv_dict *dict, const kiv_dict_node *node, void *passed);

} // namespace kiv

#endif
