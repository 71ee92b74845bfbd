// Attaches a survey design named through set_survey_design_request to the
// step's context: the survey record and state, the binding of the strata and
// cluster values, and the host's level dictionary and index arrays, filled
// as the survey statements of a survey procedure would fill them.
#include "module/survey/entry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/data/pass_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "module/survey/records.h"
#include "module/survey/survey.h"
#include "platform/dataset.h"

namespace {

// Holds the caller's request until announce_survey_design or attach_survey_design takes it. Only
// the pointer is kept, never a copy.
const SurveyDesignRequest* pending = nullptr;
const SurveyDesignRequest* announced = nullptr;  // the request of the step being set up
// This flag and design_df_given are copied from the request by attach_survey_design, because the
// request pointers are already cleared when run_survey_fit_passes needs the answers.
uint8_t print_strata = 0;
bool design_df_given = false;

// Observation and cluster counts of every stratum (by stratum index), as
// the survey statements report them with the strata.
void count_strata(ProcedureContext* c, SurveyState* st) {
  // The index columns are 0 when the design has no such variables and -1 when it has them but no
  // record column is set yet, so only a positive value may be used to index a record.
  const SurveyRecord* rec = c->survey_design;
  if (rec->stratum_index_column <= 0) return;
  SurveyRecords records = read_survey_records(c);
  // The arrays hold strata_count + 2 entries, indexes 0 to strata_count + 1, which is the same
  // range the loop below accepts. Clearing them first keeps one BY group's counts out of the next.
  std::fill(st->stratum_obs_counts, st->stratum_obs_counts + st->strata_count + 2, 0.0);
  std::fill(st->stratum_cluster_counts, st->stratum_cluster_counts + st->strata_count + 2, 0.0);
  std::vector<std::pair<double, double>> seen;
  for (int64_t i = 0; i < records.count; ++i) {
    const double* r = records.at(i);
    const int32_t index = static_cast<int32_t>(r[rec->stratum_index_column]);
    if (index < 0 || index > st->strata_count + 1) continue;
    st->stratum_obs_counts[index] += 1;
    if (rec->cluster_index_column > 0) {
      // A cluster is identified by its stratum and cluster index together, so cluster 1 of stratum
      // 1 and cluster 1 of stratum 2 count as two. Records of a pair already seen add to the
      // observation count only.
      const std::pair<double, double> unit{r[rec->stratum_index_column], r[rec->cluster_index_column]};
      if (std::find(seen.begin(), seen.end(), unit) == seen.end()) {
        seen.push_back(unit);
        st->stratum_cluster_counts[index] += 1;
      }
    }
  }
}

// Rounds up to a multiple of 8 so that each value bound into a buffer starts on an 8-byte
// boundary: 13 gives 20 / 8 * 8 = 16, and 16 stays 16.
inline int64_t round8(int64_t n) { return (n + 7) / 8 * 8; }

constexpr int32_t kFormattedWidth = 32;

// Fills one list of survey variables, binds their raw and formatted values
// into the value buffer and registers their levels; false when a variable
// is not in the data set.
bool set_up_variables(ProcedureContext* c, SurveyState* st, const SurveyDesignVariable* from, int32_t count,
                      SurveyVariable* to, uint32_t* next_key, int64_t* position) {
  // next_key and position belong to the caller and carry on from the strata call to the cluster
  // call. With two strata variables and one cluster variable the keys are 1, 2 and 3, and the
  // cluster values lie behind the strata values in the same buffer.
  for (int32_t v = 0; v < count; ++v) {
    SurveyVariable& var = to[v];
    int32_t number = 0;
    if (host_ds_find_variable(c->data, from[v].name, static_cast<int64_t>(std::strlen(from[v].name)), &number, 0) != 0 ||
        number <= 0) {
      host_log_printf("%1zThe survey design variable %s is not in the data set.", from[v].name);
      return false;
    }
    VariableDescriptor info{};
    host_ds_get_variable_info(c->data, number, &info);
    var.number = number;
    var.character = info.type != kVarNumeric;
    var.length = var.character ? info.length : 8;
    var.key = (*next_key)++;
    var.formatted_key = 1;
    var.formatted_length = kFormattedWidth;
    var.name = from[v].name;
    var.name_length = static_cast<int32_t>(std::strlen(from[v].name));
    var.levels = from[v].levels;
    // Each variable takes two consecutive places, the raw value and then the formatted one. A
    // 13-byte character variable at position 0 has its raw value at 0 and its formatted value at
    // 16, and the next variable starts at 48.
    host_ds_bind_variable(st->value_binding, number, 0, st->value_buffer + *position, var.length, kBindRaw, 0, 0);
    *position = round8(*position + var.length);
    host_ds_bind_variable(st->value_binding, number, 0, st->value_buffer + *position, var.formatted_length,
                          kBindFormatted, 0, 0);
    *position = round8(*position + var.formatted_length);
    // Each level is entered under its variable's key, so equal level texts of two variables stay
    // distinct entries.
    for (int32_t l = 0; l < from[v].level_count; ++l) {
      OutputAttribute items[3];
      set_item(&items[0], 0, ITEM_INT)->value.i32 = static_cast<int32_t>(var.key);
      item_counted_text(&items[1], 0, from[v].levels[l], static_cast<int64_t>(std::strlen(from[v].levels[l])));
      set_item(&items[2], 0, ITEM_INT)->value.i32 = var.formatted_length;
      invoke_object_method(st->level_dictionary, nullptr, MSG_ADD_ENTRY, 3, items);
    }
  }
  return true;
}

// Gives every combination of strata levels its stratum index (the first
// variable's level varying slowest) and stores its rate at that index.
void number_strata(SurveyState* st, const SurveyDesignRequest& r) {
  const int32_t n = st->strata_var_count;
  // Level numbers count from 1. The array works like an odometer: the loop at the bottom advances
  // the last variable and carries to the left when it passes its level count. Levels of 2 and 3
  // give (1,1), (1,2), (1,3), (2,1), (2,2), (2,3).
  std::fill(st->strata_level_ids, st->strata_level_ids + n, 1);
  for (int32_t s = 0; s < st->strata_count; ++s) {
    OutputAttribute items[2];
    set_item(&items[0], 0, ITEM_COUNTED_INTS);
    items[0].length = n;
    items[0].data = st->strata_level_ids;
    set_item(&items[1], 0, ITEM_INT)->value.i32 = 0;
    invoke_object_method(st->strata_index, nullptr, MSG_FIND_KEY, 2, items);
    // The index comes back through the second argument of the lookup. The request's rates must
    // therefore be listed in the order of this loop, while they are stored by the index the lookup
    // returns.
    if (r.rates_given && r.stratum_rates) st->stratum_rates[items[1].value.i32] = r.stratum_rates[s];
    for (int32_t v = n - 1; v >= 0; --v) {
      if (++st->strata_level_ids[v] <= r.strata[v].level_count) break;
      st->strata_level_ids[v] = 1;
    }
  }
}

// The domain record of a domain analysis: the domain variables, bound by
// their formatted values, and the current domain's levels.
bool set_up_domain(ProcedureContext* c, SurveyState* st, const SurveyDesignRequest& r) {
  MemoryPool* pool = c->step_pool;
  auto* dom = static_cast<SurveyDomain*>(pool_alloc_zeroed(pool, sizeof(SurveyDomain)));
  auto* vars = static_cast<SurveyVariable*>(pool_alloc_zeroed(pool, sizeof(SurveyVariable) * r.domain_count));
  dom->variable_count = r.domain_count;
  dom->variables = vars;
  dom->values = static_cast<double*>(pool_alloc_zeroed(pool, 8 * r.domain_count));
  dom->texts = static_cast<char*>(pool_alloc_zeroed(pool, 256 * r.domain_count));
  // One fixed 32-byte place per domain variable; observation_outside_domain finds the text of
  // variable v at 32 * v, so the two must use the same width.
  dom->buffer = static_cast<char*>(pool_alloc_zeroed(pool, round8(kFormattedWidth) * r.domain_count));
  dom->levels = r.domain_levels;
  // Domain variables are bound by their formatted value alone, hence one binding entry per
  // variable where the strata and cluster variables need two.
  if (host_ds_create_binding(c->data, r.domain_count, &dom->binding) != 0) return false;
  for (int32_t v = 0; v < r.domain_count; ++v) {
    SurveyVariable& var = vars[v];
    const char* name = r.domains[v].name;
    int32_t number = 0;
    if (host_ds_find_variable(c->data, name, static_cast<int64_t>(std::strlen(name)), &number, 0) != 0 || number <= 0) {
      host_log_printf("%1zThe survey design variable %s is not in the data set.", name);
      return false;
    }
    // The descriptor stays for the domain columns (its name and label point
    // into itself, so it is filled where it lives).
    auto* described = static_cast<VariableDescriptor*>(pool_alloc_zeroed(pool, sizeof(VariableDescriptor)));
    host_ds_init_descriptor(described);
    host_ds_get_variable_info(c->data, number, described);
    const VariableDescriptor& info = *described;
    var.descriptor = described;
    var.number = number;
    var.character = info.type != kVarNumeric;
    var.length = var.character ? info.length : 8;
    var.formatted_key = 1;
    var.formatted_length = kFormattedWidth;
    var.name = name;
    var.name_length = static_cast<int32_t>(std::strlen(name));
    var.levels = r.domains[v].levels;
    host_ds_bind_variable(dom->binding, number, 0, dom->buffer + round8(kFormattedWidth) * v, kFormattedWidth,
                          kBindFormatted, 0, 0);
  }
  host_ds_finish_binding(dom->binding);
  // The domain must be hung on the state before set_current_domain_values is called, since that
  // function is handed nothing but the state.
  st->current_domain = dom;
  st->domain_covariance = static_cast<SurveyDomainCovariance*>(pool_alloc_zeroed(pool, sizeof(SurveyDomainCovariance)));
  c->survey_design->domain_analysis = 1;
  c->survey_design->domain_columns = 1;
  set_current_domain_values(st);
  return true;
}

// The counts of the current domain from the BY group's records: those with
// the marker weight lie outside it.
void count_domain(ProcedureContext* c, SurveyState* st) {
  SurveyDomain* dom = st->current_domain;
  const FitFields* f = c->fit;
  SurveyRecords records = read_survey_records(c);
  // counts[0] is all records, counts[1] those outside the domain, counts[2] those inside, and
  // counts[3] the sum of the frequencies inside, each cut to a whole number. Outside records add
  // nothing to weight_sum.
  std::fill(dom->counts, dom->counts + 4, 0);
  dom->weight_sum = 0;
  for (int64_t i = 0; i < records.count; ++i) {
    const double* r = records.at(i);
    ++dom->counts[0];
    // The marker is compared within a small tolerance rather than for exact equality, so a weight
    // that differs from it by rounding is still recognized.
    if (std::fabs(r[f->weight_slot] - kSurveyMarkerWeight) <= 1.053671212772351e-8) {
      ++dom->counts[1];
      continue;
    }
    ++dom->counts[2];
    const double frequency = r[f->frequency_slot];
    dom->counts[3] += static_cast<int32_t>(frequency);
    // When the weight slot holds weight times frequency, the frequency is divided out again: a
    // stored 6 with frequency 3 adds 2. The test for a positive frequency also prevents a division
    // by zero.
    dom->weight_sum += c->fit->weight_times_frequency && frequency > 0 ? r[f->weight_slot] / frequency : r[f->weight_slot];
  }
  dom->total = dom->counts[2];
}

// Degrees of freedom of the design: the units (clusters within strata, or
// observations) less the strata (or less 1 without strata).
double count_design_df(ProcedureContext* c) {
  const SurveyRecord* rec = c->survey_design;
  SurveyRecords records = read_survey_records(c);
  std::vector<std::pair<double, double>> units;
  std::vector<double> strata;
  for (int64_t i = 0; i < records.count; ++i) {
    const double* r = records.at(i);
    const double stratum = rec->stratum_index_column > 0 ? r[rec->stratum_index_column] : 0;
    // Without clusters the record number serves as the unit, so every record counts as its own
    // unit. Without strata all records share stratum 0.
    const double unit = rec->cluster_index_column > 0 ? r[rec->cluster_index_column] : static_cast<double>(i);
    units.emplace_back(stratum, unit);
    strata.push_back(stratum);
  }
  // std::unique removes only neighbouring duplicates, so both lists must be sorted first. Two
  // strata with three clusters each give 6 - 2 = 4; six clusters without strata give 6 - 1 = 5.
  std::sort(units.begin(), units.end());
  std::sort(strata.begin(), strata.end());
  const auto u = std::unique(units.begin(), units.end()) - units.begin();
  const auto h = std::unique(strata.begin(), strata.end()) - strata.begin();
  return static_cast<double>(u - std::max<std::ptrdiff_t>(h, 1));
}

}  // namespace

