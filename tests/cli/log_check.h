// Support of the log-message tests: runs a program on birthwt.csv and
// checks the exit status and which lines its log holds.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"

namespace qor_cli_test {

// Runs `program` with WORK a fresh directory holding birthwt.csv and
// `files`; the texts of `in_log` must stand in the log in this order, those
// of `not_in_log` nowhere.
inline void expect_log(const std::string& program, const std::map<std::string, std::string>& files, int exit_status,
                       const std::vector<std::string>& in_log, const std::vector<std::string>& not_in_log) {
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/birthwt.csv", qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/examples/birthwt.csv"));
  for (const auto& [name, text] : files) qor_test::write_file(dir + "/" + name, text);
  qor_test::write_file(dir + "/p.vrel", program);
  const auto r = qor_test::run_vrel("--work " + dir + " " + dir + "/p.vrel");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  EXPECT_EQ(r.exit_status, exit_status) << r.err;
  size_t at = 0;
  for (const auto& text : in_log) {
    const size_t found = r.err.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << r.err;
    at = found + text.size();
  }
  for (const auto& text : not_in_log) EXPECT_EQ(r.err.find(text), std::string::npos) << text << "\n" << r.err;
}

}  // namespace qor_cli_test
