// The statement processing driver: has the host parser read the step, then
// walks the statement list in a fixed order (PROC options, the model
// specification, MODEL, the statements whose meaning depends on the model,
// the cross-statement rules) and leaves every setting and request record of
// the step in the procedure context.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "module/frame/dsname.h"
#include "module/frame/host_access.h"
#include "module/frame/message_word.h"
#include "module/frame/output_datasets.h"
#include "module/statements/model_setup.h"
#include "module/frame/output_call.h"
#include "module/statements/parse_state.h"
#include "module/statements/exact_setup.h"
#include "module/statements/pending_neighbours.h"
#include "module/statements/plot_requests.h"
#include "module/frame/registry.h"
#include "module/frame/roc_request.h"
#include "module/frame/statement_slots.h"
#include "module/hypotheses/requests.h"
#include "module/statements/roc_requests.h"
#include "module/statements/statement_driver.h"
#include "module/statements/statements.h"
#include "module/frame/text.h"
#include "module/model/build_model.h"
#include "module/model/data_access.h"
#include "module/graphics/effect_plots.h"
#include "module/score/inmodel_reader.h"
#include "module/model/effect_term.h"
#include "platform/dataset.h"
#include "platform/exact_bridge.h"
#include "platform/strata.h"
#include "module/model/design_object.h"

namespace {

// The literal is above INT32_MAX, so it is written unsigned and cast. The cast gives the negative
// value that can be compared directly with the signed status of host_ds_find_variable.
constexpr int32_t kAbsentVariable = static_cast<int32_t>(0x8001f82du);
// The NOTE after a refused profile-likelihood request under STRATA.
constexpr int32_t kStrataWaldLimitsNote = 4870;

// Bounds-checked access used by the slot helpers below. highest_slot is inclusive: with a highest
// slot of 25, slots 0 to 25 can be reached and 26 gives null. A non-null result only means that
// the record exists; its kind may still be kSlotAbsent, which given() tests.
OptionValueSlot* slot_of(StatementNode* node, int32_t slot) {
  if (!node || slot < 0 || slot > node->highest_slot || !node->slots) return nullptr;
  return &node->slots[slot];
}
bool given(StatementNode* node, int32_t slot) {
  OptionValueSlot* s = slot_of(node, slot);
  return s && s->kind != kSlotAbsent;
}
// Reads the number only from slots of number or keyword kind, because value is shared with data
// set pointers and list counts. An absent slot, or one of another kind, gives the fallback, so
// callers need no separate test unless they must tell a written option from its default.
double number_of(StatementNode* node, int32_t slot, double fallback) {
  OptionValueSlot* s = slot_of(node, slot);
  return s && (s->kind == kSlotNumber || s->kind == kSlotKeyword) ? s->value.number : fallback;
}
// The kind is tested before the cast, so null covers both an option that was not written and a
// slot holding something else.
DataSetObject* data_set_of(StatementNode* node, int32_t slot) {
  OptionValueSlot* s = slot_of(node, slot);
  return s && s->kind == kSlotDataSet ? static_cast<DataSetObject*>(s->value.pointer) : nullptr;
}
// The count shares its storage with numbers and pointers. Kinds known to hold those, and text, are
// therefore ruled out first and count as zero entries; whatever kind remains is read as a list.
int32_t list_count(StatementNode* node, int32_t slot) {
  OptionValueSlot* s = slot_of(node, slot);
  return s && s->kind != kSlotAbsent && s->kind != kSlotNumber && s->kind != kSlotKeyword && s->kind != kSlotDataSet &&
                 s->kind != kSlotText
             ? s->value.list.count
             : 0;
}
// Unlike list_count, this does not test the kind of the slot. Use list_count to decide whether
// there is anything to read before going through the pointer. The items still belong to the parsed
// statement; nothing is copied here.
void* list_items(StatementNode* node, int32_t slot) {
  OptionValueSlot* s = slot_of(node, slot);
  return s ? s->second : nullptr;
}

// Memory is asked for zeroed, and the request records below depend on that: a field that is not
// assigned reads as 0 or null, and a fresh record's null next pointer ends its list. Exhausted
// memory stops the step here, so callers do not test the result.
void* step_alloc(ProcedureContext* context, int64_t size) {
  void* p = pool_alloc(context->step_pool, size, kPoolZeroed);
  if (!p) host_stop_procedure(kStopMemoryExhausted, 0);
  return p;
}

// Data-set name for messages: length and text of its name record.
struct DsName {
  int32_t length;
  // Borrowed from the data set's name record, not copied. Messages pass it together with length.
  const char* text;
};
DsName ds_name(DataSetObject* ds) {
  DataSetNameRecord* r = get_data_set_name_record(ds);
  return {static_cast<int32_t>(r->length), r->text};
}

// FREQ and WEIGHT: the variable must exist in DATA= and be numeric.
ModelVariableInfo* check_freq_weight(ProcedureContext* context, StatementNode* proc, int32_t slot, int32_t character_message,
                                     int64_t* name_length, char** name, uint8_t* given_byte) {
  OptionValueSlot* s = slot_of(proc, slot);
  if (!s || s->kind != kSlotNameList) return nullptr;
  const char* text = nullptr;
  int32_t length = 0;
  // The outputs are written only once a name has been read, so a statement without the option
  // leaves the caller's name, length and given byte as they were.
  if (get_listed_name(static_cast<const NameBlockList*>(s->second), 0, &text, &length) != 0) return nullptr;
  *name = static_cast<char*>(step_alloc(context, int64_t{length} + 1));
  // One byte more than the length was allocated, and the memory is zeroed, so the copied name ends
  // with a zero byte without a further store.
  std::memcpy(*name, text, static_cast<size_t>(length));
  *name_length = length;
  *given_byte = 1;
  DataSetObject* data = context->data;
  // Without an input data set the name and the given byte are already kept, but no descriptor is
  // returned. The driver then makes no weight or frequency variable, while tests of weight_given
  // still see the option as written.
  if (!data) return nullptr;
  if (host_ds_get_variable_count(data) < 0) host_stop_procedure(kStopWrongValueType, 0);
  int32_t number = 0;
  const int32_t rc = host_ds_find_variable(data, *name, length, &number, 0);
  const DsName dn = ds_name(data);
  // A status other than 0 and a variable number below 1 are both reported as a variable that is
  // not in the data set. From here on, number is a usable position counted from 1.
  if (rc == kAbsentVariable || rc != 0 || number <= 0) {
    host_issue_message(372, 791, length, *name, dn.length, dn.text);
    host_stop_procedure(kStopDataSetError, 0);
  }
  auto* info = static_cast<ModelVariableInfo*>(step_alloc(context, sizeof(ModelVariableInfo)));
  if (g_model_data_access->get_variable_info(data, number, info) != 0) host_stop_procedure(kStopWrongValueType, 0);
  // This test must follow get_variable_info, which fills in the type. The caller supplies the
  // message number because FREQ and WEIGHT share this code but report a character variable
  // differently.
  if (info->type == kVarCharacter) {
    host_issue_message(372, character_message, length, *name, dn.length, dn.text);
    host_stop_procedure(kStopStatementError, 0);
  }
  return info;
}

// Compares the full eight bytes, so word8 must be padded with blanks to eight characters. The
// padding is what keeps "ROC     " from matching ROCCONTRAST, whose fourth character is not a
// blank.
bool keyword_word(const StatementNode* n, const char* word8) { return std::memcmp(n->keyword, word8, 8) == 0; }
// Compares only as many bytes as the prefix has. A trailing blank in the prefix therefore matters:
// "EXACT " does not match a longer keyword that begins with EXACT, whereas "UNIT" accepts any
// continuation.
bool keyword_prefix(const StatementNode* n, const char* prefix) {
  return std::memcmp(n->keyword, prefix, std::strlen(prefix)) == 0;
}

void issue_name_reason(int32_t number, const char* name, const char* reason) {
  host_issue_message(372, number, static_cast<int32_t>(std::strlen(name)), name, static_cast<int32_t>(std::strlen(reason)), reason);
}

// The OUT= and OUTROC= data sets of a SCORE statement that is not run,
// given up before any variable is defined: data sets already stored under
// those names stay as they are.
void release_score_outputs(StatementNode* node) {
  // These are the numbers that score_requests.cpp calls kSlotOut and kSlotOutroc. The two places
  // must stay in step, or the wrong data sets would be given up.
  for (const int32_t slot : {3, 4})
    if (DataSetObject* out = data_set_of(node, slot)) release_unwritten_output(out);
}

// Two SCORE statements naming one OUT= data set: as with several OUTPUT
// statements, the last one is used. An earlier one is said to be dropped
// (naming both statements) and its OUT= data set is given up unwritten.
bool score_statement_superseded(StatementNode* node) {
  DataSetObject* out = data_set_of(node, 3);
  // A SCORE statement without OUT= cannot collide with another one, so it is run whatever follows
  // it.
  if (out == nullptr) return false;
  const DsName name = ds_name(out);
  // Two names are equal when their lengths agree and their characters agree apart from case. The
  // cast to unsigned char is required because toupper has undefined behaviour for negative values
  // other than EOF.
  const auto same = [&](DataSetObject* other) {
    const DsName o = ds_name(other);
    if (o.length != name.length) return false;
    for (int32_t i = 0; i < name.length; ++i)
      if (std::toupper(static_cast<unsigned char>(o.text[i])) != std::toupper(static_cast<unsigned char>(name.text[i])))
        return false;
    return true;
  };
  // The search does not end at the first match, so later becomes the last statement with the same
  // OUT=. With three such statements, the first and the second are each reported as replaced by
  // the third, and for the third the search finds nothing and it is run.
  StatementNode* later = nullptr;
  for (StatementNode* n = node->next; n; n = n->next)
    if (keyword_prefix(n, "SCORE"))
      if (DataSetObject* other = data_set_of(n, 3); other != nullptr && same(other)) later = n;
  if (later == nullptr) return false;
  if (later->line != node->line)
    host_log_printf("%2zThe SCORE statements in lines %d and %d both name OUT=%*s: only the last one is used; the one "
                    "in line %d is ignored.",
                    node->line, later->line, name.length, name.text, node->line);
  else
    // Statements on one line are told apart by their columns.
    host_log_printf("%2zThe SCORE statements in line %d, columns %d and %d, both name OUT=%*s: only the last one is "
                    "used; the one in column %d is ignored.",
                    node->line, node->column, later->column, name.length, name.text, node->column);
  // After this the statement's output data sets have been given up, so a caller that gets true
  // must not build a request from the statement. Both callers skip add_score_request in that case.
  release_score_outputs(node);
  return true;
}

}  // namespace

