// A numeric CLASS variable whose levels differ between BY groups: each
// group maps its rows to its own levels (2 is the second level of the first
// group and the first of the second, where 2.00000000001 shows as 2).
// Expected values: R, tests/reference/by_value_levels.R.
#include <string>

#include "tests/programs/program_support.h"

using namespace qor_programs;

TEST(ValueLevels, EachByGroupMapsValuesToItsOwnLevels) {
  const Report r = run_program("tests/programs/by_value_levels.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  struct Row {
    double estimate, se;
  };
  const std::vector<Row> expected[2] = {
      {{-0.69314718056, 1.22474487139}, {0.69314718056, 1.58113883008}, {1.09861228867, 1.52752523165}},
      {{1.09861228867, 1.15470053838}, {-1.79175946923, 1.44337567297}},
  };
  for (size_t g = 0; g < 2; ++g) {
    ASSERT_EQ((*estimates[g])["rows"].size(), expected[g].size()) << "group " << g + 1;
    for (size_t k = 0; k < expected[g].size(); ++k) {
      const std::string what = "group " + std::to_string(g + 1) + " parameter " + std::to_string(k);
      expect_close(number(*estimates[g], k, "Estimate"), expected[g][k].estimate, what);
      expect_close(number(*estimates[g], k, "StdErr"), expected[g][k].se, what + " se");
    }
  }
  const auto levels = r.tables("ClassLevelInfo");
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ((*levels[1])["rows"].size(), 2u);
}
