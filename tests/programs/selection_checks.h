// Checks shared by the effect-selection programs: the tables a program step
// made, and the rows of its Model Building Summary.
#pragma once

#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace qor_programs {

// The tables of that name made by the program's step `step` (0-based).
inline std::vector<const qor_json::Value*> in_step(const Report& r, const std::string& name, int step) {
  std::vector<const qor_json::Value*> found;
  for (const qor_json::Value* t : r.tables(name))
    if (static_cast<int>((*t)["step"].number) == step) found.push_back(t);
  return found;
}

struct SummaryRow {
  const char* effect;
  int df;
  int in_model;
  double chisq;
  double p;
};

// Summary rows of one program step; `stat_column` is the statistic's column.
inline void expect_summary(const Report& r, int step, const char* effect_column, const char* stat_column,
                           const std::vector<SummaryRow>& rows) {
  const auto summaries = in_step(r, "ModelBuildingSummary", step);
  ASSERT_EQ(summaries.size(), 1u) << "step " << step;
  const auto& t = *summaries[0];
  ASSERT_EQ(t["rows"].size(), rows.size()) << "step " << step;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string what = "step " + std::to_string(step) + " row " + std::to_string(i + 1);
    EXPECT_EQ(text(t, i, effect_column), rows[i].effect) << what;
    EXPECT_EQ(number(t, i, "DF"), rows[i].df) << what;
    EXPECT_EQ(number(t, i, "NumberInModel"), rows[i].in_model) << what;
    expect_close(number(t, i, stat_column), rows[i].chisq, what + " chi-square");
    expect_close(number(t, i, "ProbChiSq"), rows[i].p, what + " p-value");
  }
}

struct FastRow {
  const char* effect;
  int df;
  double chisq, p, residual;
  int residual_df;
  double residual_p;
};

// The rows of a FastElimination table.
inline void expect_fast_rows(const qor_json::Value& t, const std::vector<FastRow>& rows) {
  ASSERT_EQ(t["rows"].size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(text(t, i, "Effect"), rows[i].effect);
    EXPECT_EQ(number(t, i, "DF"), rows[i].df);
    expect_close(number(t, i, "ChiSq"), rows[i].chisq, rows[i].effect);
    expect_close(number(t, i, "ProbChiSq"), rows[i].p, rows[i].effect);
    expect_close(number(t, i, "ResidualChiSq"), rows[i].residual, rows[i].effect);
    EXPECT_EQ(number(t, i, "ResidualDF"), rows[i].residual_df);
    expect_close(number(t, i, "ProbResidualChiSq"), rows[i].residual_p, rows[i].effect);
  }
}

}  // namespace qor_programs
