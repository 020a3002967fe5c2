/*
 * Keeps elements in a balanced tree whose nodes hold one to three elements and whose links record
 * how many elements lie below. Insertion descends to a leaf, then splits full nodes on the way
 * back up. Removal works the other way round: it tops up single-element nodes on the way down, so
 * the leaf it reaches can spare an element. Both must keep the counts exact, because positions are
 * computed from them alone. A search for a neighbour of a key works out a position first and lets
 * tree_get_at fetch the element.
 */
#include "utils/counted_tree.h"

#include <memory>

namespace {

// Finding the highest occupied slot gives the count only because elements fill from the left and
// null marks a free slot, so code that shifts elements must clear the vacated one.
int element_slots(const TreeNode* n) { return n->elements[2] ? 3 : n->elements[1] ? 2 : n->elements[0] ? 1 : 0; }

int32_t subtree_count(const TreeNode* n)
{
    if (!n)
        return 0;
    return n->counts[0] + n->counts[1] + n->counts[2] + n->counts[3] + element_slots(n);
}

bool is_leaf(const TreeNode* n) { return !n->children[0]; }

int child_index(const TreeNode* parent, const TreeNode* child)
{
    for (int i = 0; i < 4; i++)
        if (parent->children[i] == child)
            return i;
    return -1;
}

TreeNode* new_node() { return std::make_unique<TreeNode>().release(); }

void free_node(TreeNode* n) { std::unique_ptr<TreeNode> owned(n); }

// Link, count and back pointer change together, so a moved child cannot keep its old parent. Null
// children with count 0 let leaves share this path.
void adopt(TreeNode* parent, int i, TreeNode* child, int32_t count)
{
    parent->children[i] = child;
    parent->counts[i] = count;
    if (child)
        child->parent = parent;
}

// After a change below n, refresh the counts on the path to the root.
void refresh_counts_upward(TreeNode* n)
{
    while (n->parent) {
        TreeNode* p = n->parent;
        p->counts[child_index(p, n)] = subtree_count(n);
        n = p;
    }
}

void destroy_subtree(TreeNode* n)
{
    if (!n)
        return;
    for (TreeNode* c : n->children)
        destroy_subtree(c);
    free_node(n);
}

// Inserts element at slot ki of leaf n, carrying splits up to the root.
void insert_bottom_up(CountedTree* tree, TreeNode* n, int ki, void* element)
{
    // A leaf has no subtrees to link, so the first round carries null halves. After a split, the
    // next round carries both halves, which replace the single child at ki.
    TreeNode* left = nullptr;
    TreeNode* right = nullptr;
    int32_t left_count = 0, right_count = 0;

    for (;;) {
        int k = element_slots(n);
        if (k < 3) {
            for (int j = k; j > ki; j--) {
                n->elements[j] = n->elements[j - 1];
                n->children[j + 1] = n->children[j];
                n->counts[j + 1] = n->counts[j];
            }
            n->elements[ki] = element;
            adopt(n, ki, left, left_count);
            adopt(n, ki + 1, right, right_count);
            refresh_counts_upward(n);
            return;
        }

        // Four elements and five subtrees in order, the carried one in place.
        void* e[4];
        TreeNode* c[5];
        int32_t cc[5];
        for (int i = 0, src = 0; i < 4; i++)
            e[i] = i == ki ? element : n->elements[src++];
        // With ki = 1 the order becomes child 0, left, right, child 2, child 3; old child 1 is
        // dropped because left and right hold its contents.
        for (int i = 0, src = 0; i < 5; i++) {
            if (i == ki) {
                c[i] = left;
                cc[i] = left_count;
            } else if (i == ki + 1) {
                c[i] = right;
                cc[i] = right_count;
                src++;  // skips the child that was descended through
            } else {
                c[i] = n->children[src];
                cc[i] = n->counts[src];
                src++;
            }
        }

        // Two elements go left, the third moves up and the fourth stays right, so neither half is
        // empty and each has one more child than elements.
        TreeNode* l = new_node();
        l->elements[0] = e[0];
        l->elements[1] = e[1];
        adopt(l, 0, c[0], cc[0]);
        adopt(l, 1, c[1], cc[1]);
        adopt(l, 2, c[2], cc[2]);

        // The old node becomes the right half.
        *n = TreeNode{n->parent, {}, {}, {}};
        n->elements[0] = e[3];
        adopt(n, 0, c[3], cc[3]);
        adopt(n, 1, c[4], cc[4]);

        element = e[2];
        left = l;
        left_count = subtree_count(l);
        right = n;
        right_count = subtree_count(n);

        TreeNode* parent = n->parent;
        if (!parent) {
            TreeNode* root = new_node();
            root->elements[0] = element;
            adopt(root, 0, left, left_count);
            adopt(root, 1, right, right_count);
            tree->root = root;
            return;
        }
        // The parent still links to n, since n was reused as the right half. Its index is
        // therefore the slot where the middle element belongs.
        ki = child_index(parent, n);
        n = parent;
    }
}

void* insert_first(CountedTree* tree, void* element)
{
    TreeNode* root = new_node();
    root->elements[0] = element;
    tree->root = root;
    return element;
}

// Merges children[i], elements[i] and children[i+1] of n into children[i]
// (both children hold one element). Returns the merged node; when n was a
// root left empty, the merged node becomes the root and n is freed.
TreeNode* merge_children(CountedTree* tree, TreeNode* n, int i)
{
    TreeNode* l = n->children[i];
    TreeNode* r = n->children[i + 1];
    // The separator comes down between the two single elements, which keeps the order. The
    // subtrees of r must be adopted by l before r is freed.
    l->elements[1] = n->elements[i];
    l->elements[2] = r->elements[0];
    adopt(l, 2, r->children[0], r->counts[0]);
    adopt(l, 3, r->children[1], r->counts[1]);
    free_node(r);

    int k = element_slots(n);
    // Child i keeps its slot, as it is now the merged node. With k = 3 and i = 0, elements 1 and 2
    // move down one slot, and so do children 2 and 3.
    for (int j = i; j < k - 1; j++) {
        n->elements[j] = n->elements[j + 1];
        n->children[j + 1] = n->children[j + 2];
        n->counts[j + 1] = n->counts[j + 2];
    }
    n->elements[k - 1] = nullptr;
    n->children[k] = nullptr;
    n->counts[k] = 0;
    // The separator is now counted under l instead of in n, so the total of n and its ancestors is
    // unchanged.
    n->counts[i] = subtree_count(l);

    if (!n->elements[0]) {
        // Only a root can be left empty; the tree shrinks here.
        tree->root = l;
        l->parent = nullptr;
        free_node(n);
    }
    return l;
}

}  // namespace