// ---- PROC statement, first group --------------------------------------------
void process_proc_first_options(ProcedureContext* context, StatementNode* proc, ModelVariableInfo** freq,
                                ModelVariableInfo** weight) {
  // The BY count and alpha are settled before the INMODEL= checks run, because add_score_request
  // reads by_count to decide on conflict checks and takes context->alpha as its default.
  context->by_count = list_count(proc, 0);
  context->by_variable_numbers = static_cast<int32_t*>(list_items(proc, 0));

  context->alpha = 0.05;
  // Alpha is pulled to the nearest limit with a message instead of stopping the step: 0.00001
  // becomes 0.0001 and 0.99995 becomes 0.9999. Values equal to a limit pass unchanged. The result
  // is also the default for CONTRAST, OUTPUT, SCORE and the ROC requests.
  if (OptionValueSlot* a = slot_of(proc, 25); a && a->given) {
    double alpha = a->value.number;
    if (alpha < 1e-4) {
      host_issue_message(372, 566, context->procedure_name_length, context->procedure_name);
      alpha = 1e-4;
    } else if (alpha > 0.9999) {
      host_issue_message(372, 567, context->procedure_name_length, context->procedure_name);
      alpha = 0.9999;
    }
    context->alpha = alpha;
  }
  // The descriptors become the design object's records once the model
  // specification exists.
  *freq = check_freq_weight(context, proc, 27, 777, &context->freq_name_length, &context->freq_name, &context->freq_given);
  *weight = check_freq_weight(context, proc, 35, 776, &context->weight_name_length, &context->weight_name, &context->weight_given);

  context->noprint = statement_flag(proc, 6);
  context->missing = statement_flag(proc, 16) ? 1 : 0;
  context->exactonly = statement_flag(proc, 3);
  context->normalize = statement_flag(proc, 7);
  context->max_response_levels = number_of(proc, 111, 100.0);
  int32_t registry_value = 0;
  // A registry value that can be read decides alone, even when it is 0 and the PROC statement asks
  // for the option. The statement's flag is looked at only when the lookup returns a nonzero
  // status.
  if (get_registry_bool("\\PRODUCTS\\VREL\\PELKANOR", 23, "MULTIPASS", 9, 0, 0, &registry_value) == 0)
    context->multipass = registry_value ? 1 : 0;
  else
    context->multipass = statement_flag(proc, 26);
}

// The checks run from cheap to costly: variable count, member type, presence of rows, deleted
// rows, and last the contents of the rows if the caller asks for them. Each failed check stops the
// step, so a later check can rely on the earlier ones. Without INMODEL= there is nothing to do.
void check_inmodel_data_set(ProcedureContext* context, bool rows) {
  DataSetObject* m = context->inmodel_data_set;
  if (!m) return;
  const DsName dn = ds_name(m);
  if (host_ds_get_variable_count(m) < 0) host_stop_procedure(kStopWrongValueType, 0);
  // The buffer has nine bytes for an eight-character type, so it keeps a closing zero. The
  // comparison covers exactly the eight characters.
  char member_type[9] = {};
  if (host_ds_attribute(m, kDsAttrMemberType, member_type) != 0 || std::memcmp(member_type, "PELKAMOD", 8) != 0) {
    host_issue_message(372, 792, dn.length, dn.text);
    host_stop_procedure(kStopStatementError, 0);
  }
  int32_t has_rows = 0;
  // Only the answer 1 is accepted. A failed call, an answer of 0 and a negative answer all lead to
  // the same message and stop.
  if (host_ds_attribute(m, kDsAttrHasRows, &has_rows) != 0 || has_rows != 1) {
    host_issue_message(372, 748, dn.length, dn.text);
    host_stop_procedure(kStopStatementError, 0);
  }
  int64_t zero = 0;
  host_ds_attribute(m, kDsAttrSetValue, &zero);
  int32_t deleted = 0;
  if (host_ds_attribute(m, kDsAttrDeletedRows, &deleted) != 0 || deleted >= 1) {
    host_issue_message(372, 1143, dn.length, dn.text);
    host_stop_procedure(kStopStatementError, 0);
  }
  // The flag is set before the call, so the rows are examined at most once in a step however often
  // this function is asked to do it.
  if (rows && !context->inmodel_rows_checked) {
    context->inmodel_rows_checked = 1;
    check_inmodel_rows(context);
  }
}

