// R's and patsy's functions of a formula that have a form of their own in a
// program, each with the catalogue 174 note that says what to write
// instead: C(x) and factor(x) a CLASS variable, offset(x) the OFFSET=
// option, poly(), ns() and bs() constructed effects, strata(s) the STRATA
// statement. The effect builder gives the note for such a call read as an
// unknown name, the parser for one whose arguments the grammar refuses.
#pragma once
#include <cstdint>
#include <string_view>

struct FormulaFunctionNote {
  const char* name;  // upper case
  int32_t note;      // message number in catalogue 174
};
inline constexpr FormulaFunctionNote kFormulaFunctionNotes[] = {{"C", 5768},    {"FACTOR", 5769}, {"OFFSET", 5770},
                                                                {"POLY", 5771}, {"NS", 5772},     {"BS", 5772},
                                                                {"STRATA", 5773}};

// The note for the function named `upper_name` (upper case), or 0.
inline int32_t formula_function_note(std::string_view upper_name) {
  for (const FormulaFunctionNote& f : kFormulaFunctionNotes)
    if (upper_name == f.name) return f.note;
  return 0;
}
