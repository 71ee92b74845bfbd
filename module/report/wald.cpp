// Wald tests by the bordered sweep: the covariance of the estimates bordered
// by the estimate vector is swept on the pivots of a hypothesis; minus the
// corner is the chi-square and the accepted pivots its degrees of freedom.
// Also the special missing values of result cells and the note senders.
#include <bit>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "module/fit/design_pivots.h"
#include "module/frame/host_access.h"
#include "module/model/design_records.h"
#include "module/numeric/chisq.h"
#include "module/numeric/expow.h"
#include "module/numeric/packed.h"
#include "module/numeric/products.h"
#include "module/numeric/sweep.h"
#include "module/report/report.h"
#include "module/report/support.h"
#include "module/report/report_fields.h"

using namespace report;

double get_special_missing_i() { return std::bit_cast<double>(0xFFFFB60000000000ull); }
double get_special_missing_a() { return std::bit_cast<double>(0xFFFFBE0000000000ull); }

double compute_clamped_exp_limit(double source, double bound) {
  if (std::isnan(source)) return missing();
  if (source > bound) return get_special_missing_i();
  return compute_exp_checked(source);
}

// After the bordered sweep of [L V L' | L b] accepted `df` of the D rows of
// l: when fewer than the rows that are independent over the estimated
// parameters, sweeps those rows again from `unswept`, each while its pivot
// stays positive. A covariance with a direction of huge variance (estimates
// that run away in a cell without one of the response levels) puts the
// other pivots below tolerances taken from the diagonal, although the
// hypothesis has all its degrees of freedom. The number of rows swept.
static int32_t sweep_independent_rows(const double* l, int32_t D, int32_t p, const double* unswept, double* bordered,
                                      char* status, double* work, int32_t df) {
  if (df >= D) return df;
  // Independence by Gram-Schmidt on the rows themselves, with a relative
  // tolerance far above rounding.
  std::vector<double> basis, v(static_cast<size_t>(p));
  std::vector<char> independent(static_cast<size_t>(D), '0');
  int32_t rank = 0;
  for (int32_t j = 0; j < D; ++j) {
    std::copy(l + static_cast<int64_t>(j) * p, l + static_cast<int64_t>(j + 1) * p, v.begin());
    double norm = 0;
    for (double x : v) norm += x * x;
    for (int32_t b = 0; b < rank; ++b) {
      const double* u = basis.data() + static_cast<int64_t>(b) * p;
      double dot = 0;
      for (int32_t i = 0; i < p; ++i) dot += u[i] * v[static_cast<size_t>(i)];
      for (int32_t i = 0; i < p; ++i) v[static_cast<size_t>(i)] -= dot * u[i];
    }
    double rest = 0;
    for (double x : v) rest += x * x;
    if (!(rest > 1e-16 * norm) || !(norm > 0)) continue;
    for (double& x : v) x /= std::sqrt(rest);
    basis.insert(basis.end(), v.begin(), v.end());
    independent[static_cast<size_t>(j)] = '1';
    ++rank;
  }
  if (rank <= df) return df;
  const int64_t order = static_cast<int64_t>(D) + 1;
  std::copy(unswept, unswept + order * (order + 1) / 2, bordered);
  return sweep_determined_pivots(bordered, static_cast<int32_t>(order), D, independent.data(), status, work, 0.0);
}

