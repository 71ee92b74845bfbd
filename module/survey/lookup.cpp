// Stratum and cluster of the current input row: the row's strata and
// cluster values are loaded, each value becomes a level identifier through
// the host's level dictionary, and the tuple of identifiers becomes the
// stratum (cluster) index through the host's associative arrays. A missing,
// blank or unknown design value excludes the row (-99).
#include "module/survey/survey.h"

#include <cstring>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/output_call.h"
#include "platform/dataset.h"

namespace {

inline int64_t round8(int64_t n) { return (n + 7) / 8 * 8; }

// Looks up one part (strata or clusters); position walks value_buffer.
// Returns false when the host lookup failed; *index is -99 for an excluded row.
bool look_up(SurveyState* st, SurveyVariable* vars, int32_t count, int32_t* ids, OutputObject* index_array,
             int64_t* position, int32_t* index) {
  *index = -99;
  int64_t at = *position;
  bool excluded = false;
  for (int32_t v = 0; v < count; ++v) {
    SurveyVariable& var = vars[v];
    const char* raw = st->value_buffer + at;
    const char* formatted = st->value_buffer + round8(at + var.length);
    at = round8(at + var.length) + round8(var.formatted_length);
    if (excluded) continue;
    double number = 0;
    if (!var.character) std::memcpy(&number, raw, 8);
    const bool raw_missing = var.character ? std::memcmp(raw, st->blank_text, static_cast<size_t>(var.length)) == 0
                                           : is_missing_value(number);
    if (raw_missing && !st->keep_missing) {
      excluded = true;
      continue;
    }
    const bool formatted_blank = std::memcmp(formatted, st->blank_text, static_cast<size_t>(var.formatted_length)) == 0;
    const bool blank = var.character ? formatted_blank : (var.formatted_key ? formatted_blank : raw_missing);
    if (blank && !var.blank_level_allowed) {
      excluded = true;
      continue;
    }
    OutputAttribute items[3];
    set_item(&items[0], 0, ITEM_INT)->value.i32 = static_cast<int32_t>(var.key);
    set_item(&items[1], 0, ITEM_INT)->value.i32 = 0;
    item_pointer(&items[2], var.formatted_key ? 1217 : 1218, const_cast<char*>(formatted));
    const int32_t status = invoke_object_method(st->level_dictionary, nullptr, MSG_FIND_TEXT_KEY, 3, items);
    if (status < 0) {
      host_report_status(0, status);
      return false;
    }
    ids[v] = items[1].value.i32;
    if (ids[v] == 0) excluded = true;
  }
  *position = at;
  if (excluded) return true;
  OutputAttribute items[2];
  set_item(&items[0], 0, ITEM_COUNTED_INTS);
  items[0].length = count;
  items[0].data = ids;
  set_item(&items[1], 0, ITEM_INT)->value.i32 = 0;
  const int32_t status = invoke_object_method(index_array, nullptr, MSG_FIND_KEY, 2, items);
  if (status < 0) {
    host_report_status(0, status);
    return false;
  }
  *index = items[1].value.i32;
  return true;
}

}  // namespace

int32_t find_observation_stratum_cluster(ProcedureContext* c, int32_t* stratum, int32_t* cluster) {
  SurveyState* st = c->survey_design->state;
  *stratum = -1;
  *cluster = -1;
  InputBinding* b = st->value_binding;
  if (b) {
    if ((b->flags & 1) && b->load && b->data_set && b->data_set->current_row) {
      b->row_base = nullptr;
      b->load(b, const_cast<void*>(b->data_set->current_row));
    } else {
      host_ds_load_bound_values(b, nullptr);
    }
  }
  int64_t position = 0;
  if (st->strata_count != 0) {
    std::memset(st->strata_level_ids, 0, sizeof(int32_t) * static_cast<size_t>(st->strata_var_count));
    if (!look_up(st, st->strata_vars, st->strata_var_count, st->strata_level_ids, st->strata_index, &position, stratum)) {
      st->error_code = 1012;
      return 1012;
    }
    if (*stratum == -99) return st->error_code;
  }
  if (st->cluster_count != 0) {
    if (!look_up(st, st->cluster_vars, st->cluster_var_count, st->cluster_level_ids, st->cluster_index, &position, cluster)) {
      st->error_code = 1012;
      return 1012;
    }
  }
  return st->error_code;
}
