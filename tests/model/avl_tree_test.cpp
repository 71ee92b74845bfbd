// Threaded AVL trees: random inserts and removals checked against std::set
// with the balance, height and thread invariants after every step; the shapes
// the removal rules fix (predecessor or successor replacement); byte keys.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "module/model/avl_tree.h"

namespace {

struct IntNode {
  ThreadedAvlNode header;
  int32_t key;
};
constexpr int32_t kOff = offsetof(IntNode, key);

int32_t key_of(const ThreadedAvlNode* n) { return reinterpret_cast<const IntNode*>(n)->key; }
bool thread(uintptr_t l) { return (l & 1U) != 0; }
ThreadedAvlNode* target(uintptr_t l) { return reinterpret_cast<ThreadedAvlNode*>(l & ~uintptr_t{1}); }

// Height of the subtree; checks balance factors, key order and that every
// thread leads to the true in-order neighbour (lo and hi: the neighbours
// outside this subtree, null at the ends).
int check(ThreadedAvlNode* n, ThreadedAvlNode* lo, ThreadedAvlNode* hi) {
  int hl = 0, hr = 0;
  if (thread(n->left)) {
    EXPECT_EQ(target(n->left), lo);
  } else {
    ThreadedAvlNode* c = target(n->left);
    EXPECT_LT(key_of(c), key_of(n));
    hl = check(c, lo, n);
  }
  if (thread(n->right)) {
    EXPECT_EQ(target(n->right), hi);
  } else {
    ThreadedAvlNode* c = target(n->right);
    EXPECT_GT(key_of(c), key_of(n));
    hr = check(c, n, hi);
  }
  EXPECT_EQ(n->balance, hr - hl) << "key " << key_of(n);
  return 1 + std::max(hl, hr);
}

std::vector<int32_t> walk(ThreadedAvlNode* root) {
  std::vector<int32_t> keys;
  for (ThreadedAvlNode* n = first_avl_node(root); n != nullptr; n = next_avl_node(n)) keys.push_back(key_of(n));
  return keys;
}

TEST(ThreadedAvlTree, RandomInsertsAndRemovalsKeepEveryInvariant) {
  std::mt19937 rng(20261214);
  for (int round = 0; round < 20; ++round) {
    std::vector<IntNode> nodes(200);
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i].key = static_cast<int32_t>(i) - 50;
    ThreadedAvlNode* root = nullptr;
    std::set<int32_t> expected;
    std::uniform_int_distribution<int> pick(0, 199);
    for (int step = 0; step < 600; ++step) {
      const int i = pick(rng);
      const int32_t key = nodes[static_cast<size_t>(i)].key;
      if (rng() % 3 != 0) {
        if (expected.count(key) != 0) continue;  // the node is linked already
        ThreadedAvlNode* got = insert_avl_by_int(&root, &nodes[static_cast<size_t>(i)].header, kOff);
        ASSERT_EQ(got, &nodes[static_cast<size_t>(i)].header);
        expected.insert(key);
      } else {
        ThreadedAvlNode* got = delete_avl_by_int(&root, &key, kOff);
        if (expected.erase(key) != 0) {
          ASSERT_EQ(got, &nodes[static_cast<size_t>(i)].header);
          EXPECT_EQ(got->left, 0U);
          EXPECT_EQ(got->right, 0U);
        } else {
          ASSERT_EQ(got, nullptr);
        }
      }
      ASSERT_EQ(walk(root), std::vector<int32_t>(expected.begin(), expected.end()));
      if (root != nullptr) check(root, nullptr, nullptr);
      if (::testing::Test::HasFailure()) return;
      for (int32_t k : {key, key + 1})
        EXPECT_EQ(find_avl_by_int(root, &k, kOff) != nullptr, expected.count(k) != 0);
    }
  }
}

TEST(ThreadedAvlTree, ShapesOfInsertAndRemoval) {
  IntNode n[8];
  for (int i = 0; i < 8; ++i) n[i].key = i;
  ThreadedAvlNode* root = nullptr;
  EXPECT_EQ(first_avl_node(root), nullptr);
  EXPECT_EQ(find_avl_by_int(root, &n[1].key, kOff), nullptr);
  insert_avl_by_int(&root, &n[1].header, kOff);
  EXPECT_EQ(n[1].header.left, 1U);
  EXPECT_EQ(n[1].header.right, 1U);
  EXPECT_EQ(first_avl_node(root), &n[1].header);
  EXPECT_EQ(next_avl_node(root), nullptr);
  // A duplicate key returns the present node and leaves the new one alone.
  IntNode dup{{7, 9, 5}, 1};
  EXPECT_EQ(insert_avl_by_int(&root, &dup.header, kOff), &n[1].header);
  EXPECT_EQ(dup.header.left, 7U);
  EXPECT_EQ(dup.header.balance, 5);
  for (int i = 2; i <= 7; ++i) insert_avl_by_int(&root, &n[i].header, kOff);
  EXPECT_EQ(root, &n[4].header);  // 1..7 ascending: a perfect tree
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(n[i].header.balance, 0);
  check(root, nullptr, nullptr);

  const int32_t absent = 9;
  EXPECT_EQ(delete_avl_by_int(&root, &absent, kOff), nullptr);
  EXPECT_EQ(walk(root), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  // Balance 0 with two children: the predecessor takes the place.
  const int32_t four = 4;
  delete_avl_by_int(&root, &four, kOff);
  EXPECT_EQ(root, &n[3].header);
  check(root, nullptr, nullptr);
  const int32_t three = 3, two = 2;
  EXPECT_EQ(n[3].header.balance, 0);
  delete_avl_by_int(&root, &three, kOff);
  EXPECT_EQ(root, &n[2].header);
  // Root 2 now leans right: its successor 5 takes the place.
  EXPECT_EQ(n[2].header.balance, 1);
  delete_avl_by_int(&root, &two, kOff);
  EXPECT_EQ(root, &n[5].header);
  check(root, nullptr, nullptr);
  EXPECT_EQ(walk(root), (std::vector<int32_t>{1, 5, 6, 7}));
  for (int32_t k : {1, 5, 6, 7}) delete_avl_by_int(&root, &k, kOff);
  EXPECT_EQ(root, nullptr);
}

TEST(ThreadedAvlTree, ByteKeysCompareAsUnsignedBytes) {
  struct Named {
    ThreadedAvlNode header;
    char name[4];
  };
  constexpr int32_t off = offsetof(Named, name);
  Named a{{}, {'a', 'b', 'c', 0}}, b{{}, {'a', 'b', '\xe9', 0}}, c{{}, {'A', 'z', 'z', 0}}, again{{}, {'a', 'b', 'c', 0}};
  ThreadedAvlNode* root = nullptr;
  for (Named* x : {&a, &b, &c}) EXPECT_EQ(insert_avl_by_bytes(&root, &x->header, off, 3), &x->header);
  EXPECT_EQ(insert_avl_by_bytes(&root, &again.header, off, 3), &a.header);
  std::vector<ThreadedAvlNode*> order;
  for (ThreadedAvlNode* x = first_avl_node(root); x != nullptr; x = next_avl_node(x)) order.push_back(x);
  EXPECT_EQ(order, (std::vector<ThreadedAvlNode*>{&c.header, &a.header, &b.header}));  // 0xe9 sorts last
  EXPECT_EQ(find_avl_by_bytes(root, "ab\xe9", off, 3), &b.header);
  EXPECT_EQ(find_avl_by_bytes(root, "abd", off, 3), nullptr);
}

}  // namespace
