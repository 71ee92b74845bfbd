// The output-object protocol: method lookup through the class chain, the
// status of an unserved key and the stop it leads to, and the host's
// refusal of messages that are out of order or carry unusable items.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "host/host.h"
#include "host/options/options.h"
#include "host/output/output.h"
#include "host/output/report.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "tests/support/host_fixture.h"

namespace {

// ---- lookup over hand-made classes (no host involved) ----------------------

int32_t g_called = 0;
int32_t op_child(OutputObject*, void*, int32_t word, int32_t, OutputAttribute*) { return g_called = 1000 + word; }
int32_t op_parent(OutputObject*, void*, int32_t word, int32_t, OutputAttribute*) { return g_called = 2000 + word; }

struct HandClasses {
  OutputOperation child_op{op_child, nullptr, 7, 0};
  OutputOperation parent_op{op_parent, nullptr, 9, 0};
  // Keys 5 and 13 share bucket 5 under mask 7: the chain must be walked.
  OutputMethodEntry child_13{nullptr, nullptr, &child_op, 13, 0};
  OutputMethodEntry child_5{&child_13, nullptr, &child_op, 5, 0};
  OutputMethodEntry parent_21{nullptr, nullptr, &parent_op, 21, 0};
  OutputMethodEntry* child_buckets[8] = {};
  OutputMethodEntry* parent_buckets[8] = {};
  ObjectClassTable parent{};
  ObjectClassTable child{};
  HandClasses() {
    child_buckets[5] = &child_5;
    parent_buckets[21 & 7] = &parent_21;
    parent.buckets = parent_buckets;
    parent.bucket_mask = 7;
    child.parent = &parent;
    child.buckets = child_buckets;
    child.bucket_mask = 7;
  }
};

struct LookupCase {
  const char* name;
  bool explicit_parent_class;
  int32_t key;
  int32_t expected;
};

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, FindsTheFirstClassOnTheChainThatServesTheKey) {
  HandClasses c;
  OutputObject object{&c.child};
  const LookupCase& k = GetParam();
  int32_t rc = invoke_object_method(&object, k.explicit_parent_class ? &c.parent : nullptr, k.key, 0, nullptr);
  EXPECT_EQ(rc, k.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Lookup,
    ::testing::Values(LookupCase{"own_class_first_in_chain", false, 5, 1007},
                      LookupCase{"own_class_second_in_chain", false, 13, 1007},
                      LookupCase{"only_in_parent", false, 21, 2009},
                      LookupCase{"same_bucket_other_key", false, 29, kOutputNoOperation},
                      LookupCase{"in_no_class", false, 4660, kOutputNoOperation},
                      LookupCase{"explicit_class_skips_own", true, 5, kOutputNoOperation},
                      LookupCase{"explicit_class_serves", true, 21, 2009}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lookup, UnservedKeyIsNegativeAsA32BitStatus) { EXPECT_LT(kOutputNoOperation, 0); }

// ---- the host's classes ----------------------------------------------------

class HostOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::output::reset_run();
    host::output::set_listing_enabled(false);
    int32_t manager_status = -1;
    manager_ = qor_test::create_output_manager(area_, &manager_status);
    ASSERT_EQ(manager_status, 0);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override { host::output::reset_run(); }

  OutputObject* create(OutputObject* parent, const char* kind, const char* name) {
    OutputAttribute it[6];
    item_counted_text(&it[0], ATTR_FAMILY, "ulk", 3);
    item_counted_text(&it[1], ATTR_KIND, kind, static_cast<int64_t>(std::strlen(kind)));
    item_object(&it[2], ATTR_NEW_OBJECT, nullptr);
    item_int(&it[3], ATTR_TAG_148, -1);
    item_host_string(&it[4], ATTR_NAME, host_make_string(name, -1));
    item_host_string(&it[5], ATTR_LABEL, host_make_string(name, -1));
    last_rc_ = invoke_object_method(parent, nullptr, MSG_CREATE_OBJECT, 6, it);
    return it[2].value.object;
  }

  // One integer column "N" bound to *n, and the end of the columns.
  static int32_t add_integer_column(OutputObject* table, int32_t* n) {
    OutputAttribute col[3];
    item_int(&col[0], ATTR_COLUMN_TYPE, COLUMN_INTEGER);
    item_host_string(&col[1], ATTR_NAME, host_make_string("N", -1));
    item_bound(&col[2], ATTR_BOUND_ADDRESS, n);
    const int32_t rc = send_object_message(table, MSG_ADD_COLUMN, 3, col);
    return rc != 0 ? rc : send_object_message(table, MSG_END_COLUMNS, 0, nullptr);
  }

  alignas(8) unsigned char area_[64] = {};
  OutputObject* manager_ = nullptr;
  int32_t last_rc_ = 0;
};

TEST_F(HostOutput, GroupIsServedThroughItsParentClass) {
  OutputAttribute it[4];
  item_host_string(&it[0], ATTR_NAME, host_make_string("Itprint", -1));
  item_host_string(&it[1], ATTR_LABEL, host_make_label_string(0, 154));
  item_int_high(&it[2], 435, 0);
  item_object(&it[3], ATTR_NEW_OBJECT, nullptr);
  ASSERT_EQ(send_object_message(manager_, MSG_OPEN_GROUP, 4, it), 0);
  OutputObject* group = it[3].value.object;
  ASSERT_NE(group, nullptr);
  // The group's own class has no note operation; its parent (the manager's) has.
  bool own = false;
  for (int b = 0; b < 8; ++b)
    for (auto* e = group->object_class->buckets[b]; e; e = e->next) own = own || e->key == MSG_ADD_NOTE;
  EXPECT_FALSE(own);
  OutputAttribute note[3];
  item_int(&note[0], ATTR_LINE_KIND, 1);
  item_char(&note[1], ATTR_JUSTIFY, 'l');
  item_host_string(&note[2], ATTR_TEXT, host_make_string("inside the group", -1));
  EXPECT_EQ(invoke_object_method(group, nullptr, MSG_ADD_NOTE, 3, note), 0);
  const auto& blocks = host::output::emitted_blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text, "inside the group");
  EXPECT_EQ(blocks[0].path, std::vector<std::string>{"Itprint"});
}

