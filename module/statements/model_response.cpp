// The MODEL statement set-up entry and its response-side steps: the response
// variable and its record among the CLASS variables, events/trials syntax,
// the response options, the link with its model code, model-form switches and
// callbacks, the default fitting technique, the model-specification build
// and the exact and conditional conflict levels handed back to the driver.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "module/fit/link_functions.h"
#include "module/frame/host_access.h"
#include "module/statements/model_setup.h"
#include "module/statements/parse_state.h"
#include "module/frame/text.h"
#include "module/model/build_model.h"
#include "module/numeric/links.h"
#include "module/numeric/normal.h"
#include "module/model/design_object.h"
#include "module/model/effect_term.h"

namespace model_setup {


void* step_alloc(ProcedureContext* context, int64_t bytes, bool second_pool) {
  MemoryPool* pool = second_pool ? context->step_pool2 : context->step_pool;
  return alloc_or_stop(pool, std::max<int64_t>(bytes, 1), kPoolZeroed);
}

void step_free(ProcedureContext* context, void* block, bool second_pool) {
  if (block != nullptr) free_from_pool(second_pool ? context->step_pool2 : context->step_pool, block);
}

namespace {

constexpr int32_t kSlotResponse = 26, kSlotTrials = 38, kSlotEffects = 10, kSlotOrder = 45, kSlotRef = 41,
                  kSlotRefText = 42, kSlotEvent = 43, kSlotEventText = 44, kSlotLink = 17, kSlotOffset = 21,
                  kSlotTechnique = 37;
constexpr int32_t kFlagDescending = 31, kFlagMissing = 32, kFlagNoint = 18;
// The NOTE on the variables a _NUMERIC_ or _CHARACTER_ list left out, and
// the STRATA statement's slot of its variables.
constexpr int32_t kListedRolesNote = 5960, kStrataSlotVariables = 2;
// PROC statement: REFERENCE= codes and their texts.
constexpr int32_t kProcSlotReference = 40, kProcSlotReferenceText = 41;

DesignSpec* working_spec(ProcedureContext* c) { return c->design->spec; }

// The descriptor of variable `number` of the input data set (first step
// pool); a variable the data layer cannot describe stops the step.
ModelVariableInfo* describe(ProcedureContext* c, int32_t number, bool = false) {
  auto* info = static_cast<ModelVariableInfo*>(step_alloc(c, sizeof(ModelVariableInfo)));
  if (g_model_data_access == nullptr || g_model_data_access->get_variable_info(c->data, number, info) != 0) {
    host_log_printf("%1zVariable %d of the input data set cannot be described.", number);
    host_stop_procedure(kStopWrongValueType, 0);
  }
  info->number = number;
  return info;
}

// The offset and the number of trials are used as numbers: a character
// variable in either role stops the step rather than reading as missing.
void stop_if_character(const ModelVariableInfo* info) {
  if (info->type != kVarCharacter) return;
  host_issue_message(174, 8, info->name_length, info->name);
  host_stop_procedure(kStopWrongValueType, 0);
}

// A copy of a quoted text, left-justified within its own length and
// blank-filled, from the first step pool.
char* justified_copy(ProcedureContext* c, const char* text, int32_t length) {
  char* copy = static_cast<char*>(step_alloc(c, length + 1));
  if (length > 0) std::memcpy(copy, text, static_cast<size_t>(length));
  int32_t out_length = 0, out_start = 0;
  justify_text_in_field(copy, length, 'L', &out_length, &out_start);
  return copy;
}

int32_t first_code(const StatementNode* node, int32_t n) {
  const int32_t* codes = slot_ints(node, n);
  return codes != nullptr ? codes[0] : 0;
}

// Fills an appended response record (the fields every CLASS record of a
// response that was no CLASS variable starts with).
void init_response_record(DesignVariable* v, ModelVariableInfo* info) {
  *v = DesignVariable{};
  v->descriptor = info;
  v->ref_index = kRefLast;
  v->order = 'M';
  v->truncation_catalogue = 372;
  v->truncation_number = 530;
}

}  // namespace

void response_presence(SetupState& s) {
  ProcedureContext* c = s.context;
  if (slot_count(s.node, kSlotResponse) == 0) {
    host_issue_message(372, 2);
    host_stop_procedure(kStopSetupFailure, 0);
  }
  c->events_trials = slot_given(s.node, kSlotTrials) ? 1 : 0;
  if (c->events_trials && c->response_descending == 1) {
    host_issue_message(372, 973);
    c->response_descending = 0;
  }
}

// The variables that a _NUMERIC_ or _CHARACTER_ list of the MODEL statement
// does not take in: the response (and the number of trials), the OFFSET=
// variable, the FREQ, WEIGHT, STRATA and BY variables, and the unnamed first column of a CSV
// file (R's row names, read as X), which would enter the model as a row
// number. A NOTE names what was left out and why.
void leave_roles_out_of_listed_effects(SetupState& s) {
  ProcedureContext* c = s.context;
  if (c->data == nullptr || g_model_data_access == nullptr) return;
  std::vector<std::pair<int32_t, const char*>> roles;  // variable, its part
  const auto add = [&](int32_t number, const char* part) {
    if (number > 0) roles.emplace_back(number, part);
  };
  if (slot_count(s.node, kSlotResponse) > 0) add(slot_ints(s.node, kSlotResponse)[0], "the response");
  if (slot_given(s.node, kSlotTrials) && slot_count(s.node, kSlotTrials) > 0)
    add(slot_ints(s.node, kSlotTrials)[0], "the number of trials");
  if (slot(s.node, kSlotOffset) != nullptr && slot_count(s.node, kSlotOffset) > 0)
    add(slot_ints(s.node, kSlotOffset)[0], "the OFFSET= variable");
  if (c->design->frequency != nullptr && c->design->frequency->descriptor != nullptr)
    add(c->design->frequency->descriptor->number, "the FREQ variable");
  if (c->design->weights != nullptr && c->design->weights->descriptor != nullptr)
    add(c->design->weights->descriptor->number, "the WEIGHT variable");
  for (StatementNode* n = s.proc; n != nullptr; n = n->next)
    if (std::memcmp(n->keyword, "STRATA ", 7) == 0)
      for (int32_t i = 0; i < slot_count(n, kStrataSlotVariables); ++i)
        add(slot_ints(n, kStrataSlotVariables)[i], "a STRATA variable");
  for (int32_t i = 0; i < c->by_count; ++i) add(c->by_variable_numbers[i], "a BY variable");
  // Only the first column can hold the row names.
  if (ModelVariableInfo first{}; g_model_data_access->get_variable_info(c->data, 1, &first) == 0 && first.row_names)
    add(1, "R's row names, the column whose header was empty");
  std::vector<int32_t> numbers;
  for (const auto& [number, part] : roles) numbers.push_back(number);
  const std::vector<int32_t> left_out = leave_out_listed_variables(s.node, kSlotEffects, numbers);
  if (left_out.empty()) return;
  bool numeric = false, character = false;
  std::string named;
  for (const int32_t v : left_out) {
    ModelVariableInfo info{};
    if (g_model_data_access->get_variable_info(c->data, v, &info) != 0) continue;
    (info.type == kVarCharacter ? character : numeric) = true;
    const char* part = "";
    for (const auto& [number, p] : roles)
      if (number == v) {
        part = p;
        break;
      }
    named += (named.empty() ? "" : ", ") + std::string(info.name, static_cast<size_t>(info.name_length)) + " (" + part + ")";
  }
  const std::string lists = numeric && character ? "_NUMERIC_ and _CHARACTER_" : numeric ? "_NUMERIC_" : "_CHARACTER_";
  host_issue_message(372, kListedRolesNote, static_cast<int32_t>(lists.size()), lists.c_str(),
                     static_cast<int32_t>(named.size()), named.c_str());
}

void response_lookup(SetupState& s) {
  ProcedureContext* c = s.context;
  c->response_index = -1;
  if (c->events_trials) return;
  DesignSpec* spec = working_spec(c);
  ModelVariableInfo info{};
  const int32_t number = slot_ints(s.node, kSlotResponse)[0];
  if (g_model_data_access == nullptr || g_model_data_access->get_variable_info(c->data, number, &info) != 0) return;
  for (int32_t i = 0; spec != nullptr && i < spec->class_count; ++i) {
    const ModelVariableInfo* d = spec->classes[i].descriptor;
    if (d != nullptr && d->name_length == info.name_length &&
        std::memcmp(d->name, info.name, static_cast<size_t>(info.name_length)) == 0) {
      c->response_index = i;
      c->response_variable = &spec->classes[i];
      return;
    }
  }
}

void link_and_model(SetupState& s) {
  ProcedureContext* c = s.context;
  c->noint = flag(s.node, kFlagNoint) ? 1 : 0;
  c->common_slopes = 0;
  const int32_t v = static_cast<int32_t>(slot_number(s.node, kSlotLink, 0));
  const bool et = c->events_trials != 0;
  if (et) {
    c->nominal_response = 0;
    c->unequal_slopes = 0;
  }
  c->link_code = v <= 2 ? v : 0;
  switch (v) {
    case 1:
    case 2:
    default:  // 0: logit
      c->model_code = (v == 1 || v == 2) ? v + 1 : 1;
      c->ordinal_response = 1;
      c->common_slopes = 1;
      break;
    case 3:
      c->model_code = et ? 0 : 4;
      if (et) {
        c->ordinal_response = 1;
        c->common_slopes = 1;
      } else {
        c->nominal_response = 1;
        c->unequal_slopes = 1;
        c->ordinal_response = 0;
        c->common_slopes = 0;
      }
      break;
    case 4:
    case 5:
      c->model_code = et ? 0 : v + 1;
      c->ordinal_response = et ? 1 : 0;
      c->common_slopes = 1;
      break;
  }
  c->link_callback = c->link_code == 1   ? probit_link_logprob_safe
                     : c->link_code == 2 ? cloglog_link_logprob_safe
                                         : logit_link_logprob;
}

void response_side_array(SetupState& s) {
  ProcedureContext* c = s.context;
  const OptionValueSlot* off = slot(s.node, kSlotOffset);
  c->offset_given = off != nullptr ? off->kind : 0;
  const int64_t n = 1 + (c->events_trials ? 1 : 0) + (c->offset_given ? 1 : 0);
  auto* array = static_cast<DesignVariable*>(step_alloc(c, n * static_cast<int64_t>(sizeof(DesignVariable))));
  c->design->responses = array;
  c->design->response_count = 1;
  if (c->offset_given) {
    const int32_t number = slot_ints(s.node, kSlotOffset) ? slot_ints(s.node, kSlotOffset)[0] : 0;
    array[n - 1].descriptor = describe(c, number, false);
    stop_if_character(array[n - 1].descriptor);
    // The readers take the offset's value through a value slot that shares
    // the record's descriptor.
    auto* value = static_cast<DesignValueSlot*>(step_alloc(c, sizeof(DesignValueSlot)));
    value->descriptor = array[n - 1].descriptor;
    c->design->offset = value;
  }
}

void label_width(SetupState& s) {
  ProcedureContext* c = s.context;
  int32_t width = 8;
  for (int32_t number : {176, 177}) {
    const char* text = nullptr;
    const int64_t length = catalogue_text_or_stop(372, number, &text);
    width = std::max<int32_t>(width, static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX)));
  }
  c->label_width = width;
}

