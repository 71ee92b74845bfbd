// Collinearity check before a conditional fit: the explanatory columns that
// are linear combinations of earlier columns (and of a constant column, or of
// the stratum indicators under CHECKDEPENDENCY=ALL) over the group's
// observations are left out of the fit, with a note and the equations of the
// dependencies. The conditional likelihood would otherwise meet a singular
// information matrix and leave the column to the refit loop.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "module/conditional/conditional.h"
#include "module/data/dependence_rows.h"
#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/message_word.h"
#include "module/numeric/dependence_solve.h"
#include "module/numeric/packed.h"
#include "module/numeric/sweep.h"
#include "module/report/report.h"
#include "module/report/support.h"
#include "platform/exact_bridge.h"
#include "platform/strata.h"

namespace {

// The K leading columns of a row of the check: the constant, or under
// CHECKDEPENDENCY=ALL the indicator of the row's stratum (its number, from
// 1, in `stratum`).
void set_leading_columns(double* v, int32_t K, bool by_stratum, double stratum) {
  std::fill(v, v + K, 0.0);
  if (!by_stratum) {
    v[0] = 1.0;
    return;
  }
  const auto s = static_cast<int64_t>(std::floor(stratum - 0.5));
  if (s >= 0 && s < K) v[s] = 1.0;
}

// The residual shares of the check's dependencies z (over the leading
// columns and the L explanatory columns, each taken from its origin in its
// unit), read off the rows as the check reads them (every usable row once).
std::vector<double> read_check_residuals(ProcedureContext* c, const std::vector<std::vector<double>>& z,
                                         const std::vector<int32_t>& own, int32_t K, int32_t L, bool by_stratum,
                                         const std::vector<double>& origin, const std::vector<double>& unit,
                                         bool products) {
  FitFields* f = c->fit;
  const size_t count = z.size();
  const int32_t n = K + L;
  const auto columns = static_cast<size_t>(n);
  std::vector<double> cross(products ? count * columns : 0, 0.0), squares(products ? columns : 0, 0.0);
  std::vector<double> moved(count, 0.0), whole(count, 0.0),
      shares(products ? count * columns : count, std::numeric_limits<double>::quiet_NaN()),
      v(static_cast<size_t>(K + c->record_doubles + c->run_frame->stratum_key_doubles), 0.0);
  if (count == 0) return shares;
  double* rec = v.data() + K;
  f->zero_fill = 1;
  for (int32_t r = c->read_first(c, rec, f->response_values); r >= 0; r = c->read_next(c, rec, f->response_values)) {
    if (r != 0) continue;
    for (int32_t j = 0; j < L; ++j)
      rec[j] = (rec[j] - origin[static_cast<size_t>(K + j)]) / unit[static_cast<size_t>(K + j)];
    set_leading_columns(v.data(), K, by_stratum, by_stratum ? rec[f->stratum_slot] : 0.0);
    for (size_t k = 0; k < count; ++k) {
      double e = 0;
      for (int32_t i = 0; i < n; ++i)
        if (z[k][static_cast<size_t>(i)] != 0.0) e += v[static_cast<size_t>(i)] * z[k][static_cast<size_t>(i)];
      moved[k] += e * e;
      whole[k] += v[static_cast<size_t>(own[k])] * v[static_cast<size_t>(own[k])];
      if (products && e != 0)
        for (size_t j = 0; j < columns; ++j) cross[k * columns + j] += e * v[j];
    }
    if (products)
      for (size_t j = 0; j < columns; ++j) squares[j] += v[j] * v[j];
  }
  if (products) return column_products(cross, squares, whole, own);
  for (size_t k = 0; k < count; ++k)
    if (whole[k] > 0 && std::isfinite(moved[k] / whole[k])) shares[k] = moved[k] / whole[k];
  return shares;
}

}  // namespace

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
  // Each column is taken from its value on the first row (its origin) and
  // divided by the power of two of its first nonzero difference from it
  // (exact): the check then gives the same verdict whatever the origin and
  // the units of a column (a column of 1e8 + x is x shifted, not the
  // constant; its cross-products with the constant would lose x's spread
  // to rounding), and columns far beyond 1e154 do not overflow the squares.
  // The constant (or the stratum indicators, which sum to it) absorbs the
  // shift, so the dependencies are those of the columns as they stand but
  // for the constant's coefficient. Rows before that difference hold 0.
  std::vector<double> unit(static_cast<size_t>(n), 1.0), origin(static_cast<size_t>(n), 0.0);
  std::vector<char> unit_found(static_cast<size_t>(L), 0);
  bool first_row = true;
  for (int32_t r = c->read_first(c, rec, f->response_values); r >= 0; r = c->read_next(c, rec, f->response_values)) {
    if (r != 0) continue;
    for (int32_t j = 0; j < L; ++j) {
      double& u = unit[static_cast<size_t>(K + j)];
      if (first_row && std::isfinite(rec[j])) origin[static_cast<size_t>(K + j)] = rec[j];
      const double d = rec[j] - origin[static_cast<size_t>(K + j)];
      if (!unit_found[static_cast<size_t>(j)] && std::isfinite(d) && d != 0) {
        int exponent = 0;
        std::frexp(d, &exponent);
        u = std::ldexp(1.0, exponent);
        unit_found[static_cast<size_t>(j)] = 1;
      }
      rec[j] = d / u;
    }
    first_row = false;
    set_leading_columns(v.data(), K, by_stratum, by_stratum ? rec[f->stratum_slot] : 0.0);
    add_scaled_outer_product_packed(v.data(), n, 1.0, matrix);
  }
  compute_sweep_tolerances(tolerances.data(), matrix, n, c->singular, 0);
  for (int32_t j = 0; j < L; ++j)
    if (f->flag_strings != nullptr && f->flag_strings[c->intercept_count + j] >= '2') status[static_cast<size_t>(K + j)] = '9';
  const std::vector<double> unswept(matrix, matrix + packed);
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
      // They are written in the columns' own units: an element of the swept
      // matrix carries the units of its row and column, divided for a
      // swept and multiplied for an unswept one (exact, as powers of two).
      const int32_t m = L + 1;
      std::vector<double> sub(static_cast<size_t>(m) * (m + 1) / 2);
      // Each dependence solved on its own terms, how exactly it holds read
      // off the rows as the check read them.
      std::vector<char> role(static_cast<size_t>(n), ' ');
      for (int32_t j = 0; j < n; ++j) {
        const char s = status[static_cast<size_t>(j)];
        // The constant (or the stratum indicators) stays in every
        // dependence: it holds the columns' origins, which the strata
        // absorb.
        if (s == '1') role[static_cast<size_t>(j)] = j < K ? kDependenceFixedTerm : kDependenceTerm;
        else if (s == '0' && j >= K) role[static_cast<size_t>(j)] = kDependenceDependent;
      }
      solve_dependences(unswept.data(), n, role.data(),
                        [&](const std::vector<std::vector<double>>& z, const std::vector<int32_t>& own, bool products) {
                          return read_check_residuals(c, z, own, K, L, by_stratum, origin, unit, products);
                        },
                        matrix, nullptr);
      // The constant's coefficient of each dependence in the columns as
      // they stand, not taken from their origins: the origins added back
      // (to each stratum's coefficient under CHECKDEPENDENCY=ALL, the
      // indicators summing to the constant).
      for (int32_t j = 0; j < L; ++j) {
        const int32_t col = K + j;
        if (status[static_cast<size_t>(col)] != '0') continue;
        auto scaled_origin = [&](int32_t i) { return origin[static_cast<size_t>(i)] / unit[static_cast<size_t>(i)]; };
        double shift = scaled_origin(col);
        for (int32_t i = K; i < n; ++i)
          if (status[static_cast<size_t>(i)] == '1') shift -= report::dependency_coefficient(matrix, col, i) * scaled_origin(i);
        for (int32_t i = 0; i < K; ++i)
          if (status[static_cast<size_t>(i)] == '1') matrix[static_cast<int64_t>(col) * (col + 1) / 2 + i] += shift;
      }
      auto exponent = [&](int64_t j) {
        int e = 0;
        std::frexp(unit[static_cast<size_t>(j)], &e);
        return status[static_cast<size_t>(j)] == '1' ? 1 - e : e - 1;
      };
      for (int32_t a = 0; a < m; ++a) {
        const int64_t ra = K - 1 + a;
        for (int32_t b = 0; b <= a; ++b) {
          const int64_t rb = K - 1 + b;
          sub[static_cast<size_t>(a * (a + 1) / 2 + b)] =
              std::ldexp(matrix[static_cast<size_t>(ra * (ra + 1) / 2 + rb)], exponent(ra) + exponent(rb));
        }
      }
      print_equation_table(c, status.data() + (K - 1), sub.data());
    }
  }
  for (int32_t j = 0; j < L; ++j) frame->column_status[j] = status[static_cast<size_t>(K + j)] == '1' ? '1' : '0';
  return 0;
}

