// The rows of a BY group as the linear predictors and the conditional
// likelihood see them, for what a dependence among their columns holds:
// the linear predictors of a row in the parameter layout, the informative
// strata of a conditional analysis with their rows centred, and the
// residual share of a dependence read off the used rows (see
// dependence_rows.h).
#include "module/data/dependence_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "module/data/fit_fields.h"
#include "module/data/input_readers.h"
#include "module/data/observation_layout.h"
#include "module/data/pass_fields.h"
#include "module/data/response_levels.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/numeric/packed.h"

namespace {

// '2' for a parameter outside the current model.
char membership_of(const ProcedureContext* c, int32_t i) { return c->fit->flag_strings ? c->fit->flag_strings[i] : '1'; }

}  // namespace

std::vector<double> column_products(const std::vector<double>& cross, const std::vector<double>& squares,
                                    const std::vector<double>& whole, const std::vector<int32_t>& own) {
  const size_t columns = squares.size(), count = whole.size();
  std::vector<double> out(count * columns, std::numeric_limits<double>::quiet_NaN());
  for (size_t k = 0; k < count; ++k) {
    if (!(whole[k] > 0) || static_cast<size_t>(own[k]) >= columns) continue;
    for (size_t j = 0; j < columns; ++j) {
      const double v = squares[j] > 0 ? cross[k * columns + j] / std::sqrt(squares[j] * whole[k]) : 0.0;
      out[k * columns + j] = std::isfinite(v) ? v : std::numeric_limits<double>::quiet_NaN();
    }
  }
  return out;
}

int32_t linear_predictor_functions(const ProcedureContext* c) { return std::max(c->intercept_count, 1); }

void linear_predictor_coefficients(const ProcedureContext* c, const double* x, int32_t i, double* l) {
  const int32_t v = c->intercept_count, m = c->slope_column_count, p = c->parameter_count;
  const bool several = c->model_code >= 4 && c->model_code <= 6;
  const int32_t* counts = c->fit->column_parameter_counts;
  // Parameters of design column t: one per response function in the plain
  // generalized-logit layout and for an unequal slope, else one shared.
  auto per_column = [&](int32_t t) {
    if (several) return c->model_code == 4 && c->slopes_layout == nullptr ? v : (counts ? counts[t] : 1);
    if (c->unequal_slopes) return counts ? counts[t] : v;
    return 1;
  };
  std::fill(l, l + p, 0.0);
  if (!c->noint && i < p) l[i] = 1;
  int32_t q = v;
  for (int32_t t = 0; t < m && q < p; ++t) {
    const int32_t n = per_column(t);
    if (n <= 0) continue;
    if (n == v && v > 1) {
      if (q + i < p) l[q + i] = x[t];
    } else {
      const double* mult = several || c->unequal_slopes ? slope_multipliers(c, t) : nullptr;
      l[q] = mult != nullptr ? x[t] * mult[i] : x[t];
    }
    q += n;
  }
}

