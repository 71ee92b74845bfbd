// Printing of one fitted model: fit criteria, R-square factoid, global tests
// (likelihood ratio, score, Wald), then the Type 3 analysis, parameter
// estimates and odds ratios in their fixed order.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/frame/text.h"
#include "module/model/design_records.h"
#include "module/numeric/chisq.h"
#include "module/numeric/expow.h"
#include "module/numeric/sweep.h"
#include "module/report/report.h"
#include "module/report/support.h"
#include "module/data/pass_fields.h"
#include "module/data/fit_fields.h"
#include "module/report/report_fields.h"

using namespace report;

namespace {

double upper_prob(double x, int32_t df) {
  if (!std::isfinite(x)) return missing();
  return compute_chisq_upper_prob(x, df);
}

void set_row_id(ProcedureContext* c, const char* id) {
  std::memset(c->report->variable_name, ' ', kVariableNameBuffer);
  std::memcpy(c->report->variable_name, id, std::min<size_t>(8, std::strlen(id)));
}

void print_global_score(ProcedureContext* c, int32_t d) {
  double* row = chisq_row(c);
  row[0] = c->fit->global_score;
  row[1] = d;
  row[2] = upper_prob(row[0], d);
  if (c->global_score_table == nullptr) return;
  start_output(c, c->global_score_table, "Vrel.Pelkanor.GlobalScore");
  add_row(c->global_score_table);
  finish_output(c, c->global_score_table);
}

// Wald chi-square of all estimated slopes by the bordered sweep.
double global_wald(ProcedureContext* c, const double* covariance, int32_t* df_out) {
  ReportFields& r = *c->report;
  const int32_t g = c->intercept_count, p = c->parameter_count;
  const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
  const int64_t size = static_cast<int64_t>(p + 1) * (p + 2) / 2;
  std::memcpy(r.workspace, covariance, sizeof(double) * static_cast<size_t>(tri));
  std::memcpy(r.workspace + tri, c->estimates, sizeof(double) * static_cast<size_t>(p));
  r.workspace[size - 1] = 0;
  compute_sweep_tolerances(r.tolerances, covariance, p, c->singular, 0);
  std::memset(r.sweep_status, '0', static_cast<size_t>(p + 1));
  int32_t df = 0;
  for (int32_t j = g; j < p; ++j) {
    if (c->parameter_status[j] != '1') continue;
    host_sweep_packed(r.workspace, j, p + 1, r.sweep_status, r.sweep_work, r.tolerances[j]);
    if (r.sweep_status[j] == '1') ++df;
  }
  *df_out = df;
  return -r.workspace[size - 1];
}

void rsquare_factoid(ProcedureContext* c, double r2, double rescaled) {
  OutputObject* factoid = create_factoid(c->root_output, "RSquare", host_make_label_string(0, 531), "Vrel.Pelkanor.Factoid");
  const double values[2] = {r2, rescaled};
  const int32_t labels[2] = {532, 533};
  for (int32_t i = 0; i < 2; ++i) {
    OutputAttribute e[5];
    item_int(&e[0], ATTR_ENTRY_NUMBER, i + 1);
    item_host_string(&e[1], ATTR_LABEL, host_make_label_string(0, labels[i]));
    item_double(&e[2], ATTR_DYNAMIC_VALUE, values[i]);
    item_int(&e[3], ATTR_FORMAT_WIDTH, 6);
    item_int(&e[4], ATTR_FORMAT_DECIMALS, 4);
    send_object_message(factoid, MSG_ADD_ENTRY, 5, e);
  }
  send_object_message(factoid, MSG_END_ROWS, 0, nullptr);
  release_output_object(factoid);
}

}  // namespace

