// Shared helpers of the result tables: the table-definition protocol, text
// buffers, effect blocks and the per-fit arrays.
#include "module/report/support.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "module/frame/host_access.h"
#include "module/frame/text.h"
#include "module/model/parameter_names.h"
#include "module/model/design_records.h"
#include "module/numeric/packed.h"
#include "module/numeric/sweep.h"
#include "module/numeric/dependence_product.h"
#include "module/numeric/expow.h"
#include "module/data/dependence_rows.h"
#include "module/data/fit_fields.h"
#include "module/model/design_object.h"
#include "module/model/slopes_layout.h"
#include "module/report/report_fields.h"
#include "module/frame/survey_record.h"
#include "module/data/response_levels.h"
#include <vector>

namespace report {

// Builds result tables by sending messages to output objects, and answers the questions about the
// fitted model that those tables raise. A table passes through create_table, add_column,
// end_columns, start_output, add_row and finish_output in that order, with the output handle kept
// in c->report between start and finish. The estimability checks share one path:
// parameter_dependence reads a dependence from the packed matrix, row_against_dependence
// multiplies a row by its null vector, and the callers judge the product. Work arrays are
// allocated from the context's pools on first need and reused afterwards.
double missing() { return numeric_missing_value(); }
// The exponent bits are all ones and the rest is nonzero, so this is a NaN: it can't be found with
// ==, and only its bits tell it from the other missing values.
double not_applicable() { return std::bit_cast<double>(0xFFFFD20000000000ull); }
double missing_i() { return std::bit_cast<double>(0xFFFFB60000000000ull); }

OutputObject* create_table(ProcedureContext* c, const char* name, HostString* label, int32_t extra_count,
                           OutputAttribute* extra) {
  return create_named_object(c->root_output, "data", name, label, extra_count, extra);
}

void add_column(OutputObject* table, int32_t type, HostString* name, HostString* label, int32_t width,
                const void* bound, const char* role, int32_t format_width) {
  // At most seven of the eight slots are filled, since label, width, format width and role are
  // optional; n counts the ones in use and is what the message sends.
  OutputAttribute it[8];
  int32_t n = 0;
  item_int(&it[n++], ATTR_COLUMN_TYPE, type);
  item_host_string(&it[n++], ATTR_NAME, name);
  if (label) item_host_string(&it[n++], ATTR_LABEL, label);
  if (type == COLUMN_TEXT) item_int(&it[n++], ATTR_WIDTH, width > 0 ? width : 1);
  if (format_width > 0) item_int(&it[n++], ATTR_FORMAT_WIDTH, format_width);
  // Only the address goes to the table, so the variable behind it must stay in place while rows
  // are being added.
  item_bound(&it[n++], ATTR_BOUND_ADDRESS, bound);
  if (role) item_host_string(&it[n++], ATTR_TEMPLATE, host_make_string(role, -1));
  send_object_message(table, MSG_ADD_COLUMN, n, it);
}

void end_columns(OutputObject* table) { send_object_message(table, MSG_END_COLUMNS, 0, nullptr); }

void end_columns(ProcedureContext* c, OutputObject* table) {
  // The survey's own columns have to go in before end_columns closes the definition, so this can't
  // move below that call.
  if (const SurveyRecord* survey = c->survey_design; survey && survey->domain_columns)
    survey->operations->add_domain_columns(survey->state, table);
  end_columns(table);
}

void start_output(ProcedureContext* c, OutputObject* table, const char* template_path, int32_t extra_count,
                  OutputAttribute* extra) {
  // The context has one slot for the handle, so a table must be finished before the next one is
  // started; otherwise finish_output would get the wrong handle.
  c->report->output_handle = start_table_output(c->root_output, table, template_path, extra_count, extra);
}

// The message carries no values: the caller fills the bound variables first and then calls this
// once per row.
void add_row(OutputObject* table) { send_object_message(table, MSG_ADD_ROW, 0, nullptr); }

void finish_output(ProcedureContext* c, OutputObject* table, OutputObject* title, OutputObject* second_title) {
  end_rows_and_finish(c->root_output, table, c->report->output_handle, title, second_title);
}

OutputObject* create_title(ProcedureContext* c, HostString* text, char justify, int32_t line_kind) {
  OutputAttribute it[7];
  item_counted_text(&it[0], ATTR_FAMILY, "template", 8);
  item_counted_text(&it[1], ATTR_KIND, "title", 5);
  // This slot goes out as null and receives the created object from the message; the return
  // statement reads the same index, so the two must move together.
  item_object(&it[2], ATTR_NEW_OBJECT, nullptr);
  item_int(&it[3], ATTR_TAG_148, -1);
  item_int(&it[4], ATTR_LINE_KIND, line_kind);
  item_host_string(&it[5], ATTR_TEXT, text);
  item_char(&it[6], ATTR_JUSTIFY, justify);
  send_object_message(c->root_output, MSG_CREATE_OBJECT, 7, it);
  return it[2].value.object;
}

OutputObject* not_estimable_footnote(ProcedureContext* c, int32_t kinds) {
  if (kinds == 0) return nullptr;
  std::string text;
  // Each bit adds its own text, joined by a blank: kinds 1 gives text 5961 alone, kinds 3 gives
  // 5961 followed by 5962.
  for (const auto& [kind, number] : {std::pair{1, 5961}, std::pair{2, 5962}}) {
    if ((kinds & kind) == 0) continue;
    const char* part = nullptr;
    const int64_t length = catalogue_text_or_stop(372, number, &part);
    text += (text.empty() ? "" : " ") + std::string(part, static_cast<size_t>(length));
  }
  return create_title(c, host_make_string(text.data(), static_cast<int64_t>(text.size())));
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

// Without a specification the count is 0, so loops over the blocks do nothing; block() has no such
// check and needs a specification and an e below this count.
int32_t block_count(const ProcedureContext* c) {
  const DesignSpec* s = working_spec(c);
  return s ? s->function_count : 0;
}

const DesignFunction& block(const ProcedureContext* c, int32_t e) { return working_spec(c)->functions[e]; }

bool block_in_model(const ProcedureContext* c, int32_t e) {
  const FitFields& f = *c->fit;
  // A fit without status characters has every block in the model; otherwise characters from '2'
  // upward mean outside.
  return f.effect_status == nullptr || f.effect_status[e] < '2';
}

bool split_partner_in_model(const ProcedureContext* c, int32_t e) {
  const SlopesLayout* layout = c->slopes_layout;
  if (layout == nullptr || layout->kinds == nullptr) return false;
  const int32_t kind = layout->kinds[e];
  // The equal-slopes copy comes first, so its partner is the next block, while the other kinds
  // look one block back. The bounds tests come before block_in_model so that it is not asked about
  // a block before the first or after the last.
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

// The fit's own table wins where it covers e. Otherwise the position follows from the design: with
// 2 intercepts and a first column of 3, the block starts at parameter 5.
int32_t block_first_parameter(const ProcedureContext* c, int32_t e) {
  const FitFields& f = *c->fit;
  if (f.effect_first_parameter && e < f.effect_count) return f.effect_first_parameter[e];
  return c->intercept_count + block(c, e).first_column;
}

int32_t block_functions(const ProcedureContext* c, int32_t e) {
  if (!c->unequal_slopes || c->intercept_count < 2) return 1;
  const int32_t columns = block(c, e).column_count;
  // With 3 response functions, a block of 2 columns and 6 parameters gives 6 / 2 = 3. The floor of
  // 1 covers a block with fewer parameters than columns, and a block without columns takes the
  // intercept count instead of dividing by 0.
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

// The result is a view into the stored text, not a copy, and need not end in a null character. A
// level outside the range gives an empty view, but the variable index is not checked.
std::string_view level_text(const ProcedureContext* c, int32_t variable, int32_t level) {
  const DesignVariable& v = working_spec(c)->classes[variable];
  if (!v.level_texts || level < 0 || level >= v.level_count || !v.level_texts[level]) return {};
  const char* text = v.level_texts[level];
  int64_t length = static_cast<int64_t>(std::strlen(text));
  // Clipping comes before trimming: with a formatted width of 4, "  12xx" is first cut to "  12"
  // and then shown as "12".
  if (v.formatted_width > 0 && length > v.formatted_width) length = v.formatted_width;
  // Level texts are right- or left-aligned in their field; show them trimmed.
  int64_t start = 0;
  while (start < length && text[start] == ' ') ++start;
  const int64_t end = get_trimmed_length(text, length);
  // In an all-blank text start runs to the full length and passes end, so the size is set to 0
  // rather than going negative.
  return std::string_view(text + start, static_cast<size_t>(end > start ? end - start : 0));
}

int32_t reference_level(const DesignVariable& v) {
  // The special value is tested before the range, so it is not mistaken for an index; whatever
  // else lies outside the levels falls through to the last one.
  if (v.ref_index == kRefFirst) return 0;
  if (v.ref_index >= 0 && v.ref_index < v.level_count) return v.ref_index;
  return v.level_count - 1;
}

std::string_view parameter_name(const ProcedureContext* c, int32_t i) {
  const ParameterNameRecord* r = c->fit->parameter_names;
  // The choice is made for each parameter: one without a text in the fit's records still gets the
  // name held by the context.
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
  // Without flags each parameter counts as a member, which is what the tests against '2' rely on.
  return c->fit->flag_strings ? c->fit->flag_strings[i] : '1';
}

double dependency_coefficient(const double* swept, int32_t k, int32_t j) {
  return packed_dependency_coefficient(swept, k, j);
}

namespace {

// The dependencies the estimability checks read: a conditional fit's are
// those of its own likelihood.
const double* fit_dependencies(const ProcedureContext* c) {
  const FitFields& f = *c->fit;
  return c->conditional ? f.conditional_dependencies : f.saved_matrix;
}

// Whether parameter j takes part in the dependencies of the model from
// `first` on: estimated (swept) and in the current model.
bool swept_in_model(const ProcedureContext* c, const char* status, int32_t j, int32_t first) {
  return j >= first && status[j] == '1' && membership(c, j) != '2';
}

}  // namespace

// The dependence of parameter k, which the fit left unestimated, on the
// parameters of the model from `first` on that `status` marks swept: the
// coefficients where `swept` holds them (0 for a column the dependence does
// not hold) and the allowances kept with the matrix.
Dependence parameter_dependence(const ProcedureContext* c, const char* status, const double* swept, int32_t k,
                                int32_t first) {
  const int32_t p = c->parameter_count;
  const FitFields& f = *c->fit;
  Dependence d;
  d.coefficients.assign(static_cast<size_t>(p), 0.0);
  d.allowances.assign(static_cast<size_t>(p), 0.0);
  // The allowances are found by comparing addresses, so a copy of the saved matrix, even with
  // equal values, gets allowances of 0.
  const double* allowances = swept == f.saved_matrix              ? f.saved_allowances
                             : swept == f.conditional_dependencies ? f.conditional_allowances
                                                                   : nullptr;
  for (int32_t j = first; j < p; ++j) {
    // Skipped entries keep their 0, including k itself; dependence_null_vector puts the 1 there.
    if (j == k || !swept_in_model(c, status, j, first)) continue;
    d.coefficients[static_cast<size_t>(j)] = dependency_coefficient(swept, k, j);
    if (allowances != nullptr) {
      const int64_t hi = std::max(j, k), lo = std::min(j, k);
      // The matrix holds the lower triangle row by row, so the larger index must be the row: j = 1
      // and k = 3 give 3 * 4 / 2 + 1 = 7. The 64-bit indices keep the product from overflowing.
      d.allowances[static_cast<size_t>(j)] = std::fabs(allowances[hi * (hi + 1) / 2 + lo]);
    }
  }
  return d;
}

std::vector<double> dependence_null_vector(const Dependence& d, int32_t k) {
  std::vector<double> z(d.coefficients.size());
  // If parameter 2 equals half of parameter 0 plus half of parameter 1, z is (-0.5, -0.5, 1). The
  // row (1, 1, 1) gives 0 and is estimable, while (0, 0, 1) gives 1 and is not.
  for (size_t j = 0; j < z.size(); ++j) z[j] = -d.coefficients[j];
  if (k >= 0 && static_cast<size_t>(k) < z.size()) z[static_cast<size_t>(k)] = 1;
  return z;
}

DependenceProduct row_against_dependence(const double* l, const Dependence& d, int32_t k, int32_t p) {
  const std::vector<double> z = dependence_null_vector(d, k);
  return dependence_product(l, z.data(), d.allowances.data(), p);
}

bool combination_estimable(const ProcedureContext* c, const double* l, double tolerance) {
  const FitFields& f = *c->fit;
  const char* status = c->parameter_status;
  const double* swept = fit_dependencies(c);
  // With no status or matrix to judge by, the combination passes.
  if (status == nullptr || swept == nullptr || l == nullptr) return true;
  const int32_t p = c->parameter_count;
  // Without intercepts in the model, their leading positions are left out of the dependences.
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
    // Only parameters of the current model that were left at '0' define a dependence; the others
    // give no null vector to test.
    if (status[k] != '0' || membership(c, k) == '2') continue;
    // z has 1 at k and minus the dependence's coefficients at the swept
    // parameters of the model. The product l z is judged against what the
    // dependence leaves unfixed and the size of its own terms (each in the
    // units of column k), so that neither the columns' units nor the size
    // of the other entries of l decide it.
    if (!row_against_dependence(l, parameter_dependence(c, status, swept, k, first), k, p).vanishes(tolerance))
      return false;
  }
  return true;
}

int32_t keep_estimable_rows(const ProcedureContext* c, double* l, int32_t count, int32_t p, double tolerance) {
  const FitFields& f = *c->fit;
  const char* status = c->parameter_status;
  const double* swept = fit_dependencies(c);
  // In these cases the rows come back unchanged and all counted, so the result does not show that
  // they were tested. That includes a fit with constraint rows, which combination_estimable judges
  // by a rule of its own.
  if (status == nullptr || swept == nullptr || l == nullptr || count <= 0 || p != c->parameter_count ||
      f.constraint_rows != nullptr)
    return count;
  const int32_t first = c->noint ? c->intercept_count : 0;
  auto row = [&](int32_t r) { return l + static_cast<int64_t>(r) * p; };
  // Each dependence in turn: the row whose product with it lies farthest
  // beyond what the product may be (the dependence's allowance and the
  // rounding of the row's terms) pivots it out of the others and is
  // dropped; rows whose products vanish are left as they are.
  std::vector<char> active(static_cast<size_t>(count), 1);
  std::vector<double> products(static_cast<size_t>(count), 0.0);
  for (int32_t k = first; k < p; ++k) {
    if (status[k] != '0' || membership(c, k) == '2') continue;
    const Dependence d = parameter_dependence(c, status, swept, k, first);
    int32_t pivot = -1;
    double best = 1;
    for (int32_t r = 0; r < count; ++r) {
      products[static_cast<size_t>(r)] = 0;
      if (!active[static_cast<size_t>(r)]) continue;
      const DependenceProduct a = row_against_dependence(row(r), d, k, p);
      products[static_cast<size_t>(r)] = a.product;
      if (a.vanishes(tolerance)) continue;
      const double bound = a.allowance + tolerance * a.terms;
      // Size is measured in multiples of the allowed bound, which makes rows of different scale
      // comparable; a bound of 0 would divide by zero and counts as infinitely far.
      const double size = bound > 0 ? std::fabs(a.product) / bound : std::numeric_limits<double>::infinity();
      // The first row that fails is taken whatever its size, and a later one replaces it only when
      // strictly larger, so ties keep the earlier row.
      if (pivot < 0 || size > best) {
        best = size;
        pivot = r;
      }
    }
    // No active row fails this dependence, so none has to be given up for it.
    if (pivot < 0) continue;
    for (int32_t r = 0; r < count; ++r) {
      // Only an exact 0 skips the row: once there is a pivot, a product that is merely within
      // tolerance is eliminated too.
      if (r == pivot || !active[static_cast<size_t>(r)] || products[static_cast<size_t>(r)] == 0) continue;
      // With products 3 here and 6 in the pivot row the factor is 0.5, and the new product is 3 -
      // 0.5 * 6 = 0. Later pivots come from rows already cleared this way, so earlier dependences
      // stay eliminated up to rounding.
      const double factor = products[static_cast<size_t>(r)] / products[static_cast<size_t>(pivot)];
      for (int32_t i = 0; i < p; ++i) row(r)[i] -= factor * row(pivot)[i];
    }
    active[static_cast<size_t>(pivot)] = 0;
  }
  int32_t kept = 0;
  for (int32_t r = 0; r < count; ++r) {
    if (!active[static_cast<size_t>(r)]) continue;
    // Rows only move toward the front, so no kept row is overwritten before it is moved. If row 1
    // of three was dropped, row 2 moves to place 1 and 2 is returned; what lies beyond the kept
    // rows is leftover.
    if (kept != r) std::memmove(row(kept), row(r), sizeof(double) * static_cast<size_t>(p));
    ++kept;
  }
  return kept;
}

bool prediction_row_estimable(const ProcedureContext* c, const double* x) {
  if (c->parameter_status == nullptr || c->fit == nullptr || c->fit->saved_matrix == nullptr || x == nullptr) return true;
  const int32_t v = c->intercept_count, p = c->parameter_count;
  if (p <= 0) return true;
  // Without a parameter the fit left unestimated every row is estimable.
  bool any_unestimated = false;
  // This quick scan ignores membership, so it may find a parameter that combination_estimable then
  // passes over; that costs time but doesn't change the answer.
  for (int32_t k = c->noint ? v : 0; k < p && !any_unestimated; ++k) any_unestimated = c->parameter_status[k] == '0';
  if (!any_unestimated) return true;
  std::vector<double> l(static_cast<size_t>(p));
  for (int32_t i = 0; i < linear_predictor_functions(c); ++i) {
    linear_predictor_coefficients(c, x, i, l.data());
    // One undetermined response function is enough to reject the whole row; the buffer l is
    // refilled for each function.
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
  // A count of 0 or less still asks for one element, so the request is never for zero bytes.
  return static_cast<T*>(pool_alloc_zeroed(pool, static_cast<int64_t>(sizeof(T)) * (n > 0 ? n : 1)));
}
}  // namespace

void ensure_fit_arrays(ProcedureContext* c) {
  ReportFields& r = *c->report;
  MemoryPool* pool = array_pool(c);
  const int32_t p = c->parameter_count;
  const int32_t blocks = block_count(c);
  // A different pool, more parameters or a first call leads to new arrays. They start at zero and
  // old values are not carried over, so pointers taken from r before this call must be read again.
  if (r.array_pool != pool || r.array_capacity < p || r.std_errors == nullptr) {
    const int64_t n = p + 1;
    r.std_errors = take<double>(pool, n);
    r.wald_chisq = take<double>(pool, n);
    r.wald_pvalue = take<double>(pool, n);
    // Room for a packed triangle of order n: 4 parameters give n = 5 and 15 values.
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
  // Set last because both tests above compare against the previous pool.
  r.array_pool = pool;
}

double* chisq_row(ProcedureContext* c) {
  // The row is allocated once and kept in the context; a later call returns it as it is, even if
  // the level count has grown.
  if (c->chisq_row == nullptr) {
    const int32_t levels = c->fit->level_count > 0 ? c->fit->level_count : c->intercept_count + 1;
    // At least 14 values are reserved: 5 levels would need 6 and get 14, while 20 levels get 21.
    const int64_t n = levels + 1 > 14 ? levels + 1 : 14;
    MemoryPool* pool = c->step_pool ? c->step_pool : array_pool(c);
    c->chisq_row = static_cast<ChiSqRow*>(pool_alloc_zeroed(pool, 8 * n));
  }
  return c->chisq_row->element;
}


}  // namespace report
