// Entry of the optimisation bridge: fills the bridge record's operation table
// and option defaults, and owns the run record for the life of the step.
#include <cstring>
#include <new>

#include "bridges/nlo/nlo.h"

namespace {

// Connects a caller to the minimizer through one table of function pointers shared by all bridges.
// The entry call fills the table, creates a run record if there is none and resets the options.
// Init then clears the run, setup needs an objective installed after that, and close frees the run
// with its buffers.
NloOperations g_operations;

int32_t op_init(OptimizerBridge* b) {
  NloRun* r = b->run;
  if (!r) return 1;
  NloOptions* o = b->options;
  o->flags &= ~1u;
  o->per_fit = 1;
  // A fresh fit installs its own callbacks and history.
  r->constraint = nullptr;
  r->objective = r->objective_gradient = r->objective_gradient_hessian = nullptr;
  r->history_begin = r->history_row = r->history_end = nullptr;
  r->evaluations = r->gradient_evaluations = r->hessian_evaluations = 0;
  r->objective_only = 0;
  r->iterations = 0;
  r->ridge = 0;
  r->largest_gradient = 0;
  r->final_derivatives = 0;
  r->counters[0] = r->counters[1] = 0;
  o->bounds = o->constraints = 0;
  o->constraint_count = o->equality_count = 0;
  return 0;
}

// Checks the problem and sizes the buffers of the point record.
int32_t op_setup(OptimizerBridge* b) {
  NloRun* r = b->run;
  NloOptions* o = b->options;
  if (!r || o->n < 0 || (o->n > 0 && !o->x) || !r->objective) return 1;
  // Technique 0 passes as "not chosen"; run_minimization replaces it with kNloNrridg.
  if (o->technique != 0 && !nlo::technique_supported(o->technique)) return 1;
  // The count includes the equalities, which come first: 5 constraints with 2 equalities leave 3
  // inequalities.
  if (o->constraints && (o->constraint_count < o->equality_count || !r->constraint)) return 1;
  const int32_t n = o->n;
  // Buffers only grow, so a smaller later problem reuses them.
  if (n > r->capacity) {
    delete[] r->x;
    delete[] r->gradient;
    delete[] r->hessian;
    r->x = new (std::nothrow) double[static_cast<size_t>(n)]();
    r->gradient = new (std::nothrow) double[static_cast<size_t>(n)]();
    // Packed lower triangle, row by row: n = 3 needs 6 elements, and (i, j) is at i(i+1)/2 + j.
    r->hessian = new (std::nothrow) double[static_cast<size_t>(n) * (n + 1) / 2]();
    if (!r->x || !r->gradient || !r->hessian) {
      // Capacity 0 makes the next setup with n > 0 allocate all three again.
      r->capacity = 0;
      return 1;
    }
    r->capacity = n;
  }
  r->n = n;
  r->user = o->user;
  std::memcpy(r->x, o->x, sizeof(double) * static_cast<size_t>(n));
  return 0;
}

int32_t op_close(OptimizerBridge* b) {
  if (NloRun* r = b->run) {
    delete[] r->x;
    delete[] r->gradient;
    delete[] r->hessian;
    delete r;
    // Cleared so that a second close frees nothing twice and a later entry call creates a new run.
    b->run = nullptr;
  }
  b->operations = nullptr;
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t qor_bridge_entry(OptimizerBridge* bridge, void** out) {
  if (!bridge || !bridge->options) return 1;
  g_operations.init = op_init;
  g_operations.setup = op_setup;
  g_operations.run = nlo::run_minimization;
  g_operations.parse_nloptions = nlo::parse_nloptions;
  g_operations.final_derivatives = nlo::compute_final_derivatives;
  g_operations.close = op_close;
  bridge->operations = &g_operations;
  // An existing run is kept, along with its buffers and capacity.
  if (!bridge->run) bridge->run = new (std::nothrow) NloRun();
  if (!bridge->run) return 1;
  std::memcpy(bridge->run->family, "Vrel", 4);
  std::memcpy(bridge->run->procedure, "Pelkanor", 8);
  nlo::set_default_options(bridge->options);
  if (out) *out = bridge->run;
  return 0;
}
