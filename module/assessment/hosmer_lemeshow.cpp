// Hosmer-Lemeshow partition test of the final model of a BY group: the
// observations are ordered by their predicted event probability (by the
// mean score of the predicted levels for an ordinal response), observations
// whose keys lie within HLTEPS= of the first key of their run are pooled,
// the pooled records are cut into groups of nearly equal total frequency and
// the observed and expected frequencies of the groups are compared in a
// Pearson chi-square. Prints the partition table and the test table.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "module/fit/prediction.h"
#include "module/model/design_records.h"
#include "module/assessment/assessment.h"
#include "module/numeric/gammadist.h"
#include "module/assessment/group_pool.h"
#include "module/data/pass_support.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/text.h"
#include "module/numeric/chisq.h"
#include "module/numeric/expow.h"
#include "module/numeric/links.h"
#include "module/numeric/packed.h"
#include "module/report/report.h"
#include "module/report/support.h"

namespace {

using report::missing;

double prob_of(ProcedureContext* c, int32_t mode, double eta) {
  double neg_log = 0;
  c->link_callback(mode, &eta, nullptr, &neg_log);
  return -neg_log < -708.3964185 ? 0.0 : compute_exp_checked(-neg_log);
}

// Fills one record per usable observation; returns the count. A record is
// (key, observed frequencies of the u + 1 levels, and for u > 1 the expected
// frequencies of the u + 1 levels).
int64_t collect(ProcedureContext* c, double* records, int32_t width, int64_t capacity, double* cumulative) {
  FitFields& f = *c->fit;
  const int32_t u = c->intercept_count, m = c->slope_column_count;
  const double* b = c->estimates;
  c->fit->reader_mode = c->loglik->reader_mode;
  c->fit->zero_fill = 1;
  c->fit->weight_times_frequency = 1;
  double* rec = c->loglik->record;
  int64_t n = 0;
  // Models whose response functions do not share one linear predictor.
  const bool several = u > 1 && (c->unequal_slopes || c->model_code >= 4);
  PredictionRequest request = context_prediction_request(c, b, nullptr);
  double no_offset = 0;
  for (int32_t r = c->read_first(c, rec, c->loglik->reader_aux); r >= 0; r = c->read_next(c, rec, c->loglik->reader_aux)) {
    if (r > 0 || n >= capacity) continue;
    double* out = records + n * width;
    std::fill(out, out + width, 0.0);
    const double frequency = rec[f.frequency_slot];
    double s = compute_dot_product(b + u, rec, m);
    if (c->offset_given) s += rec[f.offset_slot];
    if (u == 1) {
      out[0] = prob_of(c, kLinkLowerTail, (c->noint ? 0.0 : b[0]) + s);
      if (c->events_trials) {
        const double events = rec[f.response_slot];
        out[1] = events * frequency;
        out[2] = (rec[f.trials_slot] - events) * frequency;
      } else {
        const auto level = static_cast<int32_t>(std::floor(rec[f.response_slot] + 0.5));
        const bool event = f.category_map == nullptr ? level == 0 : f.category_map[level] == 0;
        out[event ? 1 : 2] = frequency;
      }
    } else if (several) {
      // The level probabilities from the prediction kernels, which know the
      // slopes of each response function and every link's form.
      request.design_row = rec;
      request.offset = c->offset_given ? rec + f.offset_slot : &no_offset;
      double* expected = out + u + 2;
      request.individual_probs = expected;
      if (c->model_code >= 4 && c->model_code <= 6) {
        predict_one_observation_multi(&request);
      } else {
        request.cumulative_probs = cumulative;
        predict_one_observation(&request);
        bool ordered = true;
        for (int32_t j = 1; j < u; ++j) ordered = ordered && !(cumulative[j] < cumulative[j - 1]);
        if (!ordered) continue;
      }
      double key = 0;
      if (c->model_code == 4) {
        const int32_t ref = c->response_variable ? c->response_variable->ref_index : u;
        key = 1 - expected[std::clamp(ref, 0, u)];
      } else {
        for (int32_t j = 0; j <= u; ++j) key += (j + 1) * expected[j];
      }
      if (frequency != 1)
        for (int32_t j = 0; j <= u; ++j) expected[j] *= frequency;
      out[0] = key;
      const auto level = static_cast<int32_t>(std::floor(rec[f.response_slot] + 0.5));
      out[1 + std::clamp(level, 0, u)] = frequency;
    } else {
      bool ordered = true;
      for (int32_t j = 0; j < u; ++j) {
        cumulative[j] = prob_of(c, kLinkLowerTail, b[j] + s);
        if (j > 0 && cumulative[j] < cumulative[j - 1]) ordered = false;
      }
      if (!ordered) continue;
      double* expected = out + u + 2;
      double previous = 0, key = 0;
      for (int32_t j = 0; j <= u; ++j) {
        const double pj = j < u ? cumulative[j] - previous : prob_of(c, kLinkUpperTail, b[u - 1] + s);
        if (j < u) previous = cumulative[j];
        key += (j + 1) * pj;
        expected[j] = frequency != 1 ? pj * frequency : pj;
      }
      out[0] = key;
      const auto level = static_cast<int32_t>(std::floor(rec[f.response_slot] + 0.5));
      out[1 + std::clamp(level, 0, u)] = frequency;
    }
    ++n;
  }
  return n;
}

// "name = level" over the columns of a response level: the response
// variable's name (the catalogue's generic text when the two would not fit
// in 256 characters) and the level's text without its padding.
std::string level_heading(const ProcedureContext* c, int32_t level) {
  const DesignVariable* v = c->response_variable;
  if (v == nullptr || v->level_texts == nullptr || level < 0 || level >= v->level_count || !v->level_texts[level])
    return {};
  const char* t = v->level_texts[level];
  int64_t end = get_trimmed_length(t, static_cast<int64_t>(std::strlen(t))), start = 0;
  while (start < end && t[start] == ' ') ++start;
  std::string name;
  const ModelVariableInfo* d = v->descriptor;
  if (d != nullptr && d->name != nullptr && d->name_length + v->formatted_width <= 256) {
    name.assign(d->name, static_cast<size_t>(d->name_length));
  } else {
    const char* text = nullptr;
    const int64_t length = catalogue_text_or_stop(372, 200, &text);
    name.assign(text, static_cast<size_t>(length));
  }
  return name + " = " + std::string(t + start, static_cast<size_t>(end - start));
}

// The number of a level's Obs and Exp columns: with BY groups, its position
// among the step's levels (the master specification, levelled on the whole
// input), else among the levels the partitions of the step have met so far,
// so that a level keeps its columns in every group.
int32_t level_column_number(ProcedureContext* c, int32_t level) {
  const DesignVariable* v = c->response_variable;
  const int32_t r = c->response_index;
  if (c->by_count <= 0 || v == nullptr || v->level_texts == nullptr || level >= v->level_count) return level;
  const char* t = v->level_texts[level];
  if (c->specifications != nullptr && r >= 0 && r < c->specifications[0].class_count &&
      c->specifications[0].classes != nullptr && c->specifications[0].classes[r].level_texts != nullptr &&
      c->specifications[0].classes[r].level_count > 0) {
    const DesignVariable& all = c->specifications[0].classes[r];
    for (int32_t i = 0; i < all.level_count; ++i)
      if (all.level_texts[i] &&
          compare_blank_padded_bytes(all.level_texts[i], all.formatted_width, t, v->formatted_width) == 0)
        return i;
    return all.level_count;
  }
  AssessmentFields& a = *c->assessment;
  const int64_t length = static_cast<int64_t>(std::strlen(t));
  for (int32_t i = 0; i < a.lackfit_level_count; ++i)
    if (compare_blank_padded_bytes(a.lackfit_levels[i], static_cast<int64_t>(std::strlen(a.lackfit_levels[i])), t,
                                   length) == 0)
      return i;
  if (a.lackfit_level_count == a.lackfit_level_capacity) {
    const int32_t capacity = std::max(8, 2 * a.lackfit_level_capacity);
    char** grown = data_pass::take_array<char*>(c->step_pool, capacity, true);
    for (int32_t i = 0; i < a.lackfit_level_count; ++i) grown[i] = a.lackfit_levels[i];
    a.lackfit_levels = grown;
    a.lackfit_level_capacity = capacity;
  }
  char* copy = data_pass::take_array<char>(c->step_pool, length + 1, true);
  std::memcpy(copy, t, static_cast<size_t>(length));
  a.lackfit_levels[a.lackfit_level_count] = copy;
  return a.lackfit_level_count++;
}

struct Group {
  double probability_sum;
  double* values;  // observed (u + 1), then expected (u + 1)
};

}  // namespace

