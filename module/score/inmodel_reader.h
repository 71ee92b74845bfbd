// Reader of an INMODEL= data set: binds the six model variables of a stored
// model, verifies every BY group of it against its totals row, surveys the
// response levels and checks that each group holds a complete model before
// the SCORE statements use it. Statement processing calls it once for a step
// with INMODEL=.
#pragma once
#include <cstdint>

struct ProcedureContext;

void read_inmodel_data_set(ProcedureContext* context);

// Checks the stored model's rows against its totals rows, as the reading
// does, before the SCORE statements are parsed: a damaged model stops the
// step before the data sets to score are read.
void check_inmodel_rows(ProcedureContext* context);
