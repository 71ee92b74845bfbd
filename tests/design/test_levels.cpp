// CLASS levelization and level ordering: levels with their frequencies and
// smallest internal values, the lookup of formatted values, every ORDER=
// with and without DESCENDING (including tied frequencies), REF= resolution
// (FIRST, LAST, a quoted value however it is padded), formatted levels,
// missing values and the centring of continuous variables.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "host/data/datasets.h"
#include "host/data/libraries.h"
#include "host/host.h"
#include "host/log/log.h"
#include "module/frame/host_access.h"
#include "module/model/design_build.h"
#include "module/model/levelize.h"
#include "module/model/tree.h"
#include "module/statements/adapters.h"
#include "platform/dataset.h"
#include "tests/design/design_fixture.h"
#include "tests/support/host_fixture.h"

namespace {

using namespace design_test;

class Levels : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::log::clear_entries();
  }
};

std::string trimmed(const char* text, int32_t width) {
  std::string s(text, static_cast<size_t>(width));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::vector<std::string> level_texts(const DesignVariable& v) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < v.level_count; ++i) out.push_back(trimmed(v.level_texts[i], v.formatted_width));
  return out;
}

int32_t find(const DesignVariable& v, const std::string& text) {
  std::string field = text;
  field.resize(static_cast<size_t>(v.formatted_width), ' ');
  return find_level_index(nullptr, &v, field.data());
}

bool logged(int32_t catalogue, int32_t number) {
  for (const auto& e : host::log::entries())
    if (e.catalogue == catalogue && e.number == number) return true;
  return false;
}

// Letters c, b, a in data order with frequencies 5, 9, 5 (byte order a b c).
FakeDataSet tied_frequencies() {
  FakeDataSet d;
  d.columns = {{"C", 2, 2}, {"F", 1, 8}};
  d.rows = {{std::string("c"), 5.0}, {std::string("b"), 9.0}, {std::string("a"), 5.0}};
  return d;
}

TEST_F(Levels, FrequenciesFirstOccurrenceAndWeightsFromFreq) {
  FakeDataSet data;
  data.columns = {{"G", 2, 4}, {"F", 1, 8}};
  data.rows = {{std::string("b"), 2.7}, {std::string("a"), 0.0},  {std::string("c"), -1.0},
               {std::string("a"), kMissing}, {std::string("b"), 1.0}, {std::string("b"), 1.0},
               {std::string(""), 1.0}};
  ModelBuilder model(&data);
  model.add_class("G");
  model.add_function("Intercept", {}, {});
  model.set_frequency("F");
  DesignObject& design = model.design();
  DesignSpec& spec = model.spec();
  spec.freq = design.frequency;
  install_observation_readers(&design);
  LevelCollector* c = create_level_collector(design.access->data_set, &spec);
  install_level_forwarding(c, &design);
  levelize_observations(design.access->data_set, c, &spec);
  ASSERT_EQ(c->level_counts[0], 3);  // the blank value is missing: no level
  struct Expected {
    const char* text;
    int64_t frequency;
    int64_t first;
  };
  // Weights 2.7 -> 2, 0, -1 and missing -> 0: a and c are levels of frequency 0.
  const Expected expected[] = {{"a", 0, 1}, {"b", 4, 0}, {"c", 0, 2}};
  int i = 0;
  for (ZTreeNode* n = next_ztree_node(c->trees[0]); n != nullptr; n = next_ztree_node(c->trees[0]), ++i) {
    auto* node = reinterpret_cast<LevelTreeNode*>(n);
    ASSERT_LT(i, 3);
    EXPECT_EQ(trimmed(node->key, static_cast<int32_t>(node->key_length)), expected[i].text);
    EXPECT_EQ(node->frequency, expected[i].frequency) << expected[i].text;
    EXPECT_EQ(node->first, expected[i].first) << expected[i].text;
  }
  EXPECT_EQ(i, 3);
  destroy_level_collector(c);
}

