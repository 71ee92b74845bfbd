// Estimability on every prediction path and every response function: an
// empty interaction cell of cumulative, generalized-logit and unequal-slopes
// models, a first CLASS level whose frequencies are all 0 under EFFECT
// coding, and a multimember effect whose rows all have two members. Each
// fixture is run under EFFECT, REF and GLM coding, with its MODEL effects in
// two orders and (bwmm) with a level renamed: the rows not estimable must be
// the same and the estimable values equal in every run (post-fitting tables,
// effect-plot data, OUTPUT, SCORE and INMODEL= scoring), and one or two
// values per fixture equal R's (tests/reference/estimability_responses.R,
// its output beside it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::Report;

const char* const kCodings[] = {"effect", "ref", "glm"};

using Csv = qor_test::CsvData;
using qor_test::read_csv;

// A cell's number; NaN for a missing value of any kind ("." or ".A").
double value_of(const std::string& cell) {
  if (cell.empty() || (cell[0] == '.' && (cell.size() == 1 || !std::isdigit(static_cast<unsigned char>(cell[1])))))
    return NAN;
  char* end = nullptr;
  const double v = std::strtod(cell.c_str(), &end);
  return end != nullptr && *end == '\0' ? v : NAN;
}

// The numbers of one output (a table, an effect plot's data or a data set):
// per column, the values of its rows (NaN when missing).
struct Numbers {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::vector<double>> values;  // [column][row]
};

Numbers table_numbers(const std::string& name, const qor_json::Value& t) {
  Numbers n{name, {}, {}};
  const auto& columns = t["columns"];
  const auto& rows = t["rows"];
  for (size_t c = 0; c < columns.size(); ++c) {
    std::vector<double> v;
    bool numeric = false;
    for (size_t r = 0; r < rows.size(); ++r) {
      const auto& cell = rows[r][c];
      if (cell.kind == qor_json::Value::kNumber) numeric = true;
      v.push_back(cell.kind == qor_json::Value::kNumber ? cell.number : NAN);
    }
    // Text columns (labels) and columns of missing values of every row
    // alike are kept: the missing ones must stay missing.
    if (numeric || !rows.size() || rows[0][c].kind != qor_json::Value::kString) {
      n.columns.push_back(columns[c]["name"].text);
      n.values.push_back(v);
    }
  }
  return n;
}

Numbers csv_numbers(const std::string& name, const Csv& d, const std::vector<std::string>& columns) {
  Numbers n{name, {}, {}};
  for (const auto& c : columns) {
    const int at = d.column(c);
    EXPECT_GE(at, 0) << name << " has no column " << c;
    if (at < 0) continue;
    std::vector<double> v;
    for (const auto& row : d.rows) v.push_back(value_of(row[static_cast<size_t>(at)]));
    n.columns.push_back(c);
    n.values.push_back(v);
  }
  return n;
}

// One run of a fixture's program.
struct ProgramRun {
  std::string what;  // coding, order and data set
  Report report;
  std::string work;
  std::vector<Numbers> outputs;
};

struct Fixture {
  const char* name;
  std::vector<const char*> files;   // data sets copied into WORK
  const char* program;              // with $CODING, $MODEL and $DATA
  std::vector<const char*> models;  // the MODEL effects, in orders that must agree
  std::vector<const char*> datas;   // the data set, under level names that must agree
  std::vector<const char*> tables;  // tables compared across the runs
  std::vector<std::pair<const char*, std::vector<std::string>>> sets;  // data sets and their columns
  std::function<void(const ProgramRun&, const std::string& coding)> check;   // R's values, rows not estimable
};

