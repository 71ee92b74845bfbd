// Building and copying model specifications: variables and formatted widths,
// design functions with the intercept in front, Kronecker copies of terms
// with constructed effects, generated names and their limit, the extended
// CLASS lists; copies that share nothing mutable with their source; and
// finding an effect among the design functions.
#include <gtest/gtest.h>

#include <cstring>

#include "host/host.h"
#include "host/log/log.h"
#include "host/pool/pool.h"
#include "module/frame/host_access.h"
#include "module/model/build_model.h"
#include "module/model/constructed_effects.h"
#include "tests/model/fake_parser.h"
#include "tests/support/host_fixture.h"

namespace {

using Names = std::vector<std::string>;

// Null names become a visible marker, since building a std::string from a null pointer is
// undefined.
Names function_names(const DesignSpec& s) {
  Names out;
  for (int32_t i = 0; i < s.function_count; ++i) out.emplace_back(s.functions[i].name ? s.functions[i].name : "<null>");
  return out;
}

// With a count of 0 the pointer is not touched, so a null list compares equal to an empty one.
std::vector<int32_t> ints(const int32_t* p, int32_t n) { return n > 0 ? std::vector<int32_t>(p, p + n) : std::vector<int32_t>{}; }

// Takes text through the fake parser into effect terms, and from there through build_model_spec
// into spec. PROC is statement 0, the two EFFECT statements are 1 and 2, and MODEL is 3; the tests
// use these positions directly.
class Spec : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::log::clear_entries();
    // The entries give name, type, length and format width. A is a character variable of length 5
    // and B a numeric one with a format 8 wide. Descriptor numbers count from 1 in this order, so
    // x is 2 and A is 3.
    ds.variables = {{"y"}, {"x"}, {"A", 2, 5}, {"B", 1, 8, 8}, {"C"}, {"D"}, {"E"}, {"w"}};
    ps = fake::make_parse_state(&ds, {"EFFECT", "EFFECT", "MODEL"});
    fake::install(&ps, &ds);
    fake::declare_class(ps, {"A", "B", "C", "D", "E"});
    // The 20 is the name limit that generated effect names are held to, and that the built
    // specification reports as name_limit.
    create_effect_list_state(&ps, 20, 1);
    host_procedure_record()->parse_state = &ps;
    spec = DesignSpec{};
    spec.width_setting = -1;  // TRUNCATE not given, as the statement processing leaves it
    // The fake EFFECT statements carry no options: these tests make the
    // constructed effects by hand (add_constructed) instead.
    g_constructed_effect_builder = nullptr;
  }
  // The procedure record is shared by the whole process while ps dies with the fixture, so the
  // pointer must be cleared. The builder is put back because the fixture's setup switched it off
  // for everyone.
  void TearDown() override {
    host_procedure_record()->parse_state = nullptr;
    g_constructed_effect_builder = &build_constructed_effects;
  }

  // Variables of the PROC statement, then the MODEL functions.
  void build(const std::string& model_text, int32_t no_intercept = 0, int32_t full_rank = 0) {
    // Parsing has to come first, as the build reads the terms it leaves on the statement. A failed
    // ASSERT in here leaves only this helper, not the test that called it.
    fake::run_effects(ps, 3, 10, model_text);
    ASSERT_EQ(ps.error, 0);
    // A slot of -1 leaves that part of the build out. This call adds variables and no functions;
    // the next adds functions that refer to these variables by position.
    ASSERT_EQ(build_model_spec(&spec, &ds, 1, 2, &ps.statements[0], -1, 0, 0), 0);
    ASSERT_EQ(build_model_spec(&spec, &ds, -1, -1, &ps.statements[3], 10, no_intercept, full_rank), 0);
  }

  // Constructed effects as their builder leaves them: groups of the given
  // sizes, members named name:1, name:2 ... (or the name alone).
  void add_constructed(const std::vector<std::pair<std::string, int32_t>>& groups) {
    int32_t total = 0;
    for (auto& g : groups) total += g.second;
    // All members lie in one flat array, and each group records where it starts and how many it
    // has. For p with 2 and q with 3 members the groups are {0, 2} and {2, 3}.
    spec.effects = static_cast<DesignEffect*>(spec_alloc(total * static_cast<int64_t>(sizeof(DesignEffect))));
    spec.groups = static_cast<EffectGroup*>(spec_alloc(static_cast<int64_t>(groups.size() * sizeof(EffectGroup))));
    int32_t at = 0;
    for (size_t k = 0; k < groups.size(); ++k) {
      spec.groups[k] = {at, groups[k].second};
      for (int32_t m = 0; m < groups[k].second; ++m, ++at) {
        std::string name = groups[k].first + (groups[k].second > 1 ? ":" + std::to_string(m + 1) : "");
        DesignEffect& e = spec.effects[at];
        e.name = static_cast<char*>(spec_alloc(static_cast<int64_t>(name.size()) + 1));
        std::memcpy(e.name, name.data(), name.size());
        e.name_length = static_cast<int32_t>(name.size());
        e.kind = kEffectSpline;
        // A lone effect has group size 0, not 1; only real groups carry their member count.
        e.group_size = groups[k].second > 1 ? groups[k].second : 0;
        e.column_count = 1;
      }
      // Group k belongs to EFFECT statement 1 + k, and the parser recognises the effect by the
      // name stored there. The two EFFECT statements limit a test to two groups.
      ps.statements[1 + k].names = {groups[k].first};
    }
    // An EFFECT statement without a group still needs a name, and a distinct one, because repeated
    // effect names are refused.
    for (size_t k = groups.size(); k < 2; ++k) ps.statements[1 + k].names = {"unused" + std::to_string(k)};
    spec.effect_count = total;
    spec.group_count = static_cast<int32_t>(groups.size());
    spec.effects_made = 1;
  }

  fake::DataSet ds;
  fake::ParseState ps;
  DesignSpec spec{};
};