// Returns 1 as soon as one domain variable's formatted value differs from the current domain's
// level, and 0 when all agree or no domain is set. It reloads the bound values on each call, so
// the result belongs to the data set's current row.
int32_t observation_outside_domain(ProcedureContext* c) {
  const SurveyDomain* dom = c->survey_design->state->current_domain;
  if (!dom || !dom->levels) return 0;
  InputBinding* b = dom->binding;
  if ((b->flags & 1) && b->load && b->data_set && b->data_set->current_row) {
    b->row_base = nullptr;
    b->load(b, const_cast<void*>(b->data_set->current_row));
  } else {
    host_ds_load_bound_values(b, nullptr);
  }
  for (int32_t v = 0; v < dom->variable_count; ++v) {
    const char* level = dom->levels[v];
    // A null level places no condition on its variable, so any value of it is accepted.
    if (!level) continue;
    const char* text = dom->buffer + round8(kFormattedWidth) * v;
    int32_t first = 0, last = kFormattedWidth;
    while (first < last && text[first] == ' ') ++first;
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\0')) --last;
    // The value is compared without its leading blanks and without trailing blanks or null bytes,
    // so "  East " matches the level "East". Length and bytes must both agree, which makes the
    // comparison case-sensitive.
    if (static_cast<size_t>(last - first) != std::strlen(level) || std::memcmp(text + first, level, std::strlen(level)) != 0)
      return 1;
  }
  return 0;
}

