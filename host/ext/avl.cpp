// The host's AVL services: insertion into and flattening of the intrusive
// height-balanced trees whose node header the module shares.
#include <cstring>
#include <vector>

#include "host/log/log.h"
#include "host/vector/services.h"

namespace hostimpl {

ZTreeNode* host_avl_insert(ZTreeNode** root, ZTreeNode* node, int32_t key_length, int32_t key_offset) {
  return ztree_detail::insert(
      root, node,
      [&](const ZTreeNode* a, const ZTreeNode* b) {
        return std::memcmp(reinterpret_cast<const unsigned char*>(a) + key_offset,
                           reinterpret_cast<const unsigned char*>(b) + key_offset, static_cast<size_t>(key_length));
      },
      [] { host::log::write(host::log::kError, 0, 0, "Internal error: AVL insert met an inconsistent key order."); });
}

int64_t host_avl_flatten(ZTreeNode** root) {
  std::vector<ZTreeNode*> order;
  std::vector<ZTreeNode*> stack;
  for (ZTreeNode* p = *root; p != nullptr || !stack.empty();) {
    if (p != nullptr) {
      stack.push_back(p);
      p = p->left;
    } else {
      p = stack.back();
      stack.pop_back();
      order.push_back(p);
      p = p->right;
    }
  }
  ZTreeNode* next = nullptr;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    (*it)->left = next;   // the first word now links the list
    next = *it;
  }
  *root = next;
  return static_cast<int64_t>(order.size());
}

}  // namespace hostimpl
