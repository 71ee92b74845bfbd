// What the model specification and the design object need of the host data
// layer, kept behind one small table of routines so that the model code does
// not depend on the data layer's own records. The procedure installs the
// table that forwards to the host's data-set services; tests install a fake.
#pragma once
#include <cstdint>

extern "C" {

// The host's description of one data-set variable, as the model code reads
// it. The builder allocates one per variable and has the data layer fill it;
// the data-set variable number is written by the builder afterwards.
struct ModelVariableInfo {
  const char* name;          // not NUL-terminated necessarily; use name_length
  int32_t name_length;
  const char* label;
  int32_t label_length;
  int32_t type;              // 1 numeric, 2 character
  int32_t length;            // storage length in bytes
  int32_t has_format;        // a format is attached
  int32_t format_width;      // width of that format
  int32_t number;            // data-set variable number (1-based)
  int32_t date_like = 0;     // character values that read as dates or times
  int32_t row_names = 0;     // the unnamed first column of a CSV file (R's row names)
};

// Variable-list shorthands the data layer expands (modes of the host's
// variable-list service).
enum : int32_t {
  kListRange = 2,            // a-b
  kListPositional = 3,       // a--b
  kListNumericRange = 4,     // a-NUMERIC-b
  kListCharacterRange = 5,   // a-CHARACTER-b
  kListPrefix = 6,           // abc:
  kListNumeric = 7,          // _NUMERIC_
  kListCharacter = 8,        // _CHARACTER_
};

struct ModelDataAccess {
  // Fills *info for variable `number` of the data set; 0 on success.
  int32_t (*get_variable_info)(void* data_set, int32_t number, ModelVariableInfo* info);
  // Prepares formatted access to the listed variables (result not tested).
  int32_t (*prepare_formats)(void* data_set, int32_t mode, const int32_t* numbers, int32_t count);
  // Variable number of a name (case-insensitive), 0 when the data set has none.
  int32_t (*find_variable)(void* data_set, const char* name, int32_t length);
  // Variable numbers of a shorthand (mode above) in data-set order; the list
  // is written to *numbers (allocated from the host's global pool) and its
  // length returned; negative when the names do not form a valid list.
  int32_t (*list_variables)(void* data_set, int32_t mode, const char* first, int32_t first_length,
                            const char* second, int32_t second_length, int32_t** numbers);
};

// The installed table (null until the procedure or a test installs one).
extern const ModelDataAccess* g_model_data_access;
void install_model_data_access(const ModelDataAccess* access);

}  // extern "C"
