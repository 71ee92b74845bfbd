// The exact conditional analysis of a covariate that is an affine image of
// whole numbers (thirds, sevenths, z-scores, decimals, x 1e9 + 1, 1e8 + x,
// centimetres in inches, x log10 2) has the exact distribution of those
// whole numbers: its tests and p-values equal theirs and its estimates and
// limits are theirs times the map's factor, on the network route, under
// STRATA, under NOINT, for a median-unbiased estimate and by NETWORKMC.
// The whole numbers' results are R's enumeration
// (tests/reference/exact_keys_reference.R, output in
// exact_keys_reference.out; the median-unbiased case is
// exact_units_reference.R's). A column with no common step (square roots)
// is rounded, and a WARNING says the distribution is approximate. Values
// written as R writes them (15 significant digits) keep their step, with a
// NOTE naming it when the step holds them only to those digits
// (tests/reference/exact_printed_reference.R).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::expect_close;
using qor_programs::number;
using qor_programs::occurrences;
using qor_programs::Report;
using qor_programs::step_logs;
using qor_programs::run_program;
using qor_programs::text;

// R's results per whole-number unit; upper NaN when there is none.
struct Reference {
  double score, score_p, probability, probability_p;
  double estimate, lower, upper, p;
};
// Plasma (glob) given the events, given each stratum's events, and under
// NOINT (nothing held); Adelie (body mass / 25) given the events; the
// random column given the events.
const Reference kPlasma = {1.93101322594101, 0.168633137348377, 0.0149019192400727, 0.168633137348377,
                           0.133502593174566, -0.0634583070747915, 0.349503969054454, 0.190963945830464};
const Reference kPlasmaStrata = {1.87312687312687, 0.175283801020408, 0.0152869897959184, 0.175283801020408,
                                 0.128264164923899, -0.0647594774794298, 0.339843417262114, 0.19936862244898};
const Reference kPlasmaNoint = {11.351760009677, 0.000531126745045185, 6.79888762533665e-06, 0.000317321624606848,
                                -0.0385577754598722, -0.0648045556372615, -0.0156343165389657, 0.000531126745045185};
const Reference kAdelie = {40.0359056196577, 1.94779436712486e-14, 1.73850139068462e-15, 1.55362673039957e-14,
                           0.24087105224723, 0.136941422745022, 0.383621501383114, 1.94779436712485e-14};
const Reference kRandom = {0.221721926592987, 0.659180468072701, 0.0166017523695646, 0.64245177573549,
                           0.0221849072809621, -0.0718735837256819, 0.118120606995533, 0.657505481600709};
// Tenths 3 .. 49 of exact_units_mue.csv (three largest the events), per
// tenth: exact_units_reference.R's median-unbiased case.
const Reference kMedianUnbiased = {5.67998911883488, 0.00833333333333333, 0.00833333333333333, 0.366666666666667,
                                   2.07016151421942, 0.236387286522486, NAN, 0.0166666666666667};

constexpr double kSdPlasma = 4.5833455522808775;  // sd of glob (R)

// R's enumeration of stored values (exact_printed_reference.R), per key:
// glob / 3 rounded to 6 and to 4 decimals, per 10^-6 and 10^-4, and
// two-decimal values near thirds, per hundredth, given the events; 30000
// + glob (1e4 + glob / 3 per third) given nothing (NOINT).
const Reference kThird6 = {1.93101339262639, 0.163998357963875, 0.00877628582022353, 0.333983305966065,
                           4.00507801530761e-07, -1.82274437768929e-07, 1.04495131395801e-06, 0.181694387061462};
const Reference kThird4 = {1.93102989386945, 0.163998357963875, 0.00877628582022353, 0.333983305966065,
                           4.00509945059162e-05, -1.82274216900041e-05, 0.000104495081241255, 0.181694387061462};
const Reference kTenkNoint = {12.4988292616195, 0.000501049682497978, 3.14414501190186e-06, 0.000482342671602964,
                              -4.88166798105718e-05, -7.71796276373082e-05, -1.88138847932364e-05,
                              0.000501049682497978};