std::string substituted(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

ProgramRun run_fixture(const Fixture& f, const std::string& coding, const std::string& model, const std::string& data) {
  ProgramRun run;
  run.what = std::string(f.name) + " param=" + coding + " model " + model + " data " + data;
  run.work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  for (const char* name : f.files)
    std::filesystem::copy_file(root + "/tests/programs/data/" + name + ".csv", run.work + "/" + name + ".csv");
  std::string program = substituted(f.program, "$CODING", coding);
  program = substituted(program, "$MODEL", model);
  program = substituted(program, "$DATA", data);
  const std::string path = run.work + "/program.vrel";
  qor_test::write_file(path, program);
  run.report = qor_programs::run_with_report(path, run.work, run.work + "/report.json");
  for (const char* name : f.tables) {
    int k = 0;
    for (const qor_json::Value* t : run.report.tables(name))
      run.outputs.push_back(table_numbers(std::string(name) + " " + std::to_string(k++), *t));
  }
  const auto& graphs = run.report.json["graphs"];
  for (size_t g = 0; g < graphs.size(); ++g)
    for (size_t d = 0; graphs[g]["name"].text == "EffectPlot" && d < graphs[g]["data"].size(); ++d)
      if (graphs[g]["data"][d]["name"].text.find("Fit") != std::string::npos)
      run.outputs.push_back(table_numbers("graph " + std::to_string(g) + " " + graphs[g]["data"][d]["name"].text,
                                          graphs[g]["data"][d]));
  for (const auto& [set, columns] : f.sets)
    run.outputs.push_back(csv_numbers(set, read_csv(run.work + "/" + set + ".csv"), columns));
  return run;
}

// The same outputs, the same missing cells and equal numbers; `ordered`
// clear compares each column's values as a sorted list (rows ordered by
// level names that differ between the runs).
void expect_same(const ProgramRun& base, const ProgramRun& other, bool ordered) {
  ASSERT_EQ(base.outputs.size(), other.outputs.size()) << other.what << " vs " << base.what << "\n" << other.report.log;
  for (size_t o = 0; o < base.outputs.size(); ++o) {
    const Numbers& a = base.outputs[o];
    const Numbers& b = other.outputs[o];
    ASSERT_EQ(a.name, b.name) << other.what;
    ASSERT_EQ(a.columns, b.columns) << a.name << ": " << other.what;
    for (size_t c = 0; c < a.columns.size(); ++c) {
      std::vector<double> x = a.values[c], y = b.values[c];
      ASSERT_EQ(x.size(), y.size()) << a.name << " " << a.columns[c] << ": " << other.what;
      if (!ordered) {
        auto by_value = [](double u, double v) { return std::isnan(u) ? !std::isnan(v) : !std::isnan(v) && u < v; };
        std::sort(x.begin(), x.end(), by_value);
        std::sort(y.begin(), y.end(), by_value);
      }
      for (size_t r = 0; r < x.size(); ++r) {
        const std::string where = a.name + " " + a.columns[c] + " row " + std::to_string(r) + ": " + other.what;
        EXPECT_EQ(std::isnan(x[r]), std::isnan(y[r])) << where << " (" << x[r] << " vs " << y[r] << ")";
        if (!std::isnan(x[r]) && !std::isnan(y[r])) {
          EXPECT_NEAR(y[r], x[r], 1e-6 * std::max(1.0, std::fabs(x[r]))) << where;
        }
      }
    }
  }
}

const Numbers& output(const ProgramRun& r, const std::string& name) {
  for (const Numbers& n : r.outputs)
    if (n.name == name) return n;
  ADD_FAILURE() << "no output " << name << " in " << r.what;
  static const Numbers none;
  return none;
}

double at(const ProgramRun& r, const std::string& name, const std::string& column, size_t row) {
  const Numbers& n = output(r, name);
  for (size_t c = 0; c < n.columns.size(); ++c)
    if (n.columns[c] == column && row < n.values[c].size()) return n.values[c][row];
  ADD_FAILURE() << "no " << column << " row " << row << " in " << name << " of " << r.what;
  return NAN;
}

// A prediction written by every path for rows of the same data set: the
// OUTPUT rows (one per response level, PREDPROBS= the same on each), the
// SCORE rows of the fitting step and of INMODEL= scoring.
const std::vector<std::string> kScored = {"P_1", "P_2", "P_3"};
const std::vector<std::string> kOutput = {"IP_1", "IP_2", "IP_3", "p", "xb"};

// tiny_emptycell.csv: the cell a=1, b=1 holds one row without a response
// (row 17); row 18 (a=0, b=0, no response) is estimable.
const char* const kTinyProgram = R"(
proc pelkanor data=tiny_emptycell outmodel=m;
  class a b / param=$CODING;
  model y = $MODEL gconv=1e-12;
  lsmeans a*b / diff at x=2;
  oddsratio a / at(b=all);
  effectplot interaction(x=a sliceby=b) / at(x=2);
  output out=o predprobs=individual p=p xbeta=xb;
  score data=tiny_emptycell out=s;
run;
proc pelkanor inmodel=m;
  score data=tiny_emptycell out=si;
run;
)";

