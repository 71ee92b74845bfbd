// OUTDESIGN= data set (see outdesign.h). The row record holds the intercept
// and the full model's design columns, then the frequency, weight and offset
// values; the BY, STRATA and response variables are copied from the input
// row being read,
// so that their values reach the data set unchanged. With BY variables a
// group's design columns are placed by name among the full model's columns,
// and a column the group lacks stays missing.
#include "module/score/outdesign.h"

#include <algorithm>
#include <cstring>

#include "module/data/fit_fields.h"
#include "module/data/input_readers.h"
#include "module/data/level_maps.h"
#include "module/data/pass_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/output_datasets.h"
#include "module/frame/text.h"
#include "module/model/design_object.h"

namespace {

// What the set-up keeps for the row writer.
struct OutdesignState {
  double* row;          // intercept, columns, then frequency, weight, offset
  int32_t columns;      // design columns of the full model
  char** names;         // the full model's column names (index 0 the intercept)
  int32_t frequency_slot, weight_slot, offset_slot;  // -1 when absent
};

int32_t number_of(DataSetObject* input, const char* name, int64_t length, VariableDescriptor* info) {
  int32_t number = 0;
  if (!name || length <= 0) return 0;
  if (host_ds_find_variable(input, name, length, &number, 0) != 0 || number <= 0) return 0;
  host_ds_init_descriptor(info);
  return host_ds_get_variable_info(input, number, info) == 0 ? number : 0;
}

void define_at(OutputBinding* binding, const VariableDescriptor& d, double* address) {
  if (host_ds_define_variable(binding, &d, 0, address) != 0) {
    host_log_printf("%1zA variable of the OUTDESIGN= data set cannot be defined.");
    host_stop_procedure(kStopDataSetError, 0);
  }
}

}  // namespace

int32_t define_outdesign_variables(ProcedureContext* c, int32_t count, char** names, char** labels,
                                   DataSetObject* input, DataSetObject* outdesign, OutputBinding** slot) {
  auto* st = static_cast<OutdesignState*>(pool_alloc_zeroed(c->step_pool, sizeof(OutdesignState)));
  c->pass->design_rows_state = st;
  st->columns = count - 1;
  st->names = names;
  // The response variables (copied from the input row) and the numeric
  // role variables of the record.
  int32_t copied[2] = {0, 0};
  int32_t copies = 0;
  VariableDescriptor info;
  const DesignObject* design = c->design;
  if (c->events_trials) {
    const ModelVariableInfo* roles[2] = {design->response_count > 0 && design->responses ? design->responses[0].descriptor : nullptr,
                                         design->trials ? design->trials->descriptor : nullptr};
    for (const ModelVariableInfo* r : roles)
      if (r)
        if (const int32_t n = number_of(input, r->name, r->name_length, &info)) copied[copies++] = n;
  } else if (c->response_variable && c->response_variable->descriptor) {
    const ModelVariableInfo* r = c->response_variable->descriptor;
    if (const int32_t n = number_of(input, r->name, r->name_length, &info)) copied[copies++] = n;
  }
  VariableDescriptor role[3];
  int32_t found[3] = {0, 0, 0};
  found[0] = c->freq_given ? number_of(input, c->freq_name, c->freq_name_length, &role[0]) : 0;
  found[1] = c->weight_given ? number_of(input, c->weight_name, c->weight_name_length, &role[1]) : 0;
  const ModelVariableInfo* offset = c->offset_given && design->offset ? design->offset->descriptor : nullptr;
  found[2] = offset ? number_of(input, offset->name, offset->name_length, &role[2]) : 0;
  const int32_t roles = (found[0] != 0) + (found[1] != 0) + (found[2] != 0);
  st->row = static_cast<double*>(pool_alloc_zeroed(c->step_pool, 8 * (int64_t{count} + 3)));

  // The STRATA variables follow the BY variables, so that the rows can be
  // gathered into their matched sets again.
  const RunFrame* frame = c->run_frame;
  int32_t strata = 0;
  int32_t* stratum_numbers = nullptr;
  if (frame && frame->stratum_variable_count > 0 && frame->stratum_variable_numbers) {
    stratum_numbers = static_cast<int32_t*>(pool_alloc_zeroed(c->step_pool, 4 * int64_t{frame->stratum_variable_count}));
    for (int32_t i = 0; i < frame->stratum_variable_count; ++i)
      if (frame->stratum_variable_numbers[i] > 0) stratum_numbers[strata++] = frame->stratum_variable_numbers[i];
  }

  OutputBinding* binding = nullptr;
  if (host_ds_create_output_binding(outdesign, c->by_count + strata + count + copies + roles, 32, &binding) != 0 ||
      !binding) {
    const int32_t size = host_get_alloc_failure();
    if (size > 0) host_report_alloc_failure(size);
    return 1;
  }
  if (c->by_count > 0) open_output_with_keep_list(binding, input, c->by_variable_numbers, c->by_count, 0);
  if (strata > 0) open_output_with_keep_list(binding, input, stratum_numbers, strata, 0);
  if (copies > 0) open_output_with_keep_list(binding, input, copied, copies, 0);
  int32_t next = count;
  int32_t* slots[3] = {&st->frequency_slot, &st->weight_slot, &st->offset_slot};
  for (int k = 0; k < 3; ++k) {
    *slots[k] = -1;
    if (!found[k]) continue;
    *slots[k] = next++;
    define_at(binding, role[k], &st->row[*slots[k]]);
  }
  st->row[0] = 1.0;
  auto define_column = [&](int32_t j, const char* label, int64_t label_length) {
    VariableDescriptor d;
    host_ds_init_descriptor(&d);
    d.name = names[j];
    d.name_length = static_cast<int16_t>(std::min<int64_t>(get_text_length(names[j]), 32));
    d.type = kVarNumeric;
    d.length = 8;
    d.label = label;
    d.label_length = static_cast<int16_t>(std::clamp<int64_t>(label_length, 0, 256));
    define_at(binding, d, &st->row[j]);
  };
  if (!c->noint) {
    const char* label = nullptr;
    int64_t length = 0;
    const int32_t status = host_fetch_message_text(372, 180, &label, &length);
    if (status != 0 || !label) {
      host_report_status(1, status);
      host_stop_procedure(kStopCatalogueText, 0);
    }
    define_column(0, label, length);
  }
  for (int32_t j = 1; j < count; ++j) {
    const char* label = labels ? labels[j] : nullptr;
    define_column(j, label ? label : "", label ? get_text_length(label) : 0);
  }
  if (host_ds_finish_output_binding(binding) != 0) {
    host_log_printf("%1zThe OUTDESIGN= data set cannot be prepared.");
    host_stop_procedure(kStopDataSetError, 0);
  }
  *slot = binding;
  c->pass->write_design_rows = write_outdesign_data_set;
  return 0;
}

