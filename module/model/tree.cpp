// Height-balanced trees: insertion (shared with the host's AVL services),
// search, and the in-order visit whose stack block stands in for the root
// while the visit runs, so a visit needs no per-node memory.
#include "module/model/tree.h"

#include <cstring>

#include "module/frame/host_access.h"

namespace {

// The visit stack. Its first three words mirror a node header: while a visit
// runs, the root's left link points here and the block stands for the root
// on the stack, holding the root's real children and balance.
struct ZTreeVisitStack {
  // Must keep the layout of ZTreeNode's links and balance, because the visit casts this block to a
  // node and reads `left` and `right` through it.
  ZTreeNode* left;
  ZTreeNode* right;
  int64_t balance;
  ZTreeNode* sentinel;                 // empty-stack marker (null)
  // Has to follow `sentinel` directly: `top` starts at the sentinel's address, and the first push
  // steps from there into entries[0].
  ZTreeNode* entries[kZTreeStackDepth];
  ZTreeNode** top;
};

int32_t compare_nodes(const void* a, const void* b, int32_t key_length, int32_t key_offset, ZTreeCompare compare) {
  if (compare != nullptr) return compare(a, b, key_length, key_offset);
  const auto* pa = static_cast<const unsigned char*>(a) + key_offset;
  const auto* pb = static_cast<const unsigned char*>(b) + key_offset;
  // The sign of the difference decides, so a gap of 0.3 still orders the keys, where a cast to int
  // would make them equal.
  if (key_length < 0) {
    double x, y;
    std::memcpy(&x, pa, sizeof x);
    std::memcpy(&y, pb, sizeof y);
    const double diff = x - y;
    return diff < 0 ? -1 : (diff > 0 ? 1 : 0);
  }
  return std::memcmp(pa, pb, static_cast<size_t>(key_length));
}

// Puts back the two root fields the visit overwrote; the root's right link was never changed. Both
// are read from the block, so it is freed last.
void finish_visit(ZTreeNode* root, ZTreeVisitStack* stack) {
  root->left = stack->left;
  root->balance = static_cast<int16_t>(stack->balance);
  free_from_pool(g_service_vector->global_pool, stack);
}

}  // namespace

ZTreeNode* insert_ztree_node(ZTreeNode** root, ZTreeNode* node, int32_t key_length, int32_t key_offset,
                             ZTreeCompare compare) {
  return ztree_detail::insert(
      root, node,
      [&](const ZTreeNode* a, const ZTreeNode* b) {
        return compare_nodes(a, b, key_length, key_offset, compare);
      },
      [] { host_internal_error("ztrebld: invalid compare"); });
}

// The probe is laid out like a record: its key is read at the same `key_offset` as a node's.
// Returns null for an empty tree or an absent key.
ZTreeNode* find_ztree_node(ZTreeNode** root, const void* probe, int32_t key_length, int32_t key_offset,
                           ZTreeCompare compare) {
  ZTreeNode* p = *root;
  while (p != nullptr) {
    const int32_t c = compare_nodes(probe, p, key_length, key_offset, compare);
    if (c == 0) return p;
    p = c < 0 ? p->left : p->right;
  }
  return nullptr;
}

// Returns the smallest unvisited node. Between calls the root's left link and balance are
// borrowed, so the tree must not be searched or changed until the visit ends, and the node last
// returned must stay intact because its right link is read next. Null also comes back when the
// stack block can't be allocated, with the root untouched.
ZTreeNode* next_ztree_node(ZTreeNode* root) {
  if (root == nullptr) return nullptr;
  ZTreeVisitStack* stack;
  ZTreeNode* push;
  if (root->balance != kZTreeVisitMark) {
    stack = static_cast<ZTreeVisitStack*>(
        pool_alloc(g_service_vector->global_pool, sizeof(ZTreeVisitStack), kPoolRememberPlain));
    if (stack == nullptr) return nullptr;
    stack->left = root->left;
    stack->right = root->right;
    stack->balance = root->balance;
    stack->sentinel = nullptr;
    stack->top = &stack->sentinel;
    // The mark tells later calls that a visit is running, so a tree can have just one visit at a
    // time.
    root->balance = kZTreeVisitMark;
    root->left = reinterpret_cast<ZTreeNode*>(stack);
    push = reinterpret_cast<ZTreeNode*>(stack);
  } else {
    stack = reinterpret_cast<ZTreeVisitStack*>(root->left);
    // The node returned last is still on top. It is popped now and its right subtree comes next;
    // for the root, the block supplies that right link.
    ZTreeNode* last = *stack->top;
    --stack->top;
    push = last->right;
  }
  // Pushes the whole left spine, leaving the smallest remaining node on top. With root 2 and
  // children 1 and 3, the first call pushes the block, then 1, and returns 1.
  for (; push != nullptr; push = push->left) {
    if (stack->top == &stack->entries[kZTreeStackDepth - 1]) {
      host_internal_error("ZTREORD: overflow stack");
      stack->top = &stack->sentinel;
      finish_visit(root, stack);
      return nullptr;
    }
    *++stack->top = push;
  }
  if (stack->top != &stack->sentinel) {
    ZTreeNode* top = *stack->top;
    // The block on top means it is the root's turn, so the caller gets the real root.
    return top == reinterpret_cast<ZTreeNode*>(stack) ? root : top;
  }
  finish_visit(root, stack);
  return nullptr;
}

// Does nothing when no visit is running, so it may also follow a visit that ran to its end.
void end_ztree_iteration(ZTreeNode* root) {
  if (root == nullptr || root->balance != kZTreeVisitMark) return;
  finish_visit(root, reinterpret_cast<ZTreeVisitStack*>(root->left));
}

// Integers are compared by value, since a byte comparison would misplace negative ones. Bytes
// beyond the last whole group of four are ignored.
int32_t compare_int_keys(const void* a, const void* b, int32_t key_length, int32_t key_offset) {
  const auto* pa = static_cast<const unsigned char*>(a) + key_offset;
  const auto* pb = static_cast<const unsigned char*>(b) + key_offset;
  for (int32_t i = 0; i < key_length / 4; ++i) {
    int32_t x, y;
    std::memcpy(&x, pa + 4 * i, 4);
    std::memcpy(&y, pb + 4 * i, 4);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int32_t compare_record_strings(const void* a, const void* b, int32_t /*key_length*/, int32_t key_offset) {
  const auto* pa = static_cast<const unsigned char*>(a) + key_offset;
  const auto* pb = static_cast<const unsigned char*>(b) + key_offset;
  for (;;) {
    // A text that has ended keeps yielding blanks while its pointer stays on the terminator, so
    // "AB" equals "AB  ", and "A" sorts after "A" followed by a tab.
    const unsigned char x = *pa ? *pa : ' ';
    const unsigned char y = *pb ? *pb : ' ';
    if (x != y) return x < y ? -1 : 1;
    if (*pa == 0 && *pb == 0) return 0;
    if (*pa) ++pa;
    if (*pb) ++pb;
  }
}
