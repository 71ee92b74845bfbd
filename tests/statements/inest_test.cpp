// Binding of an INEST= data set to one starting value per parameter: the
// _TYPE_ field, parameters without a variable (missing, with a note), the
// "Intercept1" fallback and the first parameter skipped under NOINT.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/data/datasets.h"
#include "host/data/libraries.h"
#include "host/host.h"
#include "host/log/log.h"
#include "module/frame/host_access.h"
#include "module/frame/roc_request.h"
#include "module/statements/model_setup.h"
#include "module/model/parameter_names.h"
#include "tests/support/host_fixture.h"
#include "module/model/design_object.h"
#include "tests/support/test_context.h"

namespace {

// Each test writes a small CSV data set, binds it as INEST= through bind(), reads one row and
// loads it, then checks the start values in record_. The order matters: bind() builds the record
// with its binding, next_row() makes a row current, and only then can host_ds_load_bound_values
// fill record_.values. The context points into the fixture's own spec_, record_ and texts_, so
// these are members and not locals of the helpers.
class Inest : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::log::clear_entries();
    work_ = qor_test::make_temp_dir();
    host::set_work_dir(work_);
    context_.step_pool = create_pool_or_stop(0x1002);
    context_.design->spec = &spec_;
  }
  void TearDown() override {
    host_destroy_pool(context_.step_pool);
    // The directory is removed last, after the step has ended, because the data sets opened by
    // open() are read from files inside it.
    host::data::end_step(0);
    std::filesystem::remove_all(work_);
  }
  DataSetObject* open(const std::string& name, const std::string& csv) {
    qor_test::write_file(work_ + "/" + name + ".csv", csv);
    DataSetOpenRequest request{};
    request.name = name.c_str();
    request.name_length = -1;
    request.mode = kOpenInput;
    DataSetObject* ds = nullptr;
    return host_ds_open(&ds, &request) == 0 ? ds : nullptr;
  }
  // Storing the fetched row in current_row is what makes it the row of the data set for the load
  // that follows; a failed fetch leaves the former row in place.
  bool next_row(DataSetObject* ds) {
    DataSetReadRequest request{};
    request.data_set = ds;
    request.operation = kReadOpNext;
    request.flags = kReadCountRow;
    if (ds->operations->fetch(&request) != 0) return false;
    ds->current_row = request.row;
    return ds->current_row != nullptr;
  }
  // A logit model with two levels and the given parameter names.
  void bind(DataSetObject* ds, std::vector<std::string> names) {
    // texts_ holds bare pointers into the strings of names_, so names_ is filled first and must
    // not change until the next bind().
    names_ = std::move(names);
    texts_.clear();
    for (auto& n : names_) texts_.push_back({static_cast<int64_t>(n.size()), n.data()});
    context_.parameter_names = texts_.data();
    context_.parameter_count = static_cast<int32_t>(texts_.size());
    context_.response_level_count = 2;
    // The first name is the intercept and has no design column: three names give total_columns 2.
    spec_.total_columns = static_cast<int32_t>(names_.size()) - 1;
    // A fresh record lets a test bind twice without values of the first binding showing up in the
    // second.
    record_ = InestRecord{};
    record_.data_set = ds;
    context_.inest = &record_;
    context_.start_source = 1;
    try {
      bind_inest_variables(&context_);
    } catch (const host::StepStop& stop) {
      std::string log;
      for (const auto& e : host::log::entries()) log += e.text + "\n";
      // FAIL() returns from bind() only, so the calling test runs on after the failure is
      // recorded; the log text tells which message came with the stop.
      FAIL() << "stopped with " << stop.code << "\n" << log;
    }
  }
  bool logged(int32_t number) const {
    for (const auto& e : host::log::entries())
      if (e.catalogue == 372 && e.number == number) return true;
    return false;
  }

  std::string work_;
  // Declared before context_, which refers to the object owned here; members are initialized in
  // order of declaration.
  TestContextPtr owned_context_ = make_test_context();
  ProcedureContext& context_ = *owned_context_;
  DesignSpec spec_{};
  InestRecord record_{};
  std::vector<std::string> names_;
  std::vector<ParameterText> texts_;
};

