// The further goodness-of-fit tests of the GOF option. For a binary response:
// White's information-matrix test (every second-derivative element, and the
// diagonal ones only), the Osius-Rojek normal approximation of the Pearson
// chi-square, the unweighted residual sum-of-squares test with its variance
// corrected for the estimation (and Spiegelhalter's test, uncorrected),
// Stukel's score test for the two added covariates built from the squared
// linear predictor, and the misclassification and error statistics. One pass
// over the stored observations accumulates everything; the tests are then
// read off packed matrices by sweeping. A response with more than two levels
// (under EXPERIMENTAL) gets Stukel's test and the statistics only; under
// continuation-ratio logits the test is that of the binary logits the model
// is made of.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "module/assessment/assessment.h"
#include "module/assessment/assessment_fields.h"
#include "module/assessment/group_pool.h"
#include "module/data/fit_fields.h"
#include "module/data/pass_support.h"
#include "module/data/response_levels.h"
#include "module/fit/separation.h"
#include "module/fit/likelihood.h"
#include "module/frame/context.h"
#include "module/numeric/expow.h"
#include "module/numeric/links.h"
#include "module/numeric/packed.h"
#include "module/numeric/products.h"
#include "module/numeric/sweep.h"
#include "module/report/support.h"

namespace {

constexpr double kSmallProbability = 1.053671212772351e-8;
constexpr double kLargeProbability = 0.9999999894632878;

using report::missing;

double event_probability(ProcedureContext* c, double eta) {
  double neg_log = 0;
  c->link_callback(kLinkLowerTail, &eta, nullptr, &neg_log);
  return -neg_log < -708.3964185 ? 0.0 : compute_exp_checked(-neg_log);
}

// Adds factor x a a' to the packed lower triangle of order n.
void add_outer(std::vector<double>& packed, const std::vector<double>& a, double factor) {
  const size_t n = a.size();
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    const double ai = factor * a[i];
    for (size_t j = 0; j <= i; ++j) packed[at++] += ai * a[j];
  }
}

// Sweeps the given pivots of a packed matrix whose last row holds the
// residual (or gradient) part; counts those of `counted` that were swept and
// gives minus the last diagonal element: the score statistic.
double swept_statistic(ProcedureContext* c, std::vector<double>& packed, int32_t order,
                       const std::vector<int32_t>& pivots, const std::vector<int32_t>& counted, int32_t* df) {
  packed[static_cast<size_t>(order) * (order + 1) / 2 - 1] = 0;
  std::vector<double> tolerances(static_cast<size_t>(order)), work(static_cast<size_t>(order) + 1);
  compute_sweep_tolerances(tolerances.data(), packed.data(), order, c->singular, 0);
  std::string status(static_cast<size_t>(order), '0');
  for (int32_t k : pivots)
    sweep_pivot_packed(packed.data(), k, order, status.data(), work.data(), tolerances[static_cast<size_t>(k)], nullptr);
  *df = 0;
  for (int32_t k : counted) {
    sweep_pivot_packed(packed.data(), k, order, status.data(), work.data(), tolerances[static_cast<size_t>(k)], nullptr);
    if (status[static_cast<size_t>(k)] == '1') ++*df;
  }
  return -packed[static_cast<size_t>(order) * (order + 1) / 2 - 1];
}


