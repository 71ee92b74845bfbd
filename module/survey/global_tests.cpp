// Global tests of a survey analysis (all slopes zero), printed in place of
// the ordinary global tests: the likelihood-ratio row with the Rao-Scott
// correction of the first or second order from the design-effect matrix
// (design covariance of the slopes times the generalized inverse of their
// simple-random-sampling covariance), the score row from the design-based
// covariance of the score at the intercept-only estimates, and the Wald row
// from the design covariance; in a chi-square or an F form.
#include "module/survey/survey.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/output_call.h"
#include "module/numeric/chisq.h"
#include "module/numeric/dense.h"
#include "module/numeric/noncentral_f.h"
#include "module/numeric/products.h"
#include "module/numeric/qr.h"
#include "module/numeric/sweep.h"
#include "module/report/report_fields.h"
#include "module/report/support.h"

using namespace report;

namespace {

// Length of a packed lower triangle of order n, and equally the offset of row n counted from 0.
// With n = 3, a 3 x 3 triangle takes 6 values, row 3 begins at index 6 and its diagonal is at
// tri(4) - 1 = 9.
inline int64_t tri(int64_t n) { return n * (n + 1) / 2; }
// Either index order reaches the same stored element: (2, 1) and (1, 2) both give 3 + 1 = 4.
// Callers therefore need not sort i and j.
inline int64_t packed_at(int64_t i, int64_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

double divide(double a, double b) {
  double out;
  divide_with_missing(&out, a, b);
  return out;
}

// The tag of the value passed in is overwritten with ATTR_DYNAMIC_VALUE, so what matters to the
// caller is the item's kind and content.
void set_dynamic(OutputObject* table, const char* name, OutputAttribute value) {
  OutputAttribute items[2];
  item_host_string(&items[0], ATTR_DYNAMIC_NAME, host_make_string(name, -1));
  items[1] = value;
  items[1].tag = ATTR_DYNAMIC_VALUE;
  send_object_message(table, MSG_SET_DYNAMIC, 2, items);
}

// One matrix table of the global tests: p x p packed ("sfa"), or the
// 1 x p gradient ("rb"); label null for the unlabelled first copy of G0.
void emit_matrix(ProcedureContext* c, const char* name, HostString* label, const double* data, bool gradient,
                 HostString* heading) {
  const int32_t p = c->parameter_count;
  // Thirteen is exactly the number of items sent when a label is present. Adding another item
  // below means enlarging this array.
  OutputAttribute it[13];
  int32_t n = 0;
  item_host_string(&it[n++], ATTR_TEMPLATE,
                   host_make_string(gradient ? "Vrel.Surveypelkanor.Gradient" : "Vrel.Surveypelkanor.Matrix", -1));
  item_host_string(&it[n++], ATTR_NAME, host_make_string(name, -1));
  if (label) item_host_string(&it[n++], ATTR_LABEL, label);
  set_item(&it[n++], ATTR_MATRIX_VALUES, ITEM_VALUES)->value.pointer = const_cast<double*>(data);
  item_int(&it[n++], 278, 0);
  item_int(&it[n++], ATTR_ROWS, gradient ? 1 : p);
  item_int(&it[n++], ATTR_COLUMNS, p);
  item_counted_text(&it[n++], ATTR_STORAGE, gradient ? "rb" : "sfa", gradient ? 2 : 3);
  item_pointer(&it[n++], ATTR_COLUMN_LABELS, c->fit->parameter_names);
  item_int(&it[n++], ATTR_LINE_KIND, 1);
  item_host_string(&it[n++], 267, heading);
  item_int(&it[n++], 280, 1);
  item_int(&it[n++], 366, 1);
  send_object_message(c->root_output, MSG_EMIT_MATRIX, n, it);
}

// The row the table's columns are bound to.
struct SurveyGlobalTestRow {
  char label[32];
  double chisq, df, den_df, f_value, f_prob, prob;
};

}  // namespace

// Quadratic form v' M^-1 v over the slopes whose status is '1', found without an explicit inverse.
// M is bordered with v as an extra last row and a zero corner; sweeping the chosen pivots turns
// the corner into minus the form. With one slope, M = 4 and v = 2, the corner becomes 0 - 2 * 2 /
// 4 = -1 and 1 is returned.
double compute_score_chisq_by_sweep(ProcedureContext* c, const double* v, const double* M, const char* status) {
  const int32_t p = c->parameter_count, c0 = c->intercept_count;
  std::vector<double> work(static_cast<size_t>(tri(p + 1)), 0.0);
  std::memcpy(work.data(), M, sizeof(double) * static_cast<size_t>(tri(p)));
  for (int32_t i = 0; i < p; ++i) work[static_cast<size_t>(tri(p) + i)] = v[i];
  work[static_cast<size_t>(tri(p + 1) - 1)] = 0;
  std::vector<double> tolerances(static_cast<size_t>(p) + 1), sweep_work(static_cast<size_t>(p) + 2);
  // Tolerances are taken from the diagonal before the first sweep, because sweeping overwrites it.
  compute_sweep_tolerances(tolerances.data(), work.data(), p, c->singular > 0 ? c->singular : 1e-12, 0);
  // The sweeps get a status string of their own, so the caller's status, which selects the pivots
  // below, stays unchanged.
  std::string second(static_cast<size_t>(p) + 1, '0');
  // Starting at c0 leaves the intercepts unswept, so the result rests on the slope block of M
  // alone.
  for (int32_t i = c0; i < p; ++i)
    if (status[i] == '1') host_sweep_packed(work.data(), i, p + 1, second.data(), sweep_work.data(), tolerances[static_cast<size_t>(i)]);
  return -work[static_cast<size_t>(tri(p + 1) - 1)];
}

// Fills one bound row three times, in the order likelihood ratio, score, Wald, and adds it to the
// table unless printing is suppressed. The statistics, the state fields and the footnote are still
// computed when printing is suppressed. The likelihood-ratio step may lower st->correction_order,
// which later decisions read.
int32_t compute_survey_global_tests(ProcedureContext* c, int32_t suppress_printing, int32_t lr_available,
                                    int32_t estimated_slopes, double lr_chisq, double test_df) {
  SurveyRecord* rec = c->survey_design;
  SurveyState* st = rec->state;
  const int32_t c0 = c->intercept_count, p = c->parameter_count;
  const int32_t k = p - c0;
  const double singular = c->singular > 0 ? c->singular : 1e-12;

  // 1. Weight factor of the likelihood-ratio statistic.
  double factor = rec->weight_normalizer;
  // In a domain analysis the factor is the domain's total over the domain weight sum, for example
  // 50 / 200 = 0.25. The tests for missing and for a positive divisor keep the ordinary normalizer
  // when that ratio cannot be formed.
  if (rec->domain_analysis && st->current_domain && !is_missing_value(rec->domain_weight_sum) &&
      !is_missing_value(st->current_domain->total) && rec->domain_weight_sum > 0)
    factor = st->current_domain->total / rec->domain_weight_sum;
  if (!is_missing_value(lr_chisq) && !is_missing_value(factor)) lr_chisq *= factor;
  // Reset on every call, since step 6 may have replaced it with an adjusted value in an earlier
  // one.
  rec->denominator_df = rec->design_df;

  // 3. Degrees of freedom against the rank of the slopes.
  st->df_exceeds_rank = 0;
  int32_t saved_slopes = 0;
  for (int32_t i = c0; i < p && st->saved_status; ++i) saved_slopes += st->saved_status[i] == '1';
  // Flags the case where the tested degrees of freedom exceed the slopes marked '1' in the saved
  // status but not the estimated slopes: test_df 4 with 3 saved and 4 estimated sets it, 4 with 3
  // and 3 does not.
  if (test_df > saved_slopes && !(test_df > estimated_slopes)) st->df_exceeds_rank = 1;

  // 4. The gradient table, then copies of the three matrices.
  if ((rec->show_gradient || st->show_matrices) && rec->null_gradient)
    emit_matrix(c, "Gradient", host_make_label_string(718, 5002), rec->null_gradient, true, host_make_label_string(718, 5004));
  const bool domain = rec->domain_analysis && st->domain_covariance;
  // force_sandwich keeps the full design's simple-random-sampling covariance even when a domain
  // covariance exists; the design covariance chosen next does not look at that flag.
  const double* vs_source = domain && !st->force_sandwich ? st->domain_covariance->srs_covariance : st->srs_covariance;
  const double* vd_source = variance_method_code(st) == 1 ? c->covariance
                            : domain                  ? st->domain_covariance->design_covariance
                                                      : st->stored_covariance;
  const double* g0_source =
      variance_method_code(st) == 1 || !rec->domain_analysis || !domain ? st->null_score_covariance
                                                                   : st->domain_covariance->null_score_covariance;
  // All four start as zeros, so an absent source leaves a zero matrix instead of an invalid read.
  // Working on copies matters most for G0, which the score row sweeps in place.
  std::vector<double> Vs(static_cast<size_t>(tri(p)), 0.0), Vd(Vs), Vd2(Vs), G0(Vs);
  if (vs_source) std::copy(vs_source, vs_source + tri(p), Vs.begin());
  if (vd_source) std::copy(vd_source, vd_source + tri(p), Vd.begin());
  Vd2 = Vd;
  if (g0_source) std::copy(g0_source, g0_source + tri(p), G0.begin());

  // This has to come before the score row, which overwrites G0 with its swept form.
  if (st->show_matrices) emit_matrix(c, "bMatrixG0", nullptr, G0.data(), false, host_make_string("MatrixG0", -1));

  // 5. The table.
  // The host reads the bound row at each MSG_ADD_ROW; it lives in the group pool.
  SurveyGlobalTestRow& row = *static_cast<SurveyGlobalTestRow*>(pool_alloc_zeroed(c->by_pool, sizeof(SurveyGlobalTestRow)));
  const bool chisq_form = rec->chisq_only != 0;
  OutputObject* table = create_table(c, "GlobalTests", label0(187));
  add_column(table, COLUMN_TEXT, "Test", label0(56), 16, row.label);
  add_column(table, COLUMN_NUMBER, "ChiSq", label0(57), 0, &row.chisq);
  // The two forms differ in which fields are bound to columns. In the chi-square form finish_row
  // still fills den_df, f_value and f_prob, but no column shows them.
  if (chisq_form) {
    add_column(table, COLUMN_NUMBER, "DF", host_make_label_string(718, 5021), 0, &row.df);
  } else {
    add_column(table, COLUMN_NUMBER, "NumDF", host_make_label_string(718, 5020), 0, &row.df);
    add_column(table, COLUMN_NUMBER, "DenDF", host_make_label_string(718, 5022), 0, &row.den_df);
    add_column(table, COLUMN_NUMBER, "FValue", host_make_label_string(718, 5024), 0, &row.f_value);
    add_column(table, COLUMN_NUMBER, "ProbF", host_make_label_string(718, 5026), 0, &row.f_prob);
  }
  add_column(table, COLUMN_NUMBER, "ProbChiSq", label0(59), 0, &row.prob);
  if (rec->domain_columns) add_domain_columns(st, table);
  end_columns(table);
  c->report->global_tests_table = table;

  // 6. Denominator degrees of freedom.
  if (rec->adjust_denominator_df) {
    // Refuses a test that would leave no positive denominator. With design_df = 10, test_df = 3
    // gives 10 - 3 + 1 = 8, while test_df = 11 would give 0 and returns here before any row is
    // made.
    if (is_missing_value(test_df) || test_df - 1 >= rec->design_df) {
      host_issue_message(718, 5406);
      raise_worst_status(c, 1008);
      return st->error_code;
    }
    rec->denominator_df = rec->design_df - test_df + 1;
  }
  // 7. The "DFE" dynamic.
  if (!suppress_printing) {
    OutputAttribute v;
    item_double(&v, ATTR_DYNAMIC_VALUE, rec->denominator_df);
    set_dynamic(table, "DFE", v);
  }

  auto put_label = [&](int32_t number) {
    // The label has a fixed width of 32 and no terminator, so it is blanked first; otherwise a
    // shorter text would keep the tail of the previous row's label.
    std::memset(row.label, ' ', sizeof row.label);
    char text[33] = {};
    host_get_message_text(text, sizeof text, 372, number);
    std::memcpy(row.label, text, std::min<size_t>(sizeof row.label, std::strlen(text)));
  };
  // 9. F and p-values of a row.
  auto finish_row = [&](bool lr, bool lr_missing_prob) {
    // A corrected likelihood-ratio row uses its own df times the design df: df 2.5 with a design
    // df of 20 gives 50. An uncorrected one uses the common denominator.
    if (lr) row.den_df = st->correction_order != 0 ? row.df * rec->design_df : rec->denominator_df;
    else row.den_df = rec->denominator_df;
    row.f_value = divide(row.chisq, row.df);
    // The score and Wald F values shrink along with the adjusted denominator: 8 in place of 10
    // multiplies F by 0.8. The likelihood-ratio F is left alone.
    if (!lr && rec->adjust_denominator_df) multiply_with_missing(&row.f_value, row.f_value, rec->denominator_df / rec->design_df);
    // Stays missing unless the inputs are usable and the distribution function reports success.
    // Noncentrality 0 makes it the central F.
    row.f_prob = missing_dot();
    if (!is_missing_value(row.f_value) && !is_missing_value(row.df) && !is_missing_value(row.den_df) && row.f_value >= 0 &&
        row.df >= 0 && row.den_df >= 0) {
      double P = 0;
      if (compute_noncentral_f_cdf(row.f_value, row.df, row.den_df, 0, &P) == 0) row.f_prob = 1 - P;
    }
    // The second-order correction can make this row's df fractional, which needs the real-valued
    // chi-square routine; the other rows have whole counts.
    if (lr) row.prob = lr_missing_prob ? missing_dot() : compute_chisq_upper_prob_real_df(row.chisq, row.df);
    else row.prob = is_missing_value(row.chisq) ? missing_dot() : compute_chisq_upper_prob(row.chisq, static_cast<int32_t>(row.df));
  };

  // 8. Likelihood-ratio row with the Rao-Scott correction.
  put_label(510);
  row.chisq = lr_chisq;
  row.df = test_df;
  bool failed = false;
  int32_t rank = k;
  if (st->correction_order != 0) {
    // The sweeps write to this status copy, so that c->parameter_status still selects the right
    // pivots for the Wald row.
    std::string copy(c->parameter_status, c->parameter_status + p);
    std::vector<double> vs(static_cast<size_t>(tri(k))), vd(static_cast<size_t>(tri(k)));
    for (int32_t i = 0; i < k; ++i)
      for (int32_t j = 0; j <= i; ++j) {
        // Cuts the slope block out of the full matrices by skipping c0 rows and columns. With two
        // intercepts, slope element (1, 0) comes from (3, 2), packed index 8.
        vs[static_cast<size_t>(packed_at(i, j))] = Vs[static_cast<size_t>(packed_at(c0 + i, c0 + j))];
        vd[static_cast<size_t>(packed_at(i, j))] = Vd2[static_cast<size_t>(packed_at(c0 + i, c0 + j))];
      }
    if (st->debug_log) {
      host_log_printf("-------after partition - lower cov SRS");
      for (size_t i = 0; i < vs.size(); ++i) host_log_printf(" %d=%g", static_cast<int32_t>(i), vs[i]);
      host_log_printf("======after partition - lower cov =====");
      for (size_t i = 0; i < vd.size(); ++i) host_log_printf(" %d=%g", static_cast<int32_t>(i), vd[i]);
    }
    // Each slope's simple-random-sampling standard error, the scale of its
    // row and column of the design-effect matrix.
    std::vector<double> spread(static_cast<size_t>(k), 1.0);
    // Must run before vs is swept, as its diagonal then no longer holds variances. A zero or
    // non-finite variance keeps the scale 1, which avoids a division by zero further down.
    for (int32_t i = 0; i < k; ++i) {
      const double v = vs[static_cast<size_t>(packed_at(i, i))];
      if (v > 0 && std::isfinite(v)) spread[static_cast<size_t>(i)] = std::sqrt(v);
    }
    std::vector<double> sweep_work(static_cast<size_t>(k) + 2), vs_tolerances(static_cast<size_t>(k) + 1);
    // Each pivot against its own diagonal: a slope's variance carries the
    // units of its column.
    compute_sweep_tolerances(vs_tolerances.data(), vs.data(), k, singular, 0);
    // Sweeps vs in place towards its generalized inverse, so the product below is design
    // covariance times inverse.
    for (int32_t i = 0; i < k; ++i) {
      char& ch = copy[static_cast<size_t>(c0 + i)];
      if (ch == '2') {
        ch = '0';
        continue;
      }
      host_sweep_packed(vs.data(), i, k, copy.data() + c0, sweep_work.data(), vs_tolerances[static_cast<size_t>(i)]);
    }
    std::vector<double> D(static_cast<size_t>(k) * k), D2(D), aux(static_cast<size_t>(k) + 1), qr_work(D.size() + 1);
    multiply_packed_symmetric(D.data(), vd.data(), vs.data(), k);
    if (st->debug_log) {
      host_log_printf("===design effect matrix===");
      for (size_t i = 0; i < D.size(); ++i) host_log_printf(" %d=%g", static_cast<int32_t>(i), D[i]);
    }
    double t1 = 0, t2 = 0;
    // The trace of D is the sum of its eigenvalues and the trace of D squared the sum of their
    // squares, so no eigenvalue routine is needed. Eigenvalues 1 and 3 give t1 = 4 and t2 = 10.
    // Both are taken before the QR step overwrites D.
    for (int32_t i = 0; i < k; ++i) t1 += D[static_cast<size_t>(i) * k + i];
    multiply_matrices(D2.data(), D.data(), D.data(), k, k, k);
    for (int32_t i = 0; i < k; ++i) t2 += D2[static_cast<size_t>(i) * k + i];
    // The rank is that of the matrix in standardised slopes, S^-1 D S with S
    // their standard errors (the same eigenvalues): entry (i, j) of D
    // carries the ratio of columns j's and i's units, which would otherwise
    // decide which column the QR finds negligible. Negligible is judged
    // against the largest column.
    double largest_column = 0;
    for (int32_t j = 0; j < k; ++j) {
      double column = 0;
      for (int32_t i = 0; i < k; ++i) {
        double& e = D[static_cast<size_t>(i) * k + j];
        // With standard errors 2 and 0.5, entry (0, 1) is multiplied by 0.25 and entry (1, 0) by
        // 4; the diagonal does not change.
        e *= spread[static_cast<size_t>(j)] / spread[static_cast<size_t>(i)];
        column += e * e;
      }
      largest_column = std::max(largest_column, std::sqrt(column));
    }
    const double rank_tolerance = largest_column > 0 && std::isfinite(largest_column) ? singular * largest_column : singular;
    std::vector<int32_t> pivots(static_cast<size_t>(k), 0);
    std::vector<double> qr_sweep(static_cast<size_t>(k) * 2 + 2);
    const int32_t dependent = decompose_qr_pivoted(k, k, 0, k, 0, pivots.data(), rank_tolerance, D.data(), nullptr,
                                                   aux.data(), qr_sweep.data());
    if (dependent < 0) failed = true;
    else if (dependent > 0) {
      // Dependent columns lower both the divisor of the mean and the row's df: 4 slopes with 1
      // dependent column give 3. At full rank the row keeps test_df.
      rank = k - dependent;
      if (rank <= 0) failed = true;
      else row.df = rank;
    }
    double d = 0, a2 = 0;
    if (!failed) {
      // d is the mean eigenvalue and a2 the squared coefficient of variation of the eigenvalues.
      // For eigenvalues 1 and 3, d = 4 / 2 = 2, e = 10 - 2 * 4 = 2 and a2 = 2 / 8 = 0.25.
      // Rounding-sized values of d and e are set to zero.
      d = divide(t1, rank);
      if (std::fabs(d) <= 1.110223024625157e-14) d = 0;
      st->mean_design_effect = d;
      double e = t2 - rank * d * d;
      if (std::fabs(e) <= 1.110223024625157e-14) e = 0;
      // A single eigenvalue has no spread, so the second order adds nothing to the first. The
      // order is lowered to 1 unless the request named it, in which case the footnote for rank 1
      // is used instead.
      if (rank == 1) {
        e = 0;
        if (!st->correction_order_given && st->correction_order == 2) st->correction_order = 1;
      }
      a2 = divide(e, rank * d * d);
      st->design_effect_cv2 = rank == 1 ? 0.0 : a2;
      if (rank == 1) a2 = 0;
      if (st->correction_order == 1 && (is_missing_value(d) || d <= 0)) failed = true;
      if (st->correction_order == 2 && is_missing_value(a2)) failed = true;
    }
    if (!failed) {
      row.chisq = divide(row.chisq, d);
      if (st->correction_order == 2 && rank > 1) {
        // Rescales a2 by rank / (rank - 1). Continuing the example, 0.25 * 2 / 1 = 0.5, so a
        // chi-square of 12 becomes 12 / 2 / 1.5 = 4 and a df of 2 becomes 1.33.
        a2 = a2 * rank / (rank - 1);
        st->design_effect_cv2 = a2;
        row.chisq = divide(row.chisq, 1 + a2);
        row.df = divide(row.df, 1 + a2);
      }
    } else {
      // The message depends on whether the order was requested or came by default, so it must be
      // picked before the order is cleared below.
      if (st->correction_order_given) host_issue_message(718, st->correction_order == 1 ? 5027 : 5037);
      else host_issue_message(718, st->correction_order == 2 ? 5047 : 5048);
      st->error_code = std::max(st->error_code, 4);
      // Clearing the order makes finish_row use the uncorrected denominator. The df is restored as
      // well, because the rank step may already have replaced it.
      st->correction_order = 0;
      row.chisq = lr_chisq;
      row.df = test_df;
    }
  }
  finish_row(true, !lr_available);

  // 10. Footnote, then the output.
  HostString* note = nullptr;
  // Failure is tested first because it has cleared the order. With no correction and no failure
  // the note stays null, and the dynamic is still sent.
  if (failed) note = host_make_message_string(718, 5050);
  else if (st->correction_order == 1) note = host_make_message_string(718, 5051, st->mean_design_effect);
  else if (st->correction_order == 2 && rank == 1) note = host_make_message_string(718, 5055, st->mean_design_effect);
  else if (st->correction_order == 2) note = host_make_message_string(718, 5052, st->design_effect_cv2);
  OutputAttribute fv;
  item_host_string(&fv, ATTR_DYNAMIC_VALUE, note);
  set_dynamic(table, "RaoScottFootNote", fv);
  const char* path = chisq_form ? "Vrel.Surveypelkanor.GlobalTestsChiSquare" : "Vrel.Surveypelkanor.GlobalTests";
  // The footnote and "DFE" are set before the output is started; the output stays open across the
  // three rows and is finished after the Wald row.
  if (!suppress_printing) {
    start_output(c, table, path);
    add_row(table);
  }

  // 11. Score row.
  put_label(334);
  row.df = test_df;
  if (lr_available) {
    std::string all(static_cast<size_t>(p), '0');
    std::vector<double> saved(static_cast<size_t>(p) + 1), sweep_work(static_cast<size_t>(p) + 2);
    // Inverts G0 in place over all parameters, intercepts included, unlike the Wald row, which
    // sweeps slopes alone. The quadratic form of the null gradient in this inverse is the score
    // statistic.
    sweep_matrix_threaded(G0.data(), 0, p - 1, p, all.data(), saved.data(), sweep_work.data(), singular, nullptr, "dzf0",
                          nullptr, 0);
    double value = 0;
    std::vector<double> qf_work(static_cast<size_t>(p) + 1);
    compute_packed_quadratic_form(G0.data(), p, rec->null_gradient, 1, &value, qf_work.data(), 0);
    if (rec->scale_likelihood) value *= rec->loglik_scale;
    c->fit->global_score = value;
    row.chisq = value;
  } else {
    row.chisq = missing_dot();
  }
  finish_row(false, false);
  if (!lr_available) row.prob = missing_dot();
  if (!suppress_printing) add_row(table);

  // 12. Wald row.
  put_label(344);
  row.df = estimated_slopes;
  // With more tested than estimated slopes the Wald statistic is reported as missing, and
  // finish_row carries that into its p-values.
  if (test_df > estimated_slopes) row.chisq = missing_dot();
  else row.chisq = compute_score_chisq_by_sweep(c, c->estimates, Vd.data(), c->parameter_status);
  finish_row(false, false);
  if (!suppress_printing) {
    add_row(table);
    finish_output(c, table);
  }
  // 13. The matrices after the tests.
  if (st->show_matrices) {
    // G0 holds its swept form here if the score statistic was computed, and the plain copy
    // otherwise, so this table can differ from "bMatrixG0".
    emit_matrix(c, "MatrixG0", host_make_label_string(718, 5008), G0.data(), false, host_make_label_string(718, 5008));
    if (variance_method_code(st) == 1 && st->score_covariance)
      emit_matrix(c, "MatrixG", host_make_label_string(718, 5016), st->score_covariance, false,
                  host_make_label_string(718, 5018));
  }
  // The code is not reset in this procedure, so an error recorded in the state by an earlier step
  // is returned too.
  return st->error_code;
}
