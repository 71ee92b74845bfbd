// Threaded height-balanced trees: intrusive AVL trees whose empty child links
// are threads to the in-order neighbours, so a set can be walked in key order
// from any node with no stack and without touching the root. The caller owns
// every node (the header first, its record behind it); the tree only links,
// finds, removes and walks. Keys are a signed 32-bit integer or a run of bytes
// at a byte offset inside the node.
#pragma once
#include <cstdint>

// A link word: an even value is a child; an odd value is a thread whose value
// without the low bit is the in-order neighbour, and 1 alone means none.
struct ThreadedAvlNode {
  uintptr_t left;
  uintptr_t right;
  int16_t balance;  // -1 left subtree higher, 0 equal, +1 right higher
};

// Links `node` in and returns it, or returns the node already present with an
// equal key (the new node is then left untouched).
ThreadedAvlNode* insert_avl_by_int(ThreadedAvlNode** root, ThreadedAvlNode* node, int32_t key_offset);
ThreadedAvlNode* insert_avl_by_bytes(ThreadedAvlNode** root, ThreadedAvlNode* node, int32_t key_offset,
                                     int32_t key_length);
// The node whose key equals the given one, or null (also for a null root).
ThreadedAvlNode* find_avl_by_int(ThreadedAvlNode* root, const int32_t* key, int32_t key_offset);
ThreadedAvlNode* find_avl_by_bytes(ThreadedAvlNode* root, const void* key, int32_t key_offset, int32_t key_length);
// Unlinks the node with that key and returns it with both links cleared to
// null, or null when no node has the key.
ThreadedAvlNode* delete_avl_by_int(ThreadedAvlNode** root, const int32_t* key, int32_t key_offset);
// The smallest node (null for a null root), and the in-order successor (null
// after the largest node).
ThreadedAvlNode* first_avl_node(ThreadedAvlNode* root);
ThreadedAvlNode* next_avl_node(ThreadedAvlNode* node);
