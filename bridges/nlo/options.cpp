// The option block's defaults and the NLOPTIONS statement.
#include <bit>
#include <cmath>
#include <cstring>

#include "bridges/nlo/nlo.h"

namespace nlo {

double missing() { return std::bit_cast<double>(0xFFFFD10000000000ull); }
bool is_missing(double v) { return std::isnan(v); }

void set_default_options(NloOptions* o) {
  for (double& c : o->criteria) c = missing();
  o->max_iterations = o->max_function_calls = o->singular = o->ridge_init = o->instep = o->max_step = missing();
  o->min_iterations = o->restart = o->fsize = o->xsize = o->max_time = missing();
  o->init_mark = kNloInitMark;
}

bool technique_supported(int32_t t) {
  switch (t) {
    case kNloTrureg: case kNloNewrap: case kNloNrridg: case kNloOldrap: case kNloDbldog: case kNloQuanew:
    case kNloCongra: case kNloNmsimp: case kNloNmsim2:
      return true;
    default:
      return false;
  }
}

namespace {
const OptionValueSlot* slot(const StatementNode* n, int32_t i) {
  if (!n || !n->slots || i > n->highest_slot || !n->slots[i].given) return nullptr;
  return &n->slots[i];
}
void number(const StatementNode* n, int32_t i, double* out) {
  if (const OptionValueSlot* s = slot(n, i)) *out = s->kind == kSlotAbsent ? missing() : s->value.number;
}
}  // namespace

// Copies the bridge's block into the run frame's block and applies the
// statement there; a technique this library cannot use for a likelihood
// (least squares, quadratic or linear programming, NONE) marks the
// statement refused.
int32_t parse_nloptions(OptimizerBridge*, void* frame_block, StatementNode* node, void* bridge_block) {
  auto* o = static_cast<NloOptions*>(frame_block);
  if (bridge_block != frame_block) std::memcpy(frame_block, bridge_block, sizeof(NloOptions));
  o->nloptions_seen = 1;
  if (const OptionValueSlot* s = slot(node, 41)) o->technique = static_cast<int32_t>(s->value.number);
  if (const OptionValueSlot* s = slot(node, 42)) o->update = static_cast<int32_t>(s->value.number);
  static constexpr int32_t kCriterionSlots[kNloCriteria] = {1, 2, 3, 4, 12, 20, 45, 11, 19};
  for (int32_t c = 0; c < kNloCriteria; ++c) number(node, kCriterionSlots[c], &o->criteria[c]);
  number(node, 31, &o->max_iterations);
  number(node, 30, &o->max_function_calls);
  number(node, 39, &o->singular);
  number(node, 25, &o->instep);
  number(node, 32, &o->max_step);
  number(node, 34, &o->min_iterations);
  number(node, 37, &o->restart);
  number(node, 17, &o->fsize);
  number(node, 46, &o->xsize);
  number(node, 33, &o->max_time);
  // NOPRINT of the statement silences the bridge's iteration history.
  if (statement_flag(node, 8)) o->init_mark = 0;
  o->refused = (o->technique != 0 && !technique_supported(o->technique)) ? kNloRefused : 0;
  return 0;
}

}  // namespace nlo