// The further tests of a response with more than two levels (allowed under
// EXPERIMENTAL): Stukel's score test and the misclassification and error
// statistics. The added covariates are the squared linear predictor of each
// response function split by its sign; they take the layout of the model's
// slopes (one shared coefficient each, or their own response function's
// only when every slope belongs to one response function). The score
// statistic uses the expected information of the augmented model at the
// fitted estimates, where the added coefficients are 0.
void compute_several_level_tests(ProcedureContext* c) {
  GofTests& g = c->assessment->gof;
  FitFields& f = *c->fit;
  LoglikState& s = *c->loglik;
  const int32_t k = c->intercept_count, p = c->parameter_count, m = c->slope_column_count;
  const int32_t levels = k + 1, P = p + 2 * k;
  const double* beta = c->estimates;
  const bool stats = !c->gof_nostat;
  const int32_t code = c->model_code;
  const bool cumulative = code >= 1 && code <= 3;
  const bool stukel = c->firth != 1 && code != 0;
  // Continuation ratios: a sequence of binary logits, level i taken with
  // probability h_i by the observations that reach it.
  const bool continuation = code == 6;
  // The parameters of each design column: one per response function, or one
  // shared by all.
  const bool plain = code == 4 && c->slopes_layout == nullptr;
  std::vector<int32_t> counts(static_cast<size_t>(m), 1);
  for (int32_t t = 0; t < m; ++t)
    counts[static_cast<size_t>(t)] = plain ? k : (f.column_parameter_counts ? f.column_parameter_counts[t] : 1);
  // The continuation-ratio likelihood is a binary logit per response
  // function over the observations that reach its level: each function's
  // pair of added covariates enters that function's predictor only.
  const bool per_function = plain || c->unequal_slopes || continuation;
  std::vector<char> out(static_cast<size_t>(p), 0);
  for (int32_t i = 0; i < p; ++i) out[static_cast<size_t>(i)] = f.flag_strings && f.flag_strings[i] >= '2';

  std::vector<double> hazard(static_cast<size_t>(k));
  std::vector<double> eta(static_cast<size_t>(k)), pi(static_cast<size_t>(levels)), raw(static_cast<size_t>(levels));
  std::vector<double> deta(static_cast<size_t>(k) * P), dpi(static_cast<size_t>(levels) * P), dp(static_cast<size_t>(levels) * k);
  std::vector<double> info(static_cast<size_t>(P + 1) * (P + 2) / 2, 0.0);
  std::vector<double> event_sum(static_cast<size_t>(levels), 0.0), other_sum(static_cast<size_t>(levels), 0.0);
  double wss = 0, fss = 0, misclassified = 0;
  bool usable = stukel;

  f.reader_mode = s.reader_mode;
  f.zero_fill = 1;
  f.weight_times_frequency = 1;
  double* rec = s.record;
  for (int32_t r = c->read_first(c, rec, s.reader_aux); r >= 0; r = c->read_next(c, rec, s.reader_aux)) {
    if (r > 0 || std::isnan(rec[f.response_slot])) continue;
    const double w = rec[f.weight_slot] * f.weight_scale;
    const double freq = rec[f.frequency_slot];
    const auto value = static_cast<int64_t>(std::floor(rec[f.response_slot] + 1.110223024625157e-16));
    const int32_t j = f.category_map[value];
    // Linear predictors and their derivatives in the model's parameters.
    std::fill(deta.begin(), deta.end(), 0.0);
    const double offset = c->offset_given ? rec[f.offset_slot] : 0.0;
    for (int32_t i = 0; i < k; ++i) {
      eta[static_cast<size_t>(i)] = offset + (c->noint ? 0.0 : beta[i]);
      deta[static_cast<size_t>(i) * P + i] = c->noint ? 0.0 : 1.0;
    }
    int32_t q = k;
    for (int32_t t = 0; t < m && q < p; ++t) {
      const double x = out[static_cast<size_t>(q)] ? 0.0 : rec[t];
      if (counts[static_cast<size_t>(t)] == k && k > 1) {
        for (int32_t i = 0; i < k && q < p; ++i, ++q) {
          eta[static_cast<size_t>(i)] += x * beta[q];
          deta[static_cast<size_t>(i) * P + q] = x;
        }
      } else {
        // A shared slope given by UNEQUALSLOPES= values acts through its multipliers.
        const double* mult = slope_multipliers(c, t);
        for (int32_t i = 0; i < k; ++i) {
          const double xi = mult != nullptr ? x * mult[i] : x;
          eta[static_cast<size_t>(i)] += xi * beta[q];
          deta[static_cast<size_t>(i) * P + q] = xi;
        }
        ++q;
      }
    }
    // The added covariates.
    for (int32_t a = 0; a < k; ++a) {
      const double e = eta[static_cast<size_t>(a)], sq = std::isnan(e) ? 0.0 : e * e;
      const double z[2] = {e < 0 ? sq : 0.0, e >= 0 ? sq : 0.0};
      for (int32_t h = 0; h < 2; ++h)
        for (int32_t i = 0; i < k; ++i)
          if (!per_function || i == a) deta[static_cast<size_t>(i) * P + p + 2 * a + h] = z[h];
    }
    // Level probabilities and their derivatives in the linear predictors.
    std::fill(dp.begin(), dp.end(), 0.0);
    if (cumulative) {
      double previous = 0;
      for (int32_t i = 0; i <= k; ++i) {
        double F = 1, density = 0, fp = 0;
        if (i < k) evaluate_link_cdf_derivs(c->link_code, eta[static_cast<size_t>(i)], &F, &density, &fp);
        raw[static_cast<size_t>(i)] = F - previous;
        previous = F;
        if (i < k) {
          dp[static_cast<size_t>(i) * k + i] += density;
          dp[static_cast<size_t>(i + 1) * k + i] -= density;
        }
      }
    } else if (continuation) {
      double reach = 1;
      for (int32_t i = 0; i < k; ++i) {
        const double e = eta[static_cast<size_t>(i)];
        const double h = e >= 0 ? 1 / (1 + std::exp(-e)) : std::exp(e) / (1 + std::exp(e));
        hazard[static_cast<size_t>(i)] = h;
        raw[static_cast<size_t>(i)] = reach * h;
        reach *= 1 - h;
      }
      raw[static_cast<size_t>(k)] = reach;
    } else {
      // Normalized exponential of the linear predictors, or of their reverse
      // cumulative sums for the adjacent-category logit.
      std::vector<double> u(static_cast<size_t>(levels), 0.0);
      double run = 0;
      for (int32_t i = k - 1; i >= 0; --i) {
        run = code == 5 ? run + eta[static_cast<size_t>(i)] : eta[static_cast<size_t>(i)];
        u[static_cast<size_t>(i)] = run;
      }
      const double top = *std::max_element(u.begin(), u.end());
      double sum = 0;
      for (int32_t i = 0; i <= k; ++i) sum += raw[static_cast<size_t>(i)] = compute_exp_checked(u[static_cast<size_t>(i)] - top);
      for (double& v : raw) v /= sum;
      for (int32_t l = 0; l <= k; ++l) {
        double cumulative_sum = 0;
        for (int32_t i = 0; i < k; ++i) {
          cumulative_sum += raw[static_cast<size_t>(i)];
          dp[static_cast<size_t>(l) * k + i] =
              code == 5 ? raw[static_cast<size_t>(l)] * ((i >= l ? 1.0 : 0.0) - cumulative_sum)
                        : raw[static_cast<size_t>(l)] * ((i == l ? 1.0 : 0.0) - raw[static_cast<size_t>(i)]);
        }
      }
    }
    bool negative = false;
    for (int32_t l = 0; l <= k; ++l) negative = negative || raw[static_cast<size_t>(l)] < -kSmallProbability;
    if (negative) continue;
    int32_t best = 0;
    for (int32_t l = 0; l <= k; ++l) {
      pi[static_cast<size_t>(l)] = std::clamp(raw[static_cast<size_t>(l)], kSmallProbability, kLargeProbability);
      if (raw[static_cast<size_t>(l)] > raw[static_cast<size_t>(best)]) best = l;
    }
    for (int32_t l = 0; l <= k; ++l) {
      const double delta = (l == j ? 1.0 : 0.0) - pi[static_cast<size_t>(l)];
      wss += w * delta * delta;
      fss += freq * delta * delta;
      // The sums go by response level, as the level totals of the data pass.
      const int32_t level = f.category_inverse ? f.category_inverse[l] : l;
      if (stats) (l == j ? event_sum : other_sum)[static_cast<size_t>(level)] += w * pi[static_cast<size_t>(l)];
    }
    if (stats && j != best) misclassified += w;
    if (!usable) continue;
    if (continuation) {
      // The information and the gradient of the binary logits the
      // observation takes part in: the functions up to its own level, an
      // event at its own. The logit being canonical, the information is the
      // same observed or expected given the functions reached.
      for (int32_t i = 0; i < k && i <= j; ++i) {
        const double h = hazard[static_cast<size_t>(i)], y = i == j ? 1.0 : 0.0;
        const double* d = deta.data() + static_cast<size_t>(i) * P;
        const double v = w * h * (1 - h);
        size_t at = 0;
        for (int32_t a = 0; a < P; ++a) {
          const double ra = v * d[a];
          for (int32_t b = 0; b <= a; ++b) info[at++] += ra * d[b];
        }
        for (int32_t a = 0; a < P; ++a) info[at + static_cast<size_t>(a)] += w * (y - h) * d[a];
      }
      continue;
    }
    // Expected information (sum over levels of g g' / pi) and the gradient
    // (g of the observed level / pi) of the augmented model, g = d pi / d theta.
    for (int32_t l = 0; l <= k; ++l) {
      double* row = dpi.data() + static_cast<size_t>(l) * P;
      for (int32_t a = 0; a < P; ++a) {
        double v = 0;
        for (int32_t i = 0; i < k; ++i) v += dp[static_cast<size_t>(l) * k + i] * deta[static_cast<size_t>(i) * P + a];
        row[a] = v;
      }
      const double pl = raw[static_cast<size_t>(l)];
      if (!(pl > 0)) {
        if (w > 0 && l == j) usable = false;
        continue;
      }
      size_t at = 0;
      for (int32_t a = 0; a < P; ++a) {
        const double ra = w * row[a] / pl;
        for (int32_t b = 0; b <= a; ++b) info[at++] += ra * row[b];
      }
      if (l == j)
        for (int32_t a = 0; a < P; ++a) info[at + static_cast<size_t>(a)] += w * row[a] / pl;
    }
  }

  const double* Tf = f.level_frequency_totals;
  const double* Tw = f.level_weight_totals;
  const double frequency_total = Tf ? Tf[levels] : 0, weight_total = Tw ? Tw[levels] : 0;
  if (stats) {
    if (c->weight_given) {
      g.wase = weight_total > 0 ? wss / weight_total : missing();
      g.misclassification = weight_total > 0 ? misclassified / weight_total : missing();
    } else {
      g.misclassification = frequency_total > 0 ? misclassified / frequency_total : missing();
    }
    g.ase = frequency_total > 0 ? fss / frequency_total : missing();
    double mean = 0;
    for (int32_t l = 0; l <= k && !std::isnan(mean); ++l) {
      double others = 0;
      for (int32_t i = 0; i <= k; ++i)
        if (i != l) others += Tw ? Tw[i] : 0;
      const double own = Tw ? Tw[l] : 0;
      mean = own == 0 || others == 0 ? missing()
                                     : mean + event_sum[static_cast<size_t>(l)] / own - other_sum[static_cast<size_t>(l)] / others;
    }
    g.mean_difference = std::isnan(mean) ? mean : mean / levels;
    g.efron = missing();
    g.statistics = 1;
  }
  g.rss = wss;
  if (usable) {
    std::vector<int32_t> model_pivots, counted;
    for (int32_t i = 0; i < p; ++i)
      if (!out[static_cast<size_t>(i)] && !(i < k && c->noint)) model_pivots.push_back(i);
    for (int32_t i = p; i < P; ++i) counted.push_back(i);
    g.stukel = swept_statistic(c, info, P + 1, model_pivots, counted, &g.stukel_df);
    g.stukel_done = 1;
  }
  g.done = 1;
}

}  // namespace

