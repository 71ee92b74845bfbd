// The procedure context, the one record every subsystem shares for a step,
// and the run frame in front of it. Both live in the procedure entry's stack
// frame for the whole step and are passed by address; the context is cleared
// to zero at the start of the step, so every field not yet set is 0 or null.
// Fields are grouped and ordered as the procedure frame lays them out. Records
// that other subsystems own are named here only by forward declaration and
// held by pointer; the procedure run attaches their storage (see
// module/statements/context_records.h), so this header includes nothing
// above the frame.
#pragma once
#include <cstdint>
#include <type_traits>

#include "platform/host_vector.h"

struct ProcedureContext;
struct RunFrame;

// Records defined by the subsystems that own them.
struct AggregateList;
struct AssessmentFields;
struct ChiSqRow;
struct ClassificationRequest;
struct ClOptions;
struct ConstantList;
struct ContrastRequest;
struct DataPassFields;
struct DiagnosticsFields;
struct DataSetObject;
struct DesignObject;
struct DesignSpec;
struct DesignVariable;
struct EffectPlotRequest;
struct ExactEngine;
struct FitFields;
struct HypothesisFields;
struct IdVariableSet;
struct InestRecord;
struct InputBinding;
struct LoglikState;
struct OddsRatioRequest;
struct OptimizerBridge;
struct OutestRow;
struct OutmodelRow;
struct OutputBinding;
struct OutputObject;
struct PostfitBridge;
struct ReportFields;
struct RocRequest;
struct ScaleRecord;
struct ScoreStatement;
struct ScoringState;
struct SelectionStep;
struct SelectionState;
struct SlopesLayout;
struct SlopesRequest;
struct StatementNode;
struct StrataRecord;
struct SurveyRecord;
struct TestRequest;
struct UnequalSlopesValues;
struct UnitsRequest;
struct UtilityFile;

// First and next reader of a pass over the BY group's observations:
// (context, observation record, response-value buffer) -> 0 usable,
// > 0 reason bits for an observation to skip, < 0 at the end.
using ObservationReader = int32_t (*)(ProcedureContext* context, double* record, void* response_buffer);
// Link-distribution callback: (mode, argument pair, reserved, output) -> 0, or
// 1 when the value cannot be computed.
using LinkProbCallback = int32_t (*)(int32_t mode, const double* arguments, void* reserved, double* output);
using InverseLinkFn = double (*)(double x);

// Bytes of the area the host's output system initialises for the procedure.
constexpr int32_t kOutputContextAreaBytes = 64;
// Capacity of the input data set's formatted name.
constexpr int32_t kInputNameCapacity = 64;

// Settings of the profile-likelihood limits, made once per step.
struct ProfileLikelihoodSettings {
  int32_t maxiter;         // MAXITER=
  double singular;         // SINGULAR=
  double alpha;            // confidence-limit alpha
  double plconv;           // PLCONV=
};

struct ProcedureContext {
  // ---- head ----------------------------------------------------------------
  int32_t worst_status;                  // maximum status code raised in the step; handed to the host at the end
  char procedure_name[8];                // "PELKANOR", no terminator
  int32_t procedure_name_length;         // 8
  int64_t model_label_length;            // MODEL label length, or that of catalogue text 372/383
  char* model_label;                     // the label (in the statement, or a 256-byte first-step-pool buffer)
  int32_t short_names;                   // 1 when VALIDVARNAME has '6' in its second position
  int32_t host_name_length;              // the host's maximum variable-name length

  // ---- embedded design object ----------------------------------------------
  DesignObject* design;                  // data access, response-side variables, WEIGHT/FREQ, working specification

  // ---- model specifications and model data sets ------------------------------
  DesignSpec* specifications;            // one, or two with BY variables (the second an unchanged copy)
  DataSetObject* outmodel_data_set;      // OUTMODEL=
  DataSetObject* inmodel_data_set;       // INMODEL=; also the reference of the SCORE data sets' BY checks
  OutputBinding* outmodel_binding;       // BY variables and the six model variables
  OutmodelRow* outmodel_row;             // row buffer of the OUTMODEL= writer
  int32_t outmodel_category_width;       // _CATEGORY_ width the row buffer was laid out for
  uint8_t outmodel_response_written;     // the response rows lead the first stored group's model
  uint8_t inmodel_rows_checked;          // the INMODEL= rows were checked against their totals rows

