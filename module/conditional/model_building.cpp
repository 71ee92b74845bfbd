// The analysis of one BY group of a STRATA model: the stored observations
// are put in stratum order (the likelihood reads each stratum's records
// together), the stratum summary is printed, the model is fitted by the
// conditional fit (refitted without the columns a fit finds singular), and
// the fit's results and the tail of the analysis follow.
#include "module/conditional/conditional.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/data/observation_store.h"
#include "module/data/pass_fields.h"
#include "module/fit/covariance_tables.h"
#include "module/fit/history.h"
#include "module/fit/likelihood.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "module/frame/phase_timing.h"
#include "module/frame/sort_call.h"
#include "module/hypotheses/hypotheses.h"
#include "module/model/design_records.h"
#include "module/report/report.h"
#include "module/report/report_fields.h"
#include "module/report/support.h"
#include "module/score/outest.h"
#include "platform/output.h"
#include "platform/strata.h"

namespace {

using namespace report;

// Under MULTIPASS the records are re-read from the input, which works only
// when each stratum's records come together; when they do not, they are
// read once and kept in memory in stratum order (input order inside a
// stratum).
void sort_by_stratum_in_memory(ProcedureContext* c) {
  FitFields* f = c->fit;
  const int32_t d = c->record_doubles;
  std::vector<double> all;
  double* rec = f->record_block + 1;
  for (int32_t r = c->read_first(c, rec, f->response_values); r >= 0; r = c->read_next(c, rec, f->response_values))
    if (r == 0) all.insert(all.end(), rec, rec + d);
  const int64_t n = static_cast<int64_t>(all.size()) / d;
  std::vector<int64_t> order(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  const int32_t s = f->stratum_slot;
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
    return all[static_cast<size_t>(a * d + s)] < all[static_cast<size_t>(b * d + s)];
  });
  auto* sorted = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * (n * d + 1)));
  if (!sorted) host_stop_procedure(kStopMemoryExhausted, 0);
  for (int64_t i = 0; i < n; ++i)
    std::memcpy(sorted + i * d, all.data() + order[static_cast<size_t>(i)] * d, sizeof(double) * static_cast<size_t>(d));
  c->memory_observations = sorted;
  c->observations_in_memory = 1;
  c->pass->stored = static_cast<double>(n);
  c->read_first = first_buffered_observation;
  c->read_next = next_buffered_observation;
}

// Where the host sort takes the stored records from and puts them back.
struct StratumSort {
  ProcedureContext* context;
  bool started;
  int64_t written;
  double* memory;        // the in-memory records, rewritten in the new order
  UtilityFile* file;     // else the work file that replaces the stored one
};

int32_t read_stored_record(SortRequest* request, void* record) {
  auto* s = static_cast<StratumSort*>(request->caller_data);
  ProcedureContext* c = s->context;
  FitFields* f = c->fit;
  double* rec = f->record_block + 1;
  for (;;) {
    const int32_t r = s->started ? c->read_next(c, rec, f->response_values) : c->read_first(c, rec, f->response_values);
    s->started = true;
    if (r < 0) return kUtilEndOfFile;
    if (r == 0) break;
  }
  std::memcpy(record, rec, static_cast<size_t>(c->record_bytes));
  return 0;
}

int32_t write_sorted_record(SortOutputBlock* block, const void* keyed_record) {
  auto* s = static_cast<StratumSort*>(block->caller_data);
  const char* record = static_cast<const char*>(keyed_record) + block->key_length;
  if (s->memory) {
    // The sort has read every record before it delivers the first.
    if (s->written >= static_cast<int64_t>(s->context->pass->stored)) return 1;
    std::memcpy(s->memory + s->written * s->context->record_doubles, record, static_cast<size_t>(block->record_length));
  } else if (host_util_write(s->file, record, block->record_length) != 0) {
    return 1;
  }
  ++s->written;
  return 0;
}