// INMODEL= checks; returns true when some SCORE request asks for FITSTAT.
bool process_inmodel_checks(ProcedureContext* context, ParseState* state) {
  if (!context->inmodel_data_set) return false;
  check_inmodel_data_set(context, false);
  // With INMODEL= the SCORE requests are built here, since process_statements ends the step before
  // the loop over the statements after MODEL. Superseded statements are left out, so score_head
  // stays null if no SCORE statement is present, and the driver then does not read the model.
  for (StatementNode* n = state->first->next; n; n = n->next)
    if (keyword_prefix(n, "SCORE") && !score_statement_superseded(n)) add_score_request(context, n, context->alpha);
  // Work files for the scoring statistics, up to the first request that asks
  // for FITSTAT.
  UtilityFileDescription description;
  // The whole description is cleared first and the name fields are then filled with blanks, in
  // that order, so that fields not named here are zero and the names are blank rather than zero
  // bytes.
  std::memset(&description, 0, sizeof description);
  std::memset(description.library, ' ', sizeof description.library);
  std::memset(description.name, ' ', sizeof description.name);
  std::memcpy(description.member_type, "UTILITY ", 8);
  description.flags = 0x80000008u;
  // Creates a file only while its pointer is null. The loop below may reach this several times for
  // several SCORE statements, and each file is still created once.
  auto create = [&](UtilityFile** file) {
    if (!*file && host_util_create(file, &description) != 0) host_stop_procedure(kStopHostCallFailed, 0);
  };
  bool fitstat = false;
  // A statement needs the files when it has FITSTAT or OUTROC= (slot 4). If the first SCORE has
  // only OUTROC=, the three files are made and the loop goes on; if the second has FITSTAT, the
  // create calls find the files present, the loop ends and the function returns true.
  for (StatementNode* n = state->first->next; n && !fitstat; n = n->next) {
    if (!keyword_prefix(n, "SCORE")) continue;
    fitstat = statement_flag(n, 3);
    if (!fitstat && !given(n, 4)) continue;
    create(&context->score_files[0]);
    if (!context->score_files[1]) {
      create(&context->score_files[1]);
      create(&context->score_files[2]);
    }
  }
  return fitstat;
}

// Creates the step's root output object by one message to the output context. Entries 2 and 4 of
// the list go in as null and are read back after the call as the root object and the second
// handle, so their positions must match the reads below.
void create_root_output(ProcedureContext* context) {
  host_init_output_context(context->output_context_area, 0);
  OutputAttribute it[5];
  item_counted_text(&it[0], ATTR_FAMILY, "ulk", 3);
  item_counted_text(&it[1], ATTR_KIND, "manager", 7);
  item_object(&it[2], ATTR_NEW_OBJECT, nullptr);
  item_int(&it[3], 383, 372);
  item_object(&it[4], 384, nullptr);
  send_object_message(reinterpret_cast<OutputObject*>(context->output_context_area), MSG_CREATE_OBJECT, 5, it);
  context->root_output = it[2].value.object;
  context->second_output_handle = it[4].value.object;
  // With NOPRINT the object is still created and kept, but it gets no title and graphics are not
  // asked about, so graphics_enabled keeps its earlier value.
  if (context->noprint || !context->root_output) return;
  OutputAttribute attrs[3];
  item_int_high(&attrs[0], 2558, 1);
  item_int(&attrs[1], ATTR_TAG_148, -1);
  item_host_string(&attrs[2], ATTR_TEXT,
                   host_make_message_string(372, 601, context->procedure_name_length, context->procedure_name));
  send_object_message(context->root_output, MSG_SET_ATTRIBUTES, 3, attrs);
  ObjectClassTable* cls = context->root_output->object_class;
  if (cls && cls->query) {
    OutputAttribute q;
    item_int_high(&q, ATTR_GRAPHICS_ENABLED, 0);
    const int32_t rc = cls->query(context->root_output, cls->query_data, 2, 1, &q);
    if (rc < 0) check_host_status(rc);
    int32_t enabled = 0;
    // The flag is an int32 in the upper four bytes of the eight-byte value, which is where it is
    // read back from after being prepared with item_int_high. Copying the bytes avoids reading the
    // union through a pointer of another type.
    std::memcpy(&enabled, q.value.bytes + 4, sizeof enabled);
    context->graphics_enabled = enabled;
  }
}

// ---- statements after MODEL ---------------------------------------------------
void record_test_statement(ProcedureContext* context, StatementNode* n) {
  // Selection code 4 is SELECTION=SCORE, as the messages show. When several reasons apply, one
  // message is given: NOFIT is named before EXACTONLY, and EXACTONLY before SELECTION=SCORE.
  if (context->selection == 4) {
    if (context->nofit) issue_name_reason(1057, "TEST", "NOFIT");
    else issue_name_reason(352, "TEST", context->exactonly ? "EXACTONLY" : "SELECTION=SCORE");
    return;
  }
  if (context->nofit) return issue_name_reason(1057, "TEST", "NOFIT");
  if (context->exactonly) return issue_name_reason(352, "TEST", "EXACTONLY");
  auto* r = static_cast<TestRequest*>(step_alloc(context, sizeof(TestRequest)));
  if (OptionValueSlot* label = slot_of(n, 4); label && label->kind == kSlotText && label->second) {
    uint16_t len = 0;
    // Label text is stored as a 16-bit length followed by the characters. The request points past
    // the two length bytes into the statement's own text and makes no copy, so the parsed
    // statement must outlive the request.
    std::memcpy(&len, label->second, 2);
    r->label_length = len;
    r->label = static_cast<char*>(label->second) + 2;
  }
  r->equation_count = list_count(n, 1);
  r->print = statement_flag(n, 1);
  r->equations = list_items(n, 1);
  r->slot2 = list_items(n, 2);
  r->slot3 = list_items(n, 3);
  // Requests are appended at the tail, so the list keeps the order of the TEST statements.
  if (context->test_tail) context->test_tail->next = r;
  else context->test_head = r;
  context->test_tail = r;
}

void record_contrast_statement(ProcedureContext* context, StatementNode* n, int32_t coding_selection) {
  if (context->exactonly) return issue_name_reason(352, "CONTRAST", "EXACTONLY");
  if (list_count(n, 3) == 0) {  // no entries (effects or INTERCEPT): nothing to test
    const OptionValueSlot* label = slot_of(n, 5);
    const char* text = label && label->kind == kSlotText && label->second ? static_cast<char*>(label->second) + 2 : "";
    host_log_printf("%2zThe CONTRAST statement \"%s\" has no rows; it is ignored.", cut_for_message(text).c_str());
    raise_worst_status(context, kStatusWarning);
    return;
  }
  auto* r = static_cast<ContrastRequest*>(step_alloc(context, sizeof(ContrastRequest)));
  r->pool = g_service_vector->global_pool;
  r->row_structure_count = list_count(n, 4);
  r->effect_entry_count = list_count(n, 1);
  r->slot3 = list_items(n, 3);
  r->slot3_count = list_count(n, 3);
  r->coefficients = list_items(n, 2);
  // The row structure is copied into the step's memory, while the effects, coefficients, slot3,
  // slot8 and intercepts stay pointers into the parsed statement. The copy is made only for a
  // positive count, so a null item list is not handed to memcpy.
  if (r->row_structure_count > 0) {
    r->row_structure = static_cast<int32_t*>(step_alloc(context, int64_t{r->row_structure_count} * 4));
    std::memcpy(r->row_structure, list_items(n, 4), static_cast<size_t>(r->row_structure_count) * 4);
  }
  r->lmatrix_variant = coding_selection == 1 ? 1 : 0;
  r->effects = list_items(n, 1);
  if (OptionValueSlot* label = slot_of(n, 5); label && label->kind == kSlotText && label->second)
    r->label = static_cast<char*>(label->second) + 2;
  // A contrast's label holds 256 bytes: a longer one is shown cut, and said so.
  if (r->label && std::strlen(r->label) > 256) {
    const std::string shown = cut_for_message(r->label);
    host_issue_message(372, 5720, message_length(shown), shown.c_str());
  }
  r->e = statement_flag(n, 1);
  // A written code in slot 9 takes precedence over the plain flag, which stands for code 2. With
  // neither, the field keeps the 0 of the fresh record. check_conditional_contrasts later tests
  // this field for codes 4 and 5.
  if (given(n, 9)) r->estimate = static_cast<uint8_t>(std::trunc(number_of(n, 9, 0)));
  else if (statement_flag(n, 2)) r->estimate = 2;
  r->slot8 = list_items(n, 8);
  r->intercept_count = list_count(n, 7);
  r->epsilon = number_of(n, 6, 1e-4);
  r->intercepts = list_items(n, 7);
  // The statement's own alpha replaces the step's value for this contrast only. Out-of-range
  // values are moved to the limit and the message names the contrast: 0.00005 becomes 0.0001, and
  // 1 becomes 0.9999.
  double alpha = given(n, 10) ? number_of(n, 10, context->alpha) : context->alpha;
  const std::string label = cut_for_message(r->label ? r->label : "");
  if (alpha > 0.9999) {
    alpha = 0.9999;
    host_issue_message(372, 648, message_length(label), label.c_str(), 0.9999);
  } else if (alpha < 1e-4) {
    alpha = 1e-4;
    host_issue_message(372, 650, message_length(label), label.c_str(), 1e-4);
  }
  r->alpha = alpha;
  if (!context->contrast_requests) {
    context->contrast_requests = r;
  } else {
    // This list has a head but no tail pointer, so the end is found by walking it. The requests
    // stay in statement order.
    ContrastRequest* t = context->contrast_requests;
    while (t->next) t = t->next;
    t->next = r;
  }
}

