// What the exact analysis prints beside its exact p-values, against R's
// enumeration (tests/reference/exact_factors_reference.R, output in
// exact_factors_reference.out):
// - MIDPFACTOR=: the first value d is the weight of the observed
//   statistic's probability in every mid p-value and mid-p limit, P(beyond)
//   + d P(observed), for d = 0, 0.1, 0.3, 0.5 and 1; the EXACT statement's
//   value over EXACTOPTIONS', and the EXACTOPTIONS statement's whole over
//   the PROC statement's; PROPORTIONAL and a second value with a WARNING,
//   the factor then 0.5 and the first value;
// - METHOD=NETWORKMC: the probability test's MCStdErr covers the sampled
//   set of points no more likely than the observed one, over seeds, and a
//   note under the table says the probability statistic is estimated;
// - values written with 10 or 12 significant digits near multiples of 1/3,
//   1/7 or 1/9: analysed as written, with one NOTE per column and BY group;
//   none for 15 digits, random decimals, six-decimal thirds, and the
//   7-digit WARNING kept for k/11 and k/60 at 12 digits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::expect_close;
using qor_programs::number;
using qor_programs::occurrences;
using qor_programs::Report;
using qor_programs::step_logs;

// R on exact_midp.csv, per factor d: the score and probability tests' and
// the parameter's mid p-values and the mid-p limits.
struct MidP {
  double d, score, probability, parameter, lower, upper;
};
const MidP kMidP[] = {
    {0.0, 0.424334712041671, 0.436135313289035, 0.423654025787557, -0.615278860009183, 1.60320694447478},
    {0.1, 0.425535626149773, 0.437336227397137, 0.426055854003761, -0.617514505949399, 1.60649173153925},
    {0.3, 0.427937454365978, 0.439738055613342, 0.430859510436169, -0.621933509718084, 1.61298357473215},
    {0.5, 0.430339282582182, 0.442139883829546, 0.435663166868578, -0.626284134180116, 1.61937357126528},
    {1.0, 0.436343853122693, 0.448144454370057, 0.4476723079496, -0.636871780973151, 1.63491694171189},
};
// The exact p-values of exact_midp.csv (score, probability, parameter).
constexpr double kScoreP = 0.436343853122693, kProbabilityP = 0.448144454370057, kParameterP = 0.4476723079496;

// R on exact_two_thirds.csv: the probability tests' p-values of t given z
// and of the joint test.
constexpr double kTwoT = 0.00387190247801759, kTwoJoint = 0.00536615087698679;
constexpr double kJointProbability = 4.48467940728003e-05;

// R on exact_short_d3_g10.csv and exact_short_d3_g12.csv: as written (1,196
// points, the same p-values for both) and on the thirds they stand for (82
// points), which is exact_short_d3_r15.csv's analysis.
constexpr double kWrittenScoreP = 0.00249745207007288, kWrittenProbabilityP = 0.0272981045965297;
constexpr double kThirdsProbabilityP = 0.00206157978065368;

const std::string kEstimatedNote =
    "The probability statistics are Monte Carlo estimates (the share of draws at the observed statistic).";
const std::string kShortNote = " is analysed on its values as written, with ";
const std::string kRoundedWarning = "WARNING: The exact distribution is approximate: the values of x have no common step";

std::string midp_step(const std::string& proc_options, const std::string& exact_options) {
  return "proc pelkanor data=exact_midp" + proc_options + ";\n  model y(event='1') = x;\n  exact x / estimate=parm cltype=midp " +
         exact_options + ";\nrun;\n";
}

std::string short_step(const std::string& data, const std::string& extra = "") {
  return "proc pelkanor data=" + data + " exactonly;\n" + extra + "  model y(event='1') = x;\n  exact x;\nrun;\n";
}

// One row per step: the mid-p factor its tables must show (negative: none
// checked), the log's WARNING (empty: none), and for the short-digit steps
// the NOTEs due (count and text), the probability p-value, and whether the
// 7-digit WARNING is due.
struct Row {
  std::string what, program;
  double d;
  std::string warning;
  int short_notes;
  std::string note_text;
  double probability_p;
  bool rounded;
};