void response_records(SetupState& s) {
  ProcedureContext* c = s.context;
  DesignVariable* records = c->design->responses;
  const int32_t response_number = slot_ints(s.node, kSlotResponse)[0];
  if (c->events_trials) {
    records[0].descriptor = describe(c, response_number, false);
    const int32_t trials_number = slot_ints(s.node, kSlotTrials) ? slot_ints(s.node, kSlotTrials)[0] : 0;
    records[1].descriptor = describe(c, trials_number, false);
    stop_if_character(records[1].descriptor);
    auto* value = static_cast<DesignValueSlot*>(step_alloc(c, sizeof(DesignValueSlot)));
    value->descriptor = records[1].descriptor;
    c->design->trials = value;
    if (records[0].descriptor->type == 2) {
      host_log_printf("%1z%s %s", "Response variable for events/trial syntax", "must be numeric.");
      host_stop_procedure(kStopWrongValueType, 0);
    }
    return;
  }

  records[0].descriptor = describe(c, response_number, false);
  DesignSpec* spec = working_spec(c);
  DesignVariable* record = nullptr;
  if (c->response_index < 0) {
    // The response is levelized like a CLASS variable: append its record.
    // The new array lives in the step pool so that it goes with the step.
    ModelVariableInfo* info = describe(c, response_number, false);
    const int32_t old = spec->class_count;
    auto* classes = static_cast<DesignVariable*>(step_alloc(c, checked_bytes(old + 1LL, sizeof(DesignVariable))));
    if (old > 0) {
      std::memcpy(static_cast<void*>(classes), spec->classes, static_cast<size_t>(old) * sizeof(DesignVariable));
      spec_free(spec->classes);
    }
    spec->classes = classes;
    spec->class_count = old + 1;
    record = &classes[old];
    init_response_record(record, info);
    c->response_index = old;
    g_model_data_access->prepare_formats(c->data, 70, &info->number, 1);
    const int32_t width = formatted_width_for(spec->width_setting, info);
    record->formatted_width = width;
    record->offset = spec->total_width;
    spec->total_width += width;
    spec->largest_width = std::max(spec->largest_width, width);
  } else {
    record = &spec->classes[c->response_index];
  }
  c->response_variable = record;

  // ORDER=
  static constexpr char kOrderLetters[] = {0, 'D', 'M', 'F', 'I'};
  const int32_t order = static_cast<int32_t>(slot_number(s.node, kSlotOrder, 0));
  if (order >= 1 && order <= 4) {
    record->order = kOrderLetters[order];
    c->response_order = kOrderLetters[order];
  } else if (c->response_order != 0) {
    record->order = c->response_order;
  }
  // DESCENDING and MISSING
  if (flag(s.node, kFlagDescending)) {
    record->descending = 1;
    c->response_descending = 1;
  } else {
    record->descending = c->response_descending;
  }
  if (flag(s.node, kFlagMissing)) record->missing = 1;

  // REF=
  auto take_ref = [&](int32_t code, const StatementNode* from, int32_t text_slot) {
    if (code == kRefFirst || code == kRefLast) {
      record->ref_index = code;
      c->response_ref_code = code;
    } else if (code == kRefByValue) {
      int32_t length = 0;
      const char* text = slot_text(from, text_slot, &length);
      record->ref_index = kRefByValue;
      c->response_ref_code = kRefByValue;
      char* copy = justified_copy(c, text, length);
      record->ref_text = copy;
      c->response_ref_text = copy;
    }
  };
  if (slot_count(s.node, kSlotRef) > 0) {
    const int32_t code = first_code(s.node, kSlotRef);
    if (c->model_code == 5 && code != 0) {
      host_issue_message(372, 1193);
      host_stop_procedure(kStopSetupFailure, 0);
    }
    take_ref(code, s.node, kSlotRefText);
  } else if (c->response_ref_code != 0) {
    if (c->model_code == 5) {
      host_issue_message(372, 1193);
      host_stop_procedure(kStopSetupFailure, 0);
    }
    record->ref_index = c->response_ref_code;
    if (c->response_ref_text != nullptr) record->ref_text = c->response_ref_text;
  } else if (slot_count(s.proc, kProcSlotReference) > 0) {
    take_ref(first_code(s.proc, kProcSlotReference), s.proc, kProcSlotReferenceText);
  }
  record->response = 1;
  // The response's reference level is no dropped coding column: its levels
  // keep their order under every CLASS coding, so REF= names the same level
  // (and the same response functions) under PARAM=GLM as under PARAM=REF.
  record->keep_ref_in_place = 1;

  // EVENT=
  if (slot_count(s.node, kSlotEvent) > 0) {
    const int32_t code = first_code(s.node, kSlotEvent);
    c->response_event_code = code;
    if (code == kRefByValue) {
      if (c->model_code == 5) {
        host_issue_message(372, 1199);
        host_stop_procedure(kStopSetupFailure, 0);
      }
      int32_t length = 0;
      const char* text = slot_text(s.node, kSlotEventText, &length);
      c->response_event_text = justified_copy(c, text, length);
    }
  }
}

