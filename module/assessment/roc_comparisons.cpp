// ROC curves of a BY group and their comparison: the fitted model's curve,
// the curves of the ROC statements (sub-models of the MODEL effects refitted
// with their own NOINT, NOOFFSET and LINK=, or a ready-made predictor named by
// PRED=), the areas with the nonparametric covariance of DeLong, DeLong and
// Clarke-Pearson built from per-observation placement values, and the
// ROCCONTRAST tests and estimates. Every curve keeps its points (cutpoint,
// sensitivity, 1 - specificity) in the group pool for the ROC plots.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "module/frame/survey_record.h"
#include "module/frame/message_word.h"
#include "module/assessment/assessment.h"
#include "module/assessment/assessment_fields.h"
#include "module/assessment/group_pool.h"
#include "module/data/fit_fields.h"
#include "module/data/input_readers.h"
#include "module/data/pass_fields.h"
#include "module/data/pass_support.h"
#include "module/fit/driver.h"
#include "module/fit/intercept_only.h"
#include "module/fit/likelihood.h"
#include "module/fit/link_functions.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "module/frame/roc_request.h"
#include "module/frame/text.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "module/numeric/chisq.h"
#include "module/numeric/expow.h"
#include "module/numeric/links.h"
#include "module/numeric/normal.h"
#include "module/numeric/packed.h"
#include "module/report/report.h"
#include "module/report/report_fields.h"
#include "module/report/support.h"
#include "platform/output.h"

