// Names and labels of design columns and the column labels of constructed
// effects: CLASS levels with prefixes and numeric-name rewriting, nested and
// crossed effects, continuous variables sharing the name limit, label
// fitting at 256 characters, level tags, and the labels of collection,
// spline and lag effects (including full rank with the reference first).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/model/labels.h"
#include "module/model/names.h"
#include "module/model/spline_options.h"
#include "tests/names/model_fixture.h"

namespace {

using names_test::ClassDef;
using names_test::FunctionDef;
using names_test::NamesTest;
using names_test::SpecFixture;
using Strings = std::vector<std::string>;

// Checks the names and labels given to design columns by building small designs and comparing the
// resulting text. Each test adds variables, effects and functions to a SpecFixture and calls
// finish(), whose arguments select full rank and no intercept, before running any labelling
// routine. Constructed effects get their own column labels first, and export_class_column_info()
// then combines them with the effect name. The first group of tests reads the exported arrays of
// the specification, while the second reads the labels held by each effect.
class ColumnNames : public NamesTest {};

TEST_F(ColumnNames, InterceptColumnIsNamedInterceptUnlessTheModelHasNone) {
  SpecFixture f;
  const int32_t a = f.add_class({"A", {"1.5", "2", "3"}, 3});
  f.add_intercept();
  f.add_function({{a}});
  f.finish(true);
  export_class_column_info(&f.design);
  // Under full rank the last of the three levels is the reference and gets no column. The name
  // turns the dot of 1.5 into D, while the label keeps the level text as it is.
  EXPECT_EQ(names_test::column_names(f.spec), (Strings{"Intercept", "A1D5", "A2"}));
  EXPECT_EQ(names_test::column_labels(f.spec), (Strings{"Intercept", "A 1.5", "A 2"}));
  // "Intercept" has 9 characters and is longer than A1D5.
  EXPECT_EQ(f.spec.longest_column_name, 9);

  SpecFixture g;
  const int32_t b = g.add_class({"A", {"1.5", "2", "3"}, 3});
  g.add_function({{b}});
  g.finish(true, /*no_intercept=*/true);
  export_class_column_info(&g.design);
  EXPECT_EQ(names_test::column_names(g.spec), (Strings{"A1D5", "A2"}));
}

TEST_F(ColumnNames, NumericLevelNamesAreKeptAsTheyAreUnderValidvarnameAny) {
  host::options::set("VALIDVARNAME", "ANY");
  SpecFixture f;
  const int32_t a = f.add_class({"A", {"1.5", "2", "3"}, 3});
  f.add_function({{a}});
  f.finish(true, true);
  export_class_column_info(&f.design);
  // With ANY in force the dot stays in the name, where the default setting gives A1D5.
  EXPECT_EQ(names_test::column_names(f.spec), (Strings{"A1.5", "A2"}));
}

TEST_F(ColumnNames, NumericNameRewriting) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A dot becomes D, a minus N and a plus P, also inside an exponent, as in 1E-5. E7 and ab.1 do
  // not read as numbers, so they pass through unchanged.
  for (const Case& c : {Case{"1.5", "1D5"}, Case{"-2", "N2"}, Case{"1E-5", "1EN5"}, Case{"12", "12"},
                        Case{"E7", "E7"}, Case{"+3", "P3"}, Case{"ab.1", "ab.1"}}) {
    char field[8];
    // The field is padded with blanks and has no terminator, so its size is passed along.
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, c.in, std::strlen(c.in));
    rewrite_numeric_name(field, sizeof field);
    // Compares only as many characters as the expected text has; what follows in the field is not
    // checked.
    EXPECT_EQ(std::string(field, std::strlen(c.out)), c.out) << c.in;
  }
  host::options::set("VALIDVARNAME", "ANY");
  char field[4] = {'1', '.', '5', ' '};
  rewrite_numeric_name(field, 4);
  EXPECT_EQ(std::string(field, 3), "1.5");
}

