// Writer of the OUTMODEL= data set. One BY group's model becomes a list of
// rows typed by a letter in _TYPE_; the meaning of _NAME_, _CATEGORY_ and the
// three numbers depends on that letter. The last row of every group carries
// the group's row count and the sums of the absolute numeric values, so that
// the INMODEL= reader can tell a complete, unaltered model from a damaged one.
#include "module/score/outmodel_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/output_datasets.h"
#include "module/frame/missing.h"
#include "module/frame/scale_record.h"
#include "module/frame/text.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "module/model/slopes_layout.h"
#include "module/report/support.h"
#include "module/data/pass_fields.h"

namespace {

// The writer's view of the row buffer and the running totals of the group.
struct RowWriter {
  ProcedureContext* context;
  char* type;
  char* name;
  char* category;
  int32_t width;      // characters of _CATEGORY_
  double* numbers;    // _NAMEIDX_, _CATIDX_, _MISC_
  double sums[3];
  int32_t rows;
};

RowWriter make_writer(ProcedureContext* c) {
  RowWriter w{};
  w.context = c;
  auto* base = reinterpret_cast<char*>(c->outmodel_row);
  const int32_t l8 = (c->outmodel_category_width + 7) / 8 * 8;
  w.type = base;
  w.name = base + 8;
  w.category = base + 40;
  w.width = c->outmodel_category_width;
  w.numbers = reinterpret_cast<double*>(base + outmodel_name_index_offset(l8));
  return w;
}

bool counts_in_sum(double v) { return !is_missing_value(v); }

void blank_category(RowWriter& w) { std::memset(w.category, ' ', static_cast<size_t>(w.width)); }

void set_name(RowWriter& w, const char* text, int32_t length) {
  std::memset(w.name, ' ', 32);
  if (text && length > 0) copy_into_padded_field(text, length, w.name, 32);
}

void set_name_text(RowWriter& w, const char* text) { set_name(w, text, static_cast<int32_t>(std::strlen(text))); }

void set_category(RowWriter& w, const char* text, int32_t length) {
  blank_category(w);
  if (text && length > 0) copy_into_padded_field(text, length, w.category, w.width);
}

// Stores the row through the binding and appends it; a failed write is
// reported and writing goes on (the reader's row count then tells).
void emit(RowWriter& w, char type, double name_index, double category_index, double misc) {
  ProcedureContext* c = w.context;
  w.type[0] = type;
  w.numbers[0] = name_index;
  w.numbers[1] = category_index;
  w.numbers[2] = misc;
  write_output_row(c->outmodel_binding, c->outmodel_data_set);
  for (int k = 0; k < 3; ++k)
    if (counts_in_sum(w.numbers[k])) w.sums[k] += std::fabs(w.numbers[k]);
  ++w.rows;
}

const ModelVariableInfo* info(const DesignVariable* v) { return v ? v->descriptor : nullptr; }

void set_variable_name(RowWriter& w, const DesignVariable* v) {
  const ModelVariableInfo* d = info(v);
  set_name(w, d ? d->name : nullptr, d ? d->name_length : 0);
}

// Level text of a CLASS variable, without the leading blanks of right-aligned
// numbers.
void set_level_category(RowWriter& w, const DesignVariable& v, int32_t level) {
  const char* t = v.level_texts ? v.level_texts[level] : nullptr;
  if (!t) {
    blank_category(w);
    return;
  }
  int32_t n = v.formatted_width;
  int32_t start = 0;
  while (start < n && t[start] == ' ') ++start;
  int32_t end = n;
  while (end > start && (t[end - 1] == ' ' || t[end - 1] == '\0')) --end;
  set_category(w, t + start, end - start);
}

// Response levels of the whole input for the T rows: with BY groups the
// step's master specification, levelled on every group's rows, so that the
// stored list holds every level of every group (a later group's level that
// the first group lacks included); else the group's own.
const DesignVariable* full_response(const ProcedureContext* c) {
  const int32_t r = c->response_index;
  if (r < 0) return nullptr;
  if (c->by_count > 0 && c->specifications) {
    const DesignSpec& full = c->specifications[0];
    if (r < full.class_count && full.classes && full.classes[r].level_count > 0 && full.classes[r].level_texts)
      return &full.classes[r];
  }
  const DesignSpec* spec = c->design->spec;
  return spec && r < spec->class_count ? &spec->classes[r] : nullptr;
}

void write_response_rows(RowWriter& w) {
  ProcedureContext* c = w.context;
  const double miss = missing_dot();
  set_name(w, nullptr, 0);
  blank_category(w);
  emit(w, 'Y', miss, miss, 1);
  if (c->events_trials) return;
  const DesignVariable* rv = full_response(c);
  if (!rv) return;
  const int32_t r = c->response_index;
  set_variable_name(w, rv);
  for (int32_t l = 0; l < rv->level_count; ++l) {
    set_level_category(w, *rv, l);
    emit(w, 'T', r, l, -1);
  }
  blank_category(w);
  emit(w, 'T', -(r + 1), -2, rv->formatted_width);
}

// Variables that no effect of the current model uses, under selection.
void write_unused_variable_rows(RowWriter& w) {
  ProcedureContext* c = w.context;
  const DesignSpec* spec = c->design->spec;
  const int64_t count = int64_t{spec->class_count} + spec->other_count;
  if (count <= 0) return;
  auto* used = static_cast<uint8_t*>(pool_alloc_zeroed(c->step_pool2, count));
  const char* membership = c->pass->effect_state;
  for (int32_t e = 0; e < spec->function_count; ++e) {
    if (membership && membership[e] >= '2') continue;
    const DesignFunction& f = spec->functions[e];
    for (int32_t j = 0; j < f.class_count; ++j) used[f.all_classes[j]] = 1;
    for (int32_t j = 0; j < f.continuous_count; ++j) used[spec->class_count + f.continuous[j]] = 1;
  }
  if (!c->events_trials && c->response_index >= 0) used[c->response_index] = 1;
  blank_category(w);
  for (int32_t i = 0; i < spec->class_count; ++i)
    if (!used[i]) {
      set_variable_name(w, &spec->classes[i]);
      emit(w, 'G', -(i + 1), -3, 1);
    }
  for (int32_t i = 0; i < spec->other_count; ++i)
    if (!used[spec->class_count + i]) {
      set_variable_name(w, &spec->others[i]);
      emit(w, 'Z', -(i + 1), -3, 1);
    }
  free_from_pool(c->step_pool2, used);
}

int32_t link_code_of(const ProcedureContext* c) {
  int32_t code = c->model_code == 4 ? 4 : c->model_code == 5 ? 5 : c->link_code;
  if (c->unequal_slopes) code += 6;
  return code;
}

void write_model_rows(RowWriter& w) {
  ProcedureContext* c = w.context;
  const DesignSpec* spec = c->design->spec;
  const double miss = missing_dot();
  set_name(w, nullptr, 0);
  blank_category(w);
  emit(w, 'L', miss, miss, link_code_of(c));
  char flags[8];
  const uint8_t bits[7] = {0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
  for (int k = 0; k < 7; ++k) flags[k] = (spec->flags & bits[k]) ? 'Y' : 'N';
  flags[7] = (spec->flags2 & 0x80) ? 'Y' : 'N';
  set_name(w, flags, 8);
  int32_t estimated = 0;
  for (int32_t k = 0; k < c->parameter_count; ++k)
    if (c->parameter_status && c->parameter_status[k] == '1') ++estimated;
  emit(w, 'M', miss, miss, estimated);
  // The order of the generalized logit's square coefficient matrix (slopes
  // given by values).
  const SlopesLayout* slopes = c->slopes_layout;
  if (c->model_code >= 4 && slopes != nullptr && slopes->coefficient_order > 0) {
    set_name(w, nullptr, 0);
    blank_category(w);
    emit(w, 'C', miss, miss, slopes->coefficient_order);
  }
}

bool has_coding_matrix(int32_t param) {
  return param == kParamOrthEffect || param == kParamOrthRef || param == kParamOrthPoly || param == kParamGlm ||
         param == kParamOrthOrdinal || param == kParamOrthBathtub;
}

void write_class_rows(RowWriter& w) {
  ProcedureContext* c = w.context;
  const DesignSpec* spec = c->design->spec;
  const double* totals = c->fit->level_weight_totals;
  for (int32_t i = 0; i < spec->class_count; ++i) {
    const DesignVariable& v = spec->classes[i];
    const ModelVariableInfo* d = info(&v);
    const int32_t type = d ? d->type : 1;
    const bool response = !c->events_trials && i == c->response_index;
    const int32_t t = type + (response ? 10 : 0);
    set_variable_name(w, &v);
    for (int32_t l = 0; l < v.level_count; ++l) {
      set_level_category(w, v, l);
      emit(w, 'G', i, l, l == v.ref_index ? -t : t);
    }
    if (c->coding != 1 && !response && v.level_count > 0) {
      if (v.param == kParamPolynomial && type == kVarNumeric && v.levels) {
        for (int32_t l = 0; l < v.level_count; ++l) emit(w, 'G', i, -(l + 1), v.levels[l].value);
      } else if (has_coding_matrix(v.param) && v.coding) {
        const int64_t n = int64_t{v.level_count} * (v.level_count - 1);
        for (int64_t k = 0; k < n; ++k) emit(w, 'G', i, static_cast<double>(-(k + 1)), v.coding[k]);
      }
    }
    blank_category(w);
    if (response) {
      for (int32_t l = 0; l < v.level_count; ++l) emit(w, 'G', -(i + 1), l, totals ? totals[l] : 0.0);
    } else {
      emit(w, 'G', -(i + 1), -1, v.param);
    }
    emit(w, 'G', -(i + 1), -2, -static_cast<double>(v.formatted_width));
    // The width at which the fit cut the variable's values into levels (0:
    // whole values), so that scoring cuts a value where the fit did and
    // compares it whole elsewhere.
    emit(w, 'G', -(i + 1), -4, spec->width_setting >= 0 ? v.formatted_width : 0);
  }
}

void write_role_rows(RowWriter& w) {
  ProcedureContext* c = w.context;
  const DesignSpec* spec = c->design->spec;
  const double miss = missing_dot();
  blank_category(w);
  for (int32_t i = 0; i < spec->other_count; ++i) {
    const ModelVariableInfo* d = info(&spec->others[i]);
    set_variable_name(w, &spec->others[i]);
    emit(w, 'Z', i, miss, d ? d->type : 1);
  }
  if (c->offset_given && c->design->offset && c->design->offset->descriptor) {
    const ModelVariableInfo* d = c->design->offset->descriptor;
    set_name(w, d->name, d->name_length);
    emit(w, 'O', miss, miss, d->type);
  }
  if (c->events_trials && c->design->responses) {
    const double* totals = c->fit->level_weight_totals;
    set_variable_name(w, &c->design->responses[0]);
    emit(w, 'B', 0, miss, totals ? totals[0] : 0.0);
    const ModelVariableInfo* trials = c->design->trials ? c->design->trials->descriptor : nullptr;
    set_name(w, trials ? trials->name : nullptr, trials ? trials->name_length : 0);
    emit(w, 'B', 1, miss, totals ? totals[1] : 0.0);
    // Williams' scale parameter, which scoring needs to weight the trials
    // (a missing estimate is stored as well).
    if (c->scale_given != 0 && c->scale && c->scale->kind == -5 && c->williams_scale != 0) {
      set_name(w, nullptr, 0);
      emit(w, 'B', -1, miss, c->williams_scale);
    }
  }
  if (c->design->weights && c->design->weights->descriptor) {
    const ModelVariableInfo* d = c->design->weights->descriptor;
    set_name(w, d->name, d->name_length);
    emit(w, 'W', miss, miss, d->type);
  }
  if (c->design->frequency && c->design->frequency->descriptor) {
    const ModelVariableInfo* d = c->design->frequency->descriptor;
    set_name(w, d->name, d->name_length);
    emit(w, 'F', miss, miss, d->type);
  }
}

// Estimates by intercept and by effect, then the packed covariance. Returns
// the number of parameters written.
int32_t write_estimate_rows(RowWriter& w) {
  ProcedureContext* c = w.context;
  const DesignSpec* spec = c->design->spec;
  const int32_t intercepts = c->intercept_count;
  set_name_text(w, "Intercept");
  set_category(w, "E", 1);
  for (int32_t k = 0; k < intercepts; ++k) emit(w, 'E', c->noint ? 1 : 0, k, c->estimates[k]);
  int32_t parameter = intercepts;
  set_name_text(w, "EFFECT");
  for (int32_t e = 0; e < spec->function_count; ++e) {
    const DesignFunction& f = spec->functions[e];
    set_category(w, "G", 1);
    for (int32_t j = 0; j < f.class_count; ++j) emit(w, 'E', e, j, f.all_classes[j]);
    set_category(w, "Z", 1);
    for (int32_t j = 0; j < f.continuous_count; ++j) emit(w, 'E', e, j, f.continuous[j]);
    set_category(w, "X", 1);
    for (int32_t j = 0; j < f.crossed_count; ++j) emit(w, 'E', e, j, f.crossed[j]);
    set_category(w, "N", 1);
    for (int32_t j = 0; j < f.nesting_count; ++j) emit(w, 'E', e, j, f.nesting[j]);
    // Under less-than-full-rank coding the columns are the cells the data
    // held: their level indexes, cell by cell, let the reader rebuild the
    // same columns when some combinations of levels were never observed.
    if (c->coding == 1 && f.class_count > 0 && f.observed_cells) {
      set_category(w, "L", 1);
      const int64_t n = int64_t{f.class_count} * f.observed_cell_count;
      for (int64_t j = 0; j < n; ++j) emit(w, 'E', e, static_cast<double>(j), f.observed_cells[j]);
    }
    // Under unequal slopes a column has one parameter per response function.
    set_category(w, "E", 1);
    const int64_t rows = int64_t{f.column_count} * slope_copies(c->slopes_layout, c->unequal_slopes, e, intercepts);
    for (int64_t j = 0; j < rows && parameter < c->parameter_count; ++j)
      emit(w, 'E', e, static_cast<double>(j), c->estimates[parameter++]);
    // Whether the effect has one set of slopes (equal and unequal slopes
    // lists).
    if (c->slopes_layout && c->unequal_slopes) {
      set_category(w, "Q", 1);
      emit(w, 'E', e, e, slope_copies(c->slopes_layout, true, e, intercepts) == 1 ? 1 : 0);
    }
    // Slopes given by values: the multipliers of every column and response
    // function, from the last down, so that the first row gives the length.
    if (c->slopes_layout && c->unequal_slopes && c->slopes_layout->blocks && c->slopes_layout->blocks[e]) {
      const auto* block = static_cast<const double*>(c->slopes_layout->blocks[e]);
      set_category(w, "C", 1);
      for (int64_t j = int64_t{f.column_count} * intercepts - 1; j >= 0; --j)
        emit(w, 'E', e, static_cast<double>(j), block[j]);
    }
  }
  return parameter;
}

void write_covariance_rows(RowWriter& w, int32_t parameters) {
  ProcedureContext* c = w.context;
  const double miss = missing_dot();
  set_name_text(w, "EFFECT");
  set_category(w, "V", 1);
  const char* status = c->parameter_status;
  for (int64_t i = 0; i < parameters; ++i)
    for (int64_t j = 0; j <= i; ++j) {
      const int64_t m = i * (i + 1) / 2 + j;
      const bool both = status && status[i] == '1' && status[j] == '1';
      emit(w, 'E', miss, static_cast<double>(m), both && c->covariance ? c->covariance[m] : 0.0);
    }
}

// The dependencies the fit found among the parameters, so that scoring
// through INMODEL= judges estimability as the fitting step does: for each
// parameter of the model that was not estimated, a row on its diagonal
// (marking it), its entries of the swept matrix with the estimated
// parameters its dependence holds (packed index and value), and under the
// category A the allowance of each of its coefficients (packed index and
// value). A parameter that effect selection
// left out gets a diagonal row of 0: the reader then knows the model was
// stored with its dependencies even when the fit found none.
void write_dependency_rows(RowWriter& w, int32_t parameters) {
  ProcedureContext* c = w.context;
  const FitFields* f = c->fit;
  const double* swept = f ? f->saved_matrix : nullptr;
  const char* status = c->parameter_status;
  if (swept == nullptr || status == nullptr || f->constraint_rows != nullptr) return;
  const int64_t p = std::min(parameters, c->parameter_count);
  const int64_t first = c->noint ? c->intercept_count : 0;
  auto in_model = [&](int64_t i) { return f->flag_strings == nullptr || f->flag_strings[i] != '2'; };
  const double miss = missing_dot();
  set_name_text(w, "EFFECT");
  set_category(w, "D", 1);
  for (int64_t k = first; k < p; ++k) {
    if (!in_model(k)) {
      if (status[k] != '1') emit(w, 'E', miss, static_cast<double>(k * (k + 1) / 2 + k), 0.0);
      continue;
    }
    if (status[k] != '0') continue;
    emit(w, 'E', miss, static_cast<double>(k * (k + 1) / 2 + k), 1.0);
    // The coefficients the printed dependency equations keep (what the
    // dependence holds, by how exactly it fixes each one), then behind the
    // triangle the allowance of every coefficient: a model read back
    // judges rows as the fitting step does.
    const report::Dependence kept =
        report::parameter_dependence(c, status, swept, static_cast<int32_t>(k), static_cast<int32_t>(first));
    for (int64_t j = first; j < p; ++j) {
      if (j == k || status[j] != '1' || !in_model(j) || kept.coefficients[static_cast<size_t>(j)] == 0.0) continue;
      const int64_t hi = std::max(j, k), lo = std::min(j, k);
      const int64_t m = hi * (hi + 1) / 2 + lo;
      if (std::isfinite(swept[m])) emit(w, 'E', miss, static_cast<double>(m), swept[m]);
    }
    set_category(w, "A", 1);
    for (int64_t j = first; j < p; ++j) {
      const double a = kept.allowances[static_cast<size_t>(j)];
      if (j == k || status[j] != '1' || !in_model(j) || !(a > 0) || !std::isfinite(a)) continue;
      const int64_t hi = std::max(j, k), lo = std::min(j, k);
      emit(w, 'E', miss, static_cast<double>(hi * (hi + 1) / 2 + lo), a);
    }
    set_category(w, "D", 1);
  }
}

}  // namespace

void set_three_values(double value, double* values) { values[0] = values[1] = values[2] = value; }

int32_t write_outmodel_rows(ProcedureContext* c) {
  RowWriter w = make_writer(c);
  set_three_values(0.0, w.sums);
  w.rows = 0;
  blank_category(w);
  if (c->by_count > 0) {
    position_at_group_start(c);
    // The response rows go with the first group that stores a model, also
    // when the groups before it were not analysed.
    if (!c->outmodel_response_written) write_response_rows(w);
    c->outmodel_response_written = 1;
  } else if (c->selection >= 1 && c->selection <= 3) {
    write_unused_variable_rows(w);
  }
  write_model_rows(w);
  write_class_rows(w);
  write_role_rows(w);
  const int32_t parameters = write_estimate_rows(w);
  if (!c->nocov) {
    write_covariance_rows(w, parameters);
    write_dependency_rows(w, parameters);
  }
  // The totals row counts itself; its sums cover the rows before it.
  set_name(w, nullptr, 0);
  format_int_right_justified(w.rows + 1, w.name, 32);
  blank_category(w);
  const double sums[3] = {w.sums[0], w.sums[1], w.sums[2]};
  emit(w, 'X', sums[0], sums[1], sums[2]);
  return 0;
}

int32_t write_outmodel_data_set(ProcedureContext* c) {
  if (!c->outmodel_data_set || !c->outmodel_binding || !c->outmodel_row) return 0;
  return write_outmodel_rows(c);
}