// All OUTPUT statements at the first one; gives 1 when the step must stop.
int32_t record_output_statements(ProcedureContext* context, StatementNode* first) {
  // The driver calls this once, at the first OUTPUT statement, and the loop collects the rest.
  // Since first is itself an OUTPUT statement, last is not null after the loop and count is at
  // least 1.
  int32_t count = 0;
  StatementNode* last = nullptr;
  for (StatementNode* n = first; n; n = n->next) {
    if (!keyword_prefix(n, "OUTPUT")) continue;
    // When another OUTPUT statement is found, the OUT= data set of the one before it is closed.
    // After the loop only the last statement's data set is still open, and the code below decides
    // whether it is used or given up.
    if (last)
      if (DataSetObject* out = data_set_of(last, 1)) host_ds_close(out, 1);
    last = n;
    ++count;
  }
  if (context->exactonly) {
    issue_name_reason(352, "OUTPUT", "EXACTONLY");
    if (DataSetObject* out = data_set_of(last, 1)) release_unwritten_output(out);
    return 0;
  }
  context->output_request = last;
  context->output_out = data_set_of(last, 1);
  // An ignored OUTPUT statement writes nothing: a data set already stored
  // under its OUT= name stays as it is.
  if (context->selection == 4) {
    host_issue_message(372, 818);
    if (context->nofit) host_issue_message(372, 315, 5, "NOFIT");
    release_unwritten_output(context->output_out);
    return 0;
  }
  if (context->nofit) {
    host_issue_message(372, 315, 5, "NOFIT");
    release_unwritten_output(context->output_out);
    return 0;
  }
  if (count > 1) host_issue_message(500, 575);
  const bool explicit_alpha = given(last, 2);
  context->output_alpha = explicit_alpha ? number_of(last, 2, context->alpha) : context->alpha;
  // Here alpha is not moved to a limit: outside the range 0 to 1, ends included, the function
  // returns 1 and the driver passes that on as its result. The range matters only when slot 4 or 5
  // is given. Without them a written alpha has nothing to apply to, and a message says so.
  if (given(last, 4) || given(last, 5)) {
    if (context->output_alpha < 0 || context->output_alpha > 1) {
      host_issue_message(372, 230);
      return 1;
    }
  } else if (explicit_alpha) {
    host_issue_message(372, 235);
  }
  return 0;
}

void record_performance_statement(ProcedureContext* context, StatementNode* n) {
  RunFrame* frame = context->run_frame;
  frame->timing_record = static_cast<double*>(step_alloc(context, 14 * sizeof(double)));
  // Timing is on when flag 6 is given without flag 7, or whenever flag 9 is given. Flag 7
  // therefore cancels flag 6 but not flag 9.
  frame->timing = ((statement_flag(n, 6) && !statement_flag(n, 7)) || statement_flag(n, 9)) ? 1 : 0;
  // Fractions are cut off, not rounded, so 4.7 gives 4. An absent option leaves 0.
  frame->nthreads = given(n, 2) ? static_cast<int32_t>(std::trunc(number_of(n, 2, 0))) : 0;
  frame->performance_status = given(n, 3) ? static_cast<int32_t>(std::trunc(number_of(n, 3, 0))) : 0;
}

// The STRATA variables bound into a buffer of whole doubles: each row's
// values there form its stratum key, which the exact engine numbers. The
// engine's strata record goes to the run frame (the description's word at
// byte 80).
void bind_stratum_variables(ProcedureContext* context) {
  RunFrame* frame = context->run_frame;
  // This must run after setup_exact_engine, because it reads the engine's description and fills
  // its strata record. An analysis that is not conditional, or one without data or engine, has no
  // stratum key and returns here.
  if (!context->conditional || !context->data || !context->exact_engine) return;
  unsigned char* description = nullptr;
  // The pointer to the description is read from byte 104 of the engine object by copying its
  // bytes. Both this offset and the 80 below are tied to the layout of those objects, so a change
  // of layout must be matched here.
  std::memcpy(&description, reinterpret_cast<unsigned char*>(context->exact_engine) + 104, sizeof description);
  if (!description) return;
  std::memcpy(&frame->strata, description + 80, sizeof frame->strata);
  StatementNode* strata = nullptr;
  for (StatementNode* n = current_parse_state()->first; n && !strata; n = n->next)
    if (keyword_prefix(n, "STRATA ")) strata = n;
  const int32_t n = strata ? list_count(strata, 2) : 0;
  if (n <= 0 || !frame->strata) return;
  // The STRATA options: NOSUMMARY, INFO and the CHECKDEPENDENCY= code.
  frame->strata->nosummary = statement_flag(strata, 1) ? 1 : 0;
  frame->strata->info = statement_flag(strata, 2) ? 1 : 0;
  if (context->exact_engine->settings)
    context->exact_engine->settings->check_dependency = static_cast<int32_t>(statement_slots::slot_number(strata, 10, 0));
  const auto* numbers = static_cast<int32_t*>(list_items(strata, 2));
  frame->stratum_variable_count = n;
  frame->stratum_variable_numbers = static_cast<int32_t*>(step_alloc(context, sizeof(int32_t) * static_cast<size_t>(n)));
  std::copy(numbers, numbers + n, frame->stratum_variable_numbers);
  frame->stratum_numeric = static_cast<uint8_t*>(step_alloc(context, n));
  frame->stratum_widths = static_cast<int32_t*>(step_alloc(context, sizeof(int32_t) * static_cast<size_t>(n)));
  std::vector<int32_t> widths(static_cast<size_t>(n));
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    VariableDescriptor d{};
    if (host_ds_get_variable_info(context->data, numbers[i], &d) != 0) host_stop_procedure(kStopWrongValueType, 0);
    frame->stratum_numeric[i] = d.type == kVarNumeric ? 1 : 0;
    // A character variable is widened to whole doubles so that the key can be handled as an array
    // of doubles: a length of 10 gives (10 + 7) / 8 * 8 = 16 bytes, and a length of 8 stays 8. A
    // numeric variable takes 8.
    widths[static_cast<size_t>(i)] = d.type == kVarNumeric ? 8 : (d.length + 7) / 8 * 8;
    total += widths[static_cast<size_t>(i)];
    frame->stratum_widths[i] = widths[static_cast<size_t>(i)];
  }
  // The sum is checked before the key buffer is allocated. Exactly 65536 bytes, or 8192 doubles,
  // is still accepted.
  if (total > 65536) {
    host_log_printf("%1zThe STRATA variables are too wide.");
    host_stop_procedure(kStopSetupFailure, 0);
  }
  // Each width is a multiple of 8, so the division leaves no remainder. One numeric variable and
  // one character variable of length 10 give 8 + 16 = 24 bytes and a key of 3 doubles. The
  // engine's key_size is set to the same number, and the two must stay equal.
  frame->stratum_key_doubles = static_cast<int32_t>(total / 8);
  frame->strata->key_size = frame->stratum_key_doubles;
  frame->stratum_values = static_cast<double*>(step_alloc(context, total));
  if (host_ds_create_binding(context->data, n, &frame->stratum_binding) != 0) host_stop_procedure(kStopHostCallFailed, 0);
  // The variables are bound in list order, each directly after the one before. In the example of 8
  // and 16 bytes they start at offsets 0 and 8. The widths must be those used for the total, or a
  // value would run past the buffer.
  int64_t offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    host_ds_bind_variable(frame->stratum_binding, numbers[i], 0,
                          reinterpret_cast<uint8_t*>(frame->stratum_values) + offset, widths[static_cast<size_t>(i)], 8, 0, 0);
    offset += widths[static_cast<size_t>(i)];
  }
  // The binding is finished only after the last variable has been added.
  host_ds_finish_binding(frame->stratum_binding);
}

