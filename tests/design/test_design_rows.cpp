// Design rows of the model  x A B A*B x*A B(A)  under EFFECT, REFERENCE,
// GLM, ORTHPOLY, POLYNOMIAL and ORDINAL coding against R's model.matrix
// (every variable keeps REF=LAST, which ORDINAL coding overrides), the flags
// of unusable observations, the observed-cell and full-rank tables, the cell lookup, the all-levels
// first variable of a model without intercept, weights, centring of
// continuous values and unique column names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/log/log.h"
#include "module/frame/host_access.h"
#include "module/model/design_build.h"
#include "module/model/design_row.h"
#include "tests/design/design_fixture.h"
#include "tests/design/model_matrices.h"
#include "tests/support/host_fixture.h"

namespace {

using namespace design_test;

// Reference design matrices: tests/design/model_matrices.h.
using namespace design_reference;

// Builds small in-memory data sets and models, runs build_design on them and compares the tables
// and rows that come out with literal expectations. Most tests share one path: rows go into a
// FakeDataSet, a ModelBuilder registers variables and functions against it, and build_design fills
// the spec. After the build, start_callback, next_callback and a response, weight or level-mapping
// callback walk the observations, and compute_design_row writes the row of the current one. Tests
// refer to functions and CLASS variables by position, so the order of registration is part of
// every expectation.
FakeDataSet model_data() {
  FakeDataSet d;
  d.columns = {{"x", 1, 8}, {"A", 2, 3}, {"B", 1, 8}};
  const double x[] = {1.5, 2.0, 0.5, 3.0, 2.5, 1.0, 4.0, 3.5, 0.0, 2.2, 1.7, 2.9};
  const char* a[] = {"lo", "hi", "mid", "lo", "hi", "mid", "hi", "lo", "mid", "lo", "hi", "mid"};
  // Paired with A row by row, these values cover every combination except (mid, 10). Levels are
  // numbered in sorted order, hi, lo, mid for A and 1, 2, 10 for B, so the first row (lo, 1) has
  // level indexes (1, 0).
  const double b[] = {1, 2, 1, 10, 1, 2, 10, 2, 1, 1, 2, 2};
  for (int i = 0; i < 12; ++i) d.rows.push_back({x[i], std::string(a[i]), b[i]});
  // The two unusable rows have to stay behind the twelve complete ones, because the matrix test
  // compares the first 12 rows and then expects exactly these two, in this order.
  d.rows.push_back({kMissing, std::string("lo"), 1.0});  // x missing
  d.rows.push_back({1.0, std::string(""), 2.0});         // A blank: not a level
  return d;
}

// Intercept, x, A, B, A*B, x*A, B(A).
void add_model(ModelBuilder& m, int32_t param) {
  // Registration order fixes the positions used later: A becomes classes[0] and level_indexes[0],
  // B becomes classes[1], and the functions below take indexes 0 to 6, with A*B at 4 and B(A) at
  // 6.
  const int32_t x = m.add_continuous("x");
  const int32_t a = m.add_class("A", param);
  const int32_t b = m.add_class("B", param);
  m.add_function("Intercept", {}, {});
  m.add_function("x", {x}, {});
  m.add_function("A", {}, {a});
  m.add_function("B", {}, {b});
  m.add_function("A*B", {}, {a, b});
  m.add_function("x*A", {x}, {a});
  m.add_function("B(A)", {}, {b}, {a});
}

class DesignRows : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::log::clear_entries();
  }
};

// A null table becomes an empty vector, so a table that was not built shows up as a failed
// comparison instead of a read through null.
std::vector<int32_t> table(const int32_t* t, int64_t entries) {
  return t == nullptr ? std::vector<int32_t>{} : std::vector<int32_t>(t, t + entries);
}