CountedTree* tree_create(TreeComparator comparator)
{
    auto tree = std::make_unique<CountedTree>();
    tree->comparator = comparator;
    return tree.release();
}

void tree_destroy(CountedTree* tree)
{
    if (!tree)
        return;
    destroy_subtree(tree->root);
    std::unique_ptr<CountedTree> owned(tree);
}

int32_t tree_count(const CountedTree* tree) { return subtree_count(tree->root); }

void* tree_add(CountedTree* tree, void* element)
{
    // A null element is refused because null marks a free slot and also reports failure.
    if (!tree->comparator || !element)
        return nullptr;
    if (!tree->root)
        return insert_first(tree, element);
    TreeNode* n = tree->root;
    for (;;) {
        int ki = 0;
        // Stops at the first element that sorts after the new one, so ki is the child to enter or,
        // in a leaf, the insertion slot.
        for (; ki < 3 && n->elements[ki]; ki++) {
            int c = tree->comparator(element, n->elements[ki]);
            if (c < 0)
                break;
            if (c == 0)
                return n->elements[ki];
        }
        if (is_leaf(n)) {
            insert_bottom_up(tree, n, ki, element);
            return element;
        }
        n = n->children[ki];
    }
}

void* tree_add_at(CountedTree* tree, void* element, int32_t position)
{
    if (tree->comparator || !element || position < 0 || position > tree_count(tree))
        return nullptr;
    if (!tree->root)
        return insert_first(tree, element);
    TreeNode* n = tree->root;
    int32_t p = position;
    while (!is_leaf(n)) {
        // p is within this subtree's 0..total, so the loop always lands
        // on a child that exists.
        int i = 0;
        // When p equals counts[i] the element goes at the end of child i. Going further also
        // passes elements[i], hence the + 1: with counts 2 and 3, position 4 becomes 1 inside
        // child 1.
        while (i < 3 && p > n->counts[i]) {
            p -= n->counts[i] + 1;
            i++;
        }
        n = n->children[i];
    }
    insert_bottom_up(tree, n, int(p), element);
    return element;
}