TEST_F(ColumnNames, CrossedNestedAndTaggedClassColumns) {
  SpecFixture f;
  const int32_t dose = f.add_class({"Dose", {"10", "20"}, 2});
  const int32_t sex = f.add_class({"Sex", {"F", "M"}, 1});
  const int32_t a = f.add_class({"A", {"a1", "a2"}, 2});
  const int32_t b = f.add_class({"B", {"b1", "b2"}, 2});
  const int32_t poly = f.add_class({"Level", {"1", "2", "3"}, 1, kParamOrthPoly});
  f.add_function({{dose, sex}});
  // The second list holds the nesting variables: B is nested in A.
  f.add_function({{b}, {a}});
  f.add_function({{poly}});
  f.finish(true, true);
  export_class_column_info(&f.design);
  // Dose and Sex each lose their last level, which leaves 1 x 1 column. B also loses its last
  // level, but the nesting A keeps both, giving b1 within a1 and a2. The three polynomial levels
  // give two columns, tagged OPOLY with a number in place of the level text.
  EXPECT_EQ(names_test::column_names(f.spec), (Strings{"Dose10SexF", "Bb1Aa1", "Bb1Aa2", "LevelOPOLY1", "LevelOPOLY2"}));
  EXPECT_EQ(names_test::column_labels(f.spec),
            (Strings{"Dose 10 * Sex F", "B b1 * A a1", "B b1 * A a2", "Level OPOLY 1", "Level OPOLY 2"}));
}

TEST_F(ColumnNames, ContinuousVariablesShareTheNameLimit) {
  SpecFixture f;
  const int32_t x = f.add_other("x");
  const int32_t w = f.add_other("w", "Weight");
  const int32_t z = f.add_other("z");
  // The third list of a function holds its continuous variables.
  f.add_function({{}, {}, {x}});
  f.add_function({{}, {}, {w}});
  f.add_function({{}, {}, {x, z}});
  f.finish(true, true);
  export_class_column_info(&f.design);
  EXPECT_EQ(names_test::column_names(f.spec), (Strings{"x", "w", "xz"}));
  // A single variable contributes its own label, which is empty for x, while a product joins the
  // variable names.
  EXPECT_EQ(names_test::column_labels(f.spec), (Strings{"", "Weight", "x * z"}));

  names_test::MaxNameLength eight(8);
  SpecFixture g;
  const int32_t alpha = g.add_other("alpha12");
  const int32_t beta = g.add_other("beta34");
  g.add_function({{}, {}, {alpha, beta}});
  g.finish(true, true);
  export_class_column_info(&g.design);
  // alpha12 uses 7 of the 8 characters, so only the b of beta34 still fits.
  EXPECT_EQ(names_test::column_names(g.spec), (Strings{"alpha12b"}));
}

TEST_F(ColumnNames, ClassAndContinuousTermsTogether) {
  SpecFixture f;
  const int32_t a = f.add_class({"A", {"p", "q"}, 1});
  const int32_t x = f.add_other("x");
  f.add_function({{a}, {}, {x}});
  // Without full rank both levels of A keep a column, each multiplied by x.
  f.finish(false, true);
  export_class_column_info(&f.design);
  EXPECT_EQ(names_test::column_names(f.spec), (Strings{"Apx", "Aqx"}));
  EXPECT_EQ(names_test::column_labels(f.spec), (Strings{"A p * x", "A q * x"}));
}

TEST_F(ColumnNames, LongLabelAndValueAreFittedInto256Characters) {
  SpecFixture f;
  const std::string label(200, 'L');
  const std::string value(100, 'v');
  const int32_t a = f.add_class({"A", {value, "w"}, 100, kParamEffect, kRefLast, label});
  f.add_function({{a}});
  f.finish(true, true);
  export_class_column_info(&f.design);
  // The value is kept whole and the label gives way: 256 - 100 for the value - 1 for the blank
  // leaves 155 characters of label.
  EXPECT_EQ(std::string(f.spec.column_labels[0]), label.substr(0, 155) + " " + value);
  EXPECT_EQ(f.spec.longest_column_label, 256);
  EXPECT_LE(f.spec.longest_column_name, 32);
}

TEST_F(ColumnNames, LprefixCutsTheVariableLabel) {
  SpecFixture f;
  ClassDef def{"A", {"p", "q"}, 1, kParamEffect, kRefLast, "Treatment group"};
  def.lprefix = 5;
  const int32_t a = f.add_class(def);
  f.add_function({{a}});
  f.finish(true, true);
  export_class_column_info(&f.design);
  // The first five characters of the label are used, then a blank and the level.
  EXPECT_EQ(names_test::column_labels(f.spec), (Strings{"Treat p"}));
}