TEST_F(DesignRows, ModelMatrixUnderEachCodingEqualsR) {
  struct Case {
    const char* name;
    int32_t param;
    bool full_rank;
    const std::vector<double>* expected;
    int32_t columns;
  };
  // The widths follow from the terms in order. Full rank gives 1 + 1 + 2 + 2 + 4 + 2 + 6 = 18,
  // where B(A) has 2 columns in each of A's 3 levels. GLM gives 1 + 1 + 3 + 3 + 8 + 3 + 8 = 27,
  // because A*B and B(A) have a column only for each of the 8 observed cells.
  const Case cases[] = {
      {"EFFECT", kParamEffect, true, &kDesignEffect, 18},
      {"REFERENCE", kParamReference, true, &kDesignReference, 18},
      {"GLM", kParamEffect, false, &kDesignGlm, 27},
      {"ORTHPOLY", kParamOrthPoly, true, &kDesignOrthPoly, 18},
      {"POLYNOMIAL", kParamPolynomial, true, &kDesignPolynomial, 18},
      {"ORDINAL", kParamOrdinal, true, &kDesignOrdinal, 18},
  };
  for (const Case& c : cases) {
    FakeDataSet data = model_data();
    ModelBuilder m(&data);
    add_model(m, c.param);
    // GLM is not a parameter value here: the case passes kParamEffect and gets its coding from the
    // cleared full-rank flag.
    if (!c.full_rank) m.spec().flags &= static_cast<uint8_t>(~kSpecFullRank);
    DesignObject& design = m.design();
    ASSERT_EQ(build_design(&design), 0) << c.name;
    // This has to stop the test on a mismatch, since the row buffer and the index into the
    // expected matrix both rely on c.columns.
    ASSERT_EQ(m.spec().total_columns, c.columns) << c.name;
    std::vector<double> row(static_cast<size_t>(c.columns));
    design.start_callback(&design);
    int32_t i = 0;
    // The count is tested before next_callback, so the loop ends without consuming the thirteenth
    // row, which the checks after it read.
    for (; i < 12 && design.next_callback(&design); ++i) {
      ASSERT_EQ(design.response_callback(&design, nullptr, nullptr), 1) << c.name << " row " << i;
      // Every column is written, zeros included: nothing of the buffer's
      // earlier content is left.
      std::fill(row.begin(), row.end(), std::nan(""));
      compute_design_row(&design, nullptr, nullptr, row.data());
      for (int32_t k = 0; k < c.columns; ++k)
        EXPECT_NEAR(row[static_cast<size_t>(k)], (*c.expected)[static_cast<size_t>(i * c.columns + k)], 1e-13)
            << c.name << " row " << i << " column " << k;
    }
    ASSERT_EQ(i, 12);
    // Unusable: a missing continuous value used by two functions; a CLASS
    // value that is not a level of a variable the model uses.
    ASSERT_TRUE(design.next_callback(&design));
    // The two unusable rows share the bits 0x22. The row with the missing x adds 0x10, giving
    // 0x32, and the row with the blank A adds 0x08, giving 0x2A.
    EXPECT_EQ(map_observation_levels(&design, nullptr, nullptr, nullptr), 0x32) << c.name;
    EXPECT_EQ(design.response_callback(&design, nullptr, nullptr), 0);
    ASSERT_TRUE(design.next_callback(&design));
    EXPECT_EQ(map_observation_levels(&design, nullptr, nullptr, nullptr), 0x2A) << c.name;
    EXPECT_EQ(design.level_indexes[0], -1);
    EXPECT_FALSE(design.next_callback(&design));
  }
}

