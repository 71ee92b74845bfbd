// Output data sets start with the BY variables of the input data set: copying
// listed variable definitions of a source into an output binding, and the
// binding of the BY variables' raw values to one buffer, refreshed for each
// BY group and carried into every output row.
#pragma once
#include <cstdint>

#include "platform/dataset.h"
#include "platform/host_vector.h"

// Copies the definitions of the listed variables of source (numbers, a
// negative number standing for its absolute value; all variables when numbers
// is null) into binding. When the source asks for it (its attribute 128), the
// variables are marked (descriptor flag 0x400) around the copy. Returns the
// copy's result.
int32_t open_output_with_keep_list(OutputBinding* binding, DataSetObject* source, const int32_t* numbers,
                                   int32_t count, int32_t mode);

// The BY variables bound by raw value to one buffer, back to back in BY order,
// each its storage width (8 for a number, else its length).
struct ByVariableLayout {
  InputBinding* binding = nullptr;   // exists also with no BY variables
  char* buffer = nullptr;            // absent with no BY variables
  int32_t total_width = 0;
};

// Builds the layout on source (the input data set, or the INMODEL= data set
// when there is none) for the BY variables given by number. The buffer comes
// from first_pool, the temporary width array from second_pool.
void build_variable_buffer_layout(DataSetObject* source, const int32_t* by_numbers, int32_t by_count,
                                  MemoryPool* first_pool, MemoryPool* second_pool, ByVariableLayout* layout);

// Fetches the next row of the data set (through the host's in-memory reader
// or the data set's own fetch); false at the end of the data or of the
// current BY group, and after a failed read, which the host reports.
bool fetch_next_row(DataSetObject* data_set);

// Stores the bound values of the output binding (through its own routine
// when it has one) and appends the row to the data set; a failed write is
// reported by the host and the caller goes on.
void write_output_row(OutputBinding* binding, DataSetObject* data_set);

struct ProcedureContext;
// Positions the input data set at the current BY group's first row and
// reloads the bound BY values, so that the rows an output writes now carry
// the group's BY values.
void position_at_group_start(ProcedureContext* context);

// Gives up an output data set the step will not write: closed before any
// variable is defined, it leaves a data set already stored under that name
// as it was. The pointer is cleared.
void release_unwritten_output(DataSetObject*& data_set);

// Longest character variable an output data set can define.
constexpr int32_t kLongestTextVariable = 32767;

// Before an output's character variable that takes its width from a
// variable of the data (a level's text) is defined: when that width is
// beyond what a character variable holds, logs an ERROR naming the output
// variable, the data set ("the OUTPUT", "a SCORE OUT=", ...), the source
// variable and its width, and stops the step.
void check_text_variable_width(const char* variable, const char* data_set, const char* source, int32_t source_length,
                               int64_t width);