std::function<void(const ProgramRun&, const std::string&)> tiny_check(double r_first_row) {
  return [r_first_row](const ProgramRun& r, const std::string&) {
    for (const char* set : {"s", "si"}) {
      for (const auto& column : kScored) {
        EXPECT_TRUE(std::isnan(at(r, set, column, 16))) << set << " " << column << ": " << r.what;
        EXPECT_FALSE(std::isnan(at(r, set, column, 17))) << set << " " << column << ": " << r.what;
      }
      // R on the used rows (VGAM::vglm or nnet::multinom), P(y=1) of row 1;
      // the small fit is flat, so its optimum is known to a few 1e-7.
      EXPECT_NEAR(at(r, set, "P_1", 0), r_first_row, 2e-6) << set << ": " << r.what;
    }
    const Numbers& o = output(r, "o");
    const Csv text = read_csv(r.work + "/o.csv");
    for (size_t row = 0; !o.values.empty() && row < o.values[0].size(); ++row) {
      // The OUTPUT rows of observation 17 (the first of them at row 16 x levels):
      // not estimable, so .A for the probability, the linear predictor and
      // the predicted probabilities under every coding.
      const bool empty_cell = row / (o.values[0].size() / 18) == 16;
      EXPECT_EQ(std::isnan(at(r, "o", "p", row)), empty_cell) << "OUTPUT row " << row << ": " << r.what;
      for (const auto& column : kOutput) {
        if (empty_cell && text.column(column) >= 0) {
          EXPECT_EQ(text.rows[row][static_cast<size_t>(text.column(column))], ".A")
              << "OUTPUT row " << row << " " << column << ": " << r.what;
        }
      }
    }
    EXPECT_NE(r.report.log.find("without a prediction because the model cannot estimate their settings"),
              std::string::npos)
        << r.what;
  };
}

// bwg.csv: every black row (black is the first level) has FREQ 0.
const char* const kBwgProgram = R"(
proc pelkanor data=bwg outmodel=m;
  freq fq;
  class race / param=$CODING;
  model $MODEL gconv=1e-12;
  lsmeans race / diff;
  oddsratio race / diff=all;
  effectplot fit(x=lwt) / at(race=all);
  output out=o p=p;
  score data=bwg out=s;
run;
proc pelkanor inmodel=m;
  score data=bwg out=si;
run;
)";

// Rows of bwg.csv whose race is black: missing on every path; the others given.
void check_black_rows_missing(const ProgramRun& r, const std::vector<std::string>& columns) {
  const Csv data = read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/bwg.csv");
  const int race = data.column("race");
  for (const char* set : {"s", "si"})
    for (const auto& column : columns)
      for (size_t row = 0; row < data.rows.size(); ++row)
        EXPECT_EQ(std::isnan(at(r, set, column, row)), data.rows[row][static_cast<size_t>(race)] == "black")
            << set << " " << column << " row " << row << ": " << r.what;
}

// LS-means of race in level order (black, other, white), per response
// function; black is not estimable, the others are.
void check_race_means(const ProgramRun& r, size_t functions) {
  for (size_t row = 0; row < 3 * functions; ++row)
    EXPECT_EQ(std::isnan(at(r, "LSMeans 0", "Estimate", row)), row % 3 == 0) << "LS-mean " << row << ": " << r.what;
}