  // ---- PROC statement values and statement switches ---------------------------
  double max_response_levels;            // MAXRESPONSELEVELS=, default 100
  uint8_t nocov;                         // NOCOV$
  int64_t freq_name_length;              // FREQ variable name
  char* freq_name;
  int64_t weight_name_length;            // WEIGHT variable name
  char* weight_name;
  uint8_t covout;                        // COVOUT
  uint8_t noprint;                       // NOPRINT: no table is defined or printed
  uint8_t nolincombnote;                 // NOLINCOMBNOTE$ (MODEL flag)
  uint8_t v132score;                     // V132SCORE$ (MODEL flag)
  uint8_t simple;                        // SIMPLE
  uint8_t outdesignonly;                 // OUTDESIGNONLY
  uint8_t outputphantom;                 // OUTPUTPHANTOM$
  int32_t missing;                       // MISSING; the default MISSING of CLASS variables
  int32_t hierarchy_level;               // 0 none, 1 single (default), 2 multiple
  int32_t hierarchy_class_only;          // hierarchy limited to CLASS effects
  int32_t forced_single_class_hierarchy; // set when the preparation forces single-within-CLASS hierarchy
  int32_t coding;                        // CODING=: 0 EFFECT/FULLRANK, 1 GLM
  int32_t namelen;                       // NAMELEN=, default 20
  uint8_t normalize;                     // NORMALIZE (WEIGHT statement option)

  // ---- MODEL statement estimation values and switches --------------------------
  uint32_t convergence_bits;             // 1 ABSFCONV=, 2 GCONV=, 4 FCONV=, 8 XCONV=, 0x20 GCONV= explicit
  double xconv;                          // XCONV=, default 1e-4
  double absfconv;                       // ABSFCONV=, 0 when not given
  double fconv;                          // FCONV=, -1 until the driver resolves it to 0
  uint8_t fconv_given;                   // FCONV= given (its default stays recognisable after the driver)
  double gconv;                          // GCONV=, default 1e-8
  double singular;                       // SINGULAR=
  double allowc1_tolerance;              // ALLOWC1$= tolerance
  ClassificationRequest* classification; // CTABLE with PPROB= and PEVENT=
  void* lackfit_block;                   // 32-byte block when the lack-of-fit partition is requested
  int32_t link_code;                     // 0 logit family, 1 PROBIT, 2 CLOGLOG
  int32_t selection;                     // SELECTION=: 0 none, 1 FORWARD, 2 BACKWARD, 3 STEPWISE, 4 SCORE
  int32_t label_width;                   // at least 8 and the lengths of 372/176 and 372/177
  uint8_t nodummyprint;                  // NODUMMYPRINT
  uint8_t dummyprint;                    // DUMMYPRINT$
  uint8_t classlist;                     // CLASSLIST$
  uint8_t sequential;                    // SEQUENTIAL
  uint8_t noor;                          // NOOR
  uint8_t firth;                         // FIRTH
  uint8_t firth_allow_selection;         // FIRTH(ALLOWSELECTION$)
  uint8_t newfirth;                      // NEWFIRTH$
  uint8_t firth_local_maximum_noted;     // the profile search's NOTE that the FIRTH estimate is a local maximum was given
  uint8_t fast;                          // FAST
  uint8_t stopres;                       // STOPRES
  uint8_t printq;                        // PRINTQ$
  uint8_t printi;                        // PRINTI$
  uint8_t details;                       // DETAILS
  uint8_t itprint;                       // ITPRINT
  uint8_t optimizer_fit;                 // fit through the host optimiser
  uint8_t derivative_technique;          // 0 analytic, 1 FINITEDIFF, 2 FINITEHESS, 3 FINITEGRAD
  uint8_t nofit;                         // NOFIT
  uint8_t noint;                         // NOINT
  uint8_t ctable;                        // CTABLE
  uint8_t covb;                          // COVB
  uint8_t corrb;                         // CORRB
  uint8_t influence;                     // INFLUENCE: 1 requested, 2 implied by plot requests
  uint8_t influence_stdres;              // INFLUENCE(STDRES)
  uint8_t iplots;                        // IPLOTS: 1 requested, 2 implied
  char nocheck;                          // '1' with NOCHECK, else '0'
  char estimability_check;               // '1' after the MODEL statement
  uint8_t norankcorr;                    // NORANKCORR$
  uint8_t rsquare;                       // RSQUARE
  uint8_t gof;                           // GOF
  uint8_t gof_nostat;                    // GOF(NOSTAT)
  uint8_t gof_noplot;                    // GOF(NOPLOT)
  uint8_t gof_nolackfit;                 // GOF(NOLACKFIT)
  uint8_t newton_raphson;                // 0 Fisher scoring, 1 Newton-Raphson (TECHNIQUE=)
  uint8_t ridging;                       // RIDGING=: 0 NONE, 1 RELATIVE (default), 2 ABSOLUTE
  uint8_t ridging_given;                 // RIDGING= given
  uint8_t noreschi;                      // NORESCHI$
  uint8_t nominal_response;              // generalized-logit response model
  uint8_t unequal_slopes;                // several response functions with their own slopes
  uint8_t ordinal_response;              // cumulative model with one linear predictor
  uint8_t effect_statements;             // EFFECT statements present
  uint8_t v8by;                          // V8BY$
  int32_t lackfit_request;               // 0 to 2: LACKFIT, plus 1 when the calibration plot needs the partition
  uint8_t allowc1_positive;              // ALLOWC1$ positive
  uint8_t intercepts_in_slopes;          // INTERCEPT named in a slopes list
  uint8_t bbeta_cntr;                    // BBETA$=CNTR
  uint8_t bbeta_or2;                     // BBETA$=OR2
  uint8_t bbeta;                         // BBETA$
  int32_t roc_request_state;             // 1 ROC statements or ROCCI, 2 fitted model in the comparison
  int32_t model_code;                    // 0, 1 LOGIT, 2 PROBIT, 3 CLOGLOG, 4 GLOGIT, 5 ALOGIT$, 6 CRLOGIT$
  int32_t common_slopes;                 // one slope per explanatory column for all response functions
  double williams_scale;                 // Williams scale parameter (estimated by model fitting)
  double gof_cutpoint;                   // GOF CUTPOINT=, default 0.5

