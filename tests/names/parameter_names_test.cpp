// Parameter names and labels (intercepts of binary, multi-level, V6 and
// unequal-slopes models, numbered suffixes for repeated names) and the
// post-parse set-up of the working specification: intercept removal,
// combination tables, slope-copy column names, CLASS label tables and the
// CONTRAST copy.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "module/frame/context.h"
#include "module/model/slopes_layout.h"
#include "module/model/names.h"
#include "module/model/parameter_names.h"
#include "module/model/post_parse.h"
#include "tests/names/model_fixture.h"
#include "tests/support/test_context.h"

namespace {

using names_test::ClassDef;
using names_test::FunctionDef;
using names_test::SpecFixture;
using Strings = std::vector<std::string>;

// Also checks that each recorded length matches the terminated text, so every comparison through
// names() or labels() tests the lengths too. The entries come in untyped because the context holds
// them that way.
Strings texts(const void* entries, int32_t count) {
  Strings out;
  const auto* p = static_cast<const ParameterText*>(entries);
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_EQ(static_cast<int64_t>(std::strlen(p[i].text)), p[i].length) << p[i].text;
    out.emplace_back(p[i].text);
  }
  return out;
}

// A model with response y and the given continuous slopes, named and with
// its intercept function removed as after the post-parse set-up.
class ParameterNames : public names_test::NamesTest {
 protected:
  void SetUp() override {
    NamesTest::SetUp();
    context = make_test_context();
  }

  // Builds the whole model in one call, so variables a test wants in addition must be added to f
  // beforehand. The response is a CLASS variable that no function uses.
  void model(const Strings& response_levels, const Strings& slopes, int32_t ref = kRefLast) {
    response = f.add_class({"y", response_levels, 1, kParamEffect, ref});
    f.add_intercept();
    for (const auto& s : slopes) f.add_function({{}, {}, {f.add_other(s)}});
    f.finish(false);
    // Runs before the removal, while the intercept function is still part of the specification.
    export_class_column_info(&f.design);
    remove_intercept_function(&f.spec);
    context->design->spec = &f.spec;
    // Taken only after finish() has set the array, and by index, because a test may have added
    // other CLASS variables before the response.
    context->response_variable = &f.spec.classes[response];
    context->response_level_count = static_cast<int32_t>(response_levels.size());
  }
  Strings names() { return texts(context->parameter_names, context->parameter_count); }
  Strings labels() { return texts(context->parameter_labels, context->parameter_count); }

  SpecFixture f;
  int32_t response = -1;
  TestContextPtr context;
};

TEST_F(ParameterNames, BinaryResponseHasOneInterceptLabelledWithTheModelledLevel) {
  model({"0", "1"}, {"x"});
  build_parameter_names(context.get());
  EXPECT_EQ(context->intercept_count, 1);
  EXPECT_EQ(names(), (Strings{"Intercept", "x"}));
  // The last level, "1", is the reference, so the intercept stands for y=0. The slope's variable
  // has no label, and its parameter label is empty.
  EXPECT_EQ(labels(), (Strings{"Intercept: y=0", ""}));
  EXPECT_EQ(static_cast<ParameterText*>(context->first_slope_name)->text, std::string("x"));
  // "Intercept: y=0" has 9 + 2 + 3 = 14 characters.
  EXPECT_EQ(context->longest_parameter_label, 14);
}

TEST_F(ParameterNames, ReferenceFirstLabelsTheSecondLevel) {
  // With the first level as reference, "0" drops out and the single intercept stands for "1".
  model({"0", "1"}, {"x"}, kRefFirst);
  build_parameter_names(context.get());
  EXPECT_EQ(labels()[0], "Intercept: y=1");
}

TEST_F(ParameterNames, OneInterceptPerNonReferenceLevel) {
  model({"A", "B", "C"}, {"x"});
  build_parameter_names(context.get());
  // C is the reference level and gets no intercept; the slope follows after the intercepts.
  EXPECT_EQ(names(), (Strings{"Intercept_A", "Intercept_B", "x"}));
  EXPECT_EQ(labels()[1], "Intercept: y=B");
  EXPECT_EQ(context->intercept_count, 2);
}

