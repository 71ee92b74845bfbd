// Threaded height-balanced trees: insert and find by integer or byte key,
// removal by integer key, and the stackless in-order walk. Inserts and
// removals keep the path from the root in a fixed stack; an AVL tree that
// fits in memory is far shallower than its 90 entries.
#include "module/model/avl_tree.h"

#include <cstring>

namespace {

using Node = ThreadedAvlNode;
constexpr int kPathDepth = 90;

bool is_thread(uintptr_t link) { return (link & 1U) != 0; }
Node* as_node(uintptr_t link) { return reinterpret_cast<Node*>(link & ~static_cast<uintptr_t>(1)); }
uintptr_t child_link(Node* n) { return reinterpret_cast<uintptr_t>(n); }
uintptr_t thread_to(Node* n) { return reinterpret_cast<uintptr_t>(n) | 1U; }
// side 0 is the left link, 1 the right one
uintptr_t& link(Node* n, int side) { return side == 0 ? n->left : n->right; }
int16_t lean(int side) { return side == 0 ? -1 : 1; }

struct IntKey {
  int32_t offset;
  int compare(const void* key, const Node* n) const {
    int32_t a, b;
    std::memcpy(&a, key, sizeof a);
    std::memcpy(&b, reinterpret_cast<const char*>(n) + offset, sizeof b);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
};

struct ByteKey {
  int32_t offset;
  int32_t length;
  int compare(const void* key, const Node* n) const {
    return std::memcmp(key, reinterpret_cast<const char*>(n) + offset, static_cast<size_t>(length));
  }
};

// Rotates around `a`, whose subtree on `side` is two levels higher, and
// returns the new top. Balances are set as an insert needs them; a removal
// whose heavy child is balanced fixes them afterwards.
Node* rotate(Node* a, int side) {
  Node* c = as_node(link(a, side));
  const int16_t b = lean(side);
  if (c->balance != -b) {  // single rotation
    const uintptr_t inner = link(c, 1 - side);
    link(a, side) = is_thread(inner) ? thread_to(c) : inner;
    link(c, 1 - side) = child_link(a);
    a->balance = 0;
    c->balance = 0;
    return c;
  }
  Node* g = as_node(link(c, 1 - side));
  const uintptr_t g_near = link(g, 1 - side);
  const uintptr_t g_far = link(g, side);
  link(a, side) = is_thread(g_near) ? thread_to(g) : g_near;
  link(c, 1 - side) = is_thread(g_far) ? thread_to(g) : g_far;
  link(g, 1 - side) = child_link(a);
  link(g, side) = child_link(c);
  a->balance = g->balance == b ? static_cast<int16_t>(-b) : 0;
  c->balance = g->balance == -b ? b : 0;
  g->balance = 0;
  return g;
}

void replace_child(Node** root, Node** path, const int* sides, int i, Node* top) {
  if (i == 0) *root = top;
  else link(path[i - 1], sides[i - 1]) = child_link(top);
}

template <typename Key>
Node* insert_node(Node** root, Node* node, const Key& key) {
  const void* probe = reinterpret_cast<const char*>(node) + key.offset;
  if (*root == nullptr) {
    node->left = node->right = 1;
    node->balance = 0;
    *root = node;
    return node;
  }
  Node* path[kPathDepth];
  int sides[kPathDepth];
  int depth = 0;
  Node* p = *root;
  for (;;) {
    const int r = key.compare(probe, p);
    if (r == 0) return p;
    const int side = r < 0 ? 0 : 1;
    path[depth] = p;
    sides[depth++] = side;
    if (is_thread(link(p, side))) break;
    p = as_node(link(p, side));
  }
  const int side = sides[depth - 1];
  link(node, side) = link(p, side);  // the parent's neighbour on that side
  link(node, 1 - side) = thread_to(p);
  link(p, side) = child_link(node);
  node->balance = 0;

  for (int i = depth - 1; i >= 0; --i) {
    Node* a = path[i];
    const int16_t d = lean(sides[i]);
    if (a->balance == 0) {
      a->balance = d;
      continue;
    }
    if (a->balance == -d) {
      a->balance = 0;
      return node;
    }
    replace_child(root, path, sides, i, rotate(a, sides[i]));
    return node;
  }
  return node;
}

template <typename Key>
Node* find_node(Node* root, const void* probe, const Key& key) {
  Node* p = root;
  while (p != nullptr) {
    const int r = key.compare(probe, p);
    if (r == 0) return p;
    const uintptr_t next = r < 0 ? p->left : p->right;
    if (is_thread(next)) return nullptr;
    p = as_node(next);
  }
  return nullptr;
}

}  // namespace

ThreadedAvlNode* insert_avl_by_int(ThreadedAvlNode** root, ThreadedAvlNode* node, int32_t key_offset) {
  return insert_node(root, node, IntKey{key_offset});
}

ThreadedAvlNode* insert_avl_by_bytes(ThreadedAvlNode** root, ThreadedAvlNode* node, int32_t key_offset,
                                     int32_t key_length) {
  return insert_node(root, node, ByteKey{key_offset, key_length});
}

ThreadedAvlNode* find_avl_by_int(ThreadedAvlNode* root, const int32_t* key, int32_t key_offset) {
  return find_node(root, key, IntKey{key_offset});
}

ThreadedAvlNode* find_avl_by_bytes(ThreadedAvlNode* root, const void* key, int32_t key_offset, int32_t key_length) {
  return find_node(root, key, ByteKey{key_offset, key_length});
}

ThreadedAvlNode* delete_avl_by_int(ThreadedAvlNode** root, const int32_t* key, int32_t key_offset) {
  const IntKey k{key_offset};
  Node* path[kPathDepth];
  int sides[kPathDepth];
  int depth = 0;
  Node* x = *root;
  for (;;) {
    if (x == nullptr) return nullptr;
    const int r = k.compare(key, x);
    if (r == 0) break;
    const int side = r < 0 ? 0 : 1;
    path[depth] = x;
    sides[depth++] = side;
    if (is_thread(link(x, side))) return nullptr;
    x = as_node(link(x, side));
  }

  const bool left_thread = is_thread(x->left);
  const bool right_thread = is_thread(x->right);
  if (left_thread || right_thread) {
    // At most one child, and then a leaf: splice X out.
    if (left_thread && right_thread) {
      if (depth == 0) *root = nullptr;
      else link(path[depth - 1], sides[depth - 1]) = link(x, sides[depth - 1]);
    } else {
      const int child_side = left_thread ? 1 : 0;
      Node* c = as_node(link(x, child_side));
      link(c, 1 - child_side) = link(x, 1 - child_side);
      if (depth == 0) *root = c;
      else link(path[depth - 1], sides[depth - 1]) = child_link(c);
    }
  } else {
    // Two children: the in-order predecessor (balance 0 or -1) or successor
    // (balance +1) takes X's place.
    const int side = x->balance > 0 ? 1 : 0;
    const int x_entry = depth;
    path[depth] = x;
    sides[depth++] = side;
    Node* y = as_node(link(x, side));
    while (!is_thread(link(y, 1 - side))) {
      path[depth] = y;
      sides[depth++] = 1 - side;
      y = as_node(link(y, 1 - side));
    }
    // X's neighbour on the far side has a thread back to X; it must lead to Y.
    Node* far = as_node(link(x, 1 - side));
    while (!is_thread(link(far, side))) far = as_node(link(far, side));
    link(far, side) = thread_to(y);

    if (depth - 1 == x_entry) {
      // Y is X's own child: it keeps its subtree on `side`.
      link(y, 1 - side) = link(x, 1 - side);
    } else {
      Node* parent = path[depth - 1];
      const uintptr_t y_child = link(y, side);
      link(parent, 1 - side) = is_thread(y_child) ? thread_to(y) : y_child;
      link(y, side) = link(x, side);
      link(y, 1 - side) = link(x, 1 - side);
    }
    y->balance = x->balance;
    if (x_entry == 0) *root = y;
    else link(path[x_entry - 1], sides[x_entry - 1]) = child_link(y);
    path[x_entry] = y;
  }

  // Walk back up; `sides` records the side that lost height.
  for (int i = depth - 1; i >= 0; --i) {
    Node* a = path[i];
    const int lost = sides[i];
    const int16_t d = lean(lost);
    if (a->balance == 0) {
      a->balance = static_cast<int16_t>(-d);
      break;
    }
    if (a->balance == d) {
      a->balance = 0;
      continue;
    }
    Node* s = as_node(link(a, 1 - lost));
    const int16_t s_balance = s->balance;
    Node* top = rotate(a, 1 - lost);
    replace_child(root, path, sides, i, top);
    if (s_balance == 0) {
      a->balance = static_cast<int16_t>(-d);
      s->balance = d;
      break;
    }
  }
  x->left = 0;
  x->right = 0;
  return x;
}

ThreadedAvlNode* first_avl_node(ThreadedAvlNode* root) {
  if (root == nullptr) return nullptr;
  Node* p = root;
  while (p->left > 1) p = as_node(p->left);
  return p;
}

ThreadedAvlNode* next_avl_node(ThreadedAvlNode* node) {
  if (is_thread(node->right)) return as_node(node->right);
  Node* p = as_node(node->right);
  while (!is_thread(p->left)) p = as_node(p->left);
  return p;
}