// Scratch for padded labels. No level text is put in it, so it takes the
// label width only: a CLASS variable with a very long value would otherwise
// make it that long for nothing.
void label_buffer(SetupState& s) {
  ProcedureContext* c = s.context;
  const int32_t size = std::max(17, 1 + c->label_width);
  c->label_buffer = static_cast<char*>(step_alloc(c, size));
  std::memset(c->label_buffer, ' ', static_cast<size_t>(size));
}

void link_callbacks(SetupState& s) {
  ProcedureContext* c = s.context;
  switch (c->link_code) {
    case 1:
      c->link_derivative = normal_link_derivs;
      c->inverse_link = compute_normal_cdf;
      break;
    case 2:
      c->link_derivative = cloglog_link_derivs;
      c->inverse_link = inverse_cloglog;
      break;
    default:
      c->link_derivative = logit_link_derivs;
      c->inverse_link = inverse_logit;
      break;
  }
}

void technique(SetupState& s) {
  ProcedureContext* c = s.context;
  const int32_t v = static_cast<int32_t>(slot_number(s.node, kSlotTechnique, 2));
  c->newton_raphson = static_cast<uint8_t>(v);
  if (c->unequal_slopes && v == 0) {
    switch (c->model_code) {
      case 4: host_issue_message(372, 489, "GLOGIT"); break;
      case 5: host_issue_message(372, 489, "ALOGIT"); break;
      case 6: host_issue_message(372, 489, "CRLOGIT"); break;
      default: host_issue_message(372, 1328); break;
    }
    host_stop_procedure(kStopDataSetError, 0);
  }
  if (v == 2)
    c->newton_raphson = (c->model_code >= 4 && c->model_code <= 6) || c->unequal_slopes ? 1 : 0;
}