std::vector<double> read_dependence_residuals(ProcedureContext* c, const std::vector<std::vector<double>>& z,
                                              const std::vector<int32_t>& own, int32_t n, int32_t functions,
                                              const DependenceRowMaker& rows, bool products) {
  const size_t count = z.size();
  const auto columns = static_cast<size_t>(std::max(n, 0));
  std::vector<double> residual(products ? count * columns : count, std::numeric_limits<double>::quiet_NaN());
  FitFields& f = *c->fit;
  if (count == 0 || n <= 0 || c->pass == nullptr || f.response_values == nullptr) return residual;
  std::vector<double> moved(count, 0.0), whole(count, 0.0), row(columns, 0.0);
  // With products: each residual's products with the columns, and the
  // columns' sums of squares.
  std::vector<double> cross(products ? count * columns : 0, 0.0), squares(products ? columns : 0, 0.0);
  // Each null vector's nonzero entries, so a row costs what they hold.
  std::vector<std::vector<int32_t>> terms(count);
  for (size_t k = 0; k < count; ++k)
    for (int32_t j = 0; j < n; ++j)
      if (z[k][static_cast<size_t>(j)] != 0.0) terms[k].push_back(j);
  // The reader's buffer: slot 0 the constant, the record behind it. The
  // used rows are read as the likelihood reads them (its reader switches
  // set here, whatever its caller left), each with its weight times its
  // frequency.
  std::vector<int32_t> filled;
  filled.reserve(columns);
  std::vector<double> buffer(static_cast<size_t>(std::max(c->pass->record_block_doubles, c->record_doubles + 1)) + 1,
                             0.0);
  buffer[0] = 1.0;
  double* rec = buffer.data() + 1;
  {
    ReaderSwitches reading(f, c->loglik != nullptr ? c->loglik->reader_mode : f.reader_mode, 1);
    for (int32_t status = c->read_first(c, rec, f.response_values); status >= 0;
         status = c->read_next(c, rec, f.response_values)) {
      if (status != 0) continue;
      const double w = rec[f.weight_slot];
      if (!(w > 0) || !std::isfinite(w)) continue;
      for (int32_t i = 0; i < functions; ++i) {
        rows(rec, i, row.data());
        // The row's nonzero columns: a product of a null vector with the row
        // is summed over whichever of the two lists is shorter, in column
        // order either way (the terms left out are exact zeros).
        filled.clear();
        for (size_t j = 0; j < columns; ++j)
          if (row[j] != 0.0) filled.push_back(static_cast<int32_t>(j));
        for (size_t k = 0; k < count; ++k) {
          const std::vector<double>& v = z[k];
          double e = 0;
          if (terms[k].size() <= filled.size()) {
            for (const int32_t j : terms[k]) e += row[static_cast<size_t>(j)] * v[static_cast<size_t>(j)];
          } else {
            for (const int32_t j : filled)
              if (v[static_cast<size_t>(j)] != 0.0) e += row[static_cast<size_t>(j)] * v[static_cast<size_t>(j)];
          }
          const double x = row[static_cast<size_t>(own[k])];
          moved[k] += w * e * e;
          whole[k] += w * x * x;
          if (products && e != 0)
            for (const int32_t j : filled) cross[k * columns + static_cast<size_t>(j)] += w * e * row[static_cast<size_t>(j)];
        }
        if (products)
          for (const int32_t j : filled) squares[static_cast<size_t>(j)] += w * row[static_cast<size_t>(j)] * row[static_cast<size_t>(j)];
      }
    }
  }
  if (products) return column_products(cross, squares, whole, own);
  for (size_t k = 0; k < count; ++k)
    if (whole[k] > 0 && std::isfinite(moved[k] / whole[k])) residual[k] = moved[k] / whole[k];
  return residual;
}

// Hands each stratum that holds both events and non-events (the others add
// nothing to the conditional likelihood) to `visit` as its rows of the
// first L explanatory columns (by rows, L values each) and their subjects:
// a direction is determined by the conditional likelihood exactly when it
// moves some linear predictor relative to the others of its stratum. Each
// column is taken relative to its stratum's first row, so a column constant
// within a stratum is exactly 0 there.
void walk_informative_strata(ProcedureContext* c, int32_t L, const StratumVisit& visit) {
  FitFields* f = c->fit;
  const auto n = static_cast<size_t>(L);
  std::vector<double> rows, weights;
  std::vector<double> v(static_cast<size_t>(c->record_doubles + c->run_frame->stratum_key_doubles) + 1, 0.0);
  double* rec = v.data();
  double previous = std::nan(""), first_response = 0, events = 0, others = 0;
  auto close_stratum = [&]() {
    const size_t count = weights.size();
    if (count > 1 && events > 0 && others > 0) {
      for (size_t r = count; r-- > 0;)
        for (size_t j = 0; j < n; ++j) rows[r * n + j] -= rows[j];
      visit(rows, weights);
    }
    rows.clear();
    weights.clear();
    events = others = 0;
  };
  f->zero_fill = 1;
  for (int32_t r = c->read_first(c, rec, f->response_values); r >= 0; r = c->read_next(c, rec, f->response_values)) {
    if (r != 0) continue;
    const double number = rec[f->stratum_slot];
    if (!(number == previous)) {
      close_stratum();
      previous = number;
    }
    const double freq = std::floor(rec[f->frequency_slot]);
    if (!(freq > 0)) continue;
    double subjects = freq;
    if (c->events_trials) {
      const double trials = std::floor(rec[f->trials_slot]), j = std::floor(rec[f->response_slot]);
      events += freq * j;
      others += freq * (trials - j);
      subjects = freq * trials;
    } else {
      // Two response values in the stratum make it informative.
      const double y = rec[f->response_slot];
      if (weights.empty()) first_response = y;
      (y == first_response ? events : others) += freq;
    }
    weights.push_back(subjects);
    rows.insert(rows.end(), rec, rec + L);
  }
  close_stratum();
}

