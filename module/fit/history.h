// Output of a maximum-likelihood fit's progress and outcome: the iteration
// history table and its "Itprint" group, the LoglikeChange factoid, the
// LastGradient table and the convergence-status table under its three
// templates, with the log messages of each outcome.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct OutputObject;
struct HostString;

// The IterHistory table: a Ridge column when ridging > 0, the Step column
// of step halving when ridging is 0, neither when it is negative.
void define_iteration_history_table(ProcedureContext* context, int32_t ridging, int32_t intercepts_only);
// Defines the convergence-status table object (NullModel, Reason, Status)
// into the fit fields when it does not exist yet.
void define_convergence_status_table(ProcedureContext* context);

// Pieces the iteration engine calls.
OutputObject* open_itprint_group(ProcedureContext* context);
void start_history_output(ProcedureContext* context);
void add_history_row(ProcedureContext* context);
void end_history_output(ProcedureContext* context);
void emit_loglike_change(ProcedureContext* context, double change);
void emit_last_gradient(ProcedureContext* context, int32_t ridging, int32_t mode, int32_t n,
                        const double* gradient);
void release_group(OutputObject* group);

// Emits one row of the convergence-status table under a template, with the
// Status, NullModel and Reason fields as they stand.
void emit_convergence_row(ProcedureContext* context, const char* template_path);
// Reason := blanks, then the text of message 372/number with its arguments
// (fetched by the host's message formatter), blank padded.
void blank_reason(ProcedureContext* context);
void close_reason(ProcedureContext* context, int32_t length);
#define FIT_SET_REASON(context, ...) \
  (blank_reason(context), close_reason(context, host_get_message_text((context)->fit->reason, 256, 372, __VA_ARGS__)))

// The convergence status of a fit's outcome (code of the iterations):
// Status, Reason, the row (unless NOPRINT) and the log messages.
// criterion and value name the convergence criterion of code 0. Codes 8
// and 9 are the optimisation bridge's: the function-call limit reached, and
// no convergence (no ridged step or step halving is involved there).
void report_convergence_status(ProcedureContext* context, int32_t code, int32_t ridging, int32_t mode,
                               bool history, const char* criterion, double value);

// After a full-model fit with a varying offset: its largest last step is
// above 0.1, or its last change of -2 log L or largest gradient is above
// 0.1 per unit of the group's weighted observation count (the caution
// that the estimates may be unstable).
bool offset_fit_unsettled(const ProcedureContext* context);

// One output note line (the key names it, e.g. "NOTE0560").
void emit_fit_note(ProcedureContext* context, const char* key, HostString* text, int32_t line_kind);
