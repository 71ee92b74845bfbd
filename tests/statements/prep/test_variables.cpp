// Model-variable preparation: the AGGREGATE= and response bindings, the
// number of response levels and the binary reset, effect containment for
// selection, the effect-name table, the INCLUDE=/START=EQUALSLOPES counts and
// the INEST= binding of the parameter names.
#include <cstring>

#include "host/data/datasets.h"
#include "host/pool/pool.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/statements/prep_neighbours.h"
#include "module/statements/prepare_variables.h"
#include "module/model/slopes_layout.h"
#include "module/model/parameter_names.h"
#include "tests/statements/prep/prep_fixture.h"

namespace {

using prep_test::PrepTest;
using Preparation = PrepTest;

// The context has neither an aggregate list nor an OUTPUT data set, so no value needs delivering.
// Declaring variables is not enough by itself to create a binding or a buffer.
TEST_F(Preparation, NothingToBindWithoutAggregateOrOutput) {
  write("in.csv", "y,x\n0,1\n");
  ctx->data = open("in");
  add_class("y", 1, 2);
  add_other("x", 2);
  finish_spec();
  bind_aggregate_and_response(ctx);
  EXPECT_EQ(ctx->aggregate_binding, nullptr);
  EXPECT_EQ(ctx->aggregate_covers_all, 0);
  EXPECT_EQ(ctx->response_value_buffer, nullptr);
}

TEST_F(Preparation, ResponseValueIsBoundForTheOutputDataSet) {
  write("in.csv", "y,x\nyes,1\nno,2\n");
  ctx->data = open("in");
  int32_t y = add_class("y", 1, 2, 3);
  add_other("x", 2);
  finish_spec();
  // The response is turned into a character variable of length 3 through an altered copy of its
  // descriptor. The record keeps only the address of that copy, so it has to stay in scope for
  // both calls below.
  ModelVariableInfo info = *spec.classes[y].descriptor;
  info.type = kVarCharacter;
  info.length = 3;
  spec.classes[y].descriptor = &info;
  ctx->response_variable = &spec.classes[y];
  ctx->output_out = create("pred");
  bind_aggregate_and_response(ctx);
  ASSERT_NE(ctx->aggregate_binding, nullptr);
  ASSERT_NE(ctx->response_value_buffer, nullptr);
  // The buffer is read as exactly 3 bytes without relying on a terminator: "no" arrives padded to
  // "no ". Each pass advances the data set first and loads second, because the load delivers the
  // values of the current row.
  for (const char* expected : {"yes", "no "}) {
    ASSERT_TRUE(next(ctx->data));
    ASSERT_EQ(host_ds_load_bound_values(ctx->aggregate_binding, nullptr), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(ctx->response_value_buffer), 3), expected);
  }

  // Under events/trials syntax the OUTPUT data set needs no response value.
  ctx->aggregate_binding = nullptr;
  // Both pointers are cleared by hand so that null after the second call proves nothing was bound,
  // instead of showing what the first call left.
  ctx->response_value_buffer = nullptr;
  ctx->events_trials = 1;
  bind_aggregate_and_response(ctx);
  EXPECT_EQ(ctx->aggregate_binding, nullptr);
  EXPECT_EQ(ctx->response_value_buffer, nullptr);
}

