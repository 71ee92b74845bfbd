// Iteration history, LoglikeChange, LastGradient and convergence status.
#include "module/fit/history.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/frame/roc_request.h"
#include "module/frame/host_access.h"
#include "module/frame/message_word.h"
#include "module/frame/output_call.h"
#include "module/frame/survey_record.h"
#include "module/model/design_records.h"

namespace {

OutputObject* manager(ProcedureContext* c) { return c->root_output; }

// Sends one column definition built from a list of attributes. Width goes in for text columns and
// the template for gvar columns, so n runs from 4 to 6 and must stay within the array. The column
// keeps an address rather than a value: rows are later added without data, so whatever bound
// points to has to outlive the table.
void add_column(OutputObject* table, int32_t type, const char* name, HostString* label, int32_t width,
                const void* bound, bool gvar) {
  OutputAttribute it[6];
  int32_t n = 0;
  item_int(&it[n++], ATTR_COLUMN_TYPE, type);
  item_host_string(&it[n++], ATTR_NAME, host_make_string(name, -1));
  item_host_string(&it[n++], ATTR_LABEL, label);
  if (type == COLUMN_TEXT) item_int(&it[n++], ATTR_WIDTH, width);
  item_bound(&it[n++], ATTR_BOUND_ADDRESS, bound);
  if (gvar) item_host_string(&it[n++], ATTR_TEMPLATE, host_make_string("gvar", 4));
  send_object_message(table, MSG_ADD_COLUMN, n, it);
}

// Names of the parameters as 24-byte records.
const ParameterNameRecord* name_of(ProcedureContext* c, int32_t i) {
  return c->fit->parameter_names ? c->fit->parameter_names + i : nullptr;
}

// A parameter without a name record or without text is named by its position counted from 1, so
// index 0 gives Param1. The buffer holds the prefix and the digits of any 32-bit index.
HostString* parameter_name_string(ProcedureContext* c, int32_t i) {
  const ParameterNameRecord* r = name_of(c, i);
  if (r && r->text) return host_make_string(r->text, r->length);
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "Param%d", i + 1);
  return host_make_string(buffer, -1);
}

// A table of a survey domain analysis ends its columns with the domain columns.
void end_table_columns(ProcedureContext* c, OutputObject* table) {
  // The domain columns have to be added before the message that closes the column list.
  if (const SurveyRecord* survey = c->survey_design; survey && survey->domain_columns)
    survey->operations->add_domain_columns(survey->state, table);
  send_object_message(table, MSG_END_COLUMNS, 0, nullptr);
}

}  // namespace

// Returns without touching history_table when no history is wanted, so the calls that start, fill
// and end the history output belong only to a fit for which this function has defined the table.
void define_iteration_history_table(ProcedureContext* c, int32_t ridging, int32_t intercepts_only) {
  if (!c->itprint || c->noprint) return;
  FitFields* f = c->fit;
  OutputObject* table = create_named_object(manager(c), "data", "IterHistory", host_make_label_string(0, 422));
  add_column(table, COLUMN_INTEGER, "Iteration", host_make_label_string(0, 107), 0, &f->iteration, false);
  if (ridging > 0) add_column(table, COLUMN_NUMBER, "Ridge", host_make_label_string(0, 389), 0, &f->ridge_value, false);
  else if (ridging == 0) add_column(table, COLUMN_TEXT, "Step", host_make_label_string(0, 108), 8, f->step_label, false);
  add_column(table, COLUMN_NUMBER, "Neg2LogLike", host_make_label_string(0, 109), 0, &f->neg2_loglik, false);
  const int32_t n = intercepts_only ? c->intercept_count : c->parameter_count;
  for (int32_t i = 0; i < n; ++i) {
    // A parameter flagged '2' or higher gets no column, the same test that emit_last_gradient
    // applies. Both outputs therefore show the same parameters.
    if (f->flag_strings && f->flag_strings[i] >= '2') continue;
    HostString* name = parameter_name_string(c, i);
    OutputAttribute it[5];
    item_int(&it[0], ATTR_COLUMN_TYPE, COLUMN_NUMBER);
    item_host_string(&it[1], ATTR_NAME, name);
    item_host_string(&it[2], ATTR_LABEL, name);
    // Bound to the element of the estimates array itself: the iterations must update that array in
    // place, because a reallocated one would leave the column reading the old storage.
    item_bound(&it[3], ATTR_BOUND_ADDRESS, &c->estimates[i]);
    item_host_string(&it[4], ATTR_TEMPLATE, host_make_string("gvar", 4));
    send_object_message(table, MSG_ADD_COLUMN, 5, it);
  }
  end_table_columns(c, table);
  f->history_table = table;
}