namespace {

// The NOTE that columns a conditional fit found singular are left out, with
// the columns and the reason for each.
constexpr int32_t kColumnsLeftOutNote = 1095;

// One sweep step on the dense symmetric matrix a of order n at pivot k.
void sweep_dense(std::vector<double>& a, size_t n, size_t k) {
  const double pivot = a[k * n + k];
  for (size_t i = 0; i < n; ++i) {
    if (i == k) continue;
    const double aik = a[i * n + k];
    if (aik == 0) continue;
    for (size_t j = 0; j < n; ++j)
      if (j != k) a[i * n + j] -= aik * a[k * n + j] / pivot;
  }
  for (size_t j = 0; j < n; ++j)
    if (j != k) a[k * n + j] /= pivot;
  for (size_t i = 0; i < n; ++i)
    if (i != k) a[i * n + k] = -a[i * n + k] / pivot;
  a[k * n + k] = 1 / pivot;
}

}  // namespace

void find_conditional_design_columns(ProcedureContext* c, const char* columns, char* estimable) {
  const int32_t L = c->slope_column_count;
  if (L <= 0) return;
  const auto n = static_cast<size_t>(L);
  std::vector<double> a = centred_crossproducts(c, L);
  // Tolerances from the centred diagonal and SINGULAR=, as for the sweep of
  // an unconditional design; a column with no variation within the
  // informative strata has a diagonal of exactly 0.
  std::vector<double> packed_diagonal(n * (n + 1) / 2, 0.0), tolerances(n);
  for (size_t j = 0; j < n; ++j) packed_diagonal[j * (j + 3) / 2] = a[j * n + j];
  compute_sweep_tolerances(tolerances.data(), packed_diagonal.data(), L, c->singular, 0);
  for (size_t k = 0; k < n; ++k) {
    estimable[k] = '0';
    if (columns[k] == '0' || !(a[k * n + k] > tolerances[k])) continue;
    sweep_dense(a, n, k);
    estimable[k] = '1';
  }
}

