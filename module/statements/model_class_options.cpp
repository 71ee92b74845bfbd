// The CLASS statement's options applied to the model specification: the
// defaults after the slash and the per-variable settings in parentheses,
// both kept on the PROC node, copied into every CLASS variable record; the
// response, when it is a CLASS variable, takes its ORDER=, REF= and
// DESCENDING from them unless the PROC statement gave them already.
#include <algorithm>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/statements/model_setup.h"
#include "module/statements/parse_state.h"
#include "module/frame/text.h"
#include "module/model/design_records.h"

using namespace model_setup;

namespace {

// PROC node slots of the CLASS options: (all variables, per-variable
// positions, per-variable values).
constexpr int32_t kParamAll = 5, kParamPos = 3, kParamVal = 4;
// In each group, the first slot holds the defaults after the slash. The Pos and Val slots run in
// parallel, so entry i of one belongs to entry i of the other.
constexpr int32_t kOrderAll = 8, kOrderPos = 6, kOrderVal = 7;
constexpr int32_t kRefAll = 12, kRefPos = 9, kRefVal = 10, kRefTexts = 11;
constexpr int32_t kDescAll = 15, kDescPos = 13, kDescVal = 14;
constexpr int32_t kCprefixAll = 18, kCprefixPos = 16, kCprefixVal = 17;
constexpr int32_t kLprefixAll = 21, kLprefixPos = 19, kLprefixVal = 20;
constexpr int32_t kMissingAll = 24, kMissingPos = 22, kMissingVal = 23;

// Every result is non-zero, which matters because an order of 0 means "not set yet" in the code
// below. A code outside -1 to -3 gives 'M'.
int32_t order_letter(int32_t code) {
  switch (code) {
    case -1: return 'D';
    case -2: return 'F';
    case -3: return 'I';
    default: return 'M';
  }
}

// Typed reads of the PROC node's slots. The readers do not check the index, so callers must bound
// i by count(), and by the smaller of the two counts for a Pos/Val pair.
struct Lists {
  const StatementNode* proc;
  int32_t count(int32_t n) const { return slot_count(proc, n); }
  int32_t code(int32_t n, int32_t i) const { return slot_ints(proc, n)[i]; }
  double number(int32_t n, int32_t i) const { return slot_doubles(proc, n)[i]; }
};

}  // namespace

