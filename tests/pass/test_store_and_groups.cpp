// BY groups and the observation store: a group without one response level
// drops and renumbers it (in the spill file and the in-memory copy alike),
// both store forms give the same records, the first reader restarts, three
// groups leave no pool behind, a fit work pool left by a failed group is
// destroyed, and the faults of the store and the column map stop or end the
// group with a message.
#include <gtest/gtest.h>

#include <cmath>

#include "host/host.h"
#include "host/pool/pool.h"
#include "module/data/group_cleanup.h"
#include "module/data/level_maps.h"
#include "module/data/observation_store.h"
#include "module/frame/host_access.h"
#include "module/model/parameter_names.h"
#include "platform/dataset.h"
#include "tests/pass/pass_fixture.h"
#include "module/data/pass_fields.h"
#include "module/data/fit_fields.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"

namespace {

using host::output::Block;
using pass_test::column;
using Records = std::vector<std::vector<double>>;

// Group 2 has no usable observation with y = b (its weight is 0).
const char* kGroups =
    "grp,y,x,g,w\n"
    "1,a,1,p,1\n1,b,2,q,1\n1,c,3,p,1\n1,a,4,q,1\n"
    "2,a,5,p,1\n2,b,9,p,0\n2,c,6,q,1\n2,a,7,p,1\n2,c,8,q,1\n"
    "3,b,1,q,1\n3,c,2,p,1\n3,a,3,q,1\n3,b,4,p,2\n";

pass_test::Model group_model() {
  pass_test::Model m;
  m.response = "y";
  m.classes = {"g"};
  m.continuous = {"x"};
  m.effects = {{"x"}, {"g"}};
  m.by = {"grp"};
  m.weight = "w";
  return m;
}

// Records of every group, in memory or (on disk) through the spill file.
std::vector<Records> all_groups(bool on_disk, std::vector<int32_t>* forms = nullptr, bool multipass = false) {
  pass_test::PassRun run(kGroups, group_model());
  run.c()->data_on_disk = on_disk;
  run.c()->multipass = multipass;
  std::vector<Records> out;
  while (run.next_group()) {
    EXPECT_EQ(run.pass(), 0);
    if (forms) forms->push_back(run.c()->pass->store_form);
    if (multipass) {
      EXPECT_EQ(run.c()->spill_file->size, 0);  // never written
    }
    out.push_back(run.records());
    // The first reader starts the pass again at record 0.
    EXPECT_EQ(run.records(2), out.back());
    run.end_group();
  }
  return out;
}

TEST(PassStore, MemoryAndSpillFileGiveTheSameRecords) {
  std::vector<int32_t> memory_forms, disk_forms;
  const auto memory = all_groups(false, &memory_forms);
  const auto disk = all_groups(true, &disk_forms);
  EXPECT_EQ(memory_forms, (std::vector<int32_t>{1, 1, 1}));
  EXPECT_EQ(disk_forms, (std::vector<int32_t>{2, 2, 2}));
  ASSERT_EQ(memory.size(), 3u);
  EXPECT_EQ(memory, disk);
  // MULTIPASS re-reads the input: the same records, renumbered levels too.
  std::vector<int32_t> reread_forms;
  EXPECT_EQ(all_groups(false, &reread_forms, true), memory);
  EXPECT_EQ(reread_forms, (std::vector<int32_t>{3, 3, 3}));
  // Group 2 keeps a and c, renumbered 0 and 1, in input order.
  ASSERT_EQ(memory[1].size(), 4u);
  std::vector<double> levels;
  for (const auto& r : memory[1]) levels.push_back(r[r.size() - 1]);
  EXPECT_EQ(levels, (std::vector<double>{0, 1, 0, 1}));
  // Group 3 starts again from all three levels: b is level 1.
  EXPECT_EQ(memory[2][0].back(), 1);
}

TEST(PassGroups, MissingResponseLevelIsDroppedAndListed) {
  pass_test::PassRun run(kGroups, group_model());
  std::vector<int32_t> intercepts;
  while (run.next_group()) {
    ASSERT_EQ(run.pass(), 0);
    intercepts.push_back(run.c()->intercept_count);
    if (run.c()->by_group_counter++ == 1) {
      EXPECT_EQ(run.c()->pass->level_index_map[0], 0);
      EXPECT_EQ(run.c()->pass->level_index_map[1], -1);
      EXPECT_EQ(run.c()->pass->level_index_map[2], 1);
      EXPECT_EQ(run.c()->fit->level_count, 2);
    }
    run.end_group();
  }
  EXPECT_EQ(intercepts, (std::vector<int32_t>{2, 1, 2}));
  auto profiles = pass_test::blocks("ResponseProfile");
  ASSERT_EQ(profiles.size(), 3u);
  const Block& p = *profiles[1];
  ASSERT_EQ(p.rows.size(), 3u);
  const size_t ov = static_cast<size_t>(column(p, "OrderedValue")), out = static_cast<size_t>(column(p, "Outcome")),
               count = static_cast<size_t>(column(p, "Count"));
  EXPECT_EQ(p.rows[0][ov].as_number(), 1);
  EXPECT_EQ(p.rows[1][ov].as_number(), 2);
  EXPECT_EQ(p.rows[1][out].as_text().substr(0, 1), "c");
  EXPECT_EQ(p.rows[2][ov].as_number(), -1);
  EXPECT_EQ(p.rows[2][out].as_text().substr(0, 1), "b");
  EXPECT_EQ(host::output::missing_class(p.rows[2][count].number), '.');
  bool note = false;
  for (const Block& b : host::output::emitted_blocks())
    note |= b.kind == Block::kNote && b.text.find("1 observation with a response value outside") != std::string::npos;
  EXPECT_TRUE(note);
}

TEST(PassGroups, ThreeGroupsLeaveNoPoolBehind) {
  pass_test::PassRun run(kGroups, group_model());
  const int64_t baseline = host::pool::live_pools();
  MemoryPool* global = g_service_vector->global_pool;
  const int64_t global_blocks = host::pool::live_blocks(global);
  const int64_t step_blocks = host::pool::live_blocks(run.c()->step_pool2);
  int32_t groups = 0;
  while (run.next_group()) {
    ASSERT_EQ(run.pass(), 0);
    EXPECT_GT(host::pool::live_pools(), baseline);
    run.end_group();
    EXPECT_EQ(host::pool::live_pools(), baseline);
    EXPECT_EQ(host::pool::live_blocks(global), global_blocks);
    EXPECT_EQ(host::pool::live_blocks(run.c()->step_pool2), step_blocks);
    EXPECT_EQ(run.c()->by_pool, nullptr);
    EXPECT_EQ(run.c()->fit_pool, nullptr);
    EXPECT_EQ(run.c()->fit->status_block, nullptr);
    EXPECT_EQ(run.c()->memory_observations, nullptr);
    ++groups;
  }
  EXPECT_EQ(groups, 3);
}

TEST(PassGroups, FitPoolOfAFailedGroupIsDestroyed) {
  // Group 1 has no usable weight: its pass fails after the layout made the
  // fit work pool, and the entry releases only the group's resources.
  pass_test::Model m = group_model();
  m.weight = "w";
  pass_test::PassRun run("grp,y,x,g,w\n1,a,1,p,0\n1,b,2,q,0\n2,a,3,p,1\n2,b,4,q,1\n", m);
  const int64_t baseline = host::pool::live_pools();
  ASSERT_TRUE(run.next_group());
  EXPECT_EQ(run.pass(), 108);
  release_by_group_resources(run.c());
  EXPECT_EQ(host::pool::live_pools(), baseline + 1);  // the fit work pool survived
  ASSERT_TRUE(run.next_group());
  EXPECT_EQ(run.pass(), 0);
  EXPECT_EQ(host::pool::live_pools(), baseline + 2);  // the group pool and one fit work pool
  run.end_group();
  EXPECT_EQ(host::pool::live_pools(), baseline);
}

TEST(PassStore, SpillFileReadErrorStopsTheStep) {
  pass_test::PassRun run(kGroups, group_model());
  run.c()->data_on_disk = 1;
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  // The host claims one more record than the file holds: that read fails
  // with a status other than the end of the file.
  run.c()->spill_file->size += run.c()->record_bytes;
  int32_t code = 0;
  try {
    run.records();
  } catch (const host::StepStop& stop) {
    code = stop.code;
  }
  EXPECT_EQ(code, 112);
  bool message = false;
  for (const auto& t : pass_test::log_texts()) message |= t.find("observation work file failed") != std::string::npos;
  EXPECT_TRUE(message);
}

TEST(PassStore, FailedOptionalBlockFallsBackToTheSpillFile) {
  pass_test::PassRun run(kGroups, group_model());
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  ProcedureContext* c = run.c();
  ASSERT_EQ(c->pass->store_form, 1);
  const Records memory = run.records();
  c->observations_in_memory = 0;
  c->memory_observations = nullptr;
  host::pool::fail_allocation_after(1);
  install_observation_store(c);
  host::pool::fail_allocation_after(0);
  EXPECT_EQ(c->pass->store_form, 2);
  EXPECT_EQ(host::pool::alloc_failed(), 0);  // the failed request was cleared
  EXPECT_EQ(run.records(), memory);
  EXPECT_EQ(c->worst_status, 0);
}

TEST(PassStore, SizeCheckUsesTheSizeRequestedIn64Bits) {
  pass_test::PassRun run(kGroups, group_model());
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  ProcedureContext* c = run.c();
  // 2^28 records of 40 bytes would need 10 GiB: a 32-bit product would wrap
  // to a small size; the store must fall back to the spill file instead.
  c->observations_in_memory = 0;
  c->memory_observations = nullptr;
  c->pass->stored = 268435456.0;
  c->record_bytes = 40;
  install_observation_store(c);
  EXPECT_EQ(c->pass->store_form, 2);
  EXPECT_EQ(c->memory_observations, nullptr);
  EXPECT_EQ(c->read_first, &first_utility_observation);
}

TEST(PassGroups, GroupColumnsTakeTheStepNamesOrEndTheGroup) {
  // g has levels p, q, r in the whole input (reference r) but only p and q
  // in group 1 (reference q): the group's one column p is the step's first
  // g column.
  pass_test::Model m = group_model();
  m.weight.clear();
  pass_test::PassRun run("grp,y,x,g\n1,a,1,p\n1,b,2,q\n1,a,3,p\n1,b,4,q\n2,a,1,r\n2,b,2,p\n2,a,3,q\n2,b,4,r\n", m);
  std::string texts[] = {"Intercept", "x", "g p", "g q"};
  ParameterText step_names[4];
  for (int i = 0; i < 4; ++i) step_names[i] = {static_cast<int64_t>(texts[i].size()), texts[i].data()};
  ProcedureContext* c = run.c();
  c->parameter_names = step_names;
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  ASSERT_EQ(c->parameter_count, 3);
  ASSERT_EQ(c->pass->group_name_count, 3);
  auto* names = static_cast<ParameterNameRecord*>(c->pass->group_names);
  EXPECT_EQ(std::string(names[2].text, static_cast<size_t>(names[2].length)), "g p");
  EXPECT_EQ(std::string(names[1].text, static_cast<size_t>(names[1].length)), "x");
  // The same group with a level the step's layout does not have: its column
  // matches nothing, and the group ends instead of shifting the names.
  DesignVariable& g = c->design->spec->classes[1];
  ASSERT_EQ(g.level_count, 2);
  const char saved = g.level_texts[0][0];
  g.level_texts[0][0] = 'z';
  EXPECT_EQ(build_design_column_map(c), -3);
  g.level_texts[0][0] = saved;
  bool message = false;
  for (const auto& t : pass_test::log_texts()) message |= t.find("matches no column") != std::string::npos;
  EXPECT_TRUE(message);
  c->parameter_names = nullptr;
}

}  // namespace