// A collector reads the input data set through its own callbacks until the
// design build replaces them: levels with FREQ weights (2.7 -> 2, 0, -1 and
// missing -> 0), no level from a row with a missing continuous value, the
// range of the continuous variable, and one truncation message for a CLASS
// variable whose formatted width (3) is below its format's (8).
TEST_F(Levels, DefaultCallbacksReadTheDataSetItself) {
  const std::string work = qor_test::make_temp_dir();
  host::set_work_dir(work);
  qor_test::write_file(work + "/lev.csv", "G,N,X,F\nb,3,1.5,2.7\na,1,.,1\na,2,4,0\nc,2,-2,-1\nb,1,0.5,.\n");
  const DesignRowAccess* saved_rows = g_design_row_access;
  const ModelDataAccess* saved_data = g_model_data_access;
  install_host_adapters();
  DataSetOpenRequest request{};
  request.name = "lev";
  request.name_length = -1;
  request.mode = kOpenInput;
  DataSetObject* ds = nullptr;
  ASSERT_EQ(host_ds_open(&ds, &request), 0);

  ModelVariableInfo info[4] = {{"G", 1, nullptr, 0, 2, 1, 0, 0, 1}, {"N", 1, nullptr, 0, 1, 8, 1, 8, 2},
                               {"X", 1, nullptr, 0, 1, 8, 0, 0, 3}, {"F", 1, nullptr, 0, 1, 8, 0, 0, 4}};
  DesignVariable classes[2] = {}, others[1] = {}, freq{};
  classes[0].descriptor = &info[0];
  classes[0].formatted_width = 4;
  classes[1].descriptor = &info[1];
  classes[1].formatted_width = 3;
  others[0].descriptor = &info[2];
  freq.descriptor = &info[3];
  DesignSpec spec{};
  spec.class_count = 2;
  spec.classes = classes;
  spec.other_count = 1;
  spec.others = others;
  spec.freq = &freq;

  LevelCollector* c = create_level_collector(ds, &spec);
  levelize_observations(ds, c, &spec);
  struct Expected {
    const char* text;
    int64_t frequency, first;
    double value;
  };
  const std::vector<std::vector<Expected>> expected = {
      {{"a", 0, 1, 0}, {"b", 2, 0, 0}, {"c", 0, 2, 0}},
      {{"  1", 0, 2, 1}, {"  2", 0, 1, 2}, {"  3", 2, 0, 3}}};
  for (int32_t v = 0; v < 2; ++v) {
    ASSERT_EQ(c->level_counts[v], 3) << v;
    size_t i = 0;
    for (ZTreeNode* n = next_ztree_node(c->trees[v]); n != nullptr; n = next_ztree_node(c->trees[v]), ++i) {
      auto* node = reinterpret_cast<LevelTreeNode*>(n);
      ASSERT_LT(i, 3u);
      const Expected& e = expected[static_cast<size_t>(v)][i];
      EXPECT_EQ(trimmed(node->key, static_cast<int32_t>(node->key_length)), e.text);
      EXPECT_EQ(node->frequency, e.frequency) << e.text;
      EXPECT_EQ(node->first, e.first) << e.text;
      if (v == 1) {
        EXPECT_EQ(node->value, e.value) << e.text;
      }
    }
    EXPECT_EQ(i, 3u);
  }
  double centre[2] = {};
  EXPECT_EQ(center_scale_numeric(nullptr, c, &spec, 0, centre), 2);
  EXPECT_EQ(centre[0], 1);
  EXPECT_EQ(centre[1], 3);
  int truncations = 0;
  for (const auto& e : host::log::entries()) truncations += e.catalogue == 172 && e.number == 14;
  EXPECT_EQ(truncations, 1);
  destroy_level_collector(c);

  host::data::end_step(0);
  install_design_row_access(saved_rows);
  install_model_data_access(saved_data);
  std::filesystem::remove_all(work);
}

