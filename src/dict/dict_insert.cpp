// Creation and insertion.
#include "dict/dict.h"

#include "common/check.h"
#include "common/memory.h"

namespace kiv {
namespace {

// The new node has made the subtree on `child`'s side of `parent` one level
// taller. Climb until some ancestor absorbs the growth [I3]: an ancestor
// that was balanced now leans to the child's side and passes the growth up;
// one that leaned the other way becomes balanced; one that already leaned
// this way is two levels off and is rotated, after which its subtree has its
// old height again. So an insertion rotates at most once.
void dict_retrace_insert(kiv_dict *dict, kiv_dict_node *child, kiv_dict_node *parent)
{
    while (parent != nullptr) {
        int32_t side = child == parent->left ? dict_left_taller : dict_right_taller;
        if (parent->balance == dict_balanced) {
            parent->balance = side;
            child = parent;
            parent = parent->parent;
        } else {
            if (parent->balance == side)
                dict_rebalance(dict, parent);
            else
                parent->balance = dict_balanced;
            return;
        }
    }
}

} // namespace
} // namespace kiv

extern "C" {

KIV_API kiv_dict *KIV_CALL kiv_dict_create(const kiv_dict_ops *ops, void *context)
{
    auto *dict = static_cast<kiv_dict *>(kiv::mem_malloc(sizeof(kiv_dict)));
    if (dict == nullptr)
        return nullptr;
    dict->root = nullptr;
    dict->count = 0;
    dict->ops = ops;
    dict->context = context;
    KIV_CHECK("dict", kiv::dict_check, dict);
    return dict;
}

// The node is allocated after the descent and before copy, so a failed
// allocation leaves nothing to undo.
KIV_API kiv_dict_node *KIV_CALL kiv_dict_insert(kiv_dict *dict, void *record)
{
    const kiv_dict_ops *ops = dict->ops;
    void *context = dict->context;

    // A zero from compare goes right, as a positive one does: the new record
    // follows its equals.
    kiv_dict_node **link = &dict->root;
    kiv_dict_node *parent = nullptr;
    if (*link != nullptr) {
        auto compare = ops->compare;
        do {
            parent = *link;
            link = compare(context, record, parent->record) < 0 ? &parent->left : &parent->right;
        } while (*link != nullptr);
    }

    auto *node = static_cast<kiv_dict_node *>(kiv::mem_malloc(kiv::dict_node_bytes));
    if (node == nullptr)
        return nullptr;
    kiv::dict_stamp(node);
    node->parent = parent;
    node->left = nullptr;
    node->right = nullptr;
    node->record = ops->copy != nullptr ? ops->copy(context, record) : record;
    node->balance = kiv::dict_balanced;
    *link = node;

    kiv::dict_retrace_insert(dict, node, parent);
    ++dict->count;
    KIV_CHECK("dict", kiv::dict_check, dict);
#if defined(KIV_CHECKED)
    if (ops->copy != nullptr) {
        if (const char *problem = kiv::dict_check_inserted(dict, node, record))
            kiv::check_failed("dict", problem);
    }
#endif
    return node;
}

} // extern "C"