// ID variables bound into a row buffer of the input data set.
void record_id_statement(ProcedureContext* context, StatementNode* proc) {
  const int32_t n = list_count(proc, 100);
  // Without ID variables context->id_variables stays as it was; the driver calls
  // apply_roc_id_default directly afterwards.
  if (n <= 0 || !context->data) return;
  auto* ids = static_cast<IdVariableSet*>(step_alloc(context, sizeof(IdVariableSet)));
  ids->count = n;
  ids->numbers = static_cast<int32_t*>(list_items(proc, 100));
  ids->widths = static_cast<int32_t*>(step_alloc(context, int64_t{n} * 4));
  ids->descriptors = static_cast<VariableDescriptor**>(step_alloc(context, int64_t{n} * 8));
  host_prepare_formats(context->data, 70, ids->numbers, n);
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    auto* d = static_cast<VariableDescriptor*>(step_alloc(context, sizeof(VariableDescriptor)));
    if (host_ds_get_variable_info(context->data, ids->numbers[i], d) != 0) host_stop_procedure(kStopWrongValueType, 0);
    ids->descriptors[i] = d;
    // The same rounding to whole doubles as for the stratum key: a character variable of length 3
    // occupies 8 bytes, so every value starts at an offset that is a multiple of 8.
    ids->widths[i] = d->type == kVarNumeric ? 8 : (d->length + 7) / 8 * 8;
    total += ids->widths[i];
  }
  // The widths are summed in 64 bits and checked before the total is narrowed to int32_t, so the
  // cast below cannot lose digits.
  if (total > INT32_MAX / 2) {
    host_log_printf("%1zThe ID variables are too wide.");
    host_stop_procedure(kStopSetupFailure, 0);
  }
  ids->total_width = static_cast<int32_t>(total);
  if (total > 0) ids->row_buffer = static_cast<uint8_t*>(step_alloc(context, total));
  // Room for the row values plus one byte for each variable, rounded up to a multiple of 8. With a
  // total of 24 and 2 variables this is (24 + 2 + 7) / 8 * 8 = 32 bytes.
  ids->second_buffer = static_cast<uint8_t*>(step_alloc(context, (total + n + 7) / 8 * 8));
  if (host_ds_create_binding(context->data, n, &ids->binding) != 0) host_stop_procedure(kStopHostCallFailed, 0);
  int64_t offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    host_ds_bind_variable(ids->binding, ids->numbers[i], 0, ids->row_buffer + offset, ids->widths[i], 8, 0, 0);
    offset += ids->widths[i];
  }
  host_ds_finish_binding(ids->binding);
  // The formatted values, for listings and graph labels.
  ids->text_widths = static_cast<int32_t*>(step_alloc(context, int64_t{n} * 4));
  int64_t text_total = 0;
  for (int32_t i = 0; i < n; ++i) {
    const VariableDescriptor* d = ids->descriptors[i];
    // The width is the largest of 1, the formatted width and, for a character variable, its stored
    // length. A character variable of length 10 with a format of width 4 thus gets 10, and a
    // numeric variable with a formatted width of 0 gets 1. No variable ends up with an empty
    // field.
    ids->text_widths[i] = std::max({1, d->formatted_width, d->type == kVarNumeric ? 1 : d->length});
    text_total += ids->text_widths[i];
  }
  ids->text_total = static_cast<int32_t>(text_total);
  ids->text_buffer = static_cast<char*>(step_alloc(context, text_total + 1));
  // A second binding over the same variables delivers their formatted text, while the first
  // delivers the stored values. Each has its own buffer and widths, so the offsets start again at
  // 0.
  if (host_ds_create_binding(context->data, n, &ids->text_binding) != 0) host_stop_procedure(kStopHostCallFailed, 0);
  offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    host_ds_bind_variable(ids->text_binding, ids->numbers[i], 0, ids->text_buffer + offset, ids->text_widths[i],
                          kBindFormatted, 0, 0);
    offset += ids->text_widths[i];
  }
  host_ds_finish_binding(ids->text_binding);
  // The set is published only when both bindings are finished, so code that finds id_variables set
  // does not meet a half-built record.
  context->id_variables = ids;
}

// INEST= data set, or else the INITIAL statement's values (all of them).
void record_starting_values(ProcedureContext* context, StatementNode* proc) {
  DataSetObject* data = context->data;
  // INEST= takes precedence: when it is given, the INITIAL values in slot 29 are not looked at.
  // start_source tells later code which one applies, 1 for the data set and 3 for the list.
  if (DataSetObject* inest = data_set_of(proc, 28)) {
    context->start_source = 1;
    auto* record = static_cast<InestRecord*>(step_alloc(context, sizeof(InestRecord)));
    record->data_set = inest;
    record->variable_count = host_ds_get_variable_count(inest);
    int32_t inest_rows = 0;
    host_ds_attribute(inest, kDsAttrHasRows, &inest_rows);
    if (inest_rows == -1 || inest_rows == 0) {
      host_issue_message(372, inest_rows == -1 ? 408 : 409);
      host_stop_procedure(kStopSetupFailure, 0);
    }
    if (inest_rows == 1) context->inest = record;
    // Every nonzero answer stops the step, since starting values that cannot be matched to the
    // input data set are of no use. Answer 2 gets a message of its own first.
    const int32_t conflict = host_ds_check_conflict(data, inest);
    if (conflict == 2) host_issue_message(372, 413);
    if (conflict != 0) host_stop_procedure(kStopSetupFailure, 0);
  } else if (const int32_t n = list_count(proc, 29); n > 0) {
    context->start_source = 3;
    context->initial_count = n;
    context->initial_values = static_cast<double*>(step_alloc(context, int64_t{n} * 8));
    std::memcpy(context->initial_values, list_items(proc, 29), static_cast<size_t>(n) * 8);
  }
}