TEST_F(ColumnNames, NamePrefixFollowsFormatWidthAndCprefix) {
  SpecFixture f;
  ClassDef wide{"Treatment", {"x", "y"}, 1};
  wide.format_width = 31;  // P = 32 - 31 = 1
  ClassDef cut{"Region", {"n", "s"}, 1};
  cut.cprefix = 3;
  ClassDef none{"Group", {"7", "8"}, 1};
  none.cprefix = 0;  // the level alone, made a legal name
  f.add_function({{f.add_class(wide)}});
  f.add_function({{f.add_class(cut)}});
  f.add_function({{f.add_class(none)}});
  f.finish(true, true);
  export_class_column_info(&f.design);
  // Treatment is cut to 1 character and Region to 3. With no prefix the level 7 stands alone and
  // gets an underscore, because a name cannot start with a digit.
  EXPECT_EQ(names_test::column_names(f.spec), (Strings{"Tx", "Regn", "_7"}));
}

TEST_F(ColumnNames, ConstructedEffectColumnsUseTheirColumnLabels) {
  SpecFixture f;
  const int32_t x = f.add_other("x");
  const int32_t spl = f.add_effect("spl", kEffectSpline, 3, {x});
  SplineOptions options{};
  options.basis_per_variable = 3;
  // The effect points to this local object, which must live until the labels are made.
  f.effect(spl).spline = &options;
  f.add_function({{}, {}, {}, {spl}});
  f.finish(true, true);
  // Has to run before the export, which appends these labels to the effect name: directly in
  // column names, after a blank in column labels.
  make_effect_column_labels(&f.design, &f.spec.effects[spl]);
  export_class_column_info(&f.design);
  EXPECT_EQ(names_test::column_names(f.spec), (Strings{"spl1", "spl2", "spl3"}));
  EXPECT_EQ(names_test::column_labels(f.spec), (Strings{"spl 1", "spl 2", "spl 3"}));
}

TEST_F(ColumnNames, NoColumnsLeavesNoArrays) {
  SpecFixture f;
  f.finish(true, true);
  // With no functions and no intercept the export returns 0 and both arrays stay null.
  EXPECT_EQ(export_class_column_info(&f.design), 0);
  EXPECT_EQ(f.spec.column_names, nullptr);
  EXPECT_EQ(f.spec.column_labels, nullptr);
}

// ---- effect column labels ---------------------------------------------------

Strings effect_labels(const DesignEffect& e) {
  // A null label is returned as an empty string, so the two cases look alike to the tests. The
  // stored length is used, not a terminator.
  Strings out;
  for (int32_t i = 0; i < e.column_count; ++i)
    out.emplace_back(e.labels[i] ? std::string(e.labels[i], static_cast<size_t>(e.label_lengths[i])) : "");
  return out;
}

class EffectLabels : public NamesTest {};

TEST_F(EffectLabels, CollectionNamesVariablesAndTheLevelsItsColumnsStandFor) {
  struct Case {
    bool full_rank;
    // Either one of the reference constants or a zero-based level index: 1 drops B in the last
    // case.
    int32_t ref;
    Strings expected;
  };
  for (const Case& c : {Case{true, kRefLast, {"Dose", "Group:A", "Group:B"}},
                        Case{false, kRefLast, {"Dose", "Group:A", "Group:B", "Group:C"}},
                        // Under full rank with the first level as reference the coded
                        // columns stand for B and C.
                        Case{true, kRefFirst, {"Dose", "Group:B", "Group:C"}},
                        Case{true, 1, {"Dose", "Group:A", "Group:C"}}}) {
    SpecFixture f;
    const int32_t dose = f.add_other("Dose");
    const int32_t group = f.add_class({"Group", {"A", "B", "C"}, 4, kParamReference, c.ref});
    // One column for Dose plus one for each coded level of Group: 1 + 2 under full rank, otherwise
    // 1 + 3.
    const int32_t e = f.add_effect("coll", kEffectCollection, c.full_rank ? 3 : 4, {dose}, {group});
    f.finish(c.full_rank, true);
    make_effect_column_labels(&f.design, &f.spec.effects[e]);
    EXPECT_EQ(effect_labels(f.spec.effects[e]), c.expected) << c.full_rank << " " << c.ref;
    // "Group:A" has 7 characters and is the longest form in all four cases.
    EXPECT_EQ(f.spec.effects[e].longest_label, 7);
  }
}