TEST_F(Preparation, AggregateValuesAndCoverage) {
  write("in.csv", "y,a,b,c\n0,1,x,2.5\n");
  ctx->data = open("in");
  add_class("a", 2, 2);
  add_class("y", 1, 2);
  add_other("c", 4);
  finish_spec();
  // Entry 1 of the CLASS records is y. As the response it does not count towards coverage, which
  // is why {2, 4} is complete although variable 1 is not listed.
  ctx->response_index = 1;
  // The numbers are 1-based column positions in in.csv: y is 1, a is 2, b is 3 and c is 4.
  // Variable b is in the file but not in the specification, so listing it is harmless.
  struct Case {
    std::vector<int32_t> numbers;
    int32_t covers;
  } cases[] = {
      {{2, 4}, 1},      // a and c: every explanatory variable
      {{4, 2, 3}, 1},   // order and extra variables do not matter
      {{2}, 0},         // c missing
      {{4}, 0},         // the CLASS variable a missing
  };
  // The loop variable is not const because the list points straight at the vector's own storage.
  for (Case& c : cases) {
    AggregateList list{};
    list.count = static_cast<int32_t>(c.numbers.size());
    list.variables = c.numbers.data();
    ctx->aggregate_list = &list;
    // Cleared in each pass, so that the 1 from the first two cases cannot be carried into the two
    // that expect 0.
    ctx->aggregate_covers_all = 0;
    bind_aggregate_and_response(ctx);
    EXPECT_EQ(ctx->aggregate_covers_all, c.covers);
    ASSERT_NE(list.buffer, nullptr);
    int32_t total = 0;
    for (int32_t i = 0; i < list.count; ++i) total += list.widths[i];
    EXPECT_EQ(list.total_width, total);
  }
  // The formatted values lie back to back in list order.
  AggregateList list{};
  // Here b comes before a, the reverse of the column order, so "x" in front of "1" can only result
  // from following the list.
  int32_t numbers[] = {3, 2};
  list.count = 2;
  list.variables = numbers;
  ctx->aggregate_list = &list;
  bind_aggregate_and_response(ctx);
  ASSERT_TRUE(next(ctx->data));
  ASSERT_EQ(host_ds_load_bound_values(ctx->aggregate_binding, nullptr), 0);
  const std::string text(list.buffer, static_cast<size_t>(list.total_width));
  // The "x" must start its field, while the "1" may stand anywhere in the second one, so the test
  // does not fix how a number is aligned within its width.
  EXPECT_EQ(text.substr(0, static_cast<size_t>(list.widths[0])).find('x'), 0u) << "[" << text << "]";
  EXPECT_NE(text.substr(static_cast<size_t>(list.widths[0])).find('1'), std::string::npos) << "[" << text << "]";
}

TEST_F(Preparation, ResponseLevelsAndTheBinaryReset) {
  write("in.csv", "y\n1\n");
  ctx->data = open("in");
  add_class("y", 1, 1);
  finish_spec();
  ctx->response_variable = &spec.classes[0];
  // The statement carries both slopes options and stays parsed for the later calls. The silence of
  // the second call therefore comes from the released records, not from absent options.
  parse("PROC PELKANOR; MODEL y = / EQUALSLOPES UNEQUALSLOPES;");
  // The slopes records come from the step pool and return to it.
  auto* slopes = static_cast<SlopesLayout*>(pool_alloc_zeroed(ctx->step_pool, sizeof(SlopesLayout)));
  slopes->kinds = static_cast<int32_t*>(pool_alloc_zeroed(ctx->step_pool, 8));
  slopes->blocks = static_cast<void**>(pool_alloc_zeroed(ctx->step_pool, 8));
  auto* values = static_cast<UnequalSlopesValues*>(pool_alloc_zeroed(ctx->step_pool, sizeof(UnequalSlopesValues)));
  // With 8-byte pointers these are two slots: the first receives a request, the second stays null
  // from the zeroed allocation.
  void** requests = static_cast<void**>(pool_alloc_zeroed(ctx->step_pool, 16));
  requests[0] = pool_alloc_zeroed(ctx->step_pool, 16);
  ctx->slopes_layout = slopes;
  ctx->unequal_slopes_values = values;
  ctx->slopes_requests = reinterpret_cast<SlopesRequest*>(requests);
  // Taken after six allocations: the layout, its two arrays, the values, the request array and its
  // one request. A drop of exactly 6 shows that the nested blocks are returned along with their
  // owners; freeing only the three records held by the context would give 3.
  const int64_t blocks_before = host::pool::live_blocks(ctx->step_pool);
  // Nonzero settings go in first, so that the zeros expected after the call must have been written
  // by the reset.
  ctx->unequal_slopes = 1;
  ctx->nominal_response = 1;
  ctx->link_code = 4;
  ctx->model_code = 4;
  set_response_levels(ctx);
  EXPECT_EQ(ctx->response_level_count, 1);
  EXPECT_EQ(ctx->link_code, 0);
  EXPECT_EQ(ctx->model_code, 0);
  EXPECT_EQ(ctx->unequal_slopes, 0);
  EXPECT_EQ(ctx->nominal_response, 0);
  EXPECT_EQ(ctx->ordinal_response, 1);
  EXPECT_EQ(ctx->slopes_layout, nullptr);
  EXPECT_EQ(ctx->unequal_slopes_values, nullptr);
  EXPECT_EQ(ctx->slopes_requests, nullptr);
  EXPECT_EQ(host::pool::live_blocks(ctx->step_pool), blocks_before - 6);
  EXPECT_EQ(messages(), (std::vector<std::string>{"372/1315", "372/1316"}));

  // Without a slopes record there is nothing to report.
  first_entry_ = host::log::entries().size();
  set_response_levels(ctx);
  EXPECT_TRUE(messages().empty());

  // Events/trials: two levels.
  ctx->events_trials = 1;
  set_response_levels(ctx);
  EXPECT_EQ(ctx->response_level_count, 2);

  // GOF needs the logit link.
  ctx->events_trials = 0;
  ctx->gof = 1;
  // Code 1 is what LINK=PROBIT produces. The first call had put the code back to 0, so it has to
  // be set again here for GOF to be refused.
  ctx->link_code = 1;
  EXPECT_EQ(stop_code([&] { set_response_levels(ctx); }), kStopSetupFailure);
  EXPECT_EQ(messages().back(), "372/1285");
}

