// The ID statement's variables: their numbers and descriptors, bound into a
// row buffer of the input data set (raw values), and bound a second time as
// formatted texts, which listings and graphs show for each observation.
#pragma once
#include <cstdint>

#include "platform/dataset.h"

struct IdVariableSet {
  int32_t count;
  int32_t* numbers;
  int32_t* widths;             // 8 for numeric, else the length rounded up to 8
  int32_t total_width;
  VariableDescriptor** descriptors;
  uint8_t* row_buffer;
  uint8_t* second_buffer;
  InputBinding* binding;
  // Formatted values: text_widths[i] bytes each, one after the other.
  InputBinding* text_binding;
  int32_t* text_widths;
  int32_t text_total;          // sum of the text widths
  char* text_buffer;
};

// Loads the current observation's ID values and writes them, trimmed and
// joined by single blanks, blank-padded over `width` bytes of `out`.
void format_id_values(const IdVariableSet* ids, char* out, int32_t width);
// Width of the joined ID text: the text widths plus a blank between values,
// rounded up to a multiple of 8.
int32_t id_text_width(const IdVariableSet* ids);
