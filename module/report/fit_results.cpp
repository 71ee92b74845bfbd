// Printing of one fitted model: fit criteria, R-square factoid, global tests
// (likelihood ratio, score, Wald), then the Type 3 analysis, parameter
// estimates and odds ratios in their fixed order.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "module/frame/assessment_requests.h"
#include "module/frame/host_access.h"
#include "module/frame/scale_record.h"
#include "module/frame/survey_record.h"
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

// Footnotes of the fit statistics and the global tests under SCALE=.
constexpr int32_t kScaledFitNote = 5764;
constexpr int32_t kScaledTestsNote = 5765;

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

// Sweeps every estimated slope pivot of the bordered matrix in the
// workspace; the number of pivots that swept.
int32_t sweep_slopes(ProcedureContext* c, int32_t p) {
  ReportFields& r = *c->report;
  compute_sweep_tolerances(r.tolerances, r.workspace, p, c->singular, 0);
  std::memset(r.sweep_status, '0', static_cast<size_t>(p + 1));
  int32_t df = 0;
  for (int32_t j = c->intercept_count; j < p; ++j) {
    if (c->parameter_status[j] != '1') continue;
    host_sweep_packed(r.workspace, j, p + 1, r.sweep_status, r.sweep_work, r.tolerances[j]);
    if (r.sweep_status[j] == '1') ++df;
  }
  return df;
}

// The factor SCALE= applied to the covariance (the square of the scale; 1
// when the covariance was left as the fit made it, as under WILLIAMS, whose
// covariance is already the inverse of the reweighted information).
double covariance_scale_factor(const ProcedureContext* c) { return scale_factor_in_force(c->scale, c->scale_given); }

