// The hypothesis workspace of a BY group: H = G^- G, G the information (or
// cross-product) matrix of the design at the intercept-only model, so that
// estimability depends on the design alone. H is formed by sweeping the
// bordered matrix [G G; G 0] on G's pivots: the lower-left block becomes
// G G^-, whose transpose is G^- G. Also the work arrays of the CONTRAST
// statements, sized for the largest statement.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "module/data/crossproducts.h"
#include "module/data/fit_fields.h"
#include "module/data/pass_fields.h"
#include "module/fit/likelihood.h"
#include "module/fit/link_functions.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/hypotheses/hypotheses.h"
#include "module/hypotheses/hypothesis_fields.h"
#include "module/hypotheses/requests.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "module/numeric/packed.h"
#include "module/numeric/sweep.h"
#include "module/data/dependence_rows.h"
#include "module/data/observation_layout.h"

namespace {

constexpr double kProportionFloor = 1.110223024625157e-13;
constexpr double kProportionCeiling = 0.999999999999889;

int64_t packed_size(int64_t n) { return n * (n + 1) / 2; }

// Gives the intercept design function one column per intercept and moves
// the other functions' columns behind them.
void widen_intercept_function(DesignSpec* spec, int32_t intercepts) {
  if (spec->function_count <= 0 || spec->functions[0].column_count != 1) return;
  spec->total_columns += intercepts - 1;
  spec->functions[0].column_count = intercepts;
  int32_t next = intercepts;
  for (int32_t f = 1; f < spec->function_count; ++f) {
    spec->functions[f].first_column = next;
    next += spec->functions[f].column_count;
  }
}

// G at the intercept-only model of a single set of slopes: the closed-form
// intercepts from the cumulative response proportions, slopes 0, and one
// evaluation of the likelihood. G goes into the first c(c+1)/2 entries of
// `matrix`.
void information_at_intercepts(ProcedureContext* c, int32_t columns, double* matrix) {
  const int32_t g = c->intercept_count;
  const int32_t p = c->parameter_count;
  const FitFields& f = *c->fit;
  const int32_t levels = c->pass->found_levels > 0 ? c->pass->found_levels : g + 1;
  const double total = f.level_weight_totals != nullptr ? f.level_weight_totals[levels] : 0.0;
  MemoryPool* global = g_service_vector->global_pool;
  // Parameters, gradient and corner; the information needs order p.
  const int64_t order = std::max(p, columns);
  auto* scratch = static_cast<double*>(take_zeroed(global, 8 * (2 * order + 2)));
  double* parameters = scratch;
  double q = 0;
  for (int32_t i = 0; i < g && i < p; ++i) {
    if (total > 0 && f.level_weight_totals != nullptr) q += f.level_weight_totals[i] / total;
    if (std::fabs(q - 1) <= kProportionFloor) q = kProportionCeiling;
    else q = std::max(q, kProportionFloor);
    parameters[i] = apply_link_to_probability(c->link_code, q);
  }
  LoglikState* s = c->loglik;
  LoglikState saved = *s;
  double neg2 = 0;
  s->context = c;
  s->parameters = parameters;
  s->information = matrix;
  s->gradient = scratch + order;
  s->corner = scratch + 2 * order;
  s->neg2_loglik = &neg2;
  evaluate_likelihood(s);
  *s = saved;
  std::memset(scratch, 0, sizeof(double) * static_cast<size_t>(2 * order + 2));
  free_from_pool(global, scratch);
}

// The residual shares of the dependencies z among the workspace's columns,
// read off the rows in the metric of its G: the rows centred within their
// informative strata after a conditional fit (the intercept position, not
// in the conditional likelihood, left out), else each row's intercept
// indicator of every linear predictor (one under several response
// functions) and its design row.
std::vector<double> read_workspace_residuals(ProcedureContext* c, const std::vector<std::vector<double>>& z,
                                             const std::vector<int32_t>& own, int32_t columns, bool several,
                                             int32_t g, bool products) {
  if (c->conditional) return read_conditional_dependence_residuals(c, z, own, columns, products);
  const int32_t intercepts = several ? 1 : std::max(g, 1);
  return read_dependence_residuals(
      c, z, own, columns, intercepts,
      [&](const double* x, int32_t i, double* row) {
        std::fill(row, row + columns, 0.0);
        if (!c->noint) row[i] = 1;
        for (int32_t t = intercepts; t < columns; ++t) row[t] = x[t - intercepts];
      },
      products);
}

}  // namespace

