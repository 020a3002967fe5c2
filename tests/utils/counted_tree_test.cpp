/*
 * Checks a balanced tree whose nodes hold up to three elements and four children, with a count of
 * elements kept for each child. A tree made with a comparator keeps its elements sorted; one made
 * with nullptr is a plain list addressed by position. The tests store small integers as handles,
 * change the tree, then pass it to expect_tree, which lets a TreeChecker walk the nodes and
 * compares the in-order sequence with the values expected. The last two tests run random
 * operations beside a standard container and compare results as they go.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "utils/counted_tree.h"

namespace {

// Elements are small positive integers carried in the handle itself.
void* E(intptr_t v) { return reinterpret_cast<void*>(v); }
// A null handle reads back as 0, so 0 can stand for "no element" in expected values; real elements
// must therefore start at 1.
intptr_t V(void* e) { return reinterpret_cast<intptr_t>(e); }

// The key comes first and the stored element second; a negative result puts the key before the
// element.
int compare_values(void* key, void* element)
{
    // Compared rather than subtracted, since the difference of two intptr_t values may not fit the
    // int returned.
    intptr_t a = V(key), b = V(element);
    return a < b ? -1 : a > b ? 1 : 0;
}

// Walks the whole structure and reports the first broken invariant, or an
// empty text. Also collects the in-order sequence.
struct TreeChecker {
    // Only the first failure is kept, as later ones are often just its consequences.
    std::string error;
    std::vector<intptr_t> sequence;
    // Set by the first leaf reached, the leftmost; the other leaves must lie at the same depth.
    int leaf_depth = -1;

    // Returns the number of elements in the subtree, counted from the elements themselves so that
    // the stored counts can be checked against it. Sequence and leaf depth build up during the
    // walk, so each tree needs a fresh checker.
    int32_t walk(const TreeNode* n, const TreeNode* parent, int depth)
    {
        if (n->parent != parent)
            fail("parent link");
        int k = 0;
        while (k < 3 && n->elements[k])
            k++;
        // k stops at the first gap: slots {1, null, 3} give k = 1, and the 3 found at i = 2 is the
        // fault.
        for (int i = k; i < 3; i++)
            if (n->elements[i])
                fail("element slots not filled from the left");
        if (k == 0)
            fail("empty node");
        // The first child alone decides; the loop below then requires a leaf to have no other
        // child either.
        bool leaf = !n->children[0];
        if (leaf) {
            if (leaf_depth < 0)
                leaf_depth = depth;
            else if (leaf_depth != depth)
                fail("leaves at different depths");
        }
        int32_t total = k;
        // Child i holds what sorts before element i, so k elements need k + 1 children. With k = 2
        // the order is child 0, element 0, child 1, element 1, child 2, and slot 3 must be empty.
        for (int i = 0; i < 4; i++) {
            const TreeNode* c = n->children[i];
            bool should_exist = !leaf && i <= k;
            if (bool(c) != should_exist)
                fail("child count does not match element count");
            if (!c && n->counts[i] != 0)
                fail("count for an absent child");
            if (c) {
                int32_t below = walk(c, n, depth + 1);
                if (below != n->counts[i])
                    fail("stale child count");
                total += below;
            }
            if (i < k)
                sequence.push_back(V(n->elements[i]));
        }
        return total;
    }
    void fail(const char* what)
    {
        if (error.empty())
            error = what;
    }
};

// Checks the invariants and that the tree holds exactly `expected` in order.
void expect_tree(const CountedTree* tree, const std::vector<intptr_t>& expected)
{
    // An empty tree has a null root, never a node without elements, so the walk is skipped. A
    // failed ASSERT here ends only this helper; the calling test carries on.
    TreeChecker check;
    int32_t total = tree->root ? check.walk(tree->root, nullptr, 0) : 0;
    ASSERT_EQ(check.error, "");
    ASSERT_EQ(total, tree_count(tree));
    ASSERT_EQ(int32_t(expected.size()), tree_count(tree));
    ASSERT_EQ(check.sequence, expected);
}

}  // namespace

TEST(CountedTree, EmptyTreeYieldsNothing)
{
    // Both kinds of tree must answer alike when empty, including tree_remove on a list that has no
    // comparator.
    for (TreeComparator cmp : {TreeComparator(nullptr), TreeComparator(compare_values)}) {
        CountedTreePtr t = tree_create_owned(cmp);
        int32_t pos = 77;
        EXPECT_EQ(tree_count(t.get()), 0);
        EXPECT_EQ(tree_get_at(t.get(), 0), nullptr);
        EXPECT_EQ(tree_find(t.get(), E(1), compare_values), nullptr);
        EXPECT_EQ(tree_find_relative_index(t.get(), nullptr, nullptr, TreeRelation::less, &pos), nullptr);
        EXPECT_EQ(tree_find_relative_index(t.get(), E(1), compare_values, TreeRelation::greater, &pos), nullptr);
        EXPECT_EQ(tree_remove_at(t.get(), 0), nullptr);
        EXPECT_EQ(tree_remove(t.get(), E(1)), nullptr);
        EXPECT_EQ(pos, 77);  // untouched when nothing is returned
        EXPECT_EQ(t->root, nullptr);
    }
}

TEST(CountedTree, FourthInsertSplitsTheRoot)
{
    CountedTreePtr t = tree_create_owned(compare_values);
    // Three elements just fill one node.
    for (intptr_t v : {1, 2, 3})
        tree_add(t.get(), E(v));
    ASSERT_TRUE(t->root && !t->root->children[0]);  // still one leaf
    tree_add(t.get(), E(4));

    const TreeNode* root = t->root;
    // The split sends the third element up: 1 and 2 stay on the left, 4 goes right. The root's
    // counts are then 2 and 1, which with its own element make 4.
    EXPECT_EQ(V(root->elements[0]), 3);
    EXPECT_EQ(root->elements[1], nullptr);
    ASSERT_TRUE(root->children[0] && root->children[1]);
    EXPECT_EQ(V(root->children[0]->elements[0]), 1);
    EXPECT_EQ(V(root->children[0]->elements[1]), 2);
    EXPECT_EQ(V(root->children[1]->elements[0]), 4);
    EXPECT_EQ(root->children[1]->elements[1], nullptr);
    EXPECT_EQ(root->counts[0], 2);
    EXPECT_EQ(root->counts[1], 1);
    expect_tree(t.get(), {1, 2, 3, 4});
}

TEST(CountedTree, SortedAddRefusesDuplicatesAndIndexedOperations)
{
    CountedTreePtr t = tree_create_owned(compare_values);
    EXPECT_EQ(tree_add(t.get(), E(5)), E(5));
    EXPECT_EQ(tree_add(t.get(), E(9)), E(9));

    // An equal element is reported through the element already present.
    int present = 5, other = 5;
    // Compares what the pointers refer to, so two equal elements can have different addresses.
    // With E() equal values are the same handle, and the test could not tell which one came back.
    CountedTreePtr by_address = tree_create_owned([](void* k, void* e) {
        int a = *static_cast<int*>(k), b = *static_cast<int*>(e);
        return a < b ? -1 : a > b ? 1 : 0;
    });
    EXPECT_EQ(tree_add(by_address.get(), &present), &present);
    EXPECT_EQ(tree_add(by_address.get(), &other), &present);
    EXPECT_EQ(tree_count(by_address.get()), 1);

    // The result looks the same as for a successful add; only the expect_tree below shows that no
    // second 5 went in.
    EXPECT_EQ(tree_add(t.get(), E(5)), E(5));
    EXPECT_EQ(tree_add_at(t.get(), E(7), 0), nullptr);  // positional insert into a sorted tree
    expect_tree(t.get(), {5, 9});

    CountedTreePtr list = tree_create_owned(nullptr);
    EXPECT_EQ(tree_add(list.get(), E(1)), nullptr);  // sorted insert into a list
    EXPECT_EQ(tree_count(list.get()), 0);
}

TEST(CountedTree, PositionalInsertBounds)
{
    CountedTreePtr t = tree_create_owned(nullptr);
    // An insert position may be 0 up to and including the count, so an empty list takes only 0.
    EXPECT_EQ(tree_add_at(t.get(), E(1), 1), nullptr);
    EXPECT_EQ(tree_add_at(t.get(), E(2), 0), E(2));  // first element
    EXPECT_EQ(tree_add_at(t.get(), E(3), 1), E(3));  // append
    EXPECT_EQ(tree_add_at(t.get(), E(1), 0), E(1));  // prepend
    EXPECT_EQ(tree_add_at(t.get(), E(4), -1), nullptr);
    // With three elements, 3 would still append and 4 is the first position refused. Reading and
    // removing stop one earlier, at 2.
    EXPECT_EQ(tree_add_at(t.get(), E(4), 4), nullptr);
    EXPECT_EQ(tree_get_at(t.get(), -1), nullptr);
    EXPECT_EQ(tree_get_at(t.get(), 3), nullptr);
    EXPECT_EQ(tree_remove_at(t.get(), 3), nullptr);
    EXPECT_EQ(tree_remove_at(t.get(), -1), nullptr);
    expect_tree(t.get(), {1, 2, 3});
}

TEST(CountedTree, RemovingTheOnlyElementEmptiesTheTree)
{
    CountedTreePtr t = tree_create_owned(compare_values);
    tree_add(t.get(), E(42));
    // A key that is absent must leave the 42 in place for the next line.
    EXPECT_EQ(tree_remove(t.get(), E(41)), nullptr);
    EXPECT_EQ(tree_remove(t.get(), E(42)), E(42));
    EXPECT_EQ(t->root, nullptr);
    EXPECT_EQ(tree_count(t.get()), 0);
    EXPECT_EQ(tree_add(t.get(), E(7)), E(7));
    expect_tree(t.get(), {7});
}

TEST(CountedTree, RelativeSearch)
{
    CountedTreePtr t = tree_create_owned(compare_values);
    // Ten elements, so value v sits at position v / 10 - 1.
    for (intptr_t v = 10; v <= 100; v += 10)
        tree_add(t.get(), E(v));

    struct Case {
        intptr_t key;  // 0: no key
        TreeRelation rel;
        intptr_t want;  // 0: none
        // Counts only when an element is wanted; otherwise the position passed in must keep its
        // -99.
        int32_t pos;
    };
    // clang-format off
    const Case cases[] = {
        {0, TreeRelation::less, 100, 9},
        {0, TreeRelation::greater, 10, 0},
        {0, TreeRelation::equal, 0, 0},
        {30, TreeRelation::equal, 30, 2},
        {35, TreeRelation::equal, 0, 0},
        {30, TreeRelation::less, 20, 1},
        {30, TreeRelation::less_or_equal, 30, 2},
        {30, TreeRelation::greater, 40, 3},
        {30, TreeRelation::greater_or_equal, 30, 2},
        {35, TreeRelation::less, 30, 2},
        {35, TreeRelation::less_or_equal, 30, 2},
        {35, TreeRelation::greater, 40, 3},
        {35, TreeRelation::greater_or_equal, 40, 3},
        {5, TreeRelation::less, 0, 0},
        {10, TreeRelation::less, 0, 0},
        {5, TreeRelation::greater_or_equal, 10, 0},
        {105, TreeRelation::greater, 0, 0},
        {100, TreeRelation::greater, 0, 0},
        {105, TreeRelation::less_or_equal, 100, 9},
    };
    // clang-format on
    for (const Case& c : cases) {
        int32_t pos = -99;
        // No comparator is passed, so the tree's own order applies. Without a key, less gives the
        // last element and greater the first, while a key of 35 falls between 30 at position 2 and
        // 40 at position 3.
        void* got = tree_find_relative_index(t.get(), c.key ? E(c.key) : nullptr, nullptr, c.rel, &pos);
        EXPECT_EQ(V(got), c.want) << "key " << c.key << " relation " << int(c.rel);
        EXPECT_EQ(pos, c.want ? c.pos : -99) << "key " << c.key << " relation " << int(c.rel);
    }
}

TEST(CountedTree, SearchWithAKeyOfAnotherKind)
{
    struct Record {
        int number;
        const char* name;
    };
    // Declared before the tree, so the records outlive the pointers it holds. They go in as 3, 1,
    // 2 and sort to 1, 2, 3, which puts "b" at position 1.
    Record records[] = {{3, "c"}, {1, "a"}, {2, "b"}};
    CountedTreePtr t = tree_create_owned(
        [](void* k, void* e) { return static_cast<Record*>(k)->number - static_cast<Record*>(e)->number; });
    for (Record& r : records)
        tree_add(t.get(), &r);
    int wanted = 2;
    // The key is an int and the element a Record, so the argument order matters. The comparator
    // must also rank elements the way the tree's own does, or the search would go astray.
    auto by_number = [](void* k, void* e) { return *static_cast<int*>(k) - static_cast<Record*>(e)->number; };
    Record* found = static_cast<Record*>(tree_find(t.get(), &wanted, by_number));
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, "b");
    int32_t pos = -1;
    EXPECT_EQ(tree_find_relative_index(t.get(), &wanted, by_number, TreeRelation::equal, &pos), found);
    EXPECT_EQ(pos, 1);
}

TEST(CountedTree, RemovingFromTheMiddleOfALongListShiftsLaterPositions)
{
    CountedTreePtr t = tree_create_owned(nullptr);
    const int n = 5000;
    for (int i = 0; i < n; i++)
        tree_add_at(t.get(), E(i + 1), i);
    EXPECT_EQ(V(tree_remove_at(t.get(), 2500)), 2501);
    ASSERT_EQ(tree_count(t.get()), n - 1);
    // Position 2499 still holds 2500, while position 2500 now holds 2502.
    for (int i = 0; i < n - 1; i++)
        ASSERT_EQ(V(tree_get_at(t.get(), i)), i < 2500 ? i + 1 : i + 2) << i;
    std::vector<intptr_t> expected;
    for (int i = 0; i < n; i++)
        if (i != 2500)
            expected.push_back(i + 1);
    expect_tree(t.get(), expected);
}

// Random operations on an indexed list, checked against a vector after
// every step. Small value ranges force many splits, borrows and merges.
TEST(CountedTree, IndexedListMatchesAVectorUnderRandomOperations)
{
    // Fixed seeds make a failing run repeatable.
    for (unsigned seed = 1; seed <= 4; seed++) {
        std::mt19937 rng(seed);
        CountedTreePtr t = tree_create_owned(nullptr);
        std::vector<intptr_t> model;
        // Values are not reused within a run, so a misplaced element cannot pass for another.
        intptr_t next_value = 1;
        for (int step = 0; step < 3000; step++) {
            int n = int(model.size());
            // Grow for a while, then shrink to empty, then grow again.
            bool grow = (step / 750) % 2 == 0;
            // Inserts are 7 in 10 while growing and 2 in 10 while shrinking. On average 750 steps
            // gain about 300 elements and the next 750 could lose 450, enough to drain the list.
            int op = int(rng() % 10);
            if ((grow && op < 7) || (!grow && op < 2) || n == 0) {
                // n + 1 choices, so that appending at the end is drawn too.
                int pos = int(rng() % unsigned(n + 1));
                ASSERT_EQ(tree_add_at(t.get(), E(next_value), pos), E(next_value));
                model.insert(model.begin() + pos, next_value++);
            } else {
                int pos = int(rng() % unsigned(n));
                ASSERT_EQ(V(tree_remove_at(t.get(), pos)), model[size_t(pos)]);
                model.erase(model.begin() + pos);
            }
            // A full walk costs time in proportion to the tree, so large trees get one every
            // seventh step. Small ones are walked each time, as the root comes, goes and splits
            // there.
            if (step % 7 == 0 || model.size() < 20)
                expect_tree(t.get(), model);
            if (!model.empty()) {
                int pos = int(rng() % model.size());
                ASSERT_EQ(V(tree_get_at(t.get(), pos)), model[size_t(pos)]);
            }
        }
        expect_tree(t.get(), model);
    }
}

// Random adds, removals and relative searches on a sorted tree, checked
// against a std::set.
TEST(CountedTree, SortedTreeMatchesASetUnderRandomOperations)
{
    for (unsigned seed = 1; seed <= 4; seed++) {
        std::mt19937 rng(seed * 7919);
        CountedTreePtr t = tree_create_owned(compare_values);
        std::set<intptr_t> model;
        for (int step = 0; step < 4000; step++) {
            // Only 300 possible values, so adding one already present and removing one that is
            // absent both come up often.
            intptr_t v = 1 + intptr_t(rng() % 300);
            bool grow = (step / 1000) % 2 == 0;
            int op = int(rng() % 10);
            // Adds take 6 in 10 while growing and 3 in 10 while shrinking. Rolls of 8 and 9 remove
            // by position, the remaining ones by value.
            if ((grow && op < 6) || (!grow && op < 3)) {
                model.insert(v);
                // Holds for a duplicate as well: the tree returns the equal element it has, and
                // the set ignores the insert.
                EXPECT_EQ(tree_add(t.get(), E(v)), E(v));
            } else if (op < 8 || model.empty()) {
                void* removed = tree_remove(t.get(), E(v));
                // erase returns how many it removed, 1 or 0, so this line both updates the model
                // and picks the expected result.
                EXPECT_EQ(V(removed), model.erase(v) ? v : 0);
            } else {
                int pos = int(rng() % model.size());
                auto it = std::next(model.begin(), pos);
                // Removing by position works on a sorted tree, unlike inserting by position, since
                // it cannot upset the order.
                ASSERT_EQ(V(tree_remove_at(t.get(), pos)), *it);
                model.erase(it);
            }

            // One relative search per step, against the model.
            std::vector<intptr_t> sorted(model.begin(), model.end());
            TreeRelation rel = TreeRelation(rng() % 5);
            intptr_t key = 1 + intptr_t(rng() % 300);
            // lower is the first value not below the key, upper the first above it. For {10, 20,
            // 30} and key 20 they are at 1 and 2, so less wants index 0, less_or_equal 1, greater
            // 2 and greater_or_equal 1.
            auto lower = std::lower_bound(sorted.begin(), sorted.end(), key);
            auto upper = std::upper_bound(sorted.begin(), sorted.end(), key);
            intptr_t want_index = -1;
            switch (rel) {
            case TreeRelation::equal:
                if (lower != sorted.end() && *lower == key)
                    want_index = lower - sorted.begin();
                break;
            case TreeRelation::less:
                // When nothing lies below the key, lower is at 0 and the index becomes -1, which
                // already means none.
                want_index = (lower - sorted.begin()) - 1;
                break;
            case TreeRelation::less_or_equal:
                want_index = (upper - sorted.begin()) - 1;
                break;
            case TreeRelation::greater:
                want_index = upper == sorted.end() ? -1 : upper - sorted.begin();
                break;
            case TreeRelation::greater_or_equal:
                want_index = lower == sorted.end() ? -1 : lower - sorted.begin();
                break;
            }
            int32_t pos = -1;
            void* got = tree_find_relative_index(t.get(), E(key), nullptr, rel, &pos);
            if (want_index < 0) {
                ASSERT_EQ(got, nullptr) << "key " << key << " relation " << int(rel);
            } else {
                ASSERT_EQ(V(got), sorted[size_t(want_index)]) << "key " << key << " relation " << int(rel);
                // The position must agree too, which tests the stored counts and not just the
                // order of the elements.
                ASSERT_EQ(pos, want_index);
            }
            if (step % 11 == 0)
                expect_tree(t.get(), sorted);
        }
        expect_tree(t.get(), std::vector<intptr_t>(model.begin(), model.end()));
    }
}
