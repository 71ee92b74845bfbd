// Hand-off of a BY group to the exact-analysis engine: the group's design
// rows, the EXACT requests resolved to parameter indexes, the per-group
// settings and starting values; then the engine's run, its tables, the
// OUTEST= rows of its estimates through the naming callback, and the finish
// of the group.
#include "module/conditional/exact_handoff.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/fit/initial.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/statement_slots.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "module/model/effect_term.h"
#include "module/numeric/random.h"
#include "module/report/support.h"
#include "module/score/outest.h"
#include "platform/exact_bridge.h"

namespace {

template <typename T>
T* engine_array(ExactEngine* e, int64_t count) {
  auto* block = static_cast<T*>(e->pool->allocate(e->pool, std::max<int64_t>(count, 1) * sizeof(T), kPoolZeroed));
  if (!block) host_stop_procedure(kStopMemoryExhausted, 0);
  return block;
}

bool has_requests(const ProcedureContext* c) {
  const ExactEngine* e = c->exact_engine;
  return e && e->requests && e->requests->exact_count > 0 && e->operations;
}

// The engine's status notes (STATUSN=, STATUSTIME=).
void write_exact_note(const char* text) { host_log_printf("%3z%s", text); }

// The WARNING of a covariate whose values the distribution rounds (it is
// then approximate).
void write_exact_rounding(void* context, const char* name, int32_t length, int32_t digits) {
  host_issue_message(372, 5891, length, name, digits);
  if (context) raise_worst_status(static_cast<ProcedureContext*>(context), kStatusWarning);
}

// The NOTE of a covariate keyed on a step that its values hold to 15
// significant digits (as R writes numbers), not to the machine's rounding.
void write_exact_printed(void*, const char* name, int32_t length, double step) {
  host_issue_message(372, 5893, length, name, step);
}

// The NOTE of a covariate analysed on values written with fewer than 15
// significant digits that lie near multiples of a step.
void write_exact_short(void*, const char* name, int32_t length, int32_t digits, const char* step, int32_t step_length) {
  host_issue_message(372, 5896, length, name, digits, step_length, step);
}

// The WARNING of a Monte Carlo sample that holds no draw of the observed
// statistic.
void write_exact_missed(void* context, const char* names, int32_t length, int32_t samples) {
  host_issue_message(372, 5892, samples, length, names, samples);
  if (context) raise_worst_status(static_cast<ProcedureContext*>(context), kStatusWarning);
}

// Parameters in front of the engine's first column: the intercepts, whose
// column an unconditional fit under NOINT does not hand over (one per
// response function of a nominal response, else one).
int32_t intercept_offset(const ProcedureContext* c) {
  if (!c->noint || c->conditional) return 0;
  return c->nominal_response ? std::max(1, c->intercept_count) : 1;
}

bool is_intercept_term(const EffectTerm* t) {
  return t && t->continuous.count == 0 && t->crossed.count == 0 && t->nesting.count == 0;
}

// Parameter indexes of the effects of each EXACT statement: the intercept,
// or the parameters of the model effect the term names. A term that is not
// in the model is reported and left out.
void resolve_requests(ProcedureContext* c, ExactEngine* e) {
  const DesignSpec* spec = report::working_spec(c);
  const int32_t offset = intercept_offset(c);
  for (ExactRequest* q = e->requests->first; q; q = q->next) {
    const OptionValueSlot* list = statement_slots::slot(q->node, 3);
    const int32_t count = list && list->kind == kSlotEffectList ? list->value.list.count : 0;
    auto* const* terms = count > 0 ? static_cast<EffectTerm* const*>(list->second) : nullptr;
    std::vector<int32_t> indexes, owners;
    std::vector<std::string> names;
    for (int32_t k = 0; k < count; ++k) {
      const EffectTerm* t = terms[k];
      const int32_t effect = static_cast<int32_t>(names.size());
      if (is_intercept_term(t)) {
        if (c->noint || c->intercept_count < 1) continue;
        for (int32_t i = 0; i < c->intercept_count; ++i) {
          indexes.push_back(i);
          owners.push_back(effect);
        }
        names.emplace_back("Intercept");
        continue;
      }
      int32_t function = -1, run = 0;
      if (!spec || !find_equal_effect(t, spec, nullptr, &function, &run) || function < 0) {
        const std::string name = t && t->name ? std::string(t->name, static_cast<size_t>(std::max(t->name_length, 0))) : "";
        host_log_printf("%2zThe effect %s of the EXACT statement is not in the model; it is not analysed.", name.c_str());
        raise_worst_status(c, kStatusWarning);
        continue;
      }
      const int32_t first = report::block_first_parameter(c, function);
      const int32_t n = report::block_parameter_count(c, function);
      for (int32_t i = 0; i < n; ++i) {
        // Parameters that the fit left out (a less-than-full-rank column)
        // carry no statistic of their own.
        if (report::membership(c, first + i) == '2') continue;
        indexes.push_back(first + i - offset);
        owners.push_back(effect);
      }
      names.emplace_back(report::block_name(c, function));
    }
    q->index_count = static_cast<int32_t>(indexes.size());
    q->indexes = engine_array<int32_t>(e, q->index_count);
    q->index_effect = engine_array<int32_t>(e, q->index_count);
    std::copy(indexes.begin(), indexes.end(), q->indexes);
    std::copy(owners.begin(), owners.end(), q->index_effect);
    q->effect_count = static_cast<int32_t>(names.size());
    q->effect_names = engine_array<const char*>(e, q->effect_count);
    q->effect_name_lengths = engine_array<int32_t>(e, q->effect_count);
    for (int32_t f = 0; f < q->effect_count; ++f) {
      const std::string& name = names[static_cast<size_t>(f)];
      char* text = engine_array<char>(e, static_cast<int64_t>(name.size()) + 1);
      std::memcpy(text, name.data(), name.size());
      q->effect_names[f] = text;
      q->effect_name_lengths[f] = static_cast<int32_t>(name.size());
    }
  }
}

}  // namespace