void add_osius_rojek_terms(ProcedureContext* c, const double* design, const double* counts, double* pi) {
  GofTests& g = c->assessment->gof;
  if (!g.active || !g.binary || g.c_vector == nullptr) return;
  const int32_t p = c->parameter_count, m = c->slope_column_count;
  pi[0] = std::clamp(pi[0], kSmallProbability, kLargeProbability);
  pi[1] = std::clamp(pi[1], kSmallProbability, kLargeProbability);
  const double h = pi[0] * pi[1];
  double eta = (c->noint ? 0.0 : c->estimates[0]) + compute_dot_product(c->estimates + 1, design, m);
  if (c->offset_given) eta += design[m];
  double F = 0, f = 0, fp = 0;
  evaluate_link_cdf_derivs(c->link_code, eta, &F, &f, &fp);
  const double t = (1 - 2 * pi[0]) * f / h;
  for (int32_t i = 1; i < p; ++i) g.c_vector[i] += t * design[i - 1];
  if (!c->noint) g.c_vector[0] += t;
  const double n = c->fit->weight_scale * (counts[0] + counts[1]);
  g.variance += 2 + (1 / h - 6) / n;
}

bool setup_extra_fit_tests(ProcedureContext* c) {
  GofTests& g = c->assessment->gof;
  g = GofTests{};
  if (!c->gof || c->noprint) return true;
  const int32_t levels = c->intercept_count;
  if (levels == 0) {
    host_issue_message(372, 1346);
    return false;
  }
  if (levels > 1 && !c->bbeta) {
    host_issue_message(372, 1351);
    return false;
  }
  if (c->fit->convergence_status > 0) {
    host_issue_message(372, 1347);
    return false;
  }
  if (c->fit->estimated_slope_count == 0) {
    host_issue_message(372, 1352);
    return false;
  }
  // Under NOCHECK the fit did not look for separation; the tests would be
  // computed at estimates that are not finite in truth.
  if (c->nocheck == '1' && check_data_separation(c, c->estimates, c->covariance) > 0) {
    host_issue_message(372, 1348);
    return false;
  }
  g.active = 1;
  g.binary = levels == 1 || c->events_trials;
  g.c_vector = data_pass::take_array<double>(assessment_pool(c), std::max(c->parameter_count, 1), true);
  return true;
}