// In data order a BY group's levels follow the step's order, so no group
// has an intercept of the last level; only under V8BY, where a group may
// order them otherwise, does every level get an intercept name.
TEST_F(ParameterNames, ByGroupsInDataOrderNameEveryLevelUnderV8byOnly) {
  model({"A", "B", "C"}, {});
  context->by_count = 1;
  context->response_order = 'D';
  build_parameter_names(context.get());
  EXPECT_EQ(names(), (Strings{"Intercept_A", "Intercept_B"}));
  context->v8by = 1;
  // Building again on the same context must replace the earlier list: three names are expected,
  // not five.
  build_parameter_names(context.get());
  EXPECT_EQ(names(), (Strings{"Intercept_A", "Intercept_B", "Intercept_C"}));
}

TEST_F(ParameterNames, UppercaseSwitchGivesTheUppercaseWord) {
  // Each option is tried alone after a reset, so either one has to be enough for the uppercase
  // word.
  for (const char* option : {"MSGCASE", "VALIDVARNAME"}) {
    host::options::reset_to_defaults();
    host::options::set(option, std::string(option) == "MSGCASE" ? "YES" : "UPCASE");
    auto c = make_test_context();
    SpecFixture g;
    g.add_class({"y", {"0", "1"}, 1});
    g.add_intercept();
    g.finish(false);
    export_class_column_info(&g.design);
    remove_intercept_function(&g.spec);
    c->design->spec = &g.spec;
    // The response is the only variable in g, hence index 0. With no slopes added, the intercept
    // is the only parameter.
    c->response_variable = &g.spec.classes[0];
    c->response_level_count = 2;
    build_parameter_names(c.get());
    EXPECT_EQ(texts(c->parameter_names, 1)[0], "INTERCEPT") << option;
    EXPECT_EQ(c->uppercase_names, 1);
  }
}

TEST_F(ParameterNames, EightCharacterNamesUnderV6) {
  host::options::set("VALIDVARNAME", "V6");
  Strings levels;
  // 13 levels give 12 intercepts, enough to reach two-digit numbers; with x that makes 13 names.
  for (int i = 0; i < 13; ++i) levels.push_back(std::string(1, static_cast<char>('a' + i)));
  model(levels, {"x"});
  build_parameter_names(context.get());
  const Strings n = names();
  ASSERT_EQ(n.size(), 13u);
  EXPECT_EQ(n[0], "INTERC1");
  EXPECT_EQ(n[8], "INTERC9");
  // The stem has six characters, so a two-digit number just fills the eight that V6 allows.
  EXPECT_EQ(n[11], "INTERC12");
  EXPECT_EQ(n[12], "X");  // V6 names are upper case
  EXPECT_EQ(labels()[0], "Intercept 1 ");  // padded to the text + 1 + 2 digits
  EXPECT_EQ(labels()[11], "Intercept 12");

  auto c = make_test_context();
  SpecFixture g;
  g.add_class({"y", {"0", "1"}, 1});
  g.add_intercept();
  g.finish(false);
  export_class_column_info(&g.design);
  remove_intercept_function(&g.spec);
  c->design->spec = &g.spec;
  c->response_variable = &g.spec.classes[0];
  c->response_level_count = 2;
  build_parameter_names(c.get());
  // A single intercept gets no number, and the word is cut to its first eight characters. Its
  // label stays whole and does not name the level.
  EXPECT_EQ(texts(c->parameter_names, 1)[0], "INTERCEP");
  EXPECT_EQ(texts(c->parameter_labels, 1)[0], "Intercept");
}

TEST_F(ParameterNames, UnequalSlopesRepeatEachColumnPerResponseFunction) {
  model({"A", "B", "C"}, {"x", "z"});
  context->unequal_slopes = 1;
  build_parameter_names(context.get());
  // Copies are grouped by slope, not by response function: both copies of x come before those of
  // z.
  EXPECT_EQ(names(), (Strings{"Intercept_A", "Intercept_B", "x_A", "x_B", "z_A", "z_B"}));
  EXPECT_EQ(labels(), (Strings{"Intercept: y=A", "Intercept: y=B", "x: y=A", "x: y=B", "z: y=A", "z: y=B"}));
  // The slope copies do not count as intercepts, although there are now six parameters.
  EXPECT_EQ(context->intercept_count, 2);
}