// The variables' names and levels and the domain levels are later used through pointers into the
// request, so its storage must last as long as the step uses the design. A second call before the
// step starts replaces the first request, and null withdraws it.
void set_survey_design_request(const SurveyDesignRequest* request) { pending = request; }

void announce_survey_design(ProcedureContext* c) {
  // The request is used once, by this step, even when its statements fail.
  announced = pending;
  pending = nullptr;
  // If there is no step pool yet, the request stays in `announced` and attach_survey_design can
  // still pick it up and build the record itself.
  if (!announced || !c->step_pool) return;
  const SurveyDesignRequest& r = *announced;
  // A first, mostly empty record, so that code running before attach_survey_design already finds a
  // survey design in the context and can tell from the columns whether it has strata or clusters.
  auto* rec = static_cast<SurveyRecord*>(pool_alloc_zeroed(c->step_pool, sizeof(SurveyRecord)));
  rec->state = static_cast<SurveyState*>(pool_alloc_zeroed(c->step_pool, sizeof(SurveyState)));
  rec->operations = &kSurveyOperations;
  rec->stratum_index_column = r.strata_count > 0 ? -1 : 0;
  rec->cluster_index_column = r.cluster_count > 0 ? -1 : 0;
  rec->state->context = c;
  c->survey_design = rec;
}

