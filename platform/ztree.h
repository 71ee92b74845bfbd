// The node header of the intrusive height-balanced (AVL) trees that the
// module keeps over its own records and that the host's AVL services build
// too: both sides link the same nodes, so the header and the insertion are
// shared here. The caller allocates every node, header first, its record
// (with the key at a caller-chosen byte offset) right behind.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

struct ZTreeNode {
  ZTreeNode* left;
  ZTreeNode* right;
  int16_t balance;   // -1 left higher, 0 even, +1 right higher; 17 marks a root under a visit
};
static_assert(offsetof(ZTreeNode, left) == 0);
static_assert(offsetof(ZTreeNode, right) == 8);
static_assert(offsetof(ZTreeNode, balance) == 16);
static_assert(sizeof(ZTreeNode) == 24);

constexpr int16_t kZTreeVisitMark = 17;

}  // extern "C"

namespace ztree_detail {

// AVL insertion that remembers the deepest unbalanced node on the path.
// `compare(a, b)` orders two nodes. Returns the node now holding the key: the
// new node when it was linked in, the equal node already present, or null
// after `on_invalid()` when the comparison proved inconsistent.
template <typename Compare, typename Invalid>
ZTreeNode* insert(ZTreeNode** root, ZTreeNode* node, Compare compare, Invalid on_invalid) {
  if (*root == nullptr) {
    node->left = node->right = nullptr;
    node->balance = 0;
    *root = node;
    return node;
  }
  ZTreeNode* balance_parent = nullptr;
  ZTreeNode* balance_point = *root;
  ZTreeNode* p = *root;
  for (;;) {
    const int c = compare(node, p);
    if (c == 0) return p;
    ZTreeNode** link = c < 0 ? &p->left : &p->right;
    if (*link == nullptr) {
      *link = node;
      break;
    }
    if ((*link)->balance != 0) {
      balance_parent = p;
      balance_point = *link;
    }
    p = *link;
  }
  node->left = node->right = nullptr;
  node->balance = 0;

  const int d = compare(node, balance_point) < 0 ? -1 : 1;
  ZTreeNode* child = d < 0 ? balance_point->left : balance_point->right;
  for (p = child; p != node;) {
    const int c = compare(node, p);
    if (c < 0) {
      p->balance = -1;
      p = p->left;
    } else if (c > 0) {
      p->balance = 1;
      p = p->right;
    } else {
      on_invalid();
      return nullptr;
    }
  }

  const int b = balance_point->balance;
  if (b == 0) {
    balance_point->balance = static_cast<int16_t>(d);
    return node;
  }
  balance_point->balance = 0;
  if (b == -d) return node;

  ZTreeNode* top;
  if (child->balance == d) {
    if (d < 0) {
      balance_point->left = child->right;
      child->right = balance_point;
    } else {
      balance_point->right = child->left;
      child->left = balance_point;
    }
    child->balance = 0;
    top = child;
  } else {
    ZTreeNode* g = d < 0 ? child->right : child->left;
    if (d < 0) {
      child->right = g->left;
      g->left = child;
      balance_point->left = g->right;
      g->right = balance_point;
    } else {
      child->left = g->right;
      g->right = child;
      balance_point->right = g->left;
      g->left = balance_point;
    }
    child->balance = 0;
    if (g->balance == d) balance_point->balance = static_cast<int16_t>(-d);
    else if (g->balance == -d) child->balance = static_cast<int16_t>(d);
    g->balance = 0;
    top = g;
  }
  if (balance_parent == nullptr) *root = top;
  else if (balance_parent->right == balance_point) balance_parent->right = top;
  else balance_parent->left = top;
  return node;
}

}  // namespace ztree_detail