void collect_exact_data(ProcedureContext* c) {
  if (!has_requests(c)) return;
  ExactEngine* e = c->exact_engine;
  ExactSettings* s = e->settings;
  s->data = nullptr;
  const bool nominal = c->nominal_response != 0;
  if (!nominal && c->intercept_count > 1) return;
  FitFields* f = c->fit;
  const int32_t m = c->slope_column_count;
  // The design columns: the intercept (also kept under NOINT in a
  // conditional analysis, where the stratum event counts hold its total and
  // the parameters keep its place), then the slope columns. A nominal
  // response has one parameter per column and response function.
  const int32_t lead = intercept_offset(c) > 0 ? 0 : 1;
  const int32_t columns = lead + m;
  const int32_t functions = nominal ? std::max(1, c->intercept_count) : 1;
  const bool stratified = c->conditional && f->stratum_slot >= 0;
  std::vector<double> x, events, trials, stratum, categories;
  double* rec = f->record_block + 1;
  for (int32_t r = c->read_first(c, rec, f->response_values); r >= 0; r = c->read_next(c, rec, f->response_values)) {
    if (r > 0) continue;
    const double w = rec[f->weight_slot] * f->weight_scale;
    if (!(w > 0)) continue;
    if (lead) x.push_back(1.0);
    x.insert(x.end(), rec, rec + m);
    if (stratified) stratum.push_back(rec[f->stratum_slot]);
    if (c->events_trials) {
      events.push_back(rec[f->response_slot] * w);
      trials.push_back(rec[f->trials_slot] * w);
    } else {
      const int32_t level = static_cast<int32_t>(std::floor(rec[f->response_slot] + 0.5));
      const int32_t category = f->category_map[level];
      events.push_back(category == 0 ? w : 0.0);
      trials.push_back(w);
      if (nominal)
        for (int32_t k = 0; k < functions; ++k) categories.push_back(category == k ? w : 0.0);
    }
  }
  auto* d = engine_array<ExactData>(e, 1);
  d->rows = static_cast<int32_t>(events.size());
  d->columns = columns;
  d->intercepts = lead;
  d->functions = functions;
  d->x = engine_array<double>(e, static_cast<int64_t>(x.size()));
  d->events = engine_array<double>(e, d->rows);
  d->trials = engine_array<double>(e, d->rows);
  std::copy(x.begin(), x.end(), d->x);
  std::copy(events.begin(), events.end(), d->events);
  std::copy(trials.begin(), trials.end(), d->trials);
  if (stratified) {
    d->stratum = engine_array<double>(e, d->rows);
    std::copy(stratum.begin(), stratum.end(), d->stratum);
  }
  if (nominal) {
    d->categories = engine_array<double>(e, static_cast<int64_t>(categories.size()));
    std::copy(categories.begin(), categories.end(), d->categories);
  }
  // Parameter names, in the engine's order of the statistics (column by
  // column, the response functions within a column), which is the order of
  // the group's parameters.
  const int32_t coordinates = columns * functions;
  const int32_t offset = intercept_offset(c);
  d->names = engine_array<const char*>(e, coordinates);
  d->name_lengths = engine_array<int32_t>(e, coordinates);
  for (int32_t j = 0; j < coordinates && offset + j < c->parameter_count; ++j) {
    const std::string_view name = report::parameter_name(c, offset + j);
    d->names[j] = name.data();
    d->name_lengths[j] = static_cast<int32_t>(name.size());
  }
  s->data = d;
  resolve_requests(c, e);
}