// Two effects whose names were cut to the same text would print alike in
// every table: a NOTE names the text and the option that keeps them apart.
void note_names_cut_alike(const DesignSpec* spec) {
  const int64_t limit = spec->name_limit;
  for (int32_t i = 0; i < spec->function_count; ++i) {
    const char* a = spec->functions[i].name;
    if (a == nullptr || static_cast<int64_t>(std::strlen(a)) < limit) continue;
    for (int32_t j = i + 1; j < spec->function_count; ++j) {
      const char* b = spec->functions[j].name;
      if (b == nullptr || std::strlen(a) != std::strlen(b)) continue;
      bool same = true;
      for (size_t k = 0; a[k] != '\0' && same; ++k)
        same = std::tolower(static_cast<unsigned char>(a[k])) == std::tolower(static_cast<unsigned char>(b[k]));
      if (!same) continue;
      host_issue_message(372, 5950, static_cast<int32_t>(std::strlen(a)), a, static_cast<int32_t>(limit));
      return;
    }
  }
}

int32_t build_specification(SetupState& s) {
  ProcedureContext* c = s.context;
  DesignSpec* spec = working_spec(c);
  const int32_t full_rank = (spec->flags & kSpecFullRank) ? 1 : 0;
  const int32_t rc = build_model_spec(spec, c->data, -1, -1, s.node, kSlotEffects, 0, full_rank);
  if (rc == 0) note_names_cut_alike(spec);
  return rc;
}

