// CLASS parameterization coding: the coded row of one level of a CLASS
// variable under its parameterization (effect, reference, polynomial,
// ordinal, bathtub, and the orthogonal forms, which read the variable's
// coding matrix), and the construction of that matrix when the levels are
// ordered.
#pragma once
#include <cstdint>

#include "module/model/design_records.h"

// Writes the m coded columns of `level` (0-based, in sorted order) into out,
// each multiplied by scale. m = 0 writes nothing.
void code_class_level(const DesignVariable* variable, double* out, int32_t level, int32_t m, double scale);

// The n x (n - 1) coding matrix (row-major, from `pool`) of an orthogonal
// parameterization with reference position r; null for the other codes or a
// single level. Every column sums to 0 and has sum of squares n.
double* build_coding_matrix(MemoryPool* pool, const DesignVariable* variable, int32_t n, int32_t r);
