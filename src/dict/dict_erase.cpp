// Erasure by node, clearing and freeing.
#include "dict/dict.h"

#include "common/check.h"
#include "common/memory.h"

namespace kiv {
namespace {

// The subtree on one side of x has become one level shorter. Climb until
// some ancestor absorbs the loss [I3]. An ancestor that was balanced now
// leans the other way and keeps its height: stop. One that leaned towards
// the shrunk side becomes balanced and is itself shorter: go on. One that
// leaned away is two levels off and is rotated; the new top is balanced when
// the subtree lost a level (go on from its parent) and unbalanced when a
// single rotation over a balanced child kept the height (stop). Unlike
// insertion, this can rotate once per level.
void dict_retrace_erase(kiv_dict *dict, kiv_dict_node *x, bool left_shrank)
{
    while (x != nullptr) {
        int32_t opposite = left_shrank ? dict_right_taller : dict_left_taller;
        if (x->balance == dict_balanced) {
            x->balance = opposite;
            return;
        }
        kiv_dict_node **link;
        if (x->balance == opposite) {
            link = dict_rebalance(dict, x);
            if ((*link)->balance != dict_balanced)
                return;
        } else {
            x->balance = dict_balanced;
            link = dict_parent_link(dict, x);
        }
        // *link is the shorter subtree's top; go on at its parent, on the
        // side of the link.
        x = (*link)->parent;
        left_shrank = x != nullptr && link == &x->left;
    }
}

} // namespace
} // namespace kiv

extern "C" {

// With two children the node's in-order successor is relinked into its
// place with its own record [I5], so every other position stays valid.
// destroy runs after the unlinking and before the rebalancing, so it sees a
// tree that no longer holds the node.
KIV_API kiv_dict_node *KIV_CALL kiv_dict_erase(kiv_dict *dict, kiv_dict_node *node)
{
    kiv_dict_node **link = kiv::dict_parent_link(dict, node);
    kiv_dict_node *result;
    kiv_dict_node *start;   // where the retracing begins
    bool left_shrank;

    if (node->right == nullptr) {
        // The left child (a leaf, or nothing, by [I3]) takes the node's place.
        result = kiv::dict_next(node);
        kiv_dict_node *child = node->left;
        *link = child;
        if (child != nullptr)
            child->parent = node->parent;
        start = node->parent;
        left_shrank = start != nullptr && link == &start->left;
    } else {
        /*
         * The successor s is the leftmost node of the right subtree. It
         * leaves its place to its right child, then takes over the erased
         * node's links and balance code whole:
         *
         *        N                 s
         *       / \               / \
         *      a   R     ==>     a   R
         *         /                 /
         *        s                 c
         *         \
         *          c
         *
         * The subtree that lost a level is R's left one, or s's right one
         * when s was N's own right child.
         */
        kiv_dict_node *s = node->right;
        while (s->left != nullptr)
            s = s->left;
        result = s;

        kiv_dict_node *s_parent = s->parent;
        kiv_dict_node *s_child = s->right;
        if (s_parent == node) {
            node->right = s_child;
            start = s;
            left_shrank = false;
        } else {
            s_parent->left = s_child;
            start = s_parent;
            left_shrank = true;
        }
        if (s_child != nullptr)
            s_child->parent = s_parent;   // s itself, below, when s_parent is node

        s->parent = node->parent;
        s->left = node->left;
        s->right = node->right;
        s->balance = node->balance;
        if (s->left != nullptr)
            s->left->parent = s;
        if (s->right != nullptr)
            s->right->parent = s;
        *link = s;
    }

    if (dict->ops->destroy != nullptr)
        dict->ops->destroy(dict->context, node->record);
    kiv::mem_free(node);

    kiv::dict_retrace_erase(dict, start, left_shrank);
    --dict->count;
    KIV_CHECK("dict", kiv::dict_check, dict);
    return result;
}

// Constant extra memory however deep the tree: the parent field of each node still to visit is reused as the link of a
// chain of pending nodes. Taking a node N off the chain pushes its right
// child, then its left child, so the left subtree comes first. The handle
// shows its old root and count until the last node is gone.
KIV_API void KIV_CALL kiv_dict_clear(kiv_dict *dict)
{
    auto destroy = dict->ops->destroy;
    void *context = dict->context;
    kiv_dict_node *node = dict->root;   // the root's parent is null: the chain's end
    while (node != nullptr) {
        kiv_dict_node *next = node->parent;
        if (node->right != nullptr) {
            node->right->parent = next;
            next = node->right;
        }
        if (node->left != nullptr) {
            node->left->parent = next;
            next = node->left;
        }
        if (destroy != nullptr)
            destroy(context, node->record);
        kiv::mem_free(node);
        node = next;
    }
    dict->root = nullptr;
    dict->count = 0;
    KIV_CHECK("dict", kiv::dict_check, dict);
}

KIV_API void KIV_CALL kiv_dict_free(kiv_dict *dict)
{
    kiv_dict_clear(dict);
    kiv::mem_free(dict);
}

} // extern "C"
