// The strata record of a conditional (STRATA) analysis, shared by the module
// and the exact-analysis engine library. The engine makes the record, numbers
// the strata of a BY group from the stratum variables, counts the subjects of
// each outcome per stratum and keeps the strata in key order; the module's
// data pass sizes the work blocks of the conditional likelihood and stores
// them here, and the likelihood works in them.
#pragma once
#include <cstdint>

extern "C" {

// Positions inside a stratum's count record (an int array kept in the
// stratum table): subjects of response level 0, of level 1, and records.
enum : int32_t { kStratumLevel0 = 0, kStratumLevel1 = 1, kStratumRecords = 2, kStratumCountSlots = 3 };

// One stratum: its key values and counts, in the engine's tree.
struct StratumNode {
  StratumNode* next;             // next stratum in key order
  int32_t number;                // 1, 2, ... in order of the first record
  int32_t counts[kStratumCountSlots];
  double* key;                   // key_size values
};

struct StrataRecord {
  // Counts and their positions in a count record.
  int32_t count_positions[kStratumCountSlots];
  int32_t maxima[kStratumCountSlots];   // largest count of each position over the group's strata
  // Work blocks of the likelihood, stored by the data pass: the cells
  // (values, then gradient cells of p doubles, then Hessian cells of h
  // doubles, d of each) and, for the log-scale form, the two share arrays.
  double* cells;
  int32_t cell_count;            // d = 1 + the largest event count
  double* w0;
  double* w1;
  int32_t derivatives_unavailable;
  double last_objective_change;

  // What the engine keeps for the data pass.
  int32_t variable_count;        // stratum variables
  int32_t key_size;              // doubles of a stratum key
  double strata_count;           // number of strata of the group
  int32_t outcome_sizes[2];      // largest subject count of level 0 and of level 1 over the strata
  StratumNode* first;            // strata in key order
  const double* trials;          // events/trials: the trials of the observation being filed
  int32_t nosummary;             // NOSUMMARY: no stratum summary table
  int32_t info;                  // INFO: the strata information table
  int32_t suppress_class_levels; // the engine asks for no ClassLevelInfo
  void* engine;                  // the owning engine's private state
};

}  // extern "C"