  // ---- response --------------------------------------------------------------
  DesignVariable* response_variable;     // the response's record among the CLASS variables
  int32_t response_index;                // index among the CLASS variables; -1 none
  int32_t response_ref_code;             // REF=: -1 FIRST, -2 LAST, -3 quoted text
  int32_t response_event_code;           // EVENT=: -1 FIRST, -2 LAST, -3 quoted text
  int32_t response_descending;           // DESCENDING
  int32_t response_order;                // ORDER=: 'D' DATA, 'M' FORMATTED, 'F' FREQ, 'I' INTERNAL
  char* response_event_text;             // EVENT= text, left-justified, blank-filled
  char* response_ref_text;               // REF= text, left-justified, blank-filled
  char* label_buffer;                    // blanks, max(17, 1 + label width) bytes (no level text goes in it)
  ContrastRequest* contrast_requests;    // CONTRAST requests (list head)

  // ---- MODEL statement iteration and selection values ---------------------------
  int32_t maxiter;                       // MAXITER=, default 25
  int32_t maxfunction;                   // MAXFUNCTION$=, default -1
  int32_t include;                       // INCLUDE=: count of leading effects kept
  int32_t maxstep;                       // MAXSTEP=
  int32_t start;                         // START=
  int32_t stop;                          // STOP=
  int32_t include_equalslopes;           // INCLUDE=EQUALSLOPES marker, -1 until resolved
  int32_t start_equalslopes;             // START=EQUALSLOPES marker, -1 until resolved
  int32_t best;                          // BEST=, default 0
  int32_t ncluster;                      // NCLUSTER$=, default 0
  int32_t offsetstart;                   // OFFSETSTART$=: 0 default, 1 NULL, 2 WLS
  double slentry;                        // SLENTRY=, default 0.05
  double slstay;                         // SLSTAY=, default 0.05
  double lackfit_dfreduce;               // LACKFIT DFREDUCE=, default 2
  double lackfit_df;                     // LACKFIT DF=, default -1
  double lackfit_ngroups;                // LACKFIT NGROUPS=, default -1
  double lackfit_noncentrality;          // LACKFIT NONCENTRALITY$=, default 0
  double hlteps;                         // HLTEPS$=, default 1e-6
  uint8_t offset_given;                  // OFFSET= given
  uint8_t freq_given;                    // FREQ given
  uint8_t weight_given;                  // WEIGHT given

