// The design build around constructed effects and repeated builds: the
// Kronecker layout of a function's columns and its column table (with a
// test stage standing in for the constructed-effect code), the check that an
// observation's constructed effects can be evaluated, the refusal of a
// multimember effect whose variables disagree on MISSING, a second build that
// keeps the levels, and the frequency check of the observation mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/log/log.h"
#include "module/frame/host_access.h"
#include "module/model/design_build.h"
#include "module/model/constructed_effects.h"
#include "module/model/design_row.h"
#include "tests/design/design_fixture.h"
#include "tests/support/host_fixture.h"

namespace {

using namespace design_test;

// Runs the design build and the observation steps that follow it on small in-memory data sets, and
// compares the results with values worked out by hand or summed directly. Each test fills a
// ModelBuilder and takes its design object; most then build it, and those that need rows start a
// scan and step to a row before mapping or computing it. The constructed-effect stage and the log
// are shared between tests: SetUp empties the log, and TearDown puts the regular stage back after
// a test has replaced it.
class BuildAndEffects : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::log::clear_entries();
  }
  void TearDown() override { g_constructed_effect_stage = &kConstructedEffectStage; }
};

// A stand-in for the constructed-effect code: effect values 1, x, x^2.
const ConstructedEffectStage kPowers = {
    [](DesignObject*) -> int32_t { return 0; },
    [](DesignObject* design, DesignEffect* effect) {
      const double x = design->numeric_values[effect->continuous[0]];
      effect->values[0] = 1;
      effect->values[1] = x;
      effect->values[2] = x * x;
    },
};

// Three distinct values of A, which sort as hi, lo, mid, so "lo" in the first row is level 1
// counted from 0. The last row has a missing x, for tests that need an observation whose effect
// cannot be evaluated.
FakeDataSet letters_and_x() {
  FakeDataSet d;
  d.columns = {{"x", 1, 8}, {"A", 2, 3}};
  d.rows = {{1.5, std::string("lo")}, {2.0, std::string("hi")}, {0.5, std::string("mid")}, {kMissing, std::string("lo")}};
  return d;
}

// The effect alone gives 3 columns. A has 3 levels and so 2 full-rank columns, which makes 3 * 2 =
// 6 columns for e*A and 9 in total.
TEST_F(BuildAndEffects, FunctionColumnsAreTheKroneckerProductWithTheClassBlockInnermost) {
  g_constructed_effect_stage = &kPowers;
  FakeDataSet data = letters_and_x();
  ModelBuilder m(&data);
  const int32_t x = m.add_continuous("x");
  const int32_t a = m.add_class("A");
  const int32_t e = m.add_effect(kEffectSpline, {x}, {}, 3);
  m.add_function("e", {}, {}, {}, {e});
  m.add_function("e*A", {}, {a}, {}, {e});
  DesignObject& design = m.design();
  ASSERT_EQ(build_design(&design), 0);
  const DesignSpec& spec = m.spec();
  ASSERT_EQ(spec.total_columns, 3 + 6);
  // Column table of e*A: the effect column slowest, the cell fastest.
  const DesignFunction& ea = spec.functions[1];
  // Two entries per column, the effect column and the class cell, so the 6 columns of e*A fill the
  // 12 entries compared below.
  ASSERT_EQ(ea.column_row_width, 2);
  EXPECT_EQ(std::vector<int32_t>(ea.column_table, ea.column_table + 12),
            (std::vector<int32_t>{0, 0, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1}));
  design.start_callback(&design);
  ASSERT_TRUE(design.next_callback(&design));  // x 1.5, A lo (level 1 of hi lo mid)
  ASSERT_EQ(design.response_callback(&design, nullptr, nullptr), 1);
  std::vector<double> row(9);
  compute_design_row(&design, nullptr, nullptr, row.data());
  // Level 1 of A is coded (0, 1). The first three values are the effect at x = 1.5; the other six
  // multiply each of 1, 1.5 and 2.25 by that pair.
  EXPECT_EQ(row, (std::vector<double>{1, 1.5, 2.25, 0, 1, 0, 1.5, 0, 2.25}));
  design.next_callback(&design);
  design.next_callback(&design);
  ASSERT_TRUE(design.next_callback(&design));  // x missing: the effect cannot be evaluated
  // The mask asks that both bits of 0x22 be set and leaves the other flags open.
  EXPECT_EQ(map_observation_levels(&design, nullptr, nullptr, nullptr) & 0x22, 0x22);
}

// With a null stage, a function that uses a constructed effect makes the build return 6 and leave
// an entry in the log.
TEST_F(BuildAndEffects, WithoutTheConstructedEffectCodeTheBuildFails) {
  g_constructed_effect_stage = nullptr;
  FakeDataSet data = letters_and_x();
  ModelBuilder m(&data);
  const int32_t x = m.add_continuous("x");
  const int32_t e = m.add_effect(kEffectSpline, {x}, {}, 3);
  m.add_function("e", {}, {}, {}, {e});
  EXPECT_EQ(build_design(&m.design()), 6);
  EXPECT_FALSE(host::log::entries().empty());
}

