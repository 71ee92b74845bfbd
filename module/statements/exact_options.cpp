// EXACTOPTIONS(...) of the PROC statement and the EXACTOPTIONS statement:
// fills the engine's settings from the options, the MODEL convergence options and the registry values
// EXACTMETHOD, EXACTONDISK and SEED, checking the counts against the 32-bit
// range the engine keeps them in.
#include <cstdio>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/frame/registry.h"
#include "module/frame/statement_slots.h"
#include "module/numeric/random.h"
#include "module/statements/exact_setup.h"
#include "platform/exact_bridge.h"

namespace {

using namespace statement_slots;

constexpr double kIntLimit = 2147483647.0;

int32_t out_of_range(const char* option, double bound) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", bound);
  host_issue_message(372, 716, static_cast<int32_t>(std::strlen(option)), option, static_cast<int32_t>(std::strlen(text)), text);
  return kStopDataSetError;
}

int32_t read_int(const char* name, int32_t fallback, int32_t* out) {
  return get_registry_int(kRegistryKey, kRegistryKeyLength, name, static_cast<int32_t>(std::strlen(name)), fallback, 0, out);
}

}  // namespace

// MIDPFACTOR=: the first value is the weight of the observed statistic's
// probability in every mid p-value and mid-p limit. PROPORTIONAL (kept as
// -1) and a second value have no use here: a WARNING says so, and the
// factor used is the first value, 0.5 when none is given.
void settle_midp_factors(const StatementNode* node, int32_t first, int32_t second, const char* where, double factors[2]) {
  const int32_t length = static_cast<int32_t>(std::strlen(where));
  if (slot_given(node, first) && slot_number(node, first, 0.5) < 0) {
    host_issue_message(372, 5894, length, where);
    factors[0] = 0.5;
    factors[1] = 1.0;
    return;
  }
  if (!slot_given(node, second)) return;
  host_issue_message(372, 5895, length, where, factors[1], factors[0]);
  factors[1] = 1.0;
}