void* tree_get_at(const CountedTree* tree, int32_t position)
{
    const TreeNode* n = tree->root;
    if (position < 0 || position >= subtree_count(n))
        return nullptr;
    while (n) {
        int i = 0;
        for (; i < 3; i++) {
            if (position < n->counts[i]) {
                break;
            }
            // A result of -1 means position was exactly counts[i], which is elements[i] itself.
            // With counts 2 and 3, position 2 returns elements[0] and position 4 becomes 1 inside
            // child 1.
            position -= n->counts[i] + 1;
            if (position < 0)
                return n->elements[i];
        }
        n = n->children[i];
    }
    return nullptr;
}

void* tree_find(const CountedTree* tree, void* key, TreeComparator comparator)
{
    return tree_find_relative_index(tree, key, comparator, TreeRelation::equal, nullptr);
}

void* tree_find_relative_index(const CountedTree* tree, void* key, TreeComparator comparator, TreeRelation relation,
                               int32_t* position)
{
    if (!tree->root)
        return nullptr;
    if (!comparator)
        comparator = tree->comparator;

    int32_t place;
    if (!key) {
        // No key: "less" is past the last element, "greater" before the first.
        if (relation == TreeRelation::less)
            place = tree_count(tree);
        else if (relation == TreeRelation::greater)
            place = 0;
        else
            return nullptr;
    } else {
        if (!comparator)
            return nullptr;
        const TreeNode* n = tree->root;
        // Counts the elements known to sort before key, including whole subtrees passed on the
        // left.
        int32_t run = 0;
        while (n) {
            int i = 0;
            for (; i < 3 && n->elements[i]; i++) {
                int c = comparator(key, n->elements[i]);
                if (c < 0)
                    break;
                run += n->counts[i];
                if (c == 0) {
                    int32_t q = run;
                    switch (relation) {
                    case TreeRelation::equal:
                    case TreeRelation::less_or_equal:
                    case TreeRelation::greater_or_equal:
                        if (position)
                            *position = q;
                        return n->elements[i];
                    case TreeRelation::less:
                        q--;
                        break;
                    case TreeRelation::greater:
                        q++;
                        break;
                    }
                    // At either end of the tree q is -1 or the element count; tree_get_at returns
                    // null for both and *position stays untouched.
                    void* found = tree_get_at(tree, q);
                    if (found && position)
                        *position = q;
                    return found;
                }
                run++;
            }
            n = n->children[i];
        }
        // The key is absent, so run is the position it would take. For elements 10, 20, 30 and key
        // 25, place is 2: less finds 20 at position 1, greater finds 30 at position 2.
        place = run;
    }

    int32_t q;
    switch (relation) {
    case TreeRelation::equal:
        return nullptr;
    case TreeRelation::less:
    case TreeRelation::less_or_equal:
        q = place - 1;
        break;
    default:
        q = place;
        break;
    }
    void* found = tree_get_at(tree, q);
    if (found && position)
        *position = q;
    return found;
}

