// Effect plots and calibration plots end to end: vrel runs a program with
// --json, and the rows of the graphs' data objects are read back. Fitted
// probabilities and limits along the grid, cell probabilities and observed
// proportions, and the calibration rows and histogram are the values of
// tests/reference/effect_plots_reference.R; observation overlays must be the
// data's and jitter must stay within its bounds and repeat from run to run.
// The cumulative model is fitted by Newton-Raphson so that its covariance is
// the inverse observed information, as in the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/graphics/program_run.h"
#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using Outcome = ProgramOutcome;

// The returned outcome owns its temporary directory and removes it when destroyed, so a file named
// in the report can be read only while the outcome is still alive.
Outcome run(const std::string& program, const std::vector<std::string>& data) { return run_graph_program(program, data); }

// The pointers point into r.report, so they are valid only while r lives and its report is left
// alone. They keep the order of the report. A run that wrote no report, or a report without
// graphs, gives an empty vector, which is why the tests check the size before they dereference an
// element.
std::vector<const Json*> graphs(const Outcome& r, const std::string& name) {
  std::vector<const Json*> out;
  // contains() is false for a null report too, so a run that stopped before writing its JSON
  // passes through here without an exception.
  if (r.report.contains("graphs"))
    for (const auto& g : r.report["graphs"])
      if (g["name"] == name) out.push_back(&g);
  return out;
}