// Each option is applied in two passes, defaults to all records and then per-variable entries, so
// the specific setting wins; swapping the passes would erase it. The response's order, reference
// and descending fields are written only while they are still 0, so a value already there is kept.
void apply_class_statement_options(DesignSpec* spec, ResponseBlock* response, int32_t proc_missing) {
  ParseState* ps = current_parse_state();
  const StatementNode* proc = ps != nullptr ? ps->first : nullptr;
  if (spec == nullptr) return;
  const Lists L{proc};
  const int32_t n = spec->class_count;
  DesignVariable* vars = spec->classes;
  // Zero-based index of the response among the CLASS variables, or -1 when it is not one of them.
  // With -1 no valid position can match, since position - 1 is at least 0.
  const int32_t resp = response->class_index != nullptr ? *response->class_index : -1;
  // A per-variable position (1-based) names variable position - 1.
  auto var_at = [&](int32_t position) -> DesignVariable* {
    // With n = 3, position 3 gives vars[2], while 0 and 4 give null and the callers skip the
    // entry.
    return position >= 1 && position <= n ? &vars[position - 1] : nullptr;
  };

  // 1. PARAM= for all variables.
  bool glm = false;
  for (int32_t i = 0; i < L.count(kParamAll); ++i) {
    const int32_t code = L.code(kParamAll, i);
    // Code -6 is GLM. It clears the full-rank flag of the whole specification, which coding()
    // later turns into c->coding = 1. Other codes are stored negated, so -2 becomes coding 2; with
    // several entries the last one sets the default.
    if (code == -6) {
      spec->default_param = kParamEffect;
      spec->flags &= static_cast<uint8_t>(~kSpecFullRank);
      glm = true;
    } else {
      spec->default_param = -code;
    }
  }
  for (int32_t i = 0; i < n; ++i)
    if (vars[i].param == 0) vars[i].param = spec->default_param;
  // 2. PARAM= per variable (a per-variable GLM is ignored).
  const int32_t param_entries = std::min(L.count(kParamPos), L.count(kParamVal));
  for (int32_t i = 0; i < param_entries; ++i) {
    const int32_t code = L.code(kParamVal, i);
    // GLM changes a flag shared by the whole design, so it cannot be set for a single variable;
    // the variable keeps the coding it got above.
    if (code == -6) continue;
    if (DesignVariable* v = var_at(L.code(kParamPos, i))) v->param = -code;
  }

  // 3-4. ORDER=
  for (int32_t i = 0; i < L.count(kOrderAll); ++i) {
    spec->default_order = order_letter(L.code(kOrderAll, i));
    if (*response->order == 0 && resp >= 0) *response->order = spec->default_order;
  }
  // Unlike PARAM=, a default order overwrites whatever the record held, but only when there is
  // one.
  for (int32_t i = 0; i < n; ++i)
    if (spec->default_order != 0) vars[i].order = spec->default_order;
  const int32_t order_entries = std::min(L.count(kOrderPos), L.count(kOrderVal));
  for (int32_t i = 0; i < order_entries; ++i) {
    const int32_t position = L.code(kOrderPos, i);
    DesignVariable* v = var_at(position);
    if (v == nullptr) continue;
    v->order = order_letter(L.code(kOrderVal, i));
    // The response is matched by its zero-based index, hence position - 1.
    if (*response->order == 0 && position - 1 == resp) *response->order = v->order;
  }

  // 5-7. REF=
  for (int32_t i = 0; i < L.count(kRefAll); ++i) {
    const int32_t code = L.code(kRefAll, i);
    if (*response->ref_code == 0 && resp >= 0) *response->ref_code = code;
    spec->default_ref = code;
  }
  // Done for every variable even without a REF= default, so the records always start from
  // spec->default_ref.
  for (int32_t i = 0; i < n; ++i) vars[i].ref_index = spec->default_ref;
  const int32_t ref_entries = std::min(L.count(kRefPos), L.count(kRefVal));
  // The texts have a counter of their own because only by-value entries use one. With codes first,
  // by-value, by-value, entries 1 and 2 read texts 0 and 1.
  int32_t text_counter = 0;
  for (int32_t i = 0; i < ref_entries; ++i) {
    const int32_t position = L.code(kRefPos, i);
    const int32_t code = L.code(kRefVal, i);
    DesignVariable* v = var_at(position);
    if (v == nullptr) continue;
    if (*response->ref_code == 0 && position - 1 == resp) *response->ref_code = code;
    v->ref_index = code;
    if (code == kRefByValue) {
      int32_t length = 0;
      const char* text = host_get_token_text_at(slot(proc, kRefTexts), text_counter++, &length);
      if (text != nullptr) {
        // The record keeps its own copy, because the token text is read-only and the left
        // justification works on the buffer it is given.
        char* copy = static_cast<char*>(spec_alloc(length + 1LL));
        std::memcpy(copy, text, static_cast<size_t>(length));
        int32_t out_length = 0, out_start = 0;
        justify_text_in_field(copy, length, 'L', &out_length, &out_start);
        v->ref_text = copy;
      }
    }
  }
  // 8. ORDINAL coding counts from the first level.
  for (int32_t i = 0; i < n; ++i)
    if (vars[i].param == kParamOrdinal) vars[i].ref_index = kRefFirst;

  // 9-10. DESCENDING
  for (int32_t i = 0; i < L.count(kDescAll); ++i) {
    if (*response->descending == 0 && resp >= 0) *response->descending = 1;
    spec->default_descending = 1;
  }
  for (int32_t i = 0; i < n; ++i) vars[i].descending = spec->default_descending;
  const int32_t desc_entries = std::min(L.count(kDescPos), L.count(kDescVal));
  for (int32_t i = 0; i < desc_entries; ++i) {
    const int32_t position = L.code(kDescPos, i);
    DesignVariable* v = var_at(position);
    if (v == nullptr) continue;
    if (*response->descending == 0 && position - 1 == resp) *response->descending = 1;
    // The presence of the entry is enough; its value is not read and only its count limits the
    // loop.
    v->descending = 1;
  }

  // 11-12. CPREFIX= and LPREFIX=
  auto prefixes = [&](int32_t all, int32_t pos, int32_t val, int32_t* def, int32_t DesignVariable::*field) {
    *def = -1;
    // -1 stays when no default is given. Numbers are cut to integers, so 8.9 becomes 8, and the
    // last one wins.
    for (int32_t i = 0; i < L.count(all); ++i) *def = static_cast<int32_t>(L.number(all, i));
    for (int32_t i = 0; i < n; ++i) vars[i].*field = *def;
    const int32_t entries = std::min(L.count(pos), L.count(val));
    for (int32_t i = 0; i < entries; ++i)
      if (DesignVariable* v = var_at(L.code(pos, i))) v->*field = static_cast<int32_t>(L.number(val, i));
  };
  // The member pointer selects the record field, so both options share the same default and
  // override passes.
  prefixes(kCprefixAll, kCprefixPos, kCprefixVal, &spec->default_cprefix, &DesignVariable::cprefix);
  prefixes(kLprefixAll, kLprefixPos, kLprefixVal, &spec->default_lprefix, &DesignVariable::lprefix);

  // 13-14. MISSING; polynomial codings cannot treat missing as a level.
  spec->default_missing = proc_missing;
  for (int32_t i = 0; i < L.count(kMissingAll); ++i)
    if (L.code(kMissingAll, i) != 0) spec->default_missing = 1;
  for (int32_t i = 0; i < n; ++i) vars[i].missing = spec->default_missing;
  const int32_t missing_entries = std::min(L.count(kMissingPos), L.count(kMissingVal));
  for (int32_t i = 0; i < missing_entries; ++i)
    if (L.code(kMissingVal, i) != 0)
      if (DesignVariable* v = var_at(L.code(kMissingPos, i))) v->missing = 1;
  // This must follow both the PARAM= and the MISSING passes, since it judges the final
  // combination. The message appears once, however many variables were changed.
  bool cleared = false;
  for (int32_t i = 0; i < n; ++i) {
    if (vars[i].missing && (vars[i].param == kParamPolynomial || vars[i].param == kParamOrthPoly)) {
      vars[i].missing = 0;
      cleared = true;
    }
  }
  if (cleared) host_issue_message(372, 602);
  // 15.
  if (glm && L.count(kParamPos) > 0) host_issue_message(372, 586);
}
