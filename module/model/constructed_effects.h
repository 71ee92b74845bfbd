// The constructed effects of the EFFECT statements (constructed_effects.cpp)
// and their per-BY-group expansion and per-observation values
// (effect_expansion.cpp).
#pragma once
#include <cstdint>

#include "module/model/design_object.h"
#include "module/model/design_row.h"

struct SplineOptions;

// Makes the effect records, effect groups and added variables of every
// EFFECT statement of the parse state; 0, or nonzero after an error whose
// message has been issued and whose code has been raised in the record.
int32_t build_constructed_effects(DesignSpec* spec, void* data_set, void* parse_state);

// Fills the spline option record from an EFFECT statement node; 0 when
// usable, 1 or 3 after an error.
int32_t setup_spline_options(DesignSpec* spec, SplineOptions* options, int32_t variable_count, void* statement,
                             const char* name, int32_t name_length);

// C(a, k) in doubles, INT32_MAX when it does not fit.
int32_t count_combinations(int32_t a, int32_t k);

// Names a polynomial effect's columns (unsplit) or the effect (split member).
int32_t build_effect_name(DesignSpec* spec, DesignEffect* effect, const char* name, int32_t name_length);

// Prepares every constructed effect of the design's specification for row
// evaluation: 0, or 3 (knots), 4 (polynomial scaling), 5 (lag tables).
int32_t expand_constructed_effects(DesignObject* design);

// The value vector of one effect for the design object's current observation.
void compute_effect_vector(DesignObject* design, DesignEffect* effect);

// Knots of a B-spline effect; 0, or 1 after a knot-range error.
struct PercentileData;
int32_t place_spline_knots(DesignEffect* effect, DesignSpec* spec, MemoryPool* pool, PercentileData* percentiles);

// The stage the design build and the design row call (design_row.h).
extern const ConstructedEffectStage kConstructedEffectStage;

// The lag position of the current observation: the lagged variable's level
// in the lagged period, -2 when the period comes before the first lag, -1
// when that period had no observation (or the position cannot be found).
int32_t lag_position(const DesignObject* design, LagOptions* lag);