// ---- the driver --------------------------------------------------------------
int32_t process_statements(ProcedureContext* context) {
  // 1. Host options.
  char valid[64] = {};
  int64_t valid_length = 0;
  // The option text is judged by its second character, as in V6. The length test comes first, so a
  // shorter text is not examined at that position.
  if (host_get_option_text("VALIDVARNAME", -1, valid, sizeof valid, &valid_length) == 0 && valid_length >= 2 && valid[1] == '6')
    context->short_names = 1;
  context->host_name_length = host_get_max_name_length();

  // 2. Parse.
  ParseState* state = current_parse_state();
  // The state is tied to this context before the hooks are installed and the parse begins. Later
  // functions fetch the same state through current_parse_state() and rely on first still heading
  // the statement list.
  state->context = context;
  ParserHookTable hooks{};
  hooks.entry[kHookStatement].begin = check_statement_allowed;
  hooks.entry[kHookStatement].end = resolve_input_data_set;
  hook_effect_builder(state);
  GrammarDescriptor* descriptor = build_grammar_descriptor();
  context->postfit = parse_with_postfit_capture(context, descriptor, &hooks, nullptr);

  // 3. Parse result.
  if (state->error) host_stop_procedure(state->error, 0);
  if (!state->first) host_stop_procedure(0, 0);
  StatementNode* proc = state->first;

  // 4. Output context.
  host_init_output_context(context->output_context_area, 0);
  context->notes_switch = 1;

  // 5-6. PROC options, first group; INMODEL= checks.
  ModelVariableInfo* freq = nullptr;
  ModelVariableInfo* weight = nullptr;
  process_proc_first_options(context, proc, &freq, &weight);
  const bool score_fitstat = process_inmodel_checks(context, state);

  // 7. EXACT and STRATA statements.
  for (StatementNode* n = proc->next; n; n = n->next) {
    // Only the counts are needed at this point: strata_count helps decide below whether the root
    // output object is created, and both counts later decide whether the exact engine is set up.
    if (keyword_prefix(n, "EXACT ")) ++context->exact_count;
    if (keyword_prefix(n, "STRATA ")) ++context->strata_count;
  }

  // 8. Root output object.
  if ((!context->noprint && (!context->inmodel_data_set || score_fitstat)) || context->strata_count > 0)
    create_root_output(context);
  // This has to come after create_root_output, which sets graphics_enabled from the host's answer,
  // and before the plot options are processed.
  if (context->exactonly && context->graphics_enabled) {
    host_issue_message(372, 868);
    context->graphics_enabled = 0;
  }

  // 9. Plots.
  context->maxpoints = 5000;
  if (statement_flag(proc, 27)) process_plots_options(context, proc);

  // 10. OUTMODEL= and NOCOV$.
  context->outmodel_data_set = data_set_of(proc, 34);
  context->nocov = statement_flag(proc, 4);
  if (context->nocov && !context->outmodel_data_set) host_issue_message(372, 793);

  // 11. INMODEL= short path.
  if (context->inmodel_data_set) {
    if (context->normalize) {
      host_issue_message(372, 1028);
      context->normalize = 0;
    }
    // The stored model is read only to score with it: without a SCORE
    // request the step ends after the checks of the data set.
    if (context->score_head) {
      read_inmodel_data_set(context);
      release_score_outroc_without_rows(context);
    }
    host_stop_procedure(context->worst_status, 0);
  }

  // 12. Model specification.
  DataSetObject* data = context->data;
  if (!data) {
    host_log_printf("%1zThe step has no input data set.");
    raise_worst_status(context, kStopDataSetError);
    host_stop_procedure(context->worst_status, 0);
  }
  auto* access = static_cast<DesignDataAccess*>(step_alloc(context, sizeof(DesignDataAccess)));
  access->data_set = data;
  access->pool = g_service_vector->global_pool;
  context->design->access = access;
  int32_t has_rows = 0;
  if (host_ds_attribute(data, kDsAttrHasRows, &has_rows) != 0 || has_rows != 1) {
    // Without usable observations nothing can be fitted: the step fails
    // with a message instead of ending quietly.
    const DsName dn = ds_name(data);
    host_log_printf("%1zThe data set %.*s has no observations that can be used.", dn.length, dn.text);
    raise_worst_status(context, kStopDataSetError);
    host_stop_procedure(context->worst_status, 0);
  }
  {
    char name_buffer[2 + 96] = {};
    if (host_ds_attribute(data, kDsAttrName, name_buffer) == 0) {
      // The name attribute arrives as a 16-bit length followed by the characters. The length is
      // limited to kInputNameCapacity before the copy, so a longer name is cut and does not run
      // past context->input_name.
      uint16_t n = 0;
      std::memcpy(&n, name_buffer, 2);
      n = static_cast<uint16_t>(std::min<int32_t>(n, kInputNameCapacity));
      context->input_name_length = static_cast<int16_t>(n);
      std::memcpy(context->input_name, name_buffer + 2, n);
    }
    int32_t encoding = 0;
    host_ds_attribute(data, kDsAttrEncoding, &encoding);
    context->input_attribute = encoding;
  }
  // With BY groups a second specification is allocated next to the first. Only the first is filled
  // in here, as the master.
  const int32_t spec_count = context->by_count > 0 ? 2 : 1;
  auto* specs = static_cast<DesignSpec*>(step_alloc(context, int64_t{spec_count} * sizeof(DesignSpec)));
  context->design->spec = specs;
  context->specifications = specs;
  // -1 means that neither option was given. Flag 20 is looked at before flag 19, and a flag
  // without its value gives 0. For example, flag 19 with 16 in slot 44 gives 16, unless flag 20 is
  // also set.
  int32_t truncation = -1;
  if (statement_flag(proc, 20)) truncation = given(proc, 45) ? static_cast<int32_t>(number_of(proc, 45, 0)) : 0;
  else if (statement_flag(proc, 19)) truncation = given(proc, 44) ? static_cast<int32_t>(number_of(proc, 44, 0)) : 0;
  specs[0].width_setting = truncation;
  specs[0].flags |= kSpecMaster;
  if (const int32_t rc = build_model_spec(&specs[0], data, 1, 2, proc, -1, 0, 0); rc != 0) return rc;
  // Set only after build_model_spec has succeeded, so the build itself sees the master flag but
  // not this one.
  specs[0].flags |= kSpecFullRank;
  if (weight) {
    auto* v = static_cast<DesignVariable*>(step_alloc(context, sizeof(DesignVariable)));
    v->descriptor = weight;
    context->design->weights = v;
    context->design->weight_count = 1;
  }
  if (freq) {
    auto* v = static_cast<DesignVariable*>(step_alloc(context, sizeof(DesignVariable)));
    v->descriptor = freq;
    context->design->frequency = v;
  }

  // 13. PROC options, second group.
  if (given(proc, 32)) {
    // The option's code is used as an index, and entry 0 is only a filler so that codes start at
    // 1. Code 2 gives 'M'. A code outside 1 to 4 leaves response_order unchanged.
    static const int32_t kLetters[] = {0, 'D', 'M', 'F', 'I'};
    const int32_t k = static_cast<int32_t>(number_of(proc, 32, 0));
    if (k >= 1 && k <= 4) context->response_order = kLetters[k];
  }
  if (statement_flag(proc, 2)) context->response_descending = 1;
  context->nofit = statement_flag(proc, 5);
  context->outest = data_set_of(proc, 33);
  context->popwt = statement_flag(proc, 62);
  context->simple = statement_flag(proc, 9);
  context->outputphantom = statement_flag(proc, 11);
  context->v8by = statement_flag(proc, 22);
  context->bbeta = statement_flag(proc, 70);
  context->bbeta_cntr = statement_flag(proc, 71);
  context->bbeta_or2 = statement_flag(proc, 75);
  context->covout = statement_flag(proc, 1);
  if (context->covout && !context->outest) host_issue_message(372, 159);
  context->outdesign = data_set_of(proc, 42);
  if (statement_flag(proc, 17)) {
    if (context->outdesign) context->outdesignonly = 1;
    else host_issue_message(372, 73);
  }
  record_starting_values(context, proc);
  // The ROC defaults are stored before process_rocoptions runs, so that the options can replace
  // them. The other order would overwrite what the user wrote.
  context->roc_alpha = context->alpha;
  context->roc_eps = -1;
  if (statement_flag(proc, 46)) process_rocoptions(context, proc);

  // 14. ROC and EFFECT statements. The first ROC statement's record exists
  // before the MODEL set-up, which reads whether curves are requested.
  for (StatementNode* n = proc->next; n; n = n->next) {
    if (keyword_word(n, "ROC     ") && context->roc_requests == nullptr)
      context->roc_requests = static_cast<RocRequest*>(step_alloc(context, sizeof(RocRequest)));
    if (keyword_prefix(n, "EFFECT ")) context->effect_statements = 1;
  }

  // 15. MODEL statements.
  int32_t exact_conflict = 0;
  int32_t conditional_conflict = 0;
  int32_t model_count = 0;
  // The MODEL statements are counted in a pass of their own, so a second one stops the step before
  // the first has been set up. The count is also handed on: the case of no MODEL statement is
  // dealt with after the model rules.
  for (StatementNode* n = proc->next; n; n = n->next) {
    if (!keyword_word(n, "MODEL   ")) continue;
    if (++model_count > 1) {
      host_issue_message(372, 246, context->procedure_name_length, context->procedure_name);
      host_stop_procedure(kStopSetupFailure, 0);
    }
  }
  for (StatementNode* n = proc->next; n; n = n->next) {
    if (!keyword_word(n, "MODEL   ")) continue;
    if (const int32_t rc = setup_model(context, n, context->alpha, &exact_conflict, &conditional_conflict); rc != 0) return rc;
    // A convergence setting still at -1 after the MODEL set-up is turned into 0.
    if (context->fconv == -1.0) context->fconv = 0;
  }
  return process_statements_after_model(context, exact_conflict, conditional_conflict, model_count);
}