int32_t run_hosmer_lemeshow_test(ProcedureContext* c) {
  const int32_t u = c->intercept_count;
  const double* totals = c->fit->level_frequency_totals;
  const double n = totals ? totals[c->events_trials ? 2 : u + 1] : 0;
  // Asked for by GOF alone (not by LACKFIT): only beside the further tests,
  // and for a binary response only up to 25000 observations.
  const bool gof_only = c->gof && !c->gof_nolackfit && c->lackfit_request == 1;
  if (gof_only && (!c->assessment->gof.active || (u == 1 && n > 25000))) return 0;
  const int32_t levels_found = c->events_trials ? 2 : c->pass->found_levels;
  if (levels_found - 1 <= 0) {
    host_issue_message(372, 421);
    return 0;
  }
  if (c->fit->estimated_slope_count == 0) {
    host_issue_message(372, 362);
    return 0;
  }
  const int32_t width = u == 1 ? 3 : 2 * u + 3;
  const int64_t capacity = static_cast<int64_t>(std::max(c->pass->stored, c->pass->observations_accepted)) + 1;
  MemoryPool* pool = assessment_pool(c);
  double* records = data_pass::take_array<double>(pool, capacity * width, false);
  double* cumulative = data_pass::take_array<double>(pool, u + 1, false);
  const int64_t count = collect(c, records, width, capacity, cumulative);

  // Order by key and pool the runs of tied keys.
  int64_t* order = data_pass::take_array<int64_t>(pool, std::max<int64_t>(count, 1), false);
  for (int64_t i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order, order + count, [&](int64_t x, int64_t y) { return records[x * width] < records[y * width]; });
  double* pooled = data_pass::take_array<double>(pool, std::max<int64_t>(count, 1) * width, true);
  int64_t runs = 0;
  const double tolerance = c->hlteps;
  for (int64_t i = 0; i < count; ++i) {
    const double* r = records + order[i] * width;
    if (runs > 0 && std::fabs(pooled[(runs - 1) * width] - r[0]) <= tolerance) {
      add_scaled_vector(pooled + (runs - 1) * width + 1, r + 1, width - 1, 1.0);
    } else {
      std::memcpy(pooled + runs * width, r, sizeof(double) * static_cast<size_t>(width));
      ++runs;
    }
  }

  // Number of groups and their target size.
  // Under GOF alone a larger binary sample gets more groups: as many as the
  // sample size allows, limited by half of either level's frequency.
  int32_t G = c->lackfit_ngroups > 0 ? static_cast<int32_t>(c->lackfit_ngroups) : 10;
  if (c->lackfit_ngroups <= 0 && u == 1 && gof_only && n > 1000 && n <= 25000 && totals) {
    const double by_size = std::trunc(8 * (n / 1000) * (n / 1000) + 2);
    const double m = std::min({std::trunc(totals[0] / 2), std::trunc(totals[1] / 2), by_size});
    G = std::max(10, static_cast<int32_t>(m));
  }
  const double T = std::floor(n + 0.5) / G;
  const double N = std::floor(T + 0.5000000000000001);

  // Grouping: a record opens a new group when the current one is full or
  // when half of the record would overfill it.
  const int32_t cells = 2 * (u + 1);
  Group* groups = data_pass::take_array<Group>(pool, runs + 1, true);
  double* values = data_pass::take_array<double>(pool, (runs + 1) * cells, true);
  int64_t group_count = 1;
  groups[0].values = values;
  double sum = 0;
  for (int64_t i = 0; i < runs; ++i) {
    const double* r = pooled + i * width;
    double w = 0;
    for (int32_t l = 0; l <= u; ++l) w += r[1 + l];
    if (sum >= N || sum + std::floor(w / 2) > N) {
      groups[group_count].values = values + group_count * cells;
      ++group_count;
      sum = 0;
    }
    Group& g = groups[group_count - 1];
    if (u == 1) {
      g.values[0] += r[1];
      g.values[1] += r[2];
      g.probability_sum += r[0] * w;
    } else {
      add_scaled_vector(g.values, r + 1, cells, 1.0);
    }
    sum += w;
  }
  if (group_count > 1 && sum <= std::floor(T / 2 + 1.110223024625157e-16)) {
    Group& last = groups[group_count - 1];
    Group& previous = groups[group_count - 2];
    add_scaled_vector(previous.values, last.values, cells, 1.0);
    previous.probability_sum += last.probability_sum;
    --group_count;
  }
  auto observed_total = [&](const Group& g) {
    double t = 0;
    for (int32_t l = 0; l <= u; ++l) t += g.values[l];
    return t;
  };
  int32_t counting = 0;
  for (int64_t i = 0; i < group_count; ++i) counting += observed_total(groups[i]) >= 0.1;
  const double dfreduce = c->lackfit_df > 0 ? 0.0 : c->lackfit_dfreduce;
  if (counting <= dfreduce) {
    host_issue_message(372, 1247, counting, dfreduce);
    return 0;
  }
  if (c->noprint) return 0;

  // The partition table.
  AssessmentFields& a = *c->assessment;
  double* row = report::chisq_row(c);
  OutputObject* partition = report::create_table(c, "LackFitPartition", report::label0(309));
  report::add_column(partition, COLUMN_NUMBER, "Group", report::label0(303), 0, &row[0]);
  report::add_column(partition, COLUMN_NUMBER, "Total", report::label0(304), 0, &row[1]);
  if (u == 1) {
    report::add_column(partition, COLUMN_NUMBER, "EventsObserved", report::label0(305), 0, &row[2]);
    report::add_column(partition, COLUMN_NUMBER, "EventsExpected", report::label0(306), 0, &row[3]);
    report::add_column(partition, COLUMN_NUMBER, "NoneventsObserved", report::label0(505), 0, &row[4]);
    report::add_column(partition, COLUMN_NUMBER, "NoneventsExpected", report::label0(506), 0, &row[5]);
  } else {
    for (int32_t l = 0; l <= u; ++l) {
      // Obs1, Exp1, ... under the heading "response = level".
      const int32_t d = level_column_number(c, l) + 1;
      // The heading over the two columns is the label's first line (the
      // label is cut into lines at '|'): a level's own bars are doubled.
      std::string heading;
      for (char ch : level_heading(c, l)) heading += ch == '|' ? std::string("||") : std::string(1, ch);
      const auto length = static_cast<int32_t>(heading.size());
      const HostString* names[2] = {host_make_format_string("Obs%i", -1, d), host_make_format_string("Exp%i", -1, d)};
      report::add_column(partition, COLUMN_NUMBER, const_cast<HostString*>(names[0]),
                         host_make_message_string(372, 1252, length, heading.data()), 0, &row[2 + 2 * l], "ObsGeneric");
      report::add_column(partition, COLUMN_NUMBER, const_cast<HostString*>(names[1]),
                         host_make_message_string(372, 1253, length, heading.data()), 0, &row[3 + 2 * l], "ExpGeneric");
      for (const HostString* name : names) {
        OutputAttribute it[4];
        item_host_string(&it[0], ATTR_COLUMN_NAME, const_cast<HostString*>(name));
        item_host_string(&it[1], ATTR_DYNAMIC_NAME, host_make_string("G_Heading", -1));
        item_int(&it[2], ATTR_DYNAMIC_VALUE, 1);
        send_object_message(partition, MSG_SET_COLUMN_DYNAMICS, 3, it);
      }
    }
  }
  report::end_columns(partition);

  OutputAttribute dyn[6];
  int32_t ndyn = 0;
  if (u == 1) {
    // Events and nonevents: the labels of events/trials, else the two levels.
    HostString* event = nullptr;
    HostString* nonevent = nullptr;
    if (c->events_trials) {
      event = report::label0(308);
      nonevent = report::label0(307);
    } else {
      const int32_t* inverse = c->fit->category_inverse;
      const std::string e = level_heading(c, inverse ? inverse[0] : 0);
      const std::string ne = level_heading(c, inverse ? inverse[1] : 1);
      event = host_make_string(e.data(), static_cast<int64_t>(e.size()));
      nonevent = host_make_string(ne.data(), static_cast<int64_t>(ne.size()));
    }
    item_host_string(&dyn[ndyn++], ATTR_DYNAMIC_NAME, host_make_string("E_Heading", -1));
    item_host_string(&dyn[ndyn++], ATTR_DYNAMIC_VALUE, event);
    item_host_string(&dyn[ndyn++], ATTR_DYNAMIC_NAME, host_make_string("N_Heading", -1));
    item_host_string(&dyn[ndyn++], ATTR_DYNAMIC_VALUE, nonevent);
  }
  // Digits the frequencies need: 8 for a binary response, else 3 more than
  // the integer digits of the largest observed or expected frequency.
  int32_t max_dec = 8;
  if (u > 1) {
    max_dec = 3;
    int32_t digits = 0;
    for (int64_t i = 0; i < group_count; ++i)
      for (int32_t l = 0; l < cells; ++l)
        if (const double v = groups[i].values[l]; v > 0)
          digits = std::max(digits, static_cast<int32_t>(std::floor(std::log10(v) + 1.110223024625157e-16)));
    max_dec += digits;
  }
  item_host_string(&dyn[ndyn++], ATTR_DYNAMIC_NAME, host_make_string("maxDec", -1));
  item_int(&dyn[ndyn++], ATTR_DYNAMIC_VALUE, max_dec);
  OutputAttribute group_items[4];
  item_host_string(&group_items[0], ATTR_NAME, host_make_string("LackFit", -1));
  item_host_string(&group_items[1], ATTR_LABEL, report::label0(289));
  item_int_high(&group_items[2], 435, 0);
  item_object(&group_items[3], ATTR_NEW_OBJECT, nullptr);
  send_object_message(c->root_output, MSG_OPEN_GROUP, 4, group_items);
  OutputObject* group = group_items[3].value.object;
  // A long partition goes out in the data-set mode.
  const bool data_set_mode = counting > 50;
  if (data_set_mode) {
    OutputAttribute mode;
    item_counted_text(&mode, 0, "DS", 2);
    send_object_message(c->root_output, MSG_DATASET_MODE, 1, &mode);
  }

  report::start_output(c, partition, "Vrel.Pelkanor.LackFitPartition", ndyn, dyn);
  double chisq = 0;
  bool clamped = false;
  int32_t j = 0;
  for (int64_t i = 0; i < group_count; ++i) {
    const Group& g = groups[i];
    const double total = observed_total(g);
    if (total < 0.1) continue;
    row[0] = ++j;
    row[1] = total;
    if (u == 1) {
      double p = g.probability_sum / total;
      if (p < c->hlteps || p > 1 - c->hlteps) {
        p = std::clamp(p, c->hlteps, 1 - c->hlteps);
        clamped = true;
      }
      row[2] = g.values[0];
      row[3] = total * p;
      row[4] = g.values[1];
      row[5] = total - row[3];
      const double d = row[4] - row[5];
      if (std::fabs(d) > 1e-12) chisq += d * d / ((1 - p) * row[3]);
    } else {
      for (int32_t l = 0; l <= u; ++l) {
        const double observed = g.values[l], expected = g.values[u + 1 + l];
        row[2 + 2 * l] = observed;
        row[3 + 2 * l] = expected;
        const double d = observed - expected;
        if (std::fabs(d) > 1e-12) chisq += d * d / expected;
      }
    }
    report::add_row(partition);
  }
  report::finish_output(c, partition);
  release_output_object(partition);
  if (data_set_mode) send_object_message(c->root_output, MSG_DATASET_MODE, 0, nullptr);

  // The test.
  double df;
  if (c->lackfit_df > 0) df = c->lackfit_df;
  else if (u == 1) df = counting - dfreduce;
  else df = u * (counting - dfreduce) + (c->nominal_response ? 0 : u - 1);
  row[0] = chisq;
  row[1] = df;
  // With NONCENTRALITY= the upper tail of the noncentral chi-square; a
  // failure of that routine leaves the p-value missing.
  if (df <= 0) {
    row[2] = missing();
  } else if (c->lackfit_noncentrality != 0) {
    double lower = 0, upper = 0;
    row[2] = compute_noncentral_chisq_cdf(chisq, df, c->lackfit_noncentrality, &lower, &upper) != 0 ? missing() : upper;
  } else {
    row[2] = compute_chisq_upper_prob(chisq, static_cast<int32_t>(df));
  }
  row[3] = counting;
  if (a.lackfit_table == nullptr)
    define_chisq_test_table(c, &a.lackfit_table, host_make_string("LackFitChiSq", -1), report::label0(310), row,
                            nullptr, 0);
  report::start_output(c, a.lackfit_table, "Vrel.Pelkanor.LackFitChiSq");
  report::add_row(a.lackfit_table);
  report::finish_output(c, a.lackfit_table);
  if (group) release_output_object(group);
  if (clamped)
    print_output_note_alt(c->root_output, host_make_string("NOTE0590", -1),
                          host_make_message_string(372, 590, c->hlteps, 1 - c->hlteps), 1);
  return 0;
}
