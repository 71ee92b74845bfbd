// OUTEST= data set (see outest.h). The parameter variables are named after
// the full model's parameters; a BY group whose design lacks some of them
// leaves those variables missing, matched by the identity of the shared
// name texts.
#include "module/score/outest.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module/data/fit_fields.h"
#include "module/data/pass_fields.h"
#include "module/frame/context.h"
#include "module/frame/dsname.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/output_datasets.h"
#include "module/frame/scale_record.h"
#include "module/frame/text.h"
#include "module/model/design_object.h"
#include "module/model/parameter_names.h"

namespace {

// A label text of catalogue 372; the step stops when it cannot be had.
void fetch_label(int32_t number, const char** text, int64_t* length) {
  const int32_t status = host_fetch_message_text(372, number, text, length);
  // A zero status with a null text counts as a failure too, so callers can use the text without a
  // check of their own.
  if (status != 0 || !*text) {
    host_report_status(1, status);
    host_stop_procedure(kStopCatalogueText, 0);
  }
}

// Binds one variable to a fixed address: each later row write takes the value found there, so the
// address has to stay valid as long as the binding. The callers pass fields of the step-pool row.
// The name must end in a null byte because its length comes from strlen, capped at 32.
void define_numeric_or_text(OutputBinding* binding, const char* name, uint8_t type, int32_t length, const char* label,
                            int64_t label_length, void* address) {
  VariableDescriptor d;
  host_ds_init_descriptor(&d);
  d.name = name;
  d.name_length = static_cast<int16_t>(std::min<size_t>(std::strlen(name), 32));
  d.type = type;
  d.length = length;
  d.label = label;
  d.label_length = static_cast<int16_t>(std::clamp<int64_t>(label_length, 0, 256));
  if (host_ds_define_variable(binding, &d, 0, address) != 0) {
    host_log_printf("%1zThe variable %s of the OUTEST= data set cannot be defined.", name);
    host_stop_procedure(kStopDataSetError, 0);
  }
}

void define_labelled(OutputBinding* binding, const char* name, uint8_t type, int32_t length, int32_t label_number,
                     void* address) {
  const char* label = nullptr;
  int64_t label_length = 0;
  fetch_label(label_number, &label, &label_length);
  define_numeric_or_text(binding, name, type, length, label, label_length, address);
}

// The first matching test wins, so link codes 1 and 2 take precedence over the response type: a
// nominal response with link code 1 gives NORMIT, with link code 0 GLOGIT. Each text is padded to
// exactly eight characters because the field has no terminator and the copy always takes eight
// bytes.
void set_link_text(const ProcedureContext* c, char* link) {
  const char* text = "LOGIT   ";
  if (c->link_code == 1) text = "NORMIT  ";
  else if (c->link_code == 2) text = "CLOGLOG ";
  else if (c->nominal_response || c->model_code == 4) text = "GLOGIT  ";
  else if (c->model_code == 5) text = "ALOGIT  ";
  else if (c->model_code == 6) text = "CRLOGIT ";
  std::memcpy(link, text, 8);
}

// The field is blanked first, so a null or empty text leaves blanks and not the name of the row
// before. Longer text is cut at the width, and no null byte is added.
void set_padded(char* field, int32_t width, const char* text, int64_t length) {
  std::memset(field, ' ', static_cast<size_t>(width));
  if (text && length > 0) copy_into_padded_field(text, static_cast<int32_t>(std::min<int64_t>(length, width)), field, width);
}

void write_row(ProcedureContext* c) { write_output_row(c->outest_row->binding, c->outest); }

// Name of the response for the PARMS row: the events variable under
// events/trials syntax, else the response variable.
void response_name(const ProcedureContext* c, const char** text, int32_t* length) {
  *text = nullptr;
  *length = 0;
  // Under events/trials there is no fallback to the response variable. When no descriptor is found
  // the name stays null with length 0, which set_padded turns into a blank field.
  const DesignObject* d = c->design;
  const ModelVariableInfo* info = nullptr;
  if (c->events_trials) {
    if (d && d->response_count > 0 && d->responses) info = d->responses[0].descriptor;
  } else if (c->response_variable) {
    info = c->response_variable->descriptor;
  }
  if (info) {
    *text = info->name;
    *length = info->name_length;
  }
}

// The group's values placed into the parameter slots: positionally when the
// group's model is the full model, else by the shared name texts.
void place_values(ProcedureContext* c, const double* work) {
  // Fills the n parameter slots only; the offset slot at index n is left to the caller. The input
  // array is indexed by the group's parameters, the slots by the full model's.
  OutestRow* row = c->outest_row;
  const int32_t n = row->slot_count;
  const int32_t p = c->parameter_count;
  const auto* full = static_cast<const ParameterText*>(row->slot_names);
  const ParameterNameRecord* group = c->fit ? c->fit->parameter_names : nullptr;
  // A BY group may lack parameters in the middle of the model, so position alone would shift
  // values. With slots A, B, C, D and a group holding A, B, D with values 1, 2, 3, the slots
  // become 1, 2, missing, 3. The match compares pointers, not characters, so both name lists must
  // share the same text storage.
  if ((c->by_count > 0 || p < n) && group && full) {
    for (int32_t s = 0; s < n; ++s) {
      double v = missing_dot();
      for (int32_t j = 0; j < p; ++j)
        if (group[j].text == full[s].text) {
          v = work[j];
          break;
        }
      row->values[s] = v;
    }
  } else {
    // Slots beyond the group's parameter count become missing, which also keeps the read within
    // the input array.
    for (int32_t s = 0; s < n; ++s) row->values[s] = s < p ? work[s] : missing_dot();
  }
}

// Without membership flags each parameter counts as in the model; otherwise a flag character of
// '2' or above takes it out.
bool in_model(const ProcedureContext* c, int32_t i) {
  const char* membership = c->fit ? c->fit->flag_strings : nullptr;
  return membership == nullptr || membership[i] < '2';
}
// Separate from membership: a parameter in the model whose status is not '1' keeps its estimate in
// the PARMS row but gets missing covariances.
bool estimated(const ProcedureContext* c, int32_t i) {
  return c->parameter_status == nullptr || c->parameter_status[i] == '1';
}

}  // namespace

