// The per-function values and column weights made from the weighted sum of
// a group's design rows: the value of every function, its divisor, and the
// weights of functions with spline, polynomial and collection effects,
// computed by hand from the sums below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/log/log.h"
#include "module/model/design_records.h"
#include "module/model/design_row.h"
#include "module/model/spline_options.h"
#include "tests/support/host_fixture.h"

namespace {

// A bare specification: functions over a full-length row, the effects they
// hold and one CLASS variable of two levels.
struct Records {
  std::vector<DesignFunction> functions;
  std::vector<DesignEffect> effects;
  std::vector<std::vector<int32_t>> lists;
  std::vector<std::vector<int32_t>> tables;
  std::vector<DesignVariable> classes = std::vector<DesignVariable>(2);
  SplineOptions spline{}, split_spline{};
  DesignSpec spec{};
  DesignObject design{};

  int32_t effect(int32_t kind, int32_t columns, std::vector<int32_t> classes_of = {}, int32_t continuous = 0) {
    DesignEffect e{};
    e.kind = kind;
    e.column_count = columns;
    e.continuous_count = continuous;
    lists.push_back(std::move(classes_of));
    e.class_count = static_cast<int32_t>(lists.back().size());
    e.classes = lists.back().data();
    effects.push_back(e);
    return static_cast<int32_t>(effects.size()) - 1;
  }
  // A function of `columns` columns crossing its constructed effects with
  // `class_count` CLASS variables of `cells` observed cells; the column
  // table gives each column's effect columns (cells vary fastest).
  void function(int32_t first, int32_t columns, std::vector<int32_t> effect_list, int32_t class_count = 0,
                int32_t cells = 1) {
    DesignFunction f{};
    f.first_column = first;
    f.column_count = columns;
    f.class_count = class_count;
    f.cell_count = cells;
    lists.push_back(effect_list);
    f.effect_count = static_cast<int32_t>(effect_list.size());
    f.effects = lists.back().data();
    const int32_t width = f.effect_count + class_count;
    std::vector<int32_t> t;
    for (int32_t c = 0; c < columns; ++c) {
      int32_t rest = c / cells;
      for (int32_t k = f.effect_count - 1; k >= 0; --k) {
        const int32_t n = std::max(effects[static_cast<size_t>(effect_list[static_cast<size_t>(k)])].column_count, 1);
        t.push_back(0);
        t[t.size() - 1] = rest % n;
        rest /= n;
      }
      std::reverse(t.end() - f.effect_count, t.end());
      for (int32_t v = 0; v < class_count; ++v) t.push_back(c % cells);
    }
    tables.push_back(std::move(t));
    f.column_row_width = width;
    f.column_table = tables.back().empty() ? nullptr : tables.back().data();
    functions.push_back(f);
  }
  DesignObject* finish(int32_t total) {
    for (auto& e : effects)
      if (e.kind == kEffectSpline && e.spline == nullptr) e.spline = &spline;
    classes[0].level_count = 2;
    classes[1].level_count = 3;
    spec.total_columns = total;
    spec.function_count = static_cast<int32_t>(functions.size());
    spec.functions = functions.data();
    spec.effect_count = static_cast<int32_t>(effects.size());
    spec.effects = effects.data();
    spec.class_count = 2;
    spec.classes = classes.data();
    design.spec = &spec;
    return &design;
  }
};

class FunctionWeights : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::log::clear_entries();
    records.lists.reserve(64);
    records.tables.reserve(64);
    split.split = 1;
  }
  std::vector<double> weights(int32_t f) const {
    const DesignFunction& d = records.functions[static_cast<size_t>(f)];
    return d.column_weights ? std::vector<double>(d.column_weights, d.column_weights + d.column_count)
                            : std::vector<double>{};
  }
  Records records;
  SplineOptions split{};
};

void expect_values(const std::vector<double>& actual, const std::vector<double>& expected, const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << what << " column " << i;
}