const Reference kNearThirds = {0.265061304403646, 0.705294705294705, 0.0263070263070263, 0.345654345654346,
                               -0.00406382788283066, -0.0201847454739017, 0.0124261678323645, 0.705294705294705};

void expect_value(double actual, double expected, const std::string& what, double tol) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << " " << actual;
    return;
  }
  ASSERT_FALSE(std::isnan(actual)) << what << " is missing";
  expect_close(actual, expected, what, tol);
}

// One analysis's tests (score and probability rows) and, when given, its
// estimate row, against a reference whose estimate and limits are per
// whole-number unit: the column is the whole numbers divided by `factor`
// (plus a constant), so its estimate is factor times theirs.
void expect_analysis(const qor_json::Value& tests, const qor_json::Value* estimates, const Reference& e, double factor,
                     const std::string& what, double p_tol = 1e-9) {
  ASSERT_EQ(tests["rows"].size(), 2u) << what;
  expect_value(number(tests, 0, "Statistic"), e.score, what + " score", std::max(p_tol, 1e-9));
  expect_value(number(tests, 0, "ExactPValue"), e.score_p, what + " score p", p_tol);
  expect_value(number(tests, 1, "Statistic"), e.probability, what + " probability", p_tol);
  expect_value(number(tests, 1, "ExactPValue"), e.probability_p, what + " probability p", p_tol);
  if (!estimates) return;
  ASSERT_EQ((*estimates)["rows"].size(), 1u) << what;
  expect_value(number(*estimates, 0, "Estimate"), factor * e.estimate, what + " estimate", 1e-6);
  expect_value(number(*estimates, 0, "LowerCL"), factor * e.lower, what + " lower", 1e-6);
  expect_value(number(*estimates, 0, "UpperCL"), factor * e.upper, what + " upper", 1e-6);
  expect_value(number(*estimates, 0, "PValue"), e.p, what + " p", p_tol);
}

struct Case {
  const char* what;
  const Reference* reference;
  double factor;
};