// A data object of a graph as rows of column name -> value.
using Row = std::map<std::string, Json>;
// Gathers the rows of the data objects with the given name and copies their values, so the result
// does not depend on the graph's lifetime. A graph that lacks the object gives an empty vector,
// not an error. The graph must have a "data" key, because operator[] on a const Json cannot create
// one.
std::vector<Row> rows(const Json& graph, const std::string& object) {
  std::vector<Row> out;
  for (const auto& d : graph["data"]) {
    if (d["name"] != object) continue;
    for (const auto& r : d["rows"]) {
      Row row;
      // Column descriptions and row values are parallel arrays: the j-th value of a row belongs to
      // the j-th column. If two columns had the same name, the later value would replace the
      // earlier one in the map.
      for (size_t j = 0; j < d["columns"].size(); ++j) row[d["columns"][j]["name"]] = r[j];
      out.push_back(row);
    }
  }
  return out;
}
// A missing column, a null and a text all come back as NaN. EXPECT_NEAR and EXPECT_EQ fail on NaN,
// so a misspelt column cannot pass as a match, and the tests use std::isnan to recognise cells
// that were left blank.
double num(const Row& r, const std::string& c) {
  auto it = r.find(c);
  return it != r.end() && it->second.is_number() ? it->second.get<double>() : NAN;
}
// Trailing blanks are cut so that padded character values compare equal to plain literals. A
// missing column and a value that is not a string both read as "", which is also what an unsliced
// curve's _GROUP is compared with.
std::string str(const Row& r, const std::string& c) {
  auto it = r.find(c);
  if (it == r.end() || !it->second.is_string()) return "";
  std::string s = it->second.get<std::string>();
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The path is relative to QOR_SOURCE_DIR. run_graph_program copies the file into the WORK
// directory under its bare file name, which is why the programs can say data=birthwt.
const char* kData = "examples/birthwt.csv";

// ---- fitted values along the grid ------------------------------------------------

struct GridPoint {
  const char* group;  // _GROUP text ("" without slices)
  // These are compared with _XVAR, _PROB, _LOWER and _UPPER of one fitted row. Under EFFECT(LINK)
  // they are on the scale of the linear predictor, so they may lie outside 0 to 1.
  double x, p, lo, hi;
};
// One program with the reference points to look up in its single effect plot. The points are a
// sample of the grid, not the whole of it.
struct GridCase {
  // Becomes the suffix of the test's name, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  const char* what;
  std::string program;
  // The path of the data set below the source directory; its file name without the extension must
  // be the name the program uses in DATA=.
  const char* data;
  std::vector<GridPoint> points;
};

class EffectGrid : public ::testing::TestWithParam<GridCase> {};

// Runs one program, then looks up each reference point among the PhantomFit rows by x and group
// and compares the fitted value and both limits. The number of rows per curve is checked
// separately at the end, since the lookup alone would not notice missing or extra grid points.
TEST_P(EffectGrid, FittedValuesAndLimitsAreTheReferenceValues) {
  const GridCase& k = GetParam();
  Outcome r = run(k.program, {k.data});
  ASSERT_EQ(r.status, 0) << r.log;
  auto g = graphs(r, "EffectPlot");
  // An ASSERT rather than an EXPECT, because *g[0] is dereferenced next and a failed ASSERT leaves
  // the test at once.
  ASSERT_EQ(g.size(), 1u) << r.log;
  auto fit = rows(*g[0], "PhantomFit");
  // Without this check the count per curve at the end would pass on an empty table, since its loop
  // would have no groups to visit.
  ASSERT_FALSE(fit.empty());
  for (const GridPoint& p : k.points) {
    // The x of a reference point is rounded to about 15 digits, so it is matched with a tolerance
    // relative to its size: for x = 267 the allowed gap is 2.67e-7. That is far below the grid's
    // step of about 1.01 for lwt, so two neighbouring grid points cannot both match.
    const Row* hit = nullptr;
    for (const Row& row : fit)
      if (std::fabs(num(row, "_XVAR") - p.x) < 1e-9 * std::max(1.0, std::fabs(p.x)) && str(row, "_GROUP") == p.group)
        hit = &row;
    // Stops before hit is dereferenced when the grid has no such point or the group's text
    // differs.
    ASSERT_NE(hit, nullptr) << p.group << " x=" << p.x;
    EXPECT_NEAR(num(*hit, "_PROB"), p.p, 2e-7) << p.group << " x=" << p.x;
    EXPECT_NEAR(num(*hit, "_LOWER"), p.lo, 2e-7) << p.group << " x=" << p.x;
    EXPECT_NEAR(num(*hit, "_UPPER"), p.hi, 2e-7) << p.group << " x=" << p.x;
  }
  // The grid has GRIDSIZE + 2 points per curve.
  std::map<std::string, int> per_group;
  // 202 points make 201 steps between the ends. For lwt from 63 to 267 a step is 204/201, so the
  // point after 50 steps is 63 + 50 * 204/201 = 113.746268656716 and the one after 101 steps is
  // 165.507462686567, which are the x values used in the cases below.
  for (const Row& row : fit) ++per_group[str(row, "_GROUP")];
  for (const auto& [group, n] : per_group) EXPECT_EQ(n, 202) << group;
}

// The cases cover one curve, the link scale, slices by a CLASS variable, events/trials, several
// intercepts and constructed effects. Some check each other: link_scale is the model of binary,
// and its value 0.1126 at x = 63 gives 1 / (1 + exp(-0.1126)) = 0.5281, the probability that
// binary expects there. The trailing lambda names each instance by its what field.
INSTANTIATE_TEST_SUITE_P(
    Models, EffectGrid,
    ::testing::Values(
        GridCase{"binary",
                 "proc pelkanor data=birthwt plots=effect;\n model low(event='1') = lwt / gconv=1e-18;\nrun;\n",
                 kData,
                 {{"", 63, 0.528131228283375, 0.332819532052758, 0.715194474908816},
                  {"", 113.746268656716, 0.354169739242593, 0.280962507951573, 0.434914253392667},
                  {"", 267, 0.0597913168577046, 0.0109346298287546, 0.267830605634054}}},
        GridCase{"link_scale",
                 "proc pelkanor data=birthwt plots=effect(link);\n model low(event='1') = lwt / gconv=1e-18;\nrun;\n",
                 kData,
                 {{"", 63, 0.112643870336132, -0.695460178669383, 0.920747919341646},
                  {"", 267, -2.75524140660264, -4.50482562508928, -1.00565718811599}}},
        GridCase{"sliced_by_class",
                 "proc pelkanor data=birthwt plots=effect(clband);\n class race(ref='white') / param=ref;\n"
                 " model low(event='1') = lwt race / gconv=1e-18;\nrun;\n",
                 kData,
                 {{"black", 63, 0.716621472326547, 0.413815373449752, 0.900585157888361},
                  {"black", 267, 0.101766537518323, 0.0187617184145382, 0.401672650044978},
                  {"other", 165.507462686567, 0.225625280507015, 0.116817856576191, 0.390920373293397},
                  {"white", 113.746268656716, 0.283773998180324, 0.193970659511437, 0.394789885318824}}},
        GridCase{"events_trials",
                 "proc pelkanor data=beetles plots=effect;\n model killed/n = dose / gconv=1e-18;\nrun;\n",
                 "examples/beetles.csv",
                 {{"", 1.67138, 0.0311071136964145, 0.0162810060134408, 0.0586297685139174},
                  {"", 1.78787671641791, 0.634984989468666, 0.572430368835032, 0.693291299681343},
                  {"", 1.90322, 0.989083623428283, 0.977013453268492, 0.994849195577044}}},
        GridCase{"cumulative",
                 "proc pelkanor data=birthwt plots=effect(clband);\n model ptl = lwt / technique=newton gconv=1e-18;\nrun;\n",
                 kData,
                 {{"0", 63, 0.693160427309077, 0.445856471710625, 0.863809719951543},
                  {"0", 267, 0.972460644208871, 0.773411517952463, 0.997270085266326},
                  {"1", 113.746268656716, 0.963104967778619, 0.919641047178457, 0.983482689208404},
                  {"2", 165.507462686567, 0.996937818863635, 0.975797756152907, 0.999619754026644}}},
        GridCase{"generalized_logit",
                 "proc pelkanor data=birthwt plots=effect(clband);\n model race = lwt / link=glogit gconv=1e-18;\nrun;\n",
                 kData,
                 {{"white", 63, 0.31225713551662, 0.134294574586551, 0.49021969644669},
                  {"black", 63, 0.0330318505637184, 0, 0.0680795925323217},
                  {"other", 113.746268656716, 0.41703864907057, 0.336406979290372, 0.497670318850768},
                  {"black", 267, 0.556333580148589, 0.16710333331427, 0.945563826982908}}},
        // Constructed effects: their variables sit at their AT values or
        // means (CLASS ones at the reference level), and a spline's
        // variable is the X axis (tests/reference/effect_plots_constructed.R).
        GridCase{"polynomial_at",
                 "proc pelkanor data=pima;\n effect p = poly(glu bmi / degree=2);\n"
                 " model y(event='1') = p age / gconv=1e-12;\n effectplot fit(x=age) / at(glu=150 bmi=28);\nrun;\n",
                 "tests/graphics/programs/pima.csv",
                 {{"", 16.8, 0.194609496635976, 0.0831864549559337, 0.391539643715768},
                  {"", 41.8746268656716, 0.466237501345265, 0.296335172281477, 0.644351009119541},
                  {"", 67.2, 0.761817786531412, 0.474972765551069, 0.91875390230032}}},
        GridCase{"spline_x",
                 "proc pelkanor data=pima;\n effect s = spline(glu);\n"
                 " model y(event='1') = s bmi / gconv=1e-12;\n effectplot fit(x=glu);\nrun;\n",
                 "tests/graphics/programs/pima.csv",
                 {{"", 92.9238805970149, 0.116665782563284, 0.0499406365346986, 0.249161136003655},
                  {"", 127.073134328358, 0.337410018988525, 0.214467199544713, 0.487125445006753},
                  {"", 169.759701492537, 0.684432687316812, 0.45634964489005, 0.848577003264099}}},
        GridCase{"collection_means",
                 "proc pelkanor data=pima;\n class agegrp / param=ref;\n effect cl = collection(glu agegrp);\n"
                 " model y(event='1') = cl bmi / gconv=1e-12;\n effectplot fit(x=bmi);\nrun;\n",
                 "tests/graphics/programs/pima.csv",
                 {{"", 15.23, 0.155226494990927, 0.0485331770869382, 0.398286626936588},
                  {"", 32.9613432835821, 0.472242250700148, 0.331849858618452, 0.617166749919069},
                  {"", 50.87, 0.815736272569784, 0.547715347788124, 0.941805184839387}}}),
    [](const auto& info) { return std::string(info.param.what); });

// A cumulative model with the response as PLOTBY variable: the panel of the
// first ordered level shows that level alone ("ptl=0"), each later panel
// the levels up to its own ("ptl<=1"). Under DESCENDING the order turns:
// the first panel is P(ptl=3), the second P(ptl=3 or 2), each titled by the
// level it ends at. The probabilities are 1 minus the cumulative grid
// values of the ascending fit above (effect_plots_reference.R, polr).
TEST(EffectPlots, CumulativePanelsNameTheLevelsTheyShow) {
  // The response has the levels 0 to 3, so there are three cumulative probabilities below 1 and
  // three panels. Titles are checked for all three of them, but values for the first two only.
  struct Case {
    // The response option without its parentheses; "" means ascending order.
    const char* option;
    std::vector<std::string> titles;
    struct {
      double x, p;
    } first_two[2];  // a point of the first and of the second panel
  } cases[] = {
      {"", {"ptl=0", "ptl<=1", "ptl<=2"}, {{63, 0.693160427309077}, {113.746268656716, 0.963104967778619}}},
      {"descending",
       {"ptl=3", "ptl<=2", "ptl<=1"},
       {{165.507462686567, 1 - 0.996937818863635}, {113.746268656716, 1 - 0.963104967778619}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.option);
    // The option is put in parentheses only when it is not empty, so the ascending case has no
    // empty pair after the response name.
    Outcome r = run(std::string("proc pelkanor data=birthwt plots(only)=effect(x=lwt plotby=ptl);\n model ptl ") +
                        (*k.option ? "(descending)" : "") + " = lwt / technique=newton gconv=1e-18;\nrun;\n",
                    {kData});
    ASSERT_EQ(r.status, 0) << r.log;
    auto g = graphs(r, "EffectPlot");
    // Also makes the indexing of k.titles below safe, as both are walked with the same index.
    ASSERT_EQ(g.size(), k.titles.size()) << r.log;
    for (size_t i = 0; i < g.size(); ++i)
      EXPECT_EQ((*g[i])["label"], "Predicted Cumulative Probabilities for " + k.titles[i]) << i;
    for (size_t i = 0; i < 2; ++i) {
      // The descending numbers are complements: the first panel is P(ptl=3) = 1 - P(ptl<=2), so at
      // x = 165.507 it is 1 - 0.996938 = 0.003062.
      const auto& p = k.first_two[i];
      // A wrong grid would leave the loop without a match and so without any comparison; the flag
      // turns that into a failure.
      bool found = false;
      for (const Row& row : rows(*g[i], "PhantomFit"))
        if (std::fabs(num(row, "_XVAR") - p.x) < 1e-9 * p.x) {
          EXPECT_NEAR(num(row, "_PROB"), p.p, 2e-7) << "panel " << i << " x=" << p.x;
          found = true;
        }
      EXPECT_TRUE(found) << "panel " << i << " x=" << p.x;
    }
  }
}

// ---- CLASS X: cells, slices and observed proportions ---------------------------------

TEST(EffectPlots, ClassXCellsAreTheReferenceProbabilitiesAndProportions) {
  // Neither X= nor SLICEBY= is given. With two CLASS variables and no continuous one, race is
  // expected to become the X axis and smoke the slices, which the label and legend title below
  // confirm.
  Outcome r = run("proc pelkanor data=birthwt plots=effect(showobs clbar);\n class race(ref='white') smoke / param=ref;\n"
                  " model low(event='1') = race smoke / gconv=1e-18;\nrun;\n",
                  {kData});
  ASSERT_EQ(r.status, 0) << r.log;
  auto g = graphs(r, "EffectPlot");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ((*g[0])["template"], "Vrel.Pelkanor.Graphics.EffectManyClass");
  EXPECT_EQ((*g[0])["dynamics"]["_XLABEL"], "race");
  EXPECT_EQ((*g[0])["dynamics"]["_LEGENDTITLE"], "smoke");
  // The limits belong to the model's probability p, while observed is the plain share of events in
  // the cell. For black mothers it is 5/16 = 0.3125 without smoking and 6/10 = 0.6 with it.
  struct Cell {
    const char* race;
    const char* smoke;
    double p, lo, hi, observed;
  };
  const Cell cells[] = {{"black", "0", 0.319417339741902, 0.165712062663712, 0.52583331322448, 0.3125},
                        {"black", "1", 0.588932256412957, 0.365105387527832, 0.781149763573601, 0.6},
                        {"other", "0", 0.32476126144652, 0.221352866113018, 0.44864372672497, 0.363636363636364},
                        {"other", "1", 0.594844218370118, 0.403951581546138, 0.760802223649197, 0.416666666666667},
                        {"white", "0", 0.136987572376614, 0.0736355549113258, 0.240683109595609, 0.0909090909090909},
                        {"white", "1", 0.326395131065942, 0.221713886369669, 0.451809181577615, 0.365384615384615}};
  auto fit = rows(*g[0], "PhantomFit");
  auto obs = rows(*g[0], "PhantomObs");
  // Three levels of race times two of smoke.
  ASSERT_EQ(fit.size(), 6u);
  for (const Cell& c : cells) {
    // Counting the matches, instead of stopping at the first, catches a cell that was written
    // twice as well as one that is missing.
    int found = 0;
    for (const Row& row : fit)
      if (str(row, "_XVAR") == c.race && str(row, "_GROUP") == c.smoke) {
        ++found;
        EXPECT_NEAR(num(row, "_PROB"), c.p, 2e-7) << c.race << c.smoke;
        EXPECT_NEAR(num(row, "_LOWER"), c.lo, 2e-7) << c.race << c.smoke;
        EXPECT_NEAR(num(row, "_UPPER"), c.hi, 2e-7) << c.race << c.smoke;
      }
    EXPECT_EQ(found, 1) << c.race << c.smoke;
    found = 0;
    // The observed proportions are in a data object of their own with _OBS names for the X and
    // group columns, so the cell is searched again there.
    for (const Row& row : obs)
      if (str(row, "_XVAR_OBS") == c.race && str(row, "_GROUP_OBS") == c.smoke) {
        ++found;
        EXPECT_NEAR(num(row, "_PROPORTION"), c.observed, 1e-12) << c.race << c.smoke;
      }
    EXPECT_EQ(found, 1) << c.race << c.smoke;
  }
  // One level row per slice level comes first: every legend entry exists.
  ASSERT_GE(obs.size(), 8u);
  // The level rows carry a group but no proportion, so num gives NaN for them. With two slice
  // levels and six cells the table has at least 2 + 6 = 8 rows.
  EXPECT_EQ(str(obs[0], "_GROUP_OBS"), "0");
  EXPECT_EQ(str(obs[1], "_GROUP_OBS"), "1");
  EXPECT_TRUE(std::isnan(num(obs[0], "_PROPORTION")));
}

// Under the less-than-full-rank coding, with b determined by a, only the
// observed combinations of a and b are estimable: CHECKEST (the default)
// leaves the others out with a note, and the drawn cells are R's
// predictions (tests/reference/effect_estimability.R).
TEST(EffectPlots, SettingsThatAreNotEstimableAreLeftOut) {
  // The later variants of this program are made by replacing part of its text, so the spelling of
  // the PLOTS= option must stay in step with the search strings below.
  const std::string program = "proc pelkanor data=confounded plots=effect(x=a sliceby=b);\n class a b / param=glm;\n"
                              " model y(event='1') = a b / gconv=1e-18;\nrun;\n";
  Outcome r = run(program, {"tests/graphics/programs/confounded.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_NE(r.log.find("not estimable and are left out"), std::string::npos) << r.log;
  auto g = graphs(r, "EffectPlot");
  ASSERT_EQ(g.size(), 1u) << r.log;
  struct Cell {
    const char* a;
    const char* b;
    double p;
  };
  // Three of the 3 * 2 = 6 combinations of a and b are expected. They are also compared by
  // position further down, so their order matters.
  const Cell cells[] = {{"p", "0", 0.250000000001}, {"q", "1", 0.749999999999}, {"r", "0", 0.5}};
  auto fit = rows(*g[0], "PhantomFit");
  ASSERT_EQ(fit.size(), 3u);
  for (const Cell& c : cells) {
    int found = 0;
    for (const Row& row : fit)
      if (str(row, "_XVAR") == c.a && str(row, "_GROUP") == c.b) {
        ++found;
        EXPECT_NEAR(num(row, "_PROB"), c.p, 1e-7) << c.a << c.b;
      }
    EXPECT_EQ(found, 1) << c.a << c.b;
  }
  // CHECKEST=NO draws every combination from the generalized inverse's
  // estimates, without the note.
  std::string unchecked = program;
  // The count 10 is the length of "sliceby=b)". If the text were not found, replace would throw
  // instead of running the unchanged program.
  unchecked.replace(unchecked.find("sliceby=b)"), 10, "sliceby=b checkest=no)");
  Outcome u = run(unchecked, {"tests/graphics/programs/confounded.csv"});
  ASSERT_EQ(u.status, 0) << u.log;
  EXPECT_EQ(u.log.find("not estimable and are left out"), std::string::npos);
  auto ug = graphs(u, "EffectPlot");
  ASSERT_EQ(ug.size(), 1u);
  // Now the full 3 * 2 combinations appear. The three that cannot be estimated are only counted,
  // not compared with reference values.
  EXPECT_EQ(rows(*ug[0], "PhantomFit").size(), 6u);
  // FITOBSONLY: an X of both variables visits only the combinations the
  // data have, which are the estimable ones, with R's probabilities.
  std::string observed = program;
  // The count 14 is the length of "x=a sliceby=b)". CHECKEST=NO is kept here so that it must be
  // FITOBSONLY, and not the estimability check, that leaves the three unobserved combinations out.
  observed.replace(observed.find("x=a sliceby=b)"), 14, "x=a*b checkest=no fitobsonly)");
  Outcome o = run(observed, {"tests/graphics/programs/confounded.csv"});
  ASSERT_EQ(o.status, 0) << o.log;
  auto og = graphs(o, "EffectPlot");
  ASSERT_EQ(og.size(), 1u) << o.log;
  auto ofit = rows(*og[0], "PhantomFit");
  ASSERT_EQ(ofit.size(), 3u);
  // Here the rows are compared by position. With X=A*B the two levels form a single X text joined
  // by a blank, such as "p 0", and there is no slice group.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(str(ofit[i], "_XVAR"), std::string(cells[i].a) + " " + cells[i].b);
    EXPECT_NEAR(num(ofit[i], "_PROB"), cells[i].p, 1e-7) << i;
  }
}

// Checks that a list of AT values gives one graph per value, in the order of the list, each with
// its own text for the fixed setting. A second run checks that an unknown CLASS level is an error.
TEST(EffectPlots, AtValuesGiveOnePlotPerSetting) {
  Outcome r = run("proc pelkanor data=birthwt plots=effect(x=race clbar at(lwt=100 150));\n"
                  " class race(ref='white') / param=ref;\n model low(event='1') = lwt race / gconv=1e-18;\nrun;\n",
                  {kData});
  ASSERT_EQ(r.status, 0) << r.log;
  auto g = graphs(r, "EffectPlot");
  ASSERT_EQ(g.size(), 2u);
  const char* races[] = {"black", "other", "white"};
  // Indexed by AT value, then race in the order of races, then probability, lower and upper limit.
  // For instance expected[1][2][0] = 0.1858 is the probability for white at lwt=150.
  const double expected[2][3][3] = {
      {{0.59013159829674, 0.355237211709061, 0.790031542905986},
       {0.441283784934286, 0.313894062240133, 0.576902220842834},
       {0.328151656497821, 0.215504280035326, 0.464795053564966}},
      {{0.4021185137291, 0.229599711105908, 0.602832539322163},
       {0.269510279686856, 0.16143661706678, 0.414197525444852},
       {0.185773274258714, 0.114768606044757, 0.286490029166018}}};
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ((*g[k])["dynamics"]["_ATVALUES"], k == 0 ? "Fit computed at lwt=100" : "Fit computed at lwt=150");
    auto fit = rows(*g[k], "PhantomFit");
    // The rows are read by position below, so the count is asserted first.
    ASSERT_EQ(fit.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(str(fit[i], "_XVAR"), races[i]);
      EXPECT_NEAR(num(fit[i], "_PROB"), expected[k][i][0], 2e-7);
      EXPECT_NEAR(num(fit[i], "_LOWER"), expected[k][i][1], 2e-7);
      EXPECT_NEAR(num(fit[i], "_UPPER"), expected[k][i][2], 2e-7);
    }
  }
  // A level text that the CLASS variable lacks stops the step.
  Outcome bad = run("proc pelkanor data=birthwt plots=effect(at(race='purple'));\n class race / param=ref;\n"
                    " model low = lwt race;\nrun;\n",
                    {kData});
  // Both the status and the message are checked, so that a run failing for another reason does not
  // pass.
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.log.find("purple is not a level of race"), std::string::npos) << bad.log;
}

// AT finds a CLASS level longer than 64 bytes whole, in PLOTS=EFFECT and in
// the EFFECTPLOT statement: the fitted values at the long spelling of a
// level are those at its short one.
TEST(EffectPlots, AtFindsALongLevelWhole) {
  namespace fs = std::filesystem;
  // The new level has 5 + 95 = 100 bytes. It still starts with "black", so it sorts before other
  // and white just as the short one does, and the order of the CLASS levels stays the same.
  const std::string longer = "black" + std::string(95, '-');
  std::string csv = qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/" + kData);
  // The commas in the pattern restrict the match to whole fields. The replacement starts after the
  // first comma and covers the 5 letters only, so both separators stay. The search then resumes
  // one byte further on, where the long level cannot match again because a dash follows its
  // "black".
  for (size_t at = csv.find(",black,"); at != std::string::npos; at = csv.find(",black,", at + 1))
    csv.replace(at + 1, 5, longer);
  // The file must again be called birthwt.csv, because the program finds it by that name.
  // run_graph_program puts QOR_SOURCE_DIR before the paths it gets, so the temporary file is
  // passed as a path relative to that directory.
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/birthwt.csv", csv);
  const std::string data = fs::relative(dir + "/birthwt.csv", QOR_SOURCE_DIR).string();
  // Each form fills either options or statement and leaves the other empty. The '$' marks the
  // place where the level's text is put in.
  const struct {
    const char* what;
    std::string options, statement;  // PLOTS= of the PROC statement, an EFFECTPLOT statement
  } forms[] = {
      {"PLOTS=EFFECT", " plots=effect(x=lwt at(race='$'))", ""},
      {"EFFECTPLOT", "", " effectplot fit(x=lwt) / at(race='$');\n"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.what);
    // Filled in the order of the loop below: element 0 for the short level with the original data,
    // element 1 for the long level with the rewritten data.
    std::vector<std::vector<double>> probabilities;
    for (const std::string& level : {std::string("black"), longer}) {
      std::string options = f.options, statement = f.statement;
      // The empty one is skipped because find would return npos there and replace would throw.
      if (!options.empty()) options.replace(options.find('$'), 1, level);
      if (!statement.empty()) statement.replace(statement.find('$'), 1, level);
      // Program and data change together: the long level is asked for only with the copy in which
      // the rows of black mothers carry it.
      Outcome r = run("proc pelkanor data=birthwt" + options + ";\n class race / param=ref;\n"
                      " model low(event='1') = lwt race;\n" + statement + "run;\n",
                      {level == longer ? data : std::string(kData)});
      ASSERT_EQ(r.status, 0) << r.log;
      auto g = graphs(r, "EffectPlot");
      ASSERT_EQ(g.size(), 1u) << r.log;
      // A new list is opened first, so that the rows of this run go into their own element.
      probabilities.emplace_back();
      for (const Row& row : rows(*g[0], "PhantomFit")) probabilities.back().push_back(num(row, "_PROB"));
    }
    // Two empty lists would be equal, so the comparison below means something only after this
    // check.
    ASSERT_FALSE(probabilities[0].empty());
    // Exact equality is intended. The two runs differ in the spelling of one level, not in the
    // numbers or their order, so the fits should agree to the last bit.
    EXPECT_EQ(probabilities[1], probabilities[0]);
  }
  fs::remove_all(dir);
}

// The first program has two CLASS variables and the second has race alone, which selects the box
// template with several statistic rows per level.
TEST(EffectPlots, OneClassWithBandHasMeanAndLimitRowsPerLevel) {
  Outcome r = run("proc pelkanor data=birthwt plots=effect(clband);\n class race smoke / param=ref;\n"
                  " model low(event='1') = race smoke / gconv=1e-18;\nrun;\n",
                  {kData});
  ASSERT_EQ(r.status, 0) << r.log;
  auto g = graphs(r, "EffectPlot");
  ASSERT_EQ(g.size(), 1u);
  // X race with smoke as slices: the band becomes bars, and the points of
  // the two slices are clustered over 3 levels x 0.025 x 2 slices.
  EXPECT_EQ((*g[0])["dynamics"]["_LIMITBARS"], 1);
  EXPECT_EQ((*g[0])["dynamics"]["_CLUSTER"], "CLUSTER");
  EXPECT_NEAR((*g[0])["dynamics"]["_CLUSTERWIDTH"].get<double>(), 0.15, 1e-12);
  EXPECT_EQ((*g[0])["dynamics"]["_CLUSTERGRID"], "_XVAR");

  // With race as the one CLASS variable there is no slice, so this plot takes the box style in
  // place of clustered bars.
  Outcome box = run("proc pelkanor data=birthwt plots=effect(clband x=race);\n class race / param=ref;\n"
                    " model low(event='1') = race / gconv=1e-18;\nrun;\n",
                    {kData});
  ASSERT_EQ(box.status, 0) << box.log;
  auto b = graphs(box, "EffectPlot");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ((*b[0])["template"], "Vrel.Pelkanor.Graphics.EffectOneClassBox");
  EXPECT_EQ((*b[0])["dynamics"]["_STYLE"], "BOX");
  auto fit = rows(*b[0], "PhantomFit");
  // Three levels of race with three rows each, in the order MEAN, Q1, Q3.
  ASSERT_EQ(fit.size(), 9u);
  // Steps from one level to the next. The MEAN row holds the fitted value in both _MEAN and
  // _VALUE, while the other two leave _MEAN blank and hold the lower and the upper limit in
  // _VALUE.
  for (size_t i = 0; i < 9; i += 3) {
    EXPECT_EQ(str(fit[i], "_STAT"), "MEAN");
    EXPECT_EQ(str(fit[i + 1], "_STAT"), "Q1");
    EXPECT_EQ(str(fit[i + 2], "_STAT"), "Q3");
    EXPECT_EQ(num(fit[i], "_MEAN"), num(fit[i], "_VALUE"));
    EXPECT_TRUE(std::isnan(num(fit[i + 1], "_MEAN")));
    EXPECT_LT(num(fit[i + 1], "_VALUE"), num(fit[i], "_VALUE"));
    EXPECT_GT(num(fit[i + 2], "_VALUE"), num(fit[i], "_VALUE"));
  }
  // With the CLASS variable alone the fitted value of a level is its
  // observed proportion: 11 of the 26 births of black mothers are low.
  EXPECT_NEAR(num(fit[0], "_VALUE"), 11.0 / 26.0, 1e-7);
}

// ---- observations beside the curve -------------------------------------------------

TEST(EffectPlots, ObservationsAreTheDataAndJitterIsBoundedAndRepeatable) {
  // low and ftv of the data, by observation number.
  std::vector<double> low, ftv;
  {
    const std::string csv = qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/" + kData);
    // Skips the header line.
    size_t pos = csv.find('\n') + 1;
    while (pos < csv.size()) {
      size_t end = csv.find('\n', pos);
      auto f = qor_test::split_csv_line(csv.substr(pos, end - pos));
      // Field 0 is low and field 8 is ftv, so a row needs at least nine fields. Shorter rows, such
      // as an empty last line, are passed over and take no observation number.
      if (f.size() > 8) low.push_back(std::stod(f[0])), ftv.push_back(std::stod(f[8]));
      // A last line without a line break gives end = npos. Adding 1 to that would wrap to 0 and
      // start the file again, so the position is set to the end of the text instead.
      pos = end == std::string::npos ? csv.size() : end + 1;
    }
  }
  // Without jitter: one row per observation, the event at the top.
  Outcome plain = run("proc pelkanor data=birthwt plots=effect;\n model low(event='1') = lwt;\nrun;\n", {kData});
  ASSERT_EQ(plain.status, 0) << plain.log;
  auto g = graphs(plain, "EffectPlot");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ((*g[0])["dynamics"]["_SHOWOBS"], 1);
  auto obs = rows(*g[0], "PhantomObs");
  ASSERT_EQ(obs.size(), low.size());
  // Below both response values 0 and 1, so the first row passes the order check.
  double previous = -1;
  for (const Row& row : obs) {
    // _OBSNUM counts from 1, the vectors from 0. The rows are sorted by response, so this number
    // is what links a row back to its record in the data.
    const size_t i = static_cast<size_t>(num(row, "_OBSNUM")) - 1;
    ASSERT_LT(i, low.size());
    EXPECT_EQ(num(row, "_EVENT_OBS"), low[i]);
    EXPECT_EQ(num(row, "_OBS_POSITION"), low[i]);  // top 1, bottom 0
    EXPECT_GE(num(row, "_EVENT_OBS"), previous);    // sorted by the observed value
    previous = num(row, "_EVENT_OBS");
  }

  // With FREQ and JITTER: a record of frequency f gives f rows, each copy
  // displaced from the one before by at most 2 x 0.0125 of the y range.
  const std::string program = "proc pelkanor data=birthwt plots=effect(showobs jitter);\n freq ftv;\n"
                              " model low(event='1') = lwt;\nrun;\n";
  // The same program is run twice in separate directories; the positions of the two runs are
  // compared row by row below.
  Outcome a = run(program, {kData}), b = run(program, {kData});
  ASSERT_EQ(a.status, 0) << a.log;
  auto ja = rows(*graphs(a, "EffectPlot")[0], "PhantomObs"), jb = rows(*graphs(b, "EffectPlot")[0], "PhantomObs");
  ASSERT_EQ(ja.size(), jb.size());
  size_t expected = 0;
  // A frequency below 1 gives no rows and a fraction is cut off. A birth with ftv = 0 is therefore
  // absent and one with ftv = 3 has three rows.
  for (double f : ftv) expected += f >= 1 ? static_cast<size_t>(f) : 0;
  EXPECT_EQ(ja.size(), expected);
  // Jitter that did nothing would satisfy the bounds and the repeat check, so at least one copy
  // must really have moved.
  bool moved = false;
  for (size_t i = 0; i < ja.size(); ++i) {
    // Compared exactly, not within a tolerance: the displacements must be the same numbers in both
    // runs.
    EXPECT_EQ(num(ja[i], "_OBS_POSITION"), num(jb[i], "_OBS_POSITION")) << "row " << i;
    const size_t o = static_cast<size_t>(num(ja[i], "_OBSNUM")) - 1;
    // The copies of a record are adjacent, so a change of _OBSNUM marks its first row. The test i
    // == 0 must come first, because there is no row before it to read.
    if (i == 0 || num(ja[i - 1], "_OBSNUM") != num(ja[i], "_OBSNUM")) {
      EXPECT_EQ(num(ja[i], "_OBS_POSITION"), low[o]);  // the record itself is not moved
    } else {
      const double d = num(ja[i], "_OBS_POSITION") - num(ja[i - 1], "_OBS_POSITION");
      // The small extra term allows for rounding in the difference of two positions.
      EXPECT_LE(std::fabs(d), 2 * 0.0125 + 1e-15);
      moved = moved || d != 0;
      EXPECT_EQ(num(ja[i], "_XVAR_OBS"), num(ja[i - 1], "_XVAR_OBS"));  // single-trial data move vertically only
    }
  }
  EXPECT_TRUE(moved);
}

// For a cumulative model an observation has no 0 or 1 to sit at. Its marker is placed at the
// predicted probability of the curve for its own response level, which the equality of
// _OBS_POSITION and _PROB_OBS checks for each observation.
TEST(EffectPlots, ObservationsOfCumulativeCurvesSitAtTheirLevelsPrediction) {
  Outcome r = run("proc pelkanor data=birthwt plots=effect(showobs);\n model ptl = lwt / technique=newton gconv=1e-18;\nrun;\n",
                  {kData});
  ASSERT_EQ(r.status, 0) << r.log;
  auto g = graphs(r, "EffectPlot");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ((*g[0])["dynamics"]["_YVAROBS_OBS"], "_OBS_POSITION");
  auto obs = rows(*g[0], "PhantomObs");
  ASSERT_EQ(obs.size(), 4u + 189u);  // a level row per response level, then the observations
  bool first_seen = false;
  // Starts after the four level rows, which are there for the legend.
  for (size_t i = 4; i < obs.size(); ++i) {
    EXPECT_EQ(num(obs[i], "_OBS_POSITION"), num(obs[i], "_PROB_OBS"));
    // Observation 1 has the response level 0, so its value is the cumulative probability P(ptl<=0)
    // at its own lwt.
    if (num(obs[i], "_OBSNUM") == 1) {
      first_seen = true;
      EXPECT_EQ(str(obs[i], "_GROUP_OBS"), "0");
      EXPECT_NEAR(num(obs[i], "_PROB_OBS"), 0.918240804753443, 2e-7);
    }
  }
  EXPECT_TRUE(first_seen);
}

// A varying offset: the curve and its band run through each observation's
// prediction at its own offset, which are glm's fitted values with the
// offset (tests/reference/effect_plots_more_reference.R).
TEST(EffectPlots, VaryingOffsetCurveRunsThroughTheObservations) {
  Outcome r = run("proc pelkanor data=birthwt plots=effect;\n model low(event='1') = lwt / offset=ftv gconv=1e-18;\nrun;\n",
                  {kData});
  ASSERT_EQ(r.status, 0) << r.log;
  auto g = graphs(r, "EffectPlot");
  ASSERT_EQ(g.size(), 1u) << r.log;
  // The offset ftv differs between births, so there is no single curve over a grid of lwt; this
  // flag marks the plot whose curve goes through the observations.
  EXPECT_EQ((*g[0])["dynamics"]["_OFFSET"], 1);
  // The limits belong to the prediction at the observation's own lwt and offset, not to a grid
  // point.
  struct Obs {
    double number, p, lo, hi;
  };
  // A few observations stand for the whole, with the first and the last one among them.
  const Obs expected[] = {{1, 0.0446293687325829, 0.019010997068679, 0.10120827522961},
                          {2, 0.6469643530102, 0.511887021057202, 0.762038336045968},
                          {100, 0.279288911127578, 0.206909896491443, 0.36532406208391},
                          {189, 0.77304126078677, 0.703877674876233, 0.82995331344973}};
  auto obs = rows(*g[0], "PhantomObs");
  EXPECT_EQ(obs.size(), 189u);
  for (const Obs& e : expected) {
    int found = 0;
    for (const Row& row : obs)
      if (num(row, "_OBSNUM") == e.number) {
        ++found;
        EXPECT_NEAR(num(row, "_PROB_OBS"), e.p, 2e-7) << e.number;
        EXPECT_NEAR(num(row, "_LOWER_OBS"), e.lo, 2e-7) << e.number;
        EXPECT_NEAR(num(row, "_UPPER_OBS"), e.hi, 2e-7) << e.number;
      }
    EXPECT_EQ(found, 1) << e.number;
  }
  // The drawn curve is the observations' predictions along x.
  const std::string svg = qor_test::read_file((*g[0])["file"].get<std::string>());
  // Only the presence of a line and the absence of "nan" are checked in the picture; the numbers
  // themselves were checked in the report above.
  EXPECT_NE(svg.find("<polyline"), std::string::npos);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
}

// The observed proportions beside the level probabilities of a CLASS X:
// cumulative for an ordinal response (each X cell's levels end at the
// first proportion of 1), per level for generalized logits
// (tests/reference/effect_plots_more_reference.R).
TEST(EffectPlots, ObservedProportionsOfModelsWithSeveralIntercepts) {
  struct Case {
    const char* what;
    std::string program;
    // For the cumulative case the values rise to 1 within an X cell. Among the 96 white mothers
    // they are 82/96, 92/96, 95/96 and 96/96. Black mothers reach 26/26 at level 1, so no entries
    // for levels 2 and 3 are expected. For the generalized logit the values of one X cell add up
    // to 1 instead.
    std::map<std::string, double> proportions;  // "X level" -> proportion
  };
  const Case cases[] = {
      {"cumulative", "proc pelkanor data=birthwt plots=effect(showobs);\n class race;\n model ptl = race / technique=newton;\nrun;\n",
       {{"black 0", 0.846153846153846}, {"black 1", 1}, {"other 0", 0.82089552238806}, {"other 1", 0.970149253731343},
        {"other 2", 1}, {"white 0", 0.854166666666667}, {"white 1", 0.958333333333333}, {"white 2", 0.989583333333333},
        {"white 3", 1}}},
      {"glogit", "proc pelkanor data=birthwt plots=effect(showobs);\n class smoke;\n model race(ref='white') = smoke / link=glogit;\nrun;\n",
       {{"0 black", 0.139130434782609}, {"0 other", 0.478260869565217}, {"0 white", 0.382608695652174},
        {"1 black", 0.135135135135135}, {"1 other", 0.162162162162162}, {"1 white", 0.702702702702703}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Outcome r = run(k.program, {kData});
    ASSERT_EQ(r.status, 0) << r.log;
    auto g = graphs(r, "EffectPlot");
    ASSERT_EQ(g.size(), 1u) << r.log;
    EXPECT_EQ((*g[0])["dynamics"]["_SHOWOBS"], 1);
    EXPECT_EQ((*g[0])["dynamics"]["_YVAR_OBS"], "_PROPORTION");
    std::map<std::string, double> got;
    for (const Row& row : rows(*g[0], "PhantomObs")) {
      const double v = num(row, "_PROPORTION");
      if (std::isnan(v)) continue;  // the level rows of the legend
      const std::string key = str(row, "_XVAR_OBS") + " " + str(row, "_GROUP_OBS");
      // Checked before the assignment, because a second row with the same key would silently
      // replace the first in the map.
      EXPECT_EQ(got.count(key), 0u) << key;
      got[key] = v;
    }
    // Equal sizes, together with each expected key being found below, leave no room for extra
    // rows.
    ASSERT_EQ(got.size(), k.proportions.size());
    for (const auto& [key, v] : k.proportions) {
      ASSERT_EQ(got.count(key), 1u) << key;
      EXPECT_NEAR(got[key], v, 1e-12) << key;
    }
  }
}

// POLYBAR: without limits the X cells' bars stack the probabilities of the
// ordinal levels (clm's predicted probabilities, in
// tests/reference/effect_plots_more_reference.R); with bars of limits the
// bar template carries the X names and the number of rows.
TEST(EffectPlots, PolybarStacksTheLevelProbabilities) {
  // Checks the stacked form in detail, level by level and segment by segment, then runs the form
  // with limits, for which the template and its settings are checked.
  Outcome r = run("proc pelkanor data=birthwt plots=effect(polybar showobs);\n class race;\n"
                  " model ptl = race / technique=newton gconv=1e-18;\nrun;\n",
                  {kData});
  ASSERT_EQ(r.status, 0) << r.log;
  auto g = graphs(r, "EffectPlot");
  ASSERT_EQ(g.size(), 1u) << r.log;
  EXPECT_EQ((*g[0])["template"], "Vrel.Pelkanor.Graphics.EffectOneClassBox");
  EXPECT_EQ((*g[0])["dynamics"]["_STYLE"], "STACKED");
  // SHOWOBS is in the request, yet the stacked bars are expected to carry no observation rows.
  EXPECT_TRUE(rows(*g[0], "PhantomObs").empty());
  // These are probabilities of single levels, not cumulative ones, so the four of one race add up
  // to 1. Their sum is what makes each stacked bar full height.
  const std::map<std::string, double> expected = {
      {"black 0", 0.850699056818777},  {"black 1", 0.119757073859171},  {"black 2", 0.0246283041190907},
      {"black 3", 0.00491556520296147}, {"other 0", 0.822243533633174}, {"other 1", 0.14161200520698},
      {"other 2", 0.0300963850407537}, {"other 3", 0.00604807611909172}, {"white 0", 0.852165327110314},
      {"white 1", 0.118621339593323},  {"white 2", 0.0243541429723222}, {"white 3", 0.00485919032404124}};
  auto fit = rows(*g[0], "PhantomFit");
  ASSERT_EQ(fit.size(), expected.size());
  for (const Row& row : fit) {
    const std::string key = str(row, "_XVAR") + " " + str(row, "_GROUP");
    ASSERT_EQ(expected.count(key), 1u) << key;
    EXPECT_NEAR(num(row, "_PROB"), expected.at(key), 2e-7) << key;
  }
  // Each level's bar segment starts where the levels before it end.
  for (const Row& row : fit) {
    const std::string x = str(row, "_XVAR"), level = str(row, "_GROUP");
    // Adds up the levels of the same race that sort before this one. The levels are single digits,
    // so comparing them as text gives their numeric order. For "black 1" the sum is 0.8507, and
    // the middle of its segment is 0.8507 + 0.1198 / 2 = 0.9106.
    double below = 0;
    for (const auto& [key, p] : expected)
      if (key.substr(0, key.find(' ')) == x && key.substr(key.find(' ') + 1) < level) below += p;
    const double p = expected.at(x + " " + level);
    EXPECT_NEAR(num(row, "_STACKHEIGHT"), p, 2e-7) << x << " " << level;
    // The middle is built from several fitted probabilities whose small errors can add up, so it
    // gets a wider tolerance than the height.
    EXPECT_NEAR(num(row, "_STACKMID"), below + p / 2, 5e-7) << x << " " << level;
  }
  // CLBAR asks for limits, and these cannot be shown on stacked segments, so another template and
  // the BARERR style are expected.
  Outcome bars = run("proc pelkanor data=birthwt plots=effect(polybar clbar);\n class race;\n model ptl = race;\nrun;\n", {kData});
  ASSERT_EQ(bars.status, 0) << bars.log;
  auto b = graphs(bars, "EffectPlot");
  ASSERT_EQ(b.size(), 1u) << bars.log;
  EXPECT_EQ((*b[0])["template"], "Vrel.Pelkanor.Graphics.EffectOneClassBar");
  EXPECT_EQ((*b[0])["dynamics"]["_STYLE"], "BARERR");
  EXPECT_EQ((*b[0])["dynamics"]["_TITLE2"], "race");
  EXPECT_EQ((*b[0])["dynamics"]["_ROWS"], 1);
}

// ---- calibration ------------------------------------------------------------------

// RANGE=CLIP bins the predictions over their own range, and UNPACK draws
// one graph per level of a nominal response; the values are those of
// tests/reference/calibration_clip_unpack.R.
TEST(CalibrationPlots, ClipBinsOverThePredictionsAndUnpackDrawsOneGraphPerLevel) {
  Outcome r = run("proc pelkanor data=birthwt plots=calibration(showobs range=clip);\n"
                  " model low(event='1') = lwt age / gconv=1e-18;\nrun;\n",
                  {kData});
  ASSERT_EQ(r.status, 0) << r.log;
  auto g = graphs(r, "CalibrationPlot");
  ASSERT_EQ(g.size(), 1u) << r.log;
  // The smallest prediction and the width of one of the 200 bins. Together they span 0.0718 to
  // 0.0718 + 200 * 0.0020547 = 0.4828, the range of the predictions instead of 0 to 1.
  const double low = 0.071814702709423, width = 0.00205468785279505;
  // The numbers of the occupied bins, counted from 0. This array, events and others are parallel
  // and must keep the same length: entry i of the other two holds the counts of bin bins[i].
  const int bins[] = {0, 8, 10, 12, 22, 23, 27, 28, 33, 39, 40, 43, 45, 47, 49, 50, 53, 57, 58, 59, 61, 63, 64, 66,
                      67, 70, 72, 73, 74, 75, 76, 77, 78, 81, 82, 83, 88, 89, 90, 92, 93, 94, 97, 98, 99, 100, 103, 104,
                      105, 106, 107, 108, 109, 110, 111, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124,
                      126, 127, 129, 130, 131, 132, 133, 136, 138, 139, 140, 142, 143, 144, 145, 147, 148, 149, 150,
                      151, 152, 153, 154, 155, 157, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 172,
                      177, 178, 181, 182, 187, 194, 196, 197, 199};
  const int events[] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0,
                        0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 4, 0, 0,
                        0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 4, 2, 1, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 2, 1, 1,
                        1, 1, 1, 1, 2, 0, 0, 0, 2, 0, 2, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1};
  const int others[] = {1, 1, 1, 1, 1, 0, 1, 2, 1, 0, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 2, 1, 1, 2, 1, 1, 0, 0, 1, 1, 2,
                        1, 3, 1, 1, 2, 1, 3, 2, 1, 1, 1, 1, 1, 0, 1, 1, 1, 4, 0, 2, 1, 0, 2, 1, 2, 1, 2, 1, 1, 3, 2,
                        1, 0, 1, 1, 1, 0, 3, 4, 1, 1, 0, 2, 5, 1, 2, 1, 2, 0, 1, 1, 0, 2, 1, 1, 1, 1, 2, 2, 0, 0, 0,
                        0, 1, 0, 2, 1, 1, 1, 1, 1, 1, 0, 1, 0, 3, 1, 1, 0, 2, 2, 0, 0};
  constexpr size_t n = sizeof bins / sizeof bins[0];
  // The occupied bins (the first four rows are written even when empty).
  std::vector<Row> hist;
  // Counts of the other response are stored as negative numbers, so that their needles point
  // downwards. A blank count reads as NaN, for which both comparisons are false, and that drops
  // the empty rows.
  for (const Row& row : rows(*g[0], "PhantomCalObs"))
    if (num(row, "HE1") > 0 || num(row, "HN1") < 0) hist.push_back(row);
  ASSERT_EQ(hist.size(), n);
  for (size_t i = 0; i < n; ++i) {
    // A needle stands at the middle of its bin; for bin 0 that is 0.071815 + 0.5 * 0.002055 =
    // 0.072842.
    EXPECT_NEAR(num(hist[i], "HX1"), low + (bins[i] + 0.5) * width, 1e-9) << "bin " << bins[i];
    // A bin that lacks one of the two responses may have a blank there, which is counted as 0. The
    // sign of HN1 is turned back before the comparison.
    EXPECT_EQ(std::isnan(num(hist[i], "HE1")) ? 0 : num(hist[i], "HE1"), events[i]) << "bin " << bins[i];
    EXPECT_EQ(std::isnan(num(hist[i], "HN1")) ? 0 : -num(hist[i], "HN1"), others[i]) << "bin " << bins[i];
  }
  // The columns are labelled by the response level they show.
  for (const auto& d : (*g[0])["data"])
    if (d["name"] == "PhantomCal") {
      EXPECT_EQ(d["columns"][0]["label"], "Observed low = 1");
      EXPECT_EQ(d["columns"][1]["label"], "Probability of low = 1");
    }

  Outcome u = run("proc pelkanor data=birthwt plots=calibration(unpack);\n model race = lwt / link=glogit gconv=1e-18;\nrun;\n",
                  {kData});
  ASSERT_EQ(u.status, 0) << u.log;
  std::vector<std::string> labels;
  for (const auto& gr : u.report["graphs"]) labels.push_back(gr["label"].get<std::string>());
  // One graph per level in the sorted order of the levels, asserted as a whole because the first
  // graph is read next.
  ASSERT_EQ(labels, (std::vector<std::string>{"Calibration Plot for race = black", "Calibration Plot for race = other",
                                              "Calibration Plot for race = white"}));
  for (const auto& gr : u.report["graphs"]) EXPECT_EQ(gr["path"].back(), "CalibrationPlots");
  auto first = rows(u.report["graphs"][0], "PhantomCal");
  ASSERT_FALSE(first.empty());
  // Even when the levels are drawn in separate graphs, the data object holds the probabilities of
  // the three levels side by side. For one observation they add up to 1.
  EXPECT_NEAR(num(first[0], "P1"), 0.268854490936, 1e-7);
  EXPECT_NEAR(num(first[0], "P2"), 0.149713775015, 1e-7);
  EXPECT_NEAR(num(first[0], "P3"), 0.581431734049, 1e-7);
  EXPECT_EQ(num(first[0], "Y1"), 1);  // observation 1 is black
}

// Without RANGE=CLIP the bins have the fixed width 1/200 = 0.005 over 0 to 1. The test checks the
// first and last calibration rows, then each histogram row in order, blanks included.
TEST(CalibrationPlots, RowsAndHistogramAreTheReferenceValues) {
  Outcome r = run("proc pelkanor data=birthwt plots=calibration(showobs clm);\n"
                  " model low(event='1') = lwt age / gconv=1e-18;\nrun;\n",
                  {kData});
  ASSERT_EQ(r.status, 0) << r.log;
  auto g = graphs(r, "CalibrationPlot");
  ASSERT_EQ(g.size(), 1u) << r.log;
  EXPECT_EQ((*g[0])["template"], "Vrel.Pelkanor.Graphics.CalibrationObsPlot");
  EXPECT_NEAR((*g[0])["dynamics"]["_BARWIDTH"].get<double>(), 0.6005, 5e-5);
  auto cal = rows(*g[0], "PhantomCal");
  ASSERT_EQ(cal.size(), 189u);
  EXPECT_NEAR(num(cal[0], "P1"), 0.208775439116275, 1e-9);
  EXPECT_EQ(num(cal[0], "Y1"), 0);
  EXPECT_NEAR(num(cal[188], "P1"), 0.321349504363194, 1e-9);
  EXPECT_EQ(num(cal[188], "Y1"), 1);
  // Confirms that the rows are in the order of the observations, which the comparison of the first
  // and last rows relies on.
  EXPECT_EQ(num(cal[188], "_OBSNUM_"), 189);
  // Histogram: the occupied bins of 200 over [0, 1], after bins 0 to 3.
  const int bins[] = {14, 17, 18, 19, 23, 25, 26, 27, 30, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45,
                      46, 47, 48, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69,
                      70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 87, 89, 91, 94, 95, 96};
  // Counts of events per bin, parallel to bins, as is others below. Bin 14, for example, has no
  // event and one other birth.
  const int events[] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 0, 0, 1, 0, 0, 1, 2, 0, 1,
                        1, 2, 1, 0, 4, 0, 2, 1, 1, 0, 1, 0, 1, 6, 1, 2, 1, 0, 0, 2, 2, 2, 2, 4, 0, 2, 2, 0, 1, 0, 1, 0, 2, 1};
  const int others[] = {1, 1, 1, 1, 1, 1, 2, 1, 1, 0, 2, 0, 1, 1, 1, 2, 2, 2, 2, 1, 1, 0, 4, 4, 1, 3, 1, 5, 2, 1, 2, 1, 1, 5,
                        3, 2, 3, 3, 4, 3, 2, 2, 3, 4, 2, 2, 5, 3, 3, 2, 0, 3, 2, 5, 0, 0, 1, 2, 3, 2, 1, 1, 3, 2, 0, 3, 1, 0};
  auto hist = rows(*g[0], "PhantomCalObs");
  constexpr size_t n = sizeof bins / sizeof bins[0];
  // The rows are the four leading ones followed by one per occupied bin. This must hold before
  // hist[4 + i] is read.
  ASSERT_EQ(hist.size(), 4 + n);
  // No prediction falls into bins 0 to 3, so both counts of these rows are blank.
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(num(hist[i], "HE1")) && std::isnan(num(hist[i], "HN1")));
  double largest = 0;
  for (size_t i = 0; i < n; ++i) {
    const Row& row = hist[4 + i];
    // For bin 14 the middle is 14.5 * 0.005 = 0.0725.
    EXPECT_NEAR(num(row, "HX1"), (bins[i] + 0.5) * 0.005, 1e-12);
    // A count of zero must be written as a blank and not as 0, so that no needle is drawn for it.
    if (events[i] > 0) EXPECT_EQ(num(row, "HE1"), events[i]) << "bin " << bins[i];
    else EXPECT_TRUE(std::isnan(num(row, "HE1"))) << "bin " << bins[i];
    if (others[i] > 0) EXPECT_EQ(num(row, "HN1"), -others[i]) << "bin " << bins[i];
    else EXPECT_TRUE(std::isnan(num(row, "HN1"))) << "bin " << bins[i];
    largest = std::max({largest, static_cast<double>(events[i]), static_cast<double>(others[i])});
  }
  // The largest count over both responses, here the 6 events of one bin; the other response
  // reaches at most 5.
  EXPECT_EQ((*g[0])["cell_dynamics"]["HEMAX"], largest);
}