  // ---- embedded likelihood state ------------------------------------------------
  LoglikState* loglik;                   // owned by model fitting; the frame does not touch it
  FitFields* fit;                        // model fitting's layout, work arrays and convergence fields
  ReportFields* report;                  // result tables: bound buffers, table objects, per-fit arrays
  AssessmentFields* assessment;          // fit assessment: association counts, equal-slopes test
  DiagnosticsFields* diagnostics;        // OUTPUT OUT= storage and the last diagnostics pass (step pool)

  // ---- starting values, data sets and bindings ----------------------------------
  int32_t initial_count;                 // number of INITIAL values (all of them, not cut to a byte)
  int32_t initial_count_noted;           // 1 + the BY group whose NOTE on the INITIAL count is out
  int32_t start_source;                  // 1 INEST=, 3 INITIAL
  ConstantList* constant_values;         // CONSTANT$= count and values
  InestRecord* inest;                    // INEST= record
  uint8_t dfbetas_mode;                  // 2 when PLOTS=DFBETAS has no OUTPUT DFBETAS= list
  double output_alpha;                   // ALPHA= of the OUTPUT statement, or the PROC ALPHA=
  double model_alpha;                    // MODEL ALPHA=
  double ridgeinit;                      // RIDGEINIT$=, default 0
  int32_t halfmax;                       // HALFMAX$=, default 50
  IdVariableSet* id_variables;           // ID variables
  DataSetObject* data;                   // DATA=: the input data set
  InputBinding* aggregate_binding;       // AGGREGATE= binding
  DataSetObject* outest;                 // OUTEST=
  OutestRow* outest_row;                 // row record of the OUTEST= writers
  DataSetObject* output_out;             // OUT= of the last OUTPUT statement
  DataSetObject* outdesign;              // OUTDESIGN=
  DataSetObject* outroc;                 // ROCOPTIONS(OUT=), replaced by the MODEL statement's OUTROC=
  OutputBinding* outdesign_binding;      // OUTDESIGN= binding
  OutputBinding* outroc_binding;         // OUTROC= binding, made with the first curve written
  uint8_t outroc_deferred;               // OUTROC= is wanted; its binding is made with the first curve
  int64_t outroc_group_rows;             // OUTROC= rows written in the current BY group
  ObservationReader read_first;          // first-observation reader of the current pass
  ObservationReader read_next;           // next-observation reader of the current pass
  int16_t input_name_length;             // the input data set's formatted name
  char input_name[kInputNameCapacity];
  int64_t input_attribute;               // data-set attribute 14 of the input
  void* response_value_buffer;           // 8 bytes for a numeric response, else its length
  int32_t longest_effect_name;           // longest effect-name length
  int32_t extra_effect_name_width;       // 3 when a design function involves several variables, else 0
  char label_text[256];                  // blank-filled scratch
  char* level_label_buffer;              // blank-filled, label width rounded up to 8 (no level text goes in it)

