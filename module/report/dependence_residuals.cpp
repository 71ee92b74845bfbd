// Reading a dependence's residual off the rows: one pass over the BY group's
// used observations that sums, for each null vector, the squares of the
// linear predictors it moves (see dependence_residuals.h).
#include "module/report/dependence_residuals.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "module/data/fit_fields.h"
#include "module/data/input_readers.h"
#include "module/data/pass_fields.h"
#include "module/frame/context.h"
#include "module/report/support.h"

// Measures how well each linear dependence among the model's columns holds on the data.
// measure_fit_dependencies turns every dependent parameter into a null vector, built from the
// saved matrix, and read_dependence_residuals rereads the observations to weigh what that vector
// leaves against the column itself. The shares return in the order of the vectors and are stored
// by parameter index in FitFields. NaN means no reading was made.
std::vector<double> read_dependence_residuals(ProcedureContext* c, const std::vector<std::vector<double>>& z,
                                              const std::vector<int32_t>& own, int32_t n, int32_t functions,
                                              const DependenceRowMaker& rows) {
  const size_t count = z.size();
  std::vector<double> residual(count, std::numeric_limits<double>::quiet_NaN());
  FitFields& f = *c->fit;
  if (count == 0 || n <= 0 || c->pass == nullptr || f.response_values == nullptr) return residual;
  std::vector<double> moved(count, 0.0), whole(count, 0.0), row(static_cast<size_t>(n), 0.0);
  // The reader's buffer: slot 0 the constant, the record behind it.
  std::vector<double> buffer(static_cast<size_t>(std::max(c->pass->record_block_doubles, c->record_doubles + 1)) + 1,
                             0.0);
  buffer[0] = 1.0;
  double* rec = buffer.data() + 1;
  {
    ObservationRereading rereading(f);
    for (int32_t status = read_first_observation(c, rec, f.response_values); status >= 0;
         status = read_next_observation(c, rec, f.response_values)) {
      // A negative status ends the pass; a positive one marks a row that is skipped while reading
      // goes on.
      if (status != 0) continue;
      const double w = rec[f.frequency_slot] * rec[f.weight_slot];
      // Written as a negated comparison so that a NaN weight is rejected along with zero and
      // negative ones.
      if (!(w > 0) || !std::isfinite(w)) continue;
      for (int32_t i = 0; i < functions; ++i) {
        rows(rec, i, row.data());
        for (size_t k = 0; k < count; ++k) {
          const std::vector<double>& v = z[k];
          double e = 0;
          for (int32_t j = 0; j < n; ++j)
            if (v[static_cast<size_t>(j)] != 0.0) e += row[static_cast<size_t>(j)] * v[static_cast<size_t>(j)];
          // With z = (-2, 1), own column 1, weight 1 and a row (3, 6.1), e is 0.1 and x is 6.1,
          // adding 0.01 to moved and 37.21 to whole, a share of about 0.00027.
          const double x = row[static_cast<size_t>(own[k])];
          moved[k] += w * e * e;
          whole[k] += w * x * x;
        }
      }
    }
  }
  for (size_t k = 0; k < count; ++k)
    if (whole[k] > 0 && std::isfinite(moved[k] / whole[k])) residual[k] = moved[k] / whole[k];
  return residual;
}

void measure_fit_dependencies(ProcedureContext* c) {
  FitFields& f = *c->fit;
  const int32_t p = c->parameter_count;
  const char* status = c->parameter_status;
  if (f.saved_residuals == nullptr) return;
  // Filled before the remaining exits, so each of them leaves NaN rather than values from an
  // earlier fit.
  std::fill(f.saved_residuals, f.saved_residuals + p, std::numeric_limits<double>::quiet_NaN());
  if (c->conditional || c->inmodel_data_set != nullptr || f.saved_matrix == nullptr || status == nullptr ||
      f.constraint_rows != nullptr)
    return;
  // Under NOINT the leading intercept parameters are left out, both as dependent columns and as
  // terms of a dependence.
  const int32_t first = c->noint ? c->intercept_count : 0;
  std::vector<std::vector<double>> z;
  std::vector<int32_t> own;
  for (int32_t k = first; k < p; ++k) {
    if (status[k] != '0' || report::membership(c, k) == '2') continue;
    std::vector<double> v(static_cast<size_t>(p), 0.0);
    v[static_cast<size_t>(k)] = 1;
    // The vector is the column minus its combination of the columns with status '1': a coefficient
    // of 2 on column j gives v[j] = -2 and v[k] = 1, which cancels wherever column k is twice
    // column j.
    for (int32_t j = first; j < p; ++j)
      if (j != k && status[j] == '1' && report::membership(c, j) != '2')
        v[static_cast<size_t>(j)] = -report::dependency_coefficient(f.saved_matrix, k, j);
    z.push_back(std::move(v));
    own.push_back(k);
  }
  if (z.empty()) return;
  const std::vector<double> r =
      read_dependence_residuals(c, z, own, p, report::linear_predictor_functions(c),
                                [c](const double* x, int32_t i, double* row) {
                                  report::linear_predictor_coefficients(c, x, i, row);
                                });
  for (size_t n = 0; n < own.size(); ++n) f.saved_residuals[own[n]] = r[n];
}