TEST_F(ParameterNames, SlopeKindsChooseOneOrSeveralCopies) {
  model({"A", "B", "C"}, {"x", "z", "w"});
  context->unequal_slopes = 1;
  // One kind per slope, in the order x, z, w. Kinds 1 and 3 give a single copy under the plain
  // name, and only kind 3 adds "Common Slope" to the label; kind 6 gives one copy per response
  // function.
  int32_t kinds[3] = {1, 3, 6};
  // Filled with question marks to show that each position gets written. The fourth character is
  // the terminator that the string comparison below relies on.
  char marks[4] = "???";
  SlopesLayout layout{};
  layout.kinds = kinds;
  layout.equal_slopes = marks;
  context->slopes_layout = &layout;
  build_parameter_names(context.get());
  EXPECT_EQ(names(), (Strings{"Intercept_A", "Intercept_B", "x", "z", "w_A", "w_B"}));
  EXPECT_EQ(labels()[2], "x");
  EXPECT_EQ(labels()[3], "z: Common Slope");
  EXPECT_EQ(labels()[4], "w: y=A");
  // A slope with one copy is marked '1', and one with several copies is marked with a blank.
  EXPECT_EQ(std::string(marks), "11 ");
}

TEST_F(ParameterNames, SingleCopyLabelsHoldTheWholeLevelText) {
  // One response function: each column has one copy whose label names the
  // modelled level in full.
  model({"0", "1"}, {"x", "longer_name"});
  context->unequal_slopes = 1;
  build_parameter_names(context.get());
  EXPECT_EQ(labels(), (Strings{"Intercept: y=0", "x: y=0", "longer_name: y=0"}));
}

TEST_F(ParameterNames, NamesCutToTheLimitAreNumberedWithinIt) {
  const std::string long_name = "abcdefghijklmnopqrstuvwxyz01234";  // 31 characters
  model({"A", "B", "C"}, {long_name});
  context->unequal_slopes = 1;
  build_parameter_names(context.get());
  const Strings n = names();
  // The full names would have 33 characters. Cut to 32, both copies end in the underscore and are
  // equal, so the second gives up that last character for its number.
  EXPECT_EQ(n[2], long_name + "_");
  EXPECT_EQ(n[3], long_name + "2");
  // The flag records that names had to be numbered.
  EXPECT_EQ(f.spec.flags2 & kSpecNamesSuffixed, kSpecNamesSuffixed);
}

TEST_F(ParameterNames, LongestVariableLabelCountsUsedClassVariables) {
  SpecFixture& g = f;
  ClassDef unused{"u", {"p", "q"}, 1, kParamEffect, kRefLast, std::string(40, 'u')};
  // Added before model(), so u is CLASS variable 0 and the response is 1. No function uses u,
  // which leaves the mask to decide whether its label counts.
  g.add_class(unused);
  g.add_other("x", "Twelve chars");
  model({"0", "1"}, {});
  // One byte per CLASS variable: entry 0 is u, entry 1 is the response.
  uint8_t used[2] = {0, 0};
  context->used_variable_mask = used;
  build_parameter_names(context.get());
  // The 12 comes from "Twelve chars". Its variable is continuous and counts without a mark, while
  // the 40-character label of u is passed over.
  EXPECT_EQ(context->longest_variable_label, 12);
  used[0] = 1;
  build_parameter_names(context.get());
  EXPECT_EQ(context->longest_variable_label, 40);
}