TEST_F(DesignRows, ObservedCellsOfALessThanFullRankDesign) {
  FakeDataSet data = model_data();
  ModelBuilder m(&data);
  add_model(m, kParamEffect);
  m.spec().flags &= static_cast<uint8_t>(~kSpecFullRank);
  ASSERT_EQ(build_design(&m.design()), 0);
  const DesignSpec& spec = m.spec();
  const DesignFunction& ab = spec.functions[4];
  const DesignFunction& nested = spec.functions[6];
  // (mid, 10) never occurs: 8 cells, in ascending order of the key.
  ASSERT_EQ(ab.observed_cell_count, 8);
  // Pairs of (A, B) with B varying fastest: hi and lo each meet all three values of B, mid only
  // the first two.
  EXPECT_EQ(table(ab.observed_cells, 16), (std::vector<int32_t>{0, 0, 0, 1, 0, 2, 1, 0, 1, 1, 1, 2, 2, 0, 2, 1}));
  // Compares pointers, not contents: without full rank the column table is the observed-cell table
  // itself.
  EXPECT_EQ(ab.column_table, ab.observed_cells);
  // Nested: the nesting level leads the key; rows hold (B, A).
  ASSERT_EQ(nested.observed_cell_count, 8);
  // The same 8 cells as (B, A) pairs, ordered by A first: three for hi, three for lo, then (0, 2)
  // and (1, 2) for mid.
  EXPECT_EQ(table(nested.observed_cells, 16), (std::vector<int32_t>{0, 0, 1, 0, 2, 0, 0, 1, 1, 1, 2, 1, 0, 2, 1, 2}));
  EXPECT_EQ(spec.functions[0].observed_cell_count, 1);
  EXPECT_EQ(spec.functions[0].observed_cells, nullptr);
  EXPECT_EQ(spec.functions[0].cell_count, 1);
  // Lookup: an unobserved, a smaller-than-every-row and a class-free case.
  const int32_t unobserved[] = {2, 2};
  const int32_t smaller[] = {-1, 0};
  const int32_t first[] = {0, 0};
  // A cell that is not found yields the cell count, 8, one past the last valid index, so a result
  // has to be compared with the count before it is used as an index.
  EXPECT_EQ(find_cell_index(&ab, unobserved), 8);
  EXPECT_EQ(find_cell_index(&ab, smaller), 8);
  EXPECT_EQ(find_cell_index(&ab, first), 0);
  // The function x has no CLASS variables, so its single cell 0 is the answer even for levels that
  // A*B rejects.
  EXPECT_EQ(find_cell_index(&spec.functions[1], unobserved), 0);
}

TEST_F(DesignRows, FullRankTablesSkipTheReferenceLevel) {
  FakeDataSet data = model_data();
  ModelBuilder m(&data);
  add_model(m, kParamEffect);
  ASSERT_EQ(build_design(&m.design()), 0);
  DesignSpec& spec = m.spec();
  // With the last level as reference, A and B each keep levels 0 and 1, which makes 4 rows of 2
  // entries.
  EXPECT_EQ(table(spec.functions[4].full_rank_cells, 8), (std::vector<int32_t>{0, 0, 0, 1, 1, 0, 1, 1}));
  // B (crossed) inside each level of A (nesting), A slowest.
  EXPECT_EQ(table(spec.functions[6].full_rank_cells, 12), (std::vector<int32_t>{0, 0, 1, 0, 0, 1, 1, 1, 0, 2, 1, 2}));
  EXPECT_EQ(spec.functions[6].column_table, spec.functions[6].full_rank_cells);
  struct Case {
    int32_t param;
    int32_t ref;
    std::vector<int32_t> rows;
  };
  // Effect, reference and ordinal coding leave out the level at ref_index, so reference 1 keeps
  // {0, 2}. Polynomial and orthogonal effect coding keep the first two levels even when ref_index
  // is 0.
  const Case cases[] = {
      {kParamEffect, 2, {0, 1}},    {kParamEffect, 0, {1, 2}},     {kParamReference, 1, {0, 2}},
      {kParamOrdinal, 0, {1, 2}},   {kParamPolynomial, 0, {0, 1}}, {kParamOrthEffect, 0, {0, 1}},
  };
  DesignVariable& b = spec.classes[1];
  for (const Case& c : cases) {
    b.param = c.param;
    b.ref_index = c.ref;
    // Only the table of B's main effect is rebuilt after the coding is changed in place; the rest
    // of the spec still reflects the original build.
    build_function_column_table(&spec, g_service_vector->global_pool, &spec.functions[3], nullptr);
    EXPECT_EQ(table(spec.functions[3].full_rank_cells, 2), c.rows) << c.param << " ref " << c.ref;
  }
}