TEST_F(Levels, LookupFindsEveryLevelAndRejectsOthers) {
  FakeDataSet data;
  data.columns = {{"N", 1, 8}};
  for (int v = 20; v >= 1; --v) data.rows.push_back({static_cast<double>(v)});
  ModelBuilder model(&data);
  model.add_class("N");
  model.add_function("Intercept", {}, {});
  ASSERT_EQ(build_design(&model.design()), 0);
  const DesignVariable& v = model.spec().classes[0];
  ASSERT_EQ(v.level_count, 20);
  EXPECT_EQ(v.formatted_width, 12);
  // Unformatted numbers: internal order, left-aligned texts.
  EXPECT_EQ(level_texts(v).front(), "1");
  EXPECT_EQ(level_texts(v).back(), "20");
  // The lookup table is in byte order: "10" comes before "2".
  EXPECT_EQ(trimmed(v.lookup_texts[0], 12), "1");
  EXPECT_EQ(trimmed(v.lookup_texts[1], 12), "10");
  // Right-aligned as read, the texts of 1 .. 20 are in numeric order already.
  EXPECT_EQ(v.internal_order_mark, 0);
  for (int k = 1; k <= 20; ++k) {
    EXPECT_EQ(find(v, std::to_string(k)), k - 1);
    EXPECT_EQ(find(v, std::string(12 - std::to_string(k).size(), ' ') + std::to_string(k)), k - 1);  // as read
  }
  for (const char* other : {"0", "21", "1.5", "", "x"}) EXPECT_EQ(find(v, other), -1) << other;
  FakeDataSet signed_data;
  signed_data.columns = {{"N", 1, 8}};
  signed_data.rows = {{2.0}, {-1.0}};  // "-1" sorts after " 2" as read
  ModelBuilder signed_model(&signed_data);
  signed_model.add_class("N");
  signed_model.add_function("Intercept", {}, {});
  ASSERT_EQ(build_design(&signed_model.design()), 0);
  EXPECT_EQ(level_texts(signed_model.spec().classes[0]), (std::vector<std::string>{"-1", "2"}));
  EXPECT_EQ(signed_model.spec().classes[0].internal_order_mark, 1);
  DesignVariable empty{};
  empty.formatted_width = 4;
  EXPECT_EQ(find(empty, "a"), -1);
}

// A value is looked up left-aligned, and is left-aligned in place: every
// number of leading blanks, text lengths up to the field, and field widths
// on both sides of those moved in registers (8 to 16 bytes).
TEST_F(Levels, LookupLeftAlignsTheFieldInPlace) {
  const std::string text = "-12.5E+3x7Qz!AbCdEfGhIjKlMnOp";
  for (int32_t width : {1, 5, 7, 8, 9, 11, 12, 15, 16, 17, 24}) {
    DesignVariable v{};
    v.formatted_width = width;
    for (int32_t lead = 0; lead <= width; ++lead)
      for (int32_t length = 0; length <= width - lead; ++length) {
        std::string field = std::string(static_cast<size_t>(lead), ' ') + text.substr(0, static_cast<size_t>(length));
        field.resize(static_cast<size_t>(width), ' ');
        std::string expected = text.substr(0, static_cast<size_t>(length));
        expected.resize(static_cast<size_t>(width), ' ');
        EXPECT_EQ(find_level_index(nullptr, &v, field.data()), -1);
        EXPECT_EQ(field, expected) << "width " << width << " lead " << lead << " length " << length;
      }
  }
}

TEST_F(Levels, EveryOrderWithAndWithoutDescending) {
  struct Case {
    char order;
    int descending;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {'D', 0, {"c", "b", "a"}}, {'D', 1, {"a", "b", "c"}},   // first occurrence
      {'F', 0, {"b", "a", "c"}}, {'F', 1, {"a", "c", "b"}},   // ties keep the Shell sort's order
      {'M', 0, {"a", "b", "c"}}, {'M', 1, {"c", "b", "a"}},
      {'I', 0, {"a", "b", "c"}}, {'I', 1, {"c", "b", "a"}},
      {'X', 0, {"b", "a", "c"}}, {'X', 1, {"c", "a", "b"}},   // ties by formatted value
      {'Y', 0, {"b", "c", "a"}}, {'Y', 1, {"a", "c", "b"}},   // ties by first occurrence
      {'Z', 0, {"b", "a", "c"}}, {'Z', 1, {"c", "a", "b"}},   // ties by raw value
      {'U', 0, {"c", "b", "a"}},                               // not a letter: the default (D here)
  };
  for (const Case& c : cases) {
    FakeDataSet data = tied_frequencies();
    ModelBuilder model(&data);
    model.add_class("C", kParamEffect, c.order);
    model.add_function("Intercept", {}, {});
    model.set_frequency("F");
    model.spec().default_order = 'D';
    model.class_variable(0).descending = c.descending;
    ASSERT_EQ(build_design(&model.design()), 0);
    EXPECT_EQ(level_texts(model.spec().classes[0]), c.expected) << c.order << " descending " << c.descending;
  }
}