// The Wald chi-square of the D rows l (p values each) by the bordered sweep
// of [L V L' | L b]; the pivots the sweep accepts are the degrees of freedom.
void rows_wald_test(ProcedureContext* c, double* l, int32_t D, int32_t p, MemoryPool* pool, double* triple) {
  const int64_t order = static_cast<int64_t>(D) + 1;
  auto* bordered = static_cast<double*>(pool_alloc_zeroed(pool, 8 * (order * (order + 1) / 2)));
  auto* work = static_cast<double*>(pool_alloc_zeroed(pool, 8 * (std::max<int64_t>(p, D) + 1)));
  auto* tolerances = static_cast<double*>(pool_alloc_zeroed(pool, 8 * order));
  auto* status = static_cast<char*>(pool_alloc_zeroed(pool, order + 1));
  // A parameter the fit set to 0 holds no estimate nor covariance: an
  // estimable row reads the same through the others.
  for (int32_t j = 0; j < D; ++j) {
    double* lj = l + static_cast<int64_t>(j) * p;
    for (int32_t i = 0; i < p; ++i)
      if (c->parameter_status[i] == '0') lj[i] = 0.0;
    bordered[static_cast<int64_t>(D) * (D + 1) / 2 + j] = compute_dot_product(lj, c->estimates, p);
  }
  compute_packed_quadratic_form(c->covariance, p, l, D, bordered, work, 0);
  const std::vector<double> unswept(bordered, bordered + order * (order + 1) / 2);
  compute_sweep_tolerances(tolerances, bordered, D, c->singular, 0);
  std::memset(status, '0', static_cast<size_t>(order));
  int32_t df = 0;
  for (int32_t j = 0; j < D; ++j) {
    host_sweep_packed(bordered, j, static_cast<int32_t>(order), status, work, tolerances[j]);
    df += status[j] == '1';
  }
  df = sweep_independent_rows(l, D, p, unswept.data(), bordered, status, work, df);
  triple[0] = df > 0 ? -bordered[order * (order + 1) / 2 - 1] : -0.0;
  triple[1] = df > 0 ? compute_chisq_upper_prob(triple[0], df) : missing();
  triple[2] = df;
  free_from_pool(pool, status);
  free_from_pool(pool, tolerances);
  free_from_pool(pool, work);
  free_from_pool(pool, bordered);
}

bool reduced_parameter_wald(ProcedureContext* c, const uint8_t* chosen, double* triple) {
  const int32_t p = c->parameter_count;
  std::vector<double> l;
  int32_t rows = 0;
  for (int32_t k = 0; k < p; ++k) {
    if (!chosen[k] || (c->parameter_status[k] != '1' && c->parameter_status[k] != '0')) continue;
    l.resize(l.size() + static_cast<size_t>(p), 0.0);
    l[static_cast<size_t>(rows) * p + static_cast<size_t>(k)] = 1;
    ++rows;
  }
  const int32_t kept = rows > 0 ? keep_estimable_rows(c, l.data(), rows, p) : 0;
  if (kept == rows) return false;
  MemoryPool* pool = c->report->array_pool ? static_cast<MemoryPool*>(c->report->array_pool) : c->fit_pool;
  rows_wald_test(c, l.data(), kept, p, pool, triple);
  return true;
}

void compute_type3_wald_tests(ProcedureContext* c) {
  ensure_fit_arrays(c);
  ReportFields& r = *c->report;
  const int32_t p = c->parameter_count;
  const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
  const int64_t order = p + 1;
  const int64_t size = order * (order + 1) / 2;
  // Bordered matrix: covariance rows, then the estimates and a zero corner.
  double* bordered = r.workspace;
  std::memcpy(bordered, c->covariance, sizeof(double) * static_cast<size_t>(tri));
  std::memcpy(bordered + tri, c->estimates, sizeof(double) * static_cast<size_t>(p));
  bordered[size - 1] = 0;
  MemoryPool* pool = r.array_pool ? static_cast<MemoryPool*>(r.array_pool) : c->fit_pool;
  double* scratch = static_cast<double*>(pool_alloc_zeroed(pool, 8 * size));
  for (int32_t i = 0; i < p; ++i) r.tolerances[i] = c->covariance[static_cast<int64_t>(i) * (i + 3) / 2];
  std::vector<uint8_t> chosen(static_cast<size_t>(p), 0);
  for (int32_t e = 0; e < block_count(c); ++e) {
    if (!block_in_model(c, e)) continue;
    double* triple = r.type3_wald_results + 3 * static_cast<int64_t>(e);
    const int32_t first = block_first_parameter(c, e);
    const int32_t count = block_parameter_count(c, e);
    if (count <= 0) {
      triple[0] = -0.0;
      triple[1] = missing();
      triple[2] = 0;
      continue;
    }
    // An effect whose parameters reach a direction the fit does not
    // determine (an empty cell, a level without used rows, an effect
    // constant within every stratum) is tested on the determined part of
    // its hypothesis only. Which parameter of a dependent set the sweep set
    // to 0 follows the order of the effects and the coding; the determined
    // part does not, so every order and coding test the same hypothesis.
    // Effect selection decides on these tests too.
    std::fill(chosen.begin(), chosen.end(), 0);
    std::fill(chosen.begin() + first, chosen.begin() + std::min(first + count, p), 1);
    if (reduced_parameter_wald(c, chosen.data(), triple)) continue;
    std::memcpy(scratch, bordered, sizeof(double) * static_cast<size_t>(size));
    std::memset(r.sweep_status, '0', static_cast<size_t>(order));
    int32_t df = 0, estimated = 0;
    for (int32_t k = first; k < first + count && k < p; ++k) {
      if (c->parameter_status[k] != '1') continue;
      ++estimated;
      host_sweep_packed(scratch, k, static_cast<int32_t>(order), r.sweep_status, r.sweep_work,
                        r.tolerances[k] * c->singular);
      if (r.sweep_status[k] == '1') ++df;
    }
    // The estimated parameters of the effect are independent: a pivot
    // below its tolerance is that of a direction whose variance swamps
    // the others' (estimates that run away), not a dependency.
    if (df < estimated) {
      std::memcpy(scratch, bordered, sizeof(double) * static_cast<size_t>(size));
      std::vector<char> pivots(static_cast<size_t>(p), '0');
      for (int32_t k = first; k < first + count && k < p; ++k) pivots[static_cast<size_t>(k)] = c->parameter_status[k];
      df = sweep_determined_pivots(scratch, static_cast<int32_t>(order), p, pivots.data(), r.sweep_status,
                                   r.sweep_work, 0.0);
    }
    triple[0] = -scratch[size - 1];
    triple[1] = df > 0 ? compute_chisq_upper_prob(triple[0], df) : missing();
    triple[2] = df;
  }
  free_from_pool(pool, scratch);
}

