// Fits whose estimates run away in a cell that lacks one response level:
// the information at the final estimates vanishes in directions the used
// rows determine, yet the fit keeps estimating those columns, so every
// coding and convergence setting prints the same degrees of freedom and
// the same estimable rows, and the estimable quantities equal R's
// (tests/reference/runaway_estimates.R and its output beside it).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

std::string work_with(const std::vector<std::string>& data, const std::string& program) {
  const std::string work = qor_test::make_temp_dir();
  for (const std::string& name : data)
    std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/" + name + ".csv",
                               work + "/" + name + ".csv");
  qor_test::write_file(work + "/program.vrel", program);
  return work;
}

Report run(const std::string& work) {
  return run_with_report(work + "/program.vrel", work, work + "/report.json");
}

// The rows of a table whose first column reads `name`.
const qor_json::Value& row_named(const qor_json::Value& table, const std::string& name) {
  const int at = find_row(table, "Effect", name);
  EXPECT_GE(at, 0) << name;
  return table["rows"][static_cast<size_t>(std::max(at, 0))];
}

// Row numbers of a data set whose column is missing ("." or ".A").
std::set<size_t> missing_rows(const std::string& path, const std::string& column) {
  const qor_test::CsvData d = qor_test::read_csv(path);
  const int c = d.column(column);
  EXPECT_GE(c, 0) << path << " " << column;
  std::set<size_t> out;
  for (size_t r = 0; c >= 0 && r < d.rows.size(); ++r)
    if (!d.rows[r][static_cast<size_t>(c)].empty() && d.rows[r][static_cast<size_t>(c)][0] == '.') out.insert(r);
  return out;
}

// The generalized logits of vote_r on region*edu: the cell SA x S has no
// response (389 rows), the cell M x PS no vote 'A', so that logit runs away
// at a tight GCONV=. Under EFFECT and ORTHPOLY coding the diverged direction
// is spread over many columns.
TEST(RunawayEstimates, GeneralizedLogitsKeepTheColumnsTheDesignDetermines) {
  const std::string head = "proc pelkanor data=chile_vote;\n  class region edu / param=";
  const std::string work = work_with(
      {"chile_vote"},
      head + "effect;\n  model vote_r = region edu region*edu age / link=glogit gconv=1e-12;\n"
             "  oddsratio edu / at(region='C');\n  contrast 'MvsC' region -1 1 0 0;\n"
             "  slice region*edu / sliceby=region='C';\n  output out=o p=p;\n  score data=chile_vote out=s;\nrun;\n" +
          head + "effect;\n  model vote_r = age region*edu edu region / link=glogit gconv=1e-12;\nrun;\n" + head +
          "orthpoly;\n  model vote_r = region edu region*edu age / link=glogit gconv=1e-12;\nrun;\n" + head +
          "effect;\n  model vote = region edu region*edu age / link=glogit gconv=1e-12;\nrun;\n");
  const Report r = run(work);
  // No warning: every slope the design determines is estimated, and the
  // global Wald test is printed.
  EXPECT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;

  // R: VGAM::vglm(multinomial) on the cell-means design of the used rows;
  // the interaction's estimable part on 21 DF in every order and coding.
  const auto anova = r.tables("ModelANOVA");
  ASSERT_EQ(anova.size(), 4u);
  for (size_t s = 0; s < 3; ++s) {
    const qor_json::Value& row = row_named(*anova[s], "region*edu");
    EXPECT_EQ(row[1].number, 21) << "step " << s + 1;
    expect_close(row[2].number, 17.0124078798594, "joint test, step " + std::to_string(s + 1), 1e-5);
  }
  const qor_json::Value& ors = r.table("OddsRatiosWald");
  const int at = find_row(ors, "Effect", "vote_r A: edu P vs PS at region=C");
  ASSERT_GE(at, 0);
  expect_close(number(ors, static_cast<size_t>(at), "OddsRatioEst"), 1.04295579, "odds ratio", 1e-6);
  expect_close(number(ors, static_cast<size_t>(at), "LowerCL"), 0.26295708, "lower limit", 1e-6);
  expect_close(number(ors, static_cast<size_t>(at), "UpperCL"), 4.13663236, "upper limit", 1e-6);
  const qor_json::Value& contrast = r.table("ContrastTest");
  EXPECT_EQ(contrast["rows"][0][1].number, 3);
  expect_close(contrast["rows"][0][2].number, 9.27086769206874, "contrast", 1e-6);
  const qor_json::Value& slice = r.table("SliceTests");
  EXPECT_EQ(number(slice, 0, "NumDF"), 2);
  expect_close(number(slice, 0, "ChiSq"), 8.81418781874311, "slice region=C, vote_r A", 1e-6);

  // The empty cell's rows, and only they, are not estimable: 389
  // observations, four OUTPUT rows each, one SCORE row each.
  const qor_test::CsvData data = qor_test::read_csv(work + "/chile_vote.csv");
  std::set<size_t> empty;
  for (size_t i = 0; i < data.rows.size(); ++i)
    if (data.rows[i][0] == "SA" && data.rows[i][1] == "S") empty.insert(i);
  ASSERT_EQ(empty.size(), 389u);
  std::set<size_t> empty_output;
  for (size_t i : empty)
    for (size_t level = 0; level < 4; ++level) empty_output.insert(4 * i + level);
  EXPECT_EQ(missing_rows(work + "/o.csv", "p"), empty_output);
  EXPECT_EQ(missing_rows(work + "/s.csv", "P_A"), empty);
  // R: predict() of the same fit, P(vote_r = 'A') of the first row.
  const qor_test::CsvData out = qor_test::read_csv(work + "/o.csv");
  expect_close(std::stod(out.rows[0][static_cast<size_t>(out.column("p"))]), 0.03592269, "first OUTPUT row", 1e-6);

  // The vote response, without the empty cell: the global Wald test on all
  // 45 slopes (R: the same vglm fit, b' V^-1 b).
  const qor_json::Value& global = *r.tables("GlobalTests")[3];
  const int wald = find_row(global, "Test", "Wald");
  ASSERT_GE(wald, 0);
  EXPECT_EQ(number(global, static_cast<size_t>(wald), "DF"), 45);
  expect_close(number(global, static_cast<size_t>(wald), "ChiSq"), 226.404481, "global Wald", 1e-6);
}