  // ---- pools, BY groups and work files -------------------------------------------
  MemoryPool* step_pool;                 // first step pool (kind 0x1002)
  MemoryPool* fit_pool;                  // fit work pool, made and released by the analysis
  MemoryPool* step_pool2;                // second step pool (kind 0x1004)
  MemoryPool* by_pool;                   // BY-group pool (kind 2), made at each group
  int32_t by_count;                      // number of BY variables
  int32_t first_group;                   // 1 until the first group with usable data
  uint8_t first_fit;                     // set at each group start
  InputBinding* by_binding;              // raw values of the BY variables
  void* by_values;                       // BY values buffer
  int32_t by_group_counter;              // BY groups seen
  int32_t* by_variable_numbers;          // BY variable numbers
  int32_t response_level_count;          // set by the data pass
  DataPassFields* pass;                  // the BY group's data pass: counters, accumulators, store
  UtilityFile* spill_file;               // observation records
  UtilityFile* oddsratio_file;           // odds-ratio work file
  UtilityFile* sort_file;                // shared sort work file
  UtilityFile* fit_files[2];             // fit-assessment work files
  UtilityFile* aggregate_profile_file;   // aggregation profile file
  UtilityFile* classification_file;      // CTABLE work file
  ProfileLikelihoodSettings* profile_settings;  // profile-likelihood limits: MAXITER=, SINGULAR=, alpha, PLCONV=
  UtilityFile* score_files[3];           // scoring statistics of an INMODEL= step (FITSTAT, OUTROC=)
  int32_t intercept_count;               // set by the data pass
  int32_t slope_column_count;
  int32_t parameter_count;
  int32_t record_doubles;                // doubles per observation record
  int32_t record_bytes;                  // bytes per observation record
  int32_t aggregate_count;               // AGGREGATE= count
  int32_t aggregate_covers_all;          // 1 when AGGREGATE= covers every explanatory variable
  AggregateList* aggregate_list;         // variable numbers, count, widths, total width, text buffer
  void* simple_statistics;               // 16-byte block
  uint8_t popwt;                         // POPWT$ (WEIGHT option)
  int32_t concordance_bins;              // NCONCORDBIN$= or from BINWIDTH=; default -1
  double* memory_observations;           // in-memory observation records (data pass)
  uint8_t multipass;                     // registry value when present, else the PROC option
  uint8_t observations_in_memory;        // set by the data pass
  uint8_t data_on_disk;                  // DATA_ON_DISK$, cleared under MULTIPASS
  ChiSqRow* chisq_row;                   // shared numeric row of the chi-square tables
  double* observation_statistics_row;    // observation statistics row
  int32_t events_trials_word;            // 1 under events/trials syntax
  SlopesRequest* slopes_requests;        // SlopesRequest list
  SlopesLayout* slopes_layout;
  UnequalSlopesValues* unequal_slopes_values;
  void* parameter_names;                 // entries of 64-bit length and text (model specification)
  // Parameter names and labels, written once per step by the model
  // specification's naming (ParameterText entries, intercepts first).
  void* parameter_labels;                // entries of 64-bit length and text
  void* first_slope_name;                // parameter_names advanced past the intercepts
  void* first_slope_label;               // parameter_labels advanced past the intercepts
  uint8_t uppercase_names;               // MSGCASE, or VALIDVARNAME=V6 or UPCASE
  int32_t longest_parameter_name;
  int32_t longest_parameter_label;
  int32_t longest_variable_label;        // decides whether tables show a label column
  DesignSpec* contrast_spec;             // copy of the working specification kept for CONTRAST
  void* class_label_tables;              // per CLASS variable: coded-column label texts
  int32_t level_text_width;              // width of level texts, for the label tables
  void* effect_name_table;               // per design function: a word, 64-bit name length, name
  uint8_t stepwise;                      // selection method switches
  uint8_t forward;
  uint8_t backward;
  uint8_t any_stepping;
  SelectionStep* selection_steps_head;   // selection steps, emptied by the preparation
  SelectionStep* selection_steps_tail;
  SelectionState* selection_state;       // per-group state of effect selection (BY-group pool)
  uint8_t* zero_df_noted;                // per effect: its NOTE of a 0-DF effect kept by FORWARD is out (step pool)
  int32_t zero_df_noted_count;
  int32_t effect_set_bytes;              // bytes of a set of design functions
  int32_t group_analysis_flag;           // cleared at each group start
  int32_t group_failed;                  // 1 when the data pass returned non-zero
  double* initial_values;                // INITIAL values
  double* estimates;                     // parameter estimates
  double firth_factor;                   // FIRTH factor, default 0.5
  double* covariance;                    // packed covariance, p(p+1)/2
  char* parameter_status;                // one character per parameter
  void* index_plot_buffers[4];           // IPLOTS buffers
  uint8_t events_trials;                 // events/trials syntax
  LinkProbCallback link_callback;        // probability callback of the link
  LinkProbCallback link_derivative;      // derivative callback of the link
  InverseLinkFn inverse_link;            // inverse link
  ClOptions* cl_options;                 // confidence-limit options
  uint8_t orpvalue;                      // ORPVALUE
  int32_t scale_given;                   // SCALE= given; -1 when only GOF asks for scaling, -2 only AGGREGATE
  ScaleRecord* scale;                    // scale record
  ScoreStatement* score_head;            // SCORE requests
  ScoreStatement* score_tail;
  ScoringState* scoring;                 // step-wide state of the SCORE statements
  TestRequest* test_head;                // TEST requests
  TestRequest* test_tail;
  uint8_t test_flag;                     // 1 when some TEST request has its flag byte set
  UnitsRequest* units;                   // UNITS request
  StatementNode* output_request;         // the last OUTPUT statement's node
  uint8_t* used_variable_mask;           // one byte per CLASS variable
  void* containment_table;               // per design function: contained-in and contains counts and lists
  void* stratum_layout;                  // record of the conditional-analysis tables
  OddsRatioRequest* oddsratio_head;      // ODDSRATIO requests
  OddsRatioRequest* oddsratio_tail;
  uint8_t stb;                           // STB
  uint8_t pcorr;                         // PCORR
  uint8_t expb;                          // EXPB
  uint8_t parmlabel;                     // PARMLABEL

