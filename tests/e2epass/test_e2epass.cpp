// End-to-end tests of the data pass and of the procedure run through the
// runner: vrel runs the small programs and CSV files of this folder with
// --json, and the report's tables, notes, log entries (catalogue, number)
// and statuses are checked. Counts of observations come from the data files
// by hand (each file's comment line in the program says what is left out);
// weighted simple statistics and CLASS-by-response totals come from R:
// tests/reference/pass_reference.R, section "End-to-end data pass" (output
// lines "e2epass ..." in pass_reference.out).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_json::Value;
using qor_programs::find_row;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

Report run(const std::string& program) { return qor_programs::run_program("tests/e2epass/" + program, "tests/e2epass"); }

// The host's catalogue text 372/number with its one %d filled: the note
// lines carry no number, so they are matched against the message they must
// have been made from.
std::string catalogue_note(int number, int count) {
  std::ifstream in(std::string(QOR_SOURCE_DIR) + "/host/log/catalogues/372.txt");
  std::string line;
  const std::string key = std::to_string(number) + " ";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string t = line.substr(key.size());
    const size_t at = t.find("%d");
    if (at != std::string::npos) t.replace(at, 2, std::to_string(count));
    return t;
  }
  ADD_FAILURE() << "no catalogue text 372/" << number;
  return "";
}

// The note lines of one BY group (by value as text; "" for a run without BY).
std::vector<std::string> notes(const Report& r, const std::string& by_value = "") {
  std::vector<std::string> found;
  const Value& all = r.json["notes"];
  for (size_t i = 0; i < all.size(); ++i) {
    const Value& n = all[i];
    if (n["kind"].text != "note") continue;
    const Value& by = n["by"];
    std::string value;
    if (!by.is_null() && by.size() > 0) {
      const Value& v = by.members.front().second;
      value = v.kind == Value::kNumber ? std::to_string(static_cast<int>(v.number)) : v.text;
    }
    if (value == by_value) found.push_back(n["text"].text);
  }
  return found;
}

// Number of log entries with this catalogue and number (and severity when given).
int logged(const Report& r, int catalogue, int number, const std::string& severity = "") {
  int count = 0;
  const Value& log = r.json["log"];
  for (size_t i = 0; i < log.size(); ++i)
    if (static_cast<int>(log[i]["catalogue"].number) == catalogue && static_cast<int>(log[i]["number"].number) == number &&
        (severity.empty() || log[i]["severity"].text == severity))
      ++count;
  return count;
}

int severities(const Report& r, const std::string& severity) {
  int count = 0;
  for (size_t i = 0; i < r.json["log"].size(); ++i) count += r.json["log"][i]["severity"].text == severity;
  return count;
}

double nobs(const Value& t, const char* label) { return number(t, find_row(t, "Label", label), "N"); }

int by_value(const Value& table) { return static_cast<int>(table["by"]["grp"].number); }

// The tables of one BY group, by name, in output order.
std::vector<std::string> group_tables(const Report& r, int group) {
  std::vector<std::string> names;
  const Value& all = r.json["tables"];
  for (size_t i = 0; i < all.size(); ++i)
    if (!all[i]["by"].is_null() && by_value(all[i]) == group) names.push_back(all[i]["name"].text);
  return names;
}

void expect_close(double actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, 1e-12 * std::fmax(1.0, std::fabs(expected))) << what;
}