// Calls the check directly, without a build, so the test supplies the level indexes and numeric
// values of the observation itself. A level of -1 marks a missing member.
TEST_F(BuildAndEffects, ConstructedEffectsThatCannotBeEvaluated) {
  FakeDataSet data = letters_and_x();
  ModelBuilder m(&data);
  // The same column is added twice on purpose: the effect needs two class variables, at positions
  // 0 and 1, whose levels the cases set separately.
  m.add_class("A");
  m.add_class("A");
  const int32_t w0 = m.add_continuous("x");
  const int32_t w1 = m.add_continuous("x");
  const int32_t mm = m.add_effect(kEffectMultimember, {w0, w1}, {0, 1}, 3);
  m.add_function("mm", {}, {}, {}, {mm});
  DesignObject& design = m.design();
  DesignSpec& spec = m.spec();
  int32_t levels[2];
  double values[2];
  design.level_indexes = levels;
  design.numeric_values = values;
  struct Case {
    const char* what;
    int32_t l0, l1;
    double v0, v1;
    bool stdize, noeffect;
    int32_t flags_in;
    int32_t result;
    int32_t flags_out;
  };
  // With standardized weights, 1 and -1 sum to 0 and cannot be scaled, hence result 0 and flags
  // 0x22. A missing weight matters only where its member is present. An incoming 0x20 gives 0 and
  // leaves the flags as they were.
  const Case cases[] = {
      {"present", 0, 1, 1, 2, false, false, 0, 1, 0},
      {"weights sum to 0", 0, 1, 1, -1, true, false, 0, 0, 0x22},
      {"all missing", -1, -1, 1, 1, false, false, 0, 0, 0x22},
      {"all missing, NOEFFECT", -1, -1, 1, 1, false, true, 0, 1, 0x40},
      {"already unusable right after a row without members", -1, -1, 1, 1, false, true, 0x20, 0, 0x20},
      {"weight of a present member missing", 0, -1, NAN, 1, false, false, 0, 0, 0x22},
      {"weight of an absent member missing", 0, -1, 1, NAN, true, false, 0, 1, 0},
      {"already unusable", 0, 1, 1, 2, false, false, 0x20, 0, 0x20},
  };
  for (const Case& c : cases) {
    levels[0] = c.l0;
    levels[1] = c.l1;
    values[0] = c.v0;
    values[1] = c.v1;
    spec.effects[0].standardized_weights = c.stdize;
    spec.effects[0].zero_when_all_missing = c.noeffect;
    int32_t flags = c.flags_in;
    EXPECT_EQ(check_effect_missing(&flags, &design, &spec, 0), c.result) << c.what;
    EXPECT_EQ(flags, c.flags_out) << c.what;
    // The mark must be rewritten on each call: the NOEFFECT case sets it to 1, and the case right
    // after it expects 0 again.
    EXPECT_EQ(spec.functions[0].multimember_all_missing, c.noeffect && c.result == 1 ? 1 : 0) << c.what;
  }
  // Both arrays are locals that go out of scope before the builder, so the design must not keep
  // pointing at them.
  design.level_indexes = nullptr;
  design.numeric_values = nullptr;
}

TEST_F(BuildAndEffects, MultimemberVariablesMustAgreeOnMissing) {
  FakeDataSet data = letters_and_x();
  ModelBuilder m(&data);
  const int32_t a = m.add_class("A");
  const int32_t b = m.add_class("A");
  // Only the first of the two members accepts missing values, which is the disagreement that must
  // stop the step with message 85. No function uses the effect, so the check has to look at the
  // effects themselves.
  m.class_variable(a).missing = 1;
  m.add_effect(kEffectMultimember, {}, {a, b}, 3);
  m.add_function("Intercept", {}, {});
  DesignObject& design = m.design();
  // Set after design(), since spec.effects is null until the records are linked.
  m.spec().effects[0].name = const_cast<char*>("mm");
  m.spec().effects[0].name_length = 2;
  EXPECT_THROW(build_design(&design), host::StepStop);
  ASSERT_FALSE(host::log::entries().empty());
  EXPECT_EQ(host::log::entries().back().number, 85);
}

TEST_F(BuildAndEffects, ASecondBuildKeepsTheLevelsOfTheGroup) {
  FakeDataSet data = letters_and_x();
  ModelBuilder m(&data);
  m.add_class("A");
  m.add_function("A", {}, {0});
  DesignObject& design = m.design();
  ASSERT_EQ(build_design(&design), 0);
  // The new row is visible to the second build because the data set is held by pointer; the level
  // count must still be 3, with 2 full-rank columns.
  data.rows.push_back({1.0, std::string("new")});
  ASSERT_EQ(build_design(&design), 0);
  EXPECT_EQ(m.spec().classes[0].level_count, 3);
  EXPECT_EQ(m.spec().total_columns, 2);
}