// The first of several equal names stays as it is and later ones are numbered from 2. At the limit
// the number replaces the end of the name: ABCDEFGH becomes ABCDEFG2. The result is 1 if a name
// was changed and 0 if not.
TEST_F(ParameterNames, MakeUniqueAddsSuffixes) {
  struct Case {
    Strings in;
    int32_t limit;
    Strings out;
    int32_t result;
  };
  Strings eleven(11, "x");
  // Eleven equal names take the numbering past 9, where the suffix grows to two digits.
  Strings eleven_out{"x", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11"};
  for (const Case& c : {Case{{"x", "x", "x"}, 32, {"x", "x2", "x3"}, 1},
                        Case{{"ABCDEFGH", "ABCDEFGH"}, 8, {"ABCDEFGH", "ABCDEFG2"}, 1},
                        Case{{"a", "b", "c"}, 32, {"a", "b", "c"}, 0},
                        Case{{"x", "x2", "x"}, 32, {"x", "x2", "x3"}, 1},
                        Case{{"ABCDEFGH", "ABCDEFGH", "ABCDEFGH"}, 8, {"ABCDEFGH", "ABCDEFG2", "ABCDEFG3"}, 1},
                        Case{eleven, 32, eleven_out, 1}}) {
    // A copy of the input, because the entries need writable text and the case is const. The
    // entries point into these strings, so storage must not change size while they are in use.
    std::vector<std::string> storage = c.in;
    std::vector<ParameterText> entries;
    for (auto& s : storage) entries.push_back({static_cast<int64_t>(s.size()), s.data()});
    EXPECT_EQ(make_parameter_names_unique(context.get(), entries.data(), static_cast<int32_t>(entries.size()), c.limit),
              c.result);
    // Reads the entries, not the storage, and so also checks that each length was updated along
    // with its suffix.
    EXPECT_EQ(texts(entries.data(), static_cast<int32_t>(entries.size())), c.out);
  }
}

// ---- post-parse set-up ------------------------------------------------------

class PostParse : public names_test::NamesTest {
 protected:
  void SetUp() override {
    NamesTest::SetUp();
    context = make_test_context();
  }
  TestContextPtr context;
};

// Cuts the flat table into one row per cell, each with class_count digits. A function without a
// table gives no rows at all, so a missing table compares as empty.
std::vector<std::vector<int32_t>> rows(const DesignFunction& fn) {
  std::vector<std::vector<int32_t>> out;
  if (fn.observed_cells == nullptr) return out;
  for (int32_t r = 0; r < fn.cell_count; ++r)
    out.emplace_back(fn.observed_cells + r * fn.class_count, fn.observed_cells + (r + 1) * fn.class_count);
  return out;
}

TEST_F(PostParse, InterceptOnlyDesignLosesItsOnlyFunction) {
  SpecFixture f;
  f.add_intercept();
  f.finish(true);
  context->design->spec = &f.spec;
  drop_intercept_from_effect_list(context.get());
  // The only function goes, and its column with it: both counts have to drop to 0.
  EXPECT_EQ(f.spec.function_count, 0);
  EXPECT_EQ(f.spec.total_columns, 0);
  // A second removal finds no intercept function and changes nothing.
  SpecFixture g;
  const int32_t a = g.add_class({"A", {"1", "2"}, 1});
  g.add_function({{a}});
  g.finish(true);
  // finish() was not told that g lacks an intercept, so the flags do not say so. Function 0 uses a
  // CLASS variable and has to stay.
  remove_intercept_function(&g.spec);
  EXPECT_EQ(g.spec.function_count, 1);
}

TEST_F(PostParse, CombinationTablesSkipTheReferenceOfEffectAndReferenceCoding) {
  SpecFixture f;
  const int32_t a = f.add_class({"A", {"a", "b", "c"}, 1});
  const int32_t b = f.add_class({"B", {"p", "q", "r", "s"}, 1});
  const int32_t first = f.add_class({"F", {"1", "2", "3"}, 1, kParamEffect, kRefFirst});
  // The reference is set to the first level on purpose: polynomial coding has to ignore it.
  const int32_t poly = f.add_class({"P", {"1", "2", "3"}, 1, kParamPolynomial, kRefFirst});
  const int32_t n = f.add_class({"N", {"u", "v"}, 1});
  f.add_intercept();
  f.add_function({{a, b}});
  f.add_function({{first}});
  f.add_function({{poly}});
  f.add_function({{a}, {n}});
  f.finish(true);
  context->design->spec = &f.spec;
  drop_intercept_from_effect_list(context.get());
  ASSERT_EQ(f.spec.function_count, 4);
  // A*B started at column 1 behind the intercept, so the first columns have to be renumbered as
  // well.
  EXPECT_EQ(f.spec.functions[0].first_column, 0);
  using R = std::vector<std::vector<int32_t>>;
  // A keeps levels 0 and 1, B keeps 0 to 2, and the last variable changes fastest, which gives 2 x
  // 3 = 6 rows.
  EXPECT_EQ(rows(f.spec.functions[0]), (R{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
  // The effect-coded F leaves out its first level and keeps 1 and 2, while P in the next check
  // drops its last one and keeps 0 and 1.
  EXPECT_EQ(rows(f.spec.functions[1]), (R{{1}, {2}}));
  EXPECT_EQ(rows(f.spec.functions[2]), (R{{0}, {1}}));
  // Both levels of the nesting variable N appear and N changes slowest, although its digit stands
  // second in the row.
  EXPECT_EQ(rows(f.spec.functions[3]), (R{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
}

TEST_F(PostParse, LessThanFullRankCodingKeepsTheContrastCopyAndBuildsNoTables) {
  SpecFixture f;
  const int32_t a = f.add_class({"A", {"a", "b", "c"}, 1});
  f.add_intercept();
  f.add_function({{a}});
  f.finish(false);
  context->design->spec = &f.spec;
  // Selects the less-than-full-rank path, in which a copy of the specification is kept for
  // CONTRAST and no combination tables are built.
  context->coding = 1;
  drop_intercept_from_effect_list(context.get());
  EXPECT_EQ(f.spec.functions[0].observed_cells, nullptr);
  ASSERT_NE(context->contrast_spec, nullptr);
  EXPECT_EQ(context->contrast_spec->function_count, 2);  // the copy keeps the intercept function
  EXPECT_EQ(f.spec.function_count, 1);
}

TEST_F(PostParse, SlopeCopiesTakeTheNamesOfThePreviousFunction) {
  SpecFixture f;
  const int32_t x1 = f.add_other("x1");
  const int32_t x2 = f.add_other("x2", "Dose");
  f.add_intercept();
  f.add_function({{}, {}, {x1}});
  f.add_function({{}, {}, {x1}});
  f.add_function({{}, {}, {x2}});
  f.add_function({{}, {}, {x2}});
  f.finish(true);
  // The columns need their ordinary names first, because a copy's name is made from that of the
  // function before it.
  export_class_column_info(&f.design);
  // One kind per slope function. The intercept is still present here, so entry 0 belongs to
  // function 1. Kind 6 puts U_ and kind 7 puts C_ before the previous function's name; the two
  // functions of kind 5 keep their own.
  int32_t kinds[4] = {5, 6, 5, 7};
  SlopesLayout layout{};
  layout.kinds = kinds;
  context->slopes_layout = &layout;
  context->design->spec = &f.spec;
  // Set by hand beforehand, so that the check below shows the call clearing it.
  f.spec.flags2 |= kSpecNamesSuffixed;
  name_slope_copy_columns(context.get());
  EXPECT_EQ(names_test::column_names(f.spec), (Strings{"Intercept", "x1", "U_x1", "x2", "C_x2"}));
  EXPECT_EQ(f.spec.flags2 & kSpecNamesSuffixed, 0);
  // A copy without a label takes the source column's name as its label.
  EXPECT_EQ(std::string(f.spec.column_labels[2]), "x1");
  // x2 has a label of its own, and the copy takes that one over.
  EXPECT_EQ(std::string(f.spec.column_labels[4]), "Dose");
}

TEST_F(PostParse, LabelTablesHoldTagsInBuffersWideEnoughForThem) {
  SpecFixture f;
  Strings levels;
  // Twelve levels, so that the longest tag has a two-digit number.
  for (int i = 1; i <= 12; ++i) levels.push_back(std::to_string(i));
  f.add_class({"E", {"a", "b"}, 1});
  f.add_class({"T", levels, 2, kParamOrthBathtub});
  f.add_class({"O", {"lo", "mid", "hi"}, 3, kParamOrdinal});
  f.add_intercept();
  f.finish(true);
  context->design->spec = &f.spec;
  context->level_text_width = 2;  // with width 3 this asks for 4-byte texts
  build_class_label_tables(context.get());
  const auto* tables = static_cast<const ClassLabelTable*>(context->class_label_tables);
  // The effect-coded variable gets no table.
  EXPECT_EQ(tables[0].filled, 0);
  ASSERT_EQ(tables[1].filled, 1);
  // "OBATH12" has 7 characters and would not fit the 4 bytes asked for, so the table uses a wider
  // buffer.
  EXPECT_EQ(tables[1].width, 16);
  // The texts are padded with blanks, so the length is given here instead of relying on a
  // terminator.
  EXPECT_EQ(std::string(tables[1].texts[0], 16), "OBATH1          ");
  EXPECT_EQ(std::string(tables[1].texts[11], 16), "OBATH12         ");
  ASSERT_EQ(tables[2].filled, 1);
  EXPECT_EQ(tables[2].width, 3);
  // The ordinal table begins with the second level and puts the first one last: lo, mid, hi
  // becomes mid, hi, lo, each padded to 3 characters.
  EXPECT_EQ(std::string(tables[2].texts[0], 3), "mid");
  EXPECT_EQ(std::string(tables[2].texts[1], 3), "hi ");
  EXPECT_EQ(std::string(tables[2].texts[2], 3), "lo ");
}

}  // namespace