TEST(ExactFactors, MidPFactorsShortDigitsAndMonteCarloNoteAgainstTheEnumeration) {
  std::vector<Row> rows;
  for (const MidP& m : kMidP) {
    char factor[16];
    std::snprintf(factor, sizeof factor, "%g", m.d);
    rows.push_back({std::string("midpfactor=") + factor, midp_step("", std::string("midpfactor=") + factor), m.d, "", 0, "",
                    NAN, false});
  }
  rows.push_back({"EXACT's 0.1 over EXACTOPTIONS' 0.9", midp_step(" exactoptions(midpfactor=0.9)", "midpfactor=0.1"), 0.1,
                  "", 0, "", NAN, false});
  rows.push_back({"EXACTOPTIONS statement's 0.3",
                  "proc pelkanor data=exact_midp;\n  exactoptions midpfactor=0.3;\n  model y(event='1') = x;\n"
                  "  exact x / estimate=parm cltype=midp;\nrun;\n",
                  0.3, "", 0, "", NAN, false});
  rows.push_back({"PROPORTIONAL", midp_step("", "midpfactor=proportional"), 0.5,
                  "WARNING: MIDPFACTOR=PROPORTIONAL in an EXACT statement is not supported; the mid p-values and mid-p "
                  "limits use the factor 0.5.",
                  0, "", NAN, false});
  rows.push_back({"EXACTOPTIONS PROPORTIONAL", midp_step(" exactoptions(midpfactor=proportional)", ""), 0.5,
                  "WARNING: MIDPFACTOR=PROPORTIONAL in EXACTOPTIONS of the PROC statement is not supported;", 0, "", NAN,
                  false});
  rows.push_back({"PROC's PROPORTIONAL, the statement's (, 0.6)",
                  "proc pelkanor data=exact_midp exactoptions(midpfactor=proportional);\n  exactoptions midpfactor=(, 0.6);\n"
                  "  model y(event='1') = x;\n  exact x / estimate=parm cltype=midp;\nrun;\n",
                  0.5,
                  "WARNING: The second value of MIDPFACTOR= in the EXACTOPTIONS statement (0.6) is not supported and is "
                  "ignored; the mid p-values and mid-p limits use the factor 0.5,",
                  0, "", NAN, false});
  rows.push_back({"(0.1, 0.6)", midp_step("", "midpfactor=(0.1, 0.6)"), 0.1,
                  "WARNING: The second value of MIDPFACTOR= in an EXACT statement (0.6) is not supported and is "
                  "ignored; the mid p-values and mid-p limits use the factor 0.1,",
                  0, "", NAN, false});
  rows.push_back({"thirds, 10 digits", short_step("exact_short_d3_g10"), -1, "", 1,
                  "NOTE: x is analysed on its values as written, with 10 significant digits, which lie within that "
                  "rounding of multiples of 1/3, on which equal sums of the values would tie.",
                  kWrittenProbabilityP, false});
  rows.push_back({"thirds, 12 digits", short_step("exact_short_d3_g12"), -1, "", 1, "digits, which lie within that rounding of multiples of 1/3,",
                  kWrittenProbabilityP, false});
  rows.push_back({"ninths, 10 digits", short_step("exact_short_d9_g10"), -1, "", 1, "multiples of 1/9,", NAN, false});
  rows.push_back({"sevenths, 12 digits", short_step("exact_short_d7_g12"), -1, "", 1, "multiples of 1/7,", NAN, false});
  rows.push_back({"BY groups", short_step("exact_short_by", "  by g;\n"), -1, "", 2, "multiples of 1/3,", NAN, false});
  rows.push_back({"thirds, 15 digits", short_step("exact_short_d3_r15"), -1, "", 0, "", kThirdsProbabilityP, false});
  rows.push_back({"random, 10 digits", short_step("exact_short_rand10"), -1, "", 0, "", NAN, true});
  rows.push_back({"random, 12 digits", short_step("exact_short_rand12"), -1, "", 0, "", NAN, true});
  rows.push_back({"thirds to 6 decimals",
                  "proc pelkanor data=exact_printed_15 exactonly;\n  model esr(event='1') = third6;\n  exact third6;\nrun;\n",
                  -1, "", 0, "", NAN, false});
  rows.push_back({"elevenths, 12 digits", short_step("exact_short_d11_g12"), -1, "", 0, "", NAN, true});
  rows.push_back({"sixtieths, 12 digits", short_step("exact_short_d60_g12"), -1, "", 0, "", NAN, true});
  // Last, NETWORKMC: the note under the tests' table.
  std::string program;
  for (const Row& row : rows) program += row.program;
  program +=
      "proc pelkanor data=exact_two_thirds exactonly exactoptions(method=networkmc n=100000 seed=1);\n"
      "  model y(event='1') = t z;\n  exact t z / joint;\nrun;\n";
  const Report r = qor_programs::run_in_fresh_work(
                       program,
                       {"exact_midp.csv", "exact_two_thirds.csv", "exact_short_d3_g10.csv", "exact_short_d3_g12.csv",
                        "exact_short_d9_g10.csv", "exact_short_d7_g12.csv", "exact_short_by.csv", "exact_short_d3_r15.csv",
                        "exact_short_rand10.csv", "exact_short_rand12.csv", "exact_printed_15.csv",
                        "exact_short_d11_g12.csv", "exact_short_d60_g12.csv"},
                       {})
                       .report;
  ASSERT_EQ(r.exit_status, 1) << r.log;  // the WARNINGs
  const std::vector<std::string> logs = step_logs(r.log);
  ASSERT_EQ(logs.size(), rows.size() + 1) << r.log;
  const auto tests = r.tables("ExactTests"), estimates = r.tables("ExactParmEst");
  size_t test_at = 0, estimate_at = 0;
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row& row = rows[k];
    const std::string& log = logs[k];
    const bool by = row.program.find("by g;") != std::string::npos;
    ASSERT_LT(test_at, tests.size()) << row.what;
    const auto& t = *tests[test_at];
    test_at += by ? 2 : 1;
    if (row.warning.empty()) {
      if (!row.rounded) {
        EXPECT_EQ(log.find("WARNING"), std::string::npos) << row.what << "\n" << log;
      }
    } else {
      EXPECT_EQ(occurrences(log, row.warning), 1u) << row.what << "\n" << log;
    }
    const bool midp_step = row.program.find("exact_midp") != std::string::npos;
    if (midp_step) {
      const auto& e = *estimates[estimate_at++];
      expect_close(number(t, 0, "ExactPValue"), kScoreP, row.what + " score p", 1e-9);
      expect_close(number(t, 1, "ExactPValue"), kProbabilityP, row.what + " probability p", 1e-9);
      expect_close(number(e, 0, "PValue"), kParameterP, row.what + " parameter p", 1e-9);
      for (const MidP& m : kMidP) {
        if (m.d != row.d) continue;
        expect_close(number(t, 0, "MidPValue"), m.score, row.what + " score mid p", 1e-9);
        expect_close(number(t, 1, "MidPValue"), m.probability, row.what + " probability mid p", 1e-9);
        expect_close(number(e, 0, "MidPValue"), m.parameter, row.what + " parameter mid p", 1e-9);
        expect_close(number(e, 0, "LowerCL"), m.lower, row.what + " lower mid-p limit", 1e-6);
        expect_close(number(e, 0, "UpperCL"), m.upper, row.what + " upper mid-p limit", 1e-6);
      }
      continue;
    }
    EXPECT_EQ(occurrences(log, kShortNote), static_cast<size_t>(row.short_notes)) << row.what << "\n" << log;
    if (!row.note_text.empty()) {
      EXPECT_NE(log.find(row.note_text), std::string::npos) << row.what << "\n" << log;
    }
    if (row.short_notes > 0) {
      EXPECT_NE(log.find("Written with 15 or 17 significant digits, or multiplied to whole numbers, the values are keyed on "
                         "that step."),
                std::string::npos)
          << row.what;
    }
    EXPECT_EQ(log.find(kRoundedWarning) != std::string::npos, row.rounded) << row.what << "\n" << log;
    if (!std::isnan(row.probability_p)) {
      expect_close(number(t, 1, "ExactPValue"), row.probability_p, row.what + " probability p", 1e-9);
      if (row.probability_p == kWrittenProbabilityP)
        expect_close(number(t, 0, "ExactPValue"), kWrittenScoreP, row.what + " score p", 1e-9);
    }
  }
  ASSERT_EQ(tests.size(), test_at + 1);
  EXPECT_GT(number(*tests[test_at], 5, "MCStdErr"), 0);
  EXPECT_EQ(occurrences(r.listing, kEstimatedNote), 1u) << r.listing;
}