// Puts the stored records in the order stratum (ascending), explanatory
// columns (descending) and response (descending), so that every stratum is
// contiguous and a stratum's records are read in the same order whatever the
// input order was. False when the sort fails (the records are then as they
// were, or incomplete).
bool sort_stored_records(ProcedureContext* c, int32_t* host_status) {
  FitFields* f = c->fit;
  const int32_t k = c->slope_column_count;
  auto* keys = static_cast<SortField*>(pool_alloc_zeroed(c->step_pool, static_cast<int64_t>(sizeof(SortField)) * (k + 2)));
  if (!keys) {
    host_clear_alloc_failure();
    *host_status = 0;
    return false;
  }
  auto key = [](SortField& field, int32_t slot, int16_t order) {
    field.offset = 8 * slot;
    field.length = 8;
    field.type = kSortKeyNumeric;
    field.order = order;
  };
  key(keys[0], f->stratum_slot, kSortAscending);
  for (int32_t j = 0; j < k; ++j) key(keys[1 + j], j, kSortDescending);
  key(keys[k + 1], f->trials_slot >= 0 ? f->trials_slot : f->response_slot, kSortDescending);

  StratumSort target{c, false, 0, nullptr, nullptr};
  if (c->observations_in_memory && c->memory_observations) {
    target.memory = c->memory_observations;
  } else {
    UtilityFileDescription description{};
    std::memset(description.library, ' ', sizeof description.library);
    std::memset(description.name, ' ', sizeof description.name);
    std::memcpy(description.member_type, "UTILITY ", 8);
    description.flags = 0x80000008u;
    if (host_util_create(&target.file, &description) != 0 || !target.file) {
      free_from_pool(c->step_pool, keys);
      *host_status = 0;
      return false;
    }
  }
  std::vector<unsigned char> buffer(static_cast<size_t>(c->record_bytes));
  SortRequest request{};
  request.caller_data = &target;
  request.record_length = c->record_bytes;
  request.record_count = static_cast<int64_t>(c->pass->stored);
  request.record_buffer = buffer.data();
  request.key_count = k + 2;
  request.keys = keys;
  request.exit_routines[kSortExitInput] = reinterpret_cast<void*>(&read_stored_record);
  request.exit_routines[kSortExitRecord] = host_sort_standard_exit(kSortExitRecord);
  request.exit_routines[kSortExitOutput] = reinterpret_cast<void*>(&write_sorted_record);
  const int32_t status = run_host_sort(&request);
  free_from_pool(c->step_pool, keys);
  *host_status = status;
  const bool complete = status == 0 && target.written == static_cast<int64_t>(c->pass->stored);
  if (target.file) {
    if (!complete) {
      host_util_close(target.file, 0);
      return false;
    }
    // The sorted work file replaces the stored one.
    if (c->spill_file) host_util_close(c->spill_file, 0);
    c->spill_file = target.file;
    host_util_position(c->spill_file, 0);
  }
  return complete;
}

// Under MULTIPASS the input is read again for every evaluation; that works
// only when each stratum's records come together. False when they do not.
bool strata_contiguous(ProcedureContext* c) {
  FitFields* f = c->fit;
  std::vector<char> closed;
  double previous = -1;
  double* rec = f->record_block + 1;
  for (int32_t r = c->read_first(c, rec, f->response_values); r >= 0; r = c->read_next(c, rec, f->response_values)) {
    if (r != 0) continue;
    const double number = rec[f->stratum_slot];
    if (number == previous) continue;
    if (previous >= 1) {
      const auto at = static_cast<size_t>(previous);
      if (closed.size() <= at) closed.resize(at + 1, 0);
      closed[at] = 1;
    }
    const auto at = static_cast<size_t>(number);
    if (number >= 1 && at < closed.size() && closed[at]) return false;
    previous = number;
  }
  return true;
}

