// Starting values from weighted seeds (see starting_values.h). The data are
// reduced to at most k clusters in standardized design units; each cluster
// contributes a weighted least-squares block built from its smoothed
// response proportions on the link scale, so the solution of the summed
// normal equations approximates the maximum-likelihood estimates even when an
// offset moves the intercepts far from their offset-free values.
#include "module/fit/starting_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/fit/likelihood.h"
#include "module/frame/context.h"
#include "module/numeric/expow.h"
#include "module/numeric/loggamma.h"
#include "module/numeric/normal.h"
#include "module/numeric/packed.h"
#include "module/numeric/seeds.h"

namespace {

constexpr double kLargest = 1.7976931348623157e308;
constexpr double kSeedRadius = 0.01;

// Working response (link value) and binomial weight of a seed proportion mu
// with total weight n.
void seed_logit_link_and_weight(double mu, double n, double* eta, double* w) {
  *eta = std::log(mu) - compute_log1p(-mu);
  *w = n * mu * (1.0 - mu);
}

void seed_probit_link_and_weight(double mu, double n, double* eta, double* w) {
  *eta = compute_normal_quantile(mu);
  *w = n * compute_exp_checked(-1.8378770664093456 - *eta * *eta) / (mu * (1.0 - mu));
}

void seed_cloglog_link_and_weight(double mu, double n, double* eta, double* w) {
  *eta = std::log(-compute_log1p(-mu));
  const double l = std::log(1.0 - mu);
  *w = n * (1.0 - mu) * l * l / mu;
}

using SeedLink = void (*)(double, double, double*, double*);

SeedLink seed_link(int32_t link_code) {
  if (link_code == 1) return seed_probit_link_and_weight;
  if (link_code == 2) return seed_cloglog_link_and_weight;
  return seed_logit_link_and_weight;
}

double squared_distance(const double* a, const double* b, int32_t d) {
  double s = 0.0;
  for (int32_t i = 0; i < d; ++i) {
    const double t = a[i] - b[i];
    s += t * t;
  }
  return s;
}

// Number of parameters of explanatory column a: one shared slope, or one per
// response function.
int32_t column_multiplicity(const ProcedureContext* c, int32_t a, int32_t r) {
  if (c->model_code == 4 && !c->common_slopes && c->slopes_layout == nullptr) return r;
  const int32_t* counts = c->fit->column_parameter_counts;
  return counts != nullptr ? counts[a] : 1;
}

// Row j (response function j) of the seed's design in the parameter layout:
// the j-th intercept, then column by column either the shared slope or the
// j-th of the column's r slopes.
void design_row(const ProcedureContext* c, const double* mean, int32_t m, int32_t r, int32_t p, int32_t j,
                double* x) {
  std::fill(x, x + p, 0.0);
  x[j] = 1.0;
  int32_t q = r;
  for (int32_t a = 0; a < m && q < p; ++a) {
    const int32_t n = column_multiplicity(c, a, r);
    if (n > 1) {
      if (q + j < p) x[q + j] = mean[a];
      q += n;
    } else {
      x[q++] = mean[a];
    }
  }
}

struct Reader {
  ProcedureContext* c;
  double* rec;
  void* aux;
  template <typename F>
  void each(F&& f) {
    FitFields* fit = c->fit;
    fit->reader_mode = c->loglik->reader_mode;
    fit->zero_fill = 1;
    fit->weight_times_frequency = 1;
    for (int32_t r = c->read_first(c, rec, aux); r >= 0; r = c->read_next(c, rec, aux))
      if (r == 0) f();
  }
};

}  // namespace

int32_t default_seed_count(const ProcedureContext* c) {
  if (c->ncluster != 0) return c->ncluster;
  const FitFields* f = c->fit;
  const int32_t p = c->parameter_count;
  int32_t outside = 0;
  for (int32_t i = 0; i < p; ++i) outside += f->flag_strings && f->flag_strings[i] > '1';
  int32_t s = p + 10 - outside;
  if (5.0 * s > f->total_frequency) s -= 5;
  return s;
}