// ---- single-trial response with FREQ, WEIGHT and a CLASS variable ----------
// pass.csv: 18 observations; 4 lack the response, x, z or g; 4 more have a
// frequency of 0 or -1, a weight of 0 or a missing weight.
TEST(DataPass, CountsAndReasonsWithFreqAndWeight) {
  const Report r = run("pass.vrel");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.step_status(), 0);

  const Value& n = r.table("NObs");
  // "e2epass read ... / freq read ... weight read ..." lines.
  const struct { const char* label; double value; } kCounts[] = {
      {"Number of Observations Read", 18}, {"Number of Observations Used", 10}, {"Sum of Frequencies Read", 21},
      {"Sum of Frequencies Used", 15},     {"Sum of Weights Read", 21.5},      {"Sum of Weights Used", 17.5}};
  for (const auto& k : kCounts) EXPECT_EQ(nobs(n, k.label), k.value) << k.label;

  // Missing values and non-positive frequencies or weights are counted apart.
  const std::vector<std::string> expected = {catalogue_note(663, 4), catalogue_note(667, 4)};
  EXPECT_EQ(notes(r), expected);

  const Value& info = r.table("ModelInfo");
  EXPECT_EQ(text(info, find_row(info, "Label1", "Frequency Variable"), "Value1"), "f");
  EXPECT_EQ(text(info, find_row(info, "Label1", "Weight Variable"), "Value1"), "w");
  EXPECT_EQ(text(info, find_row(info, "Label1", "Number of Response Levels"), "Value1"), "3");

  // "e2epass level ..." lines: frequency and frequency x weight per level.
  const Value& profile = r.table("ResponseProfile");
  const struct { const char* level; double freq, weight; } kLevels[] = {{"a", 6, 8.5}, {"b", 6, 5.5}, {"c", 3, 3.5}};
  ASSERT_EQ(profile["rows"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(number(profile, i, "OrderedValue"), static_cast<double>(i + 1));
    EXPECT_EQ(text(profile, i, "Outcome"), kLevels[i].level);
    EXPECT_EQ(number(profile, i, "Count"), kLevels[i].freq) << kLevels[i].level;
    EXPECT_EQ(number(profile, i, "TotalWeight"), kLevels[i].weight) << kLevels[i].level;
  }

  const Value& levels = r.table("ClassLevelInfo");
  EXPECT_EQ(text(levels, 0, "Class"), "g");
  EXPECT_EQ(number(levels, find_row(levels, "Value", "u"), "X1"), 1);
  EXPECT_EQ(number(levels, find_row(levels, "Value", "v"), "X1"), -1);
}

// The Outcome column is labelled by the response's name; the listing
// right-aligns an unformatted numeric response's short name over 8
// characters (as its values are), while the JSON label carries no blanks.
TEST(DataPass, ResponseProfileOutcomeIsLabelledByTheResponse) {
  const Report r = run("profile.vrel");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  EXPECT_NE(r.listing.find("Ordered Value         y  Total Frequency"), std::string::npos) << r.listing;
  const auto profiles = r.tables("ResponseProfile");
  const std::vector<std::string> labels = {"y", "indicator9", "t", "s"};
  const std::vector<std::string> first = {"0", "0", "no", "0.0"};
  ASSERT_EQ(profiles.size(), labels.size());
  for (size_t s = 0; s < labels.size(); ++s) {
    const Value& p = *profiles[s];
    EXPECT_EQ(p["columns"][1]["name"].text, "Outcome");
    EXPECT_EQ(p["columns"][1]["label"].text, labels[s]);
    EXPECT_EQ(p["columns"][2]["label"].text, "Total Frequency");
    EXPECT_EQ(p["columns"].size(), 3u);  // no weights, no TotalWeight
    EXPECT_EQ(text(p, 0, "Outcome"), first[s]) << labels[s];
  }
}

TEST(DataPass, ValuesOutsideTheLevelsKeepTheirInnerBlanks) {
  const Report r = run("blank.vrel");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const Value& profile = r.table("ResponseProfile");
  const int row = find_row(profile, "Outcome", "not bad");
  ASSERT_GE(row, 0) << r.listing;
  EXPECT_EQ(number(profile, static_cast<size_t>(row), "OrderedValue"), -1);
  EXPECT_EQ(text(profile, 0, "Outcome"), "high");
}

TEST(DataPass, NoBinningNeedsOneResponseFunction) {
  const Report r = run("binwidth.vrel");
  ASSERT_EQ(r.json["steps"].size(), 2u) << r.log;
  EXPECT_EQ(r.json["steps"][0]["status"].number, 3000) << r.log;
  EXPECT_EQ(r.json["steps"][1]["status"].number, 0) << r.log;
  EXPECT_NE(r.log.find("BINWIDTH=0 cannot be used when the model has more than one response function."),
            std::string::npos) << r.log;
  EXPECT_EQ(r.tables("ParameterEstimates").size(), 1u);
}

TEST(DataPass, ARocPlotWaivesTheBinningRuleOnlyBeforeAGroupIsRead) {
  const Report r = run("binwidth_by.vrel");
  ASSERT_EQ(r.json["steps"].size(), 1u) << r.log;
  EXPECT_EQ(r.step_status(), 3000) << r.log;
  EXPECT_EQ(logged(r, 372, 1000, "ERROR"), 1) << r.log;
  // The first group is fitted; the second stops the step.
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 1u) << r.log;
  EXPECT_EQ(by_value(*estimates[0]), 1);
  EXPECT_EQ(r.json["steps"][0]["by"].size(), 2u);
}