// The index lists hold positions in the CLASS or continuous list, counted from 0, not variable
// numbers. For A*B(C) the crossed part is {0, 1}, the nesting part {2}, and all_classes joins them
// in that order.
TEST_F(Spec, ModelFunctionsFollowTheInterceptWithTheirLists) {
  build("x A A*B(C)");
  EXPECT_EQ(function_names(spec), (Names{"Intercept", "x", "A", "A*B(C)"}));
  EXPECT_EQ(spec.function_count, 4);
  EXPECT_EQ(spec.functions[0].term, nullptr);
  EXPECT_EQ(spec.functions[0].label, nullptr);
  EXPECT_EQ(ints(spec.functions[1].continuous, spec.functions[1].continuous_count), (std::vector<int32_t>{0}));
  EXPECT_EQ(ints(spec.functions[2].crossed, spec.functions[2].crossed_count), (std::vector<int32_t>{0}));
  const DesignFunction& f = spec.functions[3];
  EXPECT_EQ(ints(f.crossed, f.crossed_count), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(ints(f.nesting, f.nesting_count), (std::vector<int32_t>{2}));
  EXPECT_EQ(ints(f.all_classes, f.class_count), (std::vector<int32_t>{0, 1, 2}));
  // The strides sit directly behind the three class positions in the same block, so they must not
  // be freed on their own.
  EXPECT_EQ(f.strides, f.all_classes + 3);
  EXPECT_EQ(ints(f.extended_classes, f.extended_class_count), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_STREQ(f.label, "A*B(C)");
  EXPECT_EQ(f.spec, &spec);
  EXPECT_EQ(spec.flags & (kSpecNoIntercept | kSpecFullRank), 0);
  // Counts the terms of the MODEL statement only, one fewer than the functions because the
  // intercept has no term.
  EXPECT_EQ(spec.term_count, 3);
  ASSERT_NE(spec.row_states, nullptr);
}

TEST_F(Spec, VariablesGetDescriptorsWidthsAndDefaults) {
  build("x A B C");
  ASSERT_EQ(spec.other_count, 1);
  EXPECT_EQ(spec.others[0].descriptor->number, 2);
  ASSERT_EQ(spec.class_count, 5);
  // Widths under TRUNCATE not given: character length, format width, 12.
  const int32_t widths[] = {5, 8, 12, 12, 12};
  // Each offset is the sum of the widths before it: 0, 5, 13, 25 and 37, with 49 as the total
  // width.
  int32_t offset = 0;
  for (int32_t i = 0; i < 5; ++i) {
    const DesignVariable& v = spec.classes[i];
    EXPECT_EQ(v.formatted_width, widths[i]) << i;
    EXPECT_EQ(v.offset, offset) << i;
    offset += widths[i];
    EXPECT_EQ(v.order, 'U');
    EXPECT_EQ(v.ref_index, kRefLast);
    EXPECT_EQ(v.cprefix, -1);
    EXPECT_EQ(v.lprefix, -1);
  }
  EXPECT_EQ(spec.total_width, offset);
  EXPECT_EQ(spec.largest_width, 12);
  EXPECT_EQ(spec.default_order, 'M');
  EXPECT_EQ(spec.name_limit, 20);
  // A single preparation call covers all five CLASS variables, named by their numbers counted from
  // 1.
  ASSERT_EQ(ds.prepared.size(), 1u);
  EXPECT_EQ(ds.prepared[0], (std::vector<int32_t>{3, 4, 5, 6, 7}));
}

// A setting of -1 picks the natural width of the variable, 0 gives a fixed 16 whatever the format
// says, and a positive setting is used as it is, even when it cuts a value: 3 for a character
// variable of length 5.
TEST_F(Spec, FormattedWidthSettings) {
  ModelVariableInfo numeric{}, character{}, formatted{};
  numeric.type = 1;
  character.type = 2;
  character.length = 5;
  formatted.type = 1;
  formatted.has_format = 1;
  formatted.format_width = 9;
  EXPECT_EQ(formatted_width_for(-1, &numeric), 12);
  EXPECT_EQ(formatted_width_for(-1, &character), 5);
  EXPECT_EQ(formatted_width_for(-1, &formatted), 9);
  EXPECT_EQ(formatted_width_for(0, &formatted), 16);
  EXPECT_EQ(formatted_width_for(3, &character), 3);
}

// Without an intercept the first MODEL term moves to function 0, so code may not assume that terms
// start at 1.
TEST_F(Spec, NoInterceptSwitchAndFullRankFlag) {
  build("x A", 1, 1);
  EXPECT_EQ(function_names(spec), (Names{"x", "A"}));
  EXPECT_EQ(spec.flags & kSpecNoIntercept, kSpecNoIntercept);
  EXPECT_EQ(spec.flags & kSpecFullRank, kSpecFullRank);
}

TEST_F(Spec, InterceptTermNameIsNormalised) {
  fake::run_effects(ps, 3, 10, "x");
  EffectTerm* t = ps.statements[3].terms(10)[0];
  // Overwrites the parsed name with mixed case and two trailing blanks, 11 characters in all. The
  // build must settle both; function 0 is the intercept it adds itself, so this term is function
  // 1.
  std::strcpy(t->name, "inTERCept  ");
  t->name_length = 11;
  ASSERT_EQ(build_model_spec(&spec, &ds, 1, 2, &ps.statements[0], -1, 0, 0), 0);
  ASSERT_EQ(build_model_spec(&spec, &ds, -1, -1, &ps.statements[3], 10, 0, 0), 0);
  EXPECT_STREQ(spec.functions[1].name, "Intercept");
}

// One term over a group of three becomes three functions, one per member. They share the term's
// label and its CLASS positions, but each has its own effects list with one index into the flat
// effect array.
TEST_F(Spec, SplitConstructedEffectMakesKroneckerCopies) {
  add_constructed({{"s", 3}});
  fake::run_effects(ps, 3, 10, "s*A");
  ASSERT_EQ(ps.error, 0);
  ASSERT_EQ(build_model_spec(&spec, &ds, 1, 2, &ps.statements[0], -1, 0, 0), 0);
  ASSERT_EQ(build_model_spec(&spec, &ds, -1, -1, &ps.statements[3], 10, 0, 0), 0);
  EXPECT_EQ(function_names(spec), (Names{"Intercept", "s:1*A", "s:2*A", "s:3*A"}));
  for (int32_t j = 0; j < 3; ++j) {
    const DesignFunction& f = spec.functions[1 + j];
    // Only the first function of a term has copy 0, which lets code tell where a run of copies
    // begins.
    EXPECT_EQ(f.copy, j == 0 ? 0 : 1);
    ASSERT_EQ(f.effect_count, 1);
    EXPECT_EQ(f.effects[0], j);
    EXPECT_STREQ(f.label, "s*A");
    EXPECT_EQ(ints(f.crossed, f.crossed_count), (std::vector<int32_t>{0}));
    EXPECT_EQ(f.effect_base, &spec);
  }
  EXPECT_NE(spec.functions[1].effects, spec.functions[2].effects);
  // Term 0 is s*A, since the intercept is not a term; it produced three functions.
  EXPECT_EQ(spec.term_function_counts[0], 3);
}

// The term yields 2 times 3 functions. Function 2 is p:1*q:2, so its indexes are 0 for p:1 and 3
// for q:2, as q starts at 2 in the flat array.
TEST_F(Spec, TwoConstructedEffectsVaryTheLastFastest) {
  add_constructed({{"p", 2}, {"q", 3}});
  fake::run_effects(ps, 3, 10, "p*q");
  ASSERT_EQ(ps.error, 0);
  ASSERT_EQ(build_model_spec(&spec, &ds, 1, 2, &ps.statements[0], -1, 0, 0), 0);
  ASSERT_EQ(build_model_spec(&spec, &ds, -1, -1, &ps.statements[3], 10, 0, 0), 0);
  EXPECT_EQ(function_names(spec), (Names{"Intercept", "p:1*q:1", "p:1*q:2", "p:1*q:3", "p:2*q:1", "p:2*q:2", "p:2*q:3"}));
  EXPECT_EQ(spec.functions[2].effects[0], 0);
  EXPECT_EQ(spec.functions[2].effects[1], 3);  // second effect of the second group
}

// A generated name longer than the limit loses characters of its longest
// part, so that the crossing stays in it (25 characters made 20).
TEST_F(Spec, GeneratedNamesAreShortenedToTheLimit) {
  add_constructed({{"averyverylongsplinename", 1}});
  fake::run_effects(ps, 3, 10, "averyverylongsplinename*A");
  ASSERT_EQ(ps.error, 0);
  ASSERT_EQ(build_model_spec(&spec, &ds, 1, 2, &ps.statements[0], -1, 0, 0), 0);
  ASSERT_EQ(build_model_spec(&spec, &ds, -1, -1, &ps.statements[3], 10, 0, 0), 0);
  // The effect name has 23 characters and "*A" takes 2 of the 20 allowed, so 18 characters of the
  // long part remain.
  EXPECT_STREQ(spec.functions[1].name, "averyverylongsplin*A");
}

// The effect brings D and E, and the term names D itself. D is listed once, in its place among the
// term's own classes, which leaves E in front: {4, 3}.
TEST_F(Spec, ExtendedClassListsPutEffectClassesFirst) {
  add_constructed({{"mm", 1}});
  spec.effects[0].kind = kEffectMultimember;
  spec.effects[0].class_count = 2;
  spec.effects[0].classes = static_cast<int32_t*>(spec_alloc(8));
  spec.effects[0].classes[0] = 3;  // D
  spec.effects[0].classes[1] = 4;  // E
  fake::run_effects(ps, 3, 10, "mm*D");
  ASSERT_EQ(ps.error, 0);
  ASSERT_EQ(build_model_spec(&spec, &ds, 1, 2, &ps.statements[0], -1, 0, 0), 0);
  ASSERT_EQ(build_model_spec(&spec, &ds, -1, -1, &ps.statements[3], 10, 0, 0), 0);
  const DesignFunction& f = spec.functions[1];
  EXPECT_EQ(ints(f.extended_classes, f.extended_class_count), (std::vector<int32_t>{4, 3}));
}

TEST_F(Spec, UndescribableVariableFailsTheBuild) {
  fake::run_effects(ps, 3, 10, "x");
  // No variable has this number, as the data set holds eight.
  int32_t bad = 99;
  // The slot stores raw bytes, so 4 bytes make a list of exactly one number. The build reports the
  // failure through its return value and highest_code, and does not throw.
  ps.statements[0].slots[kProcContinuousSlot].resize(4);
  std::memcpy(ps.statements[0].slots[kProcContinuousSlot].data(), &bad, 4);
  EXPECT_EQ(build_model_spec(&spec, &ds, 1, 2, &ps.statements[0], -1, 0, 0), 1);
  EXPECT_EQ(spec.highest_code, 1012);
}

// Changing or resetting the copy must leave the source intact. Arrays that are written later are
// duplicated, while descriptors and names are the same pointers in both.
TEST_F(Spec, CopiesShareNoMutableState) {
  add_constructed({{"s", 2}});
  // Both members point to this one record. The copy has to keep that sharing with a single new
  // record, not make one for each member.
  PolynomialOptions shared{};
  shared.variable_count = 1;
  shared.centres = static_cast<double*>(spec_alloc(8));
  shared.centres[0] = 4.5;
  for (int32_t i = 0; i < 2; ++i) {
    DesignEffect& e = spec.effects[i];
    e.kind = kEffectPolynomial;
    e.split_member = 1;
    e.polynomial = &shared;
    e.labels = static_cast<char**>(spec_alloc(8));
    e.labels[0] = static_cast<char*>(spec_alloc(4));
    std::strcpy(e.labels[0], "lab");
    e.label_lengths = static_cast<int32_t*>(spec_alloc(4));
    e.label_lengths[0] = 3;
  }
  build("s A");
  // Changed after the build, so the source keeps its old widths. The copy computes its widths
  // again: 16 for each of five variables, with the second at offset 16 and a total of 80.
  spec.width_setting = 0;
  DesignSpec copy{};
  copy_model_design(&spec, &copy);
  EXPECT_NE(copy.classes, spec.classes);
  EXPECT_EQ(copy.classes[1].descriptor, spec.classes[1].descriptor);
  EXPECT_EQ(copy.classes[1].formatted_width, 16);  // recomputed from the setting
  EXPECT_EQ(copy.classes[1].offset, 16);
  EXPECT_EQ(copy.total_width, 80);
  EXPECT_NE(copy.functions, spec.functions);
  // The functions point back to their specification. A pointer left on the source would make the
  // copy work with the source's variables.
  for (int32_t i = 0; i < copy.function_count; ++i) EXPECT_EQ(copy.functions[i].spec, &copy);
  EXPECT_EQ(copy.functions[1].effect_base, &copy);
  EXPECT_EQ(copy.functions[1].name, spec.functions[1].name);  // names stay shared
  EXPECT_NE(copy.row_states, spec.row_states);
  // Option records: one new record shared by the two members, own work arrays.
  EXPECT_NE(copy.effects, spec.effects);
  EXPECT_NE(copy.effects[0].polynomial, &shared);
  EXPECT_EQ(copy.effects[0].polynomial, copy.effects[1].polynomial);
  EXPECT_NE(copy.effects[0].polynomial->centres, shared.centres);
  EXPECT_EQ(copy.effects[0].polynomial->centres[0], 4.5);
  // Labels that a design reset frees are the copy's own.
  EXPECT_NE(copy.effects[0].labels, spec.effects[0].labels);
  EXPECT_STREQ(copy.effects[0].labels[0], "lab");
}

TEST_F(Spec, CopyWithoutClassVariablesKeepsTheSourceArray) {
  build("x");
  spec.class_count = 0;
  // With no CLASS variables left there is nothing to sum, so the width of 7 shows whether the copy
  // takes the totals over or recomputes them.
  spec.total_width = 7;
  spec.largest_width = 7;
  DesignSpec copy{};
  copy_model_design(&spec, &copy);
  EXPECT_EQ(copy.classes, spec.classes);
  EXPECT_EQ(copy.total_width, 7);
  EXPECT_EQ(copy.largest_width, 7);
  EXPECT_NE(copy.others, spec.others);
  EXPECT_EQ(copy.others[0].descriptor, spec.others[0].descriptor);
}

TEST_F(Spec, EffectsEqualAndFindEqualEffect) {
  add_constructed({{"s", 3}});
  // Gives five functions: the intercept at 0, A*B at 1, and the three copies of s*C at 2 to 4.
  build("A*B s*C");
  // Parsed after the build to show that a reordered crossing adds no third term to the statement.
  fake::run_effects(ps, 3, 10, "B*A");  // the same effect as A*B
  const auto terms = ps.statements[3].terms(10);
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_TRUE(effects_equal(terms[0], terms[0]));
  EXPECT_FALSE(effects_equal(terms[0], nullptr));
  EXPECT_FALSE(effects_equal(terms[0], terms[1]));

  int32_t index, run;
  // Returns the first matching function and the number of copies that follow from the same term,
  // here 3 from index 2.
  EXPECT_TRUE(find_equal_effect(terms[1], &spec, nullptr, &index, &run));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(run, 3);
  EXPECT_TRUE(find_equal_effect(terms[0], &spec, nullptr, &index, &run));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(run, 1);

  // A term with no variables at all, known only by its name, matches the intercept.
  EffectTerm intercept{};
  intercept.name = const_cast<char*>("Intercept");
  intercept.name_length = 9;
  EXPECT_TRUE(find_equal_effect(&intercept, &spec, nullptr, &index, &run));
  EXPECT_EQ(index, 0);

  // A selected copy counts as a second hit: the search ends there.
  int32_t selection[5] = {0, 0, 0, 1, 0};
  EXPECT_TRUE(find_equal_effect(terms[1], &spec, selection, &index, &run));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(run, 1);
}

TEST_F(Spec, AllocationFailureStopsTheStepWith1016) {
  fake::run_effects(ps, 3, 10, "x A");
  // Set after parsing, so that the allocations of the parser do not use up the count and the
  // failure falls inside the build.
  host::pool::fail_allocation_after(2);
  int32_t code = 0;
  try {
    build_model_spec(&spec, &ds, 1, 2, &ps.statements[0], -1, 0, 0);
  } catch (const host::StepStop& stop) {
    code = stop.code;
  }
  // The failure setting and the flag belong to the pool, not to this fixture. Both are reset
  // before the checks, so that neither the checks nor later tests run with a failing pool.
  host::pool::fail_allocation_after(0);
  host::pool::clear_alloc_failed_flag();
  EXPECT_EQ(code, 1016);
  bool reported = false;
  for (const auto& e : host::log::entries()) reported = reported || e.text.find("Out of memory") != std::string::npos;
  EXPECT_TRUE(reported);
}

}  // namespace
