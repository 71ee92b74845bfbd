// The exact analysis's tables: the conditional exact tests of the EXACT
// statements' effects (score and probability tests), the exact parameter
// estimates and the exact odds ratios with their exact limits and p-values.
// A median-unbiased estimate is marked "*" with a note under the table.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "module/conditional/exact_handoff.h"
#include "module/frame/missing.h"
#include "module/report/support.h"
#include "platform/exact_bridge.h"

namespace {

// Builds the text shown for a result. The result's label is length-counted, with a negative length
// taken as 0, and a non-empty request label goes in front: "Joint" and "dose" give "Joint: dose".
// The column widths are measured on this same text, so the row loops must build their names here
// too.
std::string label_of(const ExactRequest& q, const ExactResult& x) {
  std::string text(x.label ? x.label : "", static_cast<size_t>(std::max(x.label_length, 0)));
  if (q.label && q.label_length > 0) text = std::string(q.label, static_cast<size_t>(q.label_length)) + ": " + text;
  return text;
}

// Results name their request by its zero-based position in the linked list, so this walks that
// many links. It gives null when the list is shorter; the collecting loops drop such results,
// which lets the row loops dereference the pointer unchecked.
const ExactRequest* request_at(const ExactRequests* r, int32_t ordinal) {
  const ExactRequest* q = r->first;
  for (int32_t i = 0; q && i < ordinal; ++i) q = q->next;
  return q;
}

// Replaces NaN alone; an infinite value passes through, unlike in limit().
double value_or_missing(double v) { return std::isnan(v) ? missing_dot() : v; }

// Infinite limits print as missing (the limit does not exist).
double limit(double v, bool odds) {
  // This comes before the exponential because a lower limit of minus infinity would otherwise turn
  // into an odds ratio of 0 instead of missing.
  if (std::isinf(v) || std::isnan(v)) return missing_dot();
  // Values arrive on the log scale: 0 becomes an odds ratio of 1. The bound is compared before exp
  // is called, so a too large value gives the special missing value rather than an overflow.
  return odds ? (v > report::kExpBound ? report::missing_i() : std::exp(v)) : v;
}

// Monte Carlo estimates (sampled true) carry the standard errors of their
// p-values.
void print_tests(ProcedureContext* c, const ExactRequests* r, bool midp, bool sampled) {
  const ExactResults* results = r->results;
  std::vector<int32_t> rows;
  // Starts at the length of the heading "Effect" and grows to the longest label.
  int32_t width = 6;
  for (int32_t k = 0; k < results->count; ++k) {
    const ExactResult& x = results->results[k];
    // Results of kind 1 belong to print_estimates; here a result needs kind 2 or more and a test
    // record.
    if (x.kind < 2 || !x.test) continue;
    const ExactRequest* q = request_at(r, x.request);
    if (!q) continue;
    rows.push_back(k);
    width = std::max<int32_t>(width, static_cast<int32_t>(label_of(*q, x).size()));
  }
  // The rows are gathered before the table is created, so a group without tests leaves no empty
  // table and the label width is known when the columns are defined.
  if (rows.empty()) return;
  std::vector<char> effect(static_cast<size_t>(width) + 1);
  char test[12];
  // Each statistic keeps its slot even when the optional columns are not added, so the row loop
  // can fill all four unconditionally.
  double values[4];
  OutputObject* table = report::create_table(c, "ExactTests", host_make_string("Conditional Exact Tests", -1));
  report::add_column(table, COLUMN_TEXT, "Effect", nullptr, width, effect.data());
  // 11 is the length of "Probability", the longer of the two test names.
  report::add_column(table, COLUMN_TEXT, "Test", nullptr, 11, test);
  report::add_column(table, COLUMN_NUMBER, "Statistic", nullptr, 0, &values[0]);
  report::add_column(table, COLUMN_NUMBER, "ExactPValue", nullptr, 0, &values[1]);
  if (midp) report::add_column(table, COLUMN_NUMBER, "MidPValue", nullptr, 0, &values[2]);
  if (sampled) report::add_column(table, COLUMN_NUMBER, "MCStdErr", nullptr, 0, &values[3]);
  report::end_columns(c, table);
  report::start_output(c, table, "Vrel.Pelkanor.ExactTests");
  for (int32_t k : rows) {
    const ExactResult& x = results->results[k];
    const std::string name = label_of(*request_at(r, x.request), x);
    // Each effect takes two rows, score then probability; the label appears on the first and the
    // second is left blank.
    for (int32_t which = 0; which < 2; ++which) {
      // The text columns are blank-padded and reused from row to row, so they are cleared first or
      // a shorter text would keep the tail of the previous one.
      std::memset(effect.data(), ' ', effect.size());
      if (which == 0) std::memcpy(effect.data(), name.data(), name.size());
      std::memset(test, ' ', sizeof test);
      std::memcpy(test, which == 0 ? "Score" : "Probability", which == 0 ? 5 : 11);
      const ExactTest& t = *x.test;
      values[0] = value_or_missing(which == 0 ? t.score : t.probability);
      values[1] = value_or_missing(which == 0 ? t.score_p : t.probability_p);
      values[2] = value_or_missing(which == 0 ? t.score_mid_p : t.probability_mid_p);
      // A test made without draws has no sampling error, so it shows missing even when the column
      // is present.
      values[3] = t.samples > 0 ? value_or_missing(which == 0 ? t.score_p_error : t.probability_p_error) : missing_dot();
      report::add_row(table);
    }
  }
  // A sampled probability statistic is an estimate too, as is the set of
  // points no more likely than it, which the probability test's MCStdErr
  // covers.
  OutputObject* note =
      sampled ? report::create_title(c, host_make_string("The probability statistics are Monte Carlo estimates (the "
                                                         "share of draws at the observed statistic).",
                                                         -1))
              : nullptr;
  // The note is passed to finish_output, so it can be released only afterwards.
  report::finish_output(c, table, note);
  if (note) release_output_object(note);
  release_output_object(table);
}

// Parameter estimates (odds false) or odds ratios (odds true) of one
// request (its confidence level heads the limits).
void print_estimates(ProcedureContext* c, const ExactRequests* r, int32_t request, bool odds, bool midp,
                     bool sampled) {
  const ExactResults* results = r->results;
  std::vector<int32_t> rows;
  int32_t width = 9;
  bool any_mue = false, one_sided = false;
  // A placeholder until a row is accepted. All accepted rows come from the same request, so one
  // alpha serves the whole table.
  double alpha = 0.05;
  for (int32_t k = 0; k < results->count; ++k) {
    const ExactResult& x = results->results[k];
    if (x.kind != 1 || !x.estimates || x.request != request) continue;
    const ExactRequest* q = request_at(r, x.request);
    if (!q) continue;
    // The request's estimate code is 1 for parameters, 2 for odds ratios and 3 for both, so code 3
    // yields a row in each of the two tables.
    const bool wanted = odds ? (q->estimate == 2 || q->estimate == 3) : (q->estimate == 1 || q->estimate == 3);
    if (!wanted) continue;
    rows.push_back(k);
    width = std::max<int32_t>(width, static_cast<int32_t>(label_of(*q, x).size()));
    // Uses the same condition as the mark set in the row loop, so the note appears exactly when
    // some row has a star. A missing estimate counts for neither.
    any_mue = any_mue || (!x.missing && x.estimates->type < 2);
    one_sided = one_sided || q->one_sided;
    alpha = q->alpha;
  }
  if (rows.empty()) return;
  std::vector<char> parameter(static_cast<size_t>(width) + 1);
  char mark[2];
  double values[6] = {};
  OutputObject* table = report::create_table(c, odds ? "ExactOddsRatio" : "ExactParmEst",
                                             host_make_string(odds ? "Exact Odds Ratios" : "Exact Parameter Estimates", -1));
  report::add_column(table, COLUMN_TEXT, "Parameter", nullptr, width, parameter.data());
  report::add_column(table, COLUMN_NUMBER, "Estimate", nullptr, 0, &values[0]);
  report::add_column(table, COLUMN_TEXT, "Indicator", nullptr, 1, mark);
  report::add_column(table, COLUMN_NUMBER, "LowerCL", nullptr, 0, &values[1]);
  report::add_column(table, COLUMN_NUMBER, "UpperCL", nullptr, 0, &values[2]);
  report::add_column(table, COLUMN_NUMBER, "PValue", nullptr, 0, &values[3]);
  if (midp) report::add_column(table, COLUMN_NUMBER, "MidPValue", nullptr, 0, &values[4]);
  if (sampled) report::add_column(table, COLUMN_NUMBER, "MCStdErr", nullptr, 0, &values[5]);
  report::end_columns(c, table);
  // The attributes go in name and value pairs, each name directly before its value; start_output
  // is given the count of 4.
  OutputAttribute dyn[4];
  item_host_string(&dyn[0], ATTR_DYNAMIC_NAME, host_make_string("confid1", -1));
  // Turns alpha into a confidence percentage: 0.05 gives 95.
  item_double(&dyn[1], ATTR_DYNAMIC_VALUE, 100 * (1 - alpha));
  item_host_string(&dyn[2], ATTR_DYNAMIC_NAME, host_make_string("onesided", -1));
  item_double(&dyn[3], ATTR_DYNAMIC_VALUE, one_sided ? 1 : 0);
  report::start_output(c, table, odds ? "Vrel.Pelkanor.ExactOddsRatio" : "Vrel.Pelkanor.ExactParmEst", 4, dyn);
  for (int32_t k : rows) {
    const ExactResult& x = results->results[k];
    const ExactEstimate& est = *x.estimates;
    const std::string name = label_of(*request_at(r, x.request), x);
    std::memset(parameter.data(), ' ', parameter.size());
    std::memcpy(parameter.data(), name.data(), name.size());
    mark[0] = !x.missing && est.type < 2 ? '*' : ' ';
    mark[1] = 0;
    // The missing flag blanks the estimate and both limits but not the p-values below, which are
    // shown whenever they are not NaN.
    values[0] = x.missing ? missing_dot() : limit(est.estimate, odds);
    values[1] = x.missing ? missing_dot() : limit(est.lower, odds);
    values[2] = x.missing ? missing_dot() : limit(est.upper, odds);
    // P-values and their error are never exponentiated, so they are the same in the parameter and
    // odds ratio tables.
    values[3] = value_or_missing(est.p_value);
    values[4] = value_or_missing(est.mid_p);
    values[5] = value_or_missing(est.p_value_error);
    report::add_row(table);
  }
  OutputObject* note = any_mue ? report::create_title(c, host_make_string("* indicates a median unbiased estimate.", -1)) : nullptr;
  report::finish_output(c, table, note);
  if (note) release_output_object(note);
  release_output_object(table);
}

}  // namespace

void print_exact_tables(ProcedureContext* c) {
  const ExactEngine* e = c->exact_engine;
  // Prints nothing until the engine has left results. A display setting that is switched off also
  // suppresses the tables, unless the analysis is exact only.
  if (!e || !e->requests || !e->requests->results || (e->display && !e->display->display && !c->exactonly)) return;
  const ExactRequests* r = e->requests;
  bool midp = e->settings && e->settings->midp_request;
  // One request with mid-p is enough to add the MidPValue column to all of the group's tables.
  for (const ExactRequest* q = r->first; q; q = q->next) midp = midp || q->midp_given;
  const bool sampled = e->settings && (e->settings->method == kExactMethodNetworkMc || e->settings->method == kExactMethodMcmc);
  print_tests(c, r, midp, sampled);
  int32_t requests = 0;
  for (const ExactRequest* q = r->first; q; q = q->next) ++requests;
  // k is the same zero-based position that results store as their request. Each request gets its
  // own tables, parameters before odds ratios, since alpha may differ between requests; a call
  // that finds no rows prints nothing.
  for (int32_t k = 0; k < requests; ++k) {
    print_estimates(c, r, k, false, midp, sampled);
    print_estimates(c, r, k, true, midp, sampled);
  }
}
