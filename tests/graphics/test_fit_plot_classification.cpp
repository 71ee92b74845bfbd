// Fit-plot classification of linear models: the kind each model shape gets,
// the roles of the CLASS variables, the level limits and the failure codes,
// and the texts of the x-axis and group variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/graphics/fit_plot_classification.h"

namespace {

FitPlotVariable continuous(const char* name, double scale = 1) { return {name, "", {}, scale}; }
FitPlotVariable classed(const char* name, int levels, const char* label = "") {
  FitPlotVariable v{name, label, {}, 1};
  for (int i = 0; i < levels; ++i) v.levels.push_back("L" + std::to_string(i) + "  ");
  return v;
}
FitPlotEffect effect(std::vector<int32_t> cont, std::vector<int32_t> cls, int32_t nesting = 0) {
  FitPlotEffect e;
  e.continuous = std::move(cont);
  e.classes = std::move(cls);
  e.nesting_count = nesting;
  return e;
}

TEST(FitPlotClassification, KindsAndLevelLimits) {
  FitPlotSettings settings;
  FitPlotDescriptor d;
  // One regressor and a CLASS variable: groups, up to 10 levels.
  FitPlotModel ancova{{continuous("x")}, {classed("g", 12)}, {effect({0}, {}), effect({}, {0})}};
  EXPECT_EQ(classify_fit_plot(ancova, &settings, &d), -1);
  ancova.classes[0] = classed("g", 10);
  EXPECT_EQ(classify_fit_plot(ancova, &settings, &d), 3);
  EXPECT_EQ(d.usage, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(std::string(fit_plot_template(d.kind)), "Graphics.ANCOVAPlot");
  EXPECT_TRUE(d.linear_effects);
  EXPECT_EQ(settings.grid_size, 199);
  // A one-way model of 26 levels: too many for the x axis.
  FitPlotModel oneway{{}, {classed("a", 26)}, {effect({}, {0})}};
  EXPECT_EQ(classify_fit_plot(oneway, &settings, &d), -2);
  oneway.classes[0] = classed("a", 25);
  EXPECT_EQ(classify_fit_plot(oneway, &settings, &d), 5);
  settings.box_plot = true;
  EXPECT_EQ(classify_fit_plot(oneway, &settings, &d), 4);
  oneway.weighted = true;
  EXPECT_EQ(classify_fit_plot(oneway, &settings, &d), -5);
  settings.box_plot = false;
  // A nested effect b(a) with a in first place: the nesting variable forms
  // the groups; with a covariate it is an analysis of covariance instead.
  FitPlotModel nested{{}, {classed("a", 3), classed("b", 4)}, {effect({}, {0}), effect({}, {0, 1}, 1)}};
  EXPECT_EQ(classify_fit_plot(nested, &settings, &d), 7);
  EXPECT_EQ(d.usage, (std::vector<int32_t>{2, 1}));
  nested.continuous.push_back(continuous("x"));
  nested.effects.push_back(effect({0}, {}));
  EXPECT_EQ(classify_fit_plot(nested, &settings, &d), 3);
  // Two crossed CLASS variables: the first on the x axis, the second groups.
  FitPlotModel crossed{{}, {classed("a", 3), classed("b", 4)}, {effect({}, {0}), effect({}, {1})}};
  EXPECT_EQ(classify_fit_plot(crossed, &settings, &d), 6);
  EXPECT_EQ(d.usage, (std::vector<int32_t>{1, 2}));
  // Two regressors: a conditional fit, or a contour with limits.
  FitPlotModel surface{{continuous("x1"), continuous("x2")}, {}, {effect({0}, {}), effect({1}, {})}};
  FitPlotSettings fresh;
  EXPECT_EQ(classify_fit_plot(surface, &fresh, &d), 2);
  EXPECT_EQ(d.alpha, 0);
  fresh = FitPlotSettings{};
  fresh.contour = true;
  EXPECT_EQ(classify_fit_plot(surface, &fresh, &d), 1);
  EXPECT_EQ(d.alpha, 0.05);
  EXPECT_EQ(fresh.grid_size, 49);
  EXPECT_FALSE(d.linear_effects);
  surface.continuous[1].scale = 0;
  EXPECT_EQ(classify_fit_plot(surface, &fresh, &d), -4);
  // A lag effect anywhere: -3 before anything else.
  FitPlotModel lagged = ancova;
  FitPlotConstructedEffect lag;
  lag.lag = true;
  lagged.effects[1].constructed.push_back(lag);
  EXPECT_EQ(classify_fit_plot(lagged, &settings, &d), -3);
  // Three regressors with a CLASS variable in the model: -2; without: -3.
  FitPlotModel three{{continuous("x1"), continuous("x2"), continuous("x3")}, {}, {effect({0, 1, 2}, {})}};
  EXPECT_EQ(classify_fit_plot(three, &settings, &d), -3);
  three.classes.push_back(classed("g", 2));
  EXPECT_EQ(classify_fit_plot(three, &settings, &d), -2);
}

TEST(FitPlotClassification, TextsOfTheXAxisVariables) {
  FitPlotSettings settings;
  settings.x_axis_only = true;
  settings.classify_only = false;
  FitPlotModel m{{}, {classed("a", 2, "Dose"), classed("b", 2)}, {effect({}, {0}), effect({}, {1})}};
  m.classes[0].levels = {"high ", "low  "};   // longest 4 once trimmed
  m.classes[1].levels = {"yes", "no "};
  m.classes[0].levels[0] = "heavy";           // longest 5
  FitPlotDescriptor d;
  ASSERT_EQ(classify_fit_plot(m, &settings, &d), 5);
  EXPECT_EQ(d.xclass_width, 9);               // 5 + a blank + 3
  EXPECT_EQ(d.xclass_text.size(), 9u);
  EXPECT_EQ(d.xclass_names, "a * b");
  EXPECT_EQ(d.xclass_label, "Dose * b");
  EXPECT_EQ(d.group_width, 0);
  // Classify only: the kind, no descriptor.
  FitPlotDescriptor untouched;
  settings.classify_only = true;
  EXPECT_EQ(classify_fit_plot(m, &settings, &untouched), 5);
  EXPECT_EQ(untouched.kind, -1);
}

}  // namespace

namespace {

TEST(PhantomObs, ColumnsFollowTheSwitches) {
  FitPlotModel m{{continuous("x")}, {classed("g", 3)}, {effect({0}, {}), effect({}, {0})}, false, 4};
  FitPlotSettings settings;
  FitPlotDescriptor d;
  ASSERT_EQ(classify_fit_plot(m, &settings, &d), 3);
  PhantomObsSwitches s;
  s.label_columns = true;
  s.observation_types = true;
  s.id_variables = 1;
  EXPECT_EQ(phantom_obs_columns(m, d, s),
            (std::vector<std::string>{"_X1", "_X5", "Observation", "_YVAR", "_GROUP_OBS", "_INDEX_OBS", "RespNum",
                                      "Predicted", "Residual", "Leverage", "RStudent", "CooksD", "_OutCooksDLabel",
                                      "_OutLevLabel", "_RsByLevGroup", "_RsByLevIndex", "LCL", "UCL", "LCLM", "UCLM",
                                      "_ID1"}));
  // Without the diagnostics panel: no influence, label or type columns,
  // the residual stays; with a fit record and no band, no limits.
  s.no_diagnostics_panel = true;
  s.fit_record = true;
  s.id_variables = 0;
  m.weighted = true;
  EXPECT_EQ(phantom_obs_columns(m, d, s),
            (std::vector<std::string>{"_X1", "_X5", "Observation", "_YVAR", "_GROUP_OBS", "_INDEX_OBS", "RespNum",
                                      "Weight", "Predicted", "Residual"}));
}

TEST(PhantomObs, RowsRunThroughLevelsAndObservationTypes) {
  FitPlotModel oneway{{}, {classed("a", 3)}, {effect({}, {0})}};
  FitPlotSettings settings;
  FitPlotDescriptor d;
  ASSERT_EQ(classify_fit_plot(oneway, &settings, &d), 5);
  auto rows = phantom_obs_rows(oneway, &d, true);
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[static_cast<size_t>(i)].xclass, "L" + std::to_string(i));
    EXPECT_EQ(rows[static_cast<size_t>(i)].type, 2.0 + i);
    EXPECT_EQ(rows[static_cast<size_t>(i)].type_label, 588 + i);
  }
  // Two group variables of 2 and 3 levels: six groups, the second fastest;
  // the type rows come with the first three and then type 1.
  FitPlotModel ancova{{continuous("x")}, {classed("a", 2), classed("b", 3)},
                      {effect({0}, {}), effect({}, {0}), effect({}, {1})}};
  ASSERT_EQ(classify_fit_plot(ancova, &settings, &d), 3);
  rows = phantom_obs_rows(ancova, &d, true);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].group, "L0 L0");
  EXPECT_EQ(rows[1].group, "L0 L1");
  EXPECT_EQ(rows[3].group, "L1 L0");
  EXPECT_EQ(rows[5].group_index, 6);
  EXPECT_EQ(rows[3].type, 1.0);
  // Nothing to show: no rows.
  FitPlotModel line{{continuous("x")}, {}, {effect({0}, {})}};
  ASSERT_EQ(classify_fit_plot(line, &settings, &d), 0);
  EXPECT_TRUE(phantom_obs_rows(line, &d, false).empty());
}

}  // namespace

