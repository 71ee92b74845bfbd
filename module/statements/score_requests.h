// SCORE statement requests: one ScoreStatement per SCORE statement, built
// when statement processing meets the statement and appended to the
// context's list in statement order. The preparation and the output set-up
// read the list to decide on bindings and work files; the scoring code reads
// it once the model is fitted.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct StatementNode;
struct DataSetObject;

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
  // Fields of the scoring code follow.
  void* scoring_state[8];
};

// Default ROCEPS=: the square root of 2^-53.
constexpr double kDefaultRocEps = 1.053671212772351e-08;

// Builds the request of one SCORE statement and appends it. Returns 1 when
// CUMULATIVE was given and dropped, else 0.
int32_t add_score_request(ProcedureContext* context, StatementNode* node, double default_alpha);

// The BY-variable check of a scored or PRIOR= data set against the reference
// data set. Answer 1 is a conflict that stops the step with 2000 after an
// error naming the data set and its role ("DATA=", "PRIOR="); answer 2 is
// only returned.
int32_t check_score_by_conflict(DataSetObject* reference, DataSetObject* data_set, const char* role);
