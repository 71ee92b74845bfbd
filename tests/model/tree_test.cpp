// Height-balanced trees: random inserts, finds and in-order visits checked
// against std::set with the balance invariant; visits that end early; the
// key kinds; and the host's AVL insert and flatten on the same node header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "host/host.h"
#include "host/pool/pool.h"
#include "module/frame/host_access.h"
#include "module/model/tree.h"
#include "tests/support/host_fixture.h"

namespace {

// Exercises intrusive balanced trees, whose links and balance sit in a ZTreeNode header at the
// start of each caller-owned record. Keys are found by byte offset and compared either through a
// callback or by the length argument alone. The tests insert records, recompute subtree heights
// against the stored balances, and compare in-order visits with sorted reference data. A visit
// keeps its progress in the tree itself and borrows the root's fields until it finishes or
// end_ztree_iteration() is called, so checks of the root come after that point.
struct IntNode {
  ZTreeNode header;
  int32_t key;
  int32_t payload;
};
// The offset counts from the start of the record. Since the header is the first member, a node
// pointer can be cast back to its record.
constexpr int32_t kKeyOffset = offsetof(IntNode, key);

struct DoubleNode {
  ZTreeNode header;
  double key;
};

struct TextNode {
  ZTreeNode header;
  char key[8];
};

// Height of a subtree; fails the test when a balance field is wrong.
int height(const ZTreeNode* n) {
  if (n == nullptr) return 0;
  const int l = height(n->left), r = height(n->right);
  // Balance is right height minus left height, so a node with only a right leaf holds 1. The
  // expectation does not stop the recursion, so every wrong node is reported.
  EXPECT_EQ(n->balance, r - l);
  EXPECT_LE(std::abs(r - l), 1);
  return 1 + std::max(l, r);
}

// Runs the visit until it returns null, which also puts the root back, so the same tree can be
// visited again.
std::vector<int32_t> visit(ZTreeNode* root) {
  std::vector<int32_t> keys;
  for (ZTreeNode* n = next_ztree_node(root); n != nullptr; n = next_ztree_node(root))
    keys.push_back(reinterpret_cast<IntNode*>(n)->key);
  return keys;
}

class ZTree : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
  // Sized once up front, because the tree links point into these elements and a reallocation would
  // leave them dangling.
  std::vector<IntNode> nodes = std::vector<IntNode>(5000);
  ZTreeNode* root = nullptr;
};

TEST_F(ZTree, RandomInsertsFindsAndVisitsAgreeWithStdSet) {
  std::mt19937 rng(7);
  // Only 4001 different keys exist for 5000 inserts, so at least 999 of them are duplicates.
  std::uniform_int_distribution<int32_t> key(-2000, 2000);
  std::set<int32_t> reference;
  for (size_t i = 0; i < nodes.size(); ++i) {
    IntNode& n = nodes[i];
    n.key = key(rng);
    n.payload = static_cast<int32_t>(i);
    ZTreeNode* got = insert_ztree_node(&root, &n.header, 4, kKeyOffset, compare_int_keys);
    ASSERT_NE(got, nullptr);
    const bool fresh = reference.insert(n.key).second;
    // A new key returns the node just passed in, while a duplicate returns the node already in the
    // tree.
    EXPECT_EQ(got == &n.header, fresh) << "key " << n.key;
    EXPECT_EQ(reinterpret_cast<IntNode*>(got)->key, n.key);
  }
  const int h = height(root);
  // The height limit of an AVL tree is about 1.44 times log2(n + 2). With all 4001 keys present
  // this allows at most 17 levels.
  EXPECT_LE(h, 1.45 * std::log2(reference.size() + 2));
  EXPECT_EQ(visit(root), std::vector<int32_t>(reference.begin(), reference.end()));
  // The probes run past the inserted range on both sides, so certain misses are tested along with
  // hits.
  for (int32_t k = -2100; k <= 2100; k += 7) {
    IntNode probe{};
    probe.key = k;
    ZTreeNode* found = find_ztree_node(&root, &probe, 4, kKeyOffset, compare_int_keys);
    EXPECT_EQ(found != nullptr, reference.count(k) == 1) << k;
    if (found) {
      EXPECT_EQ(reinterpret_cast<IntNode*>(found)->key, k);
    }
  }
}