TEST_F(EffectLabels, OrthogonalPolynomialLevelsAreTagged) {
  SpecFixture f;
  Strings levels;
  // Twelve levels bring in two-digit numbers, so the tags differ in length.
  for (int i = 1; i <= 12; ++i) levels.push_back(std::to_string(i));
  const int32_t v = f.add_class({"Site", levels, 2, kParamOrthPoly});
  const int32_t e = f.add_effect("lagged", kEffectLag, 12, {}, {v});
  LagOptions lag{};
  lag.lagged = v;
  f.effect(e).lag = &lag;
  f.finish(false, true);
  make_effect_column_labels(&f.design, &f.spec.effects[e]);
  const Strings labels = effect_labels(f.spec.effects[e]);
  EXPECT_EQ(labels.front(), "OPOLY1");
  EXPECT_EQ(labels[9], "OPOLY10");
  EXPECT_EQ(labels.back(), "OPOLY12");
  // OPOLY plus two digits makes 7 characters.
  EXPECT_EQ(f.spec.effects[e].longest_label, 7);
}

TEST_F(EffectLabels, SplineAndLagLabels) {
  SpecFixture f;
  const int32_t x = f.add_other("x");
  const int32_t z = f.add_other("z");
  const int32_t year = f.add_class({"Year", {"1990", "1991", "1992"}, 6, kParamReference});
  SplineOptions options{};
  options.basis_per_variable = 2;
  SplineOptions split = options;
  // Setting split leaves the labels of this effect empty, unlike the two spline effects that use
  // the original options.
  split.split = 1;
  const int32_t one = f.add_effect("s1", kEffectSpline, 2, {x});
  // Two variables with two basis columns each give four columns, and the variable name then goes
  // in front of the number to tell them apart.
  const int32_t two = f.add_effect("s2", kEffectSpline, 4, {x, z});
  const int32_t cut = f.add_effect("s3", kEffectSpline, 2, {x});
  const int32_t lag = f.add_effect("l", kEffectLag, 2, {}, {year});
  f.effect(one).spline = &options;
  f.effect(two).spline = &options;
  f.effect(cut).spline = &split;
  LagOptions lag_options{};
  lag_options.lagged = year;
  f.effect(lag).lag = &lag_options;
  f.finish(true, true);
  // A count of 0 with a null list labels all the effects in the specification.
  build_effect_column_names(&f.design, 0, nullptr);
  EXPECT_EQ(effect_labels(f.spec.effects[one]), (Strings{"1", "2"}));
  EXPECT_EQ(effect_labels(f.spec.effects[two]), (Strings{"x:1", "x:2", "z:1", "z:2"}));
  EXPECT_EQ(effect_labels(f.spec.effects[cut]), (Strings{"", ""}));
  // Year is coded under full rank with its last level as reference, so 1992 has no label.
  EXPECT_EQ(effect_labels(f.spec.effects[lag]), (Strings{"1990", "1991"}));
}

TEST_F(EffectLabels, LabelledEffectsAreNotRelabelled) {
  SpecFixture f;
  const int32_t g = f.add_class({"Group", {"A", "B"}, 1});
  const int32_t e = f.add_effect("coll", kEffectCollection, 2, {}, {g});
  f.finish(false, true);
  const int32_t index = e;
  build_effect_column_names(&f.design, 1, &index);
  char** first = f.spec.effects[e].labels;
  // Changes a level text between the two calls, so a rebuilt label would read Group:Z.
  f.spec.classes[g].level_texts[0][0] = 'Z';
  build_effect_column_names(&f.design, 1, &index);
  // The same array address shows that the second call kept the existing labels.
  EXPECT_EQ(f.spec.effects[e].labels, first);
  EXPECT_EQ(effect_labels(f.spec.effects[e]), (Strings{"Group:A", "Group:B"}));
}

}  // namespace
