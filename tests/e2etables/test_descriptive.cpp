// End to end through vrel: the descriptive tables of the data pass on a
// labelled data set (ModelInfo's label column, the SimpleStatistics label
// column, ClassLevelInfo and ClassFreq limited to the CLASS variables the
// model uses, the CLASSLIST form), the log messages on response options that
// are ignored, and the message on a BY group that OUTMODEL= cannot store.
// Frequencies by hand from described.csv.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_json::Value;
using qor_programs::column;
using qor_programs::find_row;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

int log_count(const Report& r, int number, const std::string& severity) {
  int n = 0;
  const Value& log = r.json["log"];
  for (size_t i = 0; i < log.size(); ++i)
    n += static_cast<int>(log[i]["catalogue"].number) == 372 && static_cast<int>(log[i]["number"].number) == number &&
         log[i]["severity"].text == severity;
  return n;
}

// The first table of that name in a step.
const Value* step_table(const Report& r, const std::string& name, int step) {
  for (const Value* t : r.tables(name))
    if (static_cast<int>((*t)["step"].number) == step) return t;
  return nullptr;
}

class Described : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    report_ = new Report(qor_programs::run_program("tests/e2etables/described.vrel", "tests/e2etables"));
  }
  static void TearDownTestSuite() { delete report_; }
  static Report* report_;
};
Report* Described::report_ = nullptr;

TEST_F(Described, ModelInfoHasALabelColumnForLabelledDataAndVariables) {
  const Report& r = *report_;
  ASSERT_EQ(r.exit_status, 1) << r.log;  // a step warns that EVENT= does not apply
  const Value* info = step_table(r, "ModelInfo", 0);
  ASSERT_NE(info, nullptr);
  ASSERT_GE(column(*info, "Value2"), 0);
  EXPECT_EQ(text(*info, find_row(*info, "Label1", "Data Set"), "Value2"), "Small labelled sample");
  EXPECT_EQ(text(*info, find_row(*info, "Label1", "Response Variable"), "Value2"), "Outcome observed");
  // Rows without a variable, and variables without a label, show a blank.
  EXPECT_EQ(text(*info, find_row(*info, "Label1", "Number of Response Levels"), "Value2"), "");
  const Value* ordinal = step_table(r, "ModelInfo", 2);
  ASSERT_NE(ordinal, nullptr);
  EXPECT_EQ(text(*ordinal, find_row(*ordinal, "Label1", "Response Variable"), "Value2"), "");
}

TEST_F(Described, SimpleStatisticsShowTheVariableLabel) {
  const Value* s = step_table(*report_, "SimpleStatistics", 0);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ((*s)["rows"].size(), 3u);  // y = 0, y = 1, total
  EXPECT_EQ(text(*s, 0, "Variable"), "x");
  EXPECT_EQ(text(*s, 0, "Label"), "Exposure in hours");
  EXPECT_EQ(text(*s, 1, "Label"), "");
  EXPECT_EQ(text(*s, 2, "ResponseValue"), "Total");
}

TEST_F(Described, ClassTablesListOnlyTheClassVariablesOfTheModel) {
  const Report& r = *report_;
  const Value* freq = step_table(r, "ClassFreq", 0);
  ASSERT_NE(freq, nullptr);
  ASSERT_EQ((*freq)["rows"].size(), 3u);  // g's three levels; h is in no effect
  EXPECT_EQ(text(*freq, 0, "Class"), "g");
  const double counts[3][3] = {{6, 6, 12}, {9, 3, 12}, {3, 9, 12}};
  for (size_t l = 0; l < 3; ++l) {
    EXPECT_EQ(number(*freq, l, "0"), counts[l][0]);
    EXPECT_EQ(number(*freq, l, "1"), counts[l][1]);
    EXPECT_EQ(number(*freq, l, "Total"), counts[l][2]);
  }
  const Value* levels = step_table(r, "ClassLevelInfo", 0);
  ASSERT_NE(levels, nullptr);
  EXPECT_EQ((*levels)["rows"].size(), 3u);
  EXPECT_EQ(find_row(*levels, "Value", "u"), -1);
  // CLASSLIST: one row per variable with its levels, and no design columns.
  const Value* list = step_table(r, "ClassLevelInfo", 1);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ((*list)["rows"].size(), 1u);
  EXPECT_EQ(text(*list, 0, "Class"), "g");
  EXPECT_EQ(text(*list, 0, "ValueList"), "a b c");
  EXPECT_EQ(column(*list, "X1"), -1);
}

TEST_F(Described, IgnoredResponseOptionsAreReported) {
  const Report& r = *report_;
  // EVENT= of an ordinal response (step 3), REF= of an ordinal response
  // (step 4) and REF= beside EVENT= (step 5).
  EXPECT_EQ(log_count(r, 313, "WARNING"), 1);
  EXPECT_NE(r.log.find("The EVENT= option does not apply to the CLOGIT link"), std::string::npos) << r.log;
  EXPECT_EQ(log_count(r, 583, "NOTE"), 2);
  EXPECT_EQ(log_count(r, 623, "NOTE"), 1);
}

// CLASSLIST stops listing levels where the line would pass 252 characters:
// 60 levels of 5 characters take 6 each, so 42 fit and "..." follows.
TEST(ClassList, ALongListEndsWithAnEllipsis) {
  const std::string dir = qor_test::make_temp_dir();
  {
    std::ofstream data(dir + "/many.csv");
    data << "g,y\n";
    for (int l = 1; l <= 60; ++l)
      for (int y = 0; y < 2; ++y) data << "lvl" << (l < 10 ? "0" : "") << l << "," << y << "\n";
    std::ofstream program(dir + "/many.vrel");
    program << "proc pelkanor data=many;\n   class g;\n   model y = g / classlist;\nrun;\n";
  }
  qor_test::run_vrel("--work " + dir + " --json " + dir + "/report.json " + dir + "/many.vrel");
  Report r;
  r.json = qor_json::parse(qor_test::read_file(dir + "/report.json"));
  std::filesystem::remove_all(dir);
  const Value& list = r.table("ClassLevelInfo");
  std::string expected;
  for (int l = 1; l <= 42; ++l) expected += "lvl" + std::string(l < 10 ? "0" : "") + std::to_string(l) + " ";
  expected += "...";
  EXPECT_EQ(text(list, 0, "ValueList"), expected);
}

TEST(OutmodelByGroup, AGroupThatIsNotAnalysedIsReported) {
  const std::string dir = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  std::filesystem::copy_file(root + "/tests/e2epass/byfail.csv", dir + "/byfail.csv");
  {
    std::ofstream program(dir + "/store.vrel");
    program << "proc pelkanor data=byfail outmodel=stored;\n   by grp;\n   model y = x;\nrun;\n";
  }
  const qor_test::RunResult run =
      qor_test::run_vrel("--work " + dir + " --json " + dir + "/report.json " + dir + "/store.vrel");
  Report r;
  r.json = qor_json::parse(qor_test::read_file(dir + "/report.json"));
  std::filesystem::remove_all(dir);
  EXPECT_EQ(run.exit_status, 2) << run.err;
  // Group 2 has one response level: it fails and is not stored.
  EXPECT_EQ(log_count(r, 51, "ERROR"), 1);
  EXPECT_EQ(log_count(r, 540, "WARNING"), 1);
}

}  // namespace
