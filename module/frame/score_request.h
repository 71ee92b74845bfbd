// The request of one SCORE statement, built by statement processing and
// read by the scoring code: the data sets it names, its options, and the
// scoring state that the scoring code hangs on it.
#pragma once
#include <cstdint>

struct DataSetObject;
struct ScoreBinding;

struct ScoreStatement {
  ScoreStatement* next;
  DataSetObject* scored;         // DATA=, the most recent data set, or the input data set
  DataSetObject* prior;          // PRIOR=, or null
  DataSetObject* out;            // OUT=, or null
  DataSetObject* outroc;         // OUTROC=, or null
  double alpha;                  // ALPHA=, within [0.0001, 0.9999]
  double roc_eps;                // ROCEPS=
  double prior_event;            // PRIOREVENT=, or the ordinary missing value
  int32_t clm;                   // CLM
  int32_t fitstat;               // FITSTAT
  int32_t cumulative;            // CUMULATIVE, when kept
  uint8_t data_conflict;         // BY-variable check of the scored data set (0, 1, 2)
  uint8_t prior_conflict;        // the same for PRIOR=
  uint8_t scores_input;          // the scored data set is the input data set
  // The scoring code's bindings, buffers and sums of the statement.
  ScoreBinding* binding;
  int32_t status;                // 0 usable, 1 refused for the step, 2 and 3 no row in this BY group
};

// Default ROCEPS=: the square root of 2^-53.
constexpr double kDefaultRocEps = 1.053671212772351e-08;
