// Collinearity check before a conditional fit: the explanatory columns that
// are linear combinations of earlier columns (and of a constant column, or of
// the stratum indicators under CHECKDEPENDENCY=ALL) over the group's
// observations are left out of the fit, with a note and the equations of the
// dependencies. The conditional likelihood would otherwise meet a singular
// information matrix and leave the column to the refit loop.
#include <cmath>
#include <cstring>
#include <vector>

#include "module/conditional/conditional.h"
#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/numeric/packed.h"
#include "module/numeric/sweep.h"
#include "module/report/report.h"
#include "module/report/support.h"
#include "platform/exact_bridge.h"
#include "platform/strata.h"

int32_t find_collinear_columns(ProcedureContext* c) {
  RunFrame* frame = c->run_frame;
  FitFields* f = c->fit;
  const int32_t L = c->slope_column_count;
  const ExactEngine* engine = c->exact_engine;
  // CHECKDEPENDENCY=: 0 COVARIATES, 1 ALL (the stratum indicators take the
  // constant's place), 2 NONE (no check: every column stays a candidate).
  const int32_t check = engine != nullptr && engine->settings != nullptr ? engine->settings->check_dependency : 0;
  if (check >= 2) {
    std::memset(frame->column_status, '1', static_cast<size_t>(L));
    return 0;
  }
  const bool by_stratum = check == 1 && frame->strata != nullptr && frame->strata->strata_count >= 1;
  const int32_t K = by_stratum ? static_cast<int32_t>(frame->strata->strata_count) : 1;
  const int32_t n = K + L;
  const int64_t packed = static_cast<int64_t>(n) * (n + 1) / 2;
  std::vector<double> own, tolerances(static_cast<size_t>(n)), work(static_cast<size_t>(n)),
      v(static_cast<size_t>(K + c->record_doubles + frame->stratum_key_doubles), 0.0);
  // During a stepwise-type selection the check runs before every refit: its
  // crossproduct matrix is kept for the BY group instead of made each time.
  double* matrix = nullptr;
  if (c->any_stepping) {
    matrix = kept_selection_matrix(c, 0, static_cast<int64_t>(n) * (n + 3) / 2);
    if (matrix == nullptr) return 116;
  } else {
    own.assign(static_cast<size_t>(packed), 0.0);
    matrix = own.data();
  }
  std::vector<char> status(static_cast<size_t>(n) + 1, '0');
  // Rows read from the input (MULTIPASS) carry the stratum key behind the
  // record.
  double* rec = v.data() + K;
  f->zero_fill = 1;
  for (int32_t r = c->read_first(c, rec, f->response_values); r >= 0; r = c->read_next(c, rec, f->response_values)) {
    if (r != 0) continue;
    std::fill(v.begin(), v.begin() + K, 0.0);
    if (by_stratum) {
      const auto s = static_cast<int64_t>(std::floor(rec[f->stratum_slot] - 0.5));
      if (s >= 0 && s < K) v[static_cast<size_t>(s)] = 1.0;
    } else {
      v[0] = 1.0;
    }
    add_scaled_outer_product_packed(v.data(), n, 1.0, matrix);
  }
  compute_sweep_tolerances(tolerances.data(), matrix, n, c->singular, 0);
  for (int32_t j = 0; j < L; ++j)
    if (f->flag_strings != nullptr && f->flag_strings[c->intercept_count + j] >= '2') status[static_cast<size_t>(K + j)] = '9';
  for (int32_t j = 0; j < n; ++j)
    if (status[static_cast<size_t>(j)] == '0')
      host_sweep_packed(matrix, j, n, status.data(), work.data(), tolerances[static_cast<size_t>(j)]);
  int32_t dependent = 0;
  for (int32_t j = 0; j < L; ++j) dependent += status[static_cast<size_t>(K + j)] == '0';
  if (dependent > 0 && !c->noprint) {
    if (c->nolincombnote) {
      print_output_note_alt(c->root_output, host_make_string("NOTE1238", -1), host_make_message_string(372, 1238, dependent),
                            2);
    } else {
      print_output_note_alt(c->root_output, host_make_string("NOTE0521", -1), report::label0(521), 2);
      // The equations name the parameters: the last leading column stands
      // for the intercept position, the slopes follow.
      const int32_t m = L + 1;
      std::vector<double> sub(static_cast<size_t>(m) * (m + 1) / 2);
      for (int32_t a = 0; a < m; ++a)
        for (int32_t b = 0; b <= a; ++b) {
          const int64_t ra = K - 1 + a, rb = K - 1 + b;
          sub[static_cast<size_t>(a * (a + 1) / 2 + b)] = matrix[static_cast<size_t>(ra * (ra + 1) / 2 + rb)];
        }
      print_equation_table(c, status.data() + (K - 1), sub.data());
    }
  }
  for (int32_t j = 0; j < L; ++j) frame->column_status[j] = status[static_cast<size_t>(K + j)] == '1' ? '1' : '0';
  return 0;
}