TEST(DataPass, AnEffectListedTwiceInASlopesListStopsTheStep) {
  const Report r = run("slopes_twice.vrel");
  ASSERT_EQ(r.json["steps"].size(), 2u) << r.log;
  EXPECT_EQ(r.json["steps"][0]["status"].number, 3000) << r.log;
  // The second step is fitted; its cumulative predictors cross for some
  // observations, which it says with a warning.
  EXPECT_EQ(r.json["steps"][1]["status"].number, 4) << r.log;
  EXPECT_EQ(r.tables("ParameterEstimates").size(), 1u);
  EXPECT_NE(r.log.find("The effect x is listed twice in UNEQUALSLOPES."), std::string::npos) << r.log;
}

TEST(DataPass, SimpleStatisticsByResponseAgainstWeightedR) {
  const Report r = run("pass.vrel");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // "e2epass x|z level": mean, standard deviation, minimum, maximum.
  struct Stat {
    const char* response;
    double mean, sd, min, max;
  };
  const Stat kX[] = {
      {"a", 1.3529411764705883, 0.73091401280701063, 0.5, 2.4},
      {"b", 3.0181818181818185, 0.85769246448617209, 2, 4},
      {"c", 1.5142857142857145, 0.6611677980232078, 1, 2.2},
      {"Total", 1.9085714285714286, 1.1072396271073099, 0.5, 4}};
  const Stat kZ[] = {
      {"a", 9.5294117647058822, 1.8502781984784629, 7, 12},
      {"b", 13.181818181818182, 1.2504544628399563, 12, 15},
      {"c", 9.4285714285714288, 2.2200386097028648, 8, 12},
      {"Total", 10.657142857142857, 2.4776552444204345, 7, 15}};
  const Value& s = r.table("SimpleStatistics");
  ASSERT_EQ(s["rows"].size(), 8u);
  EXPECT_EQ(text(s, 0, "Variable"), "x");
  EXPECT_EQ(text(s, 4, "Variable"), "z");
  for (size_t i = 0; i < 4; ++i) {
    for (const auto& [row, k] : {std::pair<size_t, Stat>{i, kX[i]}, std::pair<size_t, Stat>{i + 4, kZ[i]}}) {
      const std::string what = text(s, 4 * (row / 4), "Variable") + " " + k.response;
      EXPECT_EQ(text(s, row, "ResponseValue"), k.response) << what;
      expect_close(number(s, row, "Mean"), k.mean, what + " mean");
      expect_close(number(s, row, "StdDev"), k.sd, what + " sd");
      EXPECT_EQ(number(s, row, "Minimum"), k.min) << what;
      EXPECT_EQ(number(s, row, "Maximum"), k.max) << what;
    }
  }

  // "e2epass class freq / weight": level g by response, used observations.
  const struct { const char* table; double u[4], v[4]; } kClass[] = {
      {"ClassFreq", {4, 2, 1, 7}, {2, 4, 2, 8}}, {"ClassWgt", {4.5, 2, 1.5, 8}, {4, 3.5, 2, 9.5}}};
  for (const auto& k : kClass) {
    const Value& t = r.table(k.table);
    const int u = find_row(t, "Value", "u"), v = find_row(t, "Value", "v");
    ASSERT_GE(u, 0);
    ASSERT_GE(v, 0);
    const char* columns[] = {"a", "b", "c", "Total"};
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(number(t, u, columns[c]), k.u[c]) << k.table << " u " << columns[c];
      EXPECT_EQ(number(t, v, columns[c]), k.v[c]) << k.table << " v " << columns[c];
    }
  }
}

// The line of the listing after `title` whose trimmed text starts with `start`.
std::string listing_line(const Report& r, const std::string& title, const std::string& start) {
  size_t at = r.listing.find(title);
  if (at == std::string::npos) return "";
  for (int i = 0; i < 12 && at != std::string::npos; ++i) {
    const size_t next = r.listing.find('\n', at);
    at = next == std::string::npos ? next : next + 1;
    if (at == std::string::npos) break;
    std::string line = r.listing.substr(at, r.listing.find('\n', at) - at);
    const size_t b = line.find_first_not_of(' ');
    if (b != std::string::npos && line.compare(b, start.size(), start) == 0) return line.substr(b);
  }
  return "";
}

