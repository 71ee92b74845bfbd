// Support of the reliability tests: runs vrel through bash so that a test
// can limit the file size, close or redirect a standard stream, or bound the
// run's time (a hang shows as exit status 124).
#pragma once
#include <string>

namespace qor_reliability {

struct ShellRun {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// Whether `part` stands anywhere in `text`.
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text without the line ends at its end (a number a script wrote).
inline std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of("\n") + 1);
  return text;
}

// The names in the directory holding ".tmp" or ".old" (temporaries,
// backups of a data set), each followed by a blank.
std::string leftovers(const std::string& dir);

// Runs the script with bash in `dir`; every "$VREL" in it names the runner.
// Standard output and error go to files unless the script redirects them.
ShellRun run_shell(const std::string& dir, const std::string& script);

// A fresh temporary directory, removed with everything in it (made
// writable first) when the object goes.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
};

// A small logistic-regression data set: y by x and a CLASS variable g with
// `levels` levels, so that a stored model can be made as large as needed
// while the data (and the step's work file) stay small.
std::string logistic_csv(int levels, int rows_per_level);
// BY groups g of four rows (y, x) each, every fit of them logging two NOTEs:
// a log of two lines a group, none a repeat of another group's.
std::string by_groups_csv(int groups);
// The program that fits them by g and writes o.
std::string by_groups_program(const std::string& data);

}  // namespace qor_reliability