  // ---- output and graphics ----------------------------------------------------------
  alignas(8) uint8_t output_context_area[kOutputContextAreaBytes];  // handed to host_init_output_context
  OutputObject* root_output;             // the procedure's output manager
  void* second_output_handle;            // returned with the root object
  // Table slots, one per table defined before the first BY group; the result
  // tables subsystem adds its own.
  OutputObject* global_score_table;      // "GlobalScore"
  OutputObject* residual_chisq_table;    // "ResidualChiSq"
  OutputObject* effect_not_in_model_table;  // "EffectNotInModel"
  OutputObject* effect_in_model_table;   // "EffectInModel"
  OutputObject* model_effect_table;      // effect tests of the fitted model (kind 0)
  OutputObject* goodness_of_fit_table;   // deviance and Pearson table of SCALE=
  int32_t plot_request;                  // requested-plot word
  int32_t plot_explicit;                 // explicitly-requested word
  int32_t plot_unpack;                   // unpack word
  int32_t plot_options;                  // plot-option word
  int32_t any_plot;                      // any-plot word
  int32_t graphics_enabled;              // graphics-enabled word
  uint8_t plots_none;                    // PLOTS=NONE
  double dpc_scale;                      // DPC scale
  double dpc_maxsize;                    // MAXSIZE=
  double dpc_minsize;                    // MINSIZE=
  double dpc_maxvalue;                   // MAXVALUE=
  double maxpoints;                      // MAXPOINTS=, default 5000
  uint8_t plots_all;                     // PLOTS=ALL
  uint8_t maxpoints_noted;               // this group's plots over MAXPOINTS= were named
  int32_t only_word;                     // ONLY word
  uint8_t only_byte;                     // ONLY byte
  EffectPlotRequest* effect_plot;        // effect-plot request (step pool)
  int32_t effect_plot_bits;              // effect-plot switches: 1 SHOWOBS, 2 requested, 4 CLBAND, 8 INDIVIDUAL, 0x10 LINK, ...
  int32_t orplot_panel;                  // odds-ratio plot: panel switch
  int32_t orplot_npanelpos;              // NPANELPOS=
  int32_t orplot_logbase;                // LOGBASE=: 0, 1 (E), 2, 10
  int32_t orplot_type;                   // TYPE=: 0 HORIZONTAL(STAT), 1 VERTICAL, 2 VERTICALBLOCK
  int32_t orplot_horizontalstat;         // HORIZONTALSTAT
  int32_t orplot_range_clip;             // RANGE=CLIP
  int32_t orplot_order;                  // ORDER=: 1 ASCENDING, -1 DESCENDING, 0 not given
  int32_t orplot_group;                  // GROUP
  int32_t orplot_dotplot;                // DOTPLOT
  int32_t orplot_cldisplay;              // CLDISPLAY=: 0 SERIF, 1 LINE, 2 BAR, 3 SERIFARROW, 4 LINEARROW
  int32_t orplot_legendlocation;         // LEGENDLOCATION$=: 1 RIGHT, 2 BOTTOM, 0 not given
  double orplot_range_min;               // RANGE= minimum (missing when not given)
  double orplot_range_max;               // RANGE= maximum (missing when not given)
  double orplot_bar_width;               // bar width of CLDISPLAY=BAR, -1
  double orplot_clusterwidth;            // CLUSTERWIDTH=, 0.8
  uint8_t orplot_cluster;                // set by CLUSTER= of ODDSRATIO
  int8_t orplot_clustergrid;             // CLUSTERGRID: 1, 0 NOCLUSTERGRID, -1 not given
  uint8_t calib_clm;                     // calibration plot: CLM
  uint8_t calib_showobs;                 // SHOWOBS
  uint8_t calib_range_clip;              // RANGE=CLIP
  double calib_alpha;                    // ALPHA=
  double calib_range_low;                // RANGE= low, -1 when not given
  double calib_range_high;               // RANGE= high, -1 when not given
  double calib_smooth;                   // SMOOTH=, default 0
  int32_t calib_nbins;                   // NBINS$=, default 200
  uint8_t calibration_by_default;        // the calibration plot comes from GOF, not from PLOTS=