// wtotals.csv: level totals of weight 7, 4.5 and 2.5 (frequency x weight of
// the used rows), g = u row of the weights 3, 1, 1.5 and 5.5. The listing
// shows as many decimals as the least round of them needs.
TEST(DataPass, WeightTotalsAreListedWithTheirDecimals) {
  const Report r = run("wtotals.vrel");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const Value& profile = r.table("ResponseProfile");
  EXPECT_EQ(number(profile, 0, "TotalWeight"), 7);
  EXPECT_EQ(number(profile, 1, "TotalWeight"), 4.5);
  EXPECT_EQ(number(profile, 2, "TotalWeight"), 2.5);
  const std::string b = listing_line(r, "Response Profile", "2  b");
  EXPECT_EQ(b.substr(b.find_last_not_of(' ') - 2, 3), "4.5") << b;
  const std::string u = listing_line(r, "Class Level Weights by Response", "g");
  EXPECT_NE(u.find(" 1.5 "), std::string::npos) << u;
  EXPECT_EQ(u.substr(u.find_last_not_of(' ') - 2, 3), "5.5") << u;
}

// trials.csv: 12 observations; 3 with a missing events, trials or x value,
// 3 with invalid pairs (12 of 10, -1 of 10, 2 of 0); the 6 used ones hold 24
// events in 61 trials. Skipped pairs add events + max(trials - events, 0)
// (0 for a missing part) to the frequencies read: 12 + 0 + 4 + 11 + 2 + 8.
// Counts that cannot be are a WARNING in the log, with their reasons and
// the first such row.
TEST(DataPass, EventsTrialsInvalidPairsAreCountedApart) {
  const Report r = run("trials.vrel");
  ASSERT_EQ(r.exit_status, 1) << r.log;
  EXPECT_NE(r.log.find("WARNING: Observations not used because their events/trials values cannot be counts (events "
                       "greater than trials, events below 0): 3; the first is observation 3, r=12 and n=10."),
            std::string::npos)
      << r.log;
  const Value& n = r.table("NObs");
  const struct { const char* label; double value; } kCounts[] = {{"Number of Observations Read", 12},
                                                                 {"Number of Observations Used", 6},
                                                                 {"Sum of Frequencies Read", 98},
                                                                 {"Sum of Frequencies Used", 61}};
  for (const auto& k : kCounts) EXPECT_EQ(nobs(n, k.label), k.value) << k.label;
  const std::vector<std::string> expected = {catalogue_note(663, 3), catalogue_note(671, 3)};
  EXPECT_EQ(notes(r), expected);
  const Value& profile = r.table("ResponseProfile");
  ASSERT_EQ(profile["rows"].size(), 2u);
  EXPECT_EQ(number(profile, 0, "Count"), 24);
  EXPECT_EQ(number(profile, 1, "Count"), 37);
}

// offset.csv: 9 observations; a missing offset and a missing x are missing
// values (the offset form of the note), a frequency of 0.4 counts as 0; 2.7
// and 1.9 count as 2 and 1, so 6 used observations weigh 9: 3 with y = 0
// and 6 with y = 1.
TEST(DataPass, MissingOffsetAndFractionalFrequencies) {
  const Report r = run("offset.vrel");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const Value& n = r.table("NObs");
  const struct { const char* label; double value; } kCounts[] = {{"Number of Observations Read", 9},
                                                                 {"Number of Observations Used", 6},
                                                                 {"Sum of Frequencies Read", 11},
                                                                 {"Sum of Frequencies Used", 9}};
  for (const auto& k : kCounts) EXPECT_EQ(nobs(n, k.label), k.value) << k.label;
  // f holds 2.7, 0.4 and 1.9: three values truncated, one of them below 1.
  const std::vector<std::string> expected = {
      catalogue_note(664, 2), catalogue_note(665, 1),
      "FREQ values that are not whole numbers were truncated to integers: 3. Values between 0 and 1 among them, whose "
      "observations are not used: 1."};
  EXPECT_EQ(notes(r), expected);
  const Value& profile = r.table("ResponseProfile");
  ASSERT_EQ(profile["rows"].size(), 2u);
  EXPECT_EQ(text(profile, 0, "Outcome"), "0");
  EXPECT_EQ(number(profile, 0, "Count"), 3);
  EXPECT_EQ(number(profile, 1, "Count"), 6);
}