void define_convergence_status_table(ProcedureContext* c) {
  FitFields* f = c->fit;
  // The table is defined once and reused by later fits, whose rows differ only in the field values
  // and the template path.
  if (f->convergence_table) return;
  OutputObject* table = create_named_object(manager(c), "data", "ConvergenceStatus", host_make_string("Convergence Status", -1));
  add_column(table, COLUMN_INTEGER, "NullModel", host_make_string("NullModel", -1), 0, &f->null_model, false);
  // The column is as wide as the whole reason field, which is why the text is kept blank padded
  // instead of ending at a terminator.
  add_column(table, COLUMN_TEXT, "Reason", host_make_string("Reason", -1), static_cast<int32_t>(sizeof f->reason), f->reason,
             false);
  add_column(table, COLUMN_INTEGER, "Status", host_make_string("Status", -1), 0, &f->convergence_status, false);
  end_table_columns(c, table);
  f->convergence_table = table;
}

// The last attribute goes in as null and comes back holding the new group object. The caller keeps
// that object and hands it to release_group when done.
OutputObject* open_itprint_group(ProcedureContext* c) {
  OutputAttribute it[4];
  item_host_string(&it[0], ATTR_NAME, host_make_string("Itprint", -1));
  item_host_string(&it[1], ATTR_LABEL, host_make_label_string(0, 154));
  item_int_high(&it[2], 435, 0);
  item_object(&it[3], ATTR_NEW_OBJECT, nullptr);
  send_object_message(manager(c), MSG_OPEN_GROUP, 4, it);
  return it[3].value.object;
}

// Stores the open output in current_output for end_history_output to finish. emit_convergence_row
// writes the same field, so no convergence row may be emitted between the start and the end of the
// history.
void start_history_output(ProcedureContext* c) {
  c->fit->current_output = start_table_output(manager(c), c->fit->history_table, "Vrel.Pelkanor.IterHistory");
}

// The message carries no values. The iteration number, ridge or step label, -2 log L and estimates
// must already be in their bound fields when this is called.
void add_history_row(ProcedureContext* c) { send_object_message(c->fit->history_table, MSG_ADD_ROW, 0, nullptr); }

void end_history_output(ProcedureContext* c) {
  end_rows_and_finish(manager(c), c->fit->history_table, c->fit->current_output);
}

void emit_loglike_change(ProcedureContext* c, double change) {
  OutputObject* factoid = create_factoid(manager(c), "LoglikeChange", host_make_label_string(0, 233), "Vrel.Pelkanor.Factoid");
  OutputAttribute e[4];
  item_host_string(&e[0], ATTR_LABEL, host_make_label_string(0, 192));
  item_double(&e[1], ATTR_DYNAMIC_VALUE, change);
  item_int(&e[2], ATTR_FORMAT_WIDTH, 12);
  item_int(&e[3], ATTR_FORMAT_DECIMALS, 99);
  send_object_message(factoid, MSG_ADD_ENTRY, 4, e);
  send_object_message(factoid, MSG_END_ROWS, 0, nullptr);
  release_output_object(factoid);
}