TEST_F(Inest, BindsParametersByNameAndLeavesTheRestMissing) {
  DataSetObject* ds = open("est", "_TYPE_,Intercept,x1\nPARMS,0.5,2\n");
  ASSERT_NE(ds, nullptr);
  bind(ds, {"Intercept", "x1", "x2"});
  EXPECT_EQ(record_.type_present, 1);
  EXPECT_EQ(record_.intercept_count, 1);
  EXPECT_EQ(record_.slope_count, 2);
  // Values lie in parameter order, the intercept first, so with one intercept the slopes begin at
  // index 1.
  EXPECT_EQ(record_.slopes, record_.values + 1);
  EXPECT_TRUE(logged(653));  // x2 has no variable
  ASSERT_TRUE(next_row(ds));
  ASSERT_EQ(host_ds_load_bound_values(record_.binding, nullptr), 0);
  EXPECT_EQ(std::string(record_.type_value, 5), "PARMS");
  EXPECT_EQ(record_.values[0], 0.5);
  EXPECT_EQ(record_.values[1], 2);
  // The missing value is a NaN, which compares unequal even to itself, so its bit pattern is
  // compared instead.
  EXPECT_EQ(std::bit_cast<uint64_t>(record_.values[2]), 0xFFFFD10000000000ULL);
}

TEST_F(Inest, InterceptOneStandsInForTheFirstName) {
  DataSetObject* ds = open("est2", "Intercept1,x1\n-1,3\n");
  ASSERT_NE(ds, nullptr);
  // The data set has no Intercept_1, only Intercept1. The value -1 in slot 0 and the absence of
  // message 653 show that the fallback was taken.
  bind(ds, {"Intercept_1", "x1"});
  EXPECT_EQ(record_.type_present, 0);
  EXPECT_FALSE(logged(653));
  ASSERT_TRUE(next_row(ds));
  ASSERT_EQ(host_ds_load_bound_values(record_.binding, nullptr), 0);
  EXPECT_EQ(record_.values[0], -1);
  EXPECT_EQ(record_.values[1], 3);
}

TEST_F(Inest, NointWithoutRocLeavesTheFirstParameterUnbound) {
  DataSetObject* ds = open("est3", "x1\n3\n");
  ASSERT_NE(ds, nullptr);
  context_.noint = 1;
  bind(ds, {"Intercept", "x1"});
  // The data set has no Intercept variable either, yet no note is due, since the parameter is
  // skipped and not looked for in vain. Its slot stays missing and x1 keeps index 1.
  EXPECT_FALSE(logged(653));
  ASSERT_TRUE(next_row(ds));
  ASSERT_EQ(host_ds_load_bound_values(record_.binding, nullptr), 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(record_.values[0]), 0xFFFFD10000000000ULL);
  EXPECT_EQ(record_.values[1], 3);
}

// Under NOINT the first parameter is bound only for a ROC request that refits
// a sub-model with an intercept; a request with its own NOINT or a PRED=
// variable does not need it.
TEST_F(Inest, NointBindsTheFirstParameterOnlyForARocRefitWithAnIntercept) {
  DataSetObject* ds = open("est4", "Intercept,x1\n0.5,3\n");
  ASSERT_NE(ds, nullptr);
  context_.noint = 1;
  RocRequest own_noint{}, with_pred{}, refit{};
  own_noint.noint = 1;
  with_pred.pred_given = 1;
  // The chain first holds only requests that need no intercept. The data set does have
  // Intercept=0.5, so a missing value proves that the variable was left unbound.
  own_noint.next = &with_pred;
  context_.roc_requests = &own_noint;
  bind(ds, {"Intercept", "x1"});
  ASSERT_TRUE(next_row(ds));
  ASSERT_EQ(host_ds_load_bound_values(record_.binding, nullptr), 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(record_.values[0]), 0xFFFFD10000000000ULL);
  // Adding one plain request at the end of the chain is enough to bind the parameter. The row read
  // before is still current, so the second load needs no new fetch.
  with_pred.next = &refit;
  bind(ds, {"Intercept", "x1"});
  ASSERT_EQ(host_ds_load_bound_values(record_.binding, nullptr), 0);
  EXPECT_EQ(record_.values[0], 0.5);
  // The requests are locals of this test while the context lives on into TearDown, so the pointer
  // is cleared here.
  context_.roc_requests = nullptr;
}

}  // namespace
