// Small helpers shared by the naming code of the design (effect column
// labels, design column names, parameter names, post-parse set-up): pool
// allocation that stops the step when memory runs out, bounded formatting
// into fixed buffers, and the level tags of the orthogonal and polynomial
// parameterizations.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "module/model/design_object.h"

// From the design object's pool (the host's global pool when the design has
// none); a request that cannot be met is reported and stops the step (1016).
void* design_alloc(DesignObject* design, int64_t size, bool zeroed);
// From any pool, with the same failure treatment.
void* pool_alloc_or_stop(MemoryPool* pool, int64_t size, bool zeroed);

// printf-style formatting into `buffer` of `size` bytes (terminated, cut to
// fit); gives the number of characters written.
int32_t format_bounded(char* buffer, int64_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The tag word of a parameterization that names levels by position
// ("OEFF", "OREF", "POLY", "OPOLY", "OORD", "OBATH"), or null when levels are
// named by their formatted values.
const char* level_tag_word(int32_t param);

// The level index of a CLASS variable's reference level, resolving the
// FIRST/LAST codes a variable may still hold.
int32_t reference_level_index(const DesignVariable* variable);

// True when the coded columns of the parameterization stand for the levels
// other than the reference level (the reference level gets no column).
bool columns_skip_reference(int32_t param);

// Level index that coded column `position` (0-based) of a full-rank CLASS
// block stands for.
int32_t coded_column_level(const DesignVariable* variable, int32_t position);

// Length of a variable's name, and the name itself.
int32_t variable_name_length(const DesignVariable* variable);
const char* variable_name(const DesignVariable* variable);

// A generated variable name made distinct (ignoring case) from the names in
// `used` by a numeric suffix 2, 3, ... that replaces its last characters
// when the name would pass `limit`; the result is added to `used`.
std::string distinct_generated_name(const std::string& name, std::vector<std::string>* used, int32_t limit);