namespace {

TEST(PhantomFit, ColumnsAndContourRangeExtension) {
  FitPlotModel m{{continuous("x")}, {classed("g", 3)}, {effect({0}, {}), effect({}, {0})}};
  FitPlotSettings settings;
  FitPlotDescriptor d;
  ASSERT_EQ(classify_fit_plot(m, &settings, &d), 3);
  PhantomFitSwitches s;
  EXPECT_EQ(phantom_fit_columns(m, d, s),
            (std::vector<std::string>{"_XCONT1", "_GROUP_FIT", "_INDEX_FIT", "_Predicted_FIT", "_LCL_FIT", "_UCL_FIT",
                                      "_LCLM_FIT", "_UCLM_FIT"}));
  s.fit_record = true;
  s.mean_band = true;
  EXPECT_EQ(phantom_fit_columns(m, d, s),
            (std::vector<std::string>{"_XCONT1", "_GROUP_FIT", "_INDEX_FIT", "_Predicted_FIT", "_LCLM_FIT", "_UCLM_FIT"}));

  FitPlotModel surface{{continuous("x1"), continuous("x2")}, {}, {effect({0}, {}), effect({1}, {})}};
  settings.contour = true;
  ASSERT_EQ(classify_fit_plot(surface, &settings, &d), 1);
  d.predicted_min = 2;
  d.predicted_max = 9;
  d.observed_min = 3;
  d.observed_max = 8;
  RangeExtension r = range_extension_rows(d, 1, true);
  EXPECT_EQ(r.observed_rows, (std::vector<double>{2, 9}));
  EXPECT_TRUE(r.fit_rows.empty());
  d.observed_max = 12;
  r = range_extension_rows(d, 3, true);
  EXPECT_EQ(r.observed_rows, (std::vector<double>{2}));
  EXPECT_EQ(r.fit_rows, (std::vector<double>{12}));
  // Contour switch 2, one data object only, or equal ranges: nothing.
  EXPECT_TRUE(range_extension_rows(d, 2, true).observed_rows.empty());
  EXPECT_TRUE(range_extension_rows(d, 1, false).fit_rows.empty());
  d.observed_min = 2;
  d.observed_max = 9;
  r = range_extension_rows(d, 1, true);
  EXPECT_TRUE(r.observed_rows.empty() && r.fit_rows.empty());
}

}  // namespace
