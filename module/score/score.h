// Scoring of the SCORE statements' data sets with the fitted model of a BY
// group: the binding of each scored data set to the model's variables, the
// OUT= variables, the pass that writes one OUT= row per row read with the
// predicted probabilities, the predicted level and (CLM) delta-method limits,
// the PRIOR=/PRIOREVENT= adjustment, and the ScoreFitStat table of FITSTAT.
#pragma once
#include <cstdint>
#include <string>

struct ProcedureContext;
struct ScoreStatement;

// Binds every SCORE statement's data sets once per step; `needed` has one
// flag per CLASS variable and then per other variable of the working
// specification (1: the scored data set must hold it).
// With a model read from INMODEL=, `stored` lists the response levels of
// every stored group (the OUT= probability slots) and the response's width,
// and the first row of each stored group (two groups of the same BY values
// may follow each other under NOTSORTED).
struct StoredResponseLevels {
  int32_t count;
  int32_t width;
  const char* const* texts;
  const int32_t* lengths;
  int32_t group_count = 0;
  const int64_t* group_begins = nullptr;
};
void bind_scoring_input(ProcedureContext* context, int32_t* needed, const StoredResponseLevels* stored = nullptr);
// Scores every SCORE statement's data set with the current group's model
// and prints ScoreFitStat; 0, or 108 after the PRIOREVENT= no-intercept stop.
int32_t run_score_statements(ProcedureContext* context);
// Writes the OUT= rows of a group for which no model could be fitted: every
// prediction missing, F_ the response as read, I_ blank; a warning names the
// group and a note counts its rows.
void write_unscored_groups(ProcedureContext* context);
// Keeps the BY values of a group that has a model (a key of ByKeys).
void note_group_with_model(ProcedureContext* context, const std::string& key);
// At the end of the step: the rows of every scored data set's BY groups
// that no group of the model matched are written as those of a group
// without a model.
void write_groups_without_model(ProcedureContext* context);
// At the end of the step: every SCORE OUTROC= data set that no curve was
// written to is given up unwritten with a warning, so that a data set
// already stored under its name stays as it is.
void release_score_outroc_without_rows(ProcedureContext* context);

// Inverse-link callbacks of the limit kernels: F(x) at F and, when f is
// not null, the density f(x).
void compute_inverse_logit(double x, double* F, double* f);
void compute_inverse_probit(double x, double* F, double* f);
void compute_inverse_cloglog(double x, double* F, double* f);
