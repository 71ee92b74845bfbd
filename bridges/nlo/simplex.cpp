// The Nelder-Mead techniques through NLopt's simplex method.
#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bridges/nlo/nlo.h"

namespace nlo {

namespace {
// Carries the caller's problem through NLopt's untyped data pointer and counts the objective
// calls, which nelder_mead returns.
struct Counted {
  const SimplexProblem* problem;
  int32_t evaluations;
};
double call(unsigned, const double* y, double*, void* data) {
  auto* c = static_cast<Counted*>(data);
  ++c->evaluations;
  const double f = c->problem->objective(y, c->problem->data);
  // NaN and either infinity become HUGE_VAL, so the simplex ranks such a point worst and moves
  // away from it.
  return std::isfinite(f) ? f : HUGE_VAL;
}
}  // namespace

int32_t nelder_mead(const SimplexProblem& problem, std::vector<double>& y, double* f) {
  if (problem.dimension == 0) {
    *f = problem.objective(y.data(), problem.data);
    return 1;
  }
  nlopt_opt opt = nlopt_create(NLOPT_LN_NELDERMEAD, static_cast<unsigned>(problem.dimension));
  if (!opt) return -1;
  Counted counted{&problem, 0};
  nlopt_set_min_objective(opt, call, &counted);
  if (problem.ftol_rel > 0) nlopt_set_ftol_rel(opt, problem.ftol_rel);
  if (problem.ftol_abs > 0) nlopt_set_ftol_abs(opt, problem.ftol_abs);
  // The fallback of 1e-12 leaves a stopping rule in place when the caller sets no tolerance or
  // evaluation limit.
  nlopt_set_xtol_rel(opt, problem.xtol_rel > 0 ? problem.xtol_rel : 1e-12);
  if (problem.max_evaluations > 0) nlopt_set_maxeval(opt, problem.max_evaluations);
  std::vector<double> step(y.size());
  // A tenth of the coordinate but at least 0.1, so no step is zero: 5 gives 0.5, 0 gives 0.1.
  for (size_t i = 0; i < y.size(); ++i) step[i] = std::max(0.1, 0.1 * std::fabs(y[i]));
  nlopt_set_initial_step(opt, step.data());
  double value = 0;
  const nlopt_result r = nlopt_optimize(opt, y.data(), &value);
  nlopt_destroy(opt);
  *f = value;
  // A stop limited by roundoff still counts as a result; on other failures *f has already been
  // overwritten.
  if (r < 0 && r != NLOPT_ROUNDOFF_LIMITED) return -1;
  return counted.evaluations;
}

}  // namespace nlo
