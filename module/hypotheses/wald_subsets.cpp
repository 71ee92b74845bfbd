// Wald chi-square of a subset of the slope parameters by the bordered sweep,
// and the estimability check of coefficient rows: a row L is estimable when
// L = L H within the tolerance times its largest coefficient, each
// coefficient measured in its column's scale (a row's coefficients carry
// the columns' units, so no absolute size decides).
#include <cmath>
#include <cstring>
#include <vector>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/hypotheses/hypotheses.h"
#include "module/model/design_records.h"
#include "module/numeric/chisq.h"
#include "module/numeric/packed.h"
#include "module/report/report.h"
#include "module/report/report_fields.h"

double compute_subset_wald_chisq(ProcedureContext* c, SubsetWaldRequest* r, const uint8_t* mask, double* result) {
  const int32_t p = r->parameter_count;
  // A subset that reaches a direction the fit does not determine (an empty
  // cell or level, a set of collinear effects) is tested on its determined
  // part, as the Type 3 tests are: which of its parameters the fit set to 0
  // follows the order of the effects, the determined part does not.
  std::vector<uint8_t> chosen(static_cast<size_t>(p), 0);
  for (int32_t i = r->first; i < p; ++i) chosen[static_cast<size_t>(i)] = mask[i - r->first];
  if (reduced_parameter_wald(c, chosen.data(), result)) return result[2];
  const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
  const int64_t order = static_cast<int64_t>(p) + 1;
  double* m = r->workspace;
  std::memcpy(m, r->covariance, sizeof(double) * static_cast<size_t>(tri));
  std::memcpy(m + tri, r->estimates, sizeof(double) * static_cast<size_t>(p));
  m[order * (order + 1) / 2 - 1] = 0.0;
  char* status = c->report->sweep_status;
  std::memset(status, '0', static_cast<size_t>(order));
  int32_t df = 0;
  for (int32_t i = r->first; i < p; ++i) {
    if (!mask[i - r->first] || c->parameter_status[i] != '1') continue;
    host_sweep_packed(m, i, static_cast<int32_t>(order), status, r->sweep_work, r->tolerances[i]);
    if (status[i] == '1') ++df;
  }
  double& corner = m[order * (order + 1) / 2 - 1];
  corner = -corner;
  result[0] = corner;
  result[1] = compute_chisq_upper_prob(corner, df);
  result[2] = df;
  return df;
}

int32_t count_nonestimable_rows(const CoefficientRows* rows, const HypothesisWorkspace* ws, double tolerance,
                                int32_t* flags) {
  const int32_t r = rows->row_count;
  if (ws == nullptr) {
    for (int32_t k = 0; k < r; ++k) flags[k] = 1;
    return r;
  }
  const int32_t c = rows->spec != nullptr ? rows->spec->total_columns : ws->columns;
  int32_t count = 0;
  for (int32_t k = 0; k < r; ++k) {
    const double* l = rows->values + static_cast<int64_t>(k) * c;
    flags[k] = 0;
    if (c == 0) continue;
    if (contains_nan_value(l, c) || !row_reproduced_by(l, c, ws->h, ws->allowance, ws->columns, tolerance)) {
      flags[k] = 1;
      ++count;
    }
  }
  return count;
}
