// End-to-end tests of the plot requests of the model-building driver: a
// group with more observations than PLOTS(MAXPOINTS=) gets no influence
// graphics and a message saying why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::Report;

TEST(PlotLimits, InfluenceGraphicsStopAtMaxpoints) {
  const Report r = qor_programs::run_program("tests/selection/maxpoints.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  std::vector<std::vector<std::string>> by_step(3);
  for (size_t i = 0; i < r.json["graphs"].size(); ++i) {
    const auto& g = r.json["graphs"][i];
    const auto step = static_cast<size_t>(g["step"].number);
    if (step < by_step.size()) by_step[step].push_back(g["name"].text);
  }
  EXPECT_TRUE(by_step[0].empty());
  EXPECT_TRUE(by_step[1].empty());
  EXPECT_FALSE(by_step[2].empty());
  int limits = 0;
  for (size_t i = 0; i < r.json["log"].size(); ++i) limits += r.json["log"][i]["number"].number == 2010;
  EXPECT_EQ(limits, 2) << r.log;
  EXPECT_NE(r.log.find("MAXPOINTS=100"), std::string::npos) << r.log;
}

}  // namespace
