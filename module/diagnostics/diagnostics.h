// Observation diagnostics: the OUTPUT statement's OUT= data set, the second
// pass over a BY group's observations after the final fit (predictions,
// limits, residuals, leverage and one-step deletion statistics), the
// influence listing, and the OUTDESIGN= variable definitions.
//
// Results of the last pass stay readable for plots (see DiagnosticsFields):
// `last_diagnostics(context)` gives the per-observation DiagnosticsRecords
// (17 + P doubles each, positions kDiag*, then the response level), their observation numbers,
// frequencies, weights and design rows, and the running minima and maxima.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct ProcedureContext;
struct StatementNode;
struct DataSetObject;
struct OutputBinding;
struct DiagnosticsFields;

// The context's diagnostics record, made (zeroed) from the step pool on
// first use.
DiagnosticsFields* diagnostics_fields(ProcedureContext* context);
// The record of the last diagnostics pass of the current BY group; its count
// is 0 when no pass ran.
const DiagnosticsFields* last_diagnostics(const ProcedureContext* context);

// Defines the variables of the OUTPUT statement's OUT= data set (the input
// variables, PREDPROBS=, _LEVEL_, the requested statistics). 0 when defined,
// 1 when the binding cannot be made.
int32_t define_output_dataset_variables(ProcedureContext* context, StatementNode* output_request);


// Decides whether the diagnostics pass runs for the group and with which
// listing columns, and runs it. data_result: the group's data-pass result
// (nonzero when it could not be analysed: OUT= rows are still written).
void run_diagnostics_and_plots(ProcedureContext* context, int32_t unconditional, int32_t data_result);

// The second pass over the group's observations. analysis_kind: 1
// unconditional. influence: the INFLUENCE value (0, 1, 2). Returns 0.
int32_t run_observation_diagnostics(ProcedureContext* context, int32_t analysis_kind, int32_t influence,
                                    int32_t data_result);

// The influence listing of the last pass ("Influence" table); request_word
// selects the columns.
void print_influence_listing(ProcedureContext* context, int32_t request_word);
// The name of the influence listing's DfBeta column of a parameter: the
// parameter's name with "DfBeta" (upper case under the upper-case switch)
// cut to the host's name length, or, for a long name, its first
// name_limit - 2 characters with "Df".
std::string influence_dfbeta_column_name(std::string_view parameter, int32_t name_limit, bool upper_case);

// The line-printer index plots (IPLOTS) of the last pass: each statistic
// against the case number.
void print_index_plots(ProcedureContext* context);

// Says, once in a BY group, that the observation plots of the request bits
// (influence, DFBETAS, leverage, DPC, PHAT, calibration) are not drawn
// because the group has more observations than MAXPOINTS=: a NOTE in the
// log and in the step's output where the graphs would be, naming the plots,
// those the MODEL options imply, and PLOTS(MAXPOINTS=NONE).
void note_plots_over_maxpoints(ProcedureContext* context, int32_t bits);

// Draws the influence graphs that PLOTS= asks for from the group's last
// diagnostics pass.
struct DiagnosticsFields;
void draw_influence_graphs(ProcedureContext* context, const DiagnosticsFields* fields, int32_t unconditional);
