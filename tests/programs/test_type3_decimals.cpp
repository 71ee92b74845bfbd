// Type 3 of a GLM-coded interaction beside 40 aliased derived columns does
// not depend on the decimals the derived columns are stored with, when the
// fit does not: c1 and c2 of 12 levels each, x, and v_d = m_d x plus 1-3
// cell indicators times 0.25-2 (tests/programs/data/type3_decimals.csv holds
// y, c1, c2 and x, 1,000 rows; the v columns are written here). At 7 and 8
// decimals each v is exact, at 6 and 5 decimals it is rounded; the fit keeps
// the same parameters with the same estimates in all four, so c1, c2 and
// c1*c2 must give the same DF and chi-squares. (The elimination once took as
// pivot the first entry beyond its rounding, a residue of 1e-9 at 6 decimals,
// whose inverse swamped the row: c1 moved in the third digit.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::find_row;
using qor_programs::number;

struct Cell {
  const char* c1;
  const char* c2;
  double coefficient;
};
struct Derived {
  double multiplier;  // of x
  std::vector<Cell> cells;
};

const std::vector<Derived> kDerived = {
    {1.5, {{"L00", "M03", 2.0}}},
    {1, {{"L10", "M11", 1.25}}},
    {1, {{"L11", "M08", 1.75}}},
    {2, {{"L02", "M03", 1.5}}},
    {2, {{"L07", "M04", 1.75}}},
    {1, {{"L09", "M10", 1.5}}},
    {1.5, {{"L09", "M07", 0.75}, {"L04", "M04", 1.5}, {"L03", "M02", 2.0}}},
    {2, {{"L07", "M06", 0.5}}},
    {1, {{"L04", "M06", 1.5}, {"L06", "M06", 0.75}}},
    {0.5, {{"L02", "M08", 1.5}}},
    {0.5, {{"L08", "M09", 2.0}, {"L00", "M01", 0.25}}},
    {1.5, {{"L02", "M05", 1.5}}},
    {2, {{"L07", "M07", 1.25}}},
    {2, {{"L09", "M02", 0.75}}},
    {0.5, {{"L04", "M06", 0.25}, {"L06", "M00", 0.5}, {"L04", "M01", 1.25}}},
    {1, {{"L01", "M03", 0.5}}},
    {1, {{"L10", "M01", 1.5}, {"L01", "M00", 2.0}, {"L01", "M05", 0.5}}},
    {2, {{"L04", "M06", 1.0}, {"L10", "M02", 0.75}, {"L09", "M06", 1.25}}},
    {1.5, {{"L06", "M10", 1.25}}},
    {2, {{"L03", "M00", 0.5}, {"L09", "M09", 1.5}}},
    {1.5, {{"L00", "M00", 2.0}}},
    {2, {{"L00", "M04", 2.0}}},
    {1.5, {{"L05", "M07", 1.0}, {"L01", "M08", 0.75}, {"L05", "M06", 1.0}}},
    {0.5, {{"L02", "M03", 1.75}}},
    {2, {{"L03", "M02", 0.75}, {"L07", "M10", 1.5}}},
    {1.5, {{"L11", "M06", 2.0}, {"L11", "M03", 1.75}, {"L09", "M04", 0.5}}},
    {2, {{"L05", "M11", 2.0}, {"L06", "M00", 1.0}, {"L10", "M10", 2.0}}},
    {2, {{"L06", "M11", 0.25}}},
    {2, {{"L09", "M03", 1.0}}},
    {1.5, {{"L02", "M09", 2.0}, {"L06", "M08", 1.75}, {"L07", "M03", 0.5}}},
    {0.5, {{"L07", "M11", 2.0}}},
    {0.5, {{"L10", "M07", 1.5}, {"L10", "M01", 0.25}, {"L02", "M11", 1.5}}},
    {1, {{"L02", "M03", 2.0}}},
    {2, {{"L04", "M02", 0.5}, {"L07", "M07", 0.5}, {"L02", "M11", 1.25}}},
    {1.5, {{"L02", "M07", 2.0}}},
    {1.5, {{"L00", "M11", 1.75}, {"L03", "M05", 0.5}}},
    {1, {{"L00", "M08", 1.0}, {"L07", "M03", 1.5}, {"L11", "M08", 1.0}}},
    {0.5, {{"L00", "M08", 0.75}, {"L06", "M05", 2.0}, {"L06", "M01", 1.5}}},
    {1.5, {{"L07", "M03", 1.25}, {"L07", "M05", 1.25}}},
    {0.5, {{"L01", "M09", 0.5}, {"L04", "M09", 1.5}}},
};