TEST_F(BuildAndEffects, FrequencyCheckOfTheObservationMapping) {
  FakeDataSet data;
  data.columns = {{"x", 1, 8}, {"f", 1, 8}};
  // 0.5 must pass with flag 0, so a fraction is a valid frequency. Negative and missing ones get
  // flag 1 under both settings; only the result for 0 changes.
  for (double f : {1.0, 0.5, 0.0, -1.0, kMissing}) data.rows.push_back({1.0, f});
  for (bool zero_accepted : {false, true}) {
    ModelBuilder m(&data);
    const int32_t x = m.add_continuous("x");
    m.add_function("x", {x}, {});
    m.set_frequency("f");
    if (zero_accepted) m.spec().flags2 |= kSpecZeroWeightAccepted;
    DesignObject& design = m.design();
    ASSERT_EQ(build_design(&design), 0);
    design.start_callback(&design);
    std::vector<int32_t> flags;
    double f = 0;
    while (design.next_callback(&design)) flags.push_back(map_observation_levels(&design, nullptr, nullptr, &f));
    EXPECT_EQ(flags, (std::vector<int32_t>{0, 0, zero_accepted ? 0 : 1, 1, 1})) << zero_accepted;
  }
}

// Compares the packed crossproducts with sums formed from the full design row, using weight 2 and
// y as the last column. In the full-rank case there are 1 + 2 design columns, so p = 4 and the
// triangle has 4 * 5 / 2 = 10 elements.
TEST_F(BuildAndEffects, CrossproductsOfTheDesignRowUnderBothCodings) {
  for (bool full_rank : {true, false}) {
    FakeDataSet data = letters_and_x();
    // Drops the row with the missing x, because the loop below requires every observation to be
    // usable.
    data.rows.pop_back();
    ModelBuilder m(&data);
    const int32_t x = m.add_continuous("x");
    const int32_t a = m.add_class("A");
    m.add_function("Intercept", {}, {});
    m.add_function("x*A", {x}, {a});
    if (!full_rank) m.spec().flags &= static_cast<uint8_t>(~kSpecFullRank);
    DesignObject& design = m.design();
    ASSERT_EQ(build_design(&design), 0);
    const int32_t p = m.spec().total_columns + 1;
    std::vector<double> packed(static_cast<size_t>(p * (p + 1) / 2)), expected(packed.size());
    std::vector<double> row(static_cast<size_t>(p));
    design.start_callback(&design);
    double y = 0.5;
    while (design.next_callback(&design)) {
      ASSERT_EQ(design.response_callback(&design, nullptr, nullptr), 1);
      add_design_row_crossproducts(&design, packed.data(), 2.0, 1, &y);
      compute_design_row(&design, nullptr, nullptr, row.data());
      row[static_cast<size_t>(p - 1)] = y;
      // k runs through the lower triangle row by row, so element (i, j) lies at i(i + 1)/2 + j;
      // (2, 1) is element 4.
      for (int32_t i = 0, k = 0; i < p; ++i)
        for (int32_t j = 0; j <= i; ++j, ++k) expected[static_cast<size_t>(k)] += 2.0 * row[i] * row[j];
      y += 1;
    }
    for (size_t k = 0; k < packed.size(); ++k) EXPECT_DOUBLE_EQ(packed[k], expected[k]) << full_rank << " " << k;
  }
}

TEST_F(BuildAndEffects, SingleLevelNotesEffectLevelTablesAndColumnLevels) {
  g_constructed_effect_stage = &kPowers;
  FakeDataSet data;
  data.columns = {{"x", 1, 8}, {"A", 2, 1}, {"S", 2, 4}};
  data.rows = {{1.0, std::string("a"), std::string("one")}, {2.0, std::string("b"), std::string("one")},
               {3.0, std::string("c"), std::string("one")}};
  ModelBuilder m(&data);
  const int32_t x = m.add_continuous("x");
  const int32_t a = m.add_class("A");
  m.add_class("S");
  // One column for x and two for each listing of A, which is a member twice; 5 columns in all.
  const int32_t collection = m.add_effect(kEffectCollection, {x}, {a, a}, 1 + 2 + 2);
  m.add_function("A", {}, {a});
  DesignObject& design = m.design();
  ASSERT_EQ(build_design(&design), 0);
  note_single_level_variables(&design);
  // Only S has a single level, so exactly one note is expected although A is a CLASS variable too.
  ASSERT_EQ(host::log::entries().size(), 1u);
  EXPECT_EQ(host::log::entries()[0].number, 398);
  EXPECT_NE(host::log::entries()[0].text.find("S"), std::string::npos);
  DesignSpec& spec = m.spec();
  ASSERT_EQ(alloc_effect_level_tables(nullptr, &spec), 0);
  // Four entries per member, one for each class column: the first member has levels 0 and 1 in its
  // own two columns and -1 in the other member's, and the second member the reverse.
  const auto* table = static_cast<const int32_t*>(spec.effects[collection].collection_levels);
  ASSERT_NE(table, nullptr);
  // Each member's coded levels at its own columns (full rank: 2 per member).
  EXPECT_EQ(std::vector<int32_t>(table, table + 8), (std::vector<int32_t>{0, 1, -1, -1, -1, -1, 0, 1}));
  int32_t levels[4];
  ASSERT_EQ(list_column_levels(&spec.functions[0], 1, levels), 1);
  EXPECT_EQ(levels[0], 1);  // column 1 of A stands for its second level
}

}  // namespace