// Every unconditional response model on a small data set with an empty cell
// (a1 x b3) and a cell without y = 1 (a3 x b2), under four codings at the
// default GCONV= and at 1e-12: the interaction and the covariate keep their
// degrees of freedom, the global tests theirs, and OUTPUT marks the same
// rows (those of the empty cell) not estimable. Fits that converge print
// the same interaction test under every coding; fits that stop at the
// separation check or the iteration limit are compared on degrees of
// freedom and estimable rows only.
TEST(RunawayEstimates, EveryResponseModelAndCodingKeepsTheDesignsDegrees) {
  struct Model {
    const char* name;
    const char* response;
    const char* options;
    int interaction_df, x_df, global_df;
    bool converges;
  };
  const Model models[] = {
      {"binary", "yb(event='1')", "", 3, 1, 8, false},
      {"cumulative", "y", "", 3, 1, 8, true},
      {"unequal slopes", "y", "unequalslopes", 6, 2, 16, false},
      {"partial slopes", "y", "unequalslopes=x", 3, 2, 9, true},
      {"generalized logits", "y", "link=glogit", 6, 2, 16, false},
      {"adjacent-category logits", "y", "link=alogit", 3, 1, 8, true},
      {"continuation-ratio logits", "y", "link=crlogit", 3, 1, 8, true},
  };
  const char* const codings[] = {"ref", "effect", "glm", "orthpoly"};
  const char* const gconvs[] = {"", "gconv=1e-12"};
  for (const Model& m : models) {
    std::string program;
    for (const char* coding : codings)
      for (const char* gconv : gconvs)
        program += std::string("proc pelkanor data=runaway_cell experimental;\n  class a b / param=") + coding +
                   ";\n  model " + m.response + " = a b a*b x / " + m.options + " " + gconv + ";\n  output out=o_" +
                   coding + (*gconv ? "_t" : "") + " p=p;\nrun;\n";
    const std::string work = work_with({"runaway_cell"}, program);
    const Report r = run(work);
    EXPECT_LE(r.exit_status, 1) << m.name << "\n" << r.log;
    const auto anova = r.tables("ModelANOVA");
    const auto global = r.tables("GlobalTests");
    ASSERT_EQ(anova.size(), 8u) << m.name << "\n" << r.log;
    ASSERT_EQ(global.size(), 8u) << m.name;
    std::map<std::string, double> interaction;
    for (size_t s = 0; s < 8; ++s) {
      const std::string what = std::string(m.name) + " param=" + codings[s / 2] + " " + gconvs[s % 2];
      EXPECT_EQ(row_named(*anova[s], "a*b")[1].number, m.interaction_df) << what;
      EXPECT_EQ(row_named(*anova[s], "x")[1].number, m.x_df) << what;
      for (size_t t = 0; t < 3; ++t) {
        EXPECT_EQ((*global[s])["rows"][t][2].number, m.global_df) << what << " test " << t;
        EXPECT_TRUE((*global[s])["rows"][t][1].kind == qor_json::Value::kNumber) << what << " test " << t;
      }
      // The OUTPUT rows (one per observation and response level, or per
      // observation) of the 12 observations of a1 x b3, rows 24-35.
      const std::string set = work + "/o_" + codings[s / 2] + (s % 2 ? "_t" : "") + ".csv";
      const size_t per = qor_test::read_csv(set).rows.size() / 108;
      std::set<size_t> empty;
      for (size_t i = 24 * per; i < 36 * per; ++i) empty.insert(i);
      EXPECT_EQ(missing_rows(set, "p"), empty) << what;
      if (s % 2 == 1) interaction[codings[s / 2]] = row_named(*anova[s], "a*b")[2].number;
    }
    if (!m.converges) continue;
    for (const auto& [coding, value] : interaction)
      expect_close(value, interaction["ref"], std::string(m.name) + " interaction under " + coding, 1e-5);
    if (std::string(m.name) == "cumulative") {
      // R: VGAM::vglm(cumulative(parallel = TRUE)) on the cell-means design.
      expect_close(interaction["ref"], 3.245035237, "cumulative interaction", 1e-5);
      const qor_test::CsvData o = qor_test::read_csv(work + "/o_effect_t.csv");
      expect_close(std::stod(o.rows[0][static_cast<size_t>(o.column("p"))]), 0.3984907224, "P(y=1), row 1", 1e-6);
    }
  }
}