// Wald chi-square of all estimated slopes by the bordered sweep. The sweep's
// tolerances are absolute, so slopes measured in large units (or fitted to
// huge frequency totals) can have variances below them although the matrix
// is well conditioned. When a slope with a positive variance does not sweep,
// the sweep is repeated on the covariance scaled to unit diagonal (the
// statistic does not change under that scaling); well-conditioned fits never
// take that path. Missing, with fewer pivots in *df_out, when even the
// scaled matrix is singular.
double global_wald(ProcedureContext* c, const double* covariance, int32_t* df_out) {
  ReportFields& r = *c->report;
  const int32_t g = c->intercept_count, p = c->parameter_count;
  const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
  const int64_t size = static_cast<int64_t>(p + 1) * (p + 2) / 2;
  auto load = [&](const double* scale) {
    for (int64_t i = 0, at = 0; i < p; ++i)
      for (int64_t j = 0; j <= i; ++j, ++at) r.workspace[at] = covariance[at] / (scale[i] * scale[j]);
    for (int64_t j = 0; j < p; ++j) r.workspace[tri + j] = c->estimates[j] / scale[j];
    r.workspace[size - 1] = 0;
  };
  std::memcpy(r.workspace, covariance, sizeof(double) * static_cast<size_t>(tri));
  std::memcpy(r.workspace + tri, c->estimates, sizeof(double) * static_cast<size_t>(p));
  r.workspace[size - 1] = 0;
  int32_t df = sweep_slopes(c, p);
  int32_t wanted = 0;
  bool all_positive = true;
  for (int32_t j = g; j < p; ++j) {
    if (c->parameter_status[j] != '1') continue;
    ++wanted;
    const double v = covariance[static_cast<int64_t>(j) * (j + 3) / 2];
    if (!(v > 0) || !std::isfinite(v)) all_positive = false;
  }
  // A separated conditional fit knows its statistic from the information.
  const double from_information = c->fit->information_wald;
  if (df < wanted && c->conditional && c->fit->conditional_separation != 0) {
    *df_out = wanted;
    return from_information;
  }
  if (df < wanted && all_positive) {
    auto* scale = static_cast<double*>(pool_alloc_zeroed(static_cast<MemoryPool*>(r.array_pool), static_cast<int64_t>(sizeof(double)) * p));
    for (int32_t j = 0; j < p; ++j) {
      const double v = covariance[static_cast<int64_t>(j) * (j + 3) / 2];
      scale[j] = j >= g && c->parameter_status[j] == '1' ? std::sqrt(v) : 1.0;
    }
    load(scale);
    df = sweep_slopes(c, p);
  }
  // A direction of huge variance (estimates that run away in a cell
  // without one of the response levels) leaves the other pivots of the
  // covariance below their tolerances although the slopes are estimated:
  // the statistic then comes from the fit's information, divided by the
  // factor SCALE= put on the covariance. The survey design's covariance is
  // not a multiple of an inverse information and has no such counterpart.
  if (df < wanted && !c->conditional && !c->survey_design && std::isfinite(from_information)) {
    *df_out = wanted;
    return from_information / covariance_scale_factor(c);
  }
  *df_out = df;
  if (df < wanted) return missing();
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

// The Association factoid from the pair counts the fit assessment left: the
// percentages of concordant, discordant and tied pairs and the rank
// correlations, or a note when no pair was concordant or discordant.
void print_association(ProcedureContext* c, int32_t g, bool skip_factoid) {
  const ReportFields& a = *c->report;
  const double Cc = a.concordant2, Dc = a.discordant2;
  if (Cc == 0 && Dc == 0) {
    if (skip_factoid) return;
    const int32_t b = a.association_bins;
    if (g == 0) print_output_note_alt(c->root_output, host_make_string("NOTE0403", -1), label0(403), 1);
    else if (b > 0 && g == 1)
      print_output_note_alt(c->root_output, host_make_string("NOTE0060", -1), host_make_message_string(372, 60, 1.0 / b), 1);
    else if (b > 0)
      print_output_note_alt(c->root_output, host_make_string("NOTE0058", -1),
                            host_make_message_string(372, 58, static_cast<double>(g + 1) / b), 1);
    else if (g == 1)
      print_output_note_alt(c->root_output, host_make_string("NOTE1222", -1), host_make_label_string(372, 1222), 1);
    return;
  }
  const double T = c->pass->discordance_base, Tn = c->pass->pair_count;
  const double ties = std::max(0.0, T - Cc - Dc);
  const double cstat = (Cc + ties / 2) / T;
  if (skip_factoid) return;
  OutputObject* factoid = create_factoid(c->root_output, "Association", label0(52), "Vrel.Pelkanor.Association");
  struct Entry {
    int32_t block, label;
    double value;
    int32_t width, decimals;
  };
  const Entry entries[8] = {
      {1, 511, 100 * Cc / T, 5, 1},         {1, 512, 100 * Dc / T, 5, 1},
      {1, 513, 100 * ties / T, 5, 1},       {1, 514, T / 2, 0, 0},
      {2, 515, 2 * (cstat - 0.5), 5, 3},    {2, 516, (Cc - Dc) / (Cc + Dc), 5, 3},
      {2, 517, Tn != 0 ? (Cc - Dc) / Tn : missing(), 5, 3}, {2, 518, cstat, 5, 3},
  };
  for (const Entry& e : entries) {
    OutputAttribute items[5];
    item_int(&items[0], ATTR_ENTRY_NUMBER, e.block);
    item_host_string(&items[1], ATTR_LABEL, label0(e.label));
    item_double(&items[2], ATTR_DYNAMIC_VALUE, e.value);
    item_int(&items[3], ATTR_FORMAT_WIDTH, e.width);
    item_int(&items[4], ATTR_FORMAT_DECIMALS, e.decimals);
    send_object_message(factoid, MSG_ADD_ENTRY, e.width > 0 ? 5 : 3, items);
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
  r.loglik_constant = c->pass->binomial_switch == 1 ? c->pass->binomial_constant : 0.0;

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
  // Tied intercepts are one parameter, or none without an intercept. The
  // intercept-only model keeps the tie of nominal, adjacent-category and
  // continuation-ratio logits; a cumulative model's has its own intercepts.
  const bool tied = c->intercepts_in_slopes && g > 1;
  const bool tied_null = tied && c->model_code >= 4;
  const int32_t k0 = c->noint ? (c->ordinal_response && !tied ? g - 1 : 0) : tied ? 1 : g;
  const int32_t k0_null = c->noint ? (c->ordinal_response && !tied_null ? g - 1 : 0) : tied_null ? 1 : g;
  bool skip_block = false, skip_fit = false, skip_global = false, skip_estimates = false;
  bool skip_assoc = false, skip_assoc_factoid = false;
  int32_t m = mode;
  if (mode == 1) skip_fit = true;
  else skip_estimates = skip_assoc_factoid = (mode == 2);
  if (c->noprint) {
    skip_block = skip_fit = skip_global = skip_estimates = skip_assoc = skip_assoc_factoid = true;
    m = 4;
  } else if (mode != 0) {
    skip_block = skip_fit = skip_global = true;
  } else if (c->any_stepping) {
    if (c->details || c->printi) m = 3;
    else {
      m = 4;
      skip_estimates = skip_assoc_factoid = skip_assoc = true;
    }
  }
  // ROCOPTIONS(NODETAILS), or a PRED= curve before it: the model of a ROC
  // statement shows its fit statistics and global tests only.
  if (c->fit->roc_statement != 0 && c->rocopt_nodetails_work) skip_estimates = skip_assoc = true;
  if ((c->nominal_response && g > 1) || c->conditional) {
    skip_assoc = true;
  } else if (!skip_assoc) {
    if (c->norankcorr || m == 2 || (c->roc_options & 0x10)) skip_assoc_factoid = true;
    if (d == 0) skip_assoc = skip_assoc_factoid = true;
  }

  // 5-9. Fit statistics and global tests.
  if (!skip_block && d > 0) {
    // SCALE= divides the likelihood statistics by the scale.
    const double w = 1.0 / covariance_scale_factor(c);
    double L0 = f.intercept_only_neg2;
    const double L = f.fitted_neg2_loglik;
    double LR = L0 - L;
    double lr_size = std::max(std::fabs(L0), std::fabs(L));
    // A conditional fit takes the difference of the parts the slopes move,
    // which an offset's fixed part would otherwise swallow.
    if (c->conditional && std::isfinite(f.conditional_null_free_neg2) && std::isfinite(f.conditional_fitted_free_neg2)) {
      LR = f.conditional_null_free_neg2 - f.conditional_fitted_free_neg2;
      lr_size = std::max(std::fabs(f.conditional_null_free_neg2), std::fabs(f.conditional_fitted_free_neg2));
    }
    const bool l0_finite = std::isfinite(L0);
    if (l0_finite) {
      const double tol = 1.110223024625157e-13 * lr_size;
      if (LR < 0 && -LR < tol) LR = 0;
      LR *= w;
      L0 *= w;
      if (LR < 0 && -LR < tol) LR = 0;
    }
    const double Lw = w * L;
    const double C = c->conditional ? 0.0 : w * r.loglik_constant;
    const int32_t k = d + k0;
    // The sample size of SC, AICC and the R-square is the frequency total;
    // the weighted total only under POPWT. The total follows the group's
    // levels (a model without intercept can have one observed level and
    // still one response function).
    const double* totals = c->popwt ? f.level_weight_totals : f.level_frequency_totals;
    const double n = totals ? totals[c->pass->found_levels > 0 ? c->pass->found_levels : g + 1] : f.total_frequency;

    // With the GOF statistics of this fit the one-column table takes the
    // criteria, the GOF statistics and the R-square measures.
    const bool extended = r.gof_statistics && !c->gof_nostat && r.extended_fit_statistics_table != nullptr;
    OutputObject* table = extended ? r.extended_fit_statistics_table : r.fit_statistics_table;
    if (!skip_fit && table) {
      const bool binomial = c->events_trials && !c->conditional;
      OutputAttribute dyn[8];
      item_host_string(&dyn[0], ATTR_DYNAMIC_NAME, host_make_string("_NoConstantHeader", -1));
      item_host_string(&dyn[1], ATTR_DYNAMIC_VALUE,
                       host_make_label_string(0, binomial ? 1196 : c->noint ? 1197 : 1198));
      item_host_string(&dyn[2], ATTR_DYNAMIC_NAME, host_make_string("_WithConstantHeader", -1));
      item_host_string(&dyn[3], ATTR_DYNAMIC_VALUE, host_make_label_string(0, 1195));
      item_host_string(&dyn[4], ATTR_DYNAMIC_NAME, host_make_string("_Binomial", -1));
      item_int(&dyn[5], ATTR_DYNAMIC_VALUE, binomial && !c->noint && !extended ? 1 : 0);
      item_host_string(&dyn[6], ATTR_DYNAMIC_NAME, host_make_string("_BinomialNoint", -1));
      item_int(&dyn[7], ATTR_DYNAMIC_VALUE, binomial && c->noint && !extended ? 1 : 0);
      start_output(c, table, "Vrel.Pelkanor.FitStatistics", 8, dyn);
    }
    struct Criterion {
      const char* id;
      int32_t message;
      double io, model, with_constant;
    };
    const double log_n = std::log(n);
    const Criterion rows[3] = {
        {"AIC", 331, l0_finite ? L0 + 2.0 * k0_null : missing(), Lw + 2.0 * k, Lw + 2.0 * k - 2 * C},
        {"SBC", 332, l0_finite ? L0 + k0_null * log_n : missing(), Lw + k * log_n, Lw + k * log_n - 2 * C},
        {"M2LOGL", 333, L0, Lw, Lw - 2 * C},
    };
    auto send = [&](const char* id, double value) {
      row[0] = value;
      set_row_id(c, id);
      if (!skip_fit && table) add_row(table);
    };
    for (const Criterion& cr : rows) {
      put_message(r.label, kReportLabelBuffer, 372, cr.message);
      row[0] = cr.io;
      row[1] = cr.model;
      row[2] = cr.with_constant;
      if (extended) {
        send(cr.id, cr.with_constant);
        if (cr.message == 331) {
          // AICC after AIC.
          double aicc = missing();
          if (l0_finite) aicc = (n > k + 2 ? Lw + 2.0 * k * n / (n - k - 1) : Lw + 2.0 * k * (k + 2)) - 2 * C;
          put_message(r.label, kReportLabelBuffer, 372, 1257);
          send("AICC", aicc);
        }
        continue;
      }
      set_row_id(c, cr.id);
      if (!skip_fit && table) add_row(table);
    }
    if (extended) {
      const double l0 = -0.5 * (L0 - 2 * C), lf = -0.5 * (Lw - 2 * C);
      const double G = l0_finite ? 2 * (lf - l0) : 0;
      put_message(r.label, kReportLabelBuffer, 372, c->noint ? 1271 : 1287);
      send("M2LOGL0", L0 - 2 * C);
      if (c->gof_cutpoint == 0.5) {
        put_message(r.label, kReportLabelBuffer, 372, 1263);
      } else {
        std::memset(r.label, ' ', kReportLabelBuffer);
        char text[257];
        const int32_t length = std::clamp(host_get_message_text(text, 256, 372, 1268, c->gof_cutpoint), 0, 256);
        std::memcpy(r.label, text, static_cast<size_t>(length));
      }
      send("MISCLASS", r.gof_misclassification);
      put_message(r.label, kReportLabelBuffer, 372, 1264);
      send("ASE", r.gof_ase);
      if (c->weight_given) {
        put_message(r.label, kReportLabelBuffer, 372, 1265);
        send("WASE", r.gof_wase);
      }
      const double e = (Lw - L0) / n, e_max = -(L0 - 2 * C) / n;
      const double r2 = l0_finite && e < kExpBound ? 1 - std::exp(e) : missing();
      put_message(r.label, kReportLabelBuffer, 372, 532);
      send("RSQUARE", r2);
      const double denominator = l0_finite && e_max < kExpBound ? 1 - std::exp(e_max) : missing();
      put_message(r.label, kReportLabelBuffer, 372, 533);
      send("ADJRSQ", std::isfinite(r2) && std::isfinite(denominator) && denominator != 0 ? r2 / denominator : missing());
      put_message(r.label, kReportLabelBuffer, 372, 1261);
      send("ALDRICH", l0_finite && G + n != 0 ? G / (G + n) : missing());
      put_message(r.label, kReportLabelBuffer, 372, 1282);
      send("EFRON", r.gof_efron);
      uint32_t status = 0;
      put_message(r.label, kReportLabelBuffer, 372, 1259);
      send("ESTRELLA", l0_finite && l0 != 0 && n != 0 ? 1 - compute_power_with_status(lf / l0, -2 * l0 / n, &status)
                                                      : missing());
      put_message(r.label, kReportLabelBuffer, 372, 1260);
      send("ESTREADJ", l0_finite && L0 != 0 && n != 0
                           ? 1 - compute_power_with_status((lf - k) / l0, -2 * l0 / n, &status)
                           : missing());
      put_message(r.label, kReportLabelBuffer, 372, 1258);
      send("MCFADDEN", l0_finite && l0 != 0 ? G / (-2 * l0) : missing());
      put_message(r.label, kReportLabelBuffer, 372, 1266);
      send("DIFFMEAN", r.gof_mean_difference);
      put_message(r.label, kReportLabelBuffer, 372, 1262);
      const double veall = (G + n) * (-2 * l0);
      send("VEALL", l0_finite && veall != 0 ? G * (n - 2 * l0) / veall : missing());
    }
    // Under SCALE= the tables say which of their statistics are divided by
    // the scale.
    const bool scaled = w != 1.0;
    if (!skip_fit && table)
      finish_output(c, table, scaled ? create_title(c, host_make_message_string(372, kScaledFitNote, 1.0 / w)) : nullptr);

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
      if (!skip_fit && !extended) rsquare_factoid(c, r2, rescaled);
    }

    // 8. Global tests; a survey analysis prints its design-based ones.
    OutputObject* tests = r.global_tests_table;
    if (SurveyRecord* survey = c->survey_design) {
      survey->operations->compute_survey_global_tests(c, skip_global ? 1 : 0, l0_finite ? 1 : 0, count,
                                                      l0_finite ? LR : missing(), d);
    } else {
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
    bool wald_singular = false;
    if (d > count) {
      test_row(344, missing(), count, missing());
    } else {
      int32_t df = 0;
      const double wald = global_wald(c, covariance, &df);
      wald_singular = std::isnan(wald);
      test_row(344, wald, wald_singular ? df : d, upper_prob(wald, d));
    }
    if (show)
      finish_output(c, tests, scaled ? create_title(c, host_make_message_string(372, kScaledTestsNote, 1.0 / w)) : nullptr);
    if ((d > count || wald_singular) && !skip_global) {
      print_output_note(c->root_output, host_make_string("NOTE0156", -1), host_make_label_string(0, 156), 2);
      // The raised status has its warning in the log (a rank drop of the
      // fit already has its own).
      if (d <= count) {
        char text[257];
        const int32_t length = std::clamp(host_get_message_text(text, 256, 0, 156), 0, 256);
        text[length] = 0;
        host_log_printf("%2z%s", text);
      }
      raise_worst_status(c, 4);
    }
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

  // 14. Association of predicted probabilities and observed responses.
  if (!skip_assoc && c->report->association_counts_set) print_association(c, g, skip_assoc_factoid);
  return finish();
}

// -2 log L of a model without slopes or without effects, which gets no fit
// statistics table of its own: one row, and under events/trials syntax a
// second row with the log binomial coefficients added back.
void print_neg2loglike_table(ProcedureContext* c) {
  if (c->noprint) return;
  ReportFields& r = *c->report;
  define_neg2loglike_table(c);
  OutputObject* table = r.fit_statistics_table;
  if (table == nullptr) return;
  double* row = chisq_row(c);
  start_output(c, table, "Vrel.Pelkanor.Neg2LogLike");
  const bool with_constant = c->events_trials && c->pass->binomial_switch != 0;
  const int32_t w = std::max(message_length(372, 333), with_constant ? message_length(372, 1167) : 0);
  auto put_row = [&](int32_t message, double value) {
    std::memset(r.label, ' ', kReportLabelBuffer);
    put_message(r.label, w, 372, message);
    r.label[w] = '=';
    row[0] = row[1] = value;
    add_row(table);
  };
  std::memset(r.variable_name, ' ', kVariableNameBuffer);
  std::memcpy(r.variable_name, "M2LOGL0", 7);
  const double neg2 = c->fit->neg2_loglik;
  put_row(333, neg2);
  if (with_constant) put_row(1167, neg2 - 2 * c->pass->binomial_constant);
  finish_output(c, table);
  std::memset(r.label, ' ', kReportLabelBuffer);
}