TEST_F(HostOutput, UnservedKeyStopsTheStepWith120) {
  OutputObject* factoid = create(manager_, "factoid", "F");
  // A factoid has no column operation anywhere on its chain.
  OutputAttribute it[1];
  item_int(&it[0], ATTR_COLUMN_TYPE, 5);
  EXPECT_EQ(invoke_object_method(factoid, nullptr, MSG_ADD_COLUMN, 1, it), kOutputNoOperation);
  try {
    send_object_message(factoid, MSG_ADD_COLUMN, 1, it);
    FAIL() << "the step was not stopped";
  } catch (const host::StepStop& stop) {
    EXPECT_EQ(stop.code, 120);
  }
}

TEST(StatusCheck, ToleratedStatusReturnsAndOthersStop) {
  qor_test::install_host();
  const int32_t tolerated = static_cast<int32_t>(0x80000000u | (0x3Fu << 11) | 0x35u);
  EXPECT_NO_THROW(check_host_status(tolerated));
  EXPECT_THROW(check_host_status(kOutputNoOperation), host::StepStop);
}

// Messages the host refuses: each gives a negative status (and an ERROR in
// the log) instead of a crash or a silently wrong table.
TEST_F(HostOutput, RefusesMessagesOutOfOrderOrWithUnusableItems) {
  OutputObject* table = create(manager_, "data", "T");
  double x = 1;
  OutputAttribute col[3];
  item_int(&col[0], ATTR_COLUMN_TYPE, COLUMN_NUMBER);
  item_host_string(&col[1], ATTR_NAME, host_make_string("X", -1));
  // No bound address.
  EXPECT_EQ(invoke_object_method(table, nullptr, MSG_ADD_COLUMN, 2, col), kOutputBadItems);
  // A text column without a width.
  item_int(&col[0], ATTR_COLUMN_TYPE, COLUMN_TEXT);
  item_bound(&col[2], ATTR_BOUND_ADDRESS, &x);
  EXPECT_EQ(invoke_object_method(table, nullptr, MSG_ADD_COLUMN, 3, col), kOutputBadItems);
  // A row before the columns are ended.
  EXPECT_EQ(invoke_object_method(table, nullptr, MSG_ADD_ROW, 0, nullptr), kOutputBadState);
  item_int(&col[0], ATTR_COLUMN_TYPE, COLUMN_NUMBER);
  EXPECT_EQ(invoke_object_method(table, nullptr, MSG_ADD_COLUMN, 3, col), 0);
  EXPECT_EQ(invoke_object_method(table, nullptr, MSG_END_COLUMNS, 0, nullptr), 0);
  EXPECT_EQ(invoke_object_method(table, nullptr, MSG_ADD_COLUMN, 3, col), kOutputBadState);
  // Finishing with something that is not an output handle.
  OutputAttribute fin[1];
  item_object(&fin[0], 0, table);
  EXPECT_EQ(invoke_object_method(manager_, nullptr, MSG_FINISH_OUTPUT, 1, fin), kOutputBadItems);
  // An unknown object kind.
  EXPECT_EQ(create(manager_, "gadget", "G"), nullptr);
  EXPECT_EQ(last_rc_, kOutputBadItems);
  // A released object no longer takes messages.
  EXPECT_EQ(release_output_object(table), 0);
  EXPECT_EQ(invoke_object_method(table, nullptr, MSG_ADD_ROW, 0, nullptr), kOutputBadState);
}

