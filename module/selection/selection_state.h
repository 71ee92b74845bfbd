// State of effect selection within one BY group, shared by the entry and
// removal steps, the selection loops and the summary: the step list, the
// open step group, the score-test matrices and the snapshot that a
// tentative STOPRES removal can be undone from. Everything lives in the
// BY group's pool and is made afresh for every group.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct OutputObject;
struct HostString;

// One recorded step of the selection (the summary table's rows).
struct SelectionStep {
  SelectionStep* next;
  int32_t step;
  int32_t in_model;        // effects in the model after the step
  int32_t effect;          // design function of the step
  int32_t df;
  int32_t kind;            // 0 plain; 1 removed with contained effects; 2 entered with them
  int32_t entered;         // design function entered, or -1
  int32_t removed;         // design function removed, or -1
  double score_chisq;
  double wald_chisq;
  double p_value;
  uint8_t* model_set;      // effects in the model after the step (STEPWISE without FAST)
};

struct SelectionState {
  int32_t record_count;    // as the summary counts it: recorded steps plus one
  int32_t last_entered;    // plus 10000 when effects entered together
  int32_t last_removed;    // plus 10000 when effects were removed together
  int32_t several_removed; // STOPRES: the tentative removal took contained effects along
  int32_t one_removed;     // STOPRES: a single effect was removed
  uint8_t finished;        // no effect could enter
  OutputObject* open_group;
  double extra_wald[3];    // the removal step's own joint Wald test
  int32_t refit_result;    // a failed refit after removing an effect without degrees of freedom
  uint8_t refit_unprinted; // such a refit came after the last printed step fit
  uint8_t conditional;     // refits are conditional (STRATA) fits
  // Score tests: bordered information matrices of order p + 1 (+ constraint rows).
  double* in_model;
  double* working;
  double* tolerances;
  double* sweep_work;
  char* sweep_status;
  int32_t score_order;     // order the score arrays were made for
  // STRATA: per explanatory column '1' when it can be tested within the
  // strata; `testable_checked` is 0 when every column counts as testable.
  char* testable;
  uint8_t testable_checked;
  // STOPRES snapshot of the model before a tentative removal.
  double* saved_covariance;
  double* saved_estimates;
  char* saved_flags;
  char* saved_effect_status;
  char* saved_parameter_status;
  int32_t saved_slope_count;
  double saved_neg2;
  double saved_fitted_neg2;
  int32_t saved_effects_in_model;
};

// The group's selection state, made on first use in the BY-group pool.
SelectionState& selection_state(ProcedureContext* context);
// Number of design functions of the working specification.
int32_t selection_effect_count(const ProcedureContext* context);
// Whether some effect has the given selection status ('0' forced in, '1' in
// the starting model): INCLUDE= and START= name effects by count or, with
// EQUALSLOPES, wherever the equal-slopes effects are written.
bool any_effect_with_status(const ProcedureContext* context, char status);

// One step group ("Step%i") replaces the open one.
void open_step_group(ProcedureContext* context, int32_t step);
void close_step_group(ProcedureContext* context);
// Appends a zero-filled record to the step list.
SelectionStep* append_step_record(ProcedureContext* context);
// Bit set of the effects whose status is below '2' (most significant bit first).
uint8_t* model_effect_set(ProcedureContext* context, int32_t extra_effect);
// The first record of a STEPWISE step list: the starting model (step 0).
void record_stepwise_start(ProcedureContext* context);
// Whether intercept i is a parameter the fit estimates: NOINT removes the
// first intercept of a cumulative model with equal slopes and every
// intercept of the other models. A removed intercept is held at 0 with a
// gradient entry that is not zero, so the score tests must not sweep it.
bool intercept_is_fitted(const ProcedureContext* context, int32_t i);
// '1' or '2' over every parameter of effect e in the parameter selection string.
void mark_effect_parameters(ProcedureContext* context, int32_t e, char mark);
// The effect's name into the label buffer: at the start, or after the
// effect-name margin with "<=" in front when effects go together.
void put_effect_label(ProcedureContext* context, int32_t e, bool together);
// Digits of the step number shown in the step notes.
int32_t step_digits(int32_t step);
// Notes on the output manager, unless NOPRINT.
void selection_note(ProcedureContext* context, HostString* text, int32_t level, bool left);

// Prints the fit of a selection step (print mode 0), after writing its ROC
// curve to OUTROC= when one is requested.
void print_step_fit(ProcedureContext* context);
// Print mode of the final model of a selection: 2 (what the last step's
// printout has not shown) under DETAILS, 1 otherwise. When an effect without
// degrees of freedom left after the last printed step fit, that printout
// shows another parameterization: the final model is printed whole (mode 1).
int32_t final_model_print_mode(ProcedureContext* context, bool details);
// Effects that function e contains (hierarchy list); count in *count.
const int32_t* contained_effects(const ProcedureContext* context, int32_t e, int32_t* count);
// Effects that contain function e.
const int32_t* containing_effects(const ProcedureContext* context, int32_t e, int32_t* count);

// Selection steps and loops.
int32_t run_forward_entry_step(ProcedureContext* context, int32_t mode);
// Result 4: the refit after removing an effect without degrees of freedom
// failed; its result is the state's refit_result.
int32_t run_backward_elimination_step(ProcedureContext* context);
int32_t select_backward(ProcedureContext* context, int32_t flag);
int32_t select_stepwise(ProcedureContext* context, int32_t unconditional);
// The conditional (STRATA) analysis: its backward loop, and the whole
// selection of a group (method, summary, final model) that the conditional
// driver hands over to.
int32_t select_conditional_backward(ProcedureContext* context, int32_t flag);
int32_t select_conditional_effects(ProcedureContext* context);
void print_selection_summary(ProcedureContext* context);
int32_t run_best_subsets_selection(ProcedureContext* context);