// Cross-products (dense, L x L) of the first L explanatory columns centred
// within each informative stratum, weighted by the rows' subjects.
std::vector<double> centred_crossproducts(ProcedureContext* c, int32_t L) {
  const auto n = static_cast<size_t>(L);
  std::vector<double> a(n * n, 0.0);
  walk_informative_strata(c, L, [&](const std::vector<double>& rows, const std::vector<double>& weights) {
    const size_t count = weights.size();
    std::vector<double> mean(n, 0.0);
    double total = 0;
    for (size_t r = 0; r < count; ++r) {
      total += weights[r];
      for (size_t j = 0; j < n; ++j) mean[j] += weights[r] * rows[r * n + j];
    }
    for (double& m : mean) m /= total;
    for (size_t r = 0; r < count; ++r)
      for (size_t i = 0; i < n; ++i) {
        const double di = rows[r * n + i] - mean[i];
        if (di == 0) continue;
        for (size_t j = 0; j < n; ++j) a[i * n + j] += weights[r] * di * (rows[r * n + j] - mean[j]);
      }
  });
  return a;
}

std::vector<double> read_centred_dependence_residuals(ProcedureContext* c, const std::vector<std::vector<double>>& z,
                                                      const std::vector<int32_t>& own, int32_t L, bool products) {
  const size_t count = z.size();
  const auto n = static_cast<size_t>(std::max(L, 0));
  std::vector<double> moved(count, 0.0), whole(count, 0.0),
      shares(products ? count * n : count, std::numeric_limits<double>::quiet_NaN());
  if (count == 0 || L <= 0) return shares;
  std::vector<double> cross(products ? count * n : 0, 0.0), squares(products ? n : 0, 0.0);
  walk_informative_strata(c, L, [&](const std::vector<double>& rows, const std::vector<double>& weights) {
    const size_t rows_in = weights.size();
    std::vector<double> e(rows_in), x(rows_in);
    for (size_t k = 0; k < count; ++k) {
      double total = 0, mean_e = 0, mean_x = 0;
      for (size_t r = 0; r < rows_in; ++r) {
        double sum = 0;
        for (size_t j = 0; j < n; ++j)
          if (z[k][j] != 0.0) sum += rows[r * n + j] * z[k][j];
        e[r] = sum;
        x[r] = rows[r * n + static_cast<size_t>(own[k])];
        total += weights[r];
        mean_e += weights[r] * e[r];
        mean_x += weights[r] * x[r];
      }
      mean_e /= total;
      mean_x /= total;
      for (size_t r = 0; r < rows_in; ++r) {
        moved[k] += weights[r] * (e[r] - mean_e) * (e[r] - mean_e);
        whole[k] += weights[r] * (x[r] - mean_x) * (x[r] - mean_x);
        if (products)
          for (size_t j = 0; j < n; ++j) cross[k * n + j] += weights[r] * (e[r] - mean_e) * rows[r * n + j];
      }
    }
    if (products) {
      double total = 0;
      std::vector<double> mean(n, 0.0);
      for (size_t r = 0; r < rows_in; ++r) {
        total += weights[r];
        for (size_t j = 0; j < n; ++j) mean[j] += weights[r] * rows[r * n + j];
      }
      for (size_t r = 0; r < rows_in; ++r)
        for (size_t j = 0; j < n; ++j) {
          const double d = rows[r * n + j] - mean[j] / total;
          squares[j] += weights[r] * d * d;
        }
    }
  });
  if (products) return column_products(cross, squares, whole, own);
  for (size_t k = 0; k < count; ++k)
    if (whole[k] > 0 && std::isfinite(moved[k] / whole[k])) shares[k] = moved[k] / whole[k];
  return shares;
}