TEST_F(ZTree, DuplicateInsertLeavesTreeAndNewNodeUntouched) {
  for (int i = 0; i < 10; ++i) {
    nodes[i].key = i;
    insert_ztree_node(&root, &nodes[i].header, 4, kKeyOffset, compare_int_keys);
  }
  IntNode dup{};
  dup.key = 4;
  // Marker values that an insert would overwrite if it linked this node. The pointer is only
  // compared, never followed.
  dup.header.left = reinterpret_cast<ZTreeNode*>(0x1);
  dup.header.balance = 5;
  const ZTreeNode* before_root = root;
  EXPECT_EQ(insert_ztree_node(&root, &dup.header, 4, kKeyOffset, compare_int_keys), &nodes[4].header);
  EXPECT_EQ(root, before_root);
  EXPECT_EQ(dup.header.left, reinterpret_cast<ZTreeNode*>(0x1));
  EXPECT_EQ(dup.header.balance, 5);
  height(root);
}

TEST_F(ZTree, AscendingAndDescendingInsertsStayBalanced) {
  for (int direction : {1, -1}) {
    // The second direction reuses the same records with their old links, so insert has to
    // initialise the header itself.
    root = nullptr;
    for (int i = 0; i < 1023; ++i) {
      nodes[i].key = direction * i;
      insert_ztree_node(&root, &nodes[i].header, 4, kKeyOffset, compare_int_keys);
    }
    EXPECT_EQ(height(root), 10);  // a perfect tree of 1023 nodes
    const auto keys = visit(root);
    ASSERT_EQ(keys.size(), 1023u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  }
}

TEST_F(ZTree, VisitsOfEmptyAndSingleNodeTrees) {
  EXPECT_EQ(next_ztree_node(nullptr), nullptr);
  nodes[0].key = 3;
  insert_ztree_node(&root, &nodes[0].header, 4, kKeyOffset, compare_int_keys);
  EXPECT_EQ(next_ztree_node(root), root);
  EXPECT_EQ(next_ztree_node(root), nullptr);
  // After the closing null the root must again look like a leaf, with no trace of the visit.
  EXPECT_EQ(root->left, nullptr);
  EXPECT_EQ(root->balance, 0);
}

TEST_F(ZTree, EndingAVisitEarlyRestoresTheRoot) {
  for (int i = 0; i < 50; ++i) {
    // 37 and 50 share no factor, so every key from 0 to 49 appears exactly once, in the order 0,
    // 37, 24, 11 and so on.
    nodes[i].key = (i * 37) % 50;
    insert_ztree_node(&root, &nodes[i].header, 4, kKeyOffset, compare_int_keys);
  }
  // Copied while no visit is running, since a running visit changes the root.
  const ZTreeNode saved = *root;
  for (int stop_after : {1, 2, 25, 49}) {
    ZTreeNode* n = nullptr;
    for (int i = 0; i < stop_after; ++i) n = next_ztree_node(root);
    // Keys start at 0, so the node reached after n steps holds n - 1.
    EXPECT_EQ(reinterpret_cast<IntNode*>(n)->key, stop_after - 1);
    EXPECT_EQ(root->balance, kZTreeVisitMark);
    end_ztree_iteration(root);
    EXPECT_EQ(root->left, saved.left);
    EXPECT_EQ(root->right, saved.right);
    EXPECT_EQ(root->balance, saved.balance);
    IntNode probe{};
    probe.key = 3;
    // A search needs the real root links, so it confirms that the tree is usable again after each
    // early end.
    EXPECT_NE(find_ztree_node(&root, &probe, 4, kKeyOffset, compare_int_keys), nullptr);
  }
  end_ztree_iteration(root);  // idle: nothing changes
  EXPECT_EQ(root->left, saved.left);
  EXPECT_EQ(root->balance, saved.balance);
  EXPECT_EQ(visit(root).size(), 50u);
}

TEST_F(ZTree, VisitWithoutStackMemoryReturnsNullAndLeavesTree) {
  nodes[0].key = 1;
  nodes[1].key = 2;
  insert_ztree_node(&root, &nodes[0].header, 4, kKeyOffset, compare_int_keys);
  insert_ztree_node(&root, &nodes[1].header, 4, kKeyOffset, compare_int_keys);
  const ZTreeNode saved = *root;
  // Makes the visit fail to get its stack memory. The injection is reset and the failure flag
  // cleared below, before the last visit needs memory again.
  host::pool::fail_allocation_after(1);
  EXPECT_EQ(next_ztree_node(root), nullptr);
  host::pool::fail_allocation_after(0);
  host::pool::clear_alloc_failed_flag();
  EXPECT_EQ(root->left, saved.left);
  EXPECT_EQ(root->balance, saved.balance);
  EXPECT_EQ(visit(root), (std::vector<int32_t>{1, 2}));
}

TEST_F(ZTree, DoubleAndByteKeysWithoutCallback) {
  std::vector<DoubleNode> d(6);
  // The value -1.0 occurs twice, so six inserts leave five nodes.
  const double keys[] = {2.5, -1.0, 7.0, 0.0, -1.0, 3.25};
  ZTreeNode* droot = nullptr;
  for (size_t i = 0; i < 6; ++i) {
    d[i].key = keys[i];
    // With no callback, length -1 selects comparison as doubles; a positive length, as used for
    // the text keys below, compares that many bytes.
    insert_ztree_node(&droot, &d[i].header, -1, offsetof(DoubleNode, key), nullptr);
  }
  std::vector<double> seen;
  for (ZTreeNode* n = next_ztree_node(droot); n; n = next_ztree_node(droot)) seen.push_back(reinterpret_cast<DoubleNode*>(n)->key);
  EXPECT_EQ(seen, (std::vector<double>{-1.0, 0.0, 2.5, 3.25, 7.0}));

  // Byte keys compare unsigned: 0xE9 sorts after 'z'.
  std::vector<TextNode> t(4);
  const char* texts[] = {"b", "\xE9", "a", "z"};
  ZTreeNode* troot = nullptr;
  for (size_t i = 0; i < 4; ++i) {
    // All eight bytes take part in the comparison, so the rest of the field is filled with blanks.
    std::memset(t[i].key, ' ', 8);
    std::memcpy(t[i].key, texts[i], std::strlen(texts[i]));
    insert_ztree_node(&troot, &t[i].header, 8, offsetof(TextNode, key), nullptr);
  }
  std::string order;
  for (ZTreeNode* n = next_ztree_node(troot); n; n = next_ztree_node(troot)) order += reinterpret_cast<TextNode*>(n)->key[0];
  EXPECT_EQ(order, "abz\xE9");
}

TEST_F(ZTree, RecordStringsCompareAsBlankPadded) {
  struct S {
    ZTreeNode h;
    char text[8];
  } a{}, b{};
  std::strcpy(a.text, "AB");
  std::strcpy(b.text, "AB  ");
  EXPECT_EQ(compare_record_strings(&a, &b, 0, offsetof(S, text)), 0);
  std::strcpy(b.text, "A");
  EXPECT_GT(compare_record_strings(&a, &b, 0, offsetof(S, text)), 0);  // 'B' after the padding blank
  std::strcpy(b.text, "ABC");
  // The C is compared with a padding blank, which sorts lower, so AB comes first.
  EXPECT_LT(compare_record_strings(&a, &b, 0, offsetof(S, text)), 0);
}

TEST_F(ZTree, HostAvlInsertAndFlattenShareTheNodeHeader) {
  std::mt19937 rng(3);
  std::vector<TextNode> t(300);
  std::set<std::string> reference;
  ZTreeNode* troot = nullptr;
  for (auto& n : t) {
    // Seven digits and the terminator fill the field exactly. Leading zeros make byte order agree
    // with numeric order.
    std::snprintf(n.key, sizeof n.key, "%07u", static_cast<unsigned>(rng() % 500));
    ZTreeNode* got = host_avl_insert(&troot, &n.header, 7, offsetof(TextNode, key));
    EXPECT_EQ(got == &n.header, reference.insert(std::string(n.key, 7)).second);
  }
  height(troot);
  // The module's visit walks the host-built tree.
  size_t count = 0;
  for (ZTreeNode* n = next_ztree_node(troot); n; n = next_ztree_node(troot)) ++count;
  EXPECT_EQ(count, reference.size());
  EXPECT_EQ(host_avl_flatten(&troot), static_cast<int64_t>(reference.size()));
  std::vector<std::string> listed;
  // Flattening turns the left links into an ascending list, so it must come after the height check
  // and the visit, which need the tree shape.
  for (ZTreeNode* n = troot; n; n = n->left) listed.emplace_back(reinterpret_cast<TextNode*>(n)->key, 7);
  EXPECT_EQ(listed, std::vector<std::string>(reference.begin(), reference.end()));
}

}  // namespace