TEST_F(Levels, FormattedAndInternalOrderOfNumericVariables) {
  // A format grouping values: the level keeps the smallest internal value.
  FakeDataSet data;
  FakeColumn grouped{"G", 1, 8};
  grouped.format = [](const Value& v) { return std::get<double>(v) <= 2 ? std::string("low") : std::string("high"); };
  grouped.format_width = 4;
  grouped.right_aligned_format = false;
  FakeColumn padded{"P", 1, 8};  // right-aligned formatted values
  padded.format = [](const Value& v) { return shortest_text(std::get<double>(v)); };
  padded.format_width = 3;
  data.columns = {grouped, padded, {"N", 1, 8}};
  data.rows = {{3.0, 10.0, 10.0}, {4.0, 2.0, 2.0}, {1.0, 10.0, kMissing}, {2.0, 2.0, 1.0}};
  struct Case {
    const char* variable;
    char order;
    int32_t missing;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"G", 'M', 0, {"high", "low"}},
      {"G", 'I', 0, {"low", "high"}},          // by smallest internal value: 1 < 3
      {"P", 'M', 0, {"2", "10"}},              // "  2" before " 10" as read
      {"N", 'M', 1, {".", "1", "2", "10"}},    // unformatted: internal order, missing first
  };
  for (const Case& c : cases) {
    ModelBuilder model(&data);
    const int32_t j = model.add_class(c.variable, kParamEffect, c.order);
    model.class_variable(j).missing = c.missing;
    model.add_function("Intercept", {}, {});
    ASSERT_EQ(build_design(&model.design()), 0) << c.variable;
    const DesignVariable& v = model.spec().classes[0];
    EXPECT_EQ(level_texts(v), c.expected) << c.variable << " " << c.order;
    if (std::string(c.variable) == "G") {
      const int32_t low = find(v, "low"), high = find(v, "high");
      EXPECT_EQ(v.levels[low].value, 1.0);
      EXPECT_EQ(v.levels[high].value, 3.0);
    }
  }
}

TEST_F(Levels, ReferenceLevelsFirstLastAndQuotedValues) {
  struct Case {
    int32_t ref;
    const char* text;
    int32_t param;
    bool full_rank;
    int32_t expected_ref;
    std::vector<std::string> expected_levels;
  };
  const Case cases[] = {
      {kRefFirst, nullptr, kParamEffect, true, 0, {"a", "b", "c"}},
      {kRefLast, nullptr, kParamEffect, true, 2, {"a", "b", "c"}},
      {kRefByValue, "b", kParamEffect, true, 1, {"a", "b", "c"}},
      {kRefByValue, "  b", kParamEffect, true, 1, {"a", "b", "c"}},  // aligned as the levels are
      {kRefByValue, "b ", kParamReference, true, 1, {"a", "b", "c"}},
      {kRefLast, nullptr, kParamOrdinal, true, 0, {"a", "b", "c"}},   // cumulative coding measures from the first
      {kRefFirst, nullptr, kParamEffect, false, 0, {"b", "c", "a"}},  // less than full rank: reference last
      {kRefByValue, "b", kParamEffect, false, 1, {"a", "c", "b"}},
  };
  for (const Case& c : cases) {
    FakeDataSet data = tied_frequencies();
    ModelBuilder model(&data);
    model.add_class("C", c.param, 'M', c.ref);
    model.class_variable(0).ref_text = const_cast<char*>(c.text);
    model.add_function("Intercept", {}, {});
    if (!c.full_rank) model.spec().flags &= static_cast<uint8_t>(~kSpecFullRank);
    ASSERT_EQ(build_design(&model.design()), 0) << (c.text ? c.text : "");
    const DesignVariable& v = model.spec().classes[0];
    EXPECT_EQ(v.ref_index, c.expected_ref) << (c.text ? c.text : "");
    EXPECT_EQ(level_texts(v), c.expected_levels) << (c.text ? c.text : "");
  }
  EXPECT_TRUE(host::log::entries().empty());
}

TEST_F(Levels, QuotedValueThatIsNoLevelFailsTheBuild) {
  for (const char* text : {"B", "d", "bb"}) {
    FakeDataSet data = tied_frequencies();
    ModelBuilder model(&data);
    model.add_class("C", kParamEffect, 'M', kRefByValue);
    model.class_variable(0).ref_text = const_cast<char*>(text);
    model.add_function("Intercept", {}, {});
    host::log::clear_entries();
    EXPECT_EQ(build_design(&model.design()), 2) << text;
    EXPECT_TRUE(logged(172, 394));
    EXPECT_GE(model.spec().highest_code, 112);
  }
}

TEST_F(Levels, KeepAsIsComparesValuesAsRead) {
  FakeDataSet data;
  FakeColumn c{"C", 2, 3};
  data.columns = {c};
  data.rows = {{std::string(" b")}, {std::string("a")}};
  ModelBuilder model(&data);
  model.add_class("C", kParamEffect, 'M', kRefByValue);
  model.class_variable(0).keep_as_is = 1;
  model.class_variable(0).ref_text = const_cast<char*>("b");  // " b" as read does not match "b"
  model.add_function("Intercept", {}, {});
  EXPECT_EQ(build_design(&model.design()), 2);
}