int32_t print_output_note(OutputObject* object, HostString* key, HostString* text, int32_t kind) {
  (void)key;  // the key names the note inside the program only
  return add_note(object, text, kind, 'c');
}

int32_t print_output_note_alt(OutputObject* object, HostString* key, HostString* text, int32_t kind) {
  (void)key;
  return add_note(object, text, kind, 'l');
}

void print_equation_table(ProcedureContext* c, const char* status, const double* swept) {
  const int32_t g = c->intercept_count, p = c->parameter_count;
  const int32_t f = g;
  const int32_t s0 = c->noint ? f : 0;
  const int32_t last = c->unequal_slopes ? p - 1 : f + c->slope_column_count - 1;
  OutputAttribute it[6];
  item_counted_text(&it[0], ATTR_FAMILY, "ulk", 3);
  item_counted_text(&it[1], ATTR_KIND, "equation", 8);
  item_object(&it[2], ATTR_NEW_OBJECT, nullptr);
  item_int(&it[3], ATTR_TAG_148, -1);
  item_host_string(&it[4], ATTR_TEMPLATE, host_make_string("Vrel.Pelkanor.Equation", -1));
  item_host_string(&it[5], ATTR_NAME, host_make_string("Linear", -1));
  send_object_message(c->root_output, MSG_CREATE_OBJECT, 6, it);
  OutputObject* equation = it[2].value.object;
  auto name_of = [&](int32_t i) {
    std::string_view n = parameter_name(c, i);
    if (n.empty()) return host_make_format_string("Param%i", -1, i + 1);
    return host_make_string(n.data(), static_cast<int64_t>(n.size()));
  };
  for (int32_t k = f; k <= last && k < p; ++k) {
    if (status[k] == '1' || membership(c, k) > '1') continue;
    OutputAttribute term[2];
    item_host_string(&term[0], ATTR_TERM_NAME, name_of(k));
    item_double(&term[1], ATTR_TERM_COEFFICIENT, 0.0);
    send_object_message(equation, MSG_ADD_TERM, 2, term);
    // A column fixed at 0 before the sweep (an empty level) depends on
    // later parameters too.
    const std::vector<double> coefficients = parameter_dependence(c, status, swept, k, s0).coefficients;
    for (int32_t l = s0; l < p; ++l) {
      if (l == k || status[l] == '0') continue;
      double coefficient = coefficients[static_cast<size_t>(l)];
      if (coefficient == 0.0) continue;
      HostString* name = name_of(l);
      OutputAttribute entry[3];
      item_int(&entry[0], 211, 1);
      set_item(&entry[1], 365, ITEM_VALUES)->value.pointer = &coefficient;
      set_item(&entry[2], 299, ITEM_SLOT)->value.pointer = &name;
      send_object_message(equation, MSG_ADD_ENTRY, 3, entry);
    }
  }
  release_output_object(equation);
}
