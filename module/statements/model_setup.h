// MODEL statement set-up: turns the parsed MODEL statement (with the CLASS
// statement's options kept on the PROC node) into the model settings of the
// procedure context, and the request records the analysis reads: response
// and link, estimation and convergence options, effect selection, equal and
// unequal slopes, scale, confidence-limit and output options. The statement
// driver calls setup_model once per step; the model-variables preparation
// calls the role check, the used-variable mask and the INEST= binding.
#pragma once
#include <cstdint>

#include "module/frame/context.h"
#include "module/frame/inest_record.h"
#include "module/frame/oddsratio_requests.h"
#include "module/frame/scale_record.h"
#include "module/model/slopes_layout.h"
#include "module/frame/assessment_requests.h"
#include "module/frame/statement_slots.h"
#include "platform/grammar.h"

struct DesignFunction;

// ---- request records ---------------------------------------------------------



struct ConstantList {
  int32_t count;
  double* values;
};


struct SlopesRequestItem {
  DesignFunction* function;      // the matching function, or a stub for INTERCEPT
  int32_t words[3];
  SlopesRequestItem* next;
};

struct SlopesRequest {
  SlopesRequest* next;
  int32_t one;                   // 1
  uint8_t scope;                 // 1 all effects, 2 all with the _C_ values, 0 listed
  int32_t zero;                  // 0
  int32_t kind;                  // 5 EQUALSLOPES, 6 UNEQUALSLOPES
  SlopesRequestItem* first;
  double tolerance;              // 1.053671212772351e-08
};

// The response fields of the context that the CLASS options may supply.
struct ResponseBlock {
  int32_t* class_index;          // -1 when the response is no CLASS variable
  int32_t* ref_code;             // 0 not yet given
  int32_t* descending;
  int32_t* order;                // order letter, 0 not yet given
};

// ---- entry points ------------------------------------------------------------

// The MODEL statement set-up (see the .cpp for the order of its steps).
// Returns 0, the status of the model-specification build, or 1 when a
// PPROB=/PEVENT= list is empty or out of range; other failures stop the step.
int32_t setup_model(ProcedureContext* context, StatementNode* node, double procedure_alpha,
                    int32_t* exact_conflict, int32_t* conditional_conflict);

// The CLASS statement's options (kept on the PROC node) applied to the
// specification's defaults and CLASS variable records.
void apply_class_statement_options(DesignSpec* spec, ResponseBlock* response, int32_t proc_missing);

void check_variable_roles(ProcedureContext* context);
void mark_used_variables(ProcedureContext* context);
void bind_inest_variables(ProcedureContext* context);

// ---- steps of setup_model, one file per group ----------------------------------
namespace model_setup {

// Local state shared by the steps of one setup_model call.
struct SetupState {
  ProcedureContext* context;
  StatementNode* node;
  StatementNode* proc;           // the PROC node (first statement), may be null
  double procedure_alpha;
  int32_t effect_count;          // m: design functions minus the intercept's
  int32_t method;                // selection method code, -1 under NOFIT
  bool hierarchy_given;
  bool buildrule_given;
  bool bare_backward;
  bool gconv_given;
  bool equal;                    // E
  bool unequal;                  // U
  bool values;                   // V
  bool intercept_listed;         // I
};

// Slot helpers.
using statement_slots::slot;
using statement_slots::slot_given;
using statement_slots::slot_number;
using statement_slots::slot_count;
using statement_slots::slot_ints;
using statement_slots::slot_doubles;
using statement_slots::slot_text;
using statement_slots::flag;

// Allocation from the context's first (or second) step pool, zero-filled;
// stops the step with 1016 when the pool cannot give it.
void* step_alloc(ProcedureContext* context, int64_t bytes, bool second_pool = false);
void step_free(ProcedureContext* context, void* block, bool second_pool = false);

// Response, link and model form (model_response.cpp).
void response_presence(SetupState& s);
void response_lookup(SetupState& s);
void link_and_model(SetupState& s);
void response_side_array(SetupState& s);
void label_width(SetupState& s);
void response_records(SetupState& s);
void label_buffer(SetupState& s);
void link_callbacks(SetupState& s);
void technique(SetupState& s);
int32_t build_specification(SetupState& s);
void empty_model_check(SetupState& s);
void conflicts(SetupState& s, int32_t* exact_conflict, int32_t* conditional_conflict);

// Estimation and convergence options (model_estimation.cpp).
void aggregate_and_switches(SetupState& s);
void allowc1(SetupState& s);
void coding(SetupState& s);
void estimation_options(SetupState& s);
void nofit(SetupState& s);
void label_and_lackfit(SetupState& s);

// Effect selection (model_selection.cpp).
void hierarchy(SetupState& s);
void selection_method(SetupState& s);
void selection_options(SetupState& s);
void score_restrictions(SetupState& s);
void selection_finish(SetupState& s);
// STOP= against the size of the starting model: forward selection (and
// SCORE) stops no lower than it starts, backward no higher; message 228 and
// the default otherwise.
void check_stop_against_start(ProcedureContext* c, bool forward, int32_t start, int32_t effect_count);

// Equal and unequal slopes (model_slopes.cpp).
void slopes_screening(SetupState& s);
void slopes_structures(SetupState& s);

// Scale, confidence limits and output options (model_output.cpp); the
// second returns 1 for a bad PPROB=/PEVENT= list.
void scale_options(SetupState& s);
int32_t output_options(SetupState& s);
void roc_and_bins(SetupState& s);

}  // namespace model_setup
