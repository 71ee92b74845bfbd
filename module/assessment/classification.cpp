// Classification table (CTABLE) of a binary model: events and nonevents
// classified correctly and incorrectly when an observation is called an
// event at or above a cutpoint of its cross-validated probability, with the
// percentages derived from the counts, over the PPROB= cutpoints or a grid
// of steps of 0.02 over the observed range, once per PEVENT= prior.
#include <algorithm>
#include <cmath>

#include "module/assessment/assessment.h"
#include "module/assessment/group_pool.h"
#include "module/data/pass_support.h"
#include "module/diagnostics/cross_validation.h"
#include "module/frame/context.h"
#include "module/numeric/expow.h"
#include "module/report/report.h"
#include "module/report/support.h"

int32_t print_classification_table(ProcedureContext* c) {
  ClassificationRequest* request = c->classification;
  OutputObject* table = c->report->classification_table;
  if (request == nullptr || table == nullptr || c->noprint) return 0;
  if (c->intercept_count != 1) {
    // The observation diagnostics list every such request in one line when
    // they run; CTABLE alone is listed here.
    if (!c->output_out && !c->influence && !c->iplots) {
      host_set_line_mode(0, -1);
      host_begin_message(372, 258);
      host_append_message(" CTABLE.");
      host_put_message_line(0);
      host_set_line_mode(0, 0);
    }
    return 0;
  }
  MemoryPool* pool = assessment_pool(c);
  const int64_t capacity = 2 * static_cast<int64_t>(std::max(c->pass->stored, c->pass->observations_accepted)) + 2;
  auto* records = data_pass::take_array<PredictedProbRecord>(pool, capacity, false);
  const int64_t n = collect_cross_validated_records(c, records, capacity);

  // Cutpoints: the PPROB= list, or the grid of running sums of 0.02 over
  // the range of the probabilities.
  int32_t count = request->pprob_count;
  double* cells = nullptr;
  if (count > 0) {
    cells = data_pass::take_array<double>(pool, 5 * static_cast<int64_t>(count), true);
    for (int32_t i = 0; i < count; ++i) cells[5 * i] = request->pprob[i];
  } else {
    double smallest = HUGE_VAL, largest = -HUGE_VAL;
    for (int64_t i = 0; i < n; ++i) {
      smallest = std::min(smallest, records[i].probability);
      largest = std::max(largest, records[i].probability);
    }
    if (n == 0) smallest = largest = 0;
    const auto i0 = static_cast<int32_t>(std::trunc(50 * smallest));
    auto i1 = static_cast<int32_t>(std::trunc(50 * largest));
    if (i1 < 50 && largest - 0.02 * i1 > 1e-12) ++i1;
    count = i1 - i0 + 1;
    cells = data_pass::take_array<double>(pool, 5 * static_cast<int64_t>(count), true);
    double f = 0.02 * i0;
    for (int32_t k = 0; k + 1 < count; k += 2) {
      cells[5 * k] = f;
      cells[5 * (k + 1)] = f + 0.02;
      f += 0.04;
    }
    if (count % 2 == 1) cells[5 * (count - 1)] = f;
    if (1 - cells[5 * (count - 1)] < 1e-12) cells[5 * (count - 1)] = 1.000000000001;
  }
  for (int64_t i = 0; i < n; ++i) {
    const PredictedProbRecord& r = records[i];
    for (int32_t k = 0; k < count; ++k) {
      double* cell = cells + 5 * k;
      const bool above = r.probability >= cell[0];
      if (r.event != 0) cell[above ? 1 : 2] += r.frequency;
      else cell[above ? 3 : 4] += r.frequency;
    }
  }

  // Rows, one block per prior.
  ClassificationRecord& row = c->report->classification_row;
  const double missing = report::missing();
  report::start_output(c, table, "Vrel.Pelkanor.Classification");
  row.control = '0';
  const int32_t blocks = std::max(request->pevent_count, 1);
  for (int32_t b = 0; b < blocks; ++b) {
    const bool prior = request->pevent_count > 0;
    const double v = prior ? request->pevent[b] : missing;
    row.prior_event = v;
    for (int32_t k = 0; k < count; ++k) {
      const double* cell = cells + 5 * k;
      const double E1 = cell[1], E0 = cell[2], N1 = cell[3], N0 = cell[4];
      row.prob_level = cell[0];
      row.correct_events = E1;
      row.correct_nonevents = N0;
      row.incorrect_events = N1;
      row.incorrect_nonevents = E0;
      const double s = E1 + E0 > 0 ? E1 / (E1 + E0) : missing;
      row.sensitivity = 100 * s;
      row.specificity = N1 + N0 > 0 ? 100 * N0 / (N1 + N0) : missing;
      if (!prior) {
        row.correct = 100 * (E1 + N0) / (E1 + E0 + N1 + N0);
        row.false_positive = E1 + N1 > 0 ? 100 * N1 / (E1 + N1) : missing;
        row.false_negative = E0 + N0 > 0 ? 100 * E0 / (E0 + N0) : missing;
      } else if (N1 + N0 > 0) {
        const double q = N1 / (N1 + N0);
        const double a = v * s + (1 - v) * q;
        row.correct = 100 * (v * s + (1 - q) * (1 - v));
        row.false_positive = a > 0 ? 100 * q * (1 - v) / a : missing;
        row.false_negative = 1 - a > 0 ? 100 * v * (1 - s) / (1 - a) : missing;
      } else {
        row.correct = row.false_positive = row.false_negative = missing;
      }
      row.ppv = std::isnan(row.false_positive) ? missing : std::max(0.0, 100 - row.false_positive);
      row.npv = std::isnan(row.false_negative) ? missing : std::max(0.0, 100 - row.false_negative);
      report::add_row(table);
      row.control = '0';
    }
    row.control = '1';
  }
  report::finish_output(c, table);
  free_from_pool(pool, cells);
  free_from_pool(pool, records);
  return 0;
}
