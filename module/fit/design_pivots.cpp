// Estimated pivots from the design rather than from the information at the
// final estimates, and the slopes' Wald statistic from the information (see
// design_pivots.h). The unconditional fit driver, the optimiser path and the
// conditional fit use them alike.
#include "module/fit/design_pivots.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/numeric/expow.h"
#include "module/numeric/sweep.h"

namespace {

int64_t diagonal(int64_t i) { return i * (i + 3) / 2; }

}  // namespace

int32_t sweep_determined_pivots(double* matrix, int32_t order, int32_t count, const char* pivots, char* status,
                                double* work, double floor_relative) {
  std::memset(status, '0', static_cast<size_t>(order));
  std::vector<double> start(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) start[static_cast<size_t>(i)] = matrix[diagonal(i)];
  int32_t swept = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (pivots[i] != '1') continue;
    double& d = matrix[diagonal(i)];
    const double lowest = floor_relative * start[static_cast<size_t>(i)];
    // The floor is a perturbation of the information far below anything
    // the data determine: the direction keeps a huge variance instead of
    // being taken for a dependency.
    if (lowest > 0 && !(d > lowest)) d = lowest;
    swept += sweep_pivot_packed(matrix, i, order, status, work, 0.0, nullptr);
  }
  return swept;
}

double information_wald(const double* information, int32_t p, int32_t first_slope, const double* estimates,
                        const char* pivots) {
  const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
  std::vector<double> a(information, information + tri), work(static_cast<size_t>(p) + 1);
  std::vector<char> status(static_cast<size_t>(p) + 1, '0');
  // Sweeping the intercepts leaves the slopes' block as the inverse of
  // their covariance block.
  std::vector<char> intercepts(static_cast<size_t>(p), '0');
  for (int32_t i = 0; i < first_slope && i < p; ++i) intercepts[static_cast<size_t>(i)] = pivots[i];
  sweep_determined_pivots(a.data(), p, first_slope, intercepts.data(), status.data(), work.data(), 0.0);
  double wald = 0;
  for (int64_t i = first_slope; i < p; ++i) {
    if (pivots[i] != '1') continue;
    for (int64_t j = first_slope; j < p; ++j) {
      if (pivots[j] != '1') continue;
      const double v = i >= j ? a[static_cast<size_t>(i * (i + 1) / 2 + j)] : a[static_cast<size_t>(j * (j + 1) / 2 + i)];
      wald += estimates[i] * v * estimates[j];
    }
  }
  return wald;
}

int32_t keep_design_pivots(ProcedureContext* c, const double* information) {
  FitFields* f = c->fit;
  const int32_t p = c->parameter_count, k = c->intercept_count;
  f->information_wald = numeric_missing_value();
  if (information == nullptr || p <= 0) return 0;
  std::vector<char> design(static_cast<size_t>(p), '0');
  bool lost = false;
  for (int32_t i = 0; i < p; ++i) {
    const bool member = f->flag_strings == nullptr || f->flag_strings[i] < '2';
    if (!member || f->sweep_control[i] != '1') continue;
    design[static_cast<size_t>(i)] = '1';
    lost = lost || c->parameter_status[i] != '1';
  }
  f->information_wald = information_wald(information, p, k, c->estimates, design.data());
  if (!lost) return 0;
  const int64_t bordered = static_cast<int64_t>(p + 1) * (p + 2) / 2;
  std::copy(information, information + bordered, c->covariance);
  // 2^-52 of the starting diagonal: below the rounding of the sweep itself.
  sweep_determined_pivots(c->covariance, p + 1, p, design.data(), c->parameter_status, f->work_area,
                          2.220446049250313e-16);
  return 1;
}