void empty_model_check(SetupState& s) {
  ProcedureContext* c = s.context;
  const DesignSpec* spec = working_spec(c);
  s.effect_count = std::max(0, spec->function_count - 1);
  if (s.effect_count == 0) {
    host_issue_message(372, 3);
    if (c->noint) {
      host_issue_message(372, 216);
      host_stop_procedure(kStopSetupFailure, 0);
    }
  }
}

void conflicts(SetupState& s, int32_t* exact_conflict, int32_t* conditional_conflict) {
  ProcedureContext* c = s.context;
  const StatementNode* n = s.node;
  if (c->survey_design != nullptr) return;
  // Requests are read from the statement: the output options may have been
  // skipped (NOFIT, SELECTION=SCORE) without the request going away.
  const bool lackfit = flag(n, 14) || (flag(n, 70) && !flag(n, 73));
  const bool outroc = slot_given(n, 22);
  const bool limits = c->cl_options != nullptr &&
                      (c->cl_options->parameter_limits || c->cl_options->oddsratio_limits);
  const bool profile = c->cl_options != nullptr &&
                       (c->cl_options->profile_parameters || c->cl_options->profile_oddsratios);
  const bool scale_request = c->scale != nullptr && c->scale->kind != -1;
  if (c->exactonly) {
    if (lackfit || c->outmodel_data_set != nullptr || outroc || flag(n, 5) || flag(n, 4) || flag(n, 3) ||
        flag(n, 11) || flag(n, 12) || flag(n, 26) || flag(n, 70) || flag(n, 28) || flag(n, 35) || flag(n, 8) ||
        flag(n, 21) || limits || slot_given(n, kSlotTechnique) || flag(n, 25) || flag(n, 41))
      *exact_conflict = 1;
  }
  // Settings an exact analysis cannot honour, with or without EXACTONLY
  // (the exact set-up drops the analysis, or stops under EXACTONLY). The
  // PROC statement's MULTIPASS, not a site value: input re-read by the
  // site's choice is checked when the observations are filed.
  const bool proc_multipass = s.proc != nullptr && statement_flag(s.proc, 26);
  if (c->link_code != 0 || c->selection != 0 || c->offset_given || c->weight_given || c->nofit || proc_multipass ||
      scale_request)
    *exact_conflict = 2;
  if (c->link_code != 0 || c->weight_given || flag(n, 5) || outroc || lackfit || slot_given(n, 30) || c->nofit ||
      flag(n, 70) || !c->ordinal_response || c->outmodel_data_set != nullptr || profile)
    *conditional_conflict = -1;
}

}  // namespace model_setup