const char* const kBweProgram = R"(
proc pelkanor data=bwe outmodel=m;
  class race smoke / param=$CODING;
  model bwtc = $MODEL / link=glogit gconv=1e-12;
  lsmeans race*smoke;
  oddsratio smoke / at(race=all);
  effectplot interaction(x=race sliceby=smoke) / at(lwt=120);
  output out=o predprobs=individual;
  score data=bwnew out=s;
run;
proc pelkanor inmodel=m;
  score data=bwnew out=si;
run;
)";

const char* const kBwmmProgram = R"(
proc pelkanor data=$DATA;
  class race r2 / param=$CODING;
  effect mm = mm(race r2);
  model low(event='1') = $MODEL / gconv=1e-12;
  oddsratio mm;
  oddsratio lwt;
  output out=o p=p;
  score data=$DATA out=s;
run;
)";

std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  const std::vector<std::pair<const char*, std::vector<std::string>>> tiny_sets = {
      {"o", kOutput}, {"s", kScored}, {"si", kScored}};
  const std::vector<const char*> tiny_tables = {"LSMeans", "Diffs", "OddsRatiosWald"};
  // R: VGAM::vglm(cumulative(parallel = TRUE)) on the used rows.
  out.push_back({"tiny cumulative", {"tiny_emptycell"}, kTinyProgram, {"a b a*b x /", "a*b a b x /"}, {"tiny_emptycell"},
                 tiny_tables, tiny_sets, tiny_check(0.383996220553)});
  // R: nnet::multinom on the used rows.
  out.push_back({"tiny generalized logits",
                 {"tiny_emptycell"},
                 kTinyProgram,
                 {"a b a*b x / link=glogit", "a*b a b x / link=glogit"},
                 {"tiny_emptycell"},
                 tiny_tables,
                 tiny_sets,
                 tiny_check(0.517984344941)});
  // R: VGAM::vglm(cumulative(parallel = FALSE ~ x)).
  out.push_back({"tiny unequal slopes",
                 {"tiny_emptycell"},
                 kTinyProgram,
                 {"a b a*b x / unequalslopes=x", "a*b a b x / unequalslopes=x"},
                 {"tiny_emptycell"},
                 tiny_tables,
                 tiny_sets,
                 tiny_check(0.449296729525)});
  const std::vector<const char*> bwg_tables = {"LSMeans", "Diffs", "OddsRatiosWald"};
  // R: glm(low ~ race + lwt) on the rows with FREQ 1.
  out.push_back({"bwg binary",
                 {"bwg"},
                 kBwgProgram,
                 {"low(event='1') = race lwt /", "low(event='1') = lwt race /"},
                 {"bwg"},
                 bwg_tables,
                 {{"o", {"p"}}, {"s", {"P_0", "P_1"}}, {"si", {"P_0", "P_1"}}},
                 [](const ProgramRun& r, const std::string&) {
                   check_black_rows_missing(r, {"P_0", "P_1"});
                   check_race_means(r, 1);
                   const double mean[] = {NAN, -0.691852735511, -1.13806520676};
                   for (size_t i = 1; i < 3; ++i) EXPECT_NEAR(at(r, "LSMeans 0", "Estimate", i), mean[i], 1e-6) << r.what;
                   // Diffs black-other, black-white, other-white.
                   EXPECT_TRUE(std::isnan(at(r, "Diffs 0", "Estimate", 0))) << r.what;
                   EXPECT_TRUE(std::isnan(at(r, "Diffs 0", "Estimate", 1))) << r.what;
                   EXPECT_NEAR(at(r, "Diffs 0", "Estimate", 2), 0.446212471248, 1e-6) << r.what;
                   EXPECT_NEAR(at(r, "Diffs 0", "StdErr", 2), 0.360293364836, 1e-6) << r.what;
                   EXPECT_NEAR(at(r, "OddsRatiosWald 0", "OddsRatioEst", 2), std::exp(0.446212471248), 1e-5) << r.what;
                 }});
  out.push_back({"bwg FIRTH",
                 {"bwg"},
                 kBwgProgram,
                 {"low(event='1') = race lwt / firth", "low(event='1') = lwt race / firth"},
                 {"bwg"},
                 bwg_tables,
                 {{"o", {"p"}}, {"s", {"P_0", "P_1"}}, {"si", {"P_0", "P_1"}}},
                 [](const ProgramRun& r, const std::string&) {
                   check_black_rows_missing(r, {"P_0", "P_1"});
                   check_race_means(r, 1);
                   // R: brglm2 (type "AS_mean") on the rows with FREQ 1.
                   EXPECT_NEAR(at(r, "LSMeans 0", "Estimate", 1), -0.668414991715, 2e-6) << r.what;
                   EXPECT_NEAR(at(r, "LSMeans 0", "Estimate", 2), -1.11055426877, 2e-6) << r.what;
                 }});
  out.push_back({"bwg generalized logits",
                 {"bwg"},
                 kBwgProgram,
                 {"bwtc = race lwt / link=glogit", "bwtc = lwt race / link=glogit"},
                 {"bwg"},
                 bwg_tables,
                 {{"o", {"p"}}, {"s", kScored}, {"si", kScored}},
                 [](const ProgramRun& r, const std::string&) {
                   check_black_rows_missing(r, kScored);
                   check_race_means(r, 2);
                 }});
  out.push_back({"bwg unequal slopes",
                 {"bwg"},
                 kBwgProgram,
                 {"bwtc = race lwt / unequalslopes=race", "bwtc = lwt race / unequalslopes=race"},
                 {"bwg"},
                 bwg_tables,
                 {{"o", {"p"}}, {"s", kScored}, {"si", kScored}},
                 [](const ProgramRun& r, const std::string&) {
                   check_black_rows_missing(r, kScored);
                   check_race_means(r, 2);
                 }});
  // bwe.csv: no smoker among race 'other'; bwnew.csv row 2 is such a row.
  out.push_back({"bwe generalized logits",
                 {"bwe", "bwnew"},
                 kBweProgram,
                 {"race smoke race*smoke lwt", "race*smoke race smoke lwt"},
                 {"bwe"},
                 {"LSMeans", "OddsRatiosWald"},
                 {{"o", {"IP_1", "IP_2", "IP_3"}}, {"s", kScored}, {"si", kScored}},
                 [](const ProgramRun& r, const std::string&) {
                   // R: nnet::multinom on the fitted rows, bwnew row 1.
                   const double p[] = {0.067890782147, 0.101334038112, 0.830775179741};
                   for (const char* set : {"s", "si"})
                     for (size_t l = 0; l < 3; ++l) {
                       EXPECT_NEAR(at(r, set, kScored[l], 0), p[l], 1e-6) << set << ": " << r.what;
                       EXPECT_TRUE(std::isnan(at(r, set, kScored[l], 1))) << set << ": " << r.what;
                     }
                 }});
  // bwmm.csv and bwmm2.csv ('white' renamed 'awhite'): every row has two
  // members, so no member odds ratio is estimable.
  out.push_back({"bwmm multimember",
                 {"bwmm", "bwmm2"},
                 kBwmmProgram,
                 {"mm lwt", "lwt mm"},
                 {"bwmm", "bwmm2"},
                 {"OddsRatiosWald"},
                 {{"o", {"p"}}, {"s", {"P_0", "P_1"}}},
                 [](const ProgramRun& r, const std::string&) {
                   // One table: the three members, then lwt.
                   const auto& table = r.report.table("OddsRatiosWald");
                   ASSERT_EQ(table["rows"].size(), 4u) << r.what;
                   const int column = qor_programs::column(table, "OddsRatioEst");
                   ASSERT_GE(column, 0);
                   for (size_t i = 0; i < 3; ++i)
                     EXPECT_EQ(table["rows"][i][static_cast<size_t>(column)]["missing"].text, "A") << i << ": " << r.what;
                   // R: glm(low ~ member counts + lwt), exp of the lwt slope.
                   EXPECT_NEAR(at(r, "OddsRatiosWald 0", "OddsRatioEst", 3), 0.982490156311, 1e-7) << r.what;
                 }});
  return out;
}