// NETWORKMC on exact_two_thirds.csv, N=100,000, seeds 1-24: the joint
// probability test's observed statistic (probability 4.5e-05) is drawn about
// 4.5 times, and its p-value moves with that count. Each probability
// p-value of t and of the joint test lies within 4 of its MCStdErr of R's
// exact one, and so does the mean of the 24 within 4 mean MCStdErr /
// sqrt(24). The sampled probability statistic of the joint test scatters
// about R's.
TEST(ExactFactors, ProbabilityTestStandardErrorCoversTheSampledCriticalSet) {
  constexpr int kSeeds = 24;
  std::string program;
  for (int seed = 1; seed <= kSeeds; ++seed)
    program += "proc pelkanor data=exact_two_thirds exactonly exactoptions(method=networkmc n=100000 seed=" +
               std::to_string(seed) + ");\n  model y(event='1') = t z;\n  exact t z / joint;\nrun;\n";
  const Report r = qor_programs::run_in_fresh_work(program, {"exact_two_thirds.csv"}, {}).report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto tests = r.tables("ExactTests");
  ASSERT_EQ(tests.size(), static_cast<size_t>(kSeeds));
  struct Check {
    const char* what;
    size_t row;
    double exact;
  };
  const Check checks[] = {{"t probability", 1, kTwoT}, {"joint probability", 5, kTwoJoint}};
  for (const Check& c : checks) {
    double sum = 0, sum_se = 0;
    for (const auto* t : tests) {
      const double p = number(*t, c.row, "ExactPValue"), se = number(*t, c.row, "MCStdErr");
      ASSERT_GT(se, 0) << c.what;
      EXPECT_LE(std::fabs(p - c.exact), 4 * se) << c.what << " p " << p << " MCStdErr " << se;
      sum += p;
      sum_se += se;
    }
    EXPECT_LE(std::fabs(sum / kSeeds - c.exact), 4 * (sum_se / kSeeds) / std::sqrt(double{kSeeds})) << c.what;
  }
  double statistic = 0;
  for (const auto* t : tests) statistic += number(*t, 5, "Statistic") / kSeeds;
  EXPECT_NEAR(statistic, kJointProbability, 0.5 * kJointProbability);
}

}  // namespace
