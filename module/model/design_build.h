// The design build: turns the design object's current specification and the
// BY group's observations into a design rows can be computed from. It
// levelizes the CLASS variables and centres the continuous ones (once per
// group), checks REF= values, allocates the per-observation arrays, collects
// the observed cells of a less-than-full-rank design, counts every design
// function's columns and builds the cell and column tables.
#pragma once
#include <cstdint>

#include "module/model/design_object.h"

// 0 success; 1 a CLASS variable without levels or a continuous variable
// without a non-missing value; 2 a REF= value that is not a level; 6 the
// constructed effects could not be expanded.
int32_t build_design(DesignObject* design);

// Makes repeated design column names unique with numeric suffixes 2, 3, ...
// in column order, none longer than the host's maximum name length.
// Names that grow are reallocated from `pool`.
void make_column_names_unique(DesignSpec* spec, MemoryPool* pool, int32_t max_name_length);