class EstimabilityResponses : public ::testing::TestWithParam<size_t> {};

TEST_P(EstimabilityResponses, SameRowsAndValuesUnderEveryCodingOrderAndNaming) {
  const Fixture f = fixtures()[GetParam()];
  std::vector<ProgramRun> runs;
  for (const char* coding : kCodings)
    for (const char* model : f.models)
      for (const char* data : f.datas) {
        runs.push_back(run_fixture(f, coding, model, data));
        const ProgramRun& r = runs.back();
        ASSERT_EQ(r.report.exit_status, 0) << r.what << "\n" << r.report.log;
        f.check(r, coding);
      }
  for (size_t i = 1; i < runs.size(); ++i) {
    // Runs on a data set with other level names list the rows in another order.
    const bool same_names = runs[i].what.substr(runs[i].what.find(" data ")) == runs[0].what.substr(runs[0].what.find(" data "));
    expect_same(runs[0], runs[i], same_names);
  }
  for (const ProgramRun& r : runs) std::filesystem::remove_all(r.work);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EstimabilityResponses, ::testing::Range<size_t>(0, 9),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = fixtures()[info.param].name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// ESTIMATE 'o-w' race 0 2 on bwg.csv (and the printed dependency of the
// empty level's column): under EFFECT coding it moves along
// the dependency of the race columns on the intercept (not estimable);
// under REF coding it is twice other - white (R 2 x 0.446212471248); under
// GLM coding it leaves out the white level (not estimable).
TEST(EstimabilityResponses, EstimateRowOfAnEmptyFirstLevelFollowsItsCoding) {
  const Fixture f{"bwg estimate", {"bwg"},
                  R"(
proc pelkanor data=bwg;
  freq fq;
  class race / param=$CODING;
  model low(event='1') = race lwt / gconv=1e-12;
  estimate 'o-w' race 0 2;
run;
)",
                  {}, {}, {"Estimate"}, {}, nullptr};
  const double expected[] = {NAN, 0.892424942496, NAN};
  for (size_t k = 0; k < 3; ++k) {
    const ProgramRun r = run_fixture(f, kCodings[k], "", "bwg");
    ASSERT_EQ(r.report.exit_status, 0) << r.what << "\n" << r.report.log;
    const double v = at(r, "Estimate 0", "Estimate", 0);
    if (std::isnan(expected[k])) {
      EXPECT_TRUE(std::isnan(v)) << r.what << ": " << v;
      EXPECT_NE(r.report.log.find("The ESTIMATE row o-w is not estimable"), std::string::npos) << r.what;
    } else {
      EXPECT_NEAR(v, expected[k], 1e-6) << r.what;
    }
    if (k == 0) {
      // The dependency printed under EFFECT coding: over the used rows
      // (other 1, 0, 1; white 1, -1, -1) raceblack = -0.5 Intercept + 0.5 raceother.
      const auto& linear = r.report.table("Linear");
      ASSERT_EQ(linear["rows"].size(), 3u) << r.report.listing;
      EXPECT_EQ(qor_programs::text(linear, 0, "Term"), "raceblack");
      EXPECT_EQ(qor_programs::text(linear, 1, "Term"), "Intercept");
      EXPECT_NEAR(qor_programs::number(linear, 1, "Coefficient"), -0.5, 1e-9);
      EXPECT_EQ(qor_programs::text(linear, 2, "Term"), "raceother");
      EXPECT_NEAR(qor_programs::number(linear, 2, "Coefficient"), 0.5, 1e-9);
    }
    std::filesystem::remove_all(r.work);
  }
}

}  // namespace
