// Reader of an INMODEL= data set. The six model variables are bound to the
// context's row record; every BY group of the stored model is first checked
// against its totals row (row count and the three sums of absolute values),
// then the response levels are surveyed and each group is checked to hold a
// complete model before its SCORE statements run. A damaged or foreign file
// stops the step with a message; it is never scored as if it were sound.
#include "module/score/inmodel_reader.h"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "module/frame/context.h"
#include "module/frame/message_word.h"
#include "module/frame/score_request.h"
#include "module/frame/dsname.h"
#include "module/frame/host_access.h"
#include "module/frame/output_datasets.h"
#include "module/score/by_keys.h"
#include "module/score/outmodel_writer.h"
#include "module/score/score.h"
#include "module/data/fit_fields.h"
#include "module/data/level_maps.h"
#include "module/fit/link_functions.h"
#include "module/frame/scale_record.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "module/model/design_row.h"
#include "module/model/slopes_layout.h"
#include "module/numeric/normal.h"
#include "module/frame/missing.h"

namespace {

// Largest difference between a stored sum and the recomputed one.
constexpr double kSumTolerance = 1.053671212772351e-8;

struct RowReader {
  ProcedureContext* context;
  DataSetObject* data_set;
  InputBinding* binding;
  char* type;
  char* name;
  char* category;
  int32_t width;     // characters of _CATEGORY_
  double* numbers;   // _NAMEIDX_, _CATIDX_, _MISC_
  bool by_models;    // each BY group is cut after a totals row that rows follow
};

[[noreturn]] void refuse(RowReader& r, int32_t number, int32_t stop) {
  DataSetNameRecord* n = get_data_set_name_record(r.data_set);
  if (number == 765)
    host_issue_message(372, 765);
  else
    host_issue_message(372, number, static_cast<int32_t>(n->length), n->text);
  host_stop_procedure(stop, 0);
  __builtin_unreachable();
}

bool usable(double v) { return !is_missing_value(v); }

// A stored index as an int; -1 when it is missing, negative, fractional or
// too large to be one (a hand-edited file must not overflow the conversion).
int32_t as_index(double v) {
  if (!usable(v) || v < 0 || v > 1e9 || v != std::floor(v)) return -1;
  return static_cast<int32_t>(v);
}

// Next row of the current group into the row record; false at the group's end.
// A failed read is reported by the host and ends the walk of the group, so a
// broken file cannot keep the reader in a loop.
bool next_row(RowReader& r) {
  if (!fetch_next_row(r.data_set)) return false;
  host_ds_load_bound_values(r.binding, nullptr);
  return true;
}

bool rewind_group(RowReader& r) { return host_ds_control(r.data_set, kDsControlRewindGroup) == 0; }

// Under BY ... NOTSORTED two groups with the same BY values may follow each
// other, and the stored model then holds their models one after the other
// in one run of rows: the current group is cut after its first totals row
// that rows follow, so that each model is a group of its own (the next
// group starts after it). Under a sorted BY list such a run is refused: its
// models cannot be told apart by their values. A model stored before the
// totals rows is one group, as it always was.
void cut_after_totals(RowReader& r) {
  int64_t rows[2];
  if (host_ds_attribute(r.data_set, kDsAttrGroupRows, rows) != 0 || !rewind_group(r))
    host_stop_procedure(kStopHostCallFailed, 0);
  for (int64_t end = rows[0] + 1; next_row(r); ++end) {
    if (r.type[0] != 'X' || end >= rows[1]) continue;
    ProcedureContext* c = r.context;
    bool notsorted = false;
    for (int32_t i = 0; i < c->by_count && c->by_variable_numbers; ++i) notsorted |= c->by_variable_numbers[i] == 0;
    if (!notsorted) {
      ByKeys keys(c, r.data_set, r.data_set);
      std::string group = "?";
      if (keys.usable()) {
        keys.load();
        group = keys.name();
      }
      DataSetNameRecord* n = get_data_set_name_record(r.data_set);
      host_issue_message(372, 5890, static_cast<int32_t>(n->length), n->text, static_cast<int32_t>(group.size()),
                         group.c_str());
      host_stop_procedure(kStopStatementError, 0);
    }
    int64_t model[2] = {rows[0], end};
    if (host_ds_attribute(r.data_set, kDsAttrSetGroupRows, model) != 0) host_stop_procedure(kStopHostCallFailed, 0);
    return;
  }
}

// Walks the stored model group by group: restart BY-group mode, then one call
// of `visit` per group with the group positioned at its first row.
template <typename Visit>
void for_each_group(RowReader& r, Visit visit) {
  if (host_ds_control(r.data_set, kDsControlByGroups) != 0) host_stop_procedure(kStopHostCallFailed, 0);
  while (host_ds_next_by_group(r.data_set) != 0) {
    if (r.by_models) cut_after_totals(r);
    if (!rewind_group(r)) host_stop_procedure(kStopHostCallFailed, 0);
    if (!visit()) break;
  }
}

// The integer right-justified in _NAME_ of a totals row; -1 when it is not one.
int64_t stored_row_count(const RowReader& r) {
  char text[33];
  std::memcpy(text, r.name, 32);
  text[32] = '\0';
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  while (end && *end == ' ') ++end;
  if (!end || *end != '\0' || end == text) return -1;
  return value;
}

// Row count and sums of every group against its totals row. A totals row
// closes a group, so a stored model with BY groups read without them is
// still checked group by group. Returns the first row of each group.
std::vector<int64_t> check_integrity(RowReader& r) {
  std::vector<int64_t> begins;
  for_each_group(r, [&] {
    int64_t at[2];
    if (host_ds_attribute(r.data_set, kDsAttrGroupRows, at) == 0) begins.push_back(at[0]);
    int64_t rows = 0;
    double sums[3] = {0, 0, 0};
    while (next_row(r)) {
      ++rows;
      if (r.type[0] == 'X') {
        const int64_t stored = stored_row_count(r);
        bool bad = stored != rows;
        for (int k = 0; k < 3 && !bad; ++k)
          bad = !usable(r.numbers[k]) || std::fabs(r.numbers[k] - sums[k]) > kSumTolerance;
        if (bad) refuse(r, 1137, kStopStatementError);
        rows = 0;
        sums[0] = sums[1] = sums[2] = 0;
        continue;
      }
      for (int k = 0; k < 3; ++k)
        if (usable(r.numbers[k])) sums[k] += std::fabs(r.numbers[k]);
    }
    return true;
  });
  return begins;
}

// Response levels of the step: their number (the largest group count) and
// the list of distinct level texts in the order first met, with the widest
// formatted width: the T rows of the first group (every level of the step),
// then each group's level rows of its response for any level not yet listed.
struct StepLevels {
  int32_t count = 0;
  int32_t width = 0;
  std::vector<std::string> texts;
};

void note_level(StepLevels& levels, const char* text, int32_t width) {
  int32_t n = width;
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  int32_t b = 0;
  while (b < n && text[b] == ' ') ++b;
  std::string t(text + b, static_cast<size_t>(n - b));
  for (const std::string& u : levels.texts)
    if (u == t) return;
  levels.texts.push_back(t);
}

void survey_response_levels(RowReader& r, StepLevels& step) {
  ProcedureContext* c = r.context;
  int32_t largest = 0;
  int32_t response = -1;
  for_each_group(r, [&] {
    int32_t levels = 0;
    bool t_rows = false;
    int32_t group_response = -1;
    while (next_row(r)) {
      const char t = r.type[0];
      if (t == 'Y' && c->by_count == 0) refuse(r, 765, kStopStatementError);
      if (t == 'B') {
        largest = largest < 2 ? 2 : largest;
        return false;
      }
      if (t == 'T' && usable(r.numbers[1]) && r.numbers[1] >= 0) {
        t_rows = true;
        ++levels;
        note_level(step, r.category, r.width);
        if (response < 0) response = as_index(r.numbers[0]);
      }
      if (t == 'T' && usable(r.numbers[1]) && r.numbers[1] == -2 && usable(r.numbers[2]))
        step.width = static_cast<int32_t>(std::clamp(r.numbers[2], 0.0, 32767.0));
    }
    if (!t_rows) {
      if (!rewind_group(r)) host_stop_procedure(kStopHostCallFailed, 0);
      while (next_row(r)) {
        if (r.type[0] != 'G') continue;
        const double* v = r.numbers;
        if (group_response < 0 && std::fabs(v[2]) > 10 && usable(v[1]) && v[1] >= 0 && usable(v[0]) && v[0] >= 0)
          group_response = as_index(v[0]);
      }
      if (group_response < 0) group_response = response;
      response = group_response;
      if (!rewind_group(r)) host_stop_procedure(kStopHostCallFailed, 0);
      while (response >= 0 && next_row(r)) {
        if (r.type[0] != 'G') continue;
        const double* v = r.numbers;
        if (usable(v[0]) && v[0] == response && usable(v[1]) && v[1] >= 0) {
          ++levels;
          note_level(step, r.category, r.width);
        }
        if (usable(v[0]) && v[0] == -(response + 1.0) && usable(v[1]) && v[1] == -2 && usable(v[2]))
          step.width = std::max(step.width, static_cast<int32_t>(std::clamp(-v[2], 0.0, 32767.0)));
      }
    }
    if (levels > largest) largest = levels;
    // The T rows of the first group list the levels of every group; the
    // later groups' level rows still add any level missing from them, as in
    // a model stored when the T rows held the first group's levels alone.
    return true;
  });
  c->response_level_count = largest;
  step.count = largest;
}

// Creation time of the data set as a calendar date: true after April 2010,
// from when every stored model carries its totals row.
bool created_after_april_2010(DataSetObject* ds) {
  double seconds = 0;
  if (host_ds_attribute(ds, kDsAttrCreated, &seconds) != 0 || !std::isfinite(seconds)) return true;
  const auto days = std::chrono::sys_days{std::chrono::days{static_cast<int64_t>(std::floor(seconds / 86400.0))}};
  const std::chrono::year_month_day date{days};
  const int year = static_cast<int>(date.year());
  const unsigned month = static_cast<unsigned>(date.month());
  return year > 2010 || (year == 2010 && month > 4);
}

// A stored model is outside input: its totals row can be recomputed after
// any edit, so the rows are also checked for what no writer produces. Every
// index and negative marker is a whole number no larger in size than the
// group's row count (each variable, level, effect, parameter and covariance
// entry has a row of its own), row types and effect sub-codes are known
// ones, a level row's type code is 1, 2, 11 or 12, and the covariance rows,
// when there are any, number P(P+1)/2 for P estimate rows and come in
// packed order. A model failing any of this is refused before any of it is
// used.
void check_structure(RowReader& r) {
  int64_t rows = 0;
  if (!rewind_group(r)) host_stop_procedure(kStopHostCallFailed, 0);
  while (next_row(r)) ++rows;
  const double bound = static_cast<double>(rows);
  auto whole = [&](double v) { return !usable(v) || (v == std::floor(v) && std::fabs(v) <= bound); };
  int64_t estimates = 0, covariances = 0;
  if (!rewind_group(r)) host_stop_procedure(kStopHostCallFailed, 0);
  while (next_row(r)) {
    const char t = r.type[0];
    const double* v = r.numbers;
    if (std::strchr("YTGZLMCOBWFEX", t) == nullptr || t == '\0') refuse(r, 1137, kStopSetupFailure);
    if (t == 'X') continue;
    if (!whole(v[0]) || !whole(v[1])) refuse(r, 1137, kStopSetupFailure);
    if (t == 'G' && usable(v[0]) && v[0] >= 0 && usable(v[1]) && v[1] >= 0) {
      const double code = std::fabs(v[2]);
      if (code != 1 && code != 2 && code != 11 && code != 12) refuse(r, 1137, kStopSetupFailure);
    }
    if (t != 'E') continue;
    if (std::memcmp(r.name, "Intercept", 9) == 0) {
      ++estimates;
      continue;
    }
    const char sub = r.category[0];
    if (sub == '\0' || std::strchr("EGZXNLQCVDA", sub) == nullptr) refuse(r, 1137, kStopSetupFailure);
    // The variable indexes of an effect's lists.
    if (std::strchr("GZXN", sub) && (!usable(v[2]) || v[2] < 0 || !whole(v[2]))) refuse(r, 1137, kStopSetupFailure);
    // A stored cell's level index (checked against the levels later).
    if (sub == 'L' && (!usable(v[2]) || v[2] < 0 || v[2] != std::floor(v[2]) || v[2] > 1e9))
      refuse(r, 1137, kStopSetupFailure);
    if (sub == 'E') ++estimates;
    if (sub == 'V') {
      if (!usable(v[1]) || v[1] != static_cast<double>(covariances)) refuse(r, 1137, kStopSetupFailure);
      ++covariances;
    }
  }
  if (covariances != 0 && covariances != estimates * (estimates + 1) / 2) refuse(r, 1137, kStopSetupFailure);
}

// Pass 1 of the current group's rows: the counts and the consistency that a
// stored model needs. A model without effects is accepted when it has its
// intercepts (an intercept-only model is a model the writer stores).
void check_group_model(RowReader& r) {
  check_structure(r);
  if (!rewind_group(r)) host_stop_procedure(kStopHostCallFailed, 0);
  bool first = true, link = false, totals = false, events_trials = false, any = false;
  int32_t class_count = 0, effect_count = 0, response = -1, intercept_rows = 0, noint = 0;
  while (next_row(r)) {
    any = true;
    const char t = r.type[0];
    const double* v = r.numbers;
    if (first && t != 'G' && t != 'L' && t != 'Y' && t != 'Z') refuse(r, 1137, kStopSetupFailure);
    first = false;
    switch (t) {
      case 'B': events_trials = true; break;
      case 'L': {
        // 0 to 5, plus 6 for unequal slopes.
        const double n = v[2];
        link = usable(n) && n >= 0 && n <= 11 && n == std::floor(n);
        if (!link) refuse(r, 1137, kStopSetupFailure);
        break;
      }
      case 'X': totals = true; break;
      case 'G':
        if (const int32_t i = as_index(v[0]); i >= 0) {
          class_count = std::max(class_count, i + 1);
          if (std::fabs(v[2]) > 10 && v[1] == 0) response = i;
        }
        break;
      case 'E':
        if (std::memcmp(r.name, "Intercept", 9) == 0) {
          ++intercept_rows;
          if (usable(v[0]) && v[0] != 0) noint = 1;
        } else if (usable(v[0])) {
          const int32_t e = as_index(v[0]);
          if (e < 0) refuse(r, 1137, kStopSetupFailure);
          effect_count = std::max(effect_count, e + 1);
        } else if (r.category[0] != 'V' && r.category[0] != 'D' && r.category[0] != 'A') {
          refuse(r, 1137, kStopSetupFailure);
        }
        break;
      default: break;
    }
  }
  if (!any) return;
  if (!totals && created_after_april_2010(r.data_set)) refuse(r, 1137, kStopSetupFailure);
  if (!link || (!events_trials && class_count == 0)) refuse(r, 1137, kStopSetupFailure);
  if (!events_trials && (response < 0 || response >= class_count)) refuse(r, 1137, kStopSetupFailure);
  if (effect_count == 0 && (noint || intercept_rows == 0)) refuse(r, 1137, kStopSetupFailure);
}

// Binds _CATEGORY_, _TYPE_, _NAME_, _NAMEIDX_, _CATIDX_ and _MISC_ to a row
// record laid out like the writer's; false (after message 761) when one is
// missing. A variable of the wrong type is not a stored model.
bool bind_model_variables(RowReader& r) {
  ProcedureContext* c = r.context;
  DataSetObject* ds = r.data_set;
  struct Wanted { const char* name; uint8_t type; };
  constexpr Wanted kWanted[6] = {{"_CATEGORY_", kVarCharacter}, {"_TYPE_", kVarCharacter}, {"_NAME_", kVarCharacter},
                                 {"_NAMEIDX_", kVarNumeric},    {"_CATIDX_", kVarNumeric}, {"_MISC_", kVarNumeric}};
  int32_t numbers[6] = {};
  VariableDescriptor info[6];
  DataSetNameRecord* dn = get_data_set_name_record(ds);
  for (int k = 0; k < 6; ++k) {
    const auto length = static_cast<int32_t>(std::strlen(kWanted[k].name));
    if (host_ds_find_variable(ds, kWanted[k].name, length, &numbers[k], 0) != 0 || numbers[k] <= 0) {
      // Without its six variables the data set holds no model: the step
      // fails rather than ending as if the model had been read.
      host_issue_message(372, 761, length, kWanted[k].name, static_cast<int32_t>(dn->length), dn->text);
      host_stop_procedure(kStopStatementError, 0);
    }
    host_ds_init_descriptor(&info[k]);
    if (host_ds_get_variable_info(ds, numbers[k], &info[k]) != 0 || info[k].type != kWanted[k].type)
      refuse(r, 1137, kStopSetupFailure);
  }
  int32_t width = info[0].length > 0 ? info[0].length : c->label_width;
  if (width < 1) width = 1;
  const int32_t l8 = (width + 7) / 8 * 8;
  auto* row = static_cast<char*>(pool_alloc_zeroed(c->step_pool, outmodel_row_bytes(l8)));
  c->outmodel_row = reinterpret_cast<OutmodelRow*>(row);
  c->outmodel_category_width = width;
  r.type = row;
  r.name = row + 8;
  r.category = row + 40;
  r.width = width;
  r.numbers = reinterpret_cast<double*>(row + outmodel_name_index_offset(l8));
  if (host_ds_create_binding(ds, 6, &r.binding) != 0 || !r.binding) host_stop_procedure(kStopHostCallFailed, 0);
  void* addresses[6] = {r.category, r.type, r.name, &r.numbers[0], &r.numbers[1], &r.numbers[2]};
  const int32_t lengths[6] = {width, 1, 32, 8, 8, 8};
  for (int k = 0; k < 6; ++k)
    if (host_ds_bind_variable(r.binding, numbers[k], 0, addresses[k], lengths[k], kBindRaw, 0, 0) != 0)
      host_stop_procedure(kStopHostCallFailed, 0);
  if (host_ds_finish_binding(r.binding) != 0) host_stop_procedure(kStopHostCallFailed, 0);
  return true;
}

// ---- rebuilding a stored model ----------------------------------------------

// What the first group's model fixed for the bindings of every later group.
struct StepShape {
  bool set = false;
  int32_t class_count = 0, other_count = 0;
  bool events_trials = false, offset = false, weight = false, freq = false;
  std::vector<std::string> names;  // CLASS, then other variables: type letter and name
  bool unchecked_noted = false;    // the note on a model without its dependencies was given
};

std::vector<std::string> variable_names(const DesignSpec* spec) {
  std::vector<std::string> names;
  auto add = [&](const DesignVariable& v) {
    const ModelVariableInfo* d = v.descriptor;
    names.push_back(std::to_string(d->type) + std::string(d->name, static_cast<size_t>(d->name_length)));
  };
  for (int32_t i = 0; i < spec->class_count; ++i) add(spec->classes[i]);
  for (int32_t i = 0; i < spec->other_count; ++i) add(spec->others[i]);
  return names;
}

// Name field of the current row without its trailing blanks.
int32_t name_length(const RowReader& r) {
  int32_t n = 32;
  while (n > 0 && (r.name[n - 1] == ' ' || r.name[n - 1] == '\0')) --n;
  return n;
}

ModelVariableInfo* make_info(MemoryPool* pool, const RowReader& r, int32_t type) {
  auto* d = static_cast<ModelVariableInfo*>(alloc_or_stop(pool, sizeof(ModelVariableInfo), kPoolZeroed));
  const int32_t n = name_length(r);
  auto* text = static_cast<char*>(alloc_or_stop(pool, n + 1, kPoolZeroed));
  std::memcpy(text, r.name, static_cast<size_t>(n));
  d->name = text;
  d->name_length = n;
  d->type = type;
  d->length = 8;
  return d;
}

// An integer within [low, high] held by a stored number.
bool whole_in(double v, double low, double high) {
  return usable(v) && v == std::floor(v) && v >= low && v <= high;
}

// Cells of one function's CLASS block under full-rank coding.
int64_t full_rank_cells(const DesignSpec* spec, const DesignFunction& f, bool first) {
  // Products beyond any stored column count stop early (no overflow).
  int64_t cells = 1;
  for (int32_t m = 0; m < f.crossed_count && cells <= 100000000; ++m) {
    const int32_t n = spec->classes[f.crossed[m]].level_count;
    cells *= (first && m == 0 && (spec->flags & kSpecNoIntercept)) ? n : n - 1;
  }
  for (int32_t m = 0; m < f.nesting_count && cells <= 100000000; ++m) cells *= spec->classes[f.nesting[m]].level_count;
  return cells;
}

// Under less-than-full-rank coding every combination of the function's
// levels is a cell, in the order of the cell search (nesting levels first).
bool all_cells(MemoryPool* pool, const DesignSpec* spec, DesignFunction& f) {
  const int32_t k = f.class_count;
  int64_t cells = 1;
  for (int32_t m = 0; m < k && cells <= 100000000; ++m) cells *= spec->classes[f.all_classes[m]].level_count;
  if (k == 0 || cells != f.column_count) return k == 0 && f.column_count <= 1;
  auto* rows = static_cast<int32_t*>(alloc_or_stop(pool, cells * k * 4, kPoolZeroed));
  // Row layout: crossed levels then nesting levels; ordered by nesting first.
  std::vector<int32_t> order;
  for (int32_t m = 0; m < f.nesting_count; ++m) order.push_back(f.crossed_count + m);
  for (int32_t m = 0; m < f.crossed_count; ++m) order.push_back(m);
  std::vector<int32_t> level(static_cast<size_t>(k), 0);
  for (int64_t c = 0; c < cells; ++c) {
    for (int32_t m = 0; m < k; ++m) rows[c * k + m] = level[static_cast<size_t>(m)];
    for (int32_t q = k - 1; q >= 0; --q) {
      const int32_t m = order[static_cast<size_t>(q)];
      const int32_t v = m < f.crossed_count ? f.crossed[m] : f.nesting[m - f.crossed_count];
      if (++level[static_cast<size_t>(m)] < spec->classes[v].level_count) break;
      level[static_cast<size_t>(m)] = 0;
    }
  }
  f.observed_cells = rows;
  f.observed_cell_count = static_cast<int32_t>(cells);
  return true;
}

// Stored cells of a less-than-full-rank effect: one per column, each level
// within its variable's levels, and in the order of the cell search (nesting
// levels first, then crossed), strictly increasing, which the lookup of a
// scored row's cell relies on.
bool stored_cells_valid(const DesignSpec* spec, const DesignFunction& f) {
  const int32_t k = f.class_count;
  if (f.observed_cell_count != f.column_count) return false;
  std::vector<int32_t> order;
  for (int32_t m = 0; m < f.nesting_count; ++m) order.push_back(f.crossed_count + m);
  for (int32_t m = 0; m < f.crossed_count; ++m) order.push_back(m);
  for (int64_t c = 0; c < f.observed_cell_count; ++c) {
    const int32_t* row = f.observed_cells + c * k;
    for (int32_t m = 0; m < k; ++m)
      if (row[m] >= spec->classes[f.all_classes[m]].level_count) return false;
    if (c == 0) continue;
    const int32_t* before = row - k;
    int32_t sign = 0;
    for (int32_t q = 0; q < k && sign == 0; ++q) {
      const int32_t m = order[static_cast<size_t>(q)];
      sign = before[m] < row[m] ? -1 : before[m] > row[m] ? 1 : 0;
    }
    if (sign >= 0) return false;
  }
  return true;
}

// Rebuilds the model of the current group into the context: specification
// and design object, link and switches, counts, estimates, covariance and
// response totals, all in `pool`. Every index is checked before it is used;
// a model that no writer produces is refused like any other inconsistency.
int32_t* rebuild_group_model(RowReader& r, MemoryPool* pool, StepShape& shape) {
  ProcedureContext* c = r.context;
  auto bad = [&]() { refuse(r, 1137, kStopSetupFailure); };
  auto take = [&](int64_t bytes) { return alloc_or_stop(pool, std::max<int64_t>(bytes, 8), kPoolZeroed); };
  auto is_intercept = [&]() { return std::memcmp(r.name, "Intercept", 9) == 0; };

  // Pass 1: counts, link, flags, roles.
  int32_t nc = 0, no = 0, ne = 0, link = -1, intercepts = 0;
  bool et = false, noint = false, slopes_rows = false;
  int32_t coefficient_order = 0;
  uint8_t flags = 0, flags2 = 0;
  int64_t covariance_rows = 0, estimate_rows = 0, dependency_rows = 0;
  if (!rewind_group(r)) host_stop_procedure(kStopHostCallFailed, 0);
  while (next_row(r)) {
    const double* v = r.numbers;
    switch (r.type[0]) {
      case 'G':
        if (usable(v[0]) && v[0] >= 0 && usable(v[1]) && v[1] >= 0) nc = std::max(nc, as_index(v[0]) + 1);
        break;
      case 'Z':
        if (usable(v[0]) && v[0] >= 0 && !usable(v[1])) no = std::max(no, as_index(v[0]) + 1);
        break;
      case 'B': et = true; break;
      case 'L': link = static_cast<int32_t>(v[2]); break;
      case 'C':
        // The order of the generalized logit's coefficient matrix.
        if (slopes_rows || !whole_in(v[2], 1, 1e8)) bad();
        slopes_rows = true;
        coefficient_order = as_index(v[2]);
        break;
      case 'M': {
        const uint8_t bits[7] = {0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
        for (int k = 0; k < 7; ++k)
          if (r.name[k] == 'Y') flags |= bits[k];
        if (r.name[7] == 'Y') flags2 |= 0x80;
        break;
      }
      case 'E':
        if (is_intercept()) {
          if (!whole_in(v[1], 0, 1e9)) bad();
          intercepts = std::max(intercepts, as_index(v[1]) + 1);
          ++estimate_rows;
          if (v[1] == 0 && usable(v[0]) && v[0] != 0) noint = true;
        } else if (r.category[0] == 'V') {
          ++covariance_rows;
        } else if (r.category[0] == 'D') {
          ++dependency_rows;
        } else if (r.category[0] == 'A') {
          // Allowances of dependence coefficients, read with them.
        } else {
          ne = std::max(ne, as_index(v[0]) + 1);
          if (r.category[0] == 'E') ++estimate_rows;
        }
        break;
      default: break;
    }
  }
  bool unequal = link >= 6;
  if (unequal) link -= 6;
  int32_t model_code = 1, link_code = 0;
  switch (link) {
    case 0: model_code = 1; break;
    case 1: model_code = 2; link_code = 1; break;
    case 2: model_code = 3; link_code = 2; break;
    case 3:
    case 4: model_code = 4; unequal = true; break;
    case 5: model_code = 5; break;
    default: bad();
  }
  // Several response functions with their own slopes are the generalized
  // logit's; an events/trials response has one response function.
  if (et && (model_code >= 4 || unequal)) bad();

  DesignSpec* spec = static_cast<DesignSpec*>(take(sizeof(DesignSpec)));
  spec->flags = flags;
  spec->flags2 = flags2;
  spec->class_count = nc;
  spec->other_count = no;
  spec->function_count = ne;
  spec->classes = static_cast<DesignVariable*>(take(int64_t{nc} * sizeof(DesignVariable)));
  spec->others = static_cast<DesignVariable*>(take(int64_t{no} * sizeof(DesignVariable)));
  spec->functions = static_cast<DesignFunction*>(take(int64_t{ne} * sizeof(DesignFunction)));
  spec->row_states = static_cast<FunctionRowEntry*>(take(int64_t{ne} * sizeof(FunctionRowEntry)));
  auto* needed = static_cast<int32_t*>(take(4 * (int64_t{nc} + no)));
  for (int32_t i = 0; i < nc + no; ++i) needed[i] = 1;
  std::vector<int32_t> coding_length(static_cast<size_t>(nc), 0), width(static_cast<size_t>(nc), -1);
  // Per CLASS variable: the stored width at which the fit cut its values (-1: not stored).
  std::vector<int32_t> level_cut(static_cast<size_t>(nc), -1);
  std::vector<int32_t> counts(static_cast<size_t>(ne) * 6, 0);  // G, Z, X, N, E, L rows per effect
  auto count_of = [&](int32_t e, int k) -> int32_t& { return counts[static_cast<size_t>(e) * 6 + k]; };
  int32_t response = -1, response_totals = 0;
  ModelVariableInfo *events = nullptr, *trials = nullptr, *offset = nullptr, *weight = nullptr, *freq = nullptr;
  double williams = 0;
  bool williams_given = false;
  std::string indicator(static_cast<size_t>(ne), ' ');
  bool has_indicator = false;
  // Multipliers of slopes given by values, per effect (C rows, the first
  // one of an effect, with the highest index, gives the length).
  std::vector<std::vector<double>> multipliers(static_cast<size_t>(ne));
  std::vector<std::vector<char>> multiplier_seen(static_cast<size_t>(ne));
  for (int32_t i = 0; i < nc; ++i) spec->classes[i].ref_index = -1;

  // Pass 2: names, types, level counts and list lengths.
  if (!rewind_group(r)) host_stop_procedure(kStopHostCallFailed, 0);
  while (next_row(r)) {
    const double* v = r.numbers;
    const char t = r.type[0];
    if (t == 'G') {
      if (usable(v[0]) && v[0] >= 0) {
        const int32_t i = as_index(v[0]);
        if (i < 0 || i >= nc || !usable(v[1])) bad();
        DesignVariable& dv = spec->classes[i];
        if (v[1] >= 0) {
          const int32_t l = as_index(v[1]);
          const double code = std::fabs(v[2]);
          const int32_t type = code > 10 ? static_cast<int32_t>(code) - 10 : static_cast<int32_t>(code);
          if (type != 1 && type != 2) bad();
          if (!dv.descriptor) dv.descriptor = make_info(pool, r, type);
          if (dv.descriptor->type != type) bad();
          if (code > 10) {
            if (response >= 0 && response != i) bad();
            response = i;
          }
          dv.level_count = std::max(dv.level_count, l + 1);
          if (v[2] < 0) dv.ref_index = l;
        } else {
          coding_length[static_cast<size_t>(i)] = std::max(coding_length[static_cast<size_t>(i)], as_index(-v[1]));
        }
      } else if (usable(v[0])) {
        const int32_t i = as_index(-v[0] - 1);
        if (i < 0 || i >= nc || !usable(v[1])) bad();
        if (v[1] == -1) {
          if (!whole_in(v[2], 0, 10)) bad();
          spec->classes[i].param = static_cast<int32_t>(v[2]);
        } else if (v[1] == -2) {
          if (!whole_in(-v[2], 0, 32767)) bad();
          width[static_cast<size_t>(i)] = static_cast<int32_t>(-v[2]);
        } else if (v[1] == -3) {
          needed[i] = 0;
        } else if (v[1] == -4) {
          if (!whole_in(v[2], 0, 32767)) bad();
          level_cut[static_cast<size_t>(i)] = static_cast<int32_t>(v[2]);
        } else if (v[1] >= 0) {
          response_totals = std::max(response_totals, as_index(v[1]) + 1);
        } else {
          bad();
        }
      } else {
        bad();
      }
    } else if (t == 'Z') {
      if (usable(v[0]) && v[0] >= 0 && !usable(v[1])) {
        if (!whole_in(v[2], 1, 2)) bad();
        spec->others[as_index(v[0])].descriptor = make_info(pool, r, static_cast<int32_t>(v[2]));
      } else if (usable(v[0]) && v[0] < 0 && usable(v[1]) && v[1] == -3) {
        const int32_t i = as_index(-v[0] - 1);
        if (i < 0 || i >= no) bad();
        needed[nc + i] = 0;
      } else {
        bad();
      }
    } else if (t == 'O' || t == 'W' || t == 'F') {
      // Offset, weight and frequency are numeric in every stored model.
      if (!usable(v[2]) || v[2] != 1) bad();
      ModelVariableInfo*& d = t == 'O' ? offset : t == 'W' ? weight : freq;
      d = make_info(pool, r, 1);
    } else if (t == 'B') {
      if (usable(v[0]) && v[0] == 0) events = make_info(pool, r, 1);
      else if (usable(v[0]) && v[0] == 1) trials = make_info(pool, r, 1);
      else if (usable(v[0]) && v[0] == -1) {
        williams = v[2];
        williams_given = true;
      } else {
        bad();
      }
    } else if (t == 'E' && !is_intercept() && r.category[0] == 'Q') {
      const int32_t e = as_index(v[0]);
      if (e < 0 || e >= ne || v[1] != v[0] || !whole_in(v[2], 0, 1)) bad();
      indicator[static_cast<size_t>(e)] = v[2] == 1 ? '1' : '0';
      has_indicator = true;
    } else if (t == 'E' && !is_intercept() && r.category[0] == 'C') {
      const int32_t e = as_index(v[0]);
      if (e < 0 || e >= ne || !whole_in(v[1], 0, 1e6) || !usable(v[2])) bad();
      auto& values = multipliers[static_cast<size_t>(e)];
      auto& seen = multiplier_seen[static_cast<size_t>(e)];
      const auto j = static_cast<size_t>(as_index(v[1]));
      if (values.empty()) {
        values.assign(j + 1, 0.0);
        seen.assign(j + 1, 0);
      }
      if (j >= values.size() || seen[j]) bad();
      values[j] = v[2];
      seen[j] = 1;
    } else if (t == 'E' && !is_intercept() && r.category[0] != 'V' && r.category[0] != 'D' && r.category[0] != 'A') {
      const int32_t e = as_index(v[0]);
      const int32_t j = as_index(v[1]);
      if (e < 0 || e >= ne || j < 0) bad();
      const char* subs = "GZXNEL";
      const char* at = std::strchr(subs, r.category[0]);
      if (!at) bad();
      int32_t& n = count_of(e, static_cast<int>(at - subs));
      n = std::max(n, j + 1);
    }
  }
  if (et) {
    if (!events || !trials || response >= 0) bad();
  } else if (response < 0) {
    bad();
  }
  for (int32_t i = 0; i < nc; ++i) {
    DesignVariable& dv = spec->classes[i];
    if (!dv.descriptor || dv.level_count < 1) bad();
    if (dv.ref_index < 0) dv.ref_index = dv.level_count - 1;
  }
  for (int32_t i = 0; i < no; ++i)
    if (!spec->others[i].descriptor) bad();

  // Level texts, coding storage and response totals.
  for (int32_t i = 0; i < nc; ++i) {
    DesignVariable& dv = spec->classes[i];
    const int32_t stored = width[static_cast<size_t>(i)];
    dv.formatted_width = std::max(1, stored > 0 ? stored : r.width);
    dv.stored_level_cut = level_cut[static_cast<size_t>(i)];
    const int32_t chars = std::max(dv.formatted_width, r.width);
    dv.level_texts = static_cast<char**>(take(int64_t{dv.level_count} * 8));
    for (int32_t l = 0; l < dv.level_count; ++l) {
      dv.level_texts[l] = static_cast<char*>(take(chars + 1));
      std::memset(dv.level_texts[l], ' ', static_cast<size_t>(chars));
    }
    const int64_t L = dv.level_count, n = coding_length[static_cast<size_t>(i)];
    const bool character = dv.descriptor->type == 2;
    if (i == response) {
      if (n != 0) bad();
    } else if (dv.param == kParamPolynomial && !character) {
      if (n != L) bad();
      dv.levels = static_cast<DesignLevelRecord*>(take(L * sizeof(DesignLevelRecord)));
    } else if (dv.param == kParamOrthEffect || dv.param == kParamOrthRef || dv.param == kParamOrthPoly ||
               dv.param == kParamOrthOrdinal || dv.param == kParamOrthBathtub || dv.param == kParamGlm) {
      if (L > 1 && n != L * (L - 1) && !(dv.param == kParamGlm && n == 0)) bad();
      if (n > 0) dv.coding = static_cast<double*>(take(8 * n));
    } else if (n != 0) {
      bad();
    }
  }
  const int32_t levels = et ? 2 : spec->classes[response].level_count;
  if (!et && response_totals > levels) bad();
  auto* totals = static_cast<double*>(take(8 * (int64_t{levels} + 1)));

  // Effects: lists and column counts.
  const int32_t k = et ? 1 : std::max(1, levels - 1);
  if (intercepts != k) bad();
  // Cumulative models need the indicator rows for their unequal slopes.
  if (unequal && model_code != 4 && !has_indicator) bad();
  if (has_indicator && !unequal) bad();
  // Multipliers belong to an effect with one set of slopes, one per column
  // and response function, every one given.
  bool any_multipliers = false;
  for (int32_t e = 0; e < ne; ++e) {
    const auto& values = multipliers[static_cast<size_t>(e)];
    if (values.empty()) continue;
    any_multipliers = true;
    if (!unequal || !has_indicator || indicator[static_cast<size_t>(e)] != '1') bad();
    for (char seen : multiplier_seen[static_cast<size_t>(e)])
      if (!seen) bad();
  }
  // The coefficient matrix belongs to a generalized logit with multipliers.
  if (slopes_rows && (model_code != 4 || !any_multipliers)) bad();
  std::vector<int32_t> effect_copies(static_cast<size_t>(ne), 1);
  for (int32_t e = 0; e < ne; ++e)
    if (unequal && (!has_indicator || indicator[static_cast<size_t>(e)] != '1')) effect_copies[static_cast<size_t>(e)] = k;
  int64_t columns = 0, slope_parameters = 0;
  for (int32_t e = 0; e < ne; ++e) {
    DesignFunction& f = spec->functions[e];
    f.class_count = count_of(e, 0);
    f.continuous_count = count_of(e, 1);
    f.crossed_count = count_of(e, 2);
    f.nesting_count = count_of(e, 3);
    const int32_t copies = effect_copies[static_cast<size_t>(e)];
    if (f.crossed_count + f.nesting_count != f.class_count || count_of(e, 4) % copies != 0) bad();
    f.column_count = count_of(e, 4) / copies;
    slope_parameters += int64_t{f.column_count} * copies;
    f.all_classes = static_cast<int32_t*>(take(8 * int64_t{f.class_count}));
    f.strides = f.all_classes + f.class_count;
    f.crossed = static_cast<int32_t*>(take(4 * int64_t{f.crossed_count}));
    f.nesting = static_cast<int32_t*>(take(4 * int64_t{f.nesting_count}));
    f.continuous = static_cast<int32_t*>(take(4 * int64_t{f.continuous_count}));
    // Stored cells of a less-than-full-rank effect: level indexes, cell by cell.
    if (count_of(e, 5) > 0) {
      if (f.class_count == 0 || count_of(e, 5) % f.class_count != 0) bad();
      f.observed_cell_count = count_of(e, 5) / f.class_count;
      f.observed_cells = static_cast<int32_t*>(take(4 * int64_t{count_of(e, 5)}));
    }
    f.first_column = static_cast<int32_t>(columns);
    f.cell_count = f.column_count;
    columns += f.column_count;
    if (columns > 100000000) bad();
  }
  const int64_t parameters = k + slope_parameters;
  if (estimate_rows != parameters) bad();
  if (covariance_rows != 0 && covariance_rows != parameters * (parameters + 1) / 2) bad();
  auto* estimates = static_cast<double*>(take(8 * (parameters + 1)));
  double* covariance = covariance_rows ? static_cast<double*>(take(8 * (covariance_rows + parameters + 1))) : nullptr;
  const int64_t triangle = parameters * (parameters + 1) / 2;
  double* dependencies =
      dependency_rows && covariance ? static_cast<double*>(take(8 * (triangle + parameters + 1))) : nullptr;
  // The allowances of the dependence coefficients (category A, in the
  // layout of the D rows); a model stored without them judges its rows by
  // the coefficients alone.
  double* allowances = dependencies ? static_cast<double*>(take(8 * triangle)) : nullptr;
  bool allowances_read = false;
  std::vector<char> dependent(static_cast<size_t>(parameters + 1), 0);

  // Pass 3: values.
  std::vector<int32_t> first_parameter(static_cast<size_t>(ne), 0);
  for (int32_t e = 0, q = k; e < ne; ++e) {
    first_parameter[static_cast<size_t>(e)] = q;
    q += spec->functions[e].column_count * effect_copies[static_cast<size_t>(e)];
  }
  if (!rewind_group(r)) host_stop_procedure(kStopHostCallFailed, 0);
  while (next_row(r)) {
    const double* v = r.numbers;
    const char t = r.type[0];
    if (t == 'G' && v[0] >= 0) {
      DesignVariable& dv = spec->classes[as_index(v[0])];
      if (v[1] >= 0) {
        char* text = dv.level_texts[as_index(v[1])];
        std::memcpy(text, r.category, static_cast<size_t>(r.width));
      } else {
        const int32_t at = as_index(-v[1] - 1);
        if (dv.levels) dv.levels[at].value = v[2];
        else if (dv.coding) dv.coding[at] = v[2];
      }
    } else if (t == 'G' && v[1] >= 0) {
      if (as_index(-v[0] - 1) == response) totals[as_index(v[1])] = v[2];
    } else if (t == 'B' && (v[0] == 0 || v[0] == 1)) {
      totals[as_index(v[0])] = v[2];
    } else if (t == 'E' && is_intercept()) {
      estimates[as_index(v[1])] = v[2];
    } else if (t == 'E' && r.category[0] == 'V') {
      covariance[as_index(v[1])] = v[2];
    } else if (t == 'E' && r.category[0] == 'A') {
      // What the dependence leaves unfixed in each of those coefficients.
      if (allowances == nullptr || !whole_in(v[1], 0, static_cast<double>(triangle) - 1) || !usable(v[2])) bad();
      allowances[static_cast<int64_t>(v[1])] = std::fabs(v[2]);
      allowances_read = true;
    } else if (t == 'E' && r.category[0] == 'D') {
      // Entries of the fit's swept matrix: the dependencies among the
      // parameters (a nonzero diagonal entry marks a parameter not
      // estimated, a zero one a parameter that selection left out).
      if (dependencies == nullptr || !whole_in(v[1], 0, static_cast<double>(triangle) - 1) || !usable(v[2])) bad();
      const int64_t m = static_cast<int64_t>(v[1]);
      dependencies[m] = v[2];
      int64_t k = static_cast<int64_t>((std::sqrt(8.0 * static_cast<double>(m) + 1) - 1) / 2);
      while (k * (k + 1) / 2 > m) --k;
      while ((k + 1) * (k + 2) / 2 <= m) ++k;
      if (m == k * (k + 1) / 2 + k && v[2] != 0) dependent[static_cast<size_t>(k)] = 1;
    } else if (t == 'E') {
      const int32_t e = as_index(v[0]), j = as_index(v[1]);
      DesignFunction& f = spec->functions[e];
      const double x = v[2];
      switch (r.category[0]) {
        case 'G':
          if (!whole_in(x, 0, nc - 1.0)) bad();
          f.all_classes[j] = static_cast<int32_t>(x);
          break;
        case 'X':
          if (!whole_in(x, 0, nc - 1.0)) bad();
          f.crossed[j] = static_cast<int32_t>(x);
          break;
        case 'N':
          if (!whole_in(x, 0, nc - 1.0)) bad();
          f.nesting[j] = static_cast<int32_t>(x);
          break;
        case 'Z':
          if (!whole_in(x, 0, no - 1.0)) bad();
          f.continuous[j] = static_cast<int32_t>(x);
          break;
        case 'E': estimates[first_parameter[static_cast<size_t>(e)] + j] = x; break;
        case 'L':
          if (!whole_in(x, 0, 1e9)) bad();
          f.observed_cells[j] = static_cast<int32_t>(x);
          break;
        default: break;
      }
    }
  }
  double total = 0;
  for (int32_t l = 0; l < levels; ++l) total += usable(totals[l]) ? totals[l] : 0.0;
  totals[levels] = total;

  // The class list is the crossed variables followed by the nesting ones;
  // the response is in no effect; the column counts are those the levels give.
  const bool full_rank = (flags & kSpecFullRank) != 0;
  int32_t largest = 1;
  for (int32_t i = 0; i < nc; ++i) largest = std::max(largest, spec->classes[i].level_count);
  for (int32_t e = 0; e < ne; ++e) {
    DesignFunction& f = spec->functions[e];
    for (int32_t m = 0; m < f.class_count; ++m) {
      const int32_t v = m < f.crossed_count ? f.crossed[m] : f.nesting[m - f.crossed_count];
      if (f.all_classes[m] != v || v == response) bad();
    }
    if (f.class_count == 0) {
      // An effect of neither CLASS nor continuous variables is no effect.
      if (f.continuous_count == 0 || f.column_count != 1) bad();
      f.observed_cell_count = 1;
    } else if (full_rank) {
      if (f.observed_cells || full_rank_cells(spec, f, e == 0) != f.column_count) bad();
    } else if (f.observed_cells) {
      if (!stored_cells_valid(spec, f)) bad();
    } else if (!all_cells(pool, spec, f)) {
      // Without its cells a model whose columns are not every combination
      // of levels cannot be laid out again.
      bad();
    }
  }
  spec->total_columns = static_cast<int32_t>(columns);

  // One shape for every group: the scoring bindings are made once.
  const StepShape now{true, nc, no, et, offset != nullptr, weight != nullptr, freq != nullptr, variable_names(spec)};
  if (!shape.set) shape = now;
  else if (shape.class_count != nc || shape.other_count != no || shape.events_trials != et || shape.offset != now.offset ||
           shape.weight != now.weight || shape.freq != now.freq || shape.names != now.names)
    bad();

  // Design object.
  DesignObject* d = c->design;
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  d->spec = spec;
  d->level_indexes = static_cast<int32_t*>(take(4 * int64_t{nc}));
  d->numeric_values = static_cast<double*>(take(8 * int64_t{no}));
  d->largest_level_count = largest;
  d->level_scratch = static_cast<double*>(take(8 * int64_t{largest}));
  d->responses = static_cast<DesignVariable*>(take(sizeof(DesignVariable)));
  d->response_count = 1;
  if (et) {
    d->responses[0].descriptor = events;
    d->trials = static_cast<DesignValueSlot*>(take(sizeof(DesignValueSlot)));
    d->trials->descriptor = trials;
  } else {
    d->responses[0] = spec->classes[response];
  }
  if (offset) {
    d->offset = static_cast<DesignValueSlot*>(take(sizeof(DesignValueSlot)));
    d->offset->descriptor = offset;
  }
  if (weight) {
    d->weights = static_cast<DesignVariable*>(take(sizeof(DesignVariable)));
    d->weights->descriptor = weight;
    d->weight_count = 1;
  }
  if (freq) {
    d->frequency = static_cast<DesignVariable*>(take(sizeof(DesignVariable)));
    d->frequency->descriptor = freq;
  }
  if (!et) spec->classes[response].response = 1;

  // Context state of the model.
  c->link_code = link_code;
  c->model_code = model_code;
  c->inverse_link = link_code == 1 ? compute_normal_cdf : link_code == 2 ? inverse_cloglog : inverse_logit;
  c->unequal_slopes = unequal ? 1 : 0;
  c->nominal_response = model_code == 4 ? 1 : 0;
  c->ordinal_response = model_code <= 3 ? 1 : 0;
  c->common_slopes = unequal ? 0 : 1;
  c->events_trials = et ? 1 : 0;
  c->noint = noint ? 1 : 0;
  c->offset_given = offset ? 1 : 0;
  c->weight_given = weight ? 1 : 0;
  c->weight_name = weight ? const_cast<char*>(weight->name) : nullptr;
  c->weight_name_length = weight ? weight->name_length : 0;
  c->freq_given = freq ? 1 : 0;
  c->freq_name = freq ? const_cast<char*>(freq->name) : nullptr;
  c->freq_name_length = freq ? freq->name_length : 0;
  c->response_index = et ? -1 : response;
  c->response_variable = et ? nullptr : &spec->classes[response];
  c->intercept_count = k;
  c->slope_column_count = static_cast<int32_t>(columns);
  c->parameter_count = static_cast<int32_t>(parameters);
  c->estimates = estimates;
  c->covariance = covariance;
  c->slopes_layout = nullptr;
  if (has_indicator) {
    // The slopes layout: one set of slopes or one per response function.
    auto* layout = static_cast<SlopesLayout*>(take(sizeof(SlopesLayout)));
    layout->equal_slopes = static_cast<char*>(take(ne + 1));
    layout->kinds = static_cast<int32_t*>(take(4 * int64_t{ne}));
    for (int32_t e = 0; e < ne; ++e) {
      layout->equal_slopes[e] = indicator[static_cast<size_t>(e)] == '1' ? '1' : '0';
      layout->kinds[e] = effect_copies[static_cast<size_t>(e)] == 1 ? 1 : 2;
    }
    if (any_multipliers) {
      layout->blocks = static_cast<void**>(take(8 * int64_t{ne}));
      for (int32_t e = 0; e < ne; ++e) {
        const auto& values = multipliers[static_cast<size_t>(e)];
        layout->blocks[e] = nullptr;
        if (values.empty()) continue;
        if (static_cast<int64_t>(values.size()) != int64_t{spec->functions[e].column_count} * k) bad();
        auto* block = static_cast<double*>(take(8 * static_cast<int64_t>(values.size())));
        std::memcpy(block, values.data(), 8 * values.size());
        layout->blocks[e] = block;
        layout->kinds[e] = kSlopesUnequalValues;
      }
      // The adjacent-category logit keeps each column's multipliers summed
      // from a response function to the last beside them.
      if (model_code == 5) {
        layout->adjacent_blocks = static_cast<void**>(take(8 * int64_t{ne}));
        layout->third_blocks = static_cast<void**>(take(8 * int64_t{ne}));
        for (int32_t e = 0; e < ne; ++e) {
          if (layout->blocks[e] == nullptr) continue;
          const int32_t columns_e = spec->functions[e].column_count;
          auto* sums = static_cast<double*>(take(8 * int64_t{columns_e} * k));
          sum_multipliers_to_last(static_cast<const double*>(layout->blocks[e]), sums, columns_e, k);
          layout->adjacent_blocks[e] = sums;
          layout->third_blocks[e] = take(8 * int64_t{columns_e} * k);
        }
      }
    }
    // The order of the generalized logit's coefficient matrix: the number
    // of columns whose slopes are given by values. Scoring never reads the
    // matrix, so only its order is kept.
    if (slopes_rows) {
      int64_t order = 0;
      for (int32_t e = 0; e < ne; ++e)
        if (!multipliers[static_cast<size_t>(e)].empty()) order += spec->functions[e].column_count;
      if (order != coefficient_order) bad();
      layout->coefficient_order = coefficient_order;
    }
    c->slopes_layout = layout;
  }
  c->parameter_status = static_cast<char*>(take(parameters + 1));
  for (int64_t q = 0; q < parameters; ++q) {
    // A parameter whose variance is stored as 0 was not estimated.
    const bool zero = covariance && covariance[q * (q + 1) / 2 + q] == 0;
    c->parameter_status[q] = zero ? '0' : '1';
  }
  // With the fit's dependencies stored, a parameter without a variance that
  // is not among them was outside the model (left out by selection).
  c->fit->saved_matrix = dependencies;
  c->fit->saved_allowances = allowances_read ? allowances : nullptr;
  if (dependencies)
    for (int64_t q = noint ? intercepts : 0; q < parameters; ++q)
      if (c->parameter_status[q] == '0' && !dependent[static_cast<size_t>(q)]) c->parameter_status[q] = '2';
  // An effect all of whose parameters selection left out is outside the
  // chosen model: rows are built over the other effects, so a cell that only
  // the left-out effect lacks is scored as the fitting step scores it.
  c->fit->effect_status = nullptr;
  c->fit->effect_count = 0;
  if (dependencies) {
    char* status = nullptr;
    for (int32_t e = 0; e < ne; ++e) {
      const int64_t first = first_parameter[static_cast<size_t>(e)];
      const int64_t count = int64_t{spec->functions[e].column_count} * effect_copies[static_cast<size_t>(e)];
      bool left_out = count > 0;
      for (int64_t q = first; q < first + count && left_out; ++q) left_out = c->parameter_status[q] == '2';
      if (!left_out) continue;
      if (status == nullptr) {
        status = static_cast<char*>(take(int64_t{ne} + 1));
        std::memset(status, '1', static_cast<size_t>(ne));
      }
      status[e] = '2';
    }
    if (status != nullptr) {
      c->fit->effect_status = status;
      c->fit->effect_count = ne;
    }
  }
  // A model stored before the dependencies were kept: a parameter that was
  // not estimated and no dependency rows (a model stored now writes them
  // whenever a parameter has no variance), so rows in cells the fit did not
  // see cannot be judged. Said once per step.
  if (covariance && !dependencies && !shape.unchecked_noted) {
    bool unchecked = false;
    for (int64_t q = noint ? intercepts : 0; q < parameters && !unchecked; ++q) unchecked = c->parameter_status[q] == '0';
    if (unchecked) {
      DataSetNameRecord* name = get_data_set_name_record(r.data_set);
      host_log_printf("%3zThe stored model %*s has parameters that were not estimated but no record of the fit's "
                      "dependencies among them (it was stored by an earlier build): rows outside the cells the fit "
                      "saw may be scored without the estimability check.",
                      static_cast<int32_t>(name->length), name->text);
      shape.unchecked_noted = true;
    }
  }
  if (williams_given) {
    auto* scale = static_cast<ScaleRecord*>(take(sizeof(ScaleRecord)));
    scale->kind = -5;
    scale->value = williams;
    c->scale = scale;
    c->scale_given = 1;
    c->williams_scale = williams;
  } else {
    c->scale = nullptr;
    c->scale_given = 0;
    c->williams_scale = 0;
  }
  FitFields* fit = c->fit;
  fit->level_weight_totals = totals;
  fit->level_frequency_totals = totals;
  fit->column_parameter_counts = static_cast<int32_t*>(take(4 * std::max<int64_t>(columns, 1)));
  for (int32_t e = 0; e < ne; ++e)
    for (int32_t j = 0; j < spec->functions[e].column_count; ++j)
      fit->column_parameter_counts[spec->functions[e].first_column + j] = effect_copies[static_cast<size_t>(e)];
  fit->intercept_only_neg2 = missing_dot();
  build_response_level_maps(c, pool);
  // A variable no stored effect uses (a CLASS variable the model was not
  // given) is not needed, as in the step that fitted the model: a scored
  // row is not refused for its value.
  std::vector<char> used(static_cast<size_t>(nc + no), 0);
  for (int32_t e = 0; e < ne; ++e)
    for_each_function_variable(spec, e,
                               [&](bool is_class, int32_t v) { used[static_cast<size_t>(is_class ? v : nc + v)] = 1; });
  for (int32_t i = 0; i < nc + no; ++i)
    if (!used[static_cast<size_t>(i)]) needed[i] = 0;
  return needed;
}

// The context no longer points into a group's pool once it is gone.
void forget_group_model(ProcedureContext* c) {
  std::memset(static_cast<void*>(c->design), 0, sizeof *c->design);
  c->response_variable = nullptr;
  c->estimates = nullptr;
  c->covariance = nullptr;
  c->parameter_status = nullptr;
  c->scale = nullptr;
  FitFields* fit = c->fit;
  fit->level_weight_totals = fit->level_frequency_totals = nullptr;
  fit->column_parameter_counts = nullptr;
  fit->saved_matrix = nullptr;
  fit->saved_allowances = nullptr;
  fit->effect_status = nullptr;
  fit->effect_count = 0;
  c->slopes_layout = nullptr;
  fit->category_map = fit->category_inverse = fit->category_inverse_copy = nullptr;
}

}  // namespace

void check_inmodel_rows(ProcedureContext* c) {
  RowReader r{};
  r.context = c;
  r.data_set = c->inmodel_data_set;
  if (!r.data_set || !bind_model_variables(r)) return;
  check_integrity(r);
}

void read_inmodel_data_set(ProcedureContext* c) {
  RowReader r{};
  r.context = c;
  r.data_set = c->inmodel_data_set;
  if (!r.data_set) return;
  if (!bind_model_variables(r)) return;
  r.by_models = c->by_count > 0;
  const std::vector<int64_t> begins = check_integrity(r);
  StepLevels step;
  survey_response_levels(r, step);
  std::vector<const char*> texts;
  std::vector<int32_t> lengths;
  for (const std::string& t : step.texts) {
    texts.push_back(t.c_str());
    lengths.push_back(static_cast<int32_t>(t.size()));
  }
  const StoredResponseLevels stored{static_cast<int32_t>(texts.size()), step.width, texts.data(), lengths.data(),
                                    static_cast<int32_t>(begins.size()), begins.data()};
  StepShape shape;
  bool first = true;
  // The BY values of every stored group, to tell the scored groups that
  // have no model.
  ByKeys stored_by(c, r.data_set, r.data_set);
  for_each_group(r, [&] {
    check_group_model(r);
    // The group's pool is the context's BY-group pool, which the step's
    // cleanup releases when the step stops within the group.
    c->by_pool = create_pool_or_stop(0);
    MemoryPool* pool = c->by_pool;
    int32_t* needed = rebuild_group_model(r, pool, shape);
    if (first) {
      // CUMULATIVE needs a cumulative model of a single-trial response.
      bool dropped = false;
      for (ScoreStatement* s = c->score_head; s; s = s->next)
        if (s->cumulative && (c->events_trials || c->model_code < 1 || c->model_code > 3)) {
          s->cumulative = 0;
          dropped = true;
        }
      if (dropped) host_issue_message(372, c->events_trials ? 938 : c->model_code == 4 ? 939 : 1225);
      bind_scoring_input(c, needed, &stored);
      first = false;
    }
    // The group's BY values, for the OUT= data sets that carry them.
    if (c->by_binding && c->by_values && rewind_group(r) && fetch_next_row(r.data_set))
      host_ds_load_bound_values(c->by_binding, c->by_values);
    if (stored_by.usable() && rewind_group(r) && fetch_next_row(r.data_set)) {
      stored_by.load();
      note_group_with_model(c, stored_by.key());
    }
    // As after a fit, a group whose statements stop early (PRIOREVENT=
    // without intercept) ends its scoring and the next group is read.
    run_score_statements(c);
    forget_group_model(c);
    host_destroy_pool(pool);
    c->by_pool = nullptr;
    return true;
  });
  write_groups_without_model(c);
}