TEST_F(DesignRows, FirstVariableKeepsAllLevelsWithoutIntercept) {
  FakeDataSet data = model_data();
  ModelBuilder m(&data);
  const int32_t a = m.add_class("A");
  const int32_t b = m.add_class("B");
  m.add_function("A", {}, {a});
  m.add_function("B", {}, {b});
  m.add_function("A*B", {}, {a, b});
  m.spec().flags |= kSpecNoIntercept;
  DesignObject& design = m.design();
  ASSERT_EQ(build_design(&design), 0);
  // Only the main effect of A gains a column from the missing intercept. B keeps 2, and A*B keeps
  // 2 x 2 = 4.
  ASSERT_EQ(m.spec().total_columns, 3 + 2 + 4);
  EXPECT_EQ(table(m.spec().functions[0].full_rank_cells, 3), (std::vector<int32_t>{0, 1, 2}));
  design.start_callback(&design);
  design.next_callback(&design);  // x 1.5, A lo, B 1
  ASSERT_EQ(design.response_callback(&design, nullptr, nullptr), 1);
  std::vector<double> row(9, std::nan(""));
  compute_design_row(&design, nullptr, nullptr, row.data());
  // A = lo is level 1 of 3, giving 0 1 0, and B = 1 is level 0, giving 1 0. In A*B only the third
  // cell, (1, 0), matches, giving 0 0 1 0.
  EXPECT_EQ(row, (std::vector<double>{0, 1, 0, 1, 0, 0, 0, 1, 0}));
}

TEST_F(DesignRows, ContinuousValuesAreCentredUnlessKeptAsTheyAre) {
  FakeDataSet data = model_data();
  ModelBuilder m(&data);
  const int32_t x = m.add_continuous("x");
  m.add_function("x", {x}, {});
  m.spec().flags &= static_cast<uint8_t>(~kSpecRawContinuous);
  DesignObject& design = m.design();
  ASSERT_EQ(build_design(&design), 0);
  EXPECT_EQ(m.spec().others[0].centre, 2.0);  // x from 0 to 4
  design.start_callback(&design);
  design.next_callback(&design);
  ASSERT_EQ(design.response_callback(&design, nullptr, nullptr), 1);
  double row = 0;
  compute_design_row(&design, nullptr, nullptr, &row);
  // The value is also divided by the half range: (1.5 - 2) / 2 = -0.25.
  EXPECT_DOUBLE_EQ(row, (1.5 - 2.0) / 2.0);
}

TEST_F(DesignRows, WeightsThatMakeAnObservationUnusable) {
  FakeDataSet data;
  data.columns = {{"x", 1, 8}, {"w", 1, 8}};
  for (double w : {1.0, 0.0, -1.0, kMissing}) data.rows.push_back({1.0, w});
  for (bool zero_accepted : {false, true}) {
    ModelBuilder m(&data);
    const int32_t x = m.add_continuous("x");
    m.add_function("x", {x}, {});
    m.set_weight("w");
    if (zero_accepted) m.spec().flags2 |= kSpecZeroWeightAccepted;
    DesignObject& design = m.design();
    ASSERT_EQ(build_design(&design), 0);
    design.start_callback(&design);
    std::vector<int32_t> usable;
    double weight = 0;
    while (design.next_callback(&design)) usable.push_back(design.weight_callback(&design, &weight, nullptr));
    // The flag changes the answer for the zero weight only; negative and missing weights stay
    // unusable in both passes.
    EXPECT_EQ(usable, (std::vector<int32_t>{1, zero_accepted ? 1 : 0, 0, 0})) << zero_accepted;
  }
}

