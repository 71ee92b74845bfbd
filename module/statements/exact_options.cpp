// EXACTOPTIONS(...) of the PROC statement: fills the engine's settings from
// the sub-options, the MODEL convergence options and the registry values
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

int32_t apply_exact_options(ProcedureContext* c, StatementNode* proc, int32_t exact_level) {
  if (exact_level > 1) return 0;
  host_issue_message(372, 1246, exact_level);
  ExactEngine* e = c->exact_engine;
  if (e && e->operations && e->operations->options_begin) e->operations->options_begin(e);
  ExactSettings dummy{};
  ExactSettings* s = e && e->settings ? e->settings : &dummy;
  s->mlogit_only = flag(proc, 13);
  s->add_observations = flag(proc, 24);
  s->fconv = c->fconv == -1 ? 1e-8 : c->fconv;
  s->absfconv = c->absfconv;
  s->xconv = c->xconv;
  s->tolerance = slot_number(proc, 49, 1e-8);
  s->singular = c->singular;
  s->midp[0] = slot_number(proc, 50, 0.5);
  s->midp[1] = slot_number(proc, 51, 1.0);
  s->memory_fraction = slot_number(proc, 52, 0.5);
  s->configure = static_cast<int32_t>(slot_number(proc, 106, 0));
  s->debug = static_cast<int32_t>(slot_number(proc, 90, 0));
  s->max_time = static_cast<int32_t>(slot_number(proc, 36, 604800));
  s->max_iterations = c->maxiter;
  s->rescale = static_cast<int32_t>(slot_number(proc, 57, 0));
  s->status_time = static_cast<int32_t>(slot_number(proc, 39, 0));
  s->sort = flag(proc, 15) ? 0 : static_cast<int32_t>(slot_number(proc, 38, 1));
  s->midp_request = slot_given(proc, 50) || slot_given(proc, 51) ? 1 : 0;
  const OptionValueSlot* suffix = slot(proc, 37);
  s->suffix_data = suffix && suffix->kind == kSlotDataSet ? suffix->value.pointer : nullptr;
  // Method: the registry value wins over METHOD=.
  int32_t registry_method = -1;
  int32_t method = -1;
  if (read_int("EXACTMETHOD", -1, &registry_method) == kRegistryRead)
    method = registry_method >= 0 && registry_method <= 3 ? registry_method : -1;
  else if (slot_given(proc, 43))
    method = static_cast<int32_t>(slot_number(proc, 43, -1));
  s->method = method + 1;
  const bool sampling = s->method == kExactMethodNetworkMc || s->method == kExactMethodMcmc;
  s->subsets = sampling ? flag(proc, 25) : 0;
  if (s->method != kExactMethodMcmc) {
    int32_t on_disk = 0;
    if (get_registry_bool(kRegistryKey, kRegistryKeyLength, "EXACTONDISK", 11, 0, 0, &on_disk) != kRegistryRead)
      on_disk = flag(proc, 12);
    s->on_disk = on_disk ? 1 : 0;
  }
  const double n = slot_number(proc, 46, 0);
  if (sampling) {
    if (n >= kIntLimit) return out_of_range("N=", kIntLimit);
    s->sample_size = n <= 0 ? 10000 : static_cast<int32_t>(n);
  }
  if (s->method == kExactMethodMcmc) {
    s->max_swaps = static_cast<int32_t>(slot_number(proc, 104, 2));
    const double burn = slot_number(proc, 102, 0);
    if (burn >= kIntLimit) return out_of_range("NBI=", kIntLimit);
    s->burn_in = burn > 0 ? static_cast<int32_t>(burn) : 0;
    const double candidates = slot_number(proc, 103, 1000000);
    s->max_candidates = candidates < 1 ? 1000000 : candidates;
    const double thin = slot_number(proc, 105, 0);
    if (thin < n / 2 && thin < kIntLimit) s->thinning = thin > 1 ? static_cast<int32_t>(thin) : 1;
    else if (thin > 1) return out_of_range("NTHIN=", static_cast<double>(static_cast<int64_t>(n / 2)));
  }
  const double seed_value = slot_number(proc, 47, 0);
  if (seed_value >= kIntLimit) return out_of_range("SEED=", kIntLimit);
  int32_t seed = 0;
  if (seed_value > 0) seed = static_cast<int32_t>(seed_value);
  else if (read_int("SEED", 0, &seed) != kRegistryRead) seed = 0;
  init_random_seed(&seed, kSeedSetStart);
  if (seed_value < 0) host_issue_message(372, 157);
  s->seed = seed;
  if (e) e->seed = seed;
  const double status_n = slot_number(proc, 48, 0);
  if (status_n >= kIntLimit) return out_of_range("STATUSN=", kIntLimit);
  s->status_count = static_cast<int32_t>(status_n);
  return 0;
}