int32_t define_outest_data_set(ProcedureContext* c) {
  DataSetObject* out = c->outest;
  const int32_t n = std::max(c->parameter_count, 0);
  const bool offset = c->offset_given && c->design && c->design->offset && c->design->offset->descriptor;
  auto* row = static_cast<OutestRow*>(pool_alloc_zeroed(c->step_pool, sizeof(OutestRow)));
  // One element more than the parameters, for the offset slot. Rows are bound to these addresses,
  // so the array must not be reallocated after the definition.
  row->values = static_cast<double*>(pool_alloc_zeroed(c->step_pool, 8 * (int64_t{n} + 1)));
  row->slot_count = n;
  row->slot_names = c->parameter_names;
  c->outest_row = row;
  set_link_text(c, row->link);

  // _NAME_ holds the response name, and with COVOUT the parameter names.
  const char* rname = nullptr;
  int32_t rlength = 0;
  response_name(c, &rname, &rlength);
  int32_t width = rlength;
  if (c->covout) width = std::max(width, c->longest_parameter_name);
  // With a response name of 1 character and a longest parameter name of 12, COVOUT gives width 12;
  // without it the width is 1. The lower bound covers a response without a name, the upper one the
  // 32 characters of the name field.
  row->name_width = std::clamp(width, 1, 32);

  char member_type[8];
  std::memcpy(member_type, "EST     ", 8);
  host_ds_attribute(out, kDsAttrSetMemberType, member_type);
  // The label is passed as a two-byte length followed by the text, hence the text starts at offset
  // 2 and the length is copied in afterwards.
  char label[2 + 256];
  const int32_t length = host_get_message_text(label + 2, 256, 372, 44);
  const auto label_length = static_cast<uint16_t>(std::clamp(length, 0, 255));
  std::memcpy(label, &label_length, 2);
  if (host_ds_attribute(out, kDsAttrSetLabel, label) != 0) host_issue_message(212, 15);

  OutputBinding* binding = nullptr;
  // The six are _LINK_, _TYPE_, _STATUS_, _NAME_, _LNLIKE_ and _ESTTYPE_. One BY variable, three
  // parameters and an offset make 1 + 3 + 1 + 6 = 11. A variable added below must be counted here
  // as well.
  if (host_ds_create_output_binding(out, c->by_count + n + (offset ? 1 : 0) + 6, 32, &binding) != 0 || !binding) {
    const int32_t size = host_get_alloc_failure();
    if (size > 0) host_report_alloc_failure(size);
    return 1;
  }
  if (c->by_count > 0) open_output_with_keep_list(binding, c->data, c->by_variable_numbers, c->by_count, 0);
  define_labelled(binding, "_LINK_", kVarCharacter, 8, 525, row->link);
  define_labelled(binding, "_TYPE_", kVarCharacter, 8, 526, row->type);
  define_labelled(binding, "_STATUS_", kVarCharacter, 11, 527, row->status);
  define_labelled(binding, "_NAME_", kVarCharacter, row->name_width, 528, row->name);
  const auto* names = static_cast<const ParameterText*>(c->parameter_names);
  const auto* labels = static_cast<const ParameterText*>(c->parameter_labels);
  for (int32_t s = 0; s < n; ++s) {
    // The stored names carry a length, while the defining function uses strlen, so each name is
    // copied and terminated. The cap at 32 leaves room for the null byte.
    char name[33];
    const int32_t nl = static_cast<int32_t>(std::clamp<int64_t>(names ? names[s].length : 0, 0, 32));
    if (nl > 0) std::memcpy(name, names[s].text, static_cast<size_t>(nl));
    name[nl] = '\0';
    define_numeric_or_text(binding, name, kVarNumeric, 8, labels ? labels[s].text : nullptr,
                           labels ? labels[s].length : 0, &row->values[s]);
  }
  if (offset) {
    // The input's definition of the offset variable, bound to the slot
    // after the parameters.
    VariableDescriptor d;
    host_ds_init_descriptor(&d);
    if (host_ds_get_variable_info(c->data, c->design->offset->descriptor->number, &d) != 0 ||
        host_ds_define_variable(binding, &d, 0, &row->values[n]) != 0) {
      host_log_printf("%1zThe offset variable of the OUTEST= data set cannot be defined.");
      host_stop_procedure(kStopDataSetError, 0);
    }
  }
  define_labelled(binding, "_LNLIKE_", kVarNumeric, 8, 529, &row->loglik);
  define_labelled(binding, "_ESTTYPE_", kVarCharacter, 4, 1200, row->estimation);
  if (host_ds_finish_output_binding(binding) != 0) {
    host_log_printf("%1zThe OUTEST= data set cannot be prepared.");
    host_stop_procedure(kStopDataSetError, 0);
  }
  // Set last: both row writers return without writing while the binding is null, so a definition
  // that returned early produces no rows.
  row->binding = binding;
  return 0;
}