void attach_survey_design(ProcedureContext* c) {
  // Takes the announced request first and falls back to one that was set but not announced. Both
  // pointers are cleared before any other exit, so a later step cannot inherit this design.
  const SurveyDesignRequest* request = announced ? announced : pending;
  announced = pending = nullptr;
  if (!request) return;
  // A step that reads a stored model instead of data has no input data set, so the record made by
  // announce_survey_design is withdrawn and the step runs without a survey design.
  if (!c->data) {
    c->survey_design = nullptr;
    return;
  }
  const SurveyDesignRequest& r = *request;
  MemoryPool* pool = c->step_pool;
  // The announced record and state are filled in place rather than replaced, so pointers already
  // taken to them remain valid.
  auto* rec = c->survey_design ? c->survey_design
                               : static_cast<SurveyRecord*>(pool_alloc_zeroed(pool, sizeof(SurveyRecord)));
  auto* st = rec->state ? rec->state : static_cast<SurveyState*>(pool_alloc_zeroed(pool, sizeof(SurveyState)));
  rec->state = st;
  rec->operations = &kSurveyOperations;
  rec->stratum_index_column = r.strata_count > 0 ? -1 : 0;
  rec->cluster_index_column = r.cluster_count > 0 ? -1 : 0;
  rec->srs_pass = 1;
  rec->taylor_pass = 1;
  rec->loglik_scale = 1;
  rec->weight_normalizer = 1;
  rec->design_df = r.design_df;
  rec->chisq_only = r.chisq_only;
  rec->parameter_limits = r.parameter_limits;
  st->context = c;
  st->keep_missing = r.keep_missing;
  st->overall_rate = r.overall_rate;
  st->force_sandwich = r.force_sandwich;
  st->adjust_bound = r.adjust_bound;
  st->deff_floor = r.deff_floor;
  st->sort_records = 1;
  // The state keeps a pointer to this constant, so it has to be static to outlive the call.
  static constexpr SurveyVarianceMethod kTaylorSeries{1, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0};
  st->variance_method = &kTaylorSeries;
  st->variance_adjustment = r.variance_adjustment > 0 ? r.variance_adjustment : 1;
  st->correction_order = r.correction_order;
  st->correction_order_given = r.correction_order_given;
  st->rates_given = r.rates_given;
  std::memset(st->blank_text, ' ', sizeof st->blank_text);
  st->has_strata = r.strata_count > 0;
  st->has_clusters = r.cluster_count > 0;
  st->strata_var_count = r.strata_count;
  st->cluster_var_count = r.cluster_count;
  st->strata_vars = static_cast<SurveyVariable*>(pool_alloc_zeroed(pool, sizeof(SurveyVariable) * (r.strata_count + 1)));
  st->cluster_vars = static_cast<SurveyVariable*>(pool_alloc_zeroed(pool, sizeof(SurveyVariable) * (r.cluster_count + 1)));
  st->strata_level_ids = static_cast<int32_t*>(pool_alloc_zeroed(pool, 4 * (r.strata_count + 1)));
  st->cluster_level_ids = static_cast<int32_t*>(pool_alloc_zeroed(pool, 4 * (r.cluster_count + 1)));
  st->value_buffer = static_cast<char*>(pool_alloc_zeroed(pool, 2 * (kFormattedWidth + 264) * (r.strata_count + r.cluster_count + 1)));
  // The product of the level counts, with a variable without levels counted as one: 3 and 4 levels
  // give 12 strata. It starts at 1 for the multiplication and is set to 0 when there are no strata
  // variables, which later skips number_strata.
  st->strata_count = 1;
  for (int32_t v = 0; v < r.strata_count; ++v) st->strata_count *= std::max(r.strata[v].level_count, 1);
  if (r.strata_count == 0) st->strata_count = 0;
  st->cluster_count = 1;
  for (int32_t v = 0; v < r.cluster_count; ++v) st->cluster_count *= std::max(r.clusters[v].level_count, 1);
  if (r.cluster_count == 0) st->cluster_count = 0;
  st->stratum_rates = static_cast<double*>(pool_alloc_zeroed(pool, 8 * (st->strata_count + 2)));
  st->stratum_totals = static_cast<double*>(pool_alloc_zeroed(pool, 8 * (st->strata_count + 2)));
  st->stratum_obs_counts = static_cast<double*>(pool_alloc_zeroed(pool, 8 * (st->strata_count + 2)));
  st->stratum_cluster_counts = static_cast<double*>(pool_alloc_zeroed(pool, 8 * (st->strata_count + 2)));
  st->stratum_key = static_cast<int32_t*>(pool_alloc_zeroed(pool, 4 * (r.strata_count + 1)));
  print_strata = r.print_strata_info;
  st->level_dictionary = create_named_object(c->root_output, "AssociativeArray", "SurveyLevels", nullptr);
  st->strata_index = create_named_object(c->root_output, "AssociativeArray", "SurveyStrata", nullptr);
  st->cluster_index = create_named_object(c->root_output, "AssociativeArray", "SurveyClusters", nullptr);
  // The binding is sized at two entries per variable because set_up_variables binds each one both
  // raw and formatted.
  if (!st->level_dictionary || !st->strata_index || !st->cluster_index ||
      host_ds_create_binding(c->data, 2 * (r.strata_count + r.cluster_count), &st->value_binding) != 0) {
    host_log_printf("%1zThe survey design could not be set up.");
    raise_worst_status(c, 1012);
    host_stop_procedure(1012, 0);
  }
  uint32_t key = 1;
  int64_t position = 0;
  if (!set_up_variables(c, st, r.strata, r.strata_count, st->strata_vars, &key, &position) ||
      !set_up_variables(c, st, r.clusters, r.cluster_count, st->cluster_vars, &key, &position)) {
    raise_worst_status(c, 1012);
    host_stop_procedure(1012, 0);
  }
  host_ds_finish_binding(st->value_binding);
  if (st->strata_count > 0) number_strata(st, r);
  // This must come before set_up_domain, which sets the domain flags through c->survey_design.
  c->survey_design = rec;
  design_df_given = r.design_df > 0;
  if (r.domain_count > 0 && !set_up_domain(c, st, r)) {
    raise_worst_status(c, 1012);
    host_stop_procedure(1012, 0);
  }
}