TEST_F(Preparation, SelectionContainmentModes) {
  int32_t a = add_class("a", 1, 2);
  int32_t b = add_class("b", 2, 3);
  add_function("a", {a}, {});
  add_function("b", {b}, {});
  add_function("a*b", {a, b}, {});
  finish_spec();
  struct Case {
    int32_t selection;
    int32_t hierarchy;
    std::vector<std::string> messages;
    int32_t forced;
  } cases[] = {
      {4, 0, {}, 1},             // SELECTION=SCORE: forced, no message
      {1, 0, {"372/568"}, 1},    // FORWARD
      {3, 0, {"372/570"}, 1},    // STEPWISE
      {2, 1, {}, 0},             // BACKWARD with its own hierarchy
  };
  for (const Case& c : cases) {
    // Moves the start of what messages() returns past the notes of earlier cases, so each case is
    // compared with its own notes only.
    first_entry_ = host::log::entries().size();
    ctx->selection = c.selection;
    ctx->hierarchy_level = c.hierarchy;
    ctx->hierarchy_class_only = 0;
    // The first three cases set this flag and the last expects 0, so it cannot be left standing
    // between passes.
    ctx->forced_single_class_hierarchy = 0;
    ctx->coding = 1;
    build_selection_containment(ctx);
    EXPECT_EQ(messages(), c.messages) << c.selection;
    EXPECT_EQ(ctx->forced_single_class_hierarchy, c.forced) << c.selection;
    // For n functions, entry i lists what function i contains and entry n + i lists the functions
    // that contain it. Here n is 3 and a*b is function 2, so entry 3 + 0 holds 2 as the container
    // of a.
    const auto* table = static_cast<const ContainmentEntry*>(ctx->containment_table);
    ASSERT_NE(table, nullptr);
    // a*b contains a and b; a and b are each contained in a*b.
    EXPECT_EQ(table[2].count, 2);
    EXPECT_EQ(table[3 + 0].count, 1);
    EXPECT_EQ(table[3 + 0].functions[0], 2);
    EXPECT_EQ(table[0].count, 0);
  }
}

TEST_F(Preparation, EffectNameTable) {
  finish_spec();
  build_effect_name_table(ctx);
  EXPECT_EQ(ctx->effect_name_table, nullptr);
  EXPECT_EQ(ctx->longest_effect_name, 0);

  int32_t a = add_class("a", 1, 2);
  int32_t x = add_other("x", 2);
  add_function("a", {a}, {});
  add_function("longer_name", {}, {x});
  finish_spec();
  build_effect_name_table(ctx);
  const auto* table = static_cast<const EffectNameEntry*>(ctx->effect_name_table);
  ASSERT_NE(table, nullptr);
  // The stored length leaves out the terminator, but the name must still have one for the string
  // comparison.
  EXPECT_EQ(table[1].length, 11);
  EXPECT_STREQ(table[1].name, "longer_name");
  EXPECT_EQ(ctx->longest_effect_name, 11);
  EXPECT_EQ(ctx->extra_effect_name_width, 0);

  // Only an effect that mixes a CLASS variable with another variable brings in extra width. The
  // value 3 equals the length of "a*x"; the two unmixed effects before it left the width at 0.
  add_function("a*x", {a}, {x});
  finish_spec();
  build_effect_name_table(ctx);
  EXPECT_EQ(ctx->extra_effect_name_width, 3);
}

