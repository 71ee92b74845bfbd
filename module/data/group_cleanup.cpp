// BY-group clean-up. Every pointer into a pool is cleared when the pool is
// destroyed (not only the ones a later group happens to overwrite), so that
// no code of the next group, nor the abnormal-end clean-up, can reach a
// destroyed block.
#include "module/data/group_cleanup.h"

#include <cstring>

#include "module/data/pass_support.h"
#include "module/data/pass_fields.h"
#include "module/data/fit_fields.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"

// Tears down a BY group's working state in two independent stages, one for each memory pool. Both
// stages set the context's pointers into their pool to null or zero and test the pool pointer
// before destroying it, so a repeated call, or one after a pass that stopped early, destroys
// nothing twice. Neither stage calls the other, so a full clean-up needs both.
void release_fit_work_arrays(ProcedureContext* c) {
  FitFields* f = c->fit;
  LoglikState* s = c->loglik;
  DataPassFields* d = c->pass;
  f->status_block = nullptr;
  c->parameter_status = nullptr;
  f->sweep_control = nullptr;
  f->current_matrix = nullptr;
  f->second_matrix = nullptr;
  f->estimate_work = nullptr;
  f->work_area = nullptr;
  f->tolerances = nullptr;
  f->saved_matrix = nullptr;
  f->saved_allowances = nullptr;
  f->saved_information = nullptr;
  f->conditional_status_copy = nullptr;
  f->conditional_covariance_copy = nullptr;
  f->conditional_postfit_covariance = nullptr;
  f->conditional_dependencies = nullptr;
  f->conditional_allowances = nullptr;
  f->firth_work_matrix = nullptr;
  f->firth_step_curvature = nullptr;
  f->level_work = nullptr;
  f->prediction_work = nullptr;
  f->intercept_only_estimates = nullptr;
  f->unpenalized_io_estimates = nullptr;
  f->capacity = 0;
  f->optimizer_state = nullptr;
  // constraint_count tests this pointer first, so null alone already makes the next fit
  // unconstrained; the count is zeroed to keep the pair consistent.
  f->constraint_rows = nullptr;
  f->constraint_row_count = 0;
  // Four of the request's pointers are dropped here; the fifth, candidates, is left to
  // release_by_group_resources, which clears it beside flag_strings. A new pointer belongs in the
  // function that destroys its pool.
  f->sweep_template.work = nullptr;
  f->sweep_template.tolerances = nullptr;
  f->sweep_template.status_out = nullptr;
  f->sweep_template.subset = nullptr;
  c->covariance = nullptr;
  s->fit_status = nullptr;
  s->sweep_work = nullptr;
  s->pivot_tolerances = nullptr;
  s->information = nullptr;
  s->gradient = nullptr;
  s->corner = nullptr;
  s->cross_terms = nullptr;
  s->densities = nullptr;
  s->inverse_probs = nullptr;
  s->category_sums = nullptr;
  s->nominal_work = nullptr;
  s->block_storage = nullptr;
  s->block_order = 0;
  s->firth_matrix = nullptr;
  s->firth_derivs = nullptr;
  s->firth_curvature = nullptr;
  s->firth_curvature_work = nullptr;
  d->level_widths = nullptr;
  d->effect_test_space = nullptr;
  // Destroying the pool gives back its arrays together, which is why nothing above is freed
  // singly.
  if (c->fit_pool != nullptr) host_destroy_pool(c->fit_pool);
  c->fit_pool = nullptr;
}

void release_by_group_resources(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  FitFields* f = c->fit;
  DesignObject* design = c->design;
  if (c->by_count > 0 && d->group_spec != nullptr && d->group_functions != nullptr) {
    // The reset runs while the specification copy and its arrays are still allocated; the frees
    // follow it.
    reset_design(design, 1);
    // These arrays come from a pool that outlives the group, so each needs its own free. The
    // record spec points to is not freed here.
    MemoryPool* global = g_service_vector->global_pool;
    DesignSpec* spec = d->group_spec;
    if (spec->classes) free_from_pool(global, spec->classes);
    if (spec->others) free_from_pool(global, spec->others);
    free_from_pool(global, d->group_functions);
    if (spec->effects) free_from_pool(global, spec->effects);
    // The copy's per-function row states come from the same pool; freeing
    // them too keeps the global pool from growing with every group.
    if (spec->row_states) free_from_pool(global, spec->row_states);
    spec->row_states = nullptr;
    spec->classes = nullptr;
    spec->others = nullptr;
    spec->functions = nullptr;
    spec->effects = nullptr;
  }
  // The statements after this write into the context's records, so those records must not be
  // allocated from this pool.
  if (c->by_pool != nullptr) host_destroy_pool(c->by_pool);
  c->by_pool = nullptr;
  // This test is wider than the first: with by_count 2 and no group_spec, the frees are skipped
  // but the design still drops its pointers. Readers such as build_partial_design_row use
  // design->spec untested, so it must be set again before the next row.
  if (c->by_count > 0) {
    // The design's per-group state lived in the group pool.
    design->spec = nullptr;
    design->level_indexes = nullptr;
    design->numeric_values = nullptr;
    design->formatted_values = nullptr;
    design->formatted_lengths = nullptr;
    design->response_level_slots = nullptr;
    design->level_scratch = nullptr;
    design->cache_list = nullptr;
    c->response_variable = nullptr;
  }
  // Cleared outside both blocks, so a second call fails the first test and frees nothing again.
  d->group_spec = nullptr;
  d->group_functions = nullptr;
  // Group-scoped fields that pointed into the group pool.
  c->memory_observations = nullptr;
  c->observations_in_memory = 0;
  c->estimates = nullptr;
  f->record_block = nullptr;
  f->response_values = nullptr;
  f->category_map = f->category_inverse = f->category_inverse_copy = nullptr;
  f->response_level_map = nullptr;
  f->level_weight_totals = f->level_frequency_totals = nullptr;
  f->column_std = nullptr;
  f->effect_first_parameter = f->effect_parameter_count = nullptr;
  f->effect_first_column = f->effect_column_count = nullptr;
  f->column_parameter_counts = nullptr;
  f->effect_status = nullptr;
  f->flag_strings = nullptr;
  f->sweep_template.candidates = nullptr;
  f->group_parameter_chars = nullptr;
  f->parameter_names = f->active_names = f->compact_names = nullptr;
  // The likelihood state keeps its own record and category-map pointers beside those in FitFields,
  // so both sets have to be cleared.
  c->loglik->record = c->loglik->record_with_constant = nullptr;
  c->loglik->reader_aux = nullptr;
  c->loglik->category_map = c->loglik->category_inverse = c->loglik->category_inverse_copy = nullptr;
  c->loglik->effect_status = nullptr;
  c->loglik->parameters = nullptr;
  d->column_minimum = d->column_maximum = nullptr;
  d->estimates_block = d->start_values = d->penalized_fit = nullptr;
  d->selection_status = d->selection_status2 = nullptr;
  d->column_summary = d->column_means = d->variable_std = d->variable_mean = nullptr;
  d->level_shifts = nullptr;
  d->postfit_weighted_means = d->postfit_frequency_means = nullptr;
  d->postfit_column_means = d->postfit_function_values = d->empty_row_frequency = nullptr;
  d->shift_state = nullptr;
  d->level_index_map = nullptr;
  d->empty_levels = nullptr;
  d->zero_columns = nullptr;
  d->effect_state = nullptr;
  d->group_names = d->group_labels = nullptr;
  d->group_name_count = 0;
  d->group_step_positions = nullptr;
}