// Runs the covariance passes for the current fit and may be called more than once in a BY group.
// Return codes above 4 are failures and end the passes at once; lower codes are dropped and the
// result is 0.
int32_t run_survey_fit_passes(ProcedureContext* c) {
  SurveyRecord* rec = c->survey_design;
  SurveyState* st = rec->state;
  const SurveyCounts n = survey_counts(c);
  st->link_kind = c->nominal_response ? 3 : c->link_code;
  st->obs_count = c->pass->stored;
  // Scales the weights to sum to the number of stored observations: 100 observations with a total
  // weight of 250 give 0.4. If the total is not positive, the previous value stays, which is 1
  // from attach_survey_design at first.
  if (c->pass->total_weight > 0) rec->weight_normalizer = c->pass->stored / c->pass->total_weight;
  // Each BY group gets fresh arrays from its own pool and its own
  // simple-random-sampling pass.
  if (st->prepared_group != c->by_group_counter) {
    st->prepared_group = c->by_group_counter;
    rec->null_estimates = rec->null_gradient = nullptr;
    st->srs_covariance = nullptr;
    if (st->domain_covariance) *st->domain_covariance = SurveyDomainCovariance{};
    rec->srs_pass = 1;
    // A value given in the request holds for all BY groups; otherwise the degrees of freedom are
    // counted anew from each group's own records.
    if (!design_df_given) rec->design_df = count_design_df(c);
  }
  if (!rec->null_estimates) {
    rec->null_estimates = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * (n.P + 1)));
    rec->null_gradient = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * (n.P + 1)));
    if (c->fit->intercept_only_estimates)
      std::memcpy(rec->null_estimates, c->fit->intercept_only_estimates, sizeof(double) * static_cast<size_t>(n.P));
  }
  if (rec->srs_pass) {
    const int32_t r = compute_srs_covariance(c, rec);
    if (r > 4) return r;
    // Cleared only after success, so further calls in the same BY group go straight on to the
    // Taylor pass until the next group sets it again.
    rec->srs_pass = 0;
  }
  if (print_strata) {
    // The counts must be refreshed before printing, as the summary is handed only the state and
    // not the records.
    count_strata(c, st);
    print_survey_design_summary(st, 1);
    if (st->error_code > 4) return st->error_code;
  }
  if (rec->taylor_pass) {
    if (!std::isnan(c->fit->neg2_loglik)) c->fit->neg2_loglik *= rec->loglik_scale;
    const int32_t r = compute_taylor_covariance(c);
    if (r > 4) return r;
  }
  return 0;
}

// Does nothing unless a domain analysis was set up. The counts are taken first because the summary
// reads them from the state's current domain.
int32_t summarize_domain(ProcedureContext* c) {
  SurveyState* st = c->survey_design->state;
  if (!c->survey_design->domain_analysis || !st->current_domain) return 0;
  count_domain(c, st);
  return print_survey_design_summary(st, 3);
}

// The entries are matched to the members of SurveyOperations by position, so their order must
// follow that type's declaration.
const SurveyOperations kSurveyOperations = {find_observation_stratum_cluster, compute_survey_global_tests,
                                            add_domain_columns,           print_survey_design_summary,
                                            observation_outside_domain,   compute_survey_t_statistics,
                                            run_survey_fit_passes,        summarize_domain};
