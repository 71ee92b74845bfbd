// Test helpers of the procedure run (see run_support.h).
#include "tests/support/json_reader.h"
#include "tests/statements/run/run_support.h"

#include <cstdlib>
#include <filesystem>

#include "host/data/datasets.h"
#include "host/host.h"
#include "host/log/log.h"
#include "host/output/report.h"
#include "module/statements/statements.h"
#include "tests/support/host_fixture.h"

namespace run_test {

// Runs procedure steps in two ways and turns the resulting log into plain LogEntry values that
// tests can compare. run_program writes the files and the program to a new directory, runs vrel
// there and reads statuses and log back from the JSON report. run_step_here calls run_procedure
// inside the test process instead, and leaves the directory and the host's state for the caller to
// inspect. The two count methods then scan a collected log.
int ProgramResult::count(int32_t catalogue, int32_t number) const {
  int n = 0;
  for (const LogEntry& e : log) n += e.catalogue == catalogue && e.number == number;
  return n;
}

int ProgramResult::count_severity(const std::string& severity) const {
  int n = 0;
  for (const LogEntry& e : log) n += e.severity == severity;
  return n;
}

std::string make_work(const std::map<std::string, std::string>& files) {
  const std::string dir = qor_test::make_temp_dir();
  for (const auto& [name, content] : files) qor_test::write_file(dir + "/" + name, content);
  return dir;
}

ProgramResult run_program(const std::string& program, const std::map<std::string, std::string>& files) {
  const std::string dir = make_work(files);
  qor_test::write_file(dir + "/p.vrel", program);
  qor_test::RunResult r = qor_test::run_vrel("--work " + dir + " --json " + dir + "/r.json " + dir + "/p.vrel");
  ProgramResult out;
  out.exit_status = r.exit_status;
  out.err = r.err;
  const std::string json = qor_test::read_file(dir + "/r.json");
  // When the report reads back empty, parsing is skipped and step_status and log stay empty;
  // exit_status and err still describe the run.
  if (!json.empty()) {
    const qor_json::Value report = qor_json::parse(json);
    for (const auto& step : report["steps"].items) out.step_status.push_back(static_cast<int>(step["status"].number));
    for (const auto& e : report["log"].items)
      out.log.push_back({e["severity"].text, static_cast<int32_t>(e["catalogue"].number),
                         static_cast<int32_t>(e["number"].number), e["text"].text});
  }
  std::filesystem::remove_all(dir);
  return out;
}

int32_t run_step_here(const std::string& work, const std::string& step_text, std::vector<LogEntry>* log) {
  host::Settings settings;
  settings.work_dir = work;
  settings.log_to_stderr = false;
  host::initialize(settings);
  qor_test::install_host();
  // The host's log may already hold entries of earlier steps, so copying starts at this index.
  const size_t first = host::log::entries().size();
  host::StepSource source;
  source.procedure = "PELKANOR";
  source.text = step_text;
  host::output::begin_step("PELKANOR");
  const int32_t status = host::run_step(run_procedure, source);
  host::output::end_step(status);
  if (log) {
    static const char* kNames[] = {"", "ERROR", "WARNING", "NOTE"};
    const auto& e = host::log::entries();
    // A severity outside 0 to 3 falls back to index 0, the empty name, so it never indexes past
    // kNames; severity 2 gives WARNING.
    for (size_t i = first; i < e.size(); ++i)
      log->push_back({kNames[e[i].severity >= 0 && e[i].severity <= 3 ? e[i].severity : 0], e[i].catalogue, e[i].number, e[i].text});
  }
  return status;
}

}  // namespace run_test
