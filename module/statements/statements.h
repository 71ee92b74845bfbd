// Statement processing of a step: the statement hooks that run inside the
// host parser, the capture of statement texts for the post-fitting bridge,
// the statement processing driver that turns the parsed statements into the
// procedure context, and the procedure entry's one-time set-up and clean-up.
#pragma once
#include <cstdint>

#include "module/frame/context.h"
#include "platform/grammar.h"
#include "platform/host_vector.h"
#include "platform/postfit_bridge.h"

// ---- statement hooks (entry 1 of the driver's hook table) --------------------
int32_t check_statement_allowed(ParseState* state, const ParserToken* token);
int32_t resolve_input_data_set(ParseState* state, const ParserToken* token);

// The INMODEL= data set's own checks (a stored model of this procedure,
// with rows, none deleted), each failure stopping the step with its
// message; with `rows`, once a step, also its rows against their totals
// rows. The SCORE statement's hook asks for both before the statement
// opens its data set, so that a damaged model is refused before the data
// to score are read.
void check_inmodel_data_set(ProcedureContext* context, bool rows);

// ---- statement capture --------------------------------------------------------
PostfitBridge* parse_with_postfit_capture(ProcedureContext* context, GrammarDescriptor* descriptor,
                                          const ParserHookTable* hooks, uint8_t* error_byte);
StatementCapture* create_statement_capture(void* token_source);
int32_t capture_statement_tokens(StatementCapture* capture, const ParserToken* token, int32_t position,
                                 const void* parse_record);
int32_t append_captured_statement(StatementCapture* capture);
int32_t free_statement_capture(StatementCapture* capture);
// Tells the user once that the step's post-fitting statements are ignored.
int32_t warn_postfit_statement_ignored(const char* reason, int32_t message);
// A step stopped during the parse (by a statement hook) leaves its capture
// behind: the clean-up releases it here.
void release_pending_capture();
// Closes the bridge through its own close operation (when it offers one).
void close_postfit_bridge(PostfitBridge* bridge, int32_t mode);

// ---- statement processing driver ------------------------------------------------
int32_t process_statements(ProcedureContext* context);

// ---- procedure run ---------------------------------------------------------------
void run_procedure(void* a, void* b, void* c, void* d);
int32_t init_context_and_parse(ProcedureContext* context);
void on_procedure_abort(void* procedure, void* a, void* b);
void print_timing_table(ProcedureContext* context);
// The BY groups of the input data set, each with a fresh pool: data pass,
// model building, timing table and the group's clean-up.
void run_by_group_loop(ProcedureContext* context);
