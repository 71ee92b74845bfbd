// Set-up of the engine's requests: counts the EXACT and STRATA statements of
// the step and makes one request per EXACT statement from its options
// (label, ESTIMATE=, JOINT, JOINTONLY, ONESIDED, CLTYPE=, ALPHA=,
// MIDPFACTOR=). The parameter indexes of a request are filled per BY group.
#include <cstring>

#include "bridges/exact/engine.h"

namespace exact {

namespace {

// Matches the whole keyword, not a prefix: after the word must come a blank or a NUL, so EXACT
// does not match a keyword that goes on as EXACTOPT. A word as long as the field has no next byte
// to test.
bool keyword_is(const StatementNode* n, const char* word) {
  const size_t length = std::strlen(word);
  if (std::memcmp(n->keyword, word, length) != 0) return false;
  return length == kStatementKeywordBytes || n->keyword[length] == ' ' || n->keyword[length] == '\0';
}

// Gives null alike for a statement without slots, an index past the last slot (highest_slot is
// itself valid) and a slot not given, so callers need one test.
const OptionValueSlot* slot(const StatementNode* n, int32_t index) {
  if (!n->slots || index > n->highest_slot) return nullptr;
  const OptionValueSlot* s = &n->slots[index];
  return s->given ? s : nullptr;
}

double number(const StatementNode* n, int32_t index, double fallback) {
  const OptionValueSlot* s = slot(n, index);
  return s && (s->kind == kSlotNumber || s->kind == kSlotKeyword) ? s->value.number : fallback;
}

}  // namespace

int32_t setup_requests(ExactEngine* e) {
  ExactSettings* s = e->settings;
  ExactRequests* r = e->requests;
  if (!s || !r) return 1;
  r->exact_count = r->strata_count = 0;
  r->first = nullptr;
  // Points at the link to fill next, so requests keep statement order; the zeroed block's null
  // next ends the list.
  ExactRequest** tail = &r->first;
  int32_t ordinal = 0;
  for (StatementNode* n = s->statements; n; n = n->next) {
    if (keyword_is(n, "STRATA")) {
      ++r->strata_count;
      continue;
    }
    if (!keyword_is(n, "EXACT")) continue;
    ++r->exact_count;
    auto* q = static_cast<ExactRequest*>(pool_zeroed(e->pool, sizeof(ExactRequest)));
    if (!q) return 1;
    q->node = n;
    // The text block is a 16-bit length followed by the characters. The label points into that
    // block, so it lasts only as long as the block does; read it with label_length.
    if (const OptionValueSlot* t = slot(n, 2); t && t->kind == kSlotText && t->second) {
      const auto* block = static_cast<const uint8_t*>(t->second);
      uint16_t length = 0;
      std::memcpy(&length, block, sizeof length);
      q->label = reinterpret_cast<const char*>(block + 2);
      q->label_length = length;
    }
    // The bare option gives 1.
    q->estimate = statement_flag(n, 1) ? static_cast<int32_t>(number(n, 4, 1)) : 0;
    q->joint = statement_flag(n, 2);
    q->joint_only = statement_flag(n, 3);
    if (q->joint_only) q->joint = 1;
    q->one_sided = statement_flag(n, 4);
    q->midp_limits = number(n, 7, 0) == 1;
    q->alpha = number(n, 6, s->confidence > 0 ? s->confidence : 0.05);
    q->midp_factor[0] = s->midp[0];
    q->midp_factor[1] = s->midp[1];
    // Either factor given replaces both settings: with slot 8 alone at 0.3, the pair is 0.3 and
    // 1.0, whatever the settings hold.
    if (slot(n, 8) || slot(n, 9)) {
      q->midp_given = 1;
      q->midp_factor[0] = number(n, 8, 0.5);
      q->midp_factor[1] = number(n, 9, 1.0);
    }
    q->flag = 1;
    q->key[0] = ordinal + 1;
    q->key[1] = 0;
    ++ordinal;
    *tail = q;
    tail = &q->next;
  }
  r->conditional = r->strata_count > 0;
  return 0;
}

}  // namespace exact