// The number of strata by their counts of events and non-events.
void print_stratum_summary(ProcedureContext* c) {
  const StrataRecord* s = c->run_frame->strata;
  if (c->noprint || s->nosummary) return;
  const DesignVariable* rv = c->response_variable;
  const bool events_first = c->events_trials || !rv || rv->ref_index != 0;
  std::map<std::pair<int32_t, int32_t>, int32_t> patterns;
  for (const StratumNode* n = s->first; n; n = n->next) {
    const int32_t events = n->counts[events_first ? kStratumLevel0 : kStratumLevel1];
    const int32_t others = n->counts[events_first ? kStratumLevel1 : kStratumLevel0];
    ++patterns[{events, others}];
  }
  double row[5] = {};
  OutputObject* table = create_table(c, "StrataSummary", host_make_string("Strata Summary", -1));
  if (!table) return;
  add_column(table, COLUMN_NUMBER, "Pattern", nullptr, 0, &row[0]);
  add_column(table, COLUMN_NUMBER, "Events", nullptr, 0, &row[1]);
  add_column(table, COLUMN_NUMBER, "NonEvents", nullptr, 0, &row[2]);
  add_column(table, COLUMN_NUMBER, "NumberOfStrata", nullptr, 0, &row[3]);
  add_column(table, COLUMN_NUMBER, "TotalFrequency", nullptr, 0, &row[4]);
  end_columns(table);
  start_output(c, table, "Vrel.Pelkanor.StrataSummary");
  int32_t pattern = 0;
  // Patterns by their events, then their non-events.
  for (const auto& [key, count] : patterns) {
    row[0] = ++pattern;
    row[1] = key.first;
    row[2] = key.second;
    row[3] = count;
    row[4] = static_cast<double>(count) * (key.first + key.second);
    add_row(table);
  }
  finish_output(c, table);
}

// Fits, and refits without the columns a fit found singular, at most k + 2
// times. A nonzero fit result is returned at once.
int32_t fit_and_refit(ProcedureContext* c) {
  RunFrame* frame = c->run_frame;
  const int32_t k = c->slope_column_count;
  for (int32_t fits = 0;; ++fits) {
    const int32_t result = fit_conditional_model(frame);
    if (result != 0 || k == 0) return result;
    // A separated fit takes its estimated columns from the design (its
    // information vanishes in the separated directions): the columns it
    // leaves out are the design's dependencies and stay at 0 unrefitted.
    if (c->fit->conditional_separation != 0) return 0;
    std::vector<int32_t> singular;
    for (int32_t j = 0; j < k; ++j)
      if (frame->column_status[j] == '1' && c->parameter_status[j + 1] == '0') {
        frame->column_status[j] = '0';
        singular.push_back(j);
      }
    if (singular.empty()) return 0;
    if (k < fits + 1) {
      frame->refit_limit = 1;
      host_issue_message(372, 647);
      return 0;
    }
    std::memset(c->parameter_status, '0', static_cast<size_t>(c->parameter_count));
    std::fill(c->estimates, c->estimates + c->parameter_count, 0.0);
    c->fit->iteration = 0;
    note_conditional_columns_left_out(c, singular, frame->column_status);
  }
}

int32_t fit_with_refits(ProcedureContext* c) {
  // The convergence table shows the fit whose estimates are printed: the
  // last one.
  FitFields* f = c->fit;
  f->defer_convergence_row = 1;
  f->deferred_convergence_template = nullptr;
  const int32_t result = fit_and_refit(c);
  f->defer_convergence_row = 0;
  if (f->deferred_convergence_template != nullptr) emit_convergence_row(c, f->deferred_convergence_template);
  f->deferred_convergence_template = nullptr;
  return result;
}

// The plots of a conditional analysis: the odds-ratio plot, when asked for,
// is the only one; otherwise, without post-fitting statements, none. A plot
// request given explicitly and dropped is noted.
void adjust_plot_requests(ProcedureContext* c) {
  constexpr int32_t kExplicit = 0x80, kOddsRatio = 0x200;
  c->roc_options &= ~0x4u;
  const bool explicit_request = (c->plot_request & kExplicit) != 0;
  if (c->plot_request & kOddsRatio) {
    if (explicit_request && (c->plot_request & ~(kOddsRatio | kExplicit)) != 0) host_issue_message(372, 823);
    c->plot_request &= kOddsRatio | kExplicit;
  } else {
    if (explicit_request && (c->plot_request & ~kExplicit) != 0 && !c->postfit) host_issue_message(372, 823);
    if (!c->postfit) c->plot_request = 0;
  }
  // Influence requested only by the influence plots goes with them.
  if (c->influence == 2) c->influence = 0;
  // The conditional analysis draws no influence graphics, so index plots
  // that were to be served by them are drawn on the line printer.
  if (c->iplots == 2) c->iplots = 1;
}

}  // namespace