void compute_extra_fit_tests(ProcedureContext* c, bool per_observation) {
  GofTests& g = c->assessment->gof;
  if (!g.active) return;
  if (!g.binary) {
    compute_several_level_tests(c);
    return;
  }
  FitFields& f = *c->fit;
  LoglikState& s = *c->loglik;
  const int32_t p = c->parameter_count, m = c->slope_column_count;
  const double* beta = c->estimates;
  const double cut = c->gof_cutpoint > 0 ? c->gof_cutpoint : 0.5;
  const bool stats = !c->gof_nostat;
  const int32_t q = p + p * (p + 1) / 2 + 1, d = 2 * p + 1, st = p + 3;
  std::vector<double> im(static_cast<size_t>(q) * (q + 1) / 2, 0.0), imd(static_cast<size_t>(d) * (d + 1) / 2, 0.0);
  std::vector<double> stukel(static_cast<size_t>(st) * (st + 1) / 2, 0.0);
  std::vector<double> v(static_cast<size_t>(p), 0.0), x(static_cast<size_t>(p)), a(static_cast<size_t>(q)),
      b(static_cast<size_t>(d)), z(static_cast<size_t>(p) + 2);
  double E = 0, Q = 0, wss = 0, fss = 0, rss = 0, misclassified = 0, event_sum[2] = {0, 0};
  // Parameters out of the model contribute nothing.
  std::vector<char> out(static_cast<size_t>(p), 0);
  for (int32_t i = 0; i < p; ++i) out[static_cast<size_t>(i)] = f.flag_strings && f.flag_strings[i] >= '2';
  f.reader_mode = s.reader_mode;
  f.zero_fill = 1;
  f.weight_times_frequency = 1;
  double* rec = s.record;
  for (int32_t r = c->read_first(c, rec, s.reader_aux); r >= 0; r = c->read_next(c, rec, s.reader_aux)) {
    if (r > 0 || std::isnan(rec[f.response_slot])) continue;
    if (c->events_trials && std::isnan(rec[f.trials_slot])) continue;
    const double w = rec[f.weight_slot] * f.weight_scale;
    const double freq = rec[f.frequency_slot];
    x[0] = c->noint ? 0.0 : 1.0;
    for (int32_t j = 0; j < m; ++j) x[static_cast<size_t>(j) + 1] = out[static_cast<size_t>(j) + 1] ? 0.0 : rec[j];
    double eta = compute_dot_product(beta, x.data(), p);
    if (c->offset_given) eta += rec[f.offset_slot];
    double pi = event_probability(c, eta);
    if (pi < -kSmallProbability) continue;
    pi = std::clamp(pi, kSmallProbability, kLargeProbability);
    const double V = pi * (1 - pi), D = 1 - 2 * pi, U = 1 / std::sqrt(V);
    double F = 0, fd = 0, fp = 0;
    evaluate_link_cdf_derivs(c->link_code, eta, &F, &fd, &fp);
    // Events y of n trials; a single trial has n = 1 and y its event indicator.
    double y, n;
    if (c->events_trials) {
      y = rec[f.response_slot];
      n = rec[f.trials_slot];
    } else {
      const auto level = static_cast<int64_t>(std::floor(rec[f.response_slot] + 0.5));
      y = f.category_map[level] == 0 ? 1.0 : 0.0;
      n = 1;
    }
    if (stats) {
      if (c->events_trials) misclassified += pi < cut ? w * y : w * (n - y);
      else if ((y == 1 && pi < cut) || (y == 0 && pi >= cut)) misclassified += w;
      event_sum[0] += w * y * pi;
      event_sum[1] += w * (n - y) * pi;
    }
    const double S = w * V * n;
    if (per_observation) {
      g.pearson += w * (y - n * pi) * (y - n * pi) / (V * n);
      g.profiles += 1;
      g.variance += 2 + (1 / V - 6) / (w * n);
      for (int32_t i = 0; i < p; ++i) g.c_vector[i] += D * fd / V * x[static_cast<size_t>(i)];
    }
    E += S;
    Q += D * D * S;
    for (int32_t i = 0; i < p; ++i) v[static_cast<size_t>(i)] += S * D * x[static_cast<size_t>(i)];
    if (c->events_trials) {
      if (y > 0) rss += w * y * (1 - pi) * (1 - pi);
      if (n - y > 0) rss += w * (n - y) * pi * pi;
    }
    const double resid = y / n - pi;
    wss += w * resid * resid * (c->events_trials ? 1.0 : 1.0);
    fss += freq * resid * resid;
    // The augmented vectors: score part, second-derivative part, residual.
    for (int32_t i = 0; i < p; ++i) {
      a[static_cast<size_t>(i)] = b[static_cast<size_t>(i)] = x[static_cast<size_t>(i)] * U * fd;
      b[static_cast<size_t>(p + i)] = x[static_cast<size_t>(i)] * x[static_cast<size_t>(i)] * U * fp;
    }
    size_t at = static_cast<size_t>(p);
    for (int32_t i = 0; i < p; ++i)
      for (int32_t j = 0; j <= i; ++j) a[at++] = x[static_cast<size_t>(i)] * x[static_cast<size_t>(j)] * U * fp;
    if (c->events_trials) {
      if (y > 0) {
        a[static_cast<size_t>(q) - 1] = b[static_cast<size_t>(d) - 1] = (1 - pi) * U;
        add_outer(im, a, w * y);
        add_outer(imd, b, w * y);
      }
      if (n - y > 0) {
        a[static_cast<size_t>(q) - 1] = b[static_cast<size_t>(d) - 1] = -pi * U;
        add_outer(im, a, w * (n - y));
        add_outer(imd, b, w * (n - y));
      }
    } else {
      a[static_cast<size_t>(q) - 1] = b[static_cast<size_t>(d) - 1] = U * (y - pi);
      add_outer(im, a, w);
      add_outer(imd, b, w);
    }
    // Stukel: the model's columns and the squared linear predictor split by
    // its sign, with the expected information and the gradient (last row).
    if (c->firth != 1) {
      for (int32_t i = 0; i < p; ++i) z[static_cast<size_t>(i)] = x[static_cast<size_t>(i)];
      z[static_cast<size_t>(p)] = eta < 0 ? eta * eta : 0.0;
      z[static_cast<size_t>(p) + 1] = eta >= 0 ? eta * eta : 0.0;
      const double info = w * n * fd * fd / V, score = w * (y - n * pi) * fd / V;
      size_t k = 0;
      for (int32_t i = 0; i < p + 2; ++i)
        for (int32_t j = 0; j <= i; ++j) stukel[k++] += info * z[static_cast<size_t>(i)] * z[static_cast<size_t>(j)];
      for (int32_t j = 0; j < p + 2; ++j) stukel[k + static_cast<size_t>(j)] += score * z[static_cast<size_t>(j)];
    }
  }
  if (!c->events_trials) rss = wss;

  // Statistics.
  const double* Tf = f.level_frequency_totals;
  const double* Tw = f.level_weight_totals;
  const double frequency_total = Tf ? Tf[2] : 0, weight_total = Tw ? Tw[2] : 0;
  if (stats) {
    if (c->weight_given) {
      g.wase = weight_total > 0 ? wss / weight_total : missing();
      g.misclassification = weight_total > 0 ? misclassified / weight_total : missing();
    } else {
      g.misclassification = frequency_total > 0 ? misclassified / frequency_total : missing();
    }
    g.ase = frequency_total > 0 ? fss / frequency_total : missing();
    // The level totals go by response level: the modelled event is the level
    // the category map sends to response function 0, which under EVENT=,
    // DESCENDING or ORDER= need not be the first level.
    const int32_t e = c->events_trials || f.category_inverse == nullptr ? 0 : f.category_inverse[0];
    const int32_t ne = c->events_trials || f.category_inverse == nullptr ? 1 : f.category_inverse[1];
    g.mean_difference =
        Tw && Tw[e] != 0 && Tw[ne] != 0 ? event_sum[0] / Tw[e] - event_sum[1] / Tw[ne] : missing();
    const double t = c->weight_given ? (Tw ? Tw[e] : 0) : (Tf ? Tf[e] : 0);
    const double T = c->weight_given ? weight_total : frequency_total;
    const double error = c->weight_given ? g.wase : g.ase;
    g.efron = t == 0 || T == 0 || t == T || std::isnan(error) ? missing() : 1 - T * error / (t * (1 - t / T));
    g.statistics = 1;
  }
  g.rss = rss;

  // The estimation terms of parameters out of the model or not estimable are 0.
  for (int32_t i = 0; i < p; ++i)
    if (out[static_cast<size_t>(i)] || (c->parameter_status && c->parameter_status[i] == '0')) {
      v[static_cast<size_t>(i)] = 0;
      g.c_vector[i] = 0;
    }
  double work[1];
  double vCv = 0, cCc = 0;
  compute_packed_quadratic_form(c->covariance, p, v.data(), 1, &vCv, work, 0);
  compute_packed_quadratic_form(c->covariance, p, g.c_vector, 1, &cCc, work, 0);
  const double Qstar = Q - vCv;
  g.rss_z = Qstar > 0 ? (rss - E) / std::sqrt(Qstar) : missing();
  const double R = g.variance - cCc;
  g.osius_rojek_z = !std::isnan(g.pearson) && R > 0 ? (g.pearson - g.profiles) / std::sqrt(R) : missing();
  g.spiegelhalter_z = Q > 0 ? (rss - E) / std::sqrt(Q) : missing();

  // Pivots of the model's parameters: the intercept, then the columns of the
  // design functions in the model.
  std::vector<int32_t> model_pivots;
  for (int32_t i = 0; i < p; ++i)
    if (!out[static_cast<size_t>(i)] && !(i == 0 && c->noint)) model_pivots.push_back(i);
  std::vector<int32_t> counted;
  for (int32_t i = p; i < p + p * (p + 1) / 2; ++i) counted.push_back(i);
  g.im = swept_statistic(c, im, q, model_pivots, counted, &g.im_df);
  counted.clear();
  for (int32_t i = p; i < 2 * p; ++i) counted.push_back(i);
  g.im_diagonal = swept_statistic(c, imd, d, model_pivots, counted, &g.im_diagonal_df);
  if (c->firth != 1) {
    g.stukel = swept_statistic(c, stukel, st, model_pivots, {p, p + 1}, &g.stukel_df);
    g.stukel_done = 1;
  }
  g.done = 1;
}