  // ---- exact, conditional, ROC and bridges -----------------------------------------
  uint8_t exactonly;                     // EXACTONLY
  int32_t exact_count;                   // EXACT statement count
  int32_t strata_count;                  // STRATA statement count
  int32_t conditional;                   // conditional analysis
  int32_t roc_workfile_switch;           // cleared when the ROC work file is created
  double roc_alpha;                      // ROC confidence level
  double roc_eps;                        // ROCEPS=, default 1.053671212772351e-08
  uint32_t roc_options;                  // 0x2 OUTROC=, 0x4 ROC plot, 0x10 ROC curves computed
  uint8_t roc_output;                    // ROC output of the fitted model wanted
  int32_t roccontrast_coefficient_count; // ROCCONTRAST explicit coefficient count
  int32_t roccontrast_row_count;         // explicit row count
  double* roccontrast_coefficients;      // coefficient list
  int64_t roccontrast_label_length;      // label
  char* roccontrast_label;
  uint8_t roccontrast_cov;               // COV
  uint8_t roccontrast_seen;              // statement seen
  uint8_t roccontrast_kind;              // 0 REFERENCE, 1 ADJACENTPAIRS
  uint8_t roccontrast_estimate;          // ESTIMATE
  uint8_t roccontrast_e;                 // E
  int32_t roccontrast_reference;         // -1 fitted model, -2 named curve to find, k > 0 k-th ROC curve
  int64_t roccontrast_reference_label_length;  // reference label
  char* roccontrast_reference_label;
  int32_t roccontrast_estimate_code;     // ESTIMATE=: 0 ROWS, 1 ALLPAIRS
  uint8_t rocopt_nodetails;              // ROCOPTIONS NODETAILS
  uint8_t rocopt_nodetails_work;         // and its working copy
  uint8_t rocopt_weighted;               // WEIGHTED
  uint8_t rocopt_weighted_work;
  uint8_t rocopt_x;                      // X (XVALIDATE$, CROSSVALIDATE)
  uint8_t rocopt_x_work;
  UtilityFile* roc_file;                 // ROC work file
  uint8_t fitted_model_curve;            // the fitted model takes part as a curve
  int32_t roc_id_code;                   // ROC identification code
  RocRequest* roc_requests;              // RocRequest list
  RunFrame* run_frame;                   // kept across the clearing of the context
  SurveyRecord* survey_design;           // survey analysis: never set by the statements of this procedure
  uint8_t notes_switch;                  // 1 after a successful parse
  PostfitBridge* postfit;                // post-fit bridge
  ExactEngine* exact_engine;             // exact-analysis engine
  int32_t exact_carry_over;              // exact engine value handed from BY group to BY group
  double alpha;                          // PROC ALPHA=, default 0.05, clamped to [0.0001, 0.9999]
  double* gof_pevent;                    // GOF PEVENT= values
  int32_t gof_pevent_count;              // and their count
  HypothesisFields* hypotheses;          // CONTRAST, TEST and Type 3 work of the BY group
};

