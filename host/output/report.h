// Reports written at the end of a run (the structured JSON report and the
// HTML page) and the run-level state of the output system: the steps, their
// status and the current BY group, which every emitted table records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host::output {

struct ReportPaths {
  std::string html;
  std::string json;
  std::string graphs;
};

void set_report_paths(const ReportPaths& paths);
// Whether emitted tables are kept for the end-of-run reports (the default).
// A run without --json or --html keeps none: the listing has printed them,
// and memory then stays flat however many BY groups there are.
void set_keep_blocks(bool keep);
// The same for the log's lines: from now on the log keeps none in memory,
// and the reports take each line as it is written (those written before
// are taken now), so that the log's memory does not grow with its lines.
void stream_log();
void begin_step(const std::string& procedure);
// The step's input data set as messages name it ("WORK.A"): the first one
// the step opens, which its report heading shows.
void set_step_data(const std::string& name);
void end_step(int32_t status);
// Writes the requested reports; returns false (after logging an ERROR) when
// a file cannot be written, a graph file under --graphs included.
bool write_reports();

// BY group of the input being processed: the data layer calls this when it
// moves to a new BY group (name and formatted value of each BY variable;
// numeric ones also with their value) and clears it at the end of the input.
// A group the step has listed already (a data set whose groups are walked
// again) is `listed`: it tags what follows but is not added to the step's
// BY groups a second time.
struct ByVariableValue {
  std::string name;
  std::string formatted;
  bool numeric = false;
  double number = 0;
};
void set_by_group(const std::vector<ByVariableValue>& values, bool listed = false);
void clear_by_group();
// The current BY group's results begin (mark); its analysis was abandoned
// (drop): the outputs made since the mark and not finished are dropped and
// the output groups opened since then closed.
void mark_group_objects();
void drop_group_objects();

// Blocks and BY groups the report writer holds in memory: none when the
// reports were asked for before the run (they go to temporary files as the
// run goes), so that this does not grow with BY groups (tests).
int64_t retained_report_items();

// Forgets every step, table and note (tests).
void reset_run();

}  // namespace host::output