// ---- BY groups ---------------------------------------------------------------
// by.csv: groups 1 and 3 have levels a, b, c; in group 2, c occurs only on an
// observation without x and one with frequency 0.
TEST(ByGroups, EachGroupRunsWithItsValuesAndAnEmptyLevelIsDropped) {
  const Report r = run("by.vrel");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.step_status(), 0);
  // Three groups run clean under the sanitizers (no report on stderr).
  EXPECT_EQ(r.log.find("Sanitizer"), std::string::npos) << r.log;
  const Value& by = r.json["steps"][0]["by"];
  ASSERT_EQ(by.size(), 3u);
  for (size_t g = 0; g < 3; ++g) EXPECT_EQ(by[g]["grp"].number, static_cast<double>(g + 1));

  // Every group has its own tables, in group order, ending with its Timing.
  const auto profiles = r.tables("ResponseProfile");
  const auto estimates = r.tables("ParameterEstimates");
  const auto timing = r.tables("Timing");
  ASSERT_EQ(profiles.size(), 3u);
  ASSERT_EQ(estimates.size(), 3u);
  ASSERT_EQ(timing.size(), 3u);
  for (int g = 1; g <= 3; ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(by_value(*profiles[g - 1]), g);
    EXPECT_EQ(by_value(*estimates[g - 1]), g);
    EXPECT_EQ(by_value(*timing[g - 1]), g);
    const auto names = group_tables(r, g);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "ModelInfo");
    EXPECT_EQ(names.back(), "Timing");
    EXPECT_EQ((*timing[g - 1])["template"].text, "Vrel.Pelkanor.Timing");
  }

  // Groups 1 and 3: three levels, two intercepts.
  const struct { int group; double a, b, c; } kFull[] = {{1, 8, 5, 5}, {3, 5, 9, 2}};
  for (const auto& k : kFull) {
    const Value& p = *profiles[k.group - 1];
    ASSERT_EQ(p["rows"].size(), 3u);
    EXPECT_EQ(number(p, 0, "Count"), k.a);
    EXPECT_EQ(number(p, 1, "Count"), k.b);
    EXPECT_EQ(number(p, 2, "Count"), k.c);
    EXPECT_EQ((*estimates[k.group - 1])["rows"].size(), 3u);
    EXPECT_TRUE(notes(r, std::to_string(k.group)).empty());
  }

  // Group 2: c is dropped, a and b keep ordered values 1 and 2, c is listed
  // with ordered value -1 and no totals; the model is binary.
  const Value& p2 = *profiles[1];
  ASSERT_EQ(p2["rows"].size(), 3u);
  const struct { double ordered; const char* outcome; double count; } kGroup2[] = {{1, "a", 7}, {2, "b", 6}, {-1, "c", NAN}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(number(p2, i, "OrderedValue"), kGroup2[i].ordered);
    EXPECT_EQ(text(p2, i, "Outcome"), kGroup2[i].outcome);
    if (std::isnan(kGroup2[i].count))
      EXPECT_TRUE(std::isnan(number(p2, i, "Count")));
    else
      EXPECT_EQ(number(p2, i, "Count"), kGroup2[i].count);
  }
  const auto infos = r.tables("ModelInfo");
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(text(*infos[1], find_row(*infos[1], "Label1", "Number of Response Levels"), "Value1"), "2");
  EXPECT_EQ(text(*infos[1], find_row(*infos[1], "Label1", "Model"), "Value1"), "binary logit");
  EXPECT_EQ((*estimates[1])["rows"].size(), 2u);
  const auto nobs_tables = r.tables("NObs");
  ASSERT_EQ(nobs_tables.size(), 3u);
  EXPECT_EQ(nobs(*nobs_tables[1], "Number of Observations Read"), 7);
  EXPECT_EQ(nobs(*nobs_tables[1], "Number of Observations Used"), 5);
  const std::vector<std::string> expected = {catalogue_note(661, 1), catalogue_note(665, 1), catalogue_note(598, 1)};
  EXPECT_EQ(notes(r, "2"), expected);
  // The binary group says which level it models; the others are cumulative.
  EXPECT_EQ(logged(r, 372, 622, "NOTE"), 1);
  EXPECT_EQ(logged(r, 372, 576, "NOTE"), 2);
}

TEST(ByGroups, TimingOnlyWithDetails) {
  const Report r = run("notiming.vrel");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.json["steps"][0]["by"].size(), 3u);
  EXPECT_TRUE(r.tables("Timing").empty());
  EXPECT_EQ(r.tables("ParameterEstimates").size(), 3u);
}