int32_t name_exact_estimates(ExactEngine* e) {
  auto* c = static_cast<ProcedureContext*>(e->settings->context);
  if (!c || !c->outest) return 0;
  const ExactRequests* r = e->requests;
  const ExactResults* results = r->results;
  const int32_t p = c->parameter_count;
  const int32_t offset = intercept_offset(c);
  bool want[2] = {false, false};  // maximum likelihood, median-unbiased
  auto matches = [&](const ExactRequest& q, int32_t index, auto&& visit) {
    for (int32_t k = 0; k < results->count; ++k) {
      const ExactResult& x = results->results[k];
      if (x.kind != 1 || x.estimate_count <= 0 || !x.indexes || x.indexes[0] != index) continue;
      for (const ExactEstimate* est = x.estimates; est; est = est->next)
        if (est->key[0] == q.key[0] && est->key[1] == q.key[1]) visit(x, *est);
    }
  };
  // Only ESTIMATE=PARM and BOTH put values in the rows: odds ratios alone
  // write none.
  for (const ExactRequest* q = r->first; q; q = q->next)
    for (int32_t i = 0; q->estimate == 1 || q->estimate == 3 ? i < q->index_count : false; ++i)
      matches(*q, q->indexes[i], [&](const ExactResult&, const ExactEstimate& est) { want[est.type >= 2 ? 0 : 1] = true; });
  std::vector<double> values(static_cast<size_t>(std::max(p, 0)) + 1);
  for (int32_t pass = 0; pass < 2; ++pass) {
    if (!want[pass]) continue;
    std::fill(values.begin(), values.end(), missing_dot());
    bool warning = false;
    for (const ExactRequest* q = r->first; q; q = q->next) {
      if (q->estimate != 1 && q->estimate != 3) continue;
      for (int32_t i = 0; i < q->index_count; ++i)
        matches(*q, q->indexes[i], [&](const ExactResult& x, const ExactEstimate& est) {
          if ((pass == 0) != (est.type >= 2)) return;
          const int32_t index = offset + x.indexes[0];
          if (index < 0 || index >= p) return;
          values[static_cast<size_t>(index)] = x.missing ? missing_dot() : est.estimate;
          if (est.status >= 8) warning = true;
        });
    }
    write_outest_exact_row(c, pass == 1, values.data(), warning);
  }
  return 0;
}

