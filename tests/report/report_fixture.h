// A fitted birth-weight model (age, lwt, race under effect coding, smoke) on
// a context set up as the data pass leaves it, with the result tables
// defined as the output set-up defines them, and readers of the emitted
// tables.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "host/log/log.h"
#include "host/output/output.h"
#include "module/report/report.h"
#include "tests/fit/fit_harness.h"
#include "tests/names/model_fixture.h"

namespace report_test {

inline const host::output::Block* find_block(const std::string& template_path, int nth = 0) {
  for (const auto& b : host::output::emitted_blocks())
    if (b.template_path == template_path && nth-- == 0) return &b;
  return nullptr;
}
inline const host::output::Block* find_named(const std::string& name) {
  for (const auto& b : host::output::emitted_blocks())
    if (b.name == name) return &b;
  return nullptr;
}
inline int column_index(const host::output::Block& b, const std::string& name) {
  for (size_t i = 0; i < b.columns.size(); ++i)
    if (b.columns[i].name == name) return static_cast<int>(i);
  return -1;
}
inline double number(const host::output::Block& b, size_t row, const std::string& column) {
  const int i = column_index(b, column);
  if (i < 0 || row >= b.rows.size()) return std::nan("");
  return b.rows[row][static_cast<size_t>(i)].as_number().value_or(std::nan(""));
}
inline std::string text(const host::output::Block& b, size_t row, const std::string& column) {
  const int i = column_index(b, column);
  if (i < 0 || row >= b.rows.size()) return "<none>";
  return b.rows[row][static_cast<size_t>(i)].as_text();
}
inline bool logged(int32_t catalogue, int32_t number) {
  for (const auto& e : host::log::entries())
    if (e.catalogue == catalogue && e.number == number) return true;
  return false;
}

// Relative agreement to 1e-6.
#define EXPECT_REL(actual, expected) EXPECT_NEAR((actual), (expected), 1e-6 * std::fabs(expected) + 1e-12)

// The fit tables as the output set-up defines them: FitStatistics,
// GlobalTests, GlobalScore and the Type 3 table.
void define_fit_tables(ProcedureContext* c);

struct BirthWeight {
  // extra_duplicate: a sixth column equal to lwt (a linear dependency).
  explicit BirthWeight(bool duplicate = false);
  ProcedureContext* c() { return harness->context(); }
  std::unique_ptr<fit_test::Harness> harness;
  names_test::SpecFixture spec;
  std::vector<std::string> names;
};

}  // namespace report_test