// A CLASS variable with one level in a group is noted there, as a STRATA
// variable when it is one; the BY variable, which has one level in every
// group, is not.
TEST(ByGroups, SingleLevelClassVariablesAreNotedOnce) {
  const Report r = run("onelevel.vrel");
  ASSERT_EQ(r.json["steps"].size(), 2u) << r.log;
  const struct { int number; const char* text; } kNotes[] = {
      {633, "The STRATA variable s has only one level (1) in this BY group."},
      {631, "The CLASS variable s has only one level (1) in this BY group."}};
  for (const auto& k : kNotes) {
    EXPECT_EQ(logged(r, 372, k.number, "NOTE"), 1) << k.number;
    EXPECT_NE(r.log.find(k.text), std::string::npos) << r.log;
  }
  EXPECT_EQ(r.log.find("variable g has only one level"), std::string::npos) << r.log;
}

TEST(ByGroups, AFailedGroupDoesNotEndTheLoop) {
  const Report r = run("byfail.vrel");
  EXPECT_EQ(r.exit_status, 2) << r.log;
  EXPECT_EQ(r.step_status(), 108);
  EXPECT_EQ(r.json["steps"][0]["by"].size(), 3u);
  EXPECT_EQ(logged(r, 372, 51, "ERROR"), 1);  // group 2: one response level
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  EXPECT_EQ(by_value(*estimates[0]), 1);
  EXPECT_EQ(by_value(*estimates[1]), 3);
  EXPECT_TRUE(group_tables(r, 2).empty());
  EXPECT_EQ(r.log.find("Sanitizer"), std::string::npos) << r.log;
}

TEST(ByGroups, AnEmptyDataSetRunsNoGroup) {
  const Report r = run("empty.vrel");
  EXPECT_EQ(r.json["steps"].size(), 1u);
  EXPECT_EQ(r.json["steps"][0]["by"].size(), 0u);
  EXPECT_EQ(r.json["tables"].size(), 0u);
  // Nothing can be fitted: the step fails with one error, and so does the run.
  EXPECT_EQ(severities(r, "ERROR"), 1);
  EXPECT_EQ(r.exit_status, 2);
}

// ---- exit status: the worst step status --------------------------------------
TEST(ExitStatus, FollowsTheWorstStepStatus) {
  const qor_test::WithoutBridges without;  // postfit.vrel's bridge fails to load
  const struct {
    const char* program;
    int exit;
    std::vector<int> steps;  // step statuses: 0 clean, 4 warning, >4 failed
    int catalogue, number;   // the error logged (0, 0: none)
  } kCases[] = {
      {"pass.vrel", 0, {0}, 0, 0},
      {"postfit.vrel", 1, {4}, 0, 0},      // the bridge fails to load: its statements are skipped
      {"steps.vrel", 1, {4, 0}, 0, 0},     // a warning step then a clean one
      {"badvar.vrel", 2, {3000}, 174, 6},  // unknown variable
      {"byfail.vrel", 2, {108}, 372, 51},  // one BY group fails: one response level
      {"byref.vrel", 2, {108}, 172, 394},  // a BY group without the REF= level
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.program);
    const Report r = run(k.program);
    EXPECT_EQ(r.exit_status, k.exit) << r.log;
    ASSERT_EQ(r.json["steps"].size(), k.steps.size());
    for (size_t s = 0; s < k.steps.size(); ++s) EXPECT_EQ(static_cast<int>(r.json["steps"][s]["status"].number), k.steps[s]);
    EXPECT_EQ(severities(r, "ERROR"), k.catalogue ? 1 : 0);
    if (k.catalogue) {
      EXPECT_EQ(logged(r, k.catalogue, k.number, "ERROR"), 1);
    }
  }
}

// ---- a generated data set: many levels, late levels, skipped rows --------
// 2180 rows. g has 150 levels in the first 2000 rows and 90 more that are
// met first in the last 180 rows (two rows each, one of either response),
// so the level tables grow while the data are read. The event level is
// written as two numbers that format alike and must count as one level.
// Rows of the first 2000 lack x, g or h at regular steps; the records of
// the rows kept must be those of a data set without the others, so the
// estimates must be exactly those of the run on the cleaned data.
struct GeneratedData {
  std::string all, kept;
  int read = 0, used = 0, events = 0;
};

