// Runs a program through vrel for the graph tests: a fresh WORK directory
// holding copies of the data sets, the JSON report and the graph files
// (under DIR/g). The directory goes when the outcome does.
#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_fixture.h"

struct ProgramOutcome {
  int status = -1;
  std::string log;  // standard error, then standard output
  nlohmann::json report;
  std::string dir;
  ProgramOutcome() = default;
  ProgramOutcome(const ProgramOutcome&) = delete;
  ProgramOutcome& operator=(const ProgramOutcome&) = delete;
  ProgramOutcome(ProgramOutcome&& o) noexcept
      : status(o.status), log(std::move(o.log)), report(std::move(o.report)), dir(std::exchange(o.dir, {})) {}
  ~ProgramOutcome() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

inline ProgramOutcome run_graph_program(const std::string& program, const std::vector<std::string>& data,
                                        const std::string& extra = "") {
  namespace fs = std::filesystem;
  ProgramOutcome r;
  r.dir = qor_test::make_temp_dir();
  for (const std::string& d : data)
    fs::copy_file(std::string(QOR_SOURCE_DIR) + "/" + d, r.dir + "/" + fs::path(d).filename().string());
  qor_test::write_file(r.dir + "/p.vrel", program);
  auto res = qor_test::run_vrel("--work " + r.dir + " --json " + r.dir + "/r.json --graphs " + r.dir + "/g " + extra +
                                " " + r.dir + "/p.vrel");
  r.status = res.exit_status;
  r.log = res.err + res.out;
  if (fs::exists(r.dir + "/r.json")) r.report = nlohmann::json::parse(qor_test::read_file(r.dir + "/r.json"));
  return r;
}