void keep_conditional_dependencies(ProcedureContext* c) {
  FitFields* f = c->fit;
  const int32_t p = c->parameter_count;
  if (f == nullptr || c->parameter_status == nullptr || c->fit_pool == nullptr || p <= 0) return;
  const int64_t packed = static_cast<int64_t>(p) * (p + 1) / 2;
  if (f->conditional_dependencies == nullptr)
    f->conditional_dependencies = static_cast<double*>(pool_alloc_zeroed(c->fit_pool, 8 * packed));
  if (f->conditional_allowances == nullptr)
    f->conditional_allowances = static_cast<double*>(pool_alloc_zeroed(c->fit_pool, 8 * packed));
  double* out = f->conditional_dependencies;
  double* allowances = f->conditional_allowances;
  if (out == nullptr || allowances == nullptr) return;
  std::fill(out, out + packed, 0.0);
  std::fill(allowances, allowances + packed, 0.0);
  // Column j of the records is parameter j + 1; position 0 is the
  // intercept, which the conditional likelihood does not contain.
  const int32_t L = std::min(c->slope_column_count, p - 1);
  if (L <= 0) return;
  const auto n = static_cast<size_t>(L);
  const std::vector<double> a = centred_crossproducts(c, L);
  // The centred cross-products in the parameter layout (the intercept's row
  // and column 0), from which each column the fit set to 0 is solved on the
  // columns it estimated, in the layout of the sweep at the start of an
  // unconditional fit.
  std::vector<double> g(static_cast<size_t>(packed), 0.0);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j <= i; ++j) g[(i + 1) * (i + 2) / 2 + j + 1] = a[i * n + j];
  std::vector<char> role = dependence_roles(c, c->parameter_status, 0);
  for (int32_t k = L + 1; k < p; ++k) role[static_cast<size_t>(k)] = ' ';
  solve_dependences(g.data(), p, role.data(), fit_share_reader(c), out, allowances);
}