// ---- requests ---------------------------------------------------------------------

struct Request {
  const char* what;
  // Put into the PROC statement after DATA=. It may be empty.
  std::string proc_options;
  std::string model;
  // The names expected in the report, in order, with a repeated name for each panel; empty when
  // nothing may be drawn.
  std::vector<std::string> graphs;
  bool fails;  // the run ends with a nonzero status: a step warned or failed
  // Text that must occur in the log, or "" when the log is not checked.
  const char* log_text;
};

class EffectRequests : public ::testing::TestWithParam<Request> {};

// Checks three things about each request: the names of the graphs drawn, whether the run ended
// with a nonzero status, and the message in the log. They are independent; yview_reversed, for
// example, expects both a drawn plot and a nonzero status.
TEST_P(EffectRequests, OptionsAreCheckedAndTheRightGraphsDrawn) {
  const Request& k = GetParam();
  Outcome r = run("proc pelkanor data=birthwt " + k.proc_options + ";\n class race smoke / param=ref;\n" + k.model + "\nrun;\n",
                  {kData});
  std::vector<std::string> names;
  // A step that stops early may leave no graphs in the report. The list then stays empty and is
  // compared with the expected empty one.
  if (r.report.contains("graphs"))
    for (const auto& g : r.report["graphs"]) names.push_back(g["name"]);
  EXPECT_EQ(names, k.graphs) << r.log;
  EXPECT_EQ(r.status != 0, k.fails) << r.log;
  if (*k.log_text) {
    EXPECT_NE(r.log.find(k.log_text), std::string::npos) << r.log;
  }
}

