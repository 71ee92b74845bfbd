// Reading a program file: statements ending in ";", comments, and the steps
// they form (OPTIONS, LIBNAME, PROC ... RUN/QUIT).
#pragma once
#include <string>
#include <vector>

namespace vrel {

struct Statement {
  std::string text;     // from its first word to the ";" (excluded)
  std::string keyword;  // first word, upper case
  int line = 0;         // line and column of the first word
  int column = 0;
  size_t offset = 0;    // byte offset of the first word in the program
  size_t end = 0;       // byte offset just past the ";"
};

// Splits a program into statements. Comments (/* */ and "* ...;") are
// dropped. On an unterminated comment or quoted string returns false with a
// message naming the line and column.
bool split_statements(const std::string& program, std::vector<Statement>* out, std::string* error);

// The data sets a statement names through the options that take one
// (DATA=, OUT=, OUTEST=, INMODEL=, ...), as written ("a", "lib.a"); quoted
// text is skipped.
std::vector<std::string> data_set_names(const std::string& text);

}  // namespace vrel