namespace {

// Stands in when roc_eps is not positive. add_curve and curve_points apply the same fallback, so
// the area and the plotted points treat the same probabilities as tied.
constexpr double kDefaultRocEps = 1.053671212772351e-8;
// Tie tolerance of the placement components alone; it is fixed and does not follow roc_eps.
constexpr double kPlacementTolerance = 1.110223024625157e-13;

double missing() { return report::missing(); }

// The event and nonevent weight of a record.
void record_weights(const ProcedureContext* c, const RocProbRecord& r, double* e, double* w) {
  *e = *w = 0;
  // In events/trials form one record carries both sides: response holds the event amount and
  // weight the nonevent amount, so both outputs can be nonzero.
  if (c->events_trials) {
    *e = r.response;
    *w = r.weight;
    return;
  }
  // The response is a level number held as a double; adding 0.5 and taking the floor rounds it to
  // the nearest index of category_map. Category 0 is the event. The whole weight goes to one side
  // and the other stays 0, which placement_components relies on when it tests e > 0.
  const auto level = static_cast<int64_t>(std::floor(r.response + 0.5));
  (c->fit->category_map[level] == 0 ? *e : *w) = r.weight;
}

// Total event (X) and nonevent (W) weight of the group's records.
void record_totals(const ProcedureContext* c, const RocProbRecord* records, int64_t n, double* X, double* W) {
  *X = *W = 0;
  for (int64_t i = 0; i < n; ++i) {
    double e, w;
    record_weights(c, records[i], &e, &w);
    *X += e;
    *W += w;
  }
}

// Placement components of the sorted records (one double per record, two
// for events/trials), in case-number order: their cross products summed over
// the observations give the DeLong covariance of two areas.
void placement_components(ProcedureContext* c, const RocProbRecord* records, int64_t n, double area, double X,
                          double W, double* out) {
  // A record with both events and nonevents has two placements, which cannot share one value, so
  // events/trials uses two adjacent slots per record. add_curve sizes the buffer and
  // print_roc_comparisons sums it by the same rule.
  const int32_t t = c->events_trials ? 2 : 1;
  // Dividing by X(X - 1) builds the sample variance and the division by the number of events into
  // the components, so that a plain sum of products is already a covariance. With X = 50 the
  // divisor is 2450. At X of 1 or less the product would be zero or negative, and the huge
  // substitute makes the event part vanish instead.
  const double ZX = X > 1 ? X * (X - 1) : 1.3407807929942596e154;
  const double ZW = W > 1 ? W * (W - 1) : 1.3407807929942596e154;
  // The records arrive sorted by probability, an order that differs from curve to curve. Ranking
  // them by case number gives an observation the same slot in curves built over the same cases;
  // the record index breaks ties between equal case numbers.
  std::vector<std::pair<double, int64_t>> order(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = {records[i].case_number, i};
  std::sort(order.begin(), order.end());
  std::vector<int64_t> position(static_cast<size_t>(n));
  // Inverts the sorted order: position[i] is the case-number rank of record i, and the main loop
  // writes its component there.
  for (int64_t k = 0; k < n; ++k) position[static_cast<size_t>(order[static_cast<size_t>(k)].second)] = k;
  std::fill(out, out + n * t, 0.0);
  // The walk needs the records in descending probability. earlier_events is the event weight
  // scored above the current tie group, and later_nonevents, once the group's own share is taken
  // off, the nonevent weight scored below it.
  double earlier_events = 0, later_nonevents = W;
  int64_t i = 0;
  while (i < n) {
    // A record without a finite probability keeps the zero from the fill above, so it adds nothing
    // to a covariance but still holds its slot.
    if (!std::isfinite(records[i].probability)) {
      ++i;
      continue;
    }
    // Gathers the tie group i to j - 1. Distances are measured from the group's first record, so a
    // chain of tiny steps cannot stretch a group beyond the tolerance.
    int64_t j = i;
    double ge = 0, gn = 0;
    while (j < n && std::isfinite(records[j].probability) &&
           std::fabs(records[j].probability - records[i].probability) <= kPlacementTolerance) {
      double e, w;
      record_weights(c, records[j], &e, &w);
      ge += e;
      gn += w;
      ++j;
    }
    // Must precede PE: afterwards later_nonevents excludes the group itself, whose nonevents then
    // count one half.
    later_nonevents -= gn;
    // The share of nonevents that an event of this group outranks, centred at the area. With W =
    // 4, two nonevents below and one tied, it is (2 + 0.5) / 4 = 0.625; an area of 0.6 leaves
    // 0.025.
    const double PE = (W > 0 ? (later_nonevents + gn / 2) / W : 0) - area;
    // The mirror image for a nonevent: the share of events that outrank it, ties counting one
    // half, centred at the same area.
    const double PN = (X > 0 ? (earlier_events + ge / 2) / X : 0) - area;
    for (int64_t k = i; k < j; ++k) {
      double e, w;
      record_weights(c, records[k], &e, &w);
      double* at = out + position[static_cast<size_t>(k)] * t;
      if (t == 2) {
        at[0] = std::sqrt(e / ZX) * PE;
        at[1] = std::sqrt(w / ZW) * PN;
      } else {
        // Here a record is either event or nonevent, so one slot is enough. The square root of the
        // weight is used because the component is later multiplied by its counterpart from another
        // curve, which restores the full weight.
        at[0] = e > 0 ? std::sqrt(e / ZX) * PE : std::sqrt(w / ZW) * PN;
      }
    }
    // Added only after the group is done, so its own events enter PN through the half share alone.
    earlier_events += ge;
    i = j;
  }
}

// Points of the curve from the sorted records: the (0, 0) corner, then one
// point per group of tied probabilities.
void curve_points(ProcedureContext* c, RocCurve& curve, const RocProbRecord* records, int64_t n, double X, double W) {
  MemoryPool* pool = assessment_pool(c);
  double** columns[] = {&curve.probability,     &curve.sensitivity,     &curve.one_minus_specificity,
                        &curve.positives,       &curve.false_negatives, &curve.false_positives,
                        &curve.negatives,       &curve.case_numbers};
  // One point for the corner plus at most one per record gives the bound n + 1; ties and skipped
  // records leave the tail unused, and point_count tells how much is valid.
  for (double** column : columns) *column = data_pass::take_array<double>(pool, n + 1, false);
  const double eps = c->roc_eps > 0 ? c->roc_eps : kDefaultRocEps;
  int64_t m = 0;
  // Turns the event and nonevent weight classified positive so far into one point. A side with
  // zero total weight has no rate, so its coordinate is missing rather than a division by zero.
  auto put = [&](double probability, double pos, double falpos, double case_number) {
    curve.probability[m] = probability;
    curve.sensitivity[m] = X > 0 ? pos / X : missing();
    curve.one_minus_specificity[m] = W > 0 ? falpos / W : missing();
    curve.positives[m] = pos;
    curve.false_negatives[m] = X - pos;
    curve.false_positives[m] = falpos;
    curve.negatives[m] = W - falpos;
    curve.case_numbers[m++] = case_number;
  };
  put(1.0, 0, 0, missing());
  // put gives a missing coordinate when X or W is 0; the corner must be (0, 0) even then.
  curve.sensitivity[0] = curve.one_minus_specificity[0] = 0;
  double pos = 0, falpos = 0, first = 0, smallest = 0, ge = 0, gn = 0, first_case = 0;
  bool open = false;
  // Ends a tie group as one point, so ties give a single sloped segment instead of steps that
  // depend on record order. The cutpoint is the group's smallest probability, which keeps the
  // whole group at or above it. For an event at 0.9 and then an event and a nonevent at 0.7, all
  // of weight 1, the points are (0, 0), (0, 0.5) and (1, 1).
  auto close = [&]() {
    pos += ge;
    falpos += gn;
    put(smallest, pos, falpos, first_case);
    ge = gn = 0;
  };
  for (int64_t i = 0; i < n; ++i) {
    if (!std::isfinite(records[i].probability)) continue;
    // The comparison is with the group's first probability, not the previous one, so a group never
    // spans more than eps.
    if (open && std::fabs(records[i].probability - first) > eps) {
      close();
      open = false;
    }
    if (!open) {
      first = records[i].probability;
      first_case = records[i].case_number;
      open = true;
    }
    smallest = records[i].probability;
    double e, w;
    record_weights(c, records[i], &e, &w);
    ge += e;
    gn += w;
  }
  // A group is otherwise closed only when a differing probability follows, so the last one has to
  // be closed here.
  if (open) close();
  curve.point_count = m;
}

// Adds the curve of the records now in the association buffer.
void add_curve(ProcedureContext* c, const char* label, int64_t label_length) {
  AssessmentFields& a = *c->assessment;
  // Capacity runs 4, 8, 16 and so on. The old array is left to the pool, and RocCurve is moved
  // with memcpy, so it must stay trivially copyable. Pointers into a.curves taken before a growth
  // no longer refer to the current list.
  if (a.curve_count == a.curve_capacity) {
    const int32_t capacity = std::max(4, 2 * a.curve_capacity);
    auto* grown = data_pass::take_array<RocCurve>(assessment_pool(c), capacity, true);
    if (a.curve_count > 0) std::memcpy(grown, a.curves, sizeof(RocCurve) * static_cast<size_t>(a.curve_count));
    a.curves = grown;
    a.curve_capacity = capacity;
  }
  // Taken after the growth step; a reference bound earlier could point into the replaced array.
  RocCurve& curve = a.curves[a.curve_count++];
  curve = RocCurve{};
  // Only the pointer is stored, so the label text has to outlive the curve list.
  curve.label = label;
  curve.label_length = label_length;
  const int64_t n = a.record_count;
  double X, W;
  record_totals(c, a.records, n, &X, &W);
  const double eps = c->roc_eps > 0 ? c->roc_eps : kDefaultRocEps;
  // Yields the area and fills curve.triple with the pair counts behind Gamma and Tau-a.
  // Events/trials records carry their split themselves, so they are walked without a category map.
  curve.area = walk_association(a.records, n, eps, c->events_trials ? nullptr : c->fit->category_map, curve.triple);
  curve.events = X;
  curve.nonevents = W;
  curve_points(c, curve, a.records, n, X, W);
  const int32_t t = c->events_trials ? 2 : 1;
  curve.record_count = n;
  // At least one element is requested, so a curve without records still asks for a nonempty
  // buffer.
  curve.components = data_pass::take_array<double>(assessment_pool(c), std::max<int64_t>(n * t, 1), true);
  // The area is subtracted from each placement, so a missing one would spread through the
  // components and from there into the covariances with the other curves.
  if (std::isfinite(curve.area)) placement_components(c, a.records, n, curve.area, X, W, curve.components);
}

// ---- output ----------------------------------------------------------------

struct LabelEntry {
  uint64_t zero;
  int64_t length;
  const char* text;
};
// Arrays of entries are handed to the output object as a raw pointer, so the layout is part of the
// interface: three 8-byte fields without padding.
static_assert(sizeof(LabelEntry) == 24);

// Sends a numeric matrix to the output as one object. The storage code must fit the array: the
// callers pass "sb" with a packed lower triangle and "cb" with full storage by columns. Values and
// labels go as pointers, so they must stay alive until the message has been sent.
void emit_matrix(ProcedureContext* c, const char* name, int32_t label, double* values, int32_t rows, int32_t columns,
                 const char* storage, LabelEntry* row_labels, LabelEntry* column_labels) {
  // Each path through the function fills 15 of the 16 slots; adding more than one item needs a
  // larger array.
  OutputAttribute it[16];
  int32_t n = 0;
  item_host_string(&it[n++], ATTR_TEMPLATE, host_make_string((std::string("Vrel.Pelkanor.") + name).c_str(), -1));
  item_host_string(&it[n++], ATTR_NAME, host_make_string(name, -1));
  item_host_string(&it[n++], ATTR_LABEL, report::label0(label));
  set_item(&it[n++], ATTR_MATRIX_VALUES, ITEM_VALUES)->value.pointer = values;
  item_int(&it[n++], 278, 8);
  item_int(&it[n++], ATTR_ROWS, rows);
  item_int(&it[n++], ATTR_COLUMNS, columns);
  item_counted_text(&it[n++], ATTR_STORAGE, storage, 2);
  // Contrasts have no names of their own, so callers pass null labels for them and a numbered
  // pattern is sent instead.
  if (row_labels) item_pointer(&it[n++], ATTR_MATRIX_DATA, row_labels);
  else item_counted_text(&it[n++], 418, "Row%d", 5);
  if (column_labels) item_pointer(&it[n++], ATTR_COLUMN_LABELS, column_labels);
  else item_counted_text(&it[n++], 417, "Row%d", 5);
  item_int(&it[n++], ATTR_LINE_KIND, 2);
  item_host_string(&it[n++], 267, report::label0(label));
  item_int(&it[n++], 280, 1);
  item_int(&it[n++], 366, 1);
  item_double(&it[n++], 282, 1.110223024625157e-16);
  send_object_message(c->root_output, MSG_EMIT_MATRIX, n, it);
}

// Generalized inverse of a symmetric g x g matrix (full storage) by sweeping
// every pivot whose diagonal is above the tolerance; returns the rank. Rows
// and columns of unswept pivots are zeroed.
int32_t sweep_symmetric(std::vector<double>& a, int32_t g, double tolerance) {
  std::vector<char> swept(static_cast<size_t>(g), 0);
  int32_t rank = 0;
  auto at = [&](int32_t i, int32_t j) -> double& { return a[static_cast<size_t>(i) * g + j]; };
  for (;;) {
    // Takes the largest remaining diagonal as the next pivot, which limits rounding error. The
    // tolerance is absolute, not scaled by the matrix.
    int32_t k = -1;
    double best = tolerance;
    for (int32_t i = 0; i < g; ++i)
      if (!swept[static_cast<size_t>(i)] && std::fabs(at(i, i)) > best) {
        best = std::fabs(at(i, i));
        k = i;
      }
    // What remains is linearly dependent on the swept rows. For {1, 1; 1, 1} the first sweep turns
    // the second diagonal into 0, so the loop stops with rank 1 and the result is {1, 0; 0, 0}.
    if (k < 0) break;
    const double d = at(k, k);
    // The rest of the matrix is updated first because the formula needs the pivot row and column
    // before they are divided by d.
    for (int32_t i = 0; i < g; ++i)
      for (int32_t j = 0; j < g; ++j)
        if (i != k && j != k) at(i, j) -= at(i, k) * at(k, j) / d;
    for (int32_t i = 0; i < g; ++i)
      if (i != k) {
        at(i, k) /= d;
        at(k, i) /= d;
      }
    // With this sign the finished sweeps leave the negative of the inverse, which the last loop
    // turns round. A 1 x 1 matrix holding 4 becomes -0.25 here and is returned as 0.25.
    at(k, k) = -1 / d;
    swept[static_cast<size_t>(k)] = 1;
    ++rank;
  }
  for (int32_t i = 0; i < g; ++i)
    for (int32_t j = 0; j < g; ++j)
      at(i, j) = swept[static_cast<size_t>(i)] && swept[static_cast<size_t>(j)] ? -at(i, j) : 0;
  return rank;
}

// Selects the slice of the curve list under comparison. reference counts from first, so it indexes
// the contrast columns and the local curves pointer directly.
struct ComparisonSetup {
  int32_t first;      // r: first compared curve
  int32_t count;      // n
  int32_t reference;  // q - r, the reference column
};

// The ROCCONTRAST estimate rows (estimate, variance, label).
struct EstimateRow {
  double estimate, variance;
  HostString* label;
};

// Turns the finished curve list into tables. The covariance of the areas comes first, since the
// standard errors, the contrast test and the estimates all draw on it. With single set, one curve
// is shown and no contrast is tested.
void print_roc_comparisons(ProcedureContext* c, bool single) {
  AssessmentFields& a = *c->assessment;
  if (!(c->roc_options & 0x10) || a.curve_count == 0 || c->noprint) return;
  const int32_t model_curves = c->nofit ? 0 : (c->roc_output ? 1 : 0);
  const int32_t s = c->nofit ? 0 : 1;  // curves of the fitted model come first
  const int32_t e = a.curve_count;
  ComparisonSetup cs{};
  cs.first = model_curves ? std::max(s - 1, 0) : s;
  cs.count = single ? 1 : e - cs.first;
  if (cs.count < 1 || (!single && cs.count < 1)) return;
  int32_t q;
  // Designation 0 means the fitted model's curve, and k >= 1 the k-th ROC statement: with a model
  // curve in front, 2 gives 1 + 2 - 1 = 2. A negative value picks the model curve if there is one,
  // otherwise the first ROC statement.
  const int32_t designation = c->roccontrast_reference;
  if (designation == 0) q = s - 1;
  else if (designation >= 1) q = s + designation - 1;
  else q = model_curves ? s - 1 : s;
  // Keeps the reference inside the compared slice. Under NOFIT, designation 0 gives -1, which
  // becomes the first curve.
  q = std::clamp(q, cs.first, cs.first + cs.count - 1);
  cs.reference = q - cs.first;
  const int32_t n = cs.count;
  const RocCurve* curves = a.curves + cs.first;

  // The group of the comparisons.
  OutputAttribute group_items[4];
  item_host_string(&group_items[0], ATTR_NAME, host_make_string("ROCComparisons", -1));
  item_host_string(&group_items[1], ATTR_LABEL, report::label372(929));
  item_int_high(&group_items[2], 435, 0);
  item_object(&group_items[3], ATTR_NEW_OBJECT, nullptr);
  send_object_message(c->root_output, MSG_OPEN_GROUP, 4, group_items);
  // The message returns the new group through the fourth item. It has to be released on both ways
  // out below, the early return for a single curve and the end of the function.
  OutputObject* group = group_items[3].value.object;

  // A positive roc_alpha takes precedence over the general alpha. At 0.05 the quantile is taken at
  // 0.975, so z is about 1.96.
  const double alpha = c->roc_alpha > 0 ? c->roc_alpha : c->alpha;
  const double z = compute_normal_quantile(1 - alpha / 2);
  // Covariance of the areas (packed lower triangle).
  const int32_t t = c->events_trials ? 2 : 1;
  std::vector<double> V(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      // The k-th components of two curves are multiplied as belonging to the same observation, so
      // the curves must cover the same cases. The smaller count keeps the loop inside both
      // buffers.
      const int64_t records = std::min(curves[i].record_count, curves[j].record_count) * t;
      double sum = 0;
      for (int64_t k = 0; k < records; ++k) sum += curves[i].components[k] * curves[j].components[k];
      // Element (i, j) with j <= i sits at i(i + 1)/2 + j, so (2, 1) is at 4. No further scaling
      // is needed, because the components are already centred and divided.
      V[static_cast<size_t>(i) * (i + 1) / 2 + j] = sum;
    }
  // Reads the packed triangle as a full symmetric matrix; the swap touches only the lambda's own
  // copies of the indices.
  auto v = [&](int32_t i, int32_t j) {
    if (j > i) std::swap(i, j);
    return V[static_cast<size_t>(i) * (i + 1) / 2 + j];
  };

  // Labels.
  std::vector<LabelEntry> labels(static_cast<size_t>(n));
  // Starting at 1 keeps the label column at least one character wide when all labels are empty.
  int64_t widest = 1;
  for (int32_t i = 0; i < n; ++i) {
    labels[static_cast<size_t>(i)] = {0, curves[i].label_length, curves[i].label};
    widest = std::max(widest, curves[i].label_length);
  }

  // ROCAssociation.
  {
    // The columns are bound to these buffers by address and add_row takes no values, so a row is
    // written by refilling the buffers in place. name must not be resized once its column has been
    // added.
    std::vector<char> name(static_cast<size_t>(widest) + 1, ' ');
    double row[7];
    OutputAttribute extra[1];
    item_int(&extra[0], 333, e);
    OutputObject* table = report::create_table(c, "ROCAssociation", report::label0(920), 1, extra);
    report::add_column(table, COLUMN_TEXT, "ROCModel", nullptr, static_cast<int32_t>(widest), name.data());
    const int32_t column_labels[7] = {888, 83, 923, 924, 515, 0, 517};
    const char* column_names[7] = {"Area", "StdErr", "LowerArea", "UpperArea", "SomersD", "Gamma", "TauA"};
    for (int32_t k = 0; k < 7; ++k)
      report::add_column(table, COLUMN_NUMBER, column_names[k], column_labels[k] ? report::label0(column_labels[k]) : nullptr,
                         0, &row[k]);
    report::end_columns(table);
    OutputAttribute dyn[2];
    item_host_string(&dyn[0], ATTR_DYNAMIC_NAME, host_make_string("confid1", -1));
    item_double(&dyn[1], ATTR_DYNAMIC_VALUE, 100 * (1 - alpha));
    report::start_output(c, table, "Vrel.Pelkanor.ROCAssociation", 2, dyn);
    for (int32_t i = 0; i < n; ++i) {
      const RocCurve& cv = curves[i];
      // Blanks the buffer first; otherwise a short label would keep the tail of a longer one from
      // the row before.
      std::fill(name.begin(), name.end(), ' ');
      std::memcpy(name.data(), cv.label, static_cast<size_t>(cv.label_length));
      // The first element counts discordant and the third concordant pairs, as the Gamma formula
      // below uses them.
      const double A = cv.area, D = cv.triple[0], C = cv.triple[2];
      // A curve without an area (no usable predictions) has no statistics.
      const double se = std::isfinite(A) && v(i, i) >= 0 ? std::sqrt(v(i, i)) : missing();
      const double T = c->rocopt_weighted ? (cv.events + cv.nonevents) * (cv.events + cv.nonevents - 1) / 2
                                          : (cv.events + cv.nonevents) * (cv.events + cv.nonevents - 1) / 2;
      row[0] = A;
      row[1] = se;
      // The limits are cut to the range an area can have: 0.97 with a standard error of 0.02 would
      // reach about 1.009 and is shown as 1.
      row[2] = std::isfinite(se) && std::isfinite(A) ? std::max(0.0, A - z * se) : missing();
      row[3] = std::isfinite(se) && std::isfinite(A) ? std::min(1.0, A + z * se) : missing();
      row[4] = std::isfinite(A) ? 2 * A - 1 : missing();
      row[5] = C + D > 0 ? (C - D) / (C + D) : missing();
      row[6] = std::isfinite(A) && T > 0 ? (C - D) / T : missing();
      report::add_row(table);
    }
    report::finish_output(c, table);
    release_output_object(table);
  }
  if (single) {
    release_output_object(group);
    return;
  }
  if (c->roccontrast_cov) emit_matrix(c, "ROCCov", 925, V.data(), n, n, "sb", labels.data(), labels.data());

  if (c->roccontrast_seen) {
    // The contrast matrix, one row per contrast.
    int32_t g;
    std::vector<double> L;
    if (c->roccontrast_row_count > 0) {
      g = c->roccontrast_row_count;
      // The coefficients are read as g rows of n, one per compared curve, model curve included. A
      // matrix stored with another width would be read out of step.
      L.assign(c->roccontrast_coefficients, c->roccontrast_coefficients + static_cast<size_t>(g) * n);
    } else {
      // n curves give n - 1 independent differences. With one curve g is 0, and the tests below
      // are skipped.
      g = n - 1;
      L.assign(static_cast<size_t>(std::max(g, 0)) * n, 0.0);
      for (int32_t k = 0; k < g; ++k) {
        // Kind 1 compares neighbours: three curves give the rows (1, -1, 0) and (0, 1, -1).
        if (c->roccontrast_kind == 1) {
          L[static_cast<size_t>(k) * n + k] = 1;
          L[static_cast<size_t>(k) * n + k + 1] = -1;
        } else {
          // Otherwise each curve is set against the reference, whose column is skipped when the 1
          // is placed. Three curves with reference 1 give (1, -1, 0) and (0, -1, 1).
          L[static_cast<size_t>(k) * n + cs.reference] = -1;
          L[static_cast<size_t>(k) * n + (k < cs.reference ? k : k + 1)] = 1;
        }
      }
    }
    if (g > 0) {
      // L V L' (full g x g) and L a.
      std::vector<double> LVL(static_cast<size_t>(g) * g, 0.0), La(static_cast<size_t>(g), 0.0);
      // La holds the contrast values and LVL their covariance. For a row (1, -1) the diagonal
      // element comes to V(0,0) + V(1,1) - 2 V(0,1).
      for (int32_t k = 0; k < g; ++k) {
        for (int32_t j = 0; j < n; ++j) La[static_cast<size_t>(k)] += L[static_cast<size_t>(k) * n + j] * curves[j].area;
        for (int32_t l = 0; l < g; ++l) {
          double sum = 0;
          for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
              sum += L[static_cast<size_t>(k) * n + i] * v(i, j) * L[static_cast<size_t>(l) * n + j];
          LVL[static_cast<size_t>(k) * g + l] = sum;
        }
      }
      if (c->roccontrast_e) {
        // Each contrast a column: the n x g matrix in column storage is L row-major.
        emit_matrix(c, "ROCContrastCoeff", 926, L.data(), n, g, "cb", labels.data(), nullptr);
      }
      if (c->roccontrast_cov) {
        // The "sb" storage wants the packed lower triangle, while LVL is kept in full for the
        // sweep.
        std::vector<double> packed;
        for (int32_t i = 0; i < g; ++i)
          for (int32_t j = 0; j <= i; ++j) packed.push_back(LVL[static_cast<size_t>(i) * g + j]);
        emit_matrix(c, "ROCContrastCov", 927, packed.data(), g, g, "sb", nullptr, nullptr);
      }
      // The sweep works in place, so it gets a copy; the estimate rows still need the diagonal of
      // LVL.
      std::vector<double> inverse = LVL;
      // The degrees of freedom are the rank, not the number of rows, so redundant contrasts do not
      // inflate them.
      const int32_t df = sweep_symmetric(inverse, g, c->singular > 0 ? c->singular : 1e-12);
      double chisq = missing(), prob = missing();
      // With rank 0, for example when the compared curves are identical, there is nothing to test
      // and both statistics stay missing.
      if (df > 0) {
        chisq = 0;
        for (int32_t i = 0; i < g; ++i)
          for (int32_t j = 0; j < g; ++j)
            chisq += La[static_cast<size_t>(i)] * inverse[static_cast<size_t>(i) * g + j] * La[static_cast<size_t>(j)];
        prob = compute_chisq_upper_prob(chisq, df);
      }
      // The contrast label.
      HostString* label;
      // The user's own label comes first, then a text for given coefficients, then the one for
      // neighbouring curves; the last case names the reference curve.
      if (c->roccontrast_label != nullptr)
        label = host_make_string(c->roccontrast_label, c->roccontrast_label_length);
      else if (c->roccontrast_row_count > 0)
        label = report::label372(953);
      else if (c->roccontrast_kind == 1)
        label = report::label372(934);
      else
        label = host_make_message_string(372, 910, static_cast<int32_t>(curves[cs.reference].label_length),
                                         curves[cs.reference].label);
      // The whole text: no record limits the column's width (the table's
      // own limit is said by the statement set-up).
      std::string text = label != nullptr && label->text != nullptr ? std::string(label->text, static_cast<size_t>(label->length)) : "";
      // An empty label becomes one blank, so that the column has a width of at least 1.
      if (text.empty()) text = " ";
      const int64_t text_length = static_cast<int64_t>(text.size());
      {
        int32_t df_value = df;
        double values[2] = {chisq, prob};
        OutputAttribute extra[1];
        item_int(&extra[0], 333, 3);
        OutputObject* table = report::create_table(c, "ROCContrastTest", report::label0(877), 1, extra);
        report::add_column(table, COLUMN_TEXT, "Contrast", nullptr, static_cast<int32_t>(std::min<int64_t>(text_length, INT32_MAX)),
                           text.data());
        report::add_column(table, COLUMN_INTEGER, "DF", nullptr, 0, &df_value);
        report::add_column(table, COLUMN_NUMBER, "ChiSquare", report::label0(57), 0, &values[0]);
        report::add_column(table, COLUMN_NUMBER, "ProbChiSq", report::label0(59), 0, &values[1]);
        report::end_columns(table);
        report::start_output(c, table, "Vrel.Pelkanor.ROCContrastTest");
        report::add_row(table);
        report::finish_output(c, table);
        release_output_object(table);
      }
      if (c->roccontrast_estimate) {
        std::vector<EstimateRow> rows;
        // Adds the difference of two areas. Its variance subtracts twice the covariance, because
        // curves over the same observations are correlated.
        auto pair_row = [&](int32_t i, int32_t j) {
          rows.push_back({curves[i].area - curves[j].area, v(i, i) + v(j, j) - 2 * v(i, j),
                          host_make_message_string(372, 911, static_cast<int32_t>(curves[i].label_length), curves[i].label,
                                                   static_cast<int32_t>(curves[j].label_length), curves[j].label)});
        };
        // Code 1 asks for all pairs and is tested first, so it also overrides given coefficient
        // rows. Four curves yield 6 rows.
        if (c->roccontrast_estimate_code == 1) {
          for (int32_t i = 0; i < n; ++i)
            for (int32_t j = i + 1; j < n; ++j) pair_row(i, j);
        } else if (c->roccontrast_row_count > 0) {
          // Given contrasts have no pair of curves to name, so they are labelled by number from 1,
          // with the value and variance already computed for the test.
          for (int32_t k = 0; k < g; ++k)
            rows.push_back({La[static_cast<size_t>(k)], LVL[static_cast<size_t>(k) * g + k],
                            host_make_message_string(372, 747, k + 1)});
        } else if (c->roccontrast_kind == 1) {
          for (int32_t k = 0; k + 1 < n; ++k) pair_row(k, k + 1);
        } else {
          for (int32_t i = 0; i < n; ++i)
            if (i != cs.reference) pair_row(i, cs.reference);
        }
        std::string name;
        double values[6];
        OutputAttribute extra[1];
        item_int(&extra[0], 333, s);
        OutputObject* table = report::create_table(c, "ROCContrastEstimate", report::label0(917), 1, extra);
        int32_t width = 1;
        std::vector<std::string> texts;
        // The texts are collected before the table gets its columns, because the width of the
        // longest is needed and name must have its final size when its address is bound.
        for (const EstimateRow& r : rows) {
          texts.emplace_back(r.label != nullptr && r.label->text != nullptr
                                 ? std::string(r.label->text, static_cast<size_t>(r.label->length))
                                 : std::string());
          width = std::max<int32_t>(width, static_cast<int32_t>(std::min<size_t>(texts.back().size(), INT32_MAX)));
        }
        name.assign(static_cast<size_t>(width), ' ');
        report::add_column(table, COLUMN_TEXT, "Contrast", nullptr, width, name.data());
        const char* names[6] = {"Estimate", "StdErr", "LowerCL", "UpperCL", "ChiSquare", "ProbChiSq"};
        const int32_t column_labels[6] = {912, 83, 697, 698, 57, 59};
        for (int32_t k = 0; k < 6; ++k)
          report::add_column(table, COLUMN_NUMBER, names[k], report::label0(column_labels[k]), 0, &values[k]);
        report::end_columns(table);
        OutputAttribute dyn[2];
        item_host_string(&dyn[0], ATTR_DYNAMIC_NAME, host_make_string("confid1", -1));
        item_double(&dyn[1], ATTR_DYNAMIC_VALUE, 100 * (1 - alpha));
        report::start_output(c, table, "Vrel.Pelkanor.ROCContrastEstimate", 2, dyn);
        for (size_t r = 0; r < rows.size(); ++r) {
          std::fill(name.begin(), name.end(), ' ');
          std::memcpy(name.data(), texts[r].data(), whole_characters(texts[r], name.size()));
          values[0] = rows[r].estimate;
          const double var = rows[r].variance;
          // Written as a negated test so that a NaN variance is caught as well as zero or a
          // negative one. The estimate is still shown, the other five columns are missing.
          if (!(var > 0)) {
            for (int32_t k = 1; k < 6; ++k) values[k] = missing();
          } else {
            values[1] = std::sqrt(var);
            values[2] = values[0] - z * values[1];
            values[3] = values[0] + z * values[1];
            // Wald chi-square with one degree of freedom. A difference of 0.05 with variance
            // 0.0004 has standard error 0.02 and gives 0.0025 / 0.0004 = 6.25.
            values[4] = values[0] * values[0] / var;
            values[5] = compute_chisq_upper_prob(values[4], 1);
          }
          report::add_row(table);
        }
        report::finish_output(c, table);
        release_output_object(table);
      }
    }
  }
  release_output_object(group);
}

bool is_intercept(const DesignFunction& f) {
  // The length-limited comparison would also accept longer names that begin this way; the check of
  // the tenth character rules them out. It is reached only after nine characters have matched, so
  // it stays inside the string.
  return f.name != nullptr && strncasecmp(f.name, "INTERCEPT", 9) == 0 && f.name[9] == '\0';
}

// The MODEL statement's intercept, link and offset settings, which the
// refits of the ROC statements overwrite in the context.
struct MainModelSettings {
  uint8_t noint;
  int32_t link_code;
  uint8_t offset_given;
};

// The ROCModelInfo factoid: how the curve's model differs from the MODEL
// statement's.
void print_model_info_factoid(ProcedureContext* c, const RocRequest& r, const MainModelSettings& main) {
  // A PRED= curve always counts as different. The offset matters only when the MODEL statement
  // gave one, since a refit cannot add its own.
  const bool differs = r.noint != main.noint || r.link_code != main.link_code || r.pred_given ||
                       (main.offset_given && r.use_offset != 1);
  if (!differs) return;
  OutputObject* factoid = create_factoid(c->root_output, "ROCModelInfo",
                                         host_make_message_string(372, 915, static_cast<int32_t>(std::strlen(r.label)), r.label),
                                         "Vrel.Pelkanor.ROCModelInfo");
  // A second column appears only for a predictor with a label. The entry helper then fills it on
  // each line, with a blank where there is nothing to say.
  const bool two = r.pred_given && r.predictor && r.predictor->label_length > 0;
  auto entry = [&](HostString* label, HostString* value, HostString* second) {
    OutputAttribute items[3];
    item_int(&items[0], ATTR_ENTRY_NUMBER, 1);
    item_host_string(&items[1], ATTR_LABEL, label);
    item_host_string(&items[2], ATTR_DYNAMIC_VALUE, value);
    send_object_message(factoid, MSG_ADD_ENTRY, 3, items);
    if (two) {
      OutputAttribute more[2];
      item_int(&more[0], ATTR_ENTRY_NUMBER, 2);
      item_host_string(&more[1], ATTR_DYNAMIC_VALUE, second ? second : host_make_string(" ", 1));
      send_object_message(factoid, MSG_ADD_ENTRY, 2, more);
    }
  };
  if (!r.pred_given && r.noint != main.noint)
    entry(report::label372(r.noint ? 371 : 369), host_make_string(" ", 1), nullptr);
  if (!r.pred_given && r.link_code != main.link_code) {
    // The codes agree with the functions chosen for the refit: 1 is the normal link, 2 the
    // complementary log-log, and the rest the logit family, where a flag tells the generalized
    // logit apart.
    const int32_t text = r.link_code == 1 ? 197 : r.link_code == 2 ? 198 : r.generalized_logit ? 480 : 196;
    entry(report::label372(383), report::label372(text), nullptr);
  }
  if (r.pred_given && r.predictor)
    entry(report::label372(926), host_make_string(r.predictor->name, r.predictor->name_length),
          host_make_string(r.predictor->label ? r.predictor->label : " ", r.predictor->label ? r.predictor->label_length : 1));
  if (!r.pred_given && main.offset_given && r.use_offset != 1) entry(report::label372(367), host_make_string(" ", 1), nullptr);
  send_object_message(factoid, MSG_END_ROWS, 0, nullptr);
  release_output_object(factoid);
}

// Marks the parameters of the MODEL effects that the curve's specification
// names as in the model and the others as out; false when no effect matched
// and the statement named some.
void set_submodel_membership(ProcedureContext* c, const RocRequest& r) {
  FitFields& f = *c->fit;
  const DesignSpec* working = c->design->spec;
  const DesignSpec* sub = r.specification;
  const int32_t p = c->parameter_count;
  // Parameters start as in the model; the loop then sets those of the MODEL effects one effect at
  // a time.
  std::memset(f.flag_strings, '0', static_cast<size_t>(p));
  // The intercept is parameter 0. Its exclusion is marked here, because the loop passes over
  // intercept terms and never matches them by effect.
  if (r.noint) f.flag_strings[0] = '3';
  int32_t in_model = 0;
  for (int32_t i = 0; i < working->function_count; ++i) {
    const DesignFunction& fn = working->functions[i];
    if (is_intercept(fn)) continue;
    bool found = false;
    // Effects are matched by their terms, not by name or position. Without a specification nothing
    // matches, which leaves an intercept-only sub-model.
    for (int32_t j = 0; sub != nullptr && j < sub->function_count && !found; ++j) {
      const DesignFunction& other = sub->functions[j];
      if (is_intercept(other) || fn.term == nullptr) continue;
      found = effects_equal(fn.term, other.term);
    }
    f.effect_status[i] = found ? '0' : '2';
    in_model += found;
    const int32_t first = f.effect_first_parameter[i];
    // An effect can own several parameters, and all of them follow its membership; the second
    // condition keeps the writes inside the p flags.
    for (int32_t t = 0; t < f.effect_parameter_count[i] && first + t < p; ++t) f.flag_strings[first + t] = found ? '0' : '2';
  }
  f.effects_in_model = in_model;
}

}  // namespace

// Gives access to the current group's list without handing over ownership. A later add_curve may
// replace the array, so the pointer should be fetched again after curves are added.
const RocCurve* roc_curves(const ProcedureContext* c, int32_t* count) {
  *count = c->assessment->curve_count;
  return c->assessment->curves;
}

void print_roc_model_info(ProcedureContext* c, int32_t main_result) {
  if (!(c->roc_options & 0x10)) return;
  const bool wanted = c->roc_requests != nullptr || c->roc_request_state != 0 || c->outroc != nullptr;
  // The curves need a response with a single intercept. The note is issued only if ROC output was
  // asked for, so other runs pass silently.
  if (c->intercept_count != 1) {
    if (wanted) host_issue_message(372, 951);
    return;
  }
  // Both response levels need some frequency; without events or without nonevents no pair can be
  // formed and no area exists.
  const double* totals = c->fit->level_frequency_totals;
  if (totals == nullptr || totals[0] == 0 || totals[1] == 0) {
    if (wanted) host_issue_message(372, 994);
    return;
  }
  AssessmentFields& a = *c->assessment;
  a.curve_count = 0;
  // The fitted model's own curve, from the estimates of the main fit.
  if (!c->nofit && c->roc_output) {
    // Leaves before any refit, so when the model's own curve is due and the main fit has failed,
    // the ROC statements produce nothing either.
    if (main_result != 0) return;
    // Leaves the scored records in the association buffer. add_curve reads that shared buffer, so
    // the two calls must stay together and in this order.
    compute_roc_and_association(c, 2, nullptr);
    add_curve(c, c->model_label, c->model_label_length);
  }
  // In this state a fitted model gets just its association table, without refits or contrasts.
  if (c->roc_request_state == 2 && !c->nofit) {
    print_roc_comparisons(c, true);
    return;
  }

  // Saved state of the main model.
  FitFields& f = *c->fit;
  LoglikState& s = *c->loglik;
  const int32_t p = c->parameter_count;
  // Each refit below works directly in the shared context, so all it changes is copied here and
  // put back after the loop. A field newly altered by the refit needs a line in both places.
  std::vector<char> flags(f.flag_strings, f.flag_strings + p);
  std::vector<char> effect_status(f.effect_status, f.effect_status + f.effect_count);
  const int32_t effects_in_model = f.effects_in_model;
  const int32_t link_code = c->link_code, model_code = c->model_code;
  const uint8_t noint = c->noint, offset_given = c->offset_given, nofit = c->nofit;
  const LinkProbCallback link_callback = c->link_callback;
  auto* const link_derivative = c->link_derivative;
  auto* const inverse_link = c->inverse_link;
  // A full copy, because copy_context_to_loglik_state overwrites this state for each refit.
  const LoglikState saved_state = s;
  // The MODEL's fit itself: the refits overwrite the estimates, their
  // covariance and the parameter status, which the exact analysis and the
  // next statements of the group read afterwards.
  const int64_t covariance_size = (static_cast<int64_t>(p) + 1) * (p + 2) / 2;
  // A null array in the context leaves its vector empty, and the restoring code uses that
  // emptiness to skip it.
  std::vector<double> estimates;
  if (c->estimates) estimates.assign(c->estimates, c->estimates + p);
  std::vector<double> covariance;
  if (c->covariance) covariance.assign(c->covariance, c->covariance + covariance_size);
  std::vector<char> parameter_status;
  if (c->parameter_status) parameter_status.assign(c->parameter_status, c->parameter_status + p);
  const double neg2_loglik = f.neg2_loglik, fitted_neg2_loglik = f.fitted_neg2_loglik;
  const int32_t convergence_status = f.convergence_status, estimated_slope_count = f.estimated_slope_count;
  const int32_t null_model = f.null_model;
  // The intercept's estimability as the data pass left it for the MODEL
  // statement; a refit with a different NOINT sweeps the intercept by its
  // own setting.
  char* group_chars = f.group_parameter_chars;
  const char intercept_char = group_chars ? group_chars[0] : '1';
  // The refits print no goodness-of-fit statistics.
  c->report->gof_statistics = 0;
  bool failed = false;
  int32_t ordinal = 0;
  for (RocRequest* r = c->roc_requests; r != nullptr; r = r->next) {
    // Counts from 1, so that 0 in f.roc_statement can stand for the main model, as it is set after
    // the loop.
    ++ordinal;
    OutputObject* group = nullptr;
    const int64_t label_length = static_cast<int64_t>(std::strlen(r->label));
    if (!c->noprint) {
      char name[24];
      std::snprintf(name, sizeof name, "ROC%d", ordinal);
      OutputAttribute items[4];
      item_host_string(&items[0], ATTR_NAME, host_make_string(name, -1));
      item_host_string(&items[1], ATTR_LABEL, host_make_message_string(372, 914, static_cast<int32_t>(label_length), r->label));
      item_int_high(&items[2], 435, 0);
      item_object(&items[3], ATTR_NEW_OBJECT, nullptr);
      send_object_message(c->root_output, MSG_OPEN_GROUP, 4, items);
      group = items[3].value.object;
      // A centred title line over the refit's output, so that its tables
      // can be told from the MODEL's.
      OutputAttribute title[7];
      item_int(&title[0], 440, 2);
      item_int_high(&title[1], 358, 1);
      item_int(&title[2], ATTR_TAG_148, -1);
      item_host_string(&title[3], ATTR_TEXT,
                       host_make_message_string(372, 914, static_cast<int32_t>(label_length), r->label));
      item_char(&title[4], ATTR_JUSTIFY, 'c');
      item_int(&title[5], 371, 2);
      item_int(&title[6], 619, 10);
      send_object_message(c->root_output, MSG_SET_ATTRIBUTES, 7, title);
      print_model_info_factoid(c, *r, MainModelSettings{noint, link_code, offset_given});
    }
    f.roc_statement = ordinal;
    // A PRED= curve has no model of its own to show; the refits after it
    // show no model details.
    if (r->pred_given) c->rocopt_nodetails_work = 1;
    if (r->pred_given) {
      a.record_count = collect_roc_records(c, nullptr, r->predictor_number);
      // The points, the area and the placements all assume ordered records, so the sort must come
      // before add_curve.
      sort_association_records(a.records, a.record_count);
      add_curve(c, r->label, label_length);
      write_roc_points(c);
      emit_roc_statement_curve(c);
    } else {
      // The sub-model, refitted with its own link, intercept and offset.
      c->link_code = r->link_code;
      c->model_code = r->link_code + 1;
      c->link_callback = r->link_callback;
      c->link_derivative = r->link_code == 1 ? normal_link_derivs : r->link_code == 2 ? cloglog_link_derivs : logit_link_derivs;
      c->inverse_link = r->link_code == 1 ? compute_normal_cdf : r->link_code == 2 ? inverse_cloglog : inverse_logit;
      c->noint = r->noint;
      // If the request agrees with the MODEL on NOINT, the value found by the data pass is kept;
      // only a differing request replaces it, with '0' for no intercept and '1' for one.
      if (group_chars) group_chars[0] = r->noint == noint ? intercept_char : r->noint ? '0' : '1';
      // A request can drop the MODEL's offset but not introduce one.
      c->offset_given = offset_given && r->use_offset;
      // ROC statements are fitted even when the MODEL statement itself is not; the saved value
      // returns after the loop.
      c->nofit = 0;
      // Comes after the link, intercept and offset have been set, because it carries the context's
      // settings over to the likelihood state.
      copy_context_to_loglik_state(c);
      set_submodel_membership(c, *r);
      // Clears the estimates of the main model or of the previous request, so that no refit starts
      // from another model's solution.
      std::fill(c->estimates, c->estimates + p, 0.0);
      fit_intercept_only_model(c);
      f.iteration = 0;
      c->report->final_model = 1;
      int32_t result = fit_model(c);
      // A survey analysis gives the refit its own simple-random-sampling
      // and design-based covariances before its results are printed.
      if (SurveyRecord* survey = c->survey_design; result == 0 && survey) {
        survey->srs_pass = 1;
        const int32_t status = survey->operations->run_fit_passes(c);
        // A status up to 4 lets the refit stand. A higher one is recorded and also becomes the
        // result, so this curve is neither printed nor added.
        if (status > 4) {
          raise_worst_status(c, status);
          result = status;
        }
      }
      // A negative result still has its fit printed but gets no curve; the next test accepts only
      // 0.
      if (result <= 0) {
        compute_equal_slopes_and_association(c, c->estimates);
        print_fit_results(c, c->covariance, 0);
      }
      if (result != 0) {
        // One failed refit cancels the comparison for the whole group: with a curve absent, the
        // contrast columns would no longer match the ROC statements.
        failed = true;
      } else {
        compute_roc_and_association(c, 2, nullptr);
        add_curve(c, r->label, label_length);
        write_roc_points(c);
        emit_roc_statement_curve(c);
      }
    }
    if (group) release_output_object(group);
  }
  // Back to the main model.
  if (!flags.empty()) std::memcpy(f.flag_strings, flags.data(), flags.size());
  if (!effect_status.empty()) std::memcpy(f.effect_status, effect_status.data(), effect_status.size());
  f.effects_in_model = effects_in_model;
  c->link_code = link_code;
  c->model_code = model_code;
  c->link_callback = link_callback;
  c->link_derivative = link_derivative;
  c->inverse_link = inverse_link;
  c->noint = noint;
  if (group_chars) group_chars[0] = intercept_char;
  c->offset_given = offset_given;
  // Has to be back before print_roc_comparisons, which uses nofit to decide whether a curve of the
  // fitted model heads the list.
  c->nofit = nofit;
  s = saved_state;
  if (!estimates.empty()) std::copy(estimates.begin(), estimates.end(), c->estimates);
  if (!covariance.empty()) std::copy(covariance.begin(), covariance.end(), c->covariance);
  if (!parameter_status.empty()) std::copy(parameter_status.begin(), parameter_status.end(), c->parameter_status);
  f.neg2_loglik = neg2_loglik;
  f.fitted_neg2_loglik = fitted_neg2_loglik;
  f.convergence_status = convergence_status;
  f.estimated_slope_count = estimated_slope_count;
  f.null_model = null_model;
  f.roc_statement = 0;
  // Undoes the suppression of details that a PRED= request switches on for itself and the refits
  // after it.
  c->rocopt_nodetails_work = c->rocopt_nodetails;
  if (!failed) print_roc_comparisons(c, c->roc_request_state == 2);
  // Called even after a failed refit, when the comparison tables are left out.
  emit_roc_comparison_overlay(c);
}