GeneratedData generate_levels_data() {
  GeneratedData d;
  d.all = d.kept = "y,x,g,h\n";
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7fff;
  };
  for (int i = 0; i < 2180; ++i) {
    const bool late = i >= 2000;
    const int g = late ? 150 + (i - 2000) / 2 : i % 150;
    const bool event = late ? i % 2 == 0 : next() % 3 == 0;
    const std::string y = event ? (i % 4 < 2 ? "1.00000000001" : "1.00000000002") : "2";
    const std::string x = std::to_string(static_cast<int>(next() % 1000) - 500) + "." + std::to_string(i % 10);
    const bool no_x = !late && i % 37 == 5, no_g = !late && i % 53 == 7, no_h = !late && i % 71 == 9;
    const std::string line = y + "," + (no_x ? "" : x) + "," + (no_g ? "." : std::to_string(g)) + "," +
                             (no_h ? "" : (next() % 2 ? "p" : "q")) + "\n";
    d.all += line;
    ++d.read;
    if (no_x || no_g || no_h) continue;
    d.kept += line;
    ++d.used;
    d.events += event ? 1 : 0;
  }
  return d;
}

TEST(DataPass, ManyAndLateLevelsAndSkippedRowsGiveTheRecordsOfTheCleanData) {
  const GeneratedData d = generate_levels_data();
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/alldata.csv", d.all);
  qor_test::write_file(dir + "/keptdata.csv", d.kept);
  auto run_on = [&](const std::string& name) {
    qor_test::write_file(dir + "/" + name + ".vrel",
                         "proc pelkanor data=" + name + ";\n class g h / param=ref ref=first;\n model y = x g h;\nrun;\n");
    return qor_programs::run_with_report(dir + "/" + name + ".vrel", dir, dir + "/" + name + ".json");
  };
  const Report all = run_on("alldata");
  const Report kept = run_on("keptdata");
  std::filesystem::remove_all(dir);
  ASSERT_EQ(all.exit_status, 0) << all.log;
  ASSERT_EQ(kept.exit_status, 0) << kept.log;

  const Value& counts = all.table("NObs");
  EXPECT_EQ(nobs(counts, "Number of Observations Read"), d.read);
  EXPECT_EQ(nobs(counts, "Number of Observations Used"), d.used);
  const Value& profile = all.table("ResponseProfile");
  ASSERT_EQ(profile["rows"].size(), 2u);
  EXPECT_EQ(number(profile, 0, "Count"), d.events);
  EXPECT_EQ(number(profile, 1, "Count"), d.used - d.events);

  // Every level of g, the late ones included, in level order; then h.
  const Value& levels = all.table("ClassLevelInfo");
  ASSERT_EQ(levels["rows"].size(), 242u);
  EXPECT_EQ(text(levels, 0, "Class"), "g");
  for (int g = 0; g < 240; ++g) EXPECT_EQ(text(levels, static_cast<size_t>(g), "Value"), std::to_string(g));
  EXPECT_EQ(text(levels, 240, "Class"), "h");

  // The kept rows (keptdata.csv) in R, the event level as the response:
  //   d <- read.csv("keptdata.csv"); d$event <- as.numeric(d$y < 1.5)
  //   m <- glm(event ~ x + factor(g) + factor(h), family = binomial, data = d,
  //            control = glm.control(epsilon = 1e-12, maxit = 100))
  //   summary(m)$coefficients[c("(Intercept)", "x", "factor(g)1", "factor(g)149",
  //                              "factor(g)150", "factor(g)239", "factor(h)q"), 1:2]
  const Value& a = all.table("ParameterEstimates");
  const struct { const char* variable; const char* level; double estimate, error; } kR[] = {
      {"Intercept", "", -0.761142716165816746, 0.617506234120642428},
      {"x", "", -0.000105409703620385, 0.000177335648173202},
      {"g", "1", 0.016897872708643149, 0.866717663654195114},
      {"g", "149", -0.292480721684760747, 0.913104908446873642},
      {"g", "150", 0.752613735100607584, 1.542975109639135756},
      {"g", "239", 0.731110155562046282, 1.541634759817209988},
      {"h", "q", 0.085901039564891910, 0.103249118397080397},
  };
  for (const auto& k : kR) {
    const int row = find_row(a, "Variable", k.variable, "ClassVal0", k.level);
    ASSERT_GE(row, 0) << k.variable << " " << k.level;
    qor_programs::expect_close(number(a, static_cast<size_t>(row), "Estimate"), k.estimate, k.variable, 1e-6);
    qor_programs::expect_close(number(a, static_cast<size_t>(row), "StdErr"), k.error, k.variable, 1e-6);
  }
  const Value& b = kept.table("ParameterEstimates");
  ASSERT_EQ(a["rows"].size(), 1u + 1u + 239u + 1u);
  ASSERT_EQ(a["rows"].size(), b["rows"].size());
  for (size_t i = 0; i < a["rows"].size(); ++i) {
    EXPECT_EQ(number(a, i, "Estimate"), number(b, i, "Estimate")) << i;
    EXPECT_EQ(number(a, i, "StdErr"), number(b, i, "StdErr")) << i;
  }
}