TEST_F(Preparation, EqualSlopesCounts) {
  add_other("x", 1);
  add_function("x", {}, {0});
  add_function("z", {}, {0});
  finish_spec();
  // A count of -1 asks the call to work the number out. With no slopes record there is nothing to
  // count, and the result must be 0, not a negative number left behind.
  ctx->include_equalslopes = -1;
  ctx->start_equalslopes = 2;
  resolve_equalslopes_counts(ctx);
  EXPECT_EQ(ctx->include_equalslopes, 0);   // no slopes record
  // One character per effect: x is marked, z is not. Both requests of -1 therefore resolve to 1,
  // not to the effect count of 2.
  char marks[] = "10";
  SlopesLayout slopes{};
  slopes.equal_slopes = marks;
  ctx->slopes_layout = &slopes;
  ctx->include_equalslopes = -1;
  ctx->start_equalslopes = -1;
  resolve_equalslopes_counts(ctx);
  EXPECT_EQ(ctx->include_equalslopes, 1);
  EXPECT_EQ(ctx->start_equalslopes, 1);
}

TEST_F(Preparation, UnequalSlopesValuesMustCoverTheResponseFunctions) {
  add_other("x", 1);
  add_function("x", {}, {0});
  finish_spec();
  int32_t kinds[] = {3};
  void* blocks[1] = {};
  SlopesLayout slopes{};
  slopes.kinds = kinds;
  slopes.blocks = blocks;
  UnequalSlopesValues values{};
  // Four response levels give three response functions, so 2 values are too few and stop the step,
  // while 3 let the same call go through.
  values.c_count = 2;
  ctx->slopes_layout = &slopes;
  ctx->unequal_slopes_values = &values;
  ctx->unequal_slopes = 1;
  ctx->response_level_count = 4;
  EXPECT_EQ(stop_code([&] { allocate_unequal_slopes_storage(ctx); }), kStopSetupFailure);
  EXPECT_EQ(messages(), std::vector<std::string>{"372/1337"});
  values.c_count = 3;
  ctx->model_code = 4;
  allocate_unequal_slopes_storage(ctx);
  // The slot started as null in the caller's array, so a pointer here shows that storage was
  // allocated for the effect itself, besides the shared coefficients.
  ASSERT_NE(blocks[0], nullptr);
  EXPECT_EQ(slopes.coefficient_order, 1);
  ASSERT_NE(slopes.coefficients, nullptr);
}

TEST_F(Preparation, ParameterMissingFromInestIsNamed) {
  write("est.csv", "_TYPE_,Intercept,x\nPARMS,0.5,1.5\n");
  add_other("x", 1);
  add_other("z", 2);
  add_function("x", {}, {0});
  add_function("z", {}, {1});
  finish_spec();
  // Each name comes with its explicit length, and the order fixes the slots of the value array: 0
  // is the intercept, 1 is x, 2 is z. The input has no column for z.
  ParameterText names[] = {{9, const_cast<char*>("Intercept")}, {1, const_cast<char*>("x")},
                           {1, const_cast<char*>("z")}};
  ctx->parameter_names = names;
  ctx->parameter_count = 3;
  ctx->response_level_count = 2;
  InestRecord inest{};
  inest.data_set = open("est");
  ctx->inest = &inest;
  ctx->start_source = 1;
  bind_inest_variables(ctx);
  // The absent parameter is reported but does not stop the step; the other columns are still bound
  // and can be loaded.
  EXPECT_EQ(messages(), std::vector<std::string>{"372/653"});
  EXPECT_NE(log_text().find("parameter z;"), std::string::npos) << log_text();
  EXPECT_EQ(inest.type_present, 1);
  ASSERT_TRUE(next(inest.data_set));
  ASSERT_EQ(host_ds_load_bound_values(inest.binding, nullptr), 0);
  EXPECT_EQ(inest.values[0], 0.5);
  EXPECT_EQ(inest.values[1], 1.5);
  // The slot without a column must hold a missing value, since 0 could pass for a real estimate.
  EXPECT_TRUE(is_missing_value(inest.values[2]));
  EXPECT_EQ(std::string(inest.type_value, 5), "PARMS");
}

}  // namespace
