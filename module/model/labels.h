// Column labels of constructed effects: one short counted text per column of
// a collection, spline or lag effect, naming the position along the effect's
// own columns (a CLASS level, a basis column, a lagged level). The design
// column names (names.h) are made from them; the design build calls
// make_effect_column_labels for each effect, and the per-BY-group data pass
// relabels all effects through build_effect_column_names.
#pragma once
#include <cstdint>

#include "module/model/design_object.h"

// Labels one effect; an effect that already has its label array is left as
// it is. Multimember and polynomial effects get empty labels here.
void make_effect_column_labels(DesignObject* design, DesignEffect* effect);

// Labels `count` effects given by index, or every effect when count is 0.
void build_effect_column_names(DesignObject* design, int32_t count, const int32_t* indexes);