// A file large enough for the chunked reader, which keeps its plain
// decimals as scaled integers, gives the analysis exactly what the serial
// reader gives (the same file with one quoted field): BY groups with a
// response level missing in one of them, a numeric CLASS variable with
// decimals under reference coding, DESCENDING, missing values and negative
// zeros among the covariate's values. The CLASS variable's second decimal
// appears only in the last group, at the end of the file, so that the
// chunks read before it are scaled again.
TEST(DataPass, ChunkedAndSerialReadingsGiveTheSameAnalysis) {
  std::string plain = "b,y,c,x";
  for (int j = 1; j <= 40; ++j) plain += ",f" + std::to_string(j);
  plain += "\n";
  plain.reserve(size_t{18} << 20);
  uint32_t state = 2024;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 8) & 0xffff);
  };
  const int rows = 45000;
  for (int i = 0; i < rows; ++i) {
    const int b = 1 + 3 * i / rows;
    const int c = next() % 4;
    const int v = next() % 20000 - 10000;
    // Group 3 has no y=3; group 1 meets its level 3 late.
    int y = 1 + (next() + c) % 3;
    if (b == 3 && y == 3) y = 2;
    if (b == 1 && i < rows / 6 && y == 3) y = 1;
    char x[32];
    if (i % 97 == 0) std::snprintf(x, sizeof x, ".");
    else if (v == 0 || i % 211 == 0) std::snprintf(x, sizeof x, "-0.0000");
    else std::snprintf(x, sizeof x, "%.4f", (v + (y - 2) * 1500) / 10000.0);
    plain += std::to_string(b) + "," + std::to_string(y) + "," + (c == 3 ? (b == 3 ? "2.25" : "3") : c == 2 ? "1.5" : std::to_string(c)) +
             "," + x;
    for (int j = 1; j <= 40; ++j) plain += "," + std::to_string(next() % 100000) + "." + std::to_string(next() % 1000000);
    plain += "\n";
  }
  ASSERT_GT(plain.size(), size_t{17} << 20);
  std::string quoted = plain;
  quoted.replace(quoted.find("\n1,") + 1, 1, "\"1\"");
  const std::string dir = qor_test::make_temp_dir();
  auto run_on = [&](const std::string& sub, const std::string& text) {
    std::filesystem::create_directory(dir + "/" + sub);
    qor_test::write_file(dir + "/" + sub + "/big.csv", text);
    qor_test::write_file(dir + "/prog.vrel",
                         "proc pelkanor data=big descending;\n by b;\n class c / param=ref ref=first;\n"
                         " model y = x c;\nrun;\n");
    Report r = qor_programs::run_with_report(dir + "/prog.vrel", dir + "/" + sub, dir + "/" + sub + ".json");
    std::filesystem::remove(dir + "/" + sub + "/big.csv");
    return r;
  };
  const Report chunked = run_on("chunked", plain);
  const Report serial = run_on("serial", quoted);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(serial.exit_status, 0) << serial.log;
  EXPECT_EQ(chunked.exit_status, 0) << chunked.log;
  EXPECT_EQ(chunked.listing, serial.listing);
  EXPECT_EQ(chunked.log, serial.log);
  // Three groups, the third with two response levels.
  const std::vector<const Value*> profiles = serial.tables("ResponseProfile");
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ((*profiles[0])["rows"].size(), 3u);
  EXPECT_EQ((*profiles[2])["rows"].size(), 2u);
  EXPECT_EQ(serial.tables("ParameterEstimates").size(), 3u);
}

TEST(ExitStatus, MissingPostfitBridgeWarnsAndTheAnalysisRuns) {
  const qor_test::WithoutBridges without;
  const Report r = run("postfit.vrel");
  EXPECT_EQ(r.exit_status, 1) << r.log;
  EXPECT_EQ(severities(r, "WARNING"), 2);  // the failed load and the skipped statements
  EXPECT_EQ(severities(r, "ERROR"), 0);
  EXPECT_EQ(logged(r, 372, 1902), 0);      // not refused as unavailable
  EXPECT_EQ(r.tables("ParameterEstimates").size(), 1u);
  EXPECT_EQ(number(r.table("ConvergenceStatus"), 0, "Status"), 0);
}

}  // namespace