int32_t apply_exact_options(ProcedureContext* c, StatementNode* proc, StatementNode* statement, int32_t exact_level) {
  if (exact_level > 1) return 0;
  host_issue_message(372, 1246, exact_level);
  ExactEngine* e = c->exact_engine;
  if (e && e->operations && e->operations->options_begin) e->operations->options_begin(e);
  ExactSettings dummy{};
  ExactSettings* s = e && e->settings ? e->settings : &dummy;
  // Each option is read from the EXACTOPTIONS statement when it gives it,
  // else from EXACTOPTIONS(...) of the PROC statement; the two forms keep
  // the same option in different slots (-1: the form has no such option).
  const StatementNode* p = proc && statement_flag(proc, 10) ? proc : nullptr;
  auto given = [&](int32_t proc_slot, int32_t statement_slot) {
    return (statement && statement_slot >= 0 && slot_given(statement, statement_slot)) ||
           (p && proc_slot >= 0 && slot_given(p, proc_slot));
  };
  auto number = [&](int32_t proc_slot, int32_t statement_slot, double absent) {
    if (statement && statement_slot >= 0 && slot_given(statement, statement_slot))
      return slot_number(statement, statement_slot, absent);
    return p && proc_slot >= 0 ? slot_number(p, proc_slot, absent) : absent;
  };
  auto option_flag = [&](int32_t proc_bit, int32_t statement_bit) {
    return (statement && statement_bit >= 0 && flag(statement, statement_bit)) || (p && proc_bit >= 0 && flag(p, proc_bit));
  };
  s->mlogit_only = option_flag(13, 3);
  s->add_observations = option_flag(24, 6);
  s->fconv = c->fconv == -1 ? 1e-8 : c->fconv;
  s->absfconv = c->absfconv;
  s->xconv = c->xconv;
  s->fconv = number(-1, 16, s->fconv);
  s->absfconv = number(-1, 17, s->absfconv);
  s->xconv = number(-1, 18, s->xconv);
  s->tolerance = number(49, 10, 1e-8);
  s->singular = c->singular;
  // MIDPFACTOR= is taken whole from the form that gives it, the statement's
  // first, so that a value of one form never pairs with the other's.
  s->midp[0] = 0.5;
  s->midp[1] = 1.0;
  if (statement && (slot_given(statement, 11) || slot_given(statement, 12))) {
    s->midp[0] = slot_number(statement, 11, 0.5);
    s->midp[1] = slot_number(statement, 12, 1.0);
    settle_midp_factors(statement, 11, 12, "the EXACTOPTIONS statement", s->midp);
  } else if (p && (slot_given(p, 50) || slot_given(p, 51))) {
    s->midp[0] = slot_number(p, 50, 0.5);
    s->midp[1] = slot_number(p, 51, 1.0);
    settle_midp_factors(p, 50, 51, "EXACTOPTIONS of the PROC statement", s->midp);
  }
  s->memory_fraction = number(52, 13, 0.5);
  s->configure = static_cast<int32_t>(number(106, 24, 0));
  s->debug = static_cast<int32_t>(number(90, 15, 0));
  s->max_time = static_cast<int32_t>(number(36, 2, 604800));
  s->max_iterations = c->maxiter;
  s->rescale = static_cast<int32_t>(number(57, 14, 0));
  s->status_time = static_cast<int32_t>(number(39, 5, 0));
  s->sort = option_flag(15, 5) ? 0 : static_cast<int32_t>(number(38, 4, 1));
  s->midp_request = given(50, 11) || given(51, 12) ? 1 : 0;
  const OptionValueSlot* suffix = statement && slot_given(statement, 3) ? slot(statement, 3) : p ? slot(p, 37) : nullptr;
  s->suffix_data = suffix && suffix->kind == kSlotDataSet ? suffix->value.pointer : nullptr;
  // Method: the registry value wins over METHOD=.
  int32_t registry_method = -1;
  int32_t method = -1;
  if (read_int("EXACTMETHOD", -1, &registry_method) == kRegistryRead)
    method = registry_method >= 0 && registry_method <= 3 ? registry_method : -1;
  else if (given(43, 6))
    method = static_cast<int32_t>(number(43, 6, -1));
  s->method = method + 1;
  const bool sampling = s->method == kExactMethodNetworkMc || s->method == kExactMethodMcmc;
  s->subsets = sampling ? option_flag(25, 7) : 0;
  if (s->method != kExactMethodMcmc) {
    int32_t on_disk = 0;
    if (get_registry_bool(kRegistryKey, kRegistryKeyLength, "EXACTONDISK", 11, 0, 0, &on_disk) != kRegistryRead)
      on_disk = option_flag(12, 2);
    s->on_disk = on_disk ? 1 : 0;
  }
  const double n = number(46, 7, 0);
  if (sampling) {
    if (n >= kIntLimit) return out_of_range("N=", kIntLimit);
    s->sample_size = n <= 0 ? 10000 : static_cast<int32_t>(n);
  }
  if (s->method == kExactMethodMcmc) {
    s->max_swaps = static_cast<int32_t>(number(104, 19, 2));
    const double burn = number(102, 20, 0);
    if (burn >= kIntLimit) return out_of_range("NBI=", kIntLimit);
    s->burn_in = burn > 0 ? static_cast<int32_t>(burn) : 0;
    const double candidates = number(103, 21, 1000000);
    s->max_candidates = candidates < 1 ? 1000000 : candidates;
    const double thin = number(105, 22, 0);
    if (thin < n / 2 && thin < kIntLimit) s->thinning = thin > 1 ? static_cast<int32_t>(thin) : 1;
    else if (thin > 1) return out_of_range("NTHIN=", static_cast<double>(static_cast<int64_t>(n / 2)));
  }
  const double seed_value = number(47, 8, 0);
  if (seed_value >= kIntLimit) return out_of_range("SEED=", kIntLimit);
  int32_t seed = 0;
  if (seed_value > 0) seed = static_cast<int32_t>(seed_value);
  else if (read_int("SEED", 0, &seed) != kRegistryRead) seed = 0;
  init_random_seed(&seed, kSeedSetStart);
  if (seed_value < 0) host_issue_message(372, 157);
  s->seed = seed;
  if (e) e->seed = seed;
  const double status_n = number(48, 9, 0);
  if (status_n >= kIntLimit) return out_of_range("STATUSN=", kIntLimit);
  s->status_count = static_cast<int32_t>(status_n);
  return 0;
}