struct RunFrame {
  ProcedureContext* context;             // kept across the clearing of the run frame
  int32_t technique_given;               // TECHNIQUE= given
  int32_t rescaled_conditional;          // NOLOGSCALE or registry LOGSCALE = 0
  int32_t exact_count;                   // read by the exact settings
  StrataRecord* strata;                  // conditional analysis: the engine's strata record
  OutputObject* stratum_table;           // per-stratum counts keyed by the stratum number
  char* column_status;                   // conditional model: '0' column left out, else a candidate
  char* fitted_status;                   // the same for the last model fitted
  char* step_status;                     // copy kept by a backward step
  int32_t refit_limit;                   // the singular-column refits stopped at their limit
  // Effect selection in the conditional analysis: the crossproduct matrices
  // the collinearity check and the testability of the score tests share for
  // the BY group, and the selection the conditional driver hands over to.
  double* selection_matrices[2];
  int64_t selection_matrix_size;         // doubles of each, 0 when none is kept
  int32_t (*select_effects)(ProcedureContext*);
  // Prints the final model's results with the plots that follow them (the
  // odds-ratio plot); the conditional driver calls it, the model-building
  // driver installs it. Null: the results alone.
  void (*print_final_fit)(ProcedureContext*, int32_t mode);
  // Prints the ODDSRATIO statements and the CLPARM=/CLODDS=/UNITS tables of
  // the final model; installed with print_final_fit. Null: none.
  void (*print_limit_requests)(ProcedureContext*);
  InputBinding* stratum_binding;         // the STRATA variables of the input data set
  double* stratum_values;                // their values of the current row, as the stratum key
  uint8_t* stratum_numeric;              // per STRATA variable: 1 numeric
  int32_t* stratum_widths;               // per STRATA variable: bytes in the key
  int32_t stratum_variable_count;
  int32_t* stratum_variable_numbers;     // their variable numbers in the input data set
  int32_t stratum_key_doubles;           // doubles of a stratum key
  double* conditional_work_g;            // rescaled conditional likelihood: p doubles
  double* conditional_work_h;            // and p(p+1)/2 doubles
  // The last conditional evaluation's -2 log L in two parts: what the
  // slopes move, and what the offsets fix (0 without an offset). Their sum
  // is the -2 log L reported; the fit works on the first, whose digits a
  // far offset would otherwise swallow.
  double conditional_free_neg2;
  double conditional_offset_neg2;
  OptimizerBridge* optimizer;            // optimiser bridge
  void* nloptions_block;                 // NLOPTIONS option block, 768 bytes
  int32_t performance_status;            // STATUS= (PERFORMANCE statement)
  int32_t timing;                        // timing switch
  int32_t nthreads;                      // NTHREADS=
  double* timing_record;                 // 14 doubles
  int32_t (*maximize)(ProcedureContext*, int32_t);  // fit through the loaded optimisation bridge
  // Installed with maximize: rebuilds the fit's equality constraints into the
  // fit fields' constraint rows and gives their number.
  int32_t (*build_constraint_rows)(ProcedureContext*);
  // FIRTH with Williams' overdispersion: adds the penalty's gradient at the
  // estimates (all parameters) to the vector that follows the packed
  // information matrix of all parameters. The Williams iteration runs in the
  // data pass, below the fit, so the fit installs it. 0, or -1 on failure.
  int32_t (*penalize_williams_equations)(ProcedureContext*, double* matrix, double* estimates);
  OutputObject* conditional_group;       // the BY group's "ConditionalAnalysis" output group
};

// Both records are cleared with a plain fill of zero bytes at step start.
static_assert(std::is_trivial_v<ProcedureContext> && std::is_standard_layout_v<ProcedureContext>);
static_assert(std::is_trivial_v<RunFrame> && std::is_standard_layout_v<RunFrame>);

// Raises the step's worst status to at least `code`.
inline void raise_worst_status(ProcedureContext* context, int32_t code) {
  if (context && context->worst_status < code) context->worst_status = code;
}
// The status that marks a step that finished with warnings.
constexpr int32_t kStatusWarning = 4;
// The status of a BY group that was not analysed (no usable observation, a
// refused level, a failed estimation): the step fails, but its output data
// sets are written, with the group's rows and their statistics missing.
constexpr int32_t kStatusGroupFailed = 108;
// The status a failure that belongs to one BY group raises: with BY groups
// it ends that group alone (the loop goes on and the other groups keep
// their rows), without them it fails the step with `status`.
inline int32_t group_failure_status(const ProcedureContext* context, int32_t status) {
  return context && context->by_count > 0 && status > kStatusGroupFailed ? kStatusGroupFailed : status;
}
