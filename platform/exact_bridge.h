// The records the module shares with the exact-analysis engine library
// qorxclbr: the engine record (216 bytes, module-owned, filled by position on
// both sides), the engine's operation table, its settings record, the
// request record with the EXACT statement requests, the results table with
// its result and estimate records, and the data block of one BY group.
//
// The engine computes the conditional distribution of the sufficient
// statistics of the EXACT terms given the other model terms (and the strata)
// and from it the exact tests, estimates and limits. The module hands it the
// group's design rows and reads the results back; the stratum records of a
// conditional (STRATA) analysis live in strata records of their own, which
// the engine record reaches through its strata word.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/grammar.h"
#include "platform/host_vector.h"

extern "C" {

struct ExactEngine;
struct ExactStrataRecord;  // defined with the strata operations

// Operation table (the library's entry fills it; a null slot is an
// operation the library does not offer). Slots by number:
//  0 close (releases everything the library made), 1 reset for a BY group,
//  2 set-up after the driver filled the settings (counts the requests),
//  5 EXACTOPTIONS about to be applied, 6 run the analysis of a group,
//  8 per-step preparation after the variables are bound, 9 finish a group,
// 10 strata set-up of a group, 11 file one observation, 12 and 14 strata
// reports, 15 write an observation's stratum key.
using ExactOperationFn = int32_t (*)(ExactEngine* engine);
using ExactFileObservationFn = int32_t (*)(ExactEngine* engine, double response, double weight, double scale,
                                           double* scratch, int64_t ordinal);
using ExactStratumKeyFn = int32_t (*)(ExactEngine* engine, double* key_slot);
struct ExactOperations {
  ExactOperationFn close;                  // 0
  ExactOperationFn reset_group;            // 1
  ExactOperationFn setup;                  // 2
  ExactOperationFn reserved3;              // 3
  ExactOperationFn reserved4;              // 4
  ExactOperationFn options_begin;          // 5
  ExactOperationFn run;                    // 6
  ExactOperationFn reserved7;              // 7
  ExactOperationFn prepare_step;           // 8
  ExactOperationFn finish_group;           // 9
  ExactOperationFn strata_setup;           // 10
  ExactFileObservationFn file_observation; // 11
  ExactOperationFn strata_report;          // 12
  ExactOperationFn reserved13;             // 13
  ExactOperationFn strata_summary_report;  // 14
  ExactStratumKeyFn stratum_key;           // 15
};
static_assert(offsetof(ExactOperations, setup) == 2 * sizeof(void*));
static_assert(offsetof(ExactOperations, run) == 6 * sizeof(void*));
static_assert(offsetof(ExactOperations, finish_group) == 9 * sizeof(void*));
static_assert(offsetof(ExactOperations, stratum_key) == 15 * sizeof(void*));
using ExactEntryFn = int32_t (*)(ExactEngine* engine, void** out);
// Next uniform number in (0, 1) from a seed that it advances.
using ExactUniformFn = double (*)(int32_t* seed);
// Writes one status note of the engine (STATUSN=, STATUSTIME=) to the log.
using ExactNoteFn = void (*)(const char* text);
// Warns that the distribution is approximate, built on a covariate's values
// rounded to `digits` significant digits (the column's name and its length);
// `context` is the settings' context.
using ExactRoundedFn = void (*)(void* context, const char* name, int32_t length, int32_t digits);
// Notes that a covariate (its name and the name's length) is keyed in
// steps of `step`, which its values hold to 15 significant digits only.
using ExactPrintedFn = void (*)(void* context, const char* name, int32_t length, double step);
// Notes that a covariate (its name and the name's length), whose values are
// written with `digits` significant digits, is analysed on those values
// although they lie within that rounding of multiples of a step (`step`, a
// text of `step_length` characters) on which equal sums would tie.
using ExactShortFn = void (*)(void* context, const char* name, int32_t length, int32_t digits, const char* step,
                              int32_t step_length);
// Warns that a Monte Carlo sample of `samples` draws for the statistics
// `names` (their names and its length) missed the observed statistic.
using ExactMissedFn = void (*)(void* context, const char* names, int32_t length, int32_t samples);

// Method codes of the settings (METHOD= plus 1; 0 none given).
enum : int32_t { kExactMethodNone = 0, kExactMethodDirect = 1, kExactMethodNetwork = 2, kExactMethodNetworkMc = 3,
                 kExactMethodMcmc = 4 };

// Result codes of the run operation besides 0.
enum : int32_t { kExactTimeLimit = 2001, kExactMemoryLimit = 2002, kExactUnsupported = 2003, kExactBadData = 2004,
                 kExactCandidateLimit = 2005 };

// The data of one BY group, made by the module before the run: one row per
// stored observation (frequency already applied to events and trials).
struct ExactData {
  int32_t rows;
  int32_t columns;          // design columns including the intercept column(s)
  double* x;                // rows x columns, row by row
  double* events;           // events per row
  double* trials;           // trials per row (1 for a single-trial binary response)
  double* stratum;          // stratum number per row, or null
  const char** names;       // parameter names, one per column (module-owned)
  int32_t* name_lengths;
  int32_t intercepts;       // leading intercept columns among the columns
  int32_t functions;        // response functions: 1 binary, k for a nominal response with k + 1 levels
  double* categories;       // nominal response: rows x functions counts of the non-reference levels
};

// EXACT statement request (a linked list; made by the set-up operation,
// the parameter indexes filled per group by the module).
struct ExactRequest {
  ExactRequest* next;                // +0
  StatementNode* node;               // +8 the EXACT statement
  const char* label;                 // +16 statement label (may be null)
  int32_t label_length;              // +24
  uint8_t joint;                     // +28 JOINT
  uint8_t joint_only;                // +29 JOINTONLY
  uint8_t one_sided;                 // +30 ONESIDED
  uint8_t midp_limits;               // +31 CLTYPE=MIDP
  double alpha;                      // +32 ALPHA= (the PROC level when not given)
  double midp_factor[2];             // +40 MIDPFACTOR= (0.5, 1 by default)
  uint8_t midp_given;                // +56
  uint8_t flag;                      // +57 1: the request can work on re-read input
  uint8_t reserved0[2];
  int32_t effect_count;              // +60 effects named in the statement
  int32_t reserved_effect;           // +64
  int32_t estimate;                  // +68 0 NONE, 1 PARM, 2 ODDS, 3 BOTH
  int32_t reserved1;                 // +72
  int32_t index_count;               // +76 number of parameter indexes
  int32_t* indexes;                  // +80 parameter indexes of the statement's effects
  int32_t* index_effect;             // +88 effect ordinal (0-based) of each index
  const char** effect_names;         // +96 effect names (module-owned)
  int32_t* effect_name_lengths;      // +104
  uint8_t reserved2[128 - 112];
  double key[2];                     // +128 statement keys
};
static_assert(offsetof(ExactRequest, estimate) == 68);
static_assert(offsetof(ExactRequest, index_count) == 76);
static_assert(offsetof(ExactRequest, indexes) == 80);
static_assert(offsetof(ExactRequest, key) == 128);

// Exact estimate (a linked list per result).
struct ExactEstimate {
  ExactEstimate* next;               // +0
  double key[2];                     // +8 keys of the request it belongs to
  int32_t reserved0;                 // +24
  int32_t reserved1;                 // +28
  int32_t status;                    // +32 8 or more: a warning applies (limits at infinity)
  int32_t reserved2;
  double lower;                      // +40 confidence limits (+-infinity when unbounded)
  double upper;                      // +48
  double p_value;                    // +56 two-sided (or one-sided) exact p-value
  double mid_p;                      // +64
  double alpha;                      // +72
  double p_value_error;              // +80 Monte Carlo standard error of the p-value (0: exact)
  double estimate;                   // +88
  double reserved4;                  // +96
  uint8_t type;                      // +104 0 or 1 median-unbiased, 2 maximum likelihood
  uint8_t reserved5[7];
};
static_assert(offsetof(ExactEstimate, status) == 32);
static_assert(offsetof(ExactEstimate, estimate) == 88);
static_assert(offsetof(ExactEstimate, type) == 104);

// Conditional exact test of an effect (or of a JOINT set of effects).
struct ExactTest {
  double score;                      // score statistic
  double score_p;                    // its exact p-value
  double score_mid_p;
  double probability;                // probability of the observed statistic
  double probability_p;
  double probability_mid_p;
  int32_t support;                   // points of the conditional distribution
  int32_t degenerate;                // 1: the distribution has a single point
  double samples;                    // Monte Carlo sample size (0: exact enumeration)
  double score_p_error;              // Monte Carlo standard errors of the two p-values
  double probability_p_error;
};

// Result record (80 bytes).
struct ExactResult {
  const char* label;                 // +0 effect or parameter name (engine-owned copy)
  int32_t kind;                      // +8 1 single parameter, 2 effect test, 3 joint test
  int32_t request;                   // +12 ordinal of the request (0-based)
  int32_t* indexes;                  // +16 parameter indexes (element 0 for kind 1)
  int32_t estimate_count;            // +24
  int32_t index_count;               // +28
  int32_t label_length;              // +32
  int32_t missing;                   // +36 nonzero: the estimate is reported as missing
  ExactTest* test;                   // +40 null for estimates
  ExactEstimate* estimates;          // +48
  double observed;                   // +56 observed statistic (kind 1)
  uint8_t reserved[80 - 64];
};
static_assert(sizeof(ExactResult) == 80);
static_assert(offsetof(ExactResult, kind) == 8);
static_assert(offsetof(ExactResult, indexes) == 16);
static_assert(offsetof(ExactResult, estimate_count) == 24);
static_assert(offsetof(ExactResult, missing) == 36);
static_assert(offsetof(ExactResult, estimates) == 48);

struct ExactResults {
  uint8_t reserved0[16];
  int32_t count;                     // +16
  int32_t capacity;                  // +20
  uint8_t reserved1[40 - 24];
  ExactResult* results;              // +40
};
static_assert(offsetof(ExactResults, count) == 16);
static_assert(offsetof(ExactResults, results) == 40);

// Request record (made by the set-up operation).
struct ExactRequests {
  ExactRequest* first;               // +0
  ExactResults* results;             // +8
  double* scratch;                   // +16
  int32_t scratch_count;             // +24
  int32_t reserved0;
  ExactRequest* current;             // +32 the request being worked on
  uint8_t reserved1[144 - 40];
  int32_t exact_count;               // +144 EXACT statements
  int32_t strata_count;              // +148 STRATA statements
  uint8_t conditional;               // +152 conditional-analysis switch
  uint8_t reserved2[160 - 153];
};
static_assert(offsetof(ExactRequests, exact_count) == 144);
static_assert(offsetof(ExactRequests, strata_count) == 148);
static_assert(offsetof(ExactRequests, conditional) == 152);

// Settings record (made by the library; the module writes the fields below).
struct ExactSettings {
  double absfconv;                   // +0
  double reserved0;                  // +8
  double confidence;                 // +16 the PROC confidence level
  uint8_t reserved0b[40 - 24];
  void* by_list;                     // +40
  uint8_t reserved1[68 - 48];
  int32_t response_kind;             // +68 2 events/trials, 3 binary, 4 nominal
  uint8_t timing;                    // +72
  uint8_t reserved2[112 - 73];
  double fconv;                      // +112
  uint8_t less_than_full_rank;       // +120
  uint8_t conditional;               // +121
  uint8_t reserved3[128 - 122];
  double* parameters;                // +128 starting values
  uint8_t reserved4[144 - 136];
  int32_t functions_at_least_one;    // +144
  int32_t functions;                 // +148
  int32_t link;                      // +152 1 logit, 4 generalized logit
  int32_t model_code;                // +156
  int32_t levels;                    // +160
  int32_t max_iterations;            // +164
  uint8_t reserved5[180 - 168];
  int32_t method;                    // +180
  uint8_t reserved6[204 - 184];
  int32_t by_count;                  // +204
  uint8_t reserved7[224 - 208];
  uint8_t noint;                     // +224
  uint8_t reserved8[3];
  int32_t log_scale;                 // +228
  uint8_t reserved9[236 - 232];
  int32_t threads;                   // +236
  uint8_t reserved10[244 - 240];
  int32_t intercepts_plus_one;       // +244
  void* response_records;            // +248
  uint8_t reserved11[304 - 256];
  uint8_t driver_filled;             // +304
  uint8_t reserved12[328 - 305];
  void* context;                     // +328
  uint8_t reserved13[344 - 336];
  double xconv;                      // +344
  int32_t reserved14;                // +352
  int32_t reference_level;           // +356
  int32_t response_index;            // +360
  int32_t check_dependency;          // +364 0 COVARIATES, 1 ALL, 2 NONE
  StatementNode* statements;         // +368 first statement of the step
  uint8_t reserved15[384 - 376];
  void* design;                      // +384
  ExactData* data;                   // +392 the group's data
  // EXACTOPTIONS settings.
  double midp[2];                    // +400 MIDPFACTOR= values
  double tolerance;                  // +416 EPSILON=
  double singular;                   // +424
  double memory_fraction;            // +432 ONDISK(PCTRAM=)
  double max_candidates;             // +440
  int32_t max_time;                  // +448 seconds
  int32_t seed;                      // +452
  int32_t sample_size;               // +456 N=
  int32_t burn_in;                   // +460
  int32_t thinning;                  // +464
  int32_t max_swaps;                 // +468
  int32_t configure;                 // +472
  int32_t debug;                     // +476
  int32_t rescale;                   // +480
  int32_t status_time;               // +484
  int32_t status_count;              // +488
  int32_t sort;                      // +492
  int32_t midp_request;              // +496
  uint8_t mlogit_only;               // +500
  uint8_t add_observations;          // +501
  uint8_t subsets;                   // +502
  uint8_t on_disk;                   // +503
  int32_t reserved16;                // +504
  void* suffix_data;                 // +512
  double reserved17a;                // +520
  int64_t max_states;                // +528 memory limit in distribution points (0: default)
  ExactUniformFn uniform;            // +536 the module's uniform random numbers (Monte Carlo methods)
  ExactNoteFn note;                  // +544 the module's log writer for the status notes
  ExactRoundedFn rounded;            // +552 the module's WARNING of a rounded covariate
  ExactMissedFn missed;              // +560 the module's WARNING of a sample without the observed statistic
  ExactPrintedFn printed;            // +568 the module's NOTE of a covariate keyed to 15 significant digits
  ExactShortFn short_digits;         // +576 the module's NOTE of a covariate near a step at fewer digits
};
static_assert(sizeof(ExactSettings) == 584);
static_assert(offsetof(ExactSettings, confidence) == 16);
static_assert(offsetof(ExactSettings, response_kind) == 68);
static_assert(offsetof(ExactSettings, timing) == 72);
static_assert(offsetof(ExactSettings, fconv) == 112);
static_assert(offsetof(ExactSettings, less_than_full_rank) == 120);
static_assert(offsetof(ExactSettings, conditional) == 121);
static_assert(offsetof(ExactSettings, parameters) == 128);
static_assert(offsetof(ExactSettings, functions_at_least_one) == 144);
static_assert(offsetof(ExactSettings, link) == 152);
static_assert(offsetof(ExactSettings, max_iterations) == 164);
static_assert(offsetof(ExactSettings, method) == 180);
static_assert(offsetof(ExactSettings, by_count) == 204);
static_assert(offsetof(ExactSettings, noint) == 224);
static_assert(offsetof(ExactSettings, log_scale) == 228);
static_assert(offsetof(ExactSettings, threads) == 236);
static_assert(offsetof(ExactSettings, intercepts_plus_one) == 244);
static_assert(offsetof(ExactSettings, response_records) == 248);
static_assert(offsetof(ExactSettings, driver_filled) == 304);
static_assert(offsetof(ExactSettings, context) == 328);
static_assert(offsetof(ExactSettings, xconv) == 344);
static_assert(offsetof(ExactSettings, reference_level) == 356);
static_assert(offsetof(ExactSettings, response_index) == 360);
static_assert(offsetof(ExactSettings, design) == 384);

// Display record: its flag byte says whether the engine's tables are shown.
struct ExactDisplay {
  uint8_t display;
  uint8_t reserved[7];
};

using ExactNamingFn = int32_t (*)(ExactEngine* engine);

// 216 bytes, zero-filled, in the module's first step pool.
struct ExactEngine {
  char family[32];                   // +0 "Vrel"
  int32_t family_length;             // +32
  char procedure[32];                // +36 "Pelkanor"
  int32_t procedure_length;          // +68
  ExactSettings* settings;           // +72
  ExactOperations* operations;       // +80
  ExactNamingFn name_estimates;      // +88 estimate-naming callback (OUTEST=)
  void** output;                     // +96 48 bytes; word 0 the root output object
  ExactStrataRecord* strata;         // +104
  ExactRequests* requests;           // +112
  ExactDisplay* display;             // +120 second control record
  double* times;                     // +128 time counters (at least 9)
  int32_t carry_over;                // +136
  int32_t reserved0;                 // +140
  const char* message;               // +144 the engine's own message after a failed run
  int32_t return_code;               // +152
  int32_t seed;                      // +156
  MemoryPool* pool;                  // +160
  void* library_state;               // +168 the library's own record
  uint8_t reserved1[184 - 176];
  void* library;                     // +184 library handle
  uint8_t reserved2[216 - 192];
};
static_assert(sizeof(ExactEngine) == 216);
static_assert(offsetof(ExactEngine, settings) == 72);
static_assert(offsetof(ExactEngine, operations) == 80);
static_assert(offsetof(ExactEngine, output) == 96);
static_assert(offsetof(ExactEngine, strata) == 104);
static_assert(offsetof(ExactEngine, requests) == 112);
static_assert(offsetof(ExactEngine, return_code) == 152);
static_assert(offsetof(ExactEngine, pool) == 160);
static_assert(offsetof(ExactEngine, library) == 184);

}  // extern "C"