void* tree_remove_at(CountedTree* tree, int32_t position)
{
    if (position < 0 || position >= tree_count(tree))
        return nullptr;

    void* result = nullptr;
    TreeNode* n = tree->root;
    int32_t p = position;
    // On each round p is the position of the doomed element within the subtree of n. Nodes entered
    // below the root hold at least two elements, so they can give one to a merge or lose one as a
    // leaf.
    for (;;) {
        // Where does p fall in this node: inside a child, or on an element?
        int child = -1, elem = -1;
        if (is_leaf(n)) {
            elem = int(p);
        } else {
            for (int i = 0; i < 4; i++) {
                if (p < n->counts[i]) {
                    child = i;
                    break;
                }
                p -= n->counts[i];
                if (p == 0) {
                    elem = i;
                    break;
                }
                p--;
            }
        }

        if (child >= 0) {
            TreeNode* sub = n->children[child];
            if (element_slots(sub) == 1) {
                TreeNode* ls = child > 0 ? n->children[child - 1] : nullptr;
                TreeNode* rs = child < 3 ? n->children[child + 1] : nullptr;
                if (ls && element_slots(ls) >= 2) {
                    // Borrow through the parent from the left sibling.
                    int k = element_slots(ls);
                    sub->elements[1] = sub->elements[0];
                    sub->children[2] = sub->children[1];
                    sub->counts[2] = sub->counts[1];
                    sub->children[1] = sub->children[0];
                    sub->counts[1] = sub->counts[0];
                    sub->elements[0] = n->elements[child - 1];
                    adopt(sub, 0, ls->children[k], ls->counts[k]);
                    n->elements[child - 1] = ls->elements[k - 1];
                    ls->elements[k - 1] = nullptr;
                    ls->children[k] = nullptr;
                    ls->counts[k] = 0;
                    int32_t old_left = n->counts[child - 1];
                    n->counts[child - 1] = subtree_count(ls);
                    n->counts[child] = subtree_count(sub);
                    // The borrowed elements land in front of the target, so p grows by as many as
                    // the left sibling lost.
                    p += old_left - n->counts[child - 1];
                } else if (rs && element_slots(rs) >= 2) {
                    // Borrow through the parent from the right sibling.
                    int k = element_slots(rs);
                    // Here the borrowed elements land behind the target, so p stays valid.
                    sub->elements[1] = n->elements[child];
                    adopt(sub, 2, rs->children[0], rs->counts[0]);
                    n->elements[child] = rs->elements[0];
                    for (int j = 0; j < k - 1; j++)
                        rs->elements[j] = rs->elements[j + 1];
                    rs->elements[k - 1] = nullptr;
                    for (int j = 0; j < k; j++) {
                        rs->children[j] = rs->children[j + 1];
                        rs->counts[j] = rs->counts[j + 1];
                    }
                    rs->children[k] = nullptr;
                    rs->counts[k] = 0;
                    n->counts[child] = subtree_count(sub);
                    n->counts[child + 1] = subtree_count(rs);
                } else if (ls) {
                    // Must come before the merge, which overwrites this count. The left sibling's
                    // elements and the separator now precede the target.
                    p += n->counts[child - 1] + 1;
                    sub = merge_children(tree, n, child - 1);
                } else {
                    // Without a left sibling child is 0, and what is merged in follows the target.
                    sub = merge_children(tree, n, child);
                }
            }
            n = sub;
            continue;
        }

        // p names elements[elem] of n.
        if (!result)
            result = n->elements[elem];

        if (is_leaf(n)) {
            if (n == tree->root && element_slots(n) == 1) {
                free_node(n);
                tree->root = nullptr;
                return result;
            }
            for (int j = elem; j < 2; j++)
                n->elements[j] = n->elements[j + 1];
            n->elements[2] = nullptr;
            // Borrowing and merging left the totals above unchanged, so one decrement per ancestor
            // accounts for the removal.
            for (TreeNode* c = n; c->parent; c = c->parent)
                c->parent->counts[child_index(c->parent, c)]--;
            return result;
        }

        // An element between two subtrees cannot simply be dropped. A neighbour from a leaf
        // overwrites it, and the loop goes on to remove that neighbour's old entry; result already
        // holds the element the caller asked for.
        TreeNode* l = n->children[elem];
        TreeNode* r = n->children[elem + 1];
        if (element_slots(l) >= 2) {
            // Replace by the predecessor and go on to remove that.
            TreeNode* m = l;
            while (!is_leaf(m))
                m = m->children[element_slots(m)];
            n->elements[elem] = m->elements[element_slots(m) - 1];
            p = n->counts[elem] - 1;
            n = l;
        } else if (element_slots(r) >= 2) {
            TreeNode* m = r;
            while (!is_leaf(m))
                m = m->children[0];
            n->elements[elem] = m->elements[0];
            p = 0;
            n = r;
        } else {
            TreeNode* merged = merge_children(tree, n, elem);
            // The doomed element came down into slot 1 of the merged node: with counts 3 and 4 it
            // is at position 8.
            p = merged->counts[0] + merged->counts[1] + 1;
            n = merged;
        }
    }
}

void* tree_remove(CountedTree* tree, void* element)
{
    if (!tree->comparator || !element)
        return nullptr;
    int32_t position;
    // The search sets position only when it returns an element, so a miss must leave here.
    if (!tree_find_relative_index(tree, element, tree->comparator, TreeRelation::equal, &position))
        return nullptr;
    return tree_remove_at(tree, position);
}
