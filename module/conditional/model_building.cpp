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
#include "module/fit/likelihood.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "module/frame/phase_timing.h"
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

// Reads the stored records once, orders them by stratum (keeping the input
// order inside a stratum) and serves them from memory from now on.
void sort_by_stratum(ProcedureContext* c) {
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
int32_t fit_with_refits(ProcedureContext* c) {
  RunFrame* frame = c->run_frame;
  const int32_t k = c->slope_column_count;
  for (int32_t fits = 0;; ++fits) {
    const int32_t result = fit_conditional_model(frame);
    if (result != 0 || k == 0) return result;
    // Separated data leave pivots singular without any dependence.
    if (c->fit->conditional_separation != 0) return 0;
    bool singular = false;
    for (int32_t j = 0; j < k; ++j)
      if (frame->column_status[j] == '1' && c->parameter_status[j + 1] == '0') {
        frame->column_status[j] = '0';
        singular = true;
      }
    if (!singular) return 0;
    if (k < fits + 1) {
      frame->refit_limit = 1;
      host_issue_message(372, 647);
      return 0;
    }
    std::memset(c->parameter_status, '0', static_cast<size_t>(c->parameter_count));
    std::fill(c->estimates, c->estimates + c->parameter_count, 0.0);
    c->fit->iteration = 0;
    host_issue_message(372, 1095);
  }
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
  // Strata whose records are apart are put together in memory, also under
  // MULTIPASS.
  if (!c->multipass || !strata_contiguous(c)) {
    const PhaseTimer timer(c, kPhasePreparation);
    sort_by_stratum(c);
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
  if (c->selection != 0 && !c->nofit && frame->select_effects != nullptr) {
    // Effect selection prints its steps, its summary and the final model.
    const int32_t result = frame->select_effects(c);
    std::memcpy(frame->fitted_status, frame->column_status, static_cast<size_t>(k));
    if (result != 0) c->report->model_building_failed = 1;
    if (result != 0 || c->selection == 4) return result;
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
    if (frame->print_final_fit) frame->print_final_fit(c, 0);
    else print_fit_results(c, c->covariance, 0);
  }
  model_building.stop();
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
