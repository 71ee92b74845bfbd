// Output data sets carrying the BY variables: the BY-variable buffer bound
// to the input's raw values, and definitions copied by keep list into an
// output written with the current group's values.
#include <cstring>
#include <vector>

#include "host/data/model.h"
#include "host/host.h"
#include "module/frame/output_datasets.h"
#include "tests/data/data_fixture.h"

namespace {

using OutputDataSets = DataTest;

TEST_F(OutputDataSets, ByBufferHoldsRawValuesInByOrder) {
  write("in.csv", "v,name,g\n1,abc,10\n2,de,20\n");
  DataSetObject* in = open("in");
  ASSERT_NE(in, nullptr);
  MemoryPool* pool = g_service_vector->global_pool;
  int32_t by[] = {3, 2};   // numeric g, then the 3-character name
  ByVariableLayout layout;
  build_variable_buffer_layout(in, by, 2, pool, pool, &layout);
  ASSERT_NE(layout.binding, nullptr);
  ASSERT_NE(layout.buffer, nullptr);
  EXPECT_EQ(layout.total_width, 11);
  const struct {
    double g;
    const char* name;
  } rows[] = {{10, "abc"}, {20, "de "}};
  for (const auto& r : rows) {
    ASSERT_TRUE(next(in));
    ASSERT_EQ(host_ds_load_bound_values(layout.binding, nullptr), 0);
    double g;
    std::memcpy(&g, layout.buffer, 8);
    EXPECT_EQ(g, r.g);
    EXPECT_EQ(std::string(layout.buffer + 8, 3), r.name);
  }
  ByVariableLayout none;
  build_variable_buffer_layout(in, nullptr, 0, pool, pool, &none);
  EXPECT_NE(none.binding, nullptr);
  EXPECT_EQ(none.buffer, nullptr);
  EXPECT_EQ(none.binding->count, 0);
}

TEST_F(OutputDataSets, KeepListCopiesDefinitionsAndCarriesTheGroupValues) {
  write("in.csv", "g,x,s\n1,5,a\n1,6,a\n2,7,b\n");
  write("in.csv.meta", "var.x.format=6.2\nvar.x.label=X value\n");
  DataSetObject* in = open("in");
  ASSERT_TRUE(host::data::set_by_variables(in, {{"g", false}}, false));
  DataSetObject* out = create("out");
  OutputBinding* binding = nullptr;
  ASSERT_EQ(host_ds_create_output_binding(out, 3, 32, &binding), 0);
  int32_t keep[] = {-1, 2};   // a negative number stands for its absolute value
  EXPECT_EQ(open_output_with_keep_list(binding, in, keep, 2, 0), 0);
  double total = 0;
  VariableDescriptor d;
  host_ds_init_descriptor(&d);
  d.name = "_TOTAL_";
  d.name_length = 7;
  d.type = kVarNumeric;
  d.length = 8;
  ASSERT_EQ(host_ds_define_variable(binding, &d, 0, &total), 0);
  ASSERT_EQ(host_ds_finish_output_binding(binding), 0);

  // One output row per BY group, written after the group's rows were read:
  // between rows the values are those of the group's first row.
  ASSERT_EQ(host_ds_control(in, kDsControlByGroups), 0);
  MemoryPool* pool = g_service_vector->global_pool;
  int32_t by[] = {1};
  ByVariableLayout layout;
  build_variable_buffer_layout(in, by, 1, pool, pool, &layout);
  std::vector<double> by_values;
  while (host_ds_next_by_group(in)) {
    // The BY values are at hand as soon as the group starts.
    ASSERT_EQ(host_ds_load_bound_values(layout.binding, nullptr), 0);
    double g;
    std::memcpy(&g, layout.buffer, 8);
    by_values.push_back(g);
    total = 0;
    while (next(in)) total += num(in, "x");
    ASSERT_EQ(host_ds_store_bound_values(binding, nullptr), 0);
    ASSERT_EQ(out->operations->write(out), 0);
  }
  ASSERT_EQ(host_ds_close(out, 1), 0);
  EXPECT_EQ(by_values, (std::vector<double>{1, 2}));
  EXPECT_EQ(read("out.csv"), "g,x,_TOTAL_\n1,5,11\n2,7,7\n");
  EXPECT_NE(read("out.csv.meta").find("var.x.format=6.2\nvar.x.label=X value\n"), std::string::npos);

  // A source that asks for marked copies gets the same definitions; the
  // host sees the mark on every copied variable while it copies, and the
  // mark is gone afterwards.
  host::data::set_mark_copies(in, 1);
  DataSetObject* all = create("all");
  ASSERT_EQ(host_ds_create_output_binding(all, 3, 32, &binding), 0);
  EXPECT_EQ(open_output_with_keep_list(binding, in, nullptr, 0, 0), 0);
  EXPECT_EQ(binding->count, 3);
  const host::data::DataSet* copied = host::data::state(all);
  ASSERT_EQ(copied->variables.size(), 3u);
  for (const auto& v : copied->variables) EXPECT_TRUE(v.copied_marked) << v.name;
  for (int32_t number = 1; number <= 3; ++number) {
    ASSERT_EQ(host_ds_get_variable_info(in, number, &d), 0);
    EXPECT_EQ(d.flags & kVarFlagCopyMark, 0);
  }
  // Without the source's request nothing is marked.
  host::data::set_mark_copies(in, 0);
  DataSetObject* plain = create("plain");
  ASSERT_EQ(host_ds_create_output_binding(plain, 3, 32, &binding), 0);
  EXPECT_EQ(open_output_with_keep_list(binding, in, nullptr, 0, 0), 0);
  for (const auto& v : host::data::state(plain)->variables) EXPECT_FALSE(v.copied_marked) << v.name;
}

}  // namespace