TEST_F(Levels, IncompleteObservationsAndCentring) {
  FakeDataSet data;
  data.columns = {{"x", 1, 8}, {"z", 1, 8}, {"C", 2, 1}};
  data.rows = {{1.0, 0.0, std::string("a")}, {5.0, 0.0, std::string("b")}, {kMissing, 0.0, std::string("c")},
               {9.0, 0.0, std::string("")}, {3.0, 0.0, std::string("a")}};
  ModelBuilder model(&data);
  model.add_continuous("x");
  model.add_continuous("z");
  model.add_class("C");
  model.add_function("Intercept", {}, {});
  ASSERT_EQ(build_design(&model.design()), 0);
  const DesignSpec& spec = model.spec();
  // Rows with a missing x or a blank C add no level and move no range.
  EXPECT_EQ(level_texts(spec.classes[0]), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(spec.others[0].level_count, 2);
  EXPECT_EQ(spec.others[0].centre, 3.0);
  EXPECT_EQ(spec.others[0].half_range, 2.0);
  EXPECT_EQ(spec.others[1].level_count, 1);  // zero range
}

// The ranges of the continuous variables move as each value's own rule
// says, several variables at a time: missing values move nothing, a
// missing bound takes the value, and ties (zeros of either sign among
// them) are settled as for one value alone.
TEST_F(Levels, RangesMoveAsForEachValueAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double pool[] = {0.0, -0.0, 1.0, -1.0, 2.5, kMissing, nan, inf, -inf, 1e-300, -1e300, 0.5};
  // One value on its own, as the levelization has always moved a range.
  auto alone = [](double x, double& low, double& high) {
    if (std::isnan(x)) return;
    if (std::isnan(low) || !(x > low)) low = x;
    if (std::isnan(high) || x > high) high = x;
    else if (!(x < high)) high = std::fmax(high, x);
  };
  for (int32_t n : {1, 2, 3, 5, 8}) {
    DesignSpec spec{};
    spec.other_count = n;
    std::vector<double> values(n), minima(n, DBL_MAX), maxima(n, -DBL_MAX), low(n, DBL_MAX), high(n, -DBL_MAX);
    LevelCollector c{};
    c.values = values.data();
    c.minima = minima.data();
    c.maxima = maxima.data();
    for (int32_t row = 0; row < 400; ++row) {
      for (int32_t k = 0; k < n; ++k) values[k] = pool[(row * 7 + k * 5 + row / 13) % std::size(pool)];
      update_continuous_ranges(&c, &spec);
      for (int32_t k = 0; k < n; ++k) alone(values[k], low[k], high[k]);
      for (int32_t k = 0; k < n; ++k) {
        ASSERT_EQ(std::bit_cast<uint64_t>(minima[k]), std::bit_cast<uint64_t>(low[k])) << "row " << row << " k " << k;
        ASSERT_EQ(std::bit_cast<uint64_t>(maxima[k]), std::bit_cast<uint64_t>(high[k])) << "row " << row << " k " << k;
      }
    }
    // Bounds that start missing take the first value.
    minima.assign(n, nan);
    maxima.assign(n, nan);
    for (int32_t k = 0; k < n; ++k) values[k] = k % 2 ? -0.0 : 3.0;
    update_continuous_ranges(&c, &spec);
    for (int32_t k = 0; k < n; ++k) {
      EXPECT_EQ(std::bit_cast<uint64_t>(minima[k]), std::bit_cast<uint64_t>(values[k]));
      EXPECT_EQ(std::bit_cast<uint64_t>(maxima[k]), std::bit_cast<uint64_t>(values[k]));
    }
  }
}

TEST_F(Levels, NoUsableValueFailsTheBuild) {
  FakeDataSet data;
  data.columns = {{"x", 1, 8}, {"C", 2, 1}};
  data.rows = {{kMissing, std::string("a")}, {kMissing, std::string("b")}};
  for (bool with_class : {true, false}) {
    ModelBuilder model(&data);
    model.add_continuous("x");
    if (with_class) model.add_class("C");
    model.add_function("Intercept", {}, {});
    // Without a CLASS variable only the continuous variable's status tells.
    EXPECT_EQ(build_design(&model.design()), 1) << with_class;
  }
}

}  // namespace