TEST_F(HostOutput, RowsWithoutAStartedOutputAreKept) {
  OutputObject* table = create(manager_, "data", "Loose");
  int32_t n = 0;
  ASSERT_EQ(add_integer_column(table, &n), 0);
  n = 4;
  ASSERT_EQ(send_object_message(table, MSG_ADD_ROW, 0, nullptr), 0);
  EXPECT_TRUE(host::output::emitted_blocks().empty());
  // Releasing the table finishes its output rather than losing the row.
  ASSERT_EQ(release_output_object(table), 0);
  ASSERT_EQ(host::output::emitted_blocks().size(), 1u);
  EXPECT_EQ(host::output::emitted_blocks()[0].rows[0][0].integer, 4);
}

// Many BY groups, each a group holding a table whose output is started,
// filled and finished, then released: the records the host holds stay
// bounded instead of growing with every group, every row reaches the
// output, and the first group's objects still refuse messages at the end
// (a second finish of its handle does nothing).
TEST_F(HostOutput, RecordsOfFinishedGroupsAreGivenBack) {
  const int kGroups = 600;
  OutputObject* first_table = nullptr;
  OutputObject* first_handle = nullptr;
  int32_t n = 0;
  int64_t peak_after_ten = 0;
  for (int g = 0; g < kGroups; ++g) {
    OutputAttribute open[3];
    item_host_string(&open[0], ATTR_NAME, host_make_string("ByGroup", -1));
    item_host_string(&open[1], ATTR_LABEL, host_make_string("ByGroup", -1));
    item_object(&open[2], ATTR_NEW_OBJECT, nullptr);
    ASSERT_EQ(send_object_message(manager_, MSG_OPEN_GROUP, 3, open), 0);
    OutputObject* group = open[2].value.object;
    OutputObject* table = create(group, "data", "T");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(add_integer_column(table, &n), 0);
    OutputAttribute start[1];
    item_object(&start[0], 0, nullptr);
    ASSERT_EQ(send_object_message(table, MSG_START_OUTPUT, 1, start), 0);
    OutputObject* handle = start[0].value.object;
    n = g;
    ASSERT_EQ(send_object_message(table, MSG_ADD_ROW, 0, nullptr), 0);
    OutputAttribute fin[1];
    item_object(&fin[0], 0, handle);
    ASSERT_EQ(send_object_message(manager_, MSG_FINISH_OUTPUT, 1, fin), 0);
    ASSERT_EQ(release_output_object(table), 0);
    ASSERT_EQ(release_output_object(group), 0);
    if (g == 0) first_table = table, first_handle = handle;
    if (g == 9) peak_after_ten = host::output::peak_held_object_records();
  }
  EXPECT_LE(host::output::peak_held_object_records(), peak_after_ten + 200);
  const auto& blocks = host::output::emitted_blocks();
  ASSERT_EQ(blocks.size(), static_cast<size_t>(kGroups));
  EXPECT_EQ(blocks.back().rows[0][0].integer, kGroups - 1);
  EXPECT_EQ(invoke_object_method(first_table, nullptr, MSG_ADD_ROW, 0, nullptr), kOutputBadState);
  OutputAttribute fin[1];
  item_object(&fin[0], 0, first_handle);
  EXPECT_EQ(invoke_object_method(manager_, nullptr, MSG_FINISH_OUTPUT, 1, fin), 0);
  EXPECT_EQ(host::output::emitted_blocks().size(), static_cast<size_t>(kGroups));
}

