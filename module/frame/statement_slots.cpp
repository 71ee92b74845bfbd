// Readers of a statement node's option-value slots (see statement_slots.h).
#include "module/frame/statement_slots.h"

#include <cstring>

namespace statement_slots {

// The other slot readers here fetch their slot through this check, so a null node, a node without
// slots or a number out of range becomes null instead of a stray address. highest_slot is itself
// readable: with 4, numbers 0 to 4 pass and 5 gives null.
const OptionValueSlot* slot(const StatementNode* node, int32_t n) {
  if (node == nullptr || node->slots == nullptr || n < 0 || n > node->highest_slot) return nullptr;
  return &node->slots[n];
}

bool slot_given(const StatementNode* node, int32_t n) {
  const OptionValueSlot* s = slot(node, n);
  return s != nullptr && s->kind != kSlotAbsent;
}

double slot_number(const StatementNode* node, int32_t n, double absent) {
  const OptionValueSlot* s = slot(node, n);
  if (s == nullptr || s->kind == kSlotAbsent) return absent;
  // A keyword slot carries its code in the same number field, so both kinds are read alike; a slot
  // of another kind gives the caller's absent value.
  if (s->kind == kSlotNumber || s->kind == kSlotKeyword) return s->value.number;
  return absent;
}

int32_t slot_count(const StatementNode* node, int32_t n) {
  const OptionValueSlot* s = slot(node, n);
  if (s == nullptr || s->kind == kSlotAbsent || s->second == nullptr) return 0;
  // The list member of the value is read for these list kinds alone. The 0 given otherwise is what
  // makes slot_ints and slot_doubles return null.
  switch (s->kind) {
    case kSlotVariableList:
    case kSlotCodeList:
    case kSlotNumberList:
    case kSlotTextList:
    case kSlotNameList:
    case kSlotEffectList:
      return s->value.list.count;
    default:
      return 0;
  }
}

// The element type is not checked against the slot's kind, so the caller must know that this
// slot's list holds int32 elements.
const int32_t* slot_ints(const StatementNode* node, int32_t n) {
  return slot_count(node, n) > 0 ? static_cast<const int32_t*>(slot(node, n)->second) : nullptr;
}

const double* slot_doubles(const StatementNode* node, int32_t n) {
  return slot_count(node, n) > 0 ? static_cast<const double*>(slot(node, n)->second) : nullptr;
}

const char* slot_text(const StatementNode* node, int32_t n, int32_t* length) {
  const OptionValueSlot* s = slot(node, n);
  *length = 0;
  if (s == nullptr || s->second == nullptr) return nullptr;
  const uint8_t* block = nullptr;
  if (s->kind == kSlotText) {
    block = static_cast<const uint8_t*>(s->second);
  } else if (s->kind == kSlotTextList && s->value.list.count > 0) {
    block = static_cast<const uint8_t*>(static_cast<void* const*>(s->second)[0]);
  }
  if (block == nullptr) return nullptr;
  // The block starts with a two-byte length and the characters follow it. The copy avoids an
  // unaligned read, and callers must go by the length.
  uint16_t len;
  std::memcpy(&len, block, 2);
  *length = len;
  return reinterpret_cast<const char*>(block + 2);
}

bool flag(const StatementNode* node, int32_t bit) { return node != nullptr && statement_flag(node, bit); }

}  // namespace statement_slots