using namespace model_setup;

int32_t setup_model(ProcedureContext* context, StatementNode* node, double procedure_alpha,
                    int32_t* exact_conflict, int32_t* conditional_conflict) {
  SetupState s{};
  s.context = context;
  s.node = node;
  ParseState* ps = current_parse_state();
  s.proc = ps != nullptr ? ps->first : nullptr;
  s.procedure_alpha = procedure_alpha;
  context->model_alpha = procedure_alpha;

  leave_roles_out_of_listed_effects(s);
  if (ps != nullptr) note_crossing_without_main_effects(ps, node, kSlotEffects);
  response_presence(s);                                            // 1
  hierarchy(s);                                                    // 2
  response_lookup(s);                                              // 3
  int32_t* order_field = &context->response_order;
  ResponseBlock block{&context->response_index, &context->response_ref_code, &context->response_descending,
                      order_field};
  apply_class_statement_options(context->design->spec, &block, context->missing);  // 4
  link_and_model(s);                                               // 5
  response_side_array(s);                                          // 6
  label_width(s);                                                  // 7
  response_records(s);                                             // 8
  label_buffer(s);                                                 // 9
  aggregate_and_switches(s);                                       // 10
  slopes_screening(s);                                             // 11
  link_callbacks(s);                                               // 12
  technique(s);                                                    // 13
  if (const int32_t status = build_specification(s); status != 0) return status;  // 14
  coding(s);
  empty_model_check(s);
  slopes_structures(s);                                            // 15
  // A split effect is two effects from here on: selection counts (the
  // defaults of START= and STOP=, the limits of INCLUDE=, START= and STOP=,
  // the stepwise effect bit set) count both copies.
  s.effect_count = std::max(0, working_spec(context)->function_count - 1);
  estimation_options(s);                                           // 16
  nofit(s);
  selection_method(s);                                             // 17
  label_and_lackfit(s);                                            // 18
  selection_options(s);
  int32_t status = 0;
  selection_finish(s);
  if (s.method == 4) {                                             // 19
    score_restrictions(s);
  } else if (!(context->nofit && context->roc_requests == nullptr)) {
    scale_options(s);
    status = output_options(s);
  }
  roc_and_bins(s);                                                 // 20
  conflicts(s, exact_conflict, conditional_conflict);
  return status;
}