// The conditional analysis has no intercept and no penalized likelihood:
// NOINT is forced on and FIRTH off (each with a warning when it was given).
void apply_conditional_model_rules(ProcedureContext* context) {
  if (!context->conditional) return;
  // The messages test the settings as the user gave them, so each must come before the line that
  // overrides its setting. With the order reversed, NOINT would be reported in every conditional
  // analysis.
  if (context->noint) host_issue_message(372, 955, 5, "NOINT");
  context->noint = 1;
  if (context->firth) host_issue_message(372, 955, 5, "FIRTH");
  context->firth = 0;
  context->events_trials_word = 0;
}

// Contrasts of a conditional analysis cannot be estimated as probabilities:
// there is no intercept to give them a scale.
void check_conditional_contrasts(ProcedureContext* context) {
  if (!context->conditional) return;
  for (const ContrastRequest* r = context->contrast_requests; r; r = r->next) {
    // Only estimate codes 4 and 5 are refused; contrasts with any other code pass. The first
    // refused contrast is named and the step stops there.
    if (r->estimate != 4 && r->estimate != 5) continue;
    const std::string label = cut_for_message(r->label ? r->label : "");
    host_issue_message(372, 941, message_length(label), label.c_str());
    raise_worst_status(context, kStopDataSetError);
    host_stop_procedure(kStopDataSetError, 0);
  }
}

// A MODEL request that the conditional (STRATA) analysis cannot give: the
// first one is named and the step stops. EXACTONLY with an ordinal response
// runs no conditional fit, so nothing conflicts then.
void check_conditional_conflicts(ProcedureContext* context, int32_t conditional_conflict) {
  if (context->strata_count <= 0) return;
  const ClOptions* cl = context->cl_options;
  // An ODDSRATIO statement with profile-likelihood limits conflicts too.
  const OddsRatioRequest* profile = context->oddsratio_head;
  while (profile && !(profile->limit_kinds & 2)) profile = profile->next;
  // Three independent signs of a conflict: the flag from the MODEL set-up, profile limits asked
  // for by CLPARM= or CLODDS=, and an ODDSRATIO statement with bit 2 of limit_kinds. If none is
  // present, the list of tests below is skipped.
  if (conditional_conflict == 0 && !(cl && (cl->profile_parameters || cl->profile_oddsratios)) && !profile) return;
  if (context->exactonly && context->ordinal_response) return;
  StatementNode* model = nullptr;
  for (StatementNode* n = current_parse_state()->first; n && !model; n = n->next)
    if (keyword_word(n, "MODEL   ")) model = n;
  // Each call names one request and ends the step, so the order of the tests below decides which
  // conflict the user reads about when there are several.
  auto stop = [&](int32_t number, const char* name) {
    host_issue_message(372, number, static_cast<int32_t>(std::strlen(name)), name, 6, "STRATA");
    host_stop_procedure(kStopDataSetError, 0);
  };
  if (context->score_head) stop(585, "SCORE");
  if (context->link_code == 1) stop(584, "LINK=NORMIT");
  if (context->link_code == 2) stop(584, "LINK=CLOGLOG");
  // Model codes 4, 5 and 6 are tested only when the response is not ordinal; an ordinal response
  // passes over them.
  if (!context->ordinal_response) {
    if (context->model_code == 4) stop(584, "LINK=GLOGIT");
    if (context->model_code == 5) stop(584, "LINK=ALOGIT");
    if (context->model_code == 6) stop(584, "LINK=CRLOGIT");
  }
  if (context->outmodel_data_set) stop(584, "OUTMODEL=");
  if (context->weight_given) stop(585, "WEIGHT");
  if (context->ctable) stop(584, "CTABLE");
  if (model && given(model, 22)) stop(584, "OUTROC=");
  if (context->gof) stop(584, "GOF");
  if (context->lackfit_request > 0) stop(584, "LACKFIT");
  if (model && given(model, 30)) stop(584, "SCALE=");
  // Profile-likelihood limits: the NOTE after the message names the Wald
  // form of every such request in force, which the conditional fit gives.
  if ((cl && (cl->profile_parameters || cl->profile_oddsratios)) || profile) {
    // CLPARM= is named before CLODDS=, and the ODDSRATIO statement comes last. That statement is
    // known to have bit 2, so bit 1 beside it means both kinds: a limit_kinds of 3 is shown as
    // CL=BOTH and 2 as CL=PL.
    const char* named = cl && cl->profile_parameters   ? "CLPARM=PL"
                        : cl && cl->profile_oddsratios ? "CLODDS=PL"
                        : (profile->limit_kinds & 1)   ? "ODDSRATIO / CL=BOTH"
                                                       : "ODDSRATIO / CL=PL";
    host_issue_message(372, 584, static_cast<int32_t>(std::strlen(named)), named, 6, "STRATA");
    int32_t oddsratio_statements = 0;
    // Counting can start at profile instead of the list head, because the statements before it
    // were already passed over for lacking bit 2.
    for (const OddsRatioRequest* r = profile; r; r = r->next) oddsratio_statements += (r->limit_kinds & 2) ? 1 : 0;
    std::vector<std::string> forms;
    if (cl && cl->profile_parameters) forms.push_back("CLPARM=WALD");
    if (cl && cl->profile_oddsratios) forms.push_back("CLODDS=WALD");
    if (oddsratio_statements > 0)
      forms.push_back(oddsratio_statements == 1 ? "CL=WALD in the ODDSRATIO statement"
                                                : "CL=WALD in the ODDSRATIO statements");
    std::string written;
    // Joins the forms as a written list. All three give "CLPARM=WALD, CLODDS=WALD and CL=WALD in
    // the ODDSRATIO statement"; two are joined by "and" alone, and one stands by itself.
    for (size_t i = 0; i < forms.size(); ++i)
      written += (i == 0 ? "" : i + 1 == forms.size() ? " and " : ", ") + forms[i];
    host_issue_message(372, kStrataWaldLimitsNote, written.c_str());
    host_stop_procedure(kStopDataSetError, 0);
  }
  // Reached only when the MODEL set-up reported a conflict and none of the tests above matched.
  stop(584, "NOFIT");
}