void setup_contrast_workspace(ProcedureContext* c) {
  HypothesisFields& h = *c->hypotheses;
  h = HypothesisFields{};
  DesignSpec* spec = c->contrast_spec;
  const DesignSpec* working = c->design->spec;
  if (spec == nullptr || working == nullptr) return;
  MemoryPool* pool = c->by_pool;
  const int32_t g = c->intercept_count;
  const bool several = c->nominal_response || c->unequal_slopes;

  // 1. The intercept design function.
  bool intercept_block = false;
  if (g > 1) {
    intercept_block = c->coding == 1;
    if (!several) widen_intercept_function(spec, g);
  }

  // 2. Sizes and the CONTRAST work arrays.
  const int32_t rf = several ? std::max(g, 1) : 1;
  const int32_t columns = working->total_columns + (several ? 1 : g);
  int32_t widest = 0;
  for (int32_t f = 0; f < working->function_count; ++f) widest = std::max(widest, working->functions[f].column_count);
  int32_t b = 0, most_rows = 0;
  for (const ContrastRequest* r = c->contrast_requests; r; r = r->next) {
    b = std::max(b, r->slot3_count);
    most_rows = std::max(most_rows, std::max(r->row_structure_count, 1));
  }
  const int64_t K = static_cast<int64_t>(rf) * std::max(widest, most_rows);
  const int64_t vector_length = std::max<int64_t>(K, c->parameter_count) + 1;
  h.parameter_count = c->parameter_count;
  h.largest_term_count = b;
  h.functions_per_row = rf;
  h.row_capacity = static_cast<int32_t>(K);
  h.coefficient_row = take_zeroed_array<double>(pool, std::max<int64_t>(int64_t{b} * rf, 1));
  h.term_functions = take_zeroed_array<int32_t>(pool, std::max(b, 1));
  h.tolerances = take_zeroed_array<double>(pool, vector_length);
  h.sweep_work = take_zeroed_array<double>(pool, vector_length);
  h.sweep_status = take_zeroed_array<char>(pool, vector_length);
  h.row_flags = take_zeroed_array<int32_t>(pool, std::max<int64_t>(K, 1));

  // 3. G of order c in the leading triangle of the order-2c bordered matrix.
  MemoryPool* global = g_service_vector->global_pool;
  const int64_t n2 = 2 * static_cast<int64_t>(columns);
  auto* bordered = static_cast<double*>(take_zeroed(global, checked_bytes(packed_size(n2), 8)));
  auto* status = static_cast<char*>(take_zeroed(global, n2 + 1));
  if (several) {
    accumulate_design_crossproducts(c, 1);
    if (c->pass->crossproducts != nullptr && c->pass->crossproduct_order == columns)
      std::memcpy(bordered, c->pass->crossproducts, sizeof(double) * static_cast<size_t>(packed_size(columns)));
  } else {
    information_at_intercepts(c, columns, bordered);
  }

  // In a conditional analysis G is the cross-products of the columns centred
  // within their informative strata (the conditional likelihood's metric at
  // zero slopes), with the intercept's row and column 0: the information at
  // the intercepts, formed from the columns as they stand, loses a column
  // with a large origin (which the strata absorb) to rounding.
  if (c->conditional && columns > 1) {
    const int32_t L = std::min(working->total_columns, columns - 1);
    const std::vector<double> centred = centred_crossproducts(c, L);
    std::fill(bordered, bordered + packed_size(columns), 0.0);
    for (int64_t i = 0; i < L; ++i)
      for (int64_t j = 0; j <= i; ++j) bordered[packed_size(i + 1) + j + 1] = centred[static_cast<size_t>(i * L + j)];
  }
  // G as it stands, from which each dependence is solved on its own terms.
  const std::vector<double> unscaled(bordered, bordered + packed_size(columns));

  // G is swept with each column scaled by a power of two that brings its
  // diagonal near 1 (exact): H's entries are then free of the columns'
  // units while small ones are judged, and are put back in those units
  // after.
  std::vector<int> shift(static_cast<size_t>(columns), 0);
  // The columns' scales, in which the estimability test measures each
  // coefficient of a row.
  std::vector<double> scale(static_cast<size_t>(columns), 1.0);
  for (int64_t i = 0; i < columns; ++i) {
    const double d = bordered[packed_size(i) + i];
    if (std::isfinite(d) && d > 0) scale[static_cast<size_t>(i)] = std::sqrt(d);
    int e = 0;
    if (std::isfinite(d) && d > 0) std::frexp(d, &e);
    shift[static_cast<size_t>(i)] = -e / 2;
  }
  for (int64_t i = 0; i < columns; ++i)
    for (int64_t j = 0; j <= i; ++j)
      bordered[packed_size(i) + j] =
          std::ldexp(bordered[packed_size(i) + j], shift[static_cast<size_t>(i)] + shift[static_cast<size_t>(j)]);

  // The scaled diagonal before the sweep: with the swept one, how
  // ill-determined each column is among the others.
  std::vector<double> unswept(static_cast<size_t>(columns), 0.0);
  for (int64_t i = 0; i < columns; ++i) unswept[static_cast<size_t>(i)] = bordered[packed_size(i) + i];

  // 4. Rows c..2c-1 receive the full rows of G.
  auto g_at = [&](int64_t i, int64_t j) { return i >= j ? bordered[packed_size(i) + j] : bordered[packed_size(j) + i]; };
  for (int64_t i = 0; i < columns; ++i)
    for (int64_t j = 0; j < columns; ++j) bordered[packed_size(columns + i) + j] = g_at(i, j);

  // 5-6. Tolerances and the sweep of G's pivots.
  auto* tolerances = static_cast<double*>(take_zeroed(global, 8 * (n2 + 1)));
  auto* work = static_cast<double*>(take_zeroed(global, 8 * (n2 + 1)));
  compute_sweep_tolerances(tolerances, bordered, columns, c->singular, g);
  std::memset(status, '0', static_cast<size_t>(n2));
  for (int32_t i = c->noint ? 1 : 0; i < columns; ++i)
    host_sweep_packed(bordered, i, static_cast<int32_t>(n2), status, work, tolerances[i]);

  // 7-9. Master H and its pivot record. H = G^- G is 1 on the diagonal of
  // every swept column, and the column of each column the sweep rejected
  // holds that column's dependence on the swept ones, solved on its own
  // terms with the allowance of each coefficient (dependence_solve.h), its
  // residual read off the rows. Every other entry is 0.
  auto* ws = static_cast<HypothesisWorkspace*>(take_zeroed(pool, sizeof(HypothesisWorkspace)));
  const int64_t cc = static_cast<int64_t>(columns) * columns;
  ws->spec = spec;
  ws->columns = columns;
  ws->h = take_zeroed_array<double>(pool, 2 * cc);
  ws->allowance = take_zeroed_array<double>(pool, std::max<int64_t>(cc, 1));
  ws->status = take_zeroed_array<int32_t>(pool, 2 * static_cast<int64_t>(columns));
  ws->scale = take_zeroed_array<double>(pool, std::max<int64_t>(columns, 1));
  std::copy(scale.begin(), scale.end(), ws->scale);
  ws->tolerance = 1e-8;
  ws->intercept_block = intercept_block ? 1 : 0;
  double* master = ws->h + cc;
  const int64_t start = c->noint ? 1 : 0;
  std::vector<char> role(static_cast<size_t>(columns), ' ');
  bool any_rejected = false;
  for (int64_t k = start; k < columns; ++k) {
    if (status[k] == '1') {
      master[k * columns + k] = 1.0;
      role[static_cast<size_t>(k)] = kDependenceTerm;
    } else if (unswept[static_cast<size_t>(k)] > 0) {
      role[static_cast<size_t>(k)] = kDependenceDependent;
      any_rejected = true;
    }
  }
  if (any_rejected) {
    if (!within_memory_budget(c, dependence_solve_need(role))) host_stop_procedure(kStopMemoryExhausted, 0);
    std::vector<double> coefficients(static_cast<size_t>(packed_size(columns)), 0.0),
        allowances(static_cast<size_t>(packed_size(columns)), 0.0);
    solve_dependences(unscaled.data(), columns, role.data(),
                      [&](const std::vector<std::vector<double>>& z, const std::vector<int32_t>& own, bool products) {
                        return read_workspace_residuals(c, z, own, columns, several, g, products);
                      },
                      coefficients.data(), allowances.data());
    for (int64_t k = start; k < columns; ++k) {
      if (role[static_cast<size_t>(k)] != kDependenceDependent) continue;
      for (int64_t i = start; i < columns; ++i) {
        if (role[static_cast<size_t>(i)] != kDependenceTerm) continue;
        const int64_t hi = std::max(i, k), lo = std::min(i, k);
        master[i * columns + k] = packed_dependency_coefficient(coefficients.data(), static_cast<int32_t>(k),
                                                                static_cast<int32_t>(i));
        ws->allowance[i * columns + k] = allowances[static_cast<size_t>(packed_size(hi) + lo)];
      }
    }
  }
  for (int32_t i = 0; i < columns; ++i) ws->status[columns + i] = status[i] == '1' ? 1 : 0;

  free_from_pool(global, work);
  free_from_pool(global, tolerances);
  free_from_pool(global, status);
  free_from_pool(global, bordered);
  h.workspace = ws;
}