std::vector<double> read_conditional_dependence_residuals(ProcedureContext* c,
                                                          const std::vector<std::vector<double>>& z,
                                                          const std::vector<int32_t>& own, int32_t n,
                                                          bool products) {
  std::vector<std::vector<double>> slopes;
  std::vector<int32_t> columns;
  for (size_t q = 0; q < z.size(); ++q) {
    slopes.emplace_back(z[q].begin() + 1, z[q].end());
    columns.push_back(own[q] - 1);
  }
  std::vector<double> read = read_centred_dependence_residuals(c, slopes, columns, n - 1, products);
  if (!products || n <= 0) return read;
  // The intercept's place, in no product.
  const auto from = static_cast<size_t>(n - 1), to = static_cast<size_t>(n);
  std::vector<double> out(z.size() * to, 0.0);
  for (size_t q = 0; q < z.size(); ++q)
    for (size_t j = 0; j < from && q * from + j < read.size(); ++j) out[q * to + j + 1] = read[q * from + j];
  return out;
}

DependenceShareReader fit_share_reader(ProcedureContext* c) {
  return [c](const std::vector<std::vector<double>>& z, const std::vector<int32_t>& own, bool products) {
    const int32_t p = c->parameter_count;
    if (c->conditional) return read_conditional_dependence_residuals(c, z, own, p, products);
    return read_dependence_residuals(
        c, z, own, p, linear_predictor_functions(c),
        [c](const double* x, int32_t i, double* row) { linear_predictor_coefficients(c, x, i, row); }, products);
  };
}

std::vector<char> dependence_roles(const ProcedureContext* c, const char* status, int32_t first) {
  const int32_t p = c->parameter_count;
  std::vector<char> role(static_cast<size_t>(std::max(p, 0)), ' ');
  for (int32_t j = first; j < p; ++j) {
    if (membership_of(c, j) == '2' || (c->conditional && j == 0)) continue;
    if (status[j] == '1') role[static_cast<size_t>(j)] = kDependenceTerm;
    else if (status[j] == '0') role[static_cast<size_t>(j)] = kDependenceDependent;
  }
  return role;
}

double dependence_solve_need(const std::vector<char>& role) {
  int64_t terms = 0, dependents = 0;
  for (const char r : role) {
    if (r == kDependenceTerm || r == kDependenceFixedTerm) ++terms;
    else if (r == kDependenceDependent) ++dependents;
  }
  return dependents > 0 ? dependence_solve_bytes(terms, dependents, static_cast<int64_t>(role.size())) : 0.0;
}

void measure_fit_dependencies(ProcedureContext* c, const double* unswept) {
  FitFields& f = *c->fit;
  const int32_t p = c->parameter_count;
  if (c->conditional || c->inmodel_data_set != nullptr || f.saved_matrix == nullptr || c->parameter_status == nullptr ||
      f.constraint_rows != nullptr || unswept == nullptr)
    return;
  if (f.saved_allowances != nullptr) std::fill(f.saved_allowances, f.saved_allowances + int64_t{p} * (p + 1) / 2, 0.0);
  const std::vector<char> role = dependence_roles(c, c->parameter_status, c->noint ? c->intercept_count : 0);
  // The solve's memory counts against the step's budget with the fit's.
  if (!within_memory_budget(c, dependence_solve_need(role))) host_stop_procedure(kStopMemoryExhausted, 0);
  solve_dependences(unswept, p, role.data(), fit_share_reader(c), f.saved_matrix, f.saved_allowances);
}