int32_t process_statements_after_model(ProcedureContext* context, int32_t exact_conflict, int32_t conditional_conflict,
                                       int32_t model_count) {
  ParseState* state = current_parse_state();
  StatementNode* proc = state->first;
  int32_t result = 0;

  // 16. Post-model rules. Parameter constraints (CONSTANT$=) need the
  // optimiser fit; the list record starts with its 32-bit count.
  const int32_t constraint_count = context->constant_values ? *reinterpret_cast<const int32_t*>(context->constant_values) : 0;
  // With constraints the post-fitting statements are dropped with a message and the step goes on.
  // The pointer is cleared right after the bridge is closed, so the later tests of postfit and the
  // hand-over at the end do not touch a closed bridge.
  if (constraint_count > 0) {
    context->optimizer_fit = 1;
    if (context->postfit) {
      host_issue_message(372, 1324);
      close_postfit_bridge(context->postfit, 1);
      context->postfit = nullptr;
    }
  } else if (context->model_code == 5 && context->postfit) {
    host_issue_message(372, 1223);
    close_postfit_bridge(context->postfit, 1);
    context->postfit = nullptr;
    host_stop_procedure(kStopSetupFailure, 0);
  }
  if (!context->bbeta) {
    if (context->model_code == 6) {
      host_issue_message(372, 1341, 7, "CRLOGIT");
      host_stop_procedure(kStopSetupFailure, 0);
    }
    if (context->intercepts_in_slopes) {
      host_issue_message(372, 1343);
      host_stop_procedure(kStopSetupFailure, 0);
    }
  }
  // This is the character '1', not the number 1, so code that reads the field must compare it with
  // a character.
  context->estimability_check = '1';
  if (context->optimizer_fit && context->ridging_given) host_issue_message(372, 1326);
  if ((context->selection == 4 || context->nofit) && context->postfit) {
    warn_postfit_statement_ignored(context->nofit ? "NOFIT" : "SELECTION=SCORE", 1057);
    close_postfit_bridge(context->postfit, 1);
    context->postfit = nullptr;
  }
  // No MODEL statement leads to a stop here, before the loops below process any statement that
  // depends on the model.
  if (model_count == 0) {
    host_issue_message(372, 2);
    host_stop_procedure(kStopDataSetError, 0);
  }
  if (context->data) host_ds_control(context->data, kDsControlByGroups);

  // 17-22. ROCCONTRAST, effect plot, ODDSRATIO, exact and optimiser set-up.
  // Every ROCCONTRAST statement is processed: a second one stops the step.
  for (StatementNode* n = proc->next; n; n = n->next)
    if (keyword_prefix(n, "ROCCONTRAST")) process_roccontrast(context, n);
  if (context->plot_request & 0x40) process_plots_effect_options(context, proc, context->alpha);
  // Events/trials data have no observed 0/1 responses to smooth: the effect
  // plot is drawn without the smooth, and a note says so.
  if (context->effect_plot != nullptr && (context->effect_plot_bits & 0x40) && context->events_trials) {
    host_issue_message(372, 1007);
    context->effect_plot_bits &= ~0x40;
    context->effect_plot->smooth = 0;
  }
  bool oddsratio = false;
  // Both spellings are accepted. The shorter one is compared as a full eight-character word, the
  // longer one as a prefix.
  for (StatementNode* n = proc->next; n; n = n->next) oddsratio = oddsratio || keyword_prefix(n, "ODDSRATIO") || keyword_word(n, "ODDRATIO");
  // The ODDSRATIO requests must exist before check_conditional_conflicts runs, because it walks
  // oddsratio_head to find profile-likelihood limits.
  if (oddsratio) process_oddsratio_statements(context);
  apply_oddsratio_plot_defaults(context, proc);
  check_conditional_conflicts(context, conditional_conflict);
  if (context->exact_count > 0 || context->strata_count > 0)
    if (const int32_t rc = setup_exact_engine(context, exact_conflict); rc != 0) return rc;
  if (context->strata_count > 0 || context->optimizer_fit)
    if (const int32_t rc = setup_optimizer_bridge(context); rc != 0) return rc;

  // 23. ID.
  record_id_statement(context, proc);
  apply_roc_id_default(context, proc);

  // 24. Statement loop.
  bool outputs_done = false;
  int32_t score_status = 0;
  bool any_score = false;
  for (StatementNode* n = proc->next; n; n = n->next) {
    if (keyword_word(n, "TEST    ")) record_test_statement(context, n);
    else if (keyword_prefix(n, "UNIT")) process_units_statement(context, n);
    else if (keyword_word(n, "ROC     ")) process_roc_statement(context, n);
    else if (keyword_prefix(n, "OUTPUT")) {
      // The first OUTPUT statement handles all of them, and the flag keeps later ones from being
      // processed again. A failure is only noted in result: the remaining statements are still
      // read, and 1 is returned at the end. A failing NLOPT statement, by contrast, returns at
      // once.
      if (!outputs_done && record_output_statements(context, n) != 0) result = 1;
      outputs_done = true;
    } else if (keyword_word(n, "CONTRAST")) {
      record_contrast_statement(context, n, context->coding);
    } else if (keyword_prefix(n, "SCORE")) {
      any_score = true;
      // Without a fitted model (NOFIT, SELECTION=SCORE) nothing is scored.
      if (context->exactonly) {
        issue_name_reason(352, "SCORE", "EXACTONLY");
        release_score_outputs(n);
      } else if (context->nofit) {
        issue_name_reason(1057, "SCORE", "NOFIT");
        release_score_outputs(n);
      } else if (context->selection == 4) {
        issue_name_reason(352, "SCORE", "SELECTION=SCORE");
        release_score_outputs(n);
      } else if (!score_statement_superseded(n)) {
        score_status = add_score_request(context, n, context->alpha);
      }
    } else if (keyword_prefix(n, "NLOPT")) {
      if (context->exactonly) issue_name_reason(352, "NLOPT", "EXACTONLY");
      else if (const int32_t rc = parse_nloptions_statement(context, n); rc != 0) return 1;
    } else if (keyword_prefix(n, "PERF")) {
      record_performance_statement(context, n);
    }
  }

  apply_exact_closing_rules(context, exact_conflict);

  // 25. Closing rules on SCORE. NORMALIZE changes the weights of the input
  // data set only: scoring another data set gets a note, once.
  if (context->normalize && context->data) {
    const DsName input = ds_name(context->data);
    for (StatementNode* n = proc->next; n; n = n->next) {
      // Slot 1 is the DATA= of a SCORE statement. A statement without it scores the input data set
      // and is passed over. One data set with a different name is enough for the note, after which
      // the loop ends.
      DataSetObject* scored = keyword_prefix(n, "SCORE") ? data_set_of(n, 1) : nullptr;
      if (!scored) continue;
      const DsName other = ds_name(scored);
      if (other.length != input.length || std::memcmp(other.text, input.text, static_cast<size_t>(input.length)) != 0) {
        host_issue_message(372, 1256);
        break;
      }
    }
  }
  // These requests were added in the loop above, after check_conditional_conflicts had run, so
  // SCORE together with STRATA is caught here. The second condition leaves out steps whose SCORE
  // statements were all ignored.
  if (any_score && context->score_head) {
    if (context->conditional) {
      host_issue_message(372, 585, 6, "STRATA", 5, "SCORE");
      host_stop_procedure(kStopDataSetError, 0);
    } else if (context->exactonly) {
      host_issue_message(372, 584, 9, "EXACTONLY", 5, "SCORE");
      host_stop_procedure(kStopDataSetError, 0);
    }
  }
  // The status is 1 when add_score_request dropped CUMULATIVE. The message gives the reason, with
  // events/trials data taking precedence over a nominal response.
  if (score_status != 0)
    host_issue_message(372, context->events_trials ? 938 : context->nominal_response ? 939 : 1225);
  // The closing steps come after the statement loop because they need its results: the contrast
  // check walks the requests recorded there, and the ROC and plot rules need every ROC and SCORE
  // statement to have been seen.
  apply_conditional_model_rules(context);
  check_conditional_contrasts(context);
  bind_stratum_variables(context);
  close_roc_requests(context);
  finish_plot_requests(context, proc);
  // Hand-over to the post-fitting bridge: where it prints, and the design.
  if (PostfitBridge* b = context->postfit) {
    // The bridge gets a place to print only when printing is on and a root object exists. Its
    // model is given the design in either case.
    if (PostfitOutput* out = b->output; out && !context->noprint && context->root_output) {
      out->root = context->root_output;
      // The name fields are cleared before the shorter text is copied in, so no old characters
      // remain after it. The length stored beside each name must match the number of bytes copied.
      std::memset(out->family, 0, sizeof out->family);
      std::memcpy(out->family, "Vrel", 4);
      out->family_length = 4;
      std::memset(out->procedure, 0, sizeof out->procedure);
      std::memcpy(out->procedure, "Pelkanor", 8);
      out->procedure_length = 8;
    }
    if (b->model) b->model->design = context->design;
  }
  return result;
}
