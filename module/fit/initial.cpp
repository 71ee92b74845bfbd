// Starting values from INEST= or INITIAL. The INEST= values arrive as the
// bound values of the data set's first PARMS observation (one per parameter
// of the step, missing when the variable is absent).
#include "module/fit/initial.h"

#include <cmath>
#include <cstring>

#include "module/fit/history.h"
#include "module/data/fit_fields.h"
#include "module/fit/parameter_arrays.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/numeric/expow.h"

int32_t check_initial_estimates(ProcedureContext* c, int32_t clear_covariance) {
  FitFields* f = c->fit;
  const int32_t p = c->parameter_count;
  const int32_t k = c->intercept_count;
  const bool printing = !c->noprint;
  double* b = c->estimates;
  fill_doubles(0.0, b, p);
  if (c->start_source == 1) {
    if (!f->inest_values) {
      if (printing) host_print_message(372, 420);
      host_issue_message(372, 420);
      if (c->worst_status < 112) c->worst_status = 112;
      return 112;
    }
    const int32_t n = f->inest_value_count < p ? f->inest_value_count : p;
    for (int32_t i = 0; i < n; ++i) b[i] = f->inest_values[i];
    // A parameter without a variable in the data set starts missing.
    for (int32_t i = n; i < p; ++i) b[i] = numeric_missing_value();
    if (c->noint) {
      b[0] = 0.0;
      if (!c->ordinal_response)
        for (int32_t i = 1; i < k; ++i) b[i] = 0.0;
    }
  } else if (c->start_source == 3 && c->initial_values) {
    const int32_t n = c->initial_count < p ? c->initial_count : p;
    for (int32_t i = 0; i < n; ++i) b[i] = c->initial_values[i];
  }
  int32_t code = 0;
  for (int32_t i = 0; i < p; ++i) {
    if (f->flag_strings && f->flag_strings[i] > '1') {
      b[i] = 0.0;
    } else if (!std::isfinite(b[i])) {
      code = 4;
      break;
    }
  }
  if (code == 0 && c->ordinal_response) {
    for (int32_t i = c->noint ? 2 : 1; i < k; ++i)
      if (b[i - 1] >= b[i]) {
        code = 3;
        break;
      }
  }
  if (code == 0) return 0;
  const int32_t message = code == 4 ? 237 : 238;
  if (printing) {
    f->convergence_status = 3;
    f->null_model = 0;
    FIT_SET_REASON(c, message);
    emit_convergence_row(c, "Vrel.Pelkanor.MConvergenceStatus");
    if (code == 3) {
      char text[256];
      const int32_t n = host_get_message_text(text, sizeof text, 372, message);
      host_log_printf("%1z%*s", n, text);
    }
  }
  if (c->outest) {
    f->convergence_status = 3;
    f->neg2_loglik = numeric_missing_value();
    if (clear_covariance && c->covariance) fill_doubles(0.0, c->covariance, static_cast<int64_t>(p) * (p + 1) / 2);
  }
  return code;
}