// Emits the gradient as a matrix of one row after dropping the parameters flagged '2' or higher.
// The kept values are packed to the front of the caller's array, so its original layout is gone
// afterwards. With nothing kept, no table is emitted.
void emit_last_gradient(ProcedureContext* c, int32_t ridging, int32_t mode, int32_t n, const double* gradient_in) {
  FitFields* f = c->fit;
  double* gradient = const_cast<double*>(gradient_in);
  int32_t members = 0;
  const ParameterNameRecord* names = nullptr;
  ParameterNameRecord* gathered = nullptr;
  // Without ridging the labels are collected beside the kept values, so that label and value stay
  // at the same position. At least one record is allocated even when n is 0.
  if (ridging == 0) {
    gathered = static_cast<ParameterNameRecord*>(
        pool_alloc_zeroed(c->fit_pool, static_cast<int64_t>(sizeof(ParameterNameRecord)) * (n > 0 ? n : 1)));
  }
  for (int32_t i = 0; i < n; ++i) {
    if (f->flag_strings && f->flag_strings[i] >= '2') continue;
    if (gathered && f->parameter_names) gathered[members] = f->parameter_names[i];
    // Packing in place works because members never exceeds i, so no value is overwritten before it
    // is read. With n = 4 and flags 0201, entries 0, 2 and 3 move to positions 0, 1 and 2, and
    // members ends at 3.
    gradient[members++] = gradient[i];
  }
  if (members == 0) return;
  if (ridging != 0) {
    // With ridging an existing name list is used as it stands. For a nonzero mode under NOINT it
    // starts at the second name, passing over the first intercept; otherwise the active names are
    // preferred when there are any.
    if (mode != 0) names = f->parameter_names ? f->parameter_names + (c->noint ? 1 : 0) : nullptr;
    else names = f->active_names ? f->active_names : f->parameter_names;
  } else {
    names = gathered;
  }
  OutputAttribute it[13];
  item_host_string(&it[0], ATTR_TEMPLATE, host_make_string("Vrel.Pelkanor.LastGradient", -1));
  item_host_string(&it[1], ATTR_NAME, host_make_string("LastGradient", -1));
  item_host_string(&it[2], ATTR_LABEL, host_make_label_string(0, 194));
  set_item(&it[3], ATTR_MATRIX_VALUES, ITEM_VALUES)->value.pointer = gradient;
  item_int(&it[4], 278, 0);
  item_int(&it[5], ATTR_ROWS, 1);
  item_int(&it[6], ATTR_COLUMNS, members);
  item_counted_text(&it[7], ATTR_STORAGE, "rb", 2);
  item_pointer(&it[8], ATTR_COLUMN_LABELS, const_cast<ParameterNameRecord*>(names));
  item_int(&it[9], ATTR_LINE_KIND, 1);
  item_host_string(&it[10], 267, host_make_label_string(0, 191));
  item_int(&it[11], 280, 1);
  item_int(&it[12], 366, 1);
  send_object_message(manager(c), MSG_EMIT_MATRIX, 13, it);
  // Freed only after the matrix message, which reads the labels through the pointer.
  if (gathered) free_from_pool(c->fit_pool, gathered);
}

void release_group(OutputObject* group) {
  if (group) release_output_object(group);
}

void emit_convergence_row(ProcedureContext* c, const char* template_path) {
  FitFields* f = c->fit;
  define_convergence_status_table(c);
  f->current_output = start_table_output(manager(c), f->convergence_table, template_path);
  send_object_message(f->convergence_table, MSG_ADD_ROW, 0, nullptr);
  end_rows_and_finish(manager(c), f->convergence_table, f->current_output);
}

// Clearing the whole field first keeps the tail of a longer earlier reason from showing behind a
// shorter new one.
void blank_reason(ProcedureContext* c) { std::memset(c->fit->reason, ' ', sizeof c->fit->reason); }

void close_reason(ProcedureContext* c, int32_t length) {
  // The host ends the text with a terminator; the field is blank padded.
  if (length >= 0 && length < static_cast<int32_t>(sizeof c->fit->reason)) c->fit->reason[length] = ' ';
}

bool offset_fit_unsettled(const ProcedureContext* c) {
  const FitFields* f = c->fit;
  if (!c->offset_given || !f->offset_varies || f->largest_last_step < 0) return false;
  // The change of -2 log L and the gradient are sums over the observations:
  // they are compared per unit of the group's weighted count, so that a
  // large fit that met its criterion is not called unstable for its size.
  // The step is on the parameters' own scale and is compared as it stands.
  // The weighted total follows the group's kept levels.
  const DesignVariable* response = c->response_variable;
  // The number of levels is also the index of the grand total, which follows the totals of the
  // single levels: with three levels it is totals[3]. Events/trials data always have two levels.
  const int32_t levels = c->events_trials ? 2 : response != nullptr ? response->level_count : c->intercept_count + 1;
  const double* totals = f->level_weight_totals;
  const double total = totals != nullptr && levels >= 1 ? totals[levels] : f->observations_used;
  // The divisor is never below 1, so a small total weight cannot inflate the ratios. A change of 5
  // over a total of 200 gives 0.025 and passes, while over 20 it gives 0.25 and brings the
  // caution.
  const double size = total > 1 ? total : 1.0;
  return f->largest_last_step > 0.1 || f->last_change / size > 0.1 || f->largest_gradient / size > 0.1;
}