int32_t print_fit_results(ProcedureContext* c, double* covariance, int32_t mode) {
  ensure_fit_arrays(c);
  ReportFields& r = *c->report;
  FitFields& f = *c->fit;
  double* row = chisq_row(c);
  const int32_t g = c->intercept_count, p = c->parameter_count;
  const int32_t d = f.estimated_slope_count;

  // 1. Set-up.
  DesignVariable* response = c->events_trials ? nullptr : c->response_variable;
  int32_t saved_ref = 0;
  if (response && response->level_count == 1) {
    saved_ref = response->ref_index;
    response->ref_index = 1;
  }
  int32_t count = 0;
  for (int32_t i = g; i < p; ++i) count += c->parameter_status[i] == '1';
  r.rank_drop_switch = d > count ? 1 : 0;
  if (d > 0 && d > count) {
    host_issue_message(372, 1186);
    raise_worst_status(c, 4);
  }

  auto finish = [&]() {
    if (response && response->level_count == 1) response->ref_index = saved_ref;
    return 0;
  };

  // 2. NOFIT: only the global score test.
  if (c->nofit) {
    if (!c->noprint) print_global_score(c, d);
    return finish();
  }

  // 3-4. Null-model intercepts and what is shown.
  const int32_t k0 = c->noint ? (c->ordinal_response ? g - 1 : 0) : g;
  bool skip_block = false, skip_fit = false, skip_global = false, skip_estimates = false;
  int32_t m = mode;
  if (mode == 1) skip_fit = true;
  else skip_estimates = (mode == 2);
  if (c->noprint) {
    skip_block = skip_fit = skip_global = skip_estimates = true;
    m = 4;
  } else if (mode != 0) {
    skip_block = skip_fit = skip_global = true;
  } else if (c->any_stepping) {
    if (c->details || c->printi) m = 3;
    else {
      m = 4;
      skip_estimates = true;
    }
  }

  // 5-9. Fit statistics and global tests.
  if (!skip_block && d > 0) {
    const double w = 1.0;
    double L0 = f.intercept_only_neg2;
    const double L = f.fitted_neg2_loglik;
    double LR = L0 - L;
    const bool l0_finite = std::isfinite(L0);
    if (l0_finite) {
      const double tol = 1.110223024625157e-13 * std::max(std::fabs(L0), std::fabs(L));
      if (LR < 0 && -LR < tol) LR = 0;
      LR *= w;
      L0 *= w;
      if (LR < 0 && -LR < tol) LR = 0;
    }
    const double Lw = w * L;
    const double C = c->conditional ? 0.0 : w * r.loglik_constant;
    const int32_t k = d + k0;
    const double* totals = f.level_weight_totals;
    // The total follows the group's levels (a model without intercept can
    // have one observed level and still one response function).
    const double n = totals ? totals[c->pass->found_levels > 0 ? c->pass->found_levels : g + 1] : f.total_frequency;

    OutputObject* table = r.fit_statistics_table;
    if (!skip_fit && table) {
      const bool binomial = c->events_trials && !c->conditional;
      OutputAttribute dyn[8];
      item_host_string(&dyn[0], ATTR_DYNAMIC_NAME, host_make_string("_NoConstantHeader", -1));
      item_host_string(&dyn[1], ATTR_DYNAMIC_VALUE,
                       host_make_label_string(0, binomial ? 1196 : c->noint ? 1197 : 1198));
      item_host_string(&dyn[2], ATTR_DYNAMIC_NAME, host_make_string("_WithConstantHeader", -1));
      item_host_string(&dyn[3], ATTR_DYNAMIC_VALUE, host_make_label_string(0, 1195));
      item_host_string(&dyn[4], ATTR_DYNAMIC_NAME, host_make_string("_Binomial", -1));
      item_int(&dyn[5], ATTR_DYNAMIC_VALUE, binomial && !c->noint ? 1 : 0);
      item_host_string(&dyn[6], ATTR_DYNAMIC_NAME, host_make_string("_BinomialNoint", -1));
      item_int(&dyn[7], ATTR_DYNAMIC_VALUE, binomial && c->noint ? 1 : 0);
      start_output(c, table, "Vrel.Pelkanor.FitStatistics", 8, dyn);
    }
    struct Criterion {
      const char* id;
      int32_t message;
      double io, model, with_constant;
    };
    const double log_n = std::log(n);
    const Criterion rows[3] = {
        {"AIC", 331, l0_finite ? L0 + 2.0 * k0 : missing(), Lw + 2.0 * k, Lw + 2.0 * k - 2 * C},
        {"SBC", 332, l0_finite ? L0 + k0 * log_n : missing(), Lw + k * log_n, Lw + k * log_n - 2 * C},
        {"M2LOGL", 333, L0, Lw, Lw - 2 * C},
    };
    for (const Criterion& cr : rows) {
      put_message(r.label, kReportLabelBuffer, 372, cr.message);
      row[0] = cr.io;
      row[1] = cr.model;
      row[2] = cr.with_constant;
      set_row_id(c, cr.id);
      if (!skip_fit && table) add_row(table);
    }
    if (!skip_fit && table) finish_output(c, table);

    // 7. R-square factoid.
    if (c->rsquare) {
      double r2 = missing(), rescaled = missing();
      if (l0_finite) {
        const double e_max = -(L0 - 2 * C) / n;
        const double e = (Lw - L0) / n;
        const double r2max = e_max < kExpBound ? 1 - std::exp(e_max) : missing();
        r2 = e < kExpBound ? 1 - std::exp(e) : missing();
        if (std::isfinite(r2) && std::isfinite(r2max) && r2max != 0) rescaled = r2 / r2max;
      }
      if (!skip_fit) rsquare_factoid(c, r2, rescaled);
    }

    // 8. Global tests.
    OutputObject* tests = r.global_tests_table;
    const bool show = !skip_global && tests;
    if (show) start_output(c, tests, "Vrel.Pelkanor.GlobalTests");
    auto test_row = [&](int32_t message, double chisq, double df, double prob) {
      std::memset(r.variable_name, ' ', kVariableNameBuffer);
      char text[kVariableNameBuffer + 1];
      host_get_message_text(text, sizeof text, 372, message);
      std::memcpy(r.variable_name, text, std::min<size_t>(kVariableNameBuffer, std::strlen(text)));
      row[2] = chisq;
      row[3] = df;
      row[4] = prob;
      if (show) add_row(tests);
    };
    test_row(510, LR, d, l0_finite ? upper_prob(LR, d) : missing());
    if (l0_finite) test_row(334, w * f.global_score, d, upper_prob(w * f.global_score, d));
    else test_row(334, missing(), d, missing());
    if (d > count) {
      test_row(344, missing(), count, missing());
    } else {
      int32_t df = 0;
      const double wald = global_wald(c, covariance, &df);
      test_row(344, wald, d, upper_prob(wald, d));
    }
    if (show) finish_output(c, tests);
    if (d > count && !skip_global) {
      print_output_note(c->root_output, host_make_string("NOTE0156", -1), host_make_label_string(0, 156), 2);
      raise_worst_status(c, 4);
    }
  }

  // 11. Type 3 Wald tests.
  if (c->any_stepping || c->coding != 1) compute_type3_wald_tests(c);

  // 13. Standard errors and estimate tables.
  for (int32_t i = 0; i < p; ++i) {
    const double v = covariance[static_cast<int64_t>(i) * (i + 3) / 2];
    r.std_errors[i] = v > 0 ? std::sqrt(v) : 0;
  }
  int32_t widths[2] = {0, 0};
  if (!skip_estimates) {
    define_estimate_tables(c, &r.estimate_tables);
    bool multi_column = false;
    for (int32_t e = 0; e < block_count(c); ++e)
      if (block_in_model(c, e) && block(c, e).column_count > 1) multi_column = true;
    if ((m == 0 || m == 1 || m == 3) && (multi_column || c->unequal_slopes)) {
      if (c->coding == 1) print_type3_analysis_lmatrix(c);
      else print_type3_analysis(c);
    }
    if (print_parameter_estimates(c, m, c->estimates, r.std_errors, widths) != 0) {
      raise_worst_status(c, 1012);
      host_issue_message(372, 1190);
      host_stop_procedure(112, 0);
    }
  }
  return finish();
}
