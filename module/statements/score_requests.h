// SCORE statement requests: one ScoreStatement per SCORE statement, built
// when statement processing meets the statement and appended to the
// context's list in statement order. The preparation and the output set-up
// read the list to decide on bindings and work files; the scoring code reads
// it once the model is fitted.
#pragma once
#include <cstdint>

#include "module/frame/score_request.h"

struct ProcedureContext;
struct StatementNode;
struct DataSetObject;


// Builds the request of one SCORE statement and appends it. Returns 1 when
// CUMULATIVE was given and dropped, else 0.
int32_t add_score_request(ProcedureContext* context, StatementNode* node, double default_alpha);

// The BY-variable check of a scored or PRIOR= data set against the reference
// data set. Answer 1 is a conflict that stops the step with 2000 after an
// error naming the data set and its role ("DATA=", "PRIOR="); answer 2 is
// only returned. A scored data set (`ordered`), whose rows are written in
// their order, must also be in the BY order; a PRIOR= data set is looked up
// by value and need not be.
int32_t check_score_by_conflict(DataSetObject* reference, DataSetObject* data_set, const char* role, bool ordered);