// The requests fall into those stopped with an error, those drawn after a note or warning, and
// those in which another option adds, removes or limits a plot. A note leaves the status at 0, so
// fails is false for such cases even when no plot is drawn.
INSTANTIATE_TEST_SUITE_P(
    Options, EffectRequests,
    ::testing::Values(
        Request{"none_wins", "plots=(none effect)", "model low = lwt;", {}, false, ""},
        Request{"sliceby_continuous", "plots=effect(sliceby=lwt)", "model low = lwt race;", {}, true,
                "continuous variable cannot be listed in SLICEBY="},
        Request{"x_response", "plots=effect(x=low)", "model low = lwt race;", {}, true, "response variable cannot be an X="},
        Request{"sliceby_not_in_model", "plots=effect(sliceby=smoke)", "model low = lwt race;", {}, true,
                "not a variable of the model"},
        Request{"yview_reversed", "plots=effect(yview=(1,1))", "model low = lwt;", {"EffectPlot"}, true,
                "YVIEW= range is not valid"},
        Request{"individual_one_intercept", "plots=effect(individual)", "model low = lwt;", {"EffectPlot"}, false,
                "NOTE: INDIVIDUAL of the effect plots applies to ordinal models only"},
        Request{"cluster_narrow", "plots=effect(cluster=0.05)", "model low = lwt;", {"EffectPlot"}, false,
                "below 0.1; 0.1 is used"},
        Request{"panels_by_class", "plots=effect(plotby=smoke)", "model low = lwt race smoke;",
                {"EffectPlot", "EffectPlot"}, false, ""},
        Request{"gof_adds_calibration", "", "model low = lwt / gof;", {"CalibrationPlot"}, false, ""},
        Request{"calibration_levels", "plots=calibration", "model race = lwt / link=glogit;", {"CalibrationPlot"}, false, ""},
        Request{"maxpoints", "plots(maxpoints=10)=calibration", "model low = lwt;", {}, false, "MAXPOINTS=10"},
        Request{"offset_with_class", "plots=effect", "model low = lwt smoke / offset=ftv;", {}, false,
                "offset varies and CLASS covariates"},
        Request{"offset_several_intercepts", "plots=effect", "model ptl = lwt / offset=ftv;", {}, false,
                "several intercepts whose offset varies"},
        Request{"offset_maxpoints", "plots(maxpoints=10)=effect", "model low = lwt / offset=ftv;", {}, true,
                "WARNING: Plots not drawn because the 189 observations used are more than MAXPOINTS=10: the effect "
                "plot, whose curve runs through the observations because the offset varies."}),
    [](const auto& info) { return std::string(info.param.what); });