int32_t compute_starting_values(ProcedureContext* c, int32_t k, const uint8_t* mask, double* matrix) {
  FitFields* f = c->fit;
  const int32_t m = c->slope_column_count;
  const int32_t d = c->offset_given ? m + 1 : m;
  const int32_t r = c->intercept_count;
  const int32_t p = c->parameter_count;
  const double g = f->weight_scale;
  const bool events_trials = c->events_trials != 0;
  if (k < 1 || d < 1) return 1;
  Reader reader{c, f->record_block + 1, f->response_values};
  const double* rec = reader.rec;

  // Scales: standardized units for columns with spread, own units for the
  // others and the offset; left-out columns vanish.
  std::vector<double> s(static_cast<size_t>(d)), u(static_cast<size_t>(d));
  for (int32_t i = 0; i < m; ++i) s[i] = f->column_std ? f->column_std[i] : 0.0;
  if (c->offset_given) s[m] = 0.0;
  const double total_frequency = f->total_frequency;
  const double total_weight = f->level_weight_totals ? f->level_weight_totals[r + 1] : total_frequency;
  if (c->weight_given && !(total_frequency == total_weight) && total_weight > 0) {
    const double factor = std::sqrt(total_frequency / total_weight);
    for (double& v : s) v *= factor;
  }
  // A column with any spread is standardised, however small its units.
  int32_t active = 0;
  for (int32_t i = 0; i < d; ++i) {
    if (mask[i] == 0) {
      s[i] = u[i] = 0.0;
    } else if (s[i] > 0 && std::isfinite(s[i])) {
      u[i] = 1.0 / s[i];
      ++active;
    } else {
      s[i] = u[i] = 1.0;
    }
  }
  const double tolerance = 0.01 * active;
  std::vector<double> row(static_cast<size_t>(d));
  auto standardize = [&] {
    for (int32_t i = 0; i < d; ++i) row[i] = rec[i] * u[i];
  };

  // Seed pass.
  std::vector<double> positions(static_cast<size_t>(k + 1) * d), offered(static_cast<size_t>(k + 1));
  std::vector<double> nearest_distance(static_cast<size_t>(k + 1));
  std::vector<int32_t> nearest(static_cast<size_t>(k + 1));
  int32_t count = 0;
  auto offer = [&](double w) {
    select_seed_points(3, d, k, kSeedRadius, w, row.data(), nearest.data(), nearest_distance.data(), offered.data(),
                       positions.data(), &count);
  };
  reader.each([&] {
    standardize();
    const double w = g * rec[f->weight_slot];
    if (events_trials) {
      const double events = rec[f->response_slot];
      offer(w * events);
      offer(w * (rec[f->trials_slot] - events));
    } else {
      offer(w);
    }
  });
  if (count == 0) return 1;

  // k-means passes: each seed moves to the weighted mean of the observations
  // nearest to it and collects their weighted response totals.
  const int32_t width = d + r + 1;
  std::vector<double> summary(static_cast<size_t>(count) * width);
  std::vector<double> centres(positions.begin(), positions.begin() + static_cast<int64_t>(count) * d);
  std::vector<uint8_t> alive(static_cast<size_t>(count), 1);
  const int32_t passes = std::max(c->maxiter, 10);
  for (int32_t pass = 0; pass < passes; ++pass) {
    std::fill(summary.begin(), summary.end(), 0.0);
    reader.each([&] {
      standardize();
      int32_t best = -1;
      double best_distance = kLargest;
      for (int32_t i = 0; i < count; ++i) {
        if (!alive[i]) continue;
        const double dist = squared_distance(row.data(), &centres[static_cast<size_t>(i) * d], d);
        if (best < 0 || dist < best_distance) {
          best = i;
          best_distance = dist;
        }
      }
      if (best < 0) return;
      double* out = &summary[static_cast<size_t>(best) * width];
      const double w = g * rec[f->weight_slot];
      const double t = events_trials ? rec[f->trials_slot] : 1.0;
      add_scaled_vector(out, row.data(), d, w * t);
      out[d + r] += w * t;
      if (events_trials) {
        out[d] += w * rec[f->response_slot];
      } else {
        const int32_t level = static_cast<int32_t>(rec[f->response_slot]);
        const int32_t j = f->category_map ? f->category_map[level] : level;
        if (j >= 0 && j < r) out[d + j] += w;
      }
    });
    double largest = 0.0;
    for (int32_t i = 0; i < count; ++i) {
      double* out = &summary[static_cast<size_t>(i) * width];
      if (!(out[d + r] > 0.0)) {
        alive[i] = 0;
        continue;
      }
      for (int32_t a = 0; a < d; ++a) out[a] /= out[d + r];
      const double change = squared_distance(out, &centres[static_cast<size_t>(i) * d], d);
      if (change > largest) largest = change;
    }
    if (tolerance >= largest || pass + 1 == passes) break;
    for (int32_t i = 0; i < count; ++i)
      if (alive[i]) std::copy_n(&summary[static_cast<size_t>(i) * width], d, &centres[static_cast<size_t>(i) * d]);
  }
  for (int32_t i = 0; i < count; ++i)
    for (int32_t a = 0; a < d; ++a) summary[static_cast<size_t>(i) * width + a] *= s[a];

  // The weighted normal equations over the seeds, as the bordered packed
  // matrix of order p + 1: A = sum X'WX, then the row b' = sum (X'Wz)', then 0.
  const int64_t order = p + 1;
  std::fill(matrix, matrix + order * (order + 1) / 2, 0.0);
  double* b = matrix + static_cast<int64_t>(p) * (p + 1) / 2;
  std::vector<double> x(static_cast<size_t>(p));
  const bool several = c->model_code >= 4 && !events_trials && r > 1;
  const SeedLink link = seed_link(c->link_code);
  std::vector<double> prop(static_cast<size_t>(r + 1)), z(static_cast<size_t>(r)), weight(static_cast<size_t>(r) * r),
      v(static_cast<size_t>(r)), rows(static_cast<size_t>(r) * p);
  for (int32_t i = 0; i < count; ++i) {
    if (!alive[i]) continue;
    const double* seed = &summary[static_cast<size_t>(i) * width];
    const double n = seed[d + r];
    const double offset = c->offset_given ? seed[m] : 0.0;
    if (!several) {
      double cum = 0.0;
      for (int32_t j = 0; j < r; ++j) {
        cum += seed[d + j];
        const double mu = (0.5 + cum) / (1.0 + n);
        double eta = 0, w = 0;
        link(mu, n, &eta, &w);
        design_row(c, seed, m, r, p, j, x.data());
        add_scaled_outer_product_packed(x.data(), p, w, matrix);
        add_scaled_vector(b, x.data(), p, (eta - offset) * w);
      }
      continue;
    }
    // Several response functions: smoothed proportions, working logits and
    // their weight matrix N M^-1, M = diag(1/P_j) + (1/P_r) 11'; by
    // Sherman-Morrison M^-1 = diag(P) - P P' / (P_r + sum P_j).
    double last = n;
    for (int32_t j = 0; j < r; ++j) last -= seed[d + j];
    for (int32_t j = 0; j < r; ++j) prop[j] = (0.5 + seed[d + j]) / (1.0 + n);
    prop[r] = (0.5 + last) / (1.0 + n);
    double denominator = prop[r];
    for (int32_t j = 0; j < r; ++j) denominator += prop[j];
    for (int32_t j = 0; j < r; ++j) {
      z[j] = (c->model_code == 4 ? std::log(prop[j] / prop[r]) : std::log(prop[j] / prop[j + 1])) - offset;
      for (int32_t l = 0; l < r; ++l)
        weight[static_cast<size_t>(j) * r + l] = n * ((j == l ? prop[j] : 0.0) - prop[j] * prop[l] / denominator);
    }
    for (int32_t j = 0; j < r; ++j) {
      v[j] = 0.0;
      for (int32_t l = 0; l < r; ++l) v[j] += weight[static_cast<size_t>(j) * r + l] * z[l];
      design_row(c, seed, m, r, p, j, &rows[static_cast<size_t>(j) * p]);
    }
    // A += D' W D and b += D' v over the seed's r design rows D.
    for (int32_t j = 0; j < r; ++j) {
      const double* dj = &rows[static_cast<size_t>(j) * p];
      add_scaled_vector(b, dj, p, v[j]);
      for (int32_t l = 0; l < r; ++l) {
        const double wjl = weight[static_cast<size_t>(j) * r + l];
        if (wjl == 0.0) continue;
        const double* dl = &rows[static_cast<size_t>(l) * p];
        for (int32_t q1 = 0; q1 < p; ++q1) {
          if (dj[q1] == 0.0) continue;
          double* out = matrix + static_cast<int64_t>(q1) * (q1 + 1) / 2;
          const double a = wjl * dj[q1];
          for (int32_t q2 = 0; q2 <= q1; ++q2) out[q2] += a * dl[q2];
        }
      }
    }
  }
  return 1;
}
