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

#include "module/frame/context.h"
#include "module/frame/dsname.h"
#include "module/frame/host_access.h"
#include "module/frame/output_datasets.h"
#include "module/score/outmodel_writer.h"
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

// Walks the stored model group by group: restart BY-group mode, then one call
// of `visit` per group with the group positioned at its first row.
template <typename Visit>
void for_each_group(RowReader& r, Visit visit) {
  if (host_ds_control(r.data_set, kDsControlByGroups) != 0) host_stop_procedure(kStopHostCallFailed, 0);
  while (host_ds_next_by_group(r.data_set) != 0) {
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
// still checked group by group.
void check_integrity(RowReader& r) {
  for_each_group(r, [&] {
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
}

// Number of response levels the stored model knows, over every group.
void survey_response_levels(RowReader& r) {
  ProcedureContext* c = r.context;
  int32_t largest = 0;
  for_each_group(r, [&] {
    int32_t levels = 0;
    bool t_rows = false;
    int32_t response = -1;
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
      }
      if (t == 'G' && response < 0 && std::fabs(r.numbers[2]) > 10 && r.numbers[1] >= 0)
        response = as_index(r.numbers[0]);
      if (t == 'G' && response >= 0 && r.numbers[0] == response && r.numbers[1] >= 0) ++levels;
    }
    if (levels > largest) largest = levels;
    // T rows of the first group list the levels of every group.
    return !t_rows;
  });
  c->response_level_count = largest;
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
    if (sub == '\0' || std::strchr("EGZXNLQCV", sub) == nullptr) refuse(r, 1137, kStopSetupFailure);
    // The variable indexes of an effect's lists.
    if (std::strchr("GZXN", sub) && (!usable(v[2]) || v[2] < 0 || !whole(v[2]))) refuse(r, 1137, kStopSetupFailure);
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
        } else if (r.category[0] != 'V') {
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

}  // namespace

void read_inmodel_data_set(ProcedureContext* c) {
  RowReader r{};
  r.context = c;
  r.data_set = c->inmodel_data_set;
  if (!r.data_set) return;
  if (!bind_model_variables(r)) return;
  check_integrity(r);
  survey_response_levels(r);
  for_each_group(r, [&] {
    check_group_model(r);
    // Scoring needs the stored model rebuilt into a specification, design
    // and estimates, which this build does not do yet.
    if (c->score_head) stop_not_available("Scoring with a model read from INMODEL=");
    return true;
  });
}