// Sets the fields first, then emits or defers the row, then writes to the log for code 0 only. An
// unknown code leaves the reason blank and the status at its previous value.
void report_convergence_status(ProcedureContext* c, int32_t code, int32_t ridging, int32_t mode, bool history,
                               const char* criterion, double value) {
  constexpr int32_t kReasonFunctionCalls = 5663, kReasonNotConverged = 5664;
  FitFields* f = c->fit;
  const bool printing = !c->noprint;
  std::memset(f->reason, ' ', sizeof f->reason);
  const char* tmpl = history ? "Vrel.Pelkanor.ConvergenceStatus"
                             : (mode != 0 ? "Vrel.Pelkanor.IConvergenceStatus" : "Vrel.Pelkanor.MConvergenceStatus");
  if (printing) f->null_model = mode;
  const int32_t clen = static_cast<int32_t>(std::strlen(criterion));
  switch (code) {
    case 0:
      f->convergence_status = 0;
      if (printing) FIT_SET_REASON(c, 312, clen, criterion, value);
      break;
    case 1: f->convergence_status = 2; FIT_SET_REASON(c, ridging != 0 ? 388 : 559); break;
    case 2: f->convergence_status = 2; FIT_SET_REASON(c, 318); break;
    case 3: f->convergence_status = 3; FIT_SET_REASON(c, 238); break;
    case 4: f->convergence_status = 3; FIT_SET_REASON(c, 237); break;
    case 5: f->convergence_status = 1; FIT_SET_REASON(c, 320); break;
    case 6: f->convergence_status = 1; FIT_SET_REASON(c, 319); break;
    case 7: f->convergence_status = 3; FIT_SET_REASON(c, 418); break;
    // The optimisation bridge's own reasons, as its log message gives them.
    case 8: f->convergence_status = 2; FIT_SET_REASON(c, kReasonFunctionCalls); break;
    case 9: f->convergence_status = 2; FIT_SET_REASON(c, kReasonNotConverged); break;
    default: break;
  }
  // A deferred row keeps only its template path, a literal that stays valid. The status, reason
  // and model fields are read when the row is finally emitted, so they must not be overwritten
  // before then.
  if (printing && f->defer_convergence_row != 0) f->deferred_convergence_template = tmpl;
  else if (printing) emit_convergence_row(c, tmpl);
  if (code != 0) return;
  // A nonzero mode ends here with its own message, so the offset caution below applies only to
  // fits with mode 0.
  if (mode != 0) {
    host_issue_message(372, 543, clen, criterion, value);
    return;
  }
  if (f->roc_statement != 0) {
    const RocRequest* r = c->roc_requests;
    // Statements count from 1, so statement 3 follows two links. A list that ends early gives an
    // empty label.
    for (int32_t i = 1; r != nullptr && i < f->roc_statement; ++i) r = r->next;
    const std::string label = cut_for_message(r != nullptr && r->label != nullptr ? r->label : "");
    host_issue_message(372, 1188, clen, criterion, value, message_length(label), label.c_str());
  } else if (c->selection == 0) {
    host_issue_message(372, 541, clen, criterion, value);
  } else {
    // The reported step is one less than the counter: selection_step 3 is reported as step 2.
    host_issue_message(372, 542, clen, criterion, value, f->selection_step - 1);
  }
  // The caution follows the convergence note; it does not replace it.
  if (offset_fit_unsettled(c)) host_issue_message(372, 949);
}

void emit_fit_note(ProcedureContext* c, const char* key, HostString* text, int32_t line_kind) {
  add_note(manager(c), text, line_kind, 'c', key);
}
