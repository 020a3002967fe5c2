// CountedTree: a 2-3-4 tree whose child links carry the number of elements
// below them. Created with a comparator it is a sorted set (duplicates are
// refused); created without one it is a list addressed by position. Either
// way, fetching by position and reporting the position of a found element
// take time proportional to the height.
//
// The tree stores opaque element handles; it never owns, copies or frees
// the elements themselves.
#pragma once

#include <cstdint>
#include <memory>

// Negative, zero or positive as key sorts before, equal to or after
// element. The first argument is always the key being inserted or looked
// up, the second an element already in the tree, so a search comparator
// may take a key of another kind than the elements.
using TreeComparator = int (*)(void* key, void* element);

enum class TreeRelation : int {
    equal = 0,
    less = 1,
    less_or_equal = 2,
    greater = 3,
    greater_or_equal = 4,
};

struct TreeNode {
    TreeNode* parent = nullptr;
    TreeNode* children[4] = {};
    int32_t counts[4] = {};  // elements under children[i]; 0 where absent
    void* elements[3] = {};  // filled from the left
};

struct CountedTree {
    TreeNode* root = nullptr;
    TreeComparator comparator = nullptr;  // none: an indexed list
};

// A new empty tree; comparator none makes an indexed list.
CountedTree* tree_create(TreeComparator comparator);
// Frees every node and the tree; the elements are not touched.
void tree_destroy(CountedTree* tree);

struct CountedTreeDeleter {
    void operator()(CountedTree* tree) const { tree_destroy(tree); }
};
using CountedTreePtr = std::unique_ptr<CountedTree, CountedTreeDeleter>;
inline CountedTreePtr tree_create_owned(TreeComparator comparator) { return CountedTreePtr(tree_create(comparator)); }

int32_t tree_count(const CountedTree* tree);

// Sorted trees: inserts element and returns it, or returns the equal
// element already present (inserting nothing). None for an indexed tree.
void* tree_add(CountedTree* tree, void* element);
// Indexed trees: inserts element so that it ends at position (0 prepends,
// count appends) and returns it. None for a sorted tree or a position
// outside 0..count.
void* tree_add_at(CountedTree* tree, void* element, int32_t position);

// The element at position, or none outside 0..count-1.
void* tree_get_at(const CountedTree* tree, int32_t position);

// The element equal to key, or none. A none comparator means the tree's own.
void* tree_find(const CountedTree* tree, void* key, TreeComparator comparator);
// The general search: the element in the given relation to key, with its
// position stored in *position (when position is not none) only when an
// element is returned. A none key with relation less yields the last
// element, with greater the first.
void* tree_find_relative_index(const CountedTree* tree, void* key, TreeComparator comparator, TreeRelation relation,
                               int32_t* position);

// Removes and returns the element at position, or none outside 0..count-1.
void* tree_remove_at(CountedTree* tree, int32_t position);
// Sorted trees: removes and returns the element equal to element under the
// tree's comparator, or none when absent.
void* tree_remove(CountedTree* tree, void* element);
