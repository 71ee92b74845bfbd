// Reports written at the end of a run: the structured JSON report and the
// HTML page, with the steps, their status and the log.
#pragma once
#include <cstdint>
#include <string>

namespace host::output {

struct ReportPaths {
  std::string html;
  std::string json;
  std::string graphs;
};

void set_report_paths(const ReportPaths& paths);
void begin_step(const std::string& procedure);
void end_step(int32_t status);
// Writes the requested reports; returns false (after logging an ERROR) when
// a file cannot be written.
bool write_reports();

}  // namespace host::output