int32_t write_outest_data_set(ProcedureContext* c) {
  OutestRow* row = c->outest_row;
  if (!c->outest || !row || !row->binding) return 0;
  // The BY variables are bound to the input data set, so the input is placed at the group's start
  // before any row is written.
  if (c->by_count > 0) position_at_group_start(c);
  const int32_t n = row->slot_count;
  const int32_t p = c->parameter_count;
  const bool offset = c->offset_given && c->design && c->design->offset && c->design->offset->descriptor;
  const double miss = missing_dot();

  // PARMS row.
  for (int32_t s = 0; s < n + (offset ? 1 : 0); ++s) row->values[s] = miss;
  std::memcpy(row->type, "PARMS   ", 8);
  // The Firth setting is tested first, so a conditional fit with it is still marked PMLE.
  std::memcpy(row->estimation, c->firth == 1 ? "PMLE" : (c->conditional ? "CMLE" : "MLE "), 4);
  const char* rname = nullptr;
  int32_t rlength = 0;
  response_name(c, &rname, &rlength);
  set_padded(row->name, row->name_width, rname, rlength);
  std::memset(row->status, ' ', 11);
  // Convergence codes 0 to 3 select messages 390 to 393, cut to 11 characters. Any other code, or
  // no fit, leaves the status blank.
  const int32_t status = c->fit ? c->fit->convergence_status : -1;
  if (status >= 0 && status <= 3) {
    char text[256];
    const int32_t tl = host_get_message_text(text, sizeof text, 372, 390 + status);
    if (tl > 0) std::memcpy(row->status, text, static_cast<size_t>(std::min(tl, 11)));
  }
  const double neg2 = c->fit ? c->fit->fitted_neg2_loglik : miss;
  if (is_missing_value(neg2) || !std::isfinite(neg2)) {
    row->loglik = miss;
  } else {
    // The log likelihood is the constant minus half of the -2 log L, divided by the scale factor.
    // With constant 5, -2 log L of 200 and factor 2 this is (5 - 100) / 2 = -47.5. A conditional
    // fit never adds the binomial constant.
    const double constant =
        c->conditional ? 0.0 : (c->pass && c->pass->binomial_switch == 1 ? c->pass->binomial_constant : 0.0);
    double v = constant - 0.5 * neg2;
    v /= scale_factor_in_force(c->scale, c->scale_given);
    row->loglik = v;
  }
  auto* work = static_cast<double*>(pool_alloc_zeroed(c->step_pool2, 8 * (int64_t{p} + 1)));
  for (int32_t i = 0; i < p; ++i) work[i] = in_model(c, i) ? c->estimates[i] : miss;
  place_values(c, work);
  // The offset enters the predictor with a fixed coefficient of one. It is set after the
  // parameters are placed, as place_values does not touch this slot.
  if (offset) row->values[n] = 1.0;
  write_row(c);
  if (!c->covout) {
    free_from_pool(c->step_pool2, work);
    return 0;
  }

  // COV rows: all parameters, except the first intercept position of a
  // single-predictor model fitted without intercept.
  std::memcpy(row->type, "COV     ", 8);
  // A fixed coefficient has no covariance with the estimates. The value stays in the slot for all
  // COV rows that follow.
  if (offset) row->values[n] = 0.0;
  const bool single_predictor = !c->nominal_response && !c->unequal_slopes && c->model_code != 5 && c->model_code != 6;
  const int32_t first = single_predictor && c->noint ? 1 : 0;
  const ParameterNameRecord* group = c->fit ? c->fit->parameter_names : nullptr;
  const auto* full = static_cast<const ParameterText*>(c->parameter_names);
  for (int32_t k = first; k < p; ++k) {
    char name[40];
    int32_t nl = 0;
    if (single_predictor && k < c->intercept_count && c->short_names) {
      const int32_t r = c->intercept_count;
      // The stem shrinks as the number grows so that names stay within eight characters up to 999
      // intercepts: INTERCP9, INTERC99, INTER999. The total count picks the pattern, not k, so
      // with 12 intercepts the first is INTERC1.
      const char* pattern = r == 1 ? "INTERCEP" : (r < 10 ? "INTERCP%d" : (r < 100 ? "INTERC%d" : "INTER%d"));
      nl = host_format_text(name, std::clamp(c->host_name_length, 8, 32) + 1, pattern, k + 1);
      nl = std::clamp(nl, 0, 32);
      set_padded(row->name, row->name_width, name, nl);
    } else if (group && c->by_count > 0) {
      // Here k counts the group's own parameters, so the name must come from the group's list; the
      // full list could name a different parameter at that position.
      set_padded(row->name, row->name_width, group[k].text, group[k].length);
    } else if (full) {
      set_padded(row->name, row->name_width, full[k].text, full[k].length);
    }
    // A parameter that is out of the model or not estimated still gets its row, with missing in
    // each parameter slot.
    const bool usable_k = in_model(c, k) && estimated(c, k);
    for (int32_t l = 0; l < p; ++l) {
      if (!usable_k || !in_model(c, l) || !estimated(c, l) || !c->covariance) {
        work[l] = miss;
        continue;
      }
      // The covariance matrix is stored as a packed lower triangle by rows, so the larger index
      // picks the row. For k = 2, l = 1 the index is 2 * 3 / 2 + 1 = 4, and k = 1, l = 2 gives 4
      // as well.
      const int64_t index = l <= k ? int64_t{k} * (k + 1) / 2 + l : int64_t{l} * (l + 1) / 2 + k;
      work[l] = c->covariance[index];
    }
    place_values(c, work);
    write_row(c);
  }
  if (offset) {
    const ModelVariableInfo* info = c->design->offset->descriptor;
    set_padded(row->name, row->name_width, info->name, info->name_length);
    // The offset's own row has zero covariance with each estimated parameter and missing for the
    // others, so it shows the same gaps as the other COV rows.
    for (int32_t l = 0; l < p; ++l) work[l] = in_model(c, l) && estimated(c, l) ? 0.0 : miss;
    place_values(c, work);
    row->values[n] = 0.0;
    write_row(c);
  }
  free_from_pool(c->step_pool2, work);
  return 0;
}

