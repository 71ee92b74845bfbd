// Numbers of the pass on the birth-weight data against R
// (tests/reference/pass_reference.R, output in pass_reference.out): the
// weighted simple statistics by response level, the weighted
// cross-products of the design, and a logistic fit that reads the stored
// observations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "module/fit/likelihood.h"
#include "module/data/crossproducts.h"
#include "module/fit/driver.h"
#include "module/fit/intercept_only.h"
#include "module/model/parameter_names.h"
#include "tests/pass/pass_fixture.h"
#include "module/data/pass_fields.h"
#include "module/data/fit_fields.h"

namespace {

using host::output::Block;
using pass_test::column;

// examples/birthwt.csv with a weight column w = bwt / 1000.
std::string birthwt_with_weight() {
  std::ifstream in(std::string(QOR_SOURCE_DIR) + "/examples/birthwt.csv");
  std::string line, out;
  std::getline(in, line);
  out = line + ",w\n";
  while (std::getline(in, line)) {
    const double bwt = std::stod(line.substr(line.rfind(',') + 1));
    char w[40];
    std::snprintf(w, sizeof w, "%.17g", bwt / 1000);
    out += line + "," + w + "\n";
  }
  return out;
}

pass_test::Model birthwt_model(bool weighted) {
  pass_test::Model m;
  m.response = "low";
  m.classes = {"race"};
  m.continuous = {"age", "lwt", "smoke"};
  m.effects = {{"age"}, {"lwt"}, {"race"}, {"smoke"}};
  if (weighted) m.weight = "w";
  return m;
}

void expect_close(double actual, double expected, double relative) {
  EXPECT_NEAR(actual, expected, relative * std::max(1.0, std::fabs(expected)));
}

TEST(PassStatistics, SimpleStatisticsByResponseAgainstR) {
  pass_test::PassRun run(birthwt_with_weight(), birthwt_model(true));
  run.c()->simple = 1;
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  const Block* s = pass_test::last_block("SimpleStatistics");
  ASSERT_NE(s, nullptr);
  // Per variable: low = 0, low = 1, total; mean, standard deviation,
  // minimum, maximum (R: weighted mean, sqrt(sum w (x - m)^2 / (n - 1))).
  const double expected[9][4] = {
      {23.759154682243338, 10.449288291905637, 14, 45}, {21.945912091997123, 6.3864579109881436, 14, 34},
      {23.355982728600768, 9.4439068608446384, 14, 45}, {133.9573413065178, 57.833590225857591, 85, 250},
      {121.61888753303217, 37.805189101966931, 80, 200}, {131.2139033685697, 53.0462732212779, 80, 250},
      {0.32540713150208878, 0.85817359812727168, 0, 1}, {0.51955262115836853, 0.72976664235559163, 0, 1},
      {0.36857510956341738, 0.83001902175118314, 0, 1}};
  ASSERT_EQ(s->rows.size(), 9u);
  const char* names[] = {"Mean", "StdDev", "Minimum", "Maximum"};
  for (size_t r = 0; r < 9; ++r)
    for (int k = 0; k < 4; ++k)
      expect_close(s->rows[r][static_cast<size_t>(column(*s, names[k]))].as_number().value(), expected[r][k], 1e-12);
  EXPECT_EQ(s->rows[0][static_cast<size_t>(column(*s, "Variable"))].as_text().substr(0, 3), "age");
  EXPECT_EQ(s->rows[2][static_cast<size_t>(column(*s, "control_var"))].as_text(), "-");
  EXPECT_EQ(s->rows[3][static_cast<size_t>(column(*s, "control_var"))].as_text(), "1");
  // The overall standard deviations stay with the context, printed or not.
  const double* sd = run.c()->pass->variable_std;
  expect_close(sd[1], 53.0462732212779, 1e-12);
  // Means and standard deviations of the design columns (age, lwt first).
  expect_close(run.c()->pass->column_means[0], 23.355982728600768, 1e-12);
  expect_close(run.c()->fit->column_std[0], 9.4439068608446384, 1e-12);
  expect_close(run.c()->fit->column_std[1], 53.0462732212779, 1e-12);
  // Response profile totals: weights by level from R.
  const Block* p = pass_test::last_block("ResponseProfile");
  ASSERT_NE(p, nullptr);
  expect_close(p->rows[0][static_cast<size_t>(column(*p, "TotalWeight"))].as_number().value(), 432.784, 1e-12);
  expect_close(p->rows[1][static_cast<size_t>(column(*p, "TotalWeight"))].as_number().value(), 123.743, 1e-12);
  EXPECT_EQ(p->rows[0][static_cast<size_t>(column(*p, "Count"))].as_number(), 130);
  ASSERT_EQ(p->footnotes.size(), 1u);
  EXPECT_EQ(p->footnotes[0], "Probability modeled is low=0.");
}

TEST(PassStatistics, CrossProductsAgainstR) {
  pass_test::PassRun run(birthwt_with_weight(), birthwt_model(true));
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  accumulate_design_crossproducts(run.c(), 1);
  const DataPassFields& d = *run.c()->pass;
  ASSERT_EQ(d.crossproduct_order, 6);
  // crossprod(sqrt(w) * X), X = (1, age, lwt, black, other, smoke).
  const double expected[21] = {556.52699999999982,  12998.235000000008, 320353.77900000004, 73024.080000000016,
                               1720800.8910000001,  10110789.112,       70.712000000000003, 1496.1689999999999,
                               10476.448,           70.712000000000003, 187.95400000000006, 4201.5990000000011,
                               22812.377999999997,  0,                  187.95400000000006, 205.12200000000001,
                               4671.6790000000019,  26530.440000000006, 25.039999999999999, 33.085999999999999,
                               205.12200000000001};
  for (int i = 0; i < 21; ++i) expect_close(d.crossproducts[i], expected[i], 1e-12);
  // Later passes read the input again through the data-set readers.
  EXPECT_EQ(run.records().size(), 189u);
}

TEST(PassStatistics, FitReadsTheStoredObservations) {
  for (bool on_disk : {false, true}) {
    pass_test::PassRun run(birthwt_with_weight(), birthwt_model(false));
    run.c()->data_on_disk = on_disk;
    ASSERT_TRUE(run.next_group());
    ASSERT_EQ(run.pass(), 0);
    ProcedureContext* c = run.c();
    c->gconv = 1e-15;  // tight convergence, as the fit tests compare with glm
    copy_context_to_loglik_state(c);
    fit_intercept_only_model(c);
    ASSERT_EQ(fit_model(c), 0);
    // glm(I(low == 0) ~ age + lwt + black + other + smoke, binomial).
    const double expected[6] = {-0.33245157195226838, 0.02247827987447246, 0.012525664016390107,
                                -1.2316713730676181, -0.94326265327998704, -1.0544386478146017};
    ASSERT_EQ(c->parameter_count, 6);
    for (int i = 0; i < 6; ++i) expect_close(c->estimates[i], expected[i], 1e-6);
    expect_close(c->fit->neg2_loglik, 214.5772345340736, 1e-9);
    run.end_group();
  }
}

}  // namespace

