// What the observation diagnostics keep in the procedure context: the
// storage the OUTPUT statement's OUT= variables are bound to (defined once
// per step) and the per-observation results of the last diagnostics pass of
// a BY group, which the influence listing and the influence graphics read.
#pragma once
#include <cstdint>

struct OutputBinding;

// Bits of the OUT= request word.
enum : int32_t {
  kPredLevel = 0x1,          // _LEVEL_ is written (P, LOWER, UPPER, XBETA or STDXBETA given)
  kPredGiven = 0x2,          // PREDPROBS= given
  kPredIndividual = 0x4,
  kPredCumulative = 0x8,
  kPredCrossValidated = 0x10,
};

// Positions of a DiagnosticsRecord (17 + P doubles, P parameters): the
// statistics of one observation in the order of the OUT= row.
enum : int32_t {
  kDiagCase = 0,
  kDiagProb = 1,
  kDiagLower = 2,
  kDiagUpper = 3,
  kDiagResChi = 4,
  kDiagResDev = 5,
  kDiagHat = 6,
  kDiagStdResChi = 7,
  kDiagStdResDev = 8,
  kDiagResLik = 9,
  kDiagDfbeta = 10,          // 10 + j for parameter j
};
// The positions after the DFBETAs, counted from 10 + P.
enum : int32_t { kDiagC = 0, kDiagCbar = 1, kDiagDifDev = 2, kDiagDifChisq = 3, kDiagXbeta = 4, kDiagStdXbeta = 5,
                 kDiagPlotted = 6 };

struct DiagnosticsFields {
  // ---- OUT= (step lifetime) ----
  OutputBinding* out_binding;     // null when OUT= could not be defined
  int32_t pred_flags;             // kPred* bits, stored once the definitions are finished
  uint8_t out_variances;          // OUT= writes STDXBETA=, LOWER= or UPPER=
  int32_t response_width;         // w: formatted width of the response (8 for events/trials)
  int32_t dfbeta_positions;       // D of the OUT= row
  double* out_row;                // the bound statistics: 17 + D doubles, laid out by the step's parameters
  // How the pass fills the observation statistics row: P parameters, and
  // whether they are the BY group's own (placed under the step's parameters
  // by the group's column map) or already the step's D positions.
  int32_t pass_parameters;
  uint8_t pass_group_layout;
  int32_t pred_doubles;           // doubles of the PredProbsBlock before its texts
  double* pred_probs;             // PredProbsBlock: 3k doubles (+2 for events/trials), then _FROM_ and _INTO_
  char* from_text;                // inside the block
  char* into_text;
  // The step's response levels behind the IP_/CP_/XP_ variables, and where
  // each level of the current BY group goes among them: the pass fills the
  // block in the group's level order, the row is moved to the step's order
  // when the two differ (a group without some level, or another order).
  int32_t pred_levels;            // K: the step's levels (single-trial response)
  char** pred_level_texts;        // K trimmed texts
  int32_t* pred_level_lengths;
  int32_t* pred_map;              // K: step slot of group level l
  double* pred_scratch;           // 3K: the group's values while they move
  int32_t pred_group_levels;      // the group's level count, 0 when no move is needed
  uint8_t pred_moved;             // this observation's values are in the step's places
  char* level_text;               // _LEVEL_ (the response's storage length)
  int32_t level_length;
  uint8_t level_numeric;          // the response is numeric: _LEVEL_ holds a double
  double alpha;                   // alpha of the prediction limits, clamped once
  uint8_t alpha_checked;

  // ---- last diagnostics pass of the group (BY-group pool) ----
  int32_t request_word;           // listing columns and influence-graphics bits of the pass
  int64_t count;                  // observations read by the pass
  int32_t record_doubles;         // 17 + P
  int32_t parameters;             // P
  double* records;                // count DiagnosticsRecords, one after the other
  double* observation_numbers;    // count: row number in the input data set
  double* frequencies;            // count: the frequency as read (rounded down)
  double* weights;                // count: the weight as read, normalized
  double* design_values;          // count x P: the design row (intercept first) of each observation
  int32_t id_width;               // bytes of an observation's ID text (0 without ID variables)
  char* id_texts;                 // count x id_width: the formatted ID values, joined by blanks
  double* minima;                 // 17 + P running minima (no value seen: +largest double)
  double* maxima;                 // 17 + P running maxima
};