// Events/trials data have no 0/1 responses to smooth: SMOOTH is dropped with
// a note, and the effect plot is drawn without it.
TEST(EffectPlots, SmoothOfEventsTrialsDataIsDroppedWithANote) {
  Outcome r = run("proc pelkanor data=beetles plots=effect(smooth);\n model killed/n = dose;\nrun;\n",
                  {"examples/beetles.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  int notes = 0;
  // Each matching log entry adds 1, and exactly one is required, so a note repeated for the same
  // step would fail.
  for (const auto& e : r.report["log"]) notes += e["severity"] == "NOTE" && e["number"] == 1007;
  EXPECT_EQ(notes, 1) << r.log;
  const auto plots = graphs(r, "EffectPlot");
  ASSERT_EQ(plots.size(), 1u);
  // The setting must be absent altogether, not merely set to 0.
  EXPECT_FALSE((*plots[0])["dynamics"].contains("_SMOOTH"));
}

// Checks that ALL reaches both kinds of plot without either being named.
TEST(EffectPlots, PlotsAllDrawsTheEffectAndCalibrationPlots) {
  Outcome r = run("proc pelkanor data=birthwt plots=all;\n model low(event='1') = lwt;\nrun;\n", {kData});
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(graphs(r, "EffectPlot").size(), 1u);
  EXPECT_EQ(graphs(r, "CalibrationPlot").size(), 1u);
}

// Slices, panels and X groups are counted through every level combination
// of their CLASS variables (16 variables of 4 levels: 4^16 > 2^31 - 1):
// slices that many stop the plots with an error at once; an X group that
// many is skipped with a note and the other X groups are drawn.
TEST(EffectPlots, TooManyLevelCombinationsAreRefused) {
  // classes becomes " c1 c2 ... c16" for the CLASS and MODEL statements, and product becomes
  // "c1*c2*...*c16", a single group that crosses the 16 variables.
  std::string classes, product;
  for (int i = 1; i <= 16; ++i) {
    classes += " c" + std::to_string(i);
    product += (i > 1 ? "*c" : "c") + std::to_string(i);
  }
  const std::string body = ";\n class" + classes + " / param=ref;\n model y(event='1') = x" + classes + ";\nrun;\n";
  struct Case {
    std::string options;
    // Compared exactly: 2 for the refused slices and 0 for the skipped X group, as a note does not
    // change the status.
    int status;
    const char* message;
    // In the second case the X= list holds the product and x; the product is skipped, so the plot
    // over x is the one that remains.
    size_t plots;
  } cases[] = {
      {"x=x sliceby=" + product, 2,
       "ERROR: The SLICEBY= variables of the effect plots have more than 2147483647 level combinations.", 0},
      {"x=(" + product + " x)", 0,
       "NOTE: An X= group of the effect plots has more than 2147483647 level combinations; it is skipped.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // plots(only) keeps other graphs out of the run, so the effect plots are the ones that count
    // here.
    Outcome r = run("proc pelkanor data=many_levels plots(only)=effect(" + c.options + ")" + body,
                    {"tests/graphics/programs/many_levels.csv"});
    EXPECT_EQ(r.status, c.status) << r.log;
    EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    EXPECT_EQ(graphs(r, "EffectPlot").size(), c.plots);
  }
}

}  // namespace