std::string data_with_decimals(int decimals) {
  std::ifstream in(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/type3_decimals.csv");
  std::string line, out;
  std::getline(in, line);
  out = line;
  for (size_t d = 0; d < kDerived.size(); ++d) out += ",v" + std::to_string(d);
  out += "\n";
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string y, c1, c2, x;
    std::getline(fields, y, ',');
    std::getline(fields, c1, ',');
    std::getline(fields, c2, ',');
    std::getline(fields, x, ',');
    out += line;
    for (const Derived& v : kDerived) {
      double value = v.multiplier * std::stod(x);
      for (const Cell& cell : v.cells)
        if (c1 == cell.c1 && c2 == cell.c2) value += cell.coefficient;
      char text[64];
      std::snprintf(text, sizeof text, ",%.*f", decimals, value);
      out += text;
    }
    out += "\n";
  }
  return out;
}

TEST(Type3Decimals, DerivedColumnsStoredWithFewerDecimalsKeepTheTests) {
  std::string model = "c1 c2 c1*c2 x";
  for (size_t d = 0; d < kDerived.size(); ++d) model += " v" + std::to_string(d);
  const int kDecimals[] = {8, 7, 6, 5};
  std::map<std::string, std::string> files;
  std::string program;
  for (const int decimals : kDecimals) {
    const std::string name = "v" + std::to_string(decimals);
    files[name + ".csv"] = data_with_decimals(decimals);
    program += "proc pelkanor data=" + name + ";\n  class c1 c2 / param=glm;\n  model y(event='1') = " + model +
               ";\nrun;\n";
  }
  const auto run = qor_programs::run_in_fresh_work(program, {}, files);
  const auto tests = run.report.tables("ModelANOVA");
  const auto estimates = run.report.tables("ParameterEstimates");
  ASSERT_EQ(tests.size(), 4u) << run.report.log;
  ASSERT_EQ(estimates.size(), 4u) << run.report.log;
  const auto& exact = *tests[0];
  for (size_t k = 1; k < 4; ++k) {
    const std::string where = std::to_string(kDecimals[k]) + " decimals";
    // The same fit: the same parameters kept, the same estimates.
    ASSERT_EQ((*estimates[k])["rows"].size(), (*estimates[0])["rows"].size()) << where;
    for (size_t r = 0; r < (*estimates[0])["rows"].size(); ++r) {
      EXPECT_EQ(number(*estimates[k], r, "DF"), number(*estimates[0], r, "DF")) << where << " row " << r;
      const double b = number(*estimates[0], r, "Estimate");
      if (!std::isnan(b)) {
        EXPECT_NEAR(number(*estimates[k], r, "Estimate"), b, 1e-6 * (1 + std::fabs(b))) << where;
      }
    }
    for (const char* effect : {"c1", "c2", "c1*c2"}) {
      const int at = find_row(exact, "Effect", effect), here = find_row(*tests[k], "Effect", effect);
      ASSERT_GE(at, 0) << effect;
      ASSERT_GE(here, 0) << where << " " << effect;
      EXPECT_EQ(number(*tests[k], static_cast<size_t>(here), "DF"), number(exact, static_cast<size_t>(at), "DF"))
          << where << " " << effect;
      const double chi = number(exact, static_cast<size_t>(at), "WaldChiSq");
      EXPECT_NEAR(number(*tests[k], static_cast<size_t>(here), "WaldChiSq"), chi, 1e-5 * chi) << where << " " << effect;
    }
  }
}

}  // namespace