namespace {

// Class level information: the design coding of each level (reference and
// effect coding of race, white last).
TEST(PassStatistics, ClassLevelInformation) {
  for (int32_t param : {2, 0}) {
    pass_test::Model m = birthwt_model(false);
    m.param = param;
    pass_test::PassRun run(birthwt_with_weight(), m);
    ASSERT_TRUE(run.next_group());
    ASSERT_EQ(run.pass(), 0);
    const Block* b = pass_test::last_block("ClassLevelInfo");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->rows.size(), 3u);
    const double white = param == 2 ? 0.0 : -1.0;
    const double expected[3][2] = {{1, 0}, {0, 1}, {white, white}};
    const char* values[] = {"black", "other", "white"};
    for (size_t r = 0; r < 3; ++r) {
      EXPECT_EQ(b->rows[r][static_cast<size_t>(column(*b, "Value"))].as_text().substr(0, 5), values[r]);
      EXPECT_EQ(b->rows[r][static_cast<size_t>(column(*b, "X1"))].as_number(), expected[r][0]);
      EXPECT_EQ(b->rows[r][static_cast<size_t>(column(*b, "X2"))].as_number(), expected[r][1]);
    }
    EXPECT_EQ(b->rows[0][static_cast<size_t>(column(*b, "Class"))].as_text().substr(0, 4), "race");
  }
}

}  // namespace

namespace {

// ModelInfo and the log note on the modelled level.
TEST(PassStatistics, ModelInformationAndModelledLevel) {
  pass_test::PassRun run(birthwt_with_weight(), birthwt_model(true));
  std::string texts[] = {"Intercept", "age", "lwt", "race black", "race other", "smoke"};
  ParameterText names[6];
  for (int i = 0; i < 6; ++i) names[i] = {static_cast<int64_t>(texts[i].size()), texts[i].data()};
  run.c()->parameter_names = names;
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  // The fit reads the group's name records, in the group's parameter order.
  const ParameterNameRecord* records = run.c()->fit->parameter_names;
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(std::string(records[4].text, static_cast<size_t>(records[4].length)), "race other");
  run.c()->parameter_names = nullptr;
  const Block* info = pass_test::last_block("ModelInfo");
  ASSERT_NE(info, nullptr);
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& e : info->entries) entries.emplace_back(e.label, e.values.empty() ? "" : e.values[0].as_text());
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"Response Variable", "low"}));
  EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"Number of Response Levels", "2"}));
  EXPECT_EQ(entries[3], (std::pair<std::string, std::string>{"Weight Variable", "w"}));
  EXPECT_EQ(entries[4], (std::pair<std::string, std::string>{"Model", "binary logit"}));
  EXPECT_EQ(entries[5], (std::pair<std::string, std::string>{"Optimization Technique", "Fisher's scoring"}));
  bool note = false;
  for (const auto& t : pass_test::log_texts())
    note |= t.find("modeling the probability that low=0") != std::string::npos &&
            t.find("EVENT='1'") != std::string::npos;
  EXPECT_TRUE(note);
}

}  // namespace

namespace {

// NORMALIZE: the weights are scaled to sum to the number of observations;
// the statistics follow R's computation with the scaled weights.
TEST(PassStatistics, NormalizedWeightsAgainstR) {
  pass_test::PassRun run(birthwt_with_weight(), birthwt_model(true));
  run.c()->simple = 1;
  run.c()->normalize = 1;
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  const Block* s = pass_test::last_block("SimpleStatistics");
  ASSERT_NE(s, nullptr);
  const size_t mean = static_cast<size_t>(column(*s, "Mean")), sd = static_cast<size_t>(column(*s, "StdDev"));
  expect_close(s->rows[1][mean].as_number().value(), 21.945912091997123, 1e-12);
  expect_close(s->rows[1][sd].as_number().value(), 3.7217554836111142, 1e-12);
  expect_close(s->rows[2][mean].as_number().value(), 23.355982728600772, 1e-12);
  expect_close(s->rows[2][sd].as_number().value(), 5.5035064249915182, 1e-12);
  const Block* n = pass_test::last_block("NObs");
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->rows.size(), 5u);
  EXPECT_EQ(n->rows[4][static_cast<size_t>(column(*n, "N"))].as_number(), 189);
  expect_close(run.c()->fit->weight_scale, 189 / 556.527, 1e-12);
}

}  // namespace
