// Searches by key, navigation and the accessors. Nothing here writes to the
// dictionary, allocates or calls any callback but compare_key.
#include "dict/dict.h"

namespace kiv {
namespace {

enum class dict_search_kind { find_first, find_last, lower_bound, upper_bound };

// The four searches share one descent. For the sign r of
// compare_key(key, N.record) at each node N:
//
//   search        r < 0               r == 0              r > 0
//   find_first    go left             remember, go left   go right
//   find_last     go left             remember, go right  go right
//   lower_bound   remember, go left   remember, go left   go right
//   upper_bound   remember, go left   go right            go right
//
// The result is the node remembered last. A search never stops at a match:
// equal records can sit on both sides of the one it meets first, so it runs
// down to a missing child, one call per level.
template <dict_search_kind kind>
kiv_dict_node *dict_search(kiv_dict *dict, const void *key)
{
    constexpr bool equal_goes_left =
        kind == dict_search_kind::find_first || kind == dict_search_kind::lower_bound;
    constexpr bool remember_equal_only =
        kind == dict_search_kind::find_first || kind == dict_search_kind::find_last;

    kiv_dict_node *node = dict->root;
    if (node == nullptr)
        return nullptr;
    auto compare_key = dict->ops->compare_key;
    void *context = dict->context;
    kiv_dict_node *found = nullptr;
    do {
        int32_t r = compare_key(context, key, node->record);
        bool left = equal_goes_left ? r <= 0 : r < 0;
        if (remember_equal_only ? r == 0 : left)
            found = node;
        node = left ? node->left : node->right;
    } while (node != nullptr);
    return found;
}

} // namespace
} // namespace kiv

extern "C" {

// The four searches are one descent each that never stops at a match: the
// bound it keeps is the last node passed on the qualifying side, so an equal
// run is found at its first or last node.

KIV_API kiv_dict_node *KIV_CALL kiv_dict_find_first(kiv_dict *dict, const void *key)
{
    return kiv::dict_search<kiv::dict_search_kind::find_first>(dict, key);
}

KIV_API kiv_dict_node *KIV_CALL kiv_dict_find_last(kiv_dict *dict, const void *key)
{
    return kiv::dict_search<kiv::dict_search_kind::find_last>(dict, key);
}

KIV_API kiv_dict_node *KIV_CALL kiv_dict_lower_bound(kiv_dict *dict, const void *key)
{
    return kiv::dict_search<kiv::dict_search_kind::lower_bound>(dict, key);
}

KIV_API kiv_dict_node *KIV_CALL kiv_dict_upper_bound(kiv_dict *dict, const void *key)
{
    return kiv::dict_search<kiv::dict_search_kind::upper_bound>(dict, key);
}


KIV_API kiv_dict_node *KIV_CALL kiv_dict_first(kiv_dict *dict)
{
    kiv_dict_node *node = dict->root;
    if (node == nullptr)
        return nullptr;
    while (node->left != nullptr)
        node = node->left;
    return node;
}

KIV_API kiv_dict_node *KIV_CALL kiv_dict_last(kiv_dict *dict)
{
    kiv_dict_node *node = dict->root;
    if (node == nullptr)
        return nullptr;
    while (node->right != nullptr)
        node = node->right;
    return node;
}

// A step climbs the parent links when there is no subtree on its side, so
// a whole walk passes each link twice and needs no stack.

KIV_API kiv_dict_node *KIV_CALL kiv_dict_next(kiv_dict_node *node)
{
    return kiv::dict_next(node);
}

KIV_API kiv_dict_node *KIV_CALL kiv_dict_prev(kiv_dict_node *node)
{
    return kiv::dict_prev(node);
}

KIV_API void *KIV_CALL kiv_dict_record(const kiv_dict_node *node)
{
    return node->record;
}

KIV_API int32_t KIV_CALL kiv_dict_size(const kiv_dict *dict)
{
    return dict->count;
}

KIV_API int32_t KIV_CALL kiv_dict_empty(const kiv_dict *dict)
{
    return dict->count == 0 ? 1 : 0;
}

} // extern "C"