int32_t hand_off_exact_analysis(ProcedureContext* c, int32_t data_pass_result, int32_t status) {
  if (!has_requests(c) || data_pass_result != 0 || status == -1) return status;
  ExactEngine* e = c->exact_engine;
  ExactSettings* s = e->settings;
  // 2. Responses the engine does not analyse.
  if (!c->nominal_response) {
    if (!c->events_trials && c->intercept_count > 1) {
      host_issue_message(372, c->model_code == 5 ? 1226 : 689);
      return 0;
    }
    if (c->link_code == 1 || c->link_code == 2) return 0;
  }
  // 3. Per-group settings.
  s->response_kind = c->nominal_response ? 4 : c->events_trials ? 2 : 3;
  s->link = c->nominal_response ? 4 : 1;
  s->response_index = 0;
  s->reference_level = c->events_trials ? c->intercept_count : 0;
  s->functions = c->intercept_count;
  s->functions_at_least_one = std::max(1, c->intercept_count);
  s->intercepts_plus_one = c->intercept_count + 1;
  s->fconv = c->fconv;
  s->absfconv = c->absfconv;
  s->xconv = c->xconv;
  s->max_iterations = c->maxiter == 0 ? 25 : c->maxiter;
  s->noint = c->noint;
  if (c->coding == 1) s->less_than_full_rank = 1;
  if (c->by_count > 0) {
    s->by_count = c->by_count;
    s->by_list = c->by_variable_numbers;
  }
  if (e->display) e->display->display = c->exactonly ? 0 : 1;
  // 4-5. Starting values.
  const int32_t n = c->nominal_response ? (c->slope_column_count + 1) * c->intercept_count
                                        : c->slope_column_count + c->intercept_count;
  if (c->start_source != 0) {
    int32_t r = check_initial_estimates(c, 0);
    if (r == 3 || r == 4 || r == 7) {
      host_issue_message(372, r == 3 ? 554 : r == 4 ? 551 : 557);
      r = group_failure_status(c, 112);
    }
    if (r != 0) return std::max(r, e->return_code);
  } else if (!c->exactonly && c->fit && c->fit->convergence_status != 0 && c->estimates) {
    std::fill(c->estimates, c->estimates + n, 0.0);
  }
  if (s->parameters) e->pool->release(e->pool, s->parameters, 0, 0);
  s->parameters = nullptr;
  if (n > 0) {
    s->parameters = engine_array<double>(e, n);
    if (c->estimates) std::copy(c->estimates, c->estimates + std::min(n, c->parameter_count), s->parameters);
  }
  // 6-8.
  e->name_estimates = c->outest ? name_exact_estimates : nullptr;
  s->context = c;
  s->uniform = draw_lehmer_uniform;
  s->note = write_exact_note;
  s->rounded = write_exact_rounding;
  s->missed = write_exact_missed;
  s->printed = write_exact_printed;
  s->short_digits = write_exact_short;
  RunFrame* frame = c->run_frame;
  if (frame && frame->timing) s->timing = 1;
  if (frame && frame->nthreads) s->threads = frame->nthreads;
  if (c->exact_carry_over) e->carry_over = c->exact_carry_over;
  // The data sets of the conditional distributions and of the Monte Carlo
  // samples are not written by this engine: a request for them fails the
  // analysis rather than leave them silently missing.
  const char* refused = nullptr;
  for (const ExactRequest* q = e->requests->first; q && !refused; q = q->next)
    for (const auto& [slot_number, name] : {std::pair{5, "OUTDIST="}, std::pair{10, "OUTSAMPLE="}})
      if (!refused && statement_slots::slot_given(q->node, slot_number)) refused = name;
  // 9. The run; the engine's own failure is its message and result code.
  int32_t result = kExactUnsupported;
  if (refused) {
    host_log_printf("%1zThe %s option of the EXACT statement is not available in this build.", refused);
  } else {
    e->operations->run(e);
    result = std::max(0, e->return_code);
  }
  if (refused) {
    // reported above
  } else if (result != 0) {
    host_log_printf("%1z%s", e->message ? e->message : "The exact analysis failed.");
    // The engine's failure belongs to this group's data (its size, time or
    // counts): under BY groups the others keep their analyses and rows.
    result = group_failure_status(c, result);
  } else if (!c->noprint && e->output) {
    print_exact_tables(c);
  }
  // 10. Phase times.
  if (frame && frame->timing && frame->timing_record && e->times) {
    double* t = frame->timing_record;
    const double* k = e->times;
    t[1] += k[8];
    t[6] += k[5];
    t[9] += k[6];
    t[10] += k[2];
    t[7] += k[0];
    t[8] += k[7];
    t[4] += k[3];
  }
  // 11-12.
  c->exact_carry_over = s->method == 3 || s->method == 4 ? e->carry_over : 0;
  if (e->operations->finish_group) e->operations->finish_group(e);
  if (s->data) s->data = nullptr;
  return result;
}
