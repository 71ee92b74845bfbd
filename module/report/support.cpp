// Shared helpers of the result tables: the table-definition protocol, text
// buffers, effect blocks and the per-fit arrays.
#include "module/report/support.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/frame/text.h"
#include "module/model/parameter_names.h"
#include "module/model/design_records.h"
#include "module/numeric/sweep.h"
#include "module/numeric/dependence_product.h"
#include "module/numeric/expow.h"
#include "module/data/fit_fields.h"
#include "module/model/design_object.h"
#include "module/model/slopes_layout.h"
#include "module/report/report_fields.h"
#include "module/frame/survey_record.h"
#include "module/data/response_levels.h"
#include <vector>

namespace report {

double missing() { return numeric_missing_value(); }
double not_applicable() { return std::bit_cast<double>(0xFFFFD20000000000ull); }
double missing_i() { return std::bit_cast<double>(0xFFFFB60000000000ull); }

OutputObject* create_table(ProcedureContext* c, const char* name, HostString* label, int32_t extra_count,
                           OutputAttribute* extra) {
  return create_named_object(c->root_output, "data", name, label, extra_count, extra);
}

void add_column(OutputObject* table, int32_t type, HostString* name, HostString* label, int32_t width,
                const void* bound, const char* role, int32_t format_width) {
  OutputAttribute it[8];
  int32_t n = 0;
  item_int(&it[n++], ATTR_COLUMN_TYPE, type);
  item_host_string(&it[n++], ATTR_NAME, name);
  if (label) item_host_string(&it[n++], ATTR_LABEL, label);
  if (type == COLUMN_TEXT) item_int(&it[n++], ATTR_WIDTH, width > 0 ? width : 1);
  if (format_width > 0) item_int(&it[n++], ATTR_FORMAT_WIDTH, format_width);
  item_bound(&it[n++], ATTR_BOUND_ADDRESS, bound);
  if (role) item_host_string(&it[n++], ATTR_TEMPLATE, host_make_string(role, -1));
  send_object_message(table, MSG_ADD_COLUMN, n, it);
}

void end_columns(OutputObject* table) { send_object_message(table, MSG_END_COLUMNS, 0, nullptr); }

void end_columns(ProcedureContext* c, OutputObject* table) {
  if (const SurveyRecord* survey = c->survey_design; survey && survey->domain_columns)
    survey->operations->add_domain_columns(survey->state, table);
  end_columns(table);
}

void start_output(ProcedureContext* c, OutputObject* table, const char* template_path, int32_t extra_count,
                  OutputAttribute* extra) {
  c->report->output_handle = start_table_output(c->root_output, table, template_path, extra_count, extra);
}

void add_row(OutputObject* table) { send_object_message(table, MSG_ADD_ROW, 0, nullptr); }

void finish_output(ProcedureContext* c, OutputObject* table, OutputObject* title, OutputObject* second_title) {
  end_rows_and_finish(c->root_output, table, c->report->output_handle, title, second_title);
}

OutputObject* create_title(ProcedureContext* c, HostString* text, char justify, int32_t line_kind) {
  OutputAttribute it[7];
  item_counted_text(&it[0], ATTR_FAMILY, "template", 8);
  item_counted_text(&it[1], ATTR_KIND, "title", 5);
  item_object(&it[2], ATTR_NEW_OBJECT, nullptr);
  item_int(&it[3], ATTR_TAG_148, -1);
  item_int(&it[4], ATTR_LINE_KIND, line_kind);
  item_host_string(&it[5], ATTR_TEXT, text);
  item_char(&it[6], ATTR_JUSTIFY, justify);
  send_object_message(c->root_output, MSG_CREATE_OBJECT, 7, it);
  return it[2].value.object;
}

int32_t message_length(int32_t catalogue, int32_t number) {
  const char* text = nullptr;
  return static_cast<int32_t>(catalogue_text_or_stop(catalogue, number, &text));
}

void put_message(char* buffer, int32_t width, int32_t catalogue, int32_t number) {
  const char* text = nullptr;
  const int64_t length = catalogue_text_or_stop(catalogue, number, &text);
  put_padded_text(buffer, width, text, length);
}

const DesignSpec* working_spec(const ProcedureContext* c) { return c->design->spec; }

int32_t block_count(const ProcedureContext* c) {
  const DesignSpec* s = working_spec(c);
  return s ? s->function_count : 0;
}

const DesignFunction& block(const ProcedureContext* c, int32_t e) { return working_spec(c)->functions[e]; }

bool block_in_model(const ProcedureContext* c, int32_t e) {
  const FitFields& f = *c->fit;
  return f.effect_status == nullptr || f.effect_status[e] < '2';
}

bool split_partner_in_model(const ProcedureContext* c, int32_t e) {
  const SlopesLayout* layout = c->slopes_layout;
  if (layout == nullptr || layout->kinds == nullptr) return false;
  const int32_t kind = layout->kinds[e];
  if (kind == kSlopesSplitEqual) return e + 1 < block_count(c) && block_in_model(c, e + 1);
  if (kind == kSlopesSplitUnequal || kind == kSlopesSplitValues || kind == kSlopesSplitC)
    return e > 0 && block_in_model(c, e - 1);
  return false;
}

std::vector<char> functions_left_out(const ProcedureContext* c) {
  std::vector<char> out;
  if (!c->any_stepping || c->fit == nullptr || c->fit->effect_status == nullptr) return out;
  out.assign(static_cast<size_t>(block_count(c)), 0);
  for (int32_t e = 0; e < block_count(c); ++e) out[static_cast<size_t>(e)] = block_in_model(c, e) ? 0 : 1;
  return out;
}

int32_t block_first_parameter(const ProcedureContext* c, int32_t e) {
  const FitFields& f = *c->fit;
  if (f.effect_first_parameter && e < f.effect_count) return f.effect_first_parameter[e];
  return c->intercept_count + block(c, e).first_column;
}

int32_t block_functions(const ProcedureContext* c, int32_t e) {
  if (!c->unequal_slopes || c->intercept_count < 2) return 1;
  const int32_t columns = block(c, e).column_count;
  return columns > 0 ? std::max(1, block_parameter_count(c, e) / columns) : c->intercept_count;
}

int32_t block_parameter_count(const ProcedureContext* c, int32_t e) {
  const FitFields& f = *c->fit;
  if (f.effect_parameter_count && e < f.effect_count) return f.effect_parameter_count[e];
  return block(c, e).column_count;
}

std::string_view block_name(const ProcedureContext* c, int32_t e) {
  const char* name = block(c, e).name;
  return name ? std::string_view(name) : std::string_view();
}

std::string_view level_text(const ProcedureContext* c, int32_t variable, int32_t level) {
  const DesignVariable& v = working_spec(c)->classes[variable];
  if (!v.level_texts || level < 0 || level >= v.level_count || !v.level_texts[level]) return {};
  const char* text = v.level_texts[level];
  int64_t length = static_cast<int64_t>(std::strlen(text));
  if (v.formatted_width > 0 && length > v.formatted_width) length = v.formatted_width;
  // Level texts are right- or left-aligned in their field; show them trimmed.
  int64_t start = 0;
  while (start < length && text[start] == ' ') ++start;
  const int64_t end = get_trimmed_length(text, length);
  return std::string_view(text + start, static_cast<size_t>(end > start ? end - start : 0));
}

int32_t reference_level(const DesignVariable& v) {
  if (v.ref_index == kRefFirst) return 0;
  if (v.ref_index >= 0 && v.ref_index < v.level_count) return v.ref_index;
  return v.level_count - 1;
}

std::string_view parameter_name(const ProcedureContext* c, int32_t i) {
  const ParameterNameRecord* r = c->fit->parameter_names;
  if (r && r[i].text) return std::string_view(r[i].text, static_cast<size_t>(r[i].length));
  const auto* names = static_cast<const ParameterText*>(c->parameter_names);
  if (names && names[i].text) return std::string_view(names[i].text, static_cast<size_t>(names[i].length));
  return {};
}

std::string_view parameter_label(const ProcedureContext* c, int32_t i) {
  const auto* labels = static_cast<const ParameterText*>(c->parameter_labels);
  if (labels && labels[i].text && labels[i].length > 0)
    return std::string_view(labels[i].text, static_cast<size_t>(labels[i].length));
  return {};
}

char membership(const ProcedureContext* c, int32_t i) {
  return c->fit->flag_strings ? c->fit->flag_strings[i] : '1';
}

double dependency_coefficient(const double* swept, int32_t k, int32_t j) {
  // The packed triangle keeps one entry per pair: row k's for an earlier
  // swept pivot, the swept row's (of opposite sign) for a later one.
  return k >= j ? swept[static_cast<int64_t>(k) * (k + 1) / 2 + j] : -swept[static_cast<int64_t>(j) * (j + 1) / 2 + k];
}

namespace {

// The dependencies the estimability checks read: a conditional fit's are
// those of its own likelihood.
const double* fit_dependencies(const ProcedureContext* c) {
  const FitFields& f = *c->fit;
  return c->conditional ? f.conditional_dependencies : f.saved_matrix;
}

}  // namespace

// The coefficients that express parameter k, which the fit left
// unestimated, through the parameters of the model from `first` on that
// `status` marks swept. A coefficient carries the ratio of two columns'
// units, so rounding is told from a dependency by what its column adds to
// the dependence, never by its size: the coefficient times the column's
// scale, against the largest such term, column k's own included. The scale
// is the square root of the column's diagonal in the matrix the sweep
// started from: the information of an unconditional fit, the centred
// cross-products that a conditional fit's dependencies were swept from.
// One below a share of the largest that grows with the column's variance
// inflation (1e6 rounding units times it, at most 1e-6) is the sweep's
// rounding (powers of a CLASS variable's values under POLY coding spread it
// over every other column, each ill-determined) and reads 0. A stored model (INMODEL=) keeps no
// scales: its rows hold only the coefficients the fitting step kept by this
// same test, and every one stands. A matrix a conditional fit sweeps on
// the spot (its collinearity check) is measured by its own swept diagonal
// (a swept column's scale is 1 / sqrt of it), and a coefficient below
// 1e-10 of the largest there reads 0.
std::vector<double> dependency_row(const ProcedureContext* c, const char* status, const double* swept, int32_t k,
                                   int32_t first) {
  const int32_t p = c->parameter_count;
  const FitFields& f = *c->fit;
  const bool stored = c->inmodel_data_set != nullptr;
  const double* diagonal =
      c->conditional ? (swept == f.conditional_dependencies ? f.conditional_diagonal : nullptr) : f.saved_diagonal;
  std::vector<double> row(static_cast<size_t>(p), 0.0), size(static_cast<size_t>(p), 0.0);
  double largest = diagonal != nullptr ? std::sqrt(std::max(diagonal[k], 0.0)) : 0.0;
  for (int32_t j = first; j < p; ++j) {
    if (j == k || status[j] != '1' || membership(c, j) == '2') continue;
    row[static_cast<size_t>(j)] = dependency_coefficient(swept, k, j);
    double scale;
    if (diagonal != nullptr) {
      scale = std::sqrt(std::max(diagonal[j], 0.0));
    } else {
      const double d = swept[static_cast<int64_t>(j) * (j + 3) / 2];
      scale = std::isfinite(d) && d > 0 ? 1.0 / std::sqrt(d) : 1.0;
    }
    size[static_cast<size_t>(j)] = std::fabs(row[static_cast<size_t>(j)]) * scale;
    largest = std::max(largest, size[static_cast<size_t>(j)]);
  }
  if (stored || !(largest > 0) || !std::isfinite(largest)) return row;
  for (int32_t j = first; j < p; ++j) {
    const double share = diagonal != nullptr
                             ? rounding_share(swept[static_cast<int64_t>(j) * (j + 3) / 2], diagonal[j], 1e-6)
                             : 1e-10;
    if (size[static_cast<size_t>(j)] <= share * largest) row[static_cast<size_t>(j)] = 0.0;
  }
  return row;
}

bool combination_estimable(const ProcedureContext* c, const double* l) {
  const FitFields& f = *c->fit;
  const char* status = c->parameter_status;
  const double* swept = fit_dependencies(c);
  if (status == nullptr || swept == nullptr || l == nullptr) return true;
  const int32_t p = c->parameter_count;
  const int32_t first = c->noint ? c->intercept_count : 0;
  for (int32_t i = 0; i < p; ++i)
    if (std::isnan(l[i])) return false;
  // Under equality constraints the saved matrix is not the plain sweep: a
  // combination that uses a parameter the fit set to 0 is not estimable.
  if (f.constraint_rows != nullptr) {
    for (int32_t k = 0; k < p; ++k)
      if (l[k] != 0 && status[k] == '0') return false;
    return true;
  }
  for (int32_t k = first; k < p; ++k) {
    if (status[k] != '0' || membership(c, k) == '2') continue;
    // z has 1 at k and minus the sweep's coefficients at the swept
    // parameters of the model. A parameter the sweep rejected holds them
    // for the earlier ones only; one fixed at 0 before the sweep (a column
    // of an empty level) was regressed on every swept parameter, the later
    // ones included.
    // The product with z is judged against the size of its own terms
    // (each in the units of column k), so that neither the columns' units
    // nor the size of the other entries of l decide it.
    double dot = l[k], terms = std::fabs(l[k]);
    const std::vector<double> coefficients = dependency_row(c, status, swept, k, first);
    for (int32_t j = first; j < p; ++j) {
      const double coefficient = coefficients[static_cast<size_t>(j)];
      if (coefficient == 0.0) continue;
      dot -= l[j] * coefficient;
      terms += std::fabs(l[j] * coefficient);
    }
    if (beyond_rounding(dot, terms)) return false;
  }
  return true;
}

int32_t keep_estimable_rows(const ProcedureContext* c, double* l, int32_t count, int32_t p) {
  const FitFields& f = *c->fit;
  const char* status = c->parameter_status;
  const double* swept = fit_dependencies(c);
  if (status == nullptr || swept == nullptr || l == nullptr || count <= 0 || p != c->parameter_count ||
      f.constraint_rows != nullptr)
    return count;
  const int32_t first = c->noint ? c->intercept_count : 0;
  // Each product of a row with a null vector is measured in the columns'
  // scales (those the dependencies were judged in), against the row's size
  // as it came: a row entry l_i counts as l_i / s_i, a null vector's entry
  // z_i as z_i s_i / s_k. A row that reaches a dependence only through a
  // column in large units is then caught in any units, and the rounding a
  // row picks up from the eliminations never becomes a pivot. The product
  // is also measured as it stands, against the row's and the null vector's
  // largest entries (each at least 1): a column whose share of an exact
  // dependence is small in the columns' scales but whole in the row's own
  // is caught too. Either measure above 1e-8 makes the row a pivot.
  const double* diagonal = c->conditional ? f.conditional_diagonal : f.saved_diagonal;
  std::vector<double> scale(static_cast<size_t>(p), 1.0);
  if (diagonal != nullptr && c->inmodel_data_set == nullptr)
    for (int32_t i = 0; i < p; ++i)
      if (std::isfinite(diagonal[i]) && diagonal[i] > 0) scale[static_cast<size_t>(i)] = std::sqrt(diagonal[i]);
  auto row = [&](int32_t r) { return l + static_cast<int64_t>(r) * p; };
  std::vector<double> row_size(static_cast<size_t>(count), 0.0), row_largest(static_cast<size_t>(count), 1.0);
  for (int32_t r = 0; r < count; ++r)
    for (int32_t i = 0; i < p; ++i) {
      row_size[static_cast<size_t>(r)] =
          std::max(row_size[static_cast<size_t>(r)], std::fabs(row(r)[i]) / scale[static_cast<size_t>(i)]);
      row_largest[static_cast<size_t>(r)] = std::max(row_largest[static_cast<size_t>(r)], std::fabs(row(r)[i]));
    }
  // The null vectors z, one per parameter the sweep left unestimated, each
  // with the scale of its own column.
  std::vector<std::vector<double>> z;
  std::vector<double> own;
  for (int32_t k = first; k < p; ++k) {
    if (status[k] != '0' || membership(c, k) == '2') continue;
    std::vector<double> v = dependency_row(c, status, swept, k, first);
    for (double& x : v) x = -x;
    v[static_cast<size_t>(k)] = 1;
    z.push_back(std::move(v));
    own.push_back(scale[static_cast<size_t>(k)]);
  }
  std::vector<char> active(static_cast<size_t>(count), 1);
  for (size_t n = 0; n < z.size(); ++n) {
    const std::vector<double>& v = z[n];
    double zscale = 0, zlargest = 1;
    for (int32_t i = 0; i < p; ++i) {
      zscale = std::max(zscale, std::fabs(v[static_cast<size_t>(i)]) * scale[static_cast<size_t>(i)] / own[n]);
      zlargest = std::max(zlargest, std::fabs(v[static_cast<size_t>(i)]));
    }
    int32_t pivot = -1;
    double best = 0;
    std::vector<double> dots(static_cast<size_t>(count), 0.0);
    for (int32_t r = 0; r < count; ++r) {
      if (!active[static_cast<size_t>(r)] || !(row_size[static_cast<size_t>(r)] > 0)) continue;
      double dot = 0;
      for (int32_t i = 0; i < p; ++i) dot += row(r)[i] * v[static_cast<size_t>(i)];
      dots[static_cast<size_t>(r)] = dot;
      const double size = std::max(std::fabs(dot) / (own[n] * row_size[static_cast<size_t>(r)] * zscale),
                                   std::fabs(dot) / (row_largest[static_cast<size_t>(r)] * zlargest));
      if (size > 1e-8 && size > best) {
        best = size;
        pivot = r;
      }
    }
    if (pivot < 0) continue;
    for (int32_t r = 0; r < count; ++r) {
      if (r == pivot || !active[static_cast<size_t>(r)] || dots[static_cast<size_t>(r)] == 0) continue;
      const double factor = dots[static_cast<size_t>(r)] / dots[static_cast<size_t>(pivot)];
      for (int32_t i = 0; i < p; ++i) row(r)[i] -= factor * row(pivot)[i];
    }
    active[static_cast<size_t>(pivot)] = 0;
  }
  int32_t kept = 0;
  for (int32_t r = 0; r < count; ++r) {
    if (!active[static_cast<size_t>(r)]) continue;
    if (kept != r) std::memmove(row(kept), row(r), sizeof(double) * static_cast<size_t>(p));
    ++kept;
  }
  return kept;
}

bool prediction_row_estimable(const ProcedureContext* c, const double* x) {
  if (c->parameter_status == nullptr || c->fit == nullptr || c->fit->saved_matrix == nullptr || x == nullptr) return true;
  const int32_t v = c->intercept_count, m = c->slope_column_count, p = c->parameter_count;
  if (p <= 0) return true;
  // Without a parameter the fit left unestimated every row is estimable.
  bool any_unestimated = false;
  for (int32_t k = c->noint ? v : 0; k < p && !any_unestimated; ++k) any_unestimated = c->parameter_status[k] == '0';
  if (!any_unestimated) return true;
  const bool several = c->model_code >= 4 && c->model_code <= 6;
  const int32_t* counts = c->fit->column_parameter_counts;
  // Parameters of design column t: one per response function in the plain
  // generalized-logit layout and for an unequal slope, else one shared.
  auto per_column = [&](int32_t t) {
    if (several) return c->model_code == 4 && c->slopes_layout == nullptr ? v : (counts ? counts[t] : 1);
    if (c->unequal_slopes) return counts ? counts[t] : v;
    return 1;
  };
  std::vector<double> l(static_cast<size_t>(p));
  for (int32_t i = 0; i < std::max(v, 1); ++i) {
    std::fill(l.begin(), l.end(), 0.0);
    if (!c->noint && i < p) l[static_cast<size_t>(i)] = 1;
    int32_t q = v;
    for (int32_t t = 0; t < m && q < p; ++t) {
      const int32_t n = per_column(t);
      if (n <= 0) continue;
      if (n == v && v > 1) {
        if (q + i < p) l[static_cast<size_t>(q + i)] = x[t];
      } else {
        const double* mult = several || c->unequal_slopes ? slope_multipliers(c, t) : nullptr;
        l[static_cast<size_t>(q)] = mult != nullptr ? x[t] * mult[i] : x[t];
      }
      q += n;
    }
    if (!combination_estimable(c, l.data())) return false;
  }
  return true;
}

namespace {
MemoryPool* array_pool(ProcedureContext* c) {
  if (c->fit_pool) return c->fit_pool;
  if (c->by_pool) return c->by_pool;
  return c->step_pool;
}
template <typename T>
T* take(MemoryPool* pool, int64_t n) {
  return static_cast<T*>(pool_alloc_zeroed(pool, static_cast<int64_t>(sizeof(T)) * (n > 0 ? n : 1)));
}
}  // namespace

void ensure_fit_arrays(ProcedureContext* c) {
  ReportFields& r = *c->report;
  MemoryPool* pool = array_pool(c);
  const int32_t p = c->parameter_count;
  const int32_t blocks = block_count(c);
  if (r.array_pool != pool || r.array_capacity < p || r.std_errors == nullptr) {
    const int64_t n = p + 1;
    r.std_errors = take<double>(pool, n);
    r.wald_chisq = take<double>(pool, n);
    r.wald_pvalue = take<double>(pool, n);
    r.workspace = take<double>(pool, n * (n + 1) / 2);
    r.tolerances = take<double>(pool, n);
    r.sweep_work = take<double>(pool, n);
    r.sweep_status = take<char>(pool, n + 1);
    r.array_capacity = p;
    r.type3_capacity = 0;
  }
  if (r.array_pool != pool || r.type3_capacity < blocks || r.type3_wald_results == nullptr) {
    r.type3_wald_results = take<double>(pool, 3 * static_cast<int64_t>(blocks > 0 ? blocks : 1));
    r.type3_capacity = blocks;
  }
  r.array_pool = pool;
}

double* chisq_row(ProcedureContext* c) {
  if (c->chisq_row == nullptr) {
    const int32_t levels = c->fit->level_count > 0 ? c->fit->level_count : c->intercept_count + 1;
    const int64_t n = levels + 1 > 14 ? levels + 1 : 14;
    MemoryPool* pool = c->step_pool ? c->step_pool : array_pool(c);
    c->chisq_row = static_cast<ChiSqRow*>(pool_alloc_zeroed(pool, 8 * n));
  }
  return c->chisq_row->element;
}


}  // namespace report