// Reuses the bound row of the other writer, so each field is filled anew here. The values are
// placed by the same matching as the estimates and must hold one entry per parameter of the group;
// the offset slot stays missing.
void write_outest_exact_row(ProcedureContext* c, bool median_unbiased, const double* values, bool warning) {
  OutestRow* row = c->outest_row;
  if (!c->outest || !row || !row->binding) return;
  const int32_t n = row->slot_count;
  const bool offset = c->offset_given && c->design && c->design->offset && c->design->offset->descriptor;
  for (int32_t s = 0; s < n + (offset ? 1 : 0); ++s) row->values[s] = missing_dot();
  // Exact rows are labelled with a logit link whatever the link code is, so the shared field is
  // overwritten for this one row.
  std::memcpy(row->link, c->nominal_response ? "GLOGIT  " : "LOGIT   ", 8);
  std::memcpy(row->type, median_unbiased ? "EPARMMUE" : "EPARMMLE", 8);
  std::memcpy(row->estimation, median_unbiased ? "EMUE" : "EMLE", 4);
  std::memset(row->status, ' ', 11);
  char text[256];
  const int32_t tl = host_get_message_text(text, sizeof text, 372, warning ? 391 : 390);
  if (tl > 0) std::memcpy(row->status, text, static_cast<size_t>(std::min(tl, 11)));
  row->loglik = missing_dot();
  const char* rname = nullptr;
  int32_t rlength = 0;
  response_name(c, &rname, &rlength);
  set_padded(row->name, row->name_width, rname, rlength);
  place_values(c, values);
  write_row(c);
  // Puts the step's link back: the field is otherwise set only at definition, and the rows of the
  // next BY group would carry the exact row's link.
  set_link_text(c, row->link);
}
