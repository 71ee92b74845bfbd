// End to end through vrel: a CLASS level with no used observations. The
// parameter table is followed by a note per empty level and, when the empty
// level is the reference of EFFECT or REFERENCE coding, by a warning that
// raises the step status; the odds ratios compare each level with the last
// level that has observations, so they are the same under both codings.
// Expected odds ratios and Wald limits: tests/reference/empty_level_reference.R
// (output in empty_level_reference.out).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_json::Value;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

// Note texts of one step, in order.
std::vector<std::string> step_notes(const Report& r, int step) {
  std::vector<std::string> found;
  const Value& all = r.json["notes"];
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i]["kind"].text == "note" && static_cast<int>(all[i]["step"].number) == step)
      found.push_back(all[i]["text"].text);
  return found;
}

int count_containing(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

int log_count(const Report& r, int number) {
  int n = 0;
  const Value& log = r.json["log"];
  for (size_t i = 0; i < log.size(); ++i)
    n += static_cast<int>(log[i]["catalogue"].number) == 372 && static_cast<int>(log[i]["number"].number) == number;
  return n;
}

struct OddsCase {
  const char* effect;
  double ratio, lower, upper;
};

TEST(EmptyClassLevel, OddsRatiosAgainstTheLastLevelWithObservationsAndNotes) {
  const Report r = qor_programs::run_program("tests/e2etables/emptylevel.vrel", "tests/e2etables");
  ASSERT_EQ(r.json["steps"].size(), 3u) << r.log;
  const auto odds = r.tables("OddsRatios");
  ASSERT_EQ(odds.size(), 3u) << r.log;
  // Steps 1 (EFFECT) and 2 (REFERENCE): the empty reference c is replaced
  // by b, R's "a vs b"; step 3 (reference a): "b vs a", and no row for c.
  const OddsCase expected[3] = {{"g a vs b", 4.3793849570041, 0.880878874646927, 21.7725877571091},
                                {"g a vs b", 4.3793849570041, 0.880878874646927, 21.7725877571091},
                                {"g b vs a", 0.228342566323307, 0.045929313095706, 1.13522985824903}};
  for (int s = 0; s < 3; ++s) {
    const Value& t = *odds[s];
    ASSERT_EQ(t["rows"].size(), 2u) << "step " << s;  // the g row and x
    EXPECT_EQ(text(t, 0, "Effect"), expected[s].effect) << "step " << s;
    EXPECT_NEAR(number(t, 0, "OddsRatioEst"), expected[s].ratio, 1e-6 * expected[s].ratio) << "step " << s;
    EXPECT_NEAR(number(t, 0, "LowerCL"), expected[s].lower, 1e-6 * expected[s].lower) << "step " << s;
    EXPECT_NEAR(number(t, 0, "UpperCL"), expected[s].upper, 1e-6 * expected[s].upper) << "step " << s;
    EXPECT_EQ(text(t, 1, "Effect"), "x");
  }
  // Every step names the empty level once.
  const std::string empty = "CLASS variable g has no observations at level c.";
  for (int s = 0; s < 3; ++s) EXPECT_EQ(count_containing(step_notes(r, s), empty), 1) << "step " << s;
  EXPECT_EQ(log_count(r, 634), 3);
  // The empty reference level is a warning under both codings; an empty
  // level that is not the reference is not.
  EXPECT_EQ(count_containing(step_notes(r, 0), "EFFECT-coded parameters of g"), 1);
  EXPECT_EQ(count_containing(step_notes(r, 1), "REFERENCE-coded parameters of g"), 1);
  EXPECT_EQ(count_containing(step_notes(r, 2), "reference level"), 0);
  EXPECT_EQ(log_count(r, 636), 1);
  EXPECT_EQ(log_count(r, 637), 1);
  EXPECT_EQ(static_cast<int>(r.json["steps"][0]["status"].number), 4);
  EXPECT_EQ(static_cast<int>(r.json["steps"][1]["status"].number), 4);
  EXPECT_EQ(static_cast<int>(r.json["steps"][2]["status"].number), 0);
  EXPECT_EQ(r.exit_status, 1);
}

}  // namespace
