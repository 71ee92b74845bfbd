// A genuine term of a dependence in small relative units keeps its place:
// x3_e = x1 + 10^-e x2 (e = 9..15, 300 rows written with 17 significant
// digits, tests/programs/data/small_terms.csv). Down to e = 14 the printed
// dependence holds x2 with lm's coefficient (within 3 of lm's standard
// errors; lm's t from 2e8 down to 1156, tests/reference/small_terms_reference.R
// and its .out), and a row on x2 alone is not estimable. At e = 15 the term
// is below four times the rounding of reading the column off the rows (about
// 2e-15 of it) and leaves; the row on x2 is then estimable. Either way the
// estimability of x2 follows the printed dependence.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::find_row;
using qor_programs::number;
using qor_programs::text;

struct Reference {
  int e;
  double coefficient, se;  // lm's coefficient of x2 and its standard error
};

// small_terms_reference.out
const Reference kReference[] = {{9, 9.99999999e-10, 4.87e-18},      {10, 9.999999096e-11, 7.235e-18},
                                {11, 1.000000471e-11, 6.761e-18},   {12, 1.000017627e-12, 1.178e-17},
                                {13, 9.999093101e-14, 9.161e-18},   {14, 9.991815986e-15, 8.645e-18},
                                {15, 1.006068171e-15, 5.817e-18}};

TEST(SmallTerms, AGenuineTermKeepsItsPlaceAndDecidesEstimability) {
  std::string program;
  for (const Reference& r : kReference)
    program += "proc pelkanor data=small_terms;\n  model y(event='1') = x1 x2 x3_" + std::to_string(r.e) +
               ";\n  estimate 'x2' x2 1;\nrun;\n";
  const auto run = qor_programs::run_in_fresh_work(program, {"small_terms.csv"}, {});
  const auto& report = run.report;
  const auto equations = report.tables("Linear");
  const auto estimates = report.tables("Estimate");
  ASSERT_EQ(equations.size(), 7u) << report.log;
  ASSERT_EQ(estimates.size(), 7u) << report.log;
  for (size_t k = 0; k < 7; ++k) {
    const Reference& r = kReference[k];
    const std::string where = "e = " + std::to_string(r.e);
    const auto& e = *equations[k];
    ASSERT_EQ(text(e, 0, "Term"), "x3_" + std::to_string(r.e)) << where;
    EXPECT_GE(find_row(e, "Term", "x1"), 0) << where;
    const int x2 = find_row(e, "Term", "x2");
    const double estimate = number(*estimates[k], 0, "Estimate");
    if (r.e <= 14) {
      ASSERT_GE(x2, 0) << where;
      EXPECT_NEAR(number(e, static_cast<size_t>(x2), "Coefficient"), r.coefficient, 3 * r.se) << where;
    } else {
      EXPECT_LT(x2, 0) << where;
    }
    // x2 alone is estimable exactly when the dependence does not hold it.
    EXPECT_EQ(std::isnan(estimate), x2 >= 0) << where;
  }
}

}  // namespace
