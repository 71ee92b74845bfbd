// One-time output set-up: the OUTMODEL= data set (variables, member type,
// label, BY variables first, refusals), the size of the shared chi-square
// row, work files, and what NOPRINT leaves out.
#include <cstring>

#include "host/data/datasets.h"
#include "module/frame/host_access.h"
#include "module/statements/prep_neighbours.h"
#include "module/statements/prepare_outputs.h"
#include "module/score/outmodel_writer.h"
#include "tests/statements/prep/prep_fixture.h"

namespace {

using prep_test::PrepTest;
using OutputSetUp = PrepTest;

// A service slot replaced for one test.
class SwappedService {
 public:
  // The former routine is saved before the slot is overwritten. The table is shared by the whole
  // process, so the destructor puts it back at the end of the scope, also when a failed ASSERT
  // leaves the test early.
  SwappedService(int table, int slot, void* routine) : table_(table), slot_(slot) {
    saved_ = g_service_vector->tables[table][slot];
    g_service_vector->tables[table][slot] = reinterpret_cast<HostServiceSlot>(routine);
  }
  ~SwappedService() { g_service_vector->tables[table_][slot_] = saved_; }

 private:
  int table_, slot_;
  HostServiceSlot saved_;
};

// Stands in for the host's binding service: it reports failure and hands back null, so the caller
// has nothing to go on with.
int32_t failing_output_binding(DataSetObject*, int32_t, int32_t, OutputBinding** binding) {
  *binding = nullptr;
  return -1;
}
// The same for the creation of utility files.
int32_t failing_util_create(UtilityFile** file, const UtilityFileDescription*) {
  *file = nullptr;
  return -1;
}

TEST_F(OutputSetUp, OutmodelHasTheByVariablesThenTheSixModelVariables) {
  write("in.csv", "g,h,y,x\n1,a,0,1.5\n1,a,1,2\n2,b,0,3\n");
  struct Case {
    std::vector<std::string> by;
    std::vector<int32_t> numbers;
    std::string header;
  } cases[] = {
      {{"g"}, {1}, "g,_TYPE_,_NAME_,_CATEGORY_,_NAMEIDX_,_CATIDX_,_MISC_"},
      {{"g", "h"}, {1, 2}, "g,h,_TYPE_,_NAME_,_CATEGORY_,_NAMEIDX_,_CATIDX_,_MISC_"},
  };
  for (Case& c : cases) {
    ctx->data = open("in");
    ASSERT_NE(ctx->data, nullptr);
    std::vector<host::data::ByVariable> by;
    for (const auto& name : c.by) by.push_back({name, false});
    // BY variables are given twice, by name to the data set and by number to the context; in this
    // file g is variable 1 and h is 2, which the numbers of each case must match.
    ASSERT_TRUE(host::data::set_by_variables(ctx->data, by, false));
    ctx->by_count = static_cast<int32_t>(c.numbers.size());
    ctx->by_variable_numbers = c.numbers.data();
    // Each pass adds one more CLASS variable to the same specification, so finish_spec() has to
    // follow to renew its pointers and counts.
    add_class("y", 3, 2, 5);
    finish_spec();
    ctx->outmodel_data_set = create("model");
    ASSERT_EQ(stop_code([&] { create_outmodel_data_set(ctx); }), -1) << log_text();
    ASSERT_NE(ctx->outmodel_binding, nullptr);
    // One BY variable gives 7 bound variables, two give 8.
    EXPECT_EQ(ctx->outmodel_binding->count, ctx->by_count + 6);

    // One row through the binding, as the model-store writer writes them.
    ASSERT_EQ(host_ds_control(ctx->data, kDsControlByGroups), 0);
    ASSERT_TRUE(host_ds_next_by_group(ctx->data));
    ASSERT_TRUE(next(ctx->data));
    char* row = reinterpret_cast<char*>(ctx->outmodel_row);
    row[0] = 'P';
    // The name starts at byte 8 and the category at byte 40. The three numbers follow from the
    // computed offset and come out in the order _NAMEIDX_, _CATIDX_, _MISC_.
    std::memcpy(row + 8, "x", 1);
    std::memcpy(row + 40, "yes", 3);
    const double numbers[3] = {2, 1, 0.5};
    std::memcpy(row + outmodel_name_index_offset(8), numbers, sizeof numbers);
    // Storing moves the row buffer into the output variables, and the write call then adds the
    // observation. Closing comes next, before the file is read back as text.
    ASSERT_EQ(host_ds_store_bound_values(ctx->outmodel_binding, nullptr), 0);
    ASSERT_EQ(ctx->outmodel_data_set->operations->write(ctx->outmodel_data_set), 0);
    ASSERT_TRUE(host::data::close(ctx->outmodel_data_set));

    const std::string csv = read("model.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')), c.header);
    EXPECT_NE(csv.find("P,x,yes,2,1,0.5"), std::string::npos) << csv;
    const std::string meta = read("model.csv.meta");
    EXPECT_NE(meta.find("PELKAMOD"), std::string::npos) << meta;
    EXPECT_NE(meta.find("Fitted model of the PELKANOR procedure on data set WORK.IN"), std::string::npos) << meta;

    // The data set reads back with its member type, as INMODEL= finds it.
    DataSetObject* again = open("model");
    ASSERT_NE(again, nullptr);
    char member[8];
    ASSERT_EQ(host_ds_attribute(again, kDsAttrMemberType, member), 0);
    // The attribute is eight characters without a terminating null, so the length is passed.
    EXPECT_EQ(std::string(member, 8), "PELKAMOD");
    VariableDescriptor d;
    int32_t number = 0;
    ASSERT_EQ(host_ds_find_variable(again, "_CATEGORY_", 10, &number, 0), 0);
    ASSERT_EQ(host_ds_get_variable_info(again, number, &d), 0);
    // Ends the step inside the loop, as the next pass opens the input and creates the same output
    // data set again.
    host::data::end_step(0);
  }
}

TEST_F(OutputSetUp, CategoryTakesTheLabelWidthWhenNoLevelIsFormatted) {
  write("in.csv", "x\n1\n");
  ctx->data = open("in");
  add_other("x", 1);
  finish_spec();
  // Set after finish_spec(), which computes this field itself. With no formatted width, _CATEGORY_
  // has to fall back on label_width, here 11.
  spec.largest_width = 0;
  ctx->label_width = 11;
  ctx->outmodel_data_set = create("model");
  create_outmodel_data_set(ctx);
  ASSERT_TRUE(host::data::close(ctx->outmodel_data_set));
  EXPECT_NE(read("model.csv.meta").find("var._CATEGORY_.length=11"), std::string::npos) << read("model.csv.meta");
}

TEST_F(OutputSetUp, OutmodelRefusals) {
  write("in.csv", "x\n1\n");
  ctx->data = open("in");
  add_other("x", 1);
  finish_spec();
  ctx->outmodel_data_set = create("model");

  // A model with constructed effects cannot be stored.
  spec.effect_count = 1;
  EXPECT_EQ(stop_code([&] { create_outmodel_data_set(ctx); }), kStopDataSetError);
  EXPECT_EQ(messages(), std::vector<std::string>{"372/1142"});
  spec.effect_count = 0;

  // No binding from the host: the step stops with a message instead of
  // leaving a data set without variables.
  SwappedService swap(kTableDataAccess, 130, reinterpret_cast<void*>(&failing_output_binding));
  EXPECT_EQ(stop_code([&] { create_outmodel_data_set(ctx); }), kStopMemoryExhausted);
  EXPECT_NE(errors().find("OUTMODEL= data set WORK.MODEL cannot be defined"), std::string::npos) << log_text();
  // The pointer has to stay null after the stop, so that later code can't take a failed binding
  // for a usable one.
  EXPECT_EQ(ctx->outmodel_binding, nullptr);
}

// The row has at least 14 entries and otherwise one more than the response levels: 2 levels give
// 14, 20 give 21. STRATA adds the level count, 14 + 2 = 16. LACKFIT asks for 2 x levels + 1 if
// that is longer: 41 for 20 levels, 15 for 7, but only 7 for 3 levels, so 14 stays.
TEST_F(OutputSetUp, ChiSquareRowLength) {
  struct Case {
    int32_t levels;
    uint8_t events_trials;
    int32_t strata;
    int32_t lackfit;
    int32_t expected;
  } cases[] = {
      {2, 0, 0, 0, 14},    // binary without STRATA
      {20, 0, 0, 0, 21},   // 20 levels
      {20, 0, 0, 1, 41},   // 20 levels with LACKFIT
      {2, 1, 0, 0, 14},    // events/trials
      {2, 0, 1, 0, 16},    // STRATA adds the response levels
      {7, 0, 0, 1, 15},    // LACKFIT: 2 x 7 + 1 once the row is not longer
      {3, 0, 0, 1, 14},    // LACKFIT with a row already long enough
  };
  for (const Case& c : cases) {
    add_class("y", 1, c.levels);
    finish_spec();
    // Each case appends a variable, so the current one is the last. The pointer is taken anew
    // after finish_spec() because the vector may have moved.
    ctx->response_variable = &spec.classes[spec.class_count - 1];
    ctx->events_trials = c.events_trials;
    ctx->strata_count = c.strata;
    ctx->lackfit_request = c.lackfit;
    EXPECT_EQ(chisq_row_length(ctx), c.expected) << c.levels << " levels";
  }
  // Uses the settings of the last case, whose length is 14, so the loop below reads exactly the
  // allocated entries.
  allocate_chisq_row(ctx);
  const auto* row = reinterpret_cast<const double*>(ctx->chisq_row);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(row[i], 0.0);
}

TEST_F(OutputSetUp, WorkFilesAsRequestedAndAFailedOneStops) {
  write("in.csv", "x\n1\n");
  ctx->data = open("in");
  add_other("x", 1);
  finish_spec();
  // With no option set only the spill file is created; the other pointers have to stay null.
  create_work_files(ctx);
  EXPECT_NE(ctx->spill_file, nullptr);
  EXPECT_EQ(ctx->sort_file, nullptr);
  EXPECT_EQ(ctx->fit_files[0], nullptr);
  EXPECT_EQ(ctx->aggregate_profile_file, nullptr);
  EXPECT_EQ(ctx->roc_file, nullptr);

  ctx->spill_file = nullptr;
  ctx->lackfit_request = 1;
  ctx->aggregate_count = 1;
  ctx->roc_options = 0x10;
  ctx->roc_workfile_switch = 1;
  create_work_files(ctx);
  EXPECT_NE(ctx->sort_file, nullptr);
  EXPECT_NE(ctx->fit_files[0], nullptr);
  EXPECT_NE(ctx->fit_files[1], nullptr);
  EXPECT_NE(ctx->lackfit_block, nullptr);
  EXPECT_NE(ctx->aggregate_profile_file, nullptr);
  EXPECT_NE(ctx->roc_file, nullptr);
  // The switch given as 1 above is turned off by the call that creates the ROC file.
  EXPECT_EQ(ctx->roc_workfile_switch, 0);

  // Odds-ratio limits need their own file and the sort file; CTABLE its
  // classification file.
  ctx->spill_file = ctx->sort_file = nullptr;
  ctx->lackfit_request = 0;
  ctx->aggregate_count = 0;
  ctx->roc_options = 0;
  // A local record is enough here, since the context is not used for limits after this test body
  // ends.
  ClOptions cl{};
  cl.wald_oddsratios = 1;
  ctx->cl_options = &cl;
  ctx->ctable = 1;
  create_work_files(ctx);
  EXPECT_NE(ctx->oddsratio_file, nullptr);
  EXPECT_NE(ctx->sort_file, nullptr);
  EXPECT_NE(ctx->classification_file, nullptr);

  // From here on each utility file creation fails, so the call has to stop with a message naming
  // the file.
  SwappedService swap(kTableDataStatus, 120, reinterpret_cast<void*>(&failing_util_create));
  EXPECT_EQ(stop_code([&] { create_work_files(ctx); }), kStopMemoryExhausted);
  EXPECT_NE(errors().find("observation work file cannot be created"), std::string::npos) << log_text();
}

TEST_F(OutputSetUp, NoprintPreparesEverythingButTheTables) {
  write("in.csv", "y,x\n0,1\n1,2\n");
  ctx->data = open("in");
  add_class("y", 1, 2);
  add_other("x", 2);
  // The function has no CLASS variables and refers to other variable 0, the x added just before.
  add_function("x", {}, {0});
  finish_spec();
  ctx->response_variable = &spec.classes[0];
  ctx->noprint = 1;
  ctx->iplots = 1;
  ctx->selection = 1;
  ctx->details = 1;
  ctx->outmodel_data_set = create("model");
  ASSERT_EQ(stop_code([&] { prepare_outputs(ctx); }), -1) << log_text();
  // Selection and DETAILS are switched on, yet both table pointers must be null under NOPRINT.
  // Work files, rows, the OUTMODEL= binding and the index plot buffers are still needed by the
  // computation and output.
  EXPECT_EQ(ctx->global_score_table, nullptr);
  EXPECT_EQ(ctx->residual_chisq_table, nullptr);
  EXPECT_NE(ctx->spill_file, nullptr);
  EXPECT_NE(ctx->chisq_row, nullptr);
  EXPECT_NE(ctx->observation_statistics_row, nullptr);
  EXPECT_NE(ctx->outmodel_binding, nullptr);
  for (void* buffer : ctx->index_plot_buffers) EXPECT_NE(buffer, nullptr);
  EXPECT_TRUE(errors().empty()) << errors();
}

// The same context goes through three calls, so the order counts: the pointer stays null while no
// profile limits are asked for, stays null under NOPRINT, and is set only when both conditions
// hold. The iteration limit and the singularity criterion then come from the context, alpha and
// plconv from the limit options.
TEST_F(OutputSetUp, ProfileLikelihoodSettingsOnlyWhenPrintingProfileLimits) {
  ClOptions cl{};
  cl.alpha = 0.1;
  cl.plconv = 1e-5;
  ctx->cl_options = &cl;
  ctx->maxiter = 30;
  ctx->singular = 1e-9;
  prepare_profile_settings(ctx);
  EXPECT_EQ(ctx->profile_settings, nullptr);
  cl.profile_any = 1;
  ctx->noprint = 1;
  prepare_profile_settings(ctx);
  EXPECT_EQ(ctx->profile_settings, nullptr);
  ctx->noprint = 0;
  prepare_profile_settings(ctx);
  ASSERT_NE(ctx->profile_settings, nullptr);
  EXPECT_EQ(ctx->profile_settings->maxiter, 30);
  EXPECT_EQ(ctx->profile_settings->singular, 1e-9);
  EXPECT_EQ(ctx->profile_settings->alpha, 0.1);
  EXPECT_EQ(ctx->profile_settings->plconv, 1e-5);
}

}  // namespace
