// Helpers for the tests of the procedure run: running a program through vrel
// with CSV files in a fresh WORK directory and reading the step statuses and
// log entries of its JSON report, and running one step in this process.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace run_test {

struct LogEntry {
  std::string severity;
  int32_t catalogue = 0;
  int32_t number = 0;
  std::string text;
};

struct ProgramResult {
  int exit_status = -1;
  std::vector<int32_t> step_status;
  std::vector<LogEntry> log;
  std::string err;
  // Entries with this catalogue and number.
  int count(int32_t catalogue, int32_t number) const;
  int count_severity(const std::string& severity) const;
};

// Files: name -> content, written into the WORK directory before the run.
ProgramResult run_program(const std::string& program, const std::map<std::string, std::string>& files);

// In-process: the host set up with a fresh WORK directory holding the files,
// then one PROC PELKANOR step run through the host's step runner. Returns the
// step's status; the log entries of the step are appended to *log.
std::string make_work(const std::map<std::string, std::string>& files);
int32_t run_step_here(const std::string& work, const std::string& step_text, std::vector<LogEntry>* log);

}  // namespace run_test
