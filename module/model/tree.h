// Intrusive height-balanced search trees over caller-owned records (the zt
// trees): the design code keeps level combinations, level unions, generated
// names and lag levels in them. The tree links, finds and visits nodes in key
// order; it never allocates or frees a node. Only an in-order visit takes
// memory: one stack block from the host's global pool per running visit.
#pragma once
#include <cstdint>

#include "platform/ztree.h"

// Orders two records: negative when `a` sorts before `b`, 0 equal, positive after.
using ZTreeCompare = int32_t (*)(const void* a, const void* b, int32_t key_length, int32_t key_offset);

// Key kinds: with a callback the callback decides; without one a negative
// key length means a double key and a positive one that many unsigned bytes.
ZTreeNode* insert_ztree_node(ZTreeNode** root, ZTreeNode* node, int32_t key_length, int32_t key_offset,
                             ZTreeCompare compare);
ZTreeNode* find_ztree_node(ZTreeNode** root, const void* probe, int32_t key_length, int32_t key_offset,
                           ZTreeCompare compare);
// In-order visit: call with the same root until it returns null, or end the
// visit early with end_ztree_iteration.
ZTreeNode* next_ztree_node(ZTreeNode* root);
void end_ztree_iteration(ZTreeNode* root);

// key_length / 4 signed 32-bit integers, compared in order.
int32_t compare_int_keys(const void* a, const void* b, int32_t key_length, int32_t key_offset);
// Zero-terminated texts at the key offset, the shorter padded with blanks.
int32_t compare_record_strings(const void* a, const void* b, int32_t key_length, int32_t key_offset);

// Entries of one visit stack.
constexpr int32_t kZTreeStackDepth = 960;