// A conditional fit separated in one cell: the interaction's joint test
// keeps the three degrees of freedom of its design columns whatever GCONV=.
TEST(RunawayEstimates, SeparatedConditionalFitKeepsItsInteractionDegrees) {
  std::string program;
  for (const char* gconv : {"", "gconv=1e-12"})
    program += std::string("proc pelkanor data=inf2g1;\n class spc indc / param=ref;\n strata stratum;\n"
                           " model case(event='1') = spc indc spc*indc / ") +
               gconv + ";\nrun;\n";
  const Report r = run(work_with({"inf2g1"}, program));
  const auto anova = r.tables("ModelANOVA");
  ASSERT_EQ(anova.size(), 2u) << r.log;
  for (const qor_json::Value* t : anova) EXPECT_EQ(row_named(*t, "spc*indc")[1].number, 3);
}


// The global Wald test of a runaway fit under SCALE=: where the covariance
// cannot be swept it comes from the information, divided by the factor
// SCALE= put on the covariance (none under WILLIAMS, whose covariance is the
// inverse of the reweighted information). Every coding prints the same
// statistic on all the slopes' degrees of freedom, without a warning.
// R: tests/reference/wald_scale.R and its output beside it.
TEST(RunawayEstimates, GlobalWaldUnderScaleComesFromTheInformation) {
  struct Case {
    const char* data;
    const char* model;
    double wald;
    int df;
  };
  const Case cases[] = {
      {"chile_vote", "vote_r = region edu region*edu age / link=glogit gconv=1e-12 scale=2", 51.8160645537, 42},
      {"chile_vote", "vote_r = region edu region*edu age / link=glogit gconv=1e-12 scale=pearson aggregate",
       211.703489702, 42},
      {"chile_trials", "r/n = region edu region*edu agegrp / gconv=1e-12 nocheck scale=williams(0.02)", 17.3886205021,
       14},
  };
  const char* const codings[] = {"effect", "orthpoly", "ref"};
  std::string program;
  for (const Case& k : cases)
    for (const char* coding : codings)
      program += std::string("proc pelkanor data=") + k.data + ";\n  class region edu / param=" + coding +
                 ";\n  model " + k.model + ";\nrun;\n";
  // The saturated model of the cells leaves the Pearson scale no degrees of
  // freedom: the covariance is not scaled.
  program += "proc pelkanor data=chile_vote;\n  class region edu / param=effect;\n"
             "  model vote_r = region edu region*edu / link=glogit gconv=1e-12 scale=pearson aggregate;\nrun;\n";
  const Report r = run(work_with({"chile_vote", "chile_trials"}, program));
  EXPECT_EQ(r.log.find("fewer degrees of freedom"), std::string::npos) << r.log;
  const auto global = r.tables("GlobalTests");
  ASSERT_EQ(global.size(), 10u) << r.log;
  auto expect_wald = [&](size_t step, double wald, int df, const std::string& what) {
    const int row = find_row(*global[step], "Test", "Wald");
    ASSERT_GE(row, 0) << what;
    EXPECT_EQ(number(*global[step], static_cast<size_t>(row), "DF"), df) << what;
    expect_close(number(*global[step], static_cast<size_t>(row), "ChiSq"), wald, what, 1e-6);
  };
  for (size_t i = 0; i < 9; ++i)
    expect_wald(i, cases[i / 3].wald, cases[i / 3].df, std::string(cases[i / 3].model) + ", " + codings[i % 3]);
  expect_wald(9, 189.00138904, 39, "saturated, scale=pearson aggregate");
}

}  // namespace