int32_t build_conditional_models(ProcedureContext* c) {
  RunFrame* frame = c->run_frame;
  if (c->graphics_enabled) adjust_plot_requests(c);
  else c->plot_request = 0;
  if (c->intercept_count != 1) {
    host_issue_message(372, 649);
    return 0;
  }
  const int32_t k = c->slope_column_count;
  if (k == 0) {
    host_issue_message(372, 627);
    return -1;
  }
  // The stored records are sorted by stratum. Under MULTIPASS the input is
  // read again instead; strata whose records are apart there are put
  // together in memory.
  if (!c->multipass) {
    const PhaseTimer timer(c, kPhasePreparation);
    int32_t status = 0;
    if (!sort_stored_records(c, &status)) {
      // The work space of the conditional analysis (here the sort's) is not available.
      host_issue_message(372, 629, frame->strata ? frame->strata->cell_count - 1 : 0);
      raise_worst_status(c, kStopMemoryExhausted);
      return status < 0 ? c->worst_status : 0;
    }
  } else if (!strata_contiguous(c)) {
    const PhaseTimer timer(c, kPhasePreparation);
    sort_by_stratum_in_memory(c);
  }
  print_stratum_summary(c);
  // The hypothesis workspace reads the stored records through the
  // likelihood state, which takes the group's record layout first.
  if (c->contrast_requests || c->coding == 1) {
    copy_context_to_loglik_state(c);
    setup_contrast_workspace(c);
  }
  std::memset(frame->column_status, '1', static_cast<size_t>(k));
  std::memset(frame->fitted_status, '0', static_cast<size_t>(k));
  PhaseTimer model_building(c, kPhaseModelBuilding);
  bool dependencies_kept = false;
  if (c->selection != 0 && !c->nofit && frame->select_effects != nullptr) {
    // Effect selection prints its steps, its summary and the final model.
    const int32_t result = frame->select_effects(c);
    std::memcpy(frame->fitted_status, frame->column_status, static_cast<size_t>(k));
    if (result != 0) c->report->model_building_failed = 1;
    if (result != 0 || c->selection == 4) return result;
    // A selection that keeps no effect leaves no conditional model to
    // report, store or diagnose. Under BY groups that ends the group alone
    // (the others keep their rows); otherwise the step stops as it does for
    // a model written without effects.
    if (c->fit->effects_in_model == 0) {
      host_issue_message(372, 4721);
      c->report->model_building_failed = 1;
      if (c->by_count == 0) return -1;
      raise_worst_status(c, kStatusGroupFailed);
      return kStatusGroupFailed;
    }
  } else {
    {
      const PhaseTimer timer(c, kPhaseCollinearity);
      find_collinear_columns(c);
    }
    c->fit->iteration = 0;
    c->report->final_model = 1;
    const int32_t result = fit_with_refits(c);
    std::memcpy(frame->fitted_status, frame->column_status, static_cast<size_t>(k));
    if (result != 0) {
      c->report->model_building_failed = 1;
      return result;
    }
    if (c->nofit) return 0;
    // The Type 3 tests of the printed results test what the conditional
    // likelihood determines.
    keep_conditional_dependencies(c);
    dependencies_kept = true;
    if (frame->print_final_fit) frame->print_final_fit(c, 0);
    else print_fit_results(c, c->covariance, 0);
  }
  model_building.stop();
  if (!dependencies_kept) keep_conditional_dependencies(c);
  if ((c->covb || c->corrb) && !c->noprint) print_covb_corrb(c, c->covariance);
  if (!c->noprint) {
    if (frame->print_limit_requests) frame->print_limit_requests(c);
    if (c->contrast_requests) process_contrast_statements(c, 0);
    if (c->test_head && build_test_hypotheses(c) == 0) print_test_results(c);
  }
  if (c->outest) write_outest_data_set(c);
  c->report->model_building_failed = 0;
  return 0;
}