TEST_F(DesignRows, FlagsOfResponsesAndUnusedClassVariables) {
  FakeDataSet data;
  data.columns = {{"y", 1, 8}, {"R", 2, 1}, {"D", 2, 1}, {"x", 1, 8}};
  data.rows = {{1.0, std::string("a"), std::string("u"), 1.0},
               {2.0, std::string("b"), std::string("v"), 2.0},
               {kMissing, std::string("a"), std::string("u"), 3.0},
               {1.0, std::string("a"), std::string("u"), 4.0}};
  for (const char* response : {"R", "y"}) {
    ModelBuilder m(&data);
    m.add_class("R");
    m.add_class("D");
    const int32_t x = m.add_continuous("x");
    m.add_function("Intercept", {}, {});
    m.add_function("x", {x}, {});
    m.set_response(response);
    DesignObject& design = m.design();
    // Puts a value in place of the missing y before each build, so both passes build from the same
    // complete rows and the bad values appear only afterwards.
    data.rows[2][0] = 1.0;
    ASSERT_EQ(build_design(&design), 0);
    // R is the first CLASS variable, so as response its slot points at level_indexes[0]. The
    // numeric y has no level index, and its slot is null.
    EXPECT_EQ(design.response_level_slots[0], std::string(response) == "R" ? &design.level_indexes[0] : nullptr);
    // After the levels are fixed: a response value and a value of a CLASS
    // variable no function uses that are not levels, and a missing response.
    data.rows[1][1] = std::string("c");
    data.rows[2][0] = kMissing;
    data.rows[3][2] = std::string("w");
    design.start_callback(&design);
    std::vector<int32_t> flags;
    double y = 0;
    while (design.next_callback(&design)) flags.push_back(map_observation_levels(&design, &y, nullptr, nullptr));
    // The same three bad values are judged by role. With R as response, its unknown value "c"
    // gives 0x04 and the missing y goes unnoticed; with y as response, "c" belongs to an unused
    // CLASS variable and gives 0x0A, and the missing y gives 0x04. The unknown D gives 0x0A either
    // way.
    if (std::string(response) == "R")
      EXPECT_EQ(flags, (std::vector<int32_t>{0, 0x04, 0, 0x0A}));
    else
      EXPECT_EQ(flags, (std::vector<int32_t>{0, 0x0A, 0x04, 0x0A}));
    data.rows[1][1] = std::string("b");
    data.rows[3][2] = std::string("u");
  }
}

TEST_F(DesignRows, RepeatedColumnNamesGetNumericSuffixes) {
  struct Case {
    std::vector<std::string> names;
    int32_t max_length;
    std::vector<std::string> expected;
  };
  // In the second case the repeated A cannot become A2, which another column already holds, so it
  // moves on to A3.
  const Case cases[] = {
      {{"A", "A", "A"}, 32, {"A", "A2", "A3"}},
      {{"A", "A2", "A"}, 32, {"A", "A2", "A3"}},
      {{"ABCD", "ABCD", "B"}, 4, {"ABCD", "ABC2", "B"}},  // at the limit the suffix overwrites
  };
  for (const Case& c : cases) {
    std::vector<std::vector<char>> storage;
    std::vector<char*> names;
    // The string iterators leave out the terminator, so it is appended here; s.size() then counts
    // it and the copy below stays a valid C string.
    for (const std::string& n : c.names) storage.emplace_back(n.begin(), n.end()), storage.back().push_back(0);
    for (auto& s : storage) {
      char* copy = static_cast<char*>(pool_alloc(g_service_vector->global_pool, static_cast<int64_t>(s.size()), kPoolZeroed));
      std::memcpy(copy, s.data(), s.size());
      names.push_back(copy);
    }
    DesignSpec spec{};
    spec.total_columns = static_cast<int32_t>(names.size());
    spec.column_names = names.data();
    make_column_names_unique(&spec, g_service_vector->global_pool, c.max_length);
    // The spec points at this same array, so the results are read from it whether a name was
    // edited in place or its pointer was replaced.
    std::vector<std::string> got(names.begin(), names.end());
    EXPECT_EQ(got, c.expected);
    EXPECT_TRUE(spec.flags2 & kSpecNamesSuffixed);
  }
}

}  // namespace