int32_t write_outdesign_data_set(ProcedureContext* c) {
  auto* st = static_cast<OutdesignState*>(c->pass->design_rows_state);
  OutputBinding* binding = c->outdesign_binding;
  if (!st || !binding || !c->outdesign) return 0;
  FitFields* f = c->fit;
  const int32_t k = c->slope_column_count;
  // The full column of each group column, matched by the levels and
  // effect columns each stands for.
  int32_t* map = static_cast<int32_t*>(pool_alloc_zeroed(c->step_pool2, 4 * (int64_t{k} + 1)));
  if (c->by_count > 0) {
    map_group_design_columns(c, k, map);
  } else {
    for (int32_t v = 0; v < k; ++v) map[v] = v;
  }
  if (c->by_count > 0) position_at_group_start(c);

  // Every observation of the group, excluded ones too, with its design row
  // as the conversion computes it (missing where nothing was computed).
  const int32_t saved_mode = f->reader_mode;
  const uint8_t saved_zero = f->zero_fill, saved_times = f->weight_times_frequency;
  f->reader_mode = 1;
  f->zero_fill = 0;
  f->weight_times_frequency = 0;
  double* record = f->record_block + 1;
  DataSetObject* out = c->outdesign;
  for (int32_t r = read_first_observation(c, record, f->response_values); r >= 0;
       r = read_next_observation(c, record, f->response_values)) {
    for (int32_t i = 0; i < st->columns; ++i) st->row[i + 1] = missing_dot();
    for (int32_t v = 0; v < k; ++v)
      if (map[v] >= 0 && map[v] < st->columns) st->row[map[v] + 1] = record[v];
    if (st->frequency_slot >= 0) st->row[st->frequency_slot] = record[f->frequency_slot];
    if (st->weight_slot >= 0) st->row[st->weight_slot] = record[f->weight_slot];
    if (st->offset_slot >= 0) st->row[st->offset_slot] = f->offset_slot >= 0 ? record[f->offset_slot] : missing_dot();
    write_output_row(binding, out);
  }
  f->reader_mode = saved_mode;
  f->zero_fill = saved_zero;
  f->weight_times_frequency = saved_times;
  free_from_pool(c->step_pool2, map);
  return 0;
}
