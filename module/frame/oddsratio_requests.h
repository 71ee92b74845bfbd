// The records statement processing builds for the confidence limits and
// odds ratios: the ClOptions of the MODEL options CLPARM= and CLODDS= (or of
// a UNITS statement alone), one OddsRatioRequest per ODDSRATIO statement,
// linked from the context in statement order, and the UnitsRequest of the
// UNITS statement. The odds-ratio computations and the result tables read
// them.
#pragma once
#include <cstdint>

struct OutputObject;

// ---- CLPARM= / CLODDS= -----------------------------------------------------------
struct ClOptions {
  uint8_t profile_any;           // profile-likelihood limits, parameters or odds ratios
  uint8_t parameter_limits;
  uint8_t oddsratio_limits;
  uint8_t combined_oddsratio_table;
  uint8_t profile_parameters;
  uint8_t profile_oddsratios;
  uint8_t wald_parameters;
  uint8_t wald_oddsratios;
  uint8_t units_given;           // a UNITS statement was given
  OutputObject* profile_parameter_table;
  OutputObject* wald_parameter_table;
  OutputObject* oddsratio_table;
  OutputObject* wald_oddsratio_table;
  double alpha;
  double plconv;
};


// ---- UNITS ---------------------------------------------------------------------
// The units of one continuous model variable (or of DEFAULT=): code 0 a
// number, -1 a multiple of the standard deviation; values the number or the
// multiplier.
struct UnitsEntry {
  int32_t count;
  double* values;
  int32_t* codes;
};

struct UnitsRequest {
  int32_t* codes;
  double* values;
  UnitsEntry* entries;        // one per continuous model variable, then DEFAULT=
  UnitsEntry* default_entry;  // the DEFAULT= entry, or null
};

// ---- ODDSRATIO -----------------------------------------------------------------
struct OddsRatioRequest {
  OddsRatioRequest* next;
  int32_t subject;            // data-set variable number
  int32_t* at_variables;      // AT variable numbers
  int32_t effect_index;       // -1: a variable
  int32_t* cluster_marks;     // per continuous, then CLASS model variable; null without CLUSTER=
  int32_t at_count;
  int32_t at_number_count;
  const int32_t* at_number_owners;   // 1-based AT position of each number
  int32_t at_text_count;
  const int32_t* at_text_owners;     // 1-based AT position of each text
  int32_t limit_kinds;        // bit 0 Wald, bit 1 profile likelihood
  int32_t plmaxiter;
  int32_t cluster_count;
  const int32_t* at_kinds;    // per AT variable: 1 REF, 2 ALL, 3 values
  const int32_t* at_value_codes;  // per AT variable: 0 numbers, -1 texts, -2 ALL, -3 REF
  const double* at_numbers;
  double alpha;
  double plconv;
  double plsingular;
  char* label;                // empty when none
  const void* const* at_texts;    // text blocks (16-bit length, characters)
  uint8_t diff;               // 0, 1 REF, 2 ALL
  uint8_t profile_wanted;
  int32_t rows[2];            // rows written per limit kind in the last table
  uint8_t label_cut_noted;    // bit 0: a row label cut in a table was said; bit 1: in the plot
};