// Values of every function, with and without a usable divisor; a function
// without constructed effects keeps the weights it had.
TEST_F(FunctionWeights, FunctionValuesAndDivisors) {
  Records& r = records;
  r.function(0, 1, {});  // x
  r.function(1, 2, {});  // A
  r.function(3, 2, {});
  r.function(5, 1, {});
  double kept[2] = {7, 7};
  r.functions[1].column_weights = kept;
  DesignObject* d = r.finish(6);
  const double sums[6] = {12, 3, 5, 4, 4, 9};
  const double divisors[4] = {1, 0.5, 0, std::nan("")};
  double out[4] = {};
  scale_function_columns(d, sums, out, divisors, 0.25);
  // 0.25 x 12; 0.25 x 8 / 0.5; a divisor of 0 or missing leaves the value.
  expect_values({out[0], out[1], out[2], out[3]}, {3, 4, 2, 2.25}, "values");
  EXPECT_EQ(r.functions[1].column_weights, kept);
  EXPECT_EQ(kept[0], 7);
  // No sums or no output: nothing is written.
  double untouched[4] = {-1, -1, -1, -1};
  scale_function_columns(d, nullptr, untouched, nullptr, 1);
  EXPECT_EQ(untouched[0], -1);
  scale_function_columns(d, sums, nullptr, nullptr, 1);
}

// Column weights of spline, polynomial and collection functions.
TEST_F(FunctionWeights, SplinePolynomialAndCollectionWeights) {
  Records& r = records;
  const int32_t spline = r.effect(kEffectSpline, 3);
  const int32_t split_spline = r.effect(kEffectSpline, 2);
  r.effects[static_cast<size_t>(split_spline)].spline = &split;
  const int32_t poly = r.effect(kEffectPolynomial, 2);
  const int32_t collection = r.effect(kEffectCollection, 3, {0}, 1);  // x and A: 1 + 2 columns
  r.function(0, 3, {spline});                // spline alone
  r.function(3, 6, {spline}, 1, 2);          // spline crossed with A
  r.function(9, 4, {split_spline}, 1, 2);    // split spline crossed with A
  r.function(13, 4, {poly}, 1, 2);           // polynomial crossed with A
  r.function(17, 2, {poly});                 // polynomial alone
  r.function(19, 3, {collection});           // collection without CLASS variables
  r.function(22, 6, {collection}, 1, 2);     // collection crossed with A (x block, then A's 2 x 2)
  DesignObject* d = r.finish(28);
  const double sums[28] = {2, 4, 6,                  // spline alone
                           1, 3, 5, 7, 2, 2,         // spline x A: pairs share a spline column
                           1, 2, 3, 4,               // split spline x A
                           1, 2, 3, 5,               // polynomial x A: cells in groups of 2
                           8, 6,                     // polynomial alone
                           10, 3, 7,                 // collection
                           2, 4, 1, 1, 3, 5};        // collection x A
  double out[7] = {};
  scale_function_columns(d, sums, out, nullptr, 0.5);
  expect_values(weights(0), {1, 2, 3}, "spline alone: 0.5 x sums");
  // Mean of each pair (2, 6, 2), times 0.5.
  expect_values(weights(1), {1, 1, 3, 3, 1, 1}, "spline x A");
  // Every spline split: the function's value 0.5 x 10 throughout.
  expect_values(weights(2), {5, 5, 5, 5}, "split spline x A");
  // Groups of the 2 cells summed (3, 8), times 0.5.
  expect_values(weights(3), {1.5, 1.5, 4, 4}, "polynomial x A");
  expect_values(weights(4), {4, 3}, "polynomial alone");
  // h = 2: 0.5 x 2 x 10 for x, then 2 for A's columns.
  expect_values(weights(5), {10, 2, 2}, "collection");
  // Blocks: x (2 cells: 6), A (2 cells x 2 levels: 10), times 0.5 x 2.
  expect_values(weights(6), {6, 6, 10, 10, 10, 10}, "collection x A");
  expect_values({out[0], out[1], out[5]}, {6, 10, 10}, "values");
}

}  // namespace
