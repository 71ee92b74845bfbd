// Inversion of the information matrix of the current estimates and -2 log L
// evaluations without derivatives (penalised under FIRTH). A fit with
// equality constraints (only the optimiser path makes them) borders the
// information matrix with their rows.
#include "module/fit/inversion.h"

#include <cstring>
#include <vector>

#include "module/fit/firth.h"
#include "module/fit/likelihood.h"
#include "module/data/fit_fields.h"
#include "module/data/work_arrays.h"
#include "module/fit/sweep_tolerances.h"
#include "module/frame/context.h"
#include "module/numeric/products.h"

namespace {

int32_t invert(ProcedureContext* c, bool score) {
  FitFields* f = c->fit;
  LoglikState* s = c->loglik;
  const int32_t p = c->parameter_count;
  if (p <= 0) {
    if (score) f->global_score = 0.0;
    return 0;
  }
  const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
  const int32_t rows = constraint_count(f);
  if (rows > 0) grow_parameter_arrays(c, p + rows + 1);
  SweepRequest r = f->sweep_template;
  double* work = f->current_matrix;
  // The information matrix bordered by the constraint rows (their own block
  // zero); sweeping the constraint pivots after the parameters leaves the
  // covariance of the estimates under the constraints.
  const int64_t order = static_cast<int64_t>(p) + rows;
  if (rows > 0) std::memset(work, 0, sizeof(double) * static_cast<size_t>(order * (order + 1) / 2));
  std::memcpy(work, s->information, sizeof(double) * static_cast<size_t>(tri));
  border_with_constraint_rows(f, p, work);
  char* status = c->loglik->fit_status;
  for (int64_t i = 0; i < order; ++i) status[i] = '0';
  std::vector<char> candidates(static_cast<size_t>(order), '0');
  if (f->flag_strings) std::memcpy(candidates.data(), f->flag_strings, static_cast<size_t>(p));
  r.candidates = candidates.data();
  r.status_out = status;
  r.main_pivots = p;
  r.extra_rows = rows;
  r.forced_pivots = rows;
  sweep_with_tolerances(&r, work, 1);
  int32_t n = 0;
  for (int32_t i = 0; i < p; ++i) n += status[i] == '1';
  std::memcpy(s->information, work, sizeof(double) * static_cast<size_t>(tri));
  std::memcpy(c->parameter_status, status, static_cast<size_t>(p));
  for (int64_t i = 0; i < p; ++i) {
    double* row = s->information + i * (i + 1) / 2;
    if (status[i] == '0') {
      if (s->gradient) s->gradient[i] = 0.0;
      for (int64_t j = 0; j <= i; ++j) row[j] = 0.0;
    } else {
      for (int64_t j = 0; j <= i; ++j)
        if (status[j] == '0') row[j] = 0.0;
    }
  }
  if (score && s->gradient)
    compute_packed_quadratic_form(s->information, p, s->gradient, 1, &f->global_score, f->work_area, 0);
  return n;
}

}  // namespace

int32_t invert_information_matrix(ProcedureContext* c) { return invert(c, true); }
int32_t invert_information_matrix_basic(ProcedureContext* c) { return invert(c, false); }

int32_t evaluate_neg2_loglik(ProcedureContext* c, double* parameters) {
  LoglikState* s = c->loglik;
  const SavedLoglikPointers saved(s);
  s->parameters = parameters;
  s->gradient = nullptr;
  s->corner = nullptr;
  // Under FIRTH the penalty is that of the point itself, its information
  // formed in the Firth work matrix: a trial is judged on the objective
  // the fit maximises.
  const bool penalised = s->firth == 1 && c->fit->firth_work_matrix != nullptr && !c->nominal_response;
  s->information = penalised ? c->fit->firth_work_matrix : nullptr;
  return evaluate_likelihood(s);
}