// A BY group whose analysis was abandoned part way: an output finished
// before the mark is kept; the outputs in the making since then (a started
// table, a table with a row and no started output, a factoid) are never
// emitted, not even when their objects are released later, and a group
// opened since then is closed, so the next output lies outside it.
TEST_F(HostOutput, AnAbandonedGroupsUnfinishedOutputsAreDropped) {
  int32_t n = 1;
  auto open_group = [&](const char* name) {
    OutputAttribute open[3];
    item_host_string(&open[0], ATTR_NAME, host_make_string(name, -1));
    item_host_string(&open[1], ATTR_LABEL, host_make_string(name, -1));
    item_object(&open[2], ATTR_NEW_OBJECT, nullptr);
    EXPECT_EQ(send_object_message(manager_, MSG_OPEN_GROUP, 3, open), 0);
    return open[2].value.object;
  };
  auto table_with_row = [&](const char* name) {
    OutputObject* t = create(manager_, "data", name);
    EXPECT_EQ(add_integer_column(t, &n), 0);
    EXPECT_EQ(send_object_message(t, MSG_ADD_ROW, 0, nullptr), 0);
    return t;
  };
  OutputObject* before = table_with_row("Before");
  ASSERT_EQ(release_output_object(before), 0);
  host::output::mark_group_objects();
  open_group("Itprint");
  OutputObject* started = create(manager_, "data", "Started");
  ASSERT_EQ(add_integer_column(started, &n), 0);
  OutputAttribute start[1];
  item_object(&start[0], 0, nullptr);
  ASSERT_EQ(send_object_message(started, MSG_START_OUTPUT, 1, start), 0);
  ASSERT_EQ(send_object_message(started, MSG_ADD_ROW, 0, nullptr), 0);
  OutputObject* loose = table_with_row("Loose");
  OutputObject* factoid = create(manager_, "factoid", "Fact");
  host::output::drop_group_objects();
  ASSERT_EQ(release_output_object(started), 0);
  ASSERT_EQ(release_output_object(loose), 0);
  ASSERT_EQ(release_output_object(factoid), 0);
  OutputObject* after = table_with_row("After");
  ASSERT_EQ(release_output_object(after), 0);
  host::output::release_all_objects();
  const auto& blocks = host::output::emitted_blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].name, "Before");
  EXPECT_EQ(blocks[1].name, "After");
  EXPECT_TRUE(blocks[1].path.empty());
}

TEST_F(HostOutput, AssociativeArrayCreatesAbsentRecordsOnce) {
  OutputObject* a = create(manager_, "AssociativeArray", "Strata");
  OutputAttribute it[2];
  item_double(&it[0], 0, 3.0);
  set_item(&it[1], 0, ITEM_POINTER);
  ASSERT_EQ(send_object_message(a, MSG_FIND_KEY, 2, it), 0);
  void* first = it[1].value.pointer;
  ASSERT_NE(first, nullptr);
  static_cast<int32_t*>(first)[0] = 17;
  set_item(&it[1], 0, ITEM_POINTER);
  ASSERT_EQ(send_object_message(a, MSG_FIND_KEY, 2, it), 0);
  EXPECT_EQ(it[1].value.pointer, first);
  EXPECT_EQ(static_cast<int32_t*>(it[1].value.pointer)[0], 17);
}

// The graphics switch: on unless the system option GRAPHICS=OFF is given.
TEST_F(HostOutput, GraphicsQueryFollowsTheGraphicsOption) {
  ObjectClassTable* cls = manager_->object_class;
  ASSERT_NE(cls->query, nullptr);
  for (const char* value : {"ON", "OFF"}) {
    host::options::set("GRAPHICS", value);
    OutputAttribute it[1];
    item_int_high(&it[0], ATTR_GRAPHICS_ENABLED, 99);
    EXPECT_EQ(cls->query(manager_, cls->query_data, 2, 1, it), 0);
    int32_t at12;
    std::memcpy(&at12, reinterpret_cast<unsigned char*>(&it[0]) + 12, sizeof at12);
    EXPECT_EQ(at12, std::string(value) == "ON" ? 1 : 0) << value;
  }
  host::options::reset_to_defaults();
}

}  // namespace
