// The statement hooks the host parser calls while it reads a step: at each
// statement's beginning the order rules, the statements an INMODEL= step may
// not contain and, at MODEL, the effect-list state; at each statement's end
// (the PROC statement's in practice) the choice of the step's input data set.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/statements/parse_state.h"
#include "module/statements/statements.h"
#include "module/frame/text.h"
#include "module/model/effect_term.h"
#include "platform/dataset.h"

namespace {

constexpr const char* kRefusedWithInmodel[] = {
    "CLASS", "CONTRAST", "CODE", "EFFECT", "EFFECTPLOT", "ESTIMATE", "EXACT", "INITIAL", "ITEMSTORE", "STORE", "LSMEANS",
    "LSMESTIMATE", "MODEL", "OUTPUT", "ROC", "ROCCONTRAST", "SLICE", "STRATA", "STRATUM", "TEST", "UNIT", "UNITS",
    "LSMEAN"};
// Statements an INMODEL= step reads but has no use for (it fits nothing):
// a NOTE says they are ignored.
constexpr const char* kIgnoredWithInmodel[] = {"ODDSRATIO", "ODDSRATIOS", "ODDRATIO", "ODDRATIOS", "NLOPTIONS",
                                               "EXACTOPTIONS"};
constexpr int32_t kIgnoredWithInmodelNote = 5662;
constexpr const char* kAfterModel[] = {"CONTRAST", "EFFECTPLOT", "ESTIMATE", "EXACT", "LSMEANS", "LSMESTIMATE", "ROC", "SLICE"};

bool same_name(const char* keyword, int64_t length, const char* name) {
  return compare_blank_padded_bytes(keyword, length, name, static_cast<int64_t>(std::strlen(name))) == 0;
}

template <size_t N>
bool in_list(const char* keyword, int64_t length, const char* const (&names)[N]) {
  for (const char* n : names)
    if (same_name(keyword, length, n)) return true;
  return false;
}

ProcedureContext* context_of(ParseState* state) { return static_cast<ProcedureContext*>(state->context); }

OptionValueSlot* proc_slot(ParseState* state, int32_t slot) {
  StatementNode* proc = state->first;
  if (!proc || slot > proc->highest_slot) return nullptr;
  return &proc->slots[slot];
}

}  // namespace

int32_t check_statement_allowed(ParseState*, const ParserToken*) {
  ParseState* state = current_parse_state();
  ProcedureContext* context = context_of(state);
  const ParserToken* token = host_get_token(host_get_token_source());
  if (!token || !token->text) return 0;
  // Keywords arrive as typed; the names compare in upper case.
  char keyword[33] = {};
  const int64_t length = std::min<int64_t>(static_cast<int64_t>(std::strlen(token->text)), 32);
  std::memcpy(keyword, token->text, static_cast<size_t>(length));
  ascii_upcase_bytes(keyword, length);
  const int32_t keyword_length = static_cast<int32_t>(length);

  if (context->inmodel_data_set && in_list(keyword, length, kRefusedWithInmodel)) {
    host_issue_message(372, 588, keyword_length, keyword, 8, "INMODEL=");
    host_stop_procedure(kStopStatementError, 0);
  }
  if (context->inmodel_data_set && in_list(keyword, length, kIgnoredWithInmodel))
    host_issue_message(372, kIgnoredWithInmodelNote, keyword_length, keyword);
  // The stored model is read only to score with it; a damaged one stops
  // the step before the first SCORE statement opens its data set.
  if (same_name(keyword, length, "SCORE")) check_inmodel_data_set(context, true);
  if (state->effect_list_state) {
    if (same_name(keyword, length, "CLASS") || same_name(keyword, length, "EFFECT")) {
      host_issue_message(372, 802, keyword_length, keyword);
      host_stop_procedure(kStopStatementError, 0);
    }
    return 0;
  }
  if (in_list(keyword, length, kAfterModel)) {
    host_issue_message(372, 803, keyword_length, keyword);
    host_stop_procedure(kStopStatementError, 0);
  }
  if (same_name(keyword, length, "MODEL")) {
    int32_t name_length = 20;
    if (OptionValueSlot* s = proc_slot(state, 31); s && s->kind != kSlotAbsent)
      name_length = static_cast<int32_t>(std::trunc(s->value.number));
    context->namelen = name_length;
    create_effect_list_state(state, name_length, 1);
  }
  return 0;
}

int32_t resolve_input_data_set(ParseState*, const ParserToken*) {
  ParseState* state = current_parse_state();
  ProcedureContext* context = context_of(state);
  if (state->error) host_stop_procedure(kStopDataSetError, 0);
  if (state->current != state->first) return 0;
  if (context->data || context->inmodel_data_set) return 0;
  OptionValueSlot* data_slot = proc_slot(state, 26);
  OptionValueSlot* inmodel_slot = proc_slot(state, 30);
  const bool has_data = data_slot && data_slot->kind != kSlotAbsent;
  const bool has_inmodel = inmodel_slot && inmodel_slot->kind != kSlotAbsent;
  if (has_data && has_inmodel) {
    host_issue_message(372, 795, context->procedure_name_length, context->procedure_name);
    host_stop_procedure(kStopStatementError, 0);
  }
  DataSetObject* d = has_data ? static_cast<DataSetObject*>(data_slot->value.pointer) : nullptr;
  DataSetObject* m = has_inmodel ? static_cast<DataSetObject*>(inmodel_slot->value.pointer) : nullptr;
  if (!has_data && !has_inmodel) {
    DataSetOpenRequest request;
    std::memset(&request, 0, sizeof request);
    request.mode = kOpenInput;
    request.selector = -1;
    request.flags = kOpenDefaultFlags;
    if (host_ds_open(&d, &request) != 0 || !d) {
      host_issue_message(372, 794);
      host_stop_procedure(kStopDataSetError, 0);
    }
    if (data_slot) {
      data_slot->kind = kSlotDataSet;
      data_slot->given = 1;
      data_slot->value.pointer = d;
    }
    state->input_data_set = d;
  }
  // With INMODEL= the BY variables are those of the stored model.
  if (!d && m) state->input_data_set = m;
  context->data = d;
  context->inmodel_data_set = m;
  return 0;
}