void note_conditional_columns_left_out(ProcedureContext* c, const std::vector<int32_t>& left_out, const char* columns) {
  const int32_t L = c->slope_column_count;
  if (left_out.empty() || L <= 0) return;
  const auto n = static_cast<size_t>(L);
  const std::vector<double> a = centred_crossproducts(c, L);
  std::vector<double> diagonal(n), packed_diagonal(n * (n + 1) / 2, 0.0), tolerances(n);
  for (size_t j = 0; j < n; ++j) diagonal[j] = packed_diagonal[j * (j + 3) / 2] = a[j * n + j];
  compute_sweep_tolerances(tolerances.data(), packed_diagonal.data(), L, c->singular, 0);
  // Each column left out is solved on the columns that stay, by the one rule
  // every dependence is read by: the terms it names are those the data fix.
  std::vector<double> g(n * (n + 1) / 2, 0.0), coefficients(n * (n + 1) / 2, 0.0);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j <= i; ++j) g[i * (i + 1) / 2 + j] = a[i * n + j];
  std::vector<char> role(n, ' ');
  for (size_t k = 0; k < n; ++k)
    if (columns[k] == '1' && a[k * n + k] > tolerances[k]) role[k] = kDependenceTerm;
  for (const int32_t j : left_out)
    if (diagonal[static_cast<size_t>(j)] > 0) role[static_cast<size_t>(j)] = kDependenceDependent;
  solve_dependences(
      g.data(), L, role.data(),
      [&](const std::vector<std::vector<double>>& z, const std::vector<int32_t>& own, bool products) {
        return read_centred_dependence_residuals(c, z, own, L, products);
      },
      coefficients.data(), nullptr);
  std::string named;
  for (const int32_t j : left_out) {
    const auto k = static_cast<size_t>(j);
    std::string others;
    for (size_t l = 0; l < n && diagonal[k] > 0; ++l)
      if (role[l] == kDependenceTerm && coefficients[std::max(l, k) * (std::max(l, k) + 1) / 2 + std::min(l, k)] != 0)
        others += (others.empty() ? "" : ", ") +
                  std::string(report::parameter_name(c, c->intercept_count + static_cast<int32_t>(l)));
    // A column shifted to 0 at each stratum's first row is exactly 0
    // throughout when it does not vary within any stratum.
    const std::string reason = diagonal[k] == 0 ? "constant within every stratum"
                               : others.empty() ? "linearly dependent on other columns left out"
                                                : "linearly dependent on " + others;
    named += (named.empty() ? "" : "; ") + std::string(report::parameter_name(c, c->intercept_count + j)) + " (" +
             reason + ")";
  }
  host_issue_message(372, kColumnsLeftOutNote, message_length(named), named.c_str());
}

