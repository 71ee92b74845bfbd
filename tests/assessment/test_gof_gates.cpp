// Gates and footnotes of the goodness-of-fit output: the further tests are
// refused for separated data when NOCHECK kept the fit from looking for
// separation, and a Williams fit's table says which weights it used.
#include <gtest/gtest.h>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::Report;

int logged(const Report& r, int number) {
  int n = 0;
  for (size_t i = 0; i < r.json["log"].size(); ++i)
    n += static_cast<int>(r.json["log"][i]["catalogue"].number) == 372 &&
         static_cast<int>(r.json["log"][i]["number"].number) == number;
  return n;
}

TEST(GofGates, SeparatedDataUnderNocheckGetNoFurtherTests) {
  const Report r = qor_programs::run_program("tests/assessment/gates/nocheck.vrel", "tests/assessment/gates");
  EXPECT_EQ(logged(r, 1348), 1) << r.log;
  EXPECT_EQ(logged(r, 1347), 0) << "the fit converged";
  EXPECT_TRUE(r.tables("GoodnessOfFit").empty());
}

TEST(GofGates, WilliamsTableNamesItsWeights) {
  const Report r = qor_programs::run_program("tests/assessment/williams_gof.vrel", "examples");
  const auto& gof = r.table("GoodnessOfFit");
  const auto& notes = gof["footnotes"];
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].text, "Number of events/trials observations: 8");
  EXPECT_EQ(notes[1].text, "The statistics are computed with the Williams weights.");
}

}  // namespace