TEST(ExactKeys, AffineImagesOfWholeNumbersAgreeWithTheEnumerationOnEveryRoute) {
  const Report r = run_program("tests/programs/exact_keys.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
  const auto tests = r.tables("ExactTests"), estimates = r.tables("ExactParmEst");
  const Case cases[] = {{"glob", &kPlasma, 1},
                        {"glob / 3", &kPlasma, 3},
                        {"glob / 7", &kPlasma, 7},
                        {"z-score", &kPlasma, kSdPlasma},
                        {"glob / 1e4 + 0.5", &kPlasma, 1e4},
                        {"glob x 1e9 + 1", &kPlasma, 1e-9},
                        {"1e8 + glob", &kPlasma, 1},
                        {"STRATA glob", &kPlasmaStrata, 1},
                        {"STRATA glob / 3", &kPlasmaStrata, 3},
                        {"STRATA z-score", &kPlasmaStrata, kSdPlasma},
                        {"STRATA 1e8 + glob", &kPlasmaStrata, 1},
                        {"NOINT glob / 3", &kPlasmaNoint, 3},
                        {"median-unbiased tenths / 3", &kMedianUnbiased, 3}};
  const size_t n = std::size(cases);
  ASSERT_EQ(tests.size(), n + 1);
  ASSERT_EQ(estimates.size(), n);
  for (size_t c = 0; c < n; ++c)
    expect_analysis(*tests[c], estimates[c], *cases[c].reference, cases[c].factor, cases[c].what);
  EXPECT_EQ(text(*estimates[n - 1], 0, "Indicator"), "*");
  // NETWORKMC (20,000 draws) on glob / 3: within 4 Monte Carlo standard
  // errors of the exact p-values.
  const auto& mc = *tests[n];
  for (size_t row = 0; row < 2; ++row) {
    const double se = number(mc, row, "MCStdErr");
    ASSERT_GT(se, 0);
    EXPECT_NEAR(number(mc, row, "ExactPValue"), row == 0 ? kPlasma.score_p : kPlasma.probability_p, 4 * se);
  }
}

TEST(ExactKeys, TenFormsOfAWholeNumberColumnGiveItsExactAnalysis) {
  const Report r = run_program("tests/programs/exact_keys_adelie.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // Body mass / 25 as it is, /100 + 1, /1000 + 2, /10^4 + 0.5, /3, /6 + 1,
  // /7, its z-score (over all 146 penguins), x log10 2 and /2.54; each
  // int / f + c, with f from R's fit of int on the column.
  const Case cases[] = {{"int", &kAdelie, 1},
                        {"dec2", &kAdelie, 100},
                        {"dec3", &kAdelie, 1000},
                        {"dec4", &kAdelie, 1e4},
                        {"third", &kAdelie, 3},
                        {"sixth", &kAdelie, 6},
                        {"seventh", &kAdelie, 7},
                        {"z", &kAdelie, 18.344805388516946},
                        {"log10s", &kAdelie, 3.3219280948873617},
                        {"cm_in", &kAdelie, 2.54}};
  const auto tests = r.tables("ExactTests"), estimates = r.tables("ExactParmEst");
  ASSERT_EQ(tests.size(), std::size(cases));
  ASSERT_EQ(estimates.size(), std::size(cases));
  for (size_t c = 0; c < std::size(cases); ++c)
    expect_analysis(*tests[c], estimates[c], *cases[c].reference, cases[c].factor, cases[c].what);
}

// Square roots of glob have no common step; 1e9 + 3k (k = 0..39) under
// NOINT has one (1: the keys are the values), but keys near 1e9 in 40
// distinct rows would pass the distribution's budget. Each is rounded at 7
// significant digits with a WARNING, and the step ends with the warning
// status.
TEST(ExactKeys, ColumnsKeyedApproximatelyAreRoundedWithAWarning) {
  std::string far = "y,far\n";
  for (int k = 0; k < 40; ++k) far += std::to_string(k % 3 == 0 ? 1 : 0) + "," + std::to_string(1000000000 + 3 * k) + "\n";
  const qor_programs::WorkRun run = qor_programs::run_in_fresh_work(
      "proc pelkanor data=exact_keys_plasma;\n  model esr(event='1') = root;\n  exact root;\nrun;\n"
      "proc pelkanor data=far exactonly;\n  model y(event='1') = far / noint;\n  exact far;\nrun;\n",
      {"exact_keys_plasma.csv"}, {{"far.csv", far}});
  const Report& r = run.report;
  EXPECT_EQ(r.exit_status, 1) << r.log;
  const std::string text = "WARNING: The exact distribution is approximate: the values of ";
  const std::string rest = " have no common step that keeps it within its bounds, so they were rounded to 7 significant digits.";
  qor_programs::expect_in_order(r.log, {"Step 1", text + "root" + rest, "Step 2", text + "far" + rest}, "log");
  EXPECT_EQ(r.tables("ExactTests").size(), 2u);
}

// A random integer column (exact_keys_random.csv) and affine images of it
// computed here as a user's data step would: thirds, sevenths, the
// z-score, centimetres in inches, x log10 2, -k / 6 + 2 (a falling map:
// the estimate changes sign and the limits swap), 1e8 + 7k and k x 1e-9 +
// 0.5. Each gives the integer column's p-values to 1e-12 and its estimate
// and limits times the factor to 1e-6; the integer column is R's.
TEST(ExactKeys, ARandomIntegerColumnAndItsAffineImagesShareOneExactAnalysis) {
  const std::string data = qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/exact_keys_random.csv");
  std::vector<int> y, k;
  {
    std::istringstream in(data);
    std::string line;
    std::getline(in, line);
    int a = 0, b = 0;
    while (std::getline(in, line))
      if (std::sscanf(line.c_str(), "%d,%d", &a, &b) == 2) {
        y.push_back(a);
        k.push_back(b);
      }
  }
  ASSERT_EQ(k.size(), 40u);
  double mean = 0, sd = 0;
  for (int v : k) mean += v / static_cast<double>(k.size());
  for (int v : k) sd += (v - mean) * (v - mean) / static_cast<double>(k.size() - 1);
  sd = std::sqrt(sd);
  struct Image {
    const char* name;
    double factor;  // the column is k / factor plus a constant
    double (*map)(double k, double mean, double sd);
  };
  const Image images[] = {
      {"k", 1, [](double v, double, double) { return v; }},
      {"third", 3, [](double v, double, double) { return v / 3; }},
      {"seventh", 7, [](double v, double, double) { return v / 7; }},
      {"z", sd, [](double v, double m, double s) { return (v - m) / s; }},
      {"inch", 2.54, [](double v, double, double) { return v / 2.54; }},
      {"log2", 1 / std::log10(2.0), [](double v, double, double) { return v * std::log10(2.0); }},
      {"fall", -6, [](double v, double, double) { return -v / 6 + 2; }},
      {"big", 1.0 / 7, [](double v, double, double) { return 1e8 + 7 * v; }},
      {"nano", 1e9, [](double v, double, double) { return v * 1e-9 + 0.5; }},
  };
  std::string csv = "y", program;
  for (const Image& i : images) {
    csv += std::string(",") + i.name;
    program += std::string("proc pelkanor data=images exactonly;\n  model y(event='1') = ") + i.name + ";\n  exact " +
               i.name + " / estimate=both;\nrun;\n";
  }
  csv += "\n";
  for (size_t row = 0; row < k.size(); ++row) {
    csv += std::to_string(y[row]);
    char cell[40];
    for (const Image& i : images) {
      std::snprintf(cell, sizeof cell, ",%.17g", i.map(k[row], mean, sd));
      csv += cell;
    }
    csv += "\n";
  }
  const qor_programs::WorkRun run = qor_programs::run_in_fresh_work(program, {}, {{"images.csv", csv}});
  const Report& r = run.report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto tests = r.tables("ExactTests"), estimates = r.tables("ExactParmEst");
  ASSERT_EQ(tests.size(), std::size(images));
  ASSERT_EQ(estimates.size(), std::size(images));
  expect_analysis(*tests[0], estimates[0], kRandom, 1, "k");
  for (size_t i = 1; i < std::size(images); ++i) {
    const std::string what = images[i].name;
    const double f = images[i].factor;
    for (size_t row = 0; row < 2; ++row)
      expect_close(number(*tests[i], row, "ExactPValue"), number(*tests[0], row, "ExactPValue"), what + " p", 1e-12);
    expect_close(number(*estimates[i], 0, "PValue"), number(*estimates[0], 0, "PValue"), what + " estimate's p", 1e-12);
    expect_close(number(*estimates[i], 0, "Estimate"), f * number(*estimates[0], 0, "Estimate"), what + " estimate");
    const double lower = number(*estimates[0], 0, "LowerCL"), upper = number(*estimates[0], 0, "UpperCL");
    expect_close(number(*estimates[i], 0, "LowerCL"), f * (f > 0 ? lower : upper), what + " lower");
    expect_close(number(*estimates[i], 0, "UpperCL"), f * (f > 0 ? upper : lower), what + " upper");
  }
}

// Covariates written with 15 significant digits, as R's write.csv writes
// them (exact_printed.vrel, data from exact_printed_reference.R): affine
// images of glob whose largest values (near 1, 15, 150 and 1e4) leave a
// printed value farther from its step than the machine's rounding. Each
// keeps the step of its 17-digit form, so its exact analysis is glob's,
// with a NOTE naming the step where only the 15 digits hold it; columns
// keyed without that allowance stay silent. Values rounded to 6 or 4
// decimals, and two-decimal values near thirds, are keyed on their
// decimals as R's enumeration of the stored values is. Under NOINT the
// keys run from 0, and 1e4 + glob / 3 keeps its thirds. Random values have
// no step and are rounded with the WARNING.
TEST(ExactKeys, ValuesWrittenWithFifteenDigitsKeepTheStepTheyWerePrintedFrom) {
  const Report r = run_program("tests/programs/exact_printed.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 1) << r.log;  // the random column's WARNING
  struct Row {
    const char* what;
    const Reference* reference;
    double factor;     // the column is whole numbers divided by this
    const char* note;  // the NOTE's column and step, when one is due
  };
  const Row rows[] = {
      {"17 digits glob / 3", &kPlasma, 3, nullptr},
      {"17 digits glob / 7", &kPlasma, 7, nullptr},
      {"17 digits z-score", &kPlasma, kSdPlasma, nullptr},
      {"17 digits glob / 35", &kPlasma, 35, nullptr},
      {"17 digits glob x 10 / 3", &kPlasma, 0.3, nullptr},
      {"17 digits 1e4 + glob / 3", &kPlasma, 3, nullptr},
      {"15 digits glob / 3", &kPlasma, 3, "third is keyed in steps of 0.333333333333333"},
      {"15 digits glob / 7", &kPlasma, 7, nullptr},
      {"15 digits z-score", &kPlasma, kSdPlasma, nullptr},
      {"15 digits glob / 35", &kPlasma, 35, "unit is keyed in steps of 0.0285714285714286"},
      {"15 digits glob x 10 / 3", &kPlasma, 0.3, "hundred is keyed in steps of 3.33333333333333"},
      {"15 digits 1e4 + glob / 3", &kPlasma, 3, "tenk is keyed in steps of 0.333333333333333"},
      {"STRATA 17 digits glob / 3", &kPlasmaStrata, 3, nullptr},
      {"STRATA 15 digits glob / 3", &kPlasmaStrata, 3, "third is keyed in steps of 0.333333333333333"},
      {"STRATA 15 digits glob x 10 / 3", &kPlasmaStrata, 0.3, "hundred is keyed in steps of 3.33333333333333"},
      {"median-unbiased 15 digits tenths / 2.9", &kMedianUnbiased, 0.29, "x is keyed in steps of 0.344827586206897"},
      {"glob / 3 to 6 decimals", &kThird6, 1e6, nullptr},
      {"glob / 3 to 4 decimals", &kThird4, 1e4, nullptr},
      {"two decimals near thirds", &kNearThirds, 100, nullptr},
      {"NOINT 15 digits 1e4 + glob / 3", &kTenkNoint, 3, "tenk is keyed in steps of 0.333333333333333"},
  };
  const size_t n = std::size(rows);
  const auto tests = r.tables("ExactTests"), estimates = r.tables("ExactParmEst");
  const std::vector<std::string> logs = step_logs(r.log);
  ASSERT_EQ(tests.size(), n + 2);
  ASSERT_EQ(estimates.size(), n);
  ASSERT_EQ(logs.size(), n + 2);
  const std::string held = ", which its values hold to 15 significant digits.";
  for (size_t c = 0; c < n; ++c) {
    const Row& row = rows[c];
    expect_analysis(*tests[c], estimates[c], *row.reference, row.factor, row.what, 1e-12);
    EXPECT_EQ(logs[c].find("WARNING"), std::string::npos) << row.what << "\n" << logs[c];
    if (row.note) EXPECT_EQ(occurrences(logs[c], std::string("NOTE: ") + row.note + held), 1u) << row.what << "\n" << logs[c];
    else EXPECT_EQ(logs[c].find(held), std::string::npos) << row.what << "\n" << logs[c];
  }
  EXPECT_EQ(text(*estimates[15], 0, "Indicator"), "*");
  // NETWORKMC (20,000 draws, seed 11) on the 15-digit thirds: within 4
  // Monte Carlo standard errors of glob's exact p-values.
  const auto& mc = *tests[n];
  for (size_t row = 0; row < 2; ++row) {
    const double se = number(mc, row, "MCStdErr");
    ASSERT_GT(se, 0);
    EXPECT_NEAR(number(mc, row, "ExactPValue"), row == 0 ? kPlasma.score_p : kPlasma.probability_p, 4 * se);
  }
  EXPECT_NE(logs[n].find("NOTE: third is keyed in steps of 0.333333333333333" + held), std::string::npos) << logs[n];
  // Thirty random values with 15 digits: no step, rounded with the WARNING.
  EXPECT_NE(logs[n + 1].find("WARNING: The exact distribution is approximate: the values of u have no common step"),
            std::string::npos)
      << logs[n + 1];
  EXPECT_EQ(logs[n + 1].find(held), std::string::npos) << logs[n + 1];
}

}  // namespace
