// Inversion of the information matrix of the current estimates and -2 log L
// evaluations without derivatives. No constraint rows exist in this module
// (they come with the optimiser path), so the bordered work matrix is the
// information matrix itself.
#include "module/fit/inversion.h"

#include <cstring>

#include "module/fit/likelihood.h"
#include "module/data/fit_fields.h"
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
  SweepRequest r = f->sweep_template;
  double* work = f->current_matrix;
  const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
  std::memcpy(work, s->information, sizeof(double) * static_cast<size_t>(tri));
  char* status = c->loglik->fit_status;
  for (int32_t i = 0; i < p; ++i) status[i] = '0';
  r.candidates = f->flag_strings;
  r.status_out = status;
  r.main_pivots = p;
  r.extra_rows = 0;
  r.forced_pivots = 0;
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

int32_t evaluate_neg2_loglik(ProcedureContext* c, double* parameters, double*) {
  LoglikState* s = c->loglik;
  double* info = s->information;
  double* grad = s->gradient;
  double* corner = s->corner;
  double* params = s->parameters;
  s->parameters = parameters;
  s->information = nullptr;
  s->gradient = nullptr;
  s->corner = nullptr;
  evaluate_likelihood(s);
  // The penalised likelihood is not part of this module; the unpenalised
  // value is what the callers receive.
  s->information = info;
  s->gradient = grad;
  s->corner = corner;
  s->parameters = params;
  return 0;
}
