// The procedure run in this process: clean-up on every path with every pool
// released, the BY-group loop, the Timing factoid, NAMELEN= reaching the
// effect-list state, and the statement capture handed to a post-fitting
// bridge (a stand-in bridge installed in the extension services).
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/json_reader.h"
#include "host/data/datasets.h"
#include "host/host.h"
#include "host/log/log.h"
#include "host/output/output.h"
#include "host/output/report.h"
#include "host/pool/pool.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "module/statements/statements.h"
#include "module/model/effect_term.h"
#include "platform/exact_bridge.h"
#include "tests/statements/run/run_support.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_context.h"

namespace host {
HostProcedureRecord* procedure_record();
}

namespace {

using run_test::LogEntry;

const std::map<std::string, std::string> kFiles = {
    {"a.csv", "y,x,g\n1,2,1\n0,3,1\n1,4,2\n0,1,2\n"},
    {"empty.csv", "y,x,g\n"},
    // The smallest stored model: an intercept-only events/trials model.
    {"pm.csv",
     "_TYPE_,_NAME_,_CATEGORY_,_NAMEIDX_,_CATIDX_,_MISC_\nL,,,.,.,0\nM,NYYYYNYN,,.,.,1\nB,r,,0,.,5\nB,n,,1,.,5\n"
     "E,Intercept,E,0,0,0.1\nX,6,,1,0,11.1\n"},
    {"pm.csv.meta",
     "memtype=PELKAMOD\nvar._TYPE_.type=char\nvar._NAME_.type=char\nvar._CATEGORY_.type=char\n"
     "var._CATEGORY_.length=8\n"},
};

std::string dump(const std::vector<LogEntry>& log) {
  std::string s;
  for (const auto& e : log) s += "\n" + e.severity + " " + std::to_string(e.catalogue) + "/" + std::to_string(e.number) + " " + e.text;
  return s;
}

class ProcedureRun : public ::testing::Test {
 protected:
  void SetUp() override { work_ = run_test::make_work(kFiles); }
  void TearDown() override { std::filesystem::remove_all(work_); }
  std::string work_;
};

TEST_F(ProcedureRun, CleanUpReleasesEveryPoolOnEveryPath) {
  struct PathCase {
    const char* step;
    int32_t status;
  };
  // A quiet end (INMODEL= without SCORE), a whole analysis, a stop in model
  // building (a request this build refuses), a stop in a statement hook
  // during the parse, a syntax error.
  for (const PathCase& c : {PathCase{"proc pelkanor inmodel=pm;", 0}, PathCase{"proc pelkanor data=a; model y = x;", 0},
                            PathCase{"proc pelkanor data=a; model y = x; exact x;", 1012},
                            PathCase{"proc pelkanor data=a; model y = x; class g;", 2000},
                            PathCase{"proc pelkanor data=a nosuch;", 3000}}) {
    run_test::run_step_here(work_, "", nullptr);  // settle the host's own pools
    const int64_t before = host::pool::live_pools();
    std::vector<LogEntry> log;
    EXPECT_EQ(run_test::run_step_here(work_, c.step, &log), c.status) << c.step << dump(log);
    EXPECT_EQ(host::pool::live_pools(), before) << c.step;
    // The context is gone with the entry's frame; a late clean-up call finds
    // nothing to release.
    EXPECT_EQ(host::procedure_record()->context, nullptr) << c.step;
    on_procedure_abort(host::procedure_record(), nullptr, nullptr);
  }
}

TEST_F(ProcedureRun, StepPoolThatCannotBeMadeStopsWith116) {
  run_test::run_step_here(work_, "", nullptr);
  const int64_t before = host::pool::live_pools();
  host::pool::fail_pool_creation_after(1);
  std::vector<LogEntry> log;
  EXPECT_EQ(run_test::run_step_here(work_, "proc pelkanor data=a; model y = x;", &log), 116);
  host::pool::fail_pool_creation_after(0);
  EXPECT_EQ(host::pool::live_pools(), before);
}

TEST_F(ProcedureRun, NamelenReachesTheEffectListState) {
  for (auto [step, expected] : {std::pair<const char*, int32_t>{"proc pelkanor data=a namelen=40; model y = x;", 40},
                                {"proc pelkanor data=a; model y = x;", 20}}) {
    run_test::run_step_here(work_, step, nullptr);
    auto* state = static_cast<ParseState*>(host::procedure_record()->parse_state);
    ASSERT_NE(state, nullptr);
    auto* effects = static_cast<EffectListState*>(state->effect_list_state);
    ASSERT_NE(effects, nullptr) << step;
    EXPECT_EQ(effects->name_limit, expected) << step;
  }
}

TEST_F(ProcedureRun, ModelEffectsAreBuiltDuringTheParse) {
  run_test::run_step_here(work_, "proc pelkanor data=a; class g; model y = x g x*g;", nullptr);
  auto* state = static_cast<ParseState*>(host::procedure_record()->parse_state);
  ASSERT_NE(state, nullptr);
  StatementNode* model = state->first->next;
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(std::string(model->keyword, 5), "MODEL");
  EXPECT_EQ(model->slots[10].kind, kSlotEffectList);
  EXPECT_EQ(model->slots[10].value.list.count, 3);
  auto* effects = static_cast<EffectListState*>(state->effect_list_state);
  int chained = 0;
  for (EffectTerm* t = effects->chain_head; t; t = t->next) ++chained;
  EXPECT_EQ(chained, 3);
}

// ---- the BY-group loop ------------------------------------------------------
// A step entry that sets up the context as the one-time set-up leaves it
// (input data set with its BY variables) and runs the loop.
std::string g_loop_data;
int32_t g_groups_seen = 0;

void loop_entry(void*, void*, void*, void*) {
  RunFrame frame{};
  TestContextPtr owned_context = make_test_context();
  ProcedureContext& context = *owned_context;
  frame.context = &context;
  context.run_frame = &frame;
  host::procedure_record()->context = &context;
  host_register_cleanup(on_procedure_abort, host::procedure_record());
  context.step_pool = create_pool_or_stop(0x1002);
  context.step_pool2 = create_pool_or_stop(0x1004);
  context.data = host::data::open_input(g_loop_data);
  host::data::set_by_variables(context.data, {{"g", false}}, false);
  g_groups_seen = -1;
  run_by_group_loop(&context);
  g_groups_seen = context.by_group_counter;
  host_stop_procedure(context.worst_status, 0);
}

TEST_F(ProcedureRun, ByGroupLoop) {
  host::Settings settings;
  settings.work_dir = work_;
  settings.log_to_stderr = false;
  host::initialize(settings);
  qor_test::install_host();
  host::StepSource source;
  source.procedure = "PELKANOR";
  source.text = "proc pelkanor;";
  host::run_step(loop_entry, source);
  const int64_t before = host::pool::live_pools();

  // An empty data set runs no group and hands back status 0.
  g_loop_data = "empty";
  EXPECT_EQ(host::run_step(loop_entry, source), 0);
  EXPECT_EQ(g_groups_seen, 0);
  EXPECT_EQ(host::pool::live_pools(), before);

  // With groups, a whole step analyses each group in turn (one response
  // note per group; both groups of two rows are separated, status 4) and
  // releases every group's pools.
  std::vector<LogEntry> log;
  EXPECT_EQ(run_test::run_step_here(work_, "proc pelkanor data=a; by g; model y = x;", &log), 4) << dump(log);
  int analysed = 0;
  for (const auto& e : log) analysed += e.catalogue == 372 && e.number == 621;
  EXPECT_EQ(analysed, 2) << dump(log);
  EXPECT_EQ(host::pool::live_pools(), before);
}

// Many BY groups of ten rows with a CLASS variable, a fit and OUTPUT: the
// output-object records the host holds at once do not grow with the number
// of groups (each group's are given back once its output is finished), and
// every group's rows reach OUT=.
TEST_F(ProcedureRun, ManyByGroupsHoldBoundedOutputRecords) {
  auto peak_for = [&](int groups) {
    std::string csv = "g,a,x,y\n";
    for (int g = 0; g < groups; ++g)
      for (int i = 0; i < 10; ++i)
        csv += std::to_string(g) + "," + "pqr"[i % 3] + "," + std::to_string((i * 7 + g) % 10 - 4.5) + "," +
               std::to_string((i * 3 + g) % 4 < 2) + "\n";
    qor_test::write_file(work_ + "/many.csv", csv);
    std::vector<LogEntry> log;
    const int32_t status = run_test::run_step_here(
        work_, "proc pelkanor data=many; by g; class a; model y = a x; output out=o p=p;", &log);
    EXPECT_LE(status, 4) << dump(log);
    const std::string out = qor_test::read_file(work_ + "/o.csv");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), groups * 10 + 1);
    return host::output::peak_held_object_records();
  };
  const int64_t few = peak_for(10);
  const int64_t many = peak_for(300);
  EXPECT_GT(few, 0);
  EXPECT_LE(many, few + 100) << "records held grow with the groups";
}

// ---- Timing factoid -------------------------------------------------------------
TEST_F(ProcedureRun, TimingFactoidPrintsThePhasesThatTookTime) {
  host::Settings settings;
  settings.work_dir = work_;
  settings.log_to_stderr = false;
  host::initialize(settings);
  qor_test::install_host();
  host::output::reset_run();
  host::output::set_report_paths({"", work_ + "/r.json", ""});
  host::output::begin_step("PELKANOR");
  alignas(8) unsigned char area[64] = {};
  int32_t manager_status = -1;
  OutputObject* manager = qor_test::create_output_manager(area, &manager_status);
  ASSERT_EQ(manager_status, 0);

  RunFrame frame{};
  TestContextPtr owned_context = make_test_context();
  ProcedureContext& context = *owned_context;
  context.run_frame = &frame;
  context.root_output = manager;
  double t[14] = {};
  frame.timing_record = t;
  frame.timing = 1;
  // No start time: nothing printed.
  print_timing_table(&context);
  t[0] = host_get_time() - 100.0;
  t[1] = 2.0;   // printed first
  t[3] = 0.0;   // not printed
  t[5] = -3.0;  // kept negated: printed as 3
  t[7] = -1.0;  // negative where a positive value is expected: not printed
  t[4] = 0.5;   // printed last
  print_timing_table(&context);
  for (double v : t) EXPECT_EQ(v, 0.0);
  // An exact analysis by the Markov chain method has its own three rows.
  ExactSettings settings_record{};
  settings_record.method = kExactMethodMcmc;
  ExactOperations operations{};
  ExactEngine engine{};
  engine.settings = &settings_record;
  engine.operations = &operations;
  context.exact_engine = &engine;
  t[0] = host_get_time() - 100.0;
  t[1] = 2.0;    // not a row of this table
  t[10] = 4.0;   // printed last
  t[12] = 1.0;   // printed first
  t[13] = 0.25;
  print_timing_table(&context);
  context.exact_engine = nullptr;
  release_output_object(context.root_output);
  host::output::end_step(0);
  ASSERT_TRUE(host::output::write_reports());
  const std::string json = qor_test::read_file(work_ + "/r.json");
  std::vector<std::vector<std::pair<std::string, double>>> tables;
  const qor_json::Value report = qor_json::parse(json);
  for (const auto& table : report["tables"].items)
    if (table["name"].text == "Timing") {
      tables.emplace_back();
      for (const auto& row : table["rows"].items) tables.back().emplace_back(row[0].text, row[1].number);
    }
  ASSERT_EQ(tables.size(), 2u) << "no table without a start time";
  // Rows in printing order: element 1, element 5 (negated), element 4; the
  // elements without time (3, 7) are left out.
  const std::vector<std::pair<std::string, double>> ordinary = {
      {"Data Preparation", 2}, {"Time Counted in Two Phases", 3}, {"Other Exact Analysis Work", 0.5}};
  EXPECT_EQ(tables[0], ordinary) << json;
  // Elements 12, 13 and 10.
  const std::vector<std::pair<std::string, double>> mcmc = {
      {"Markov Chain Set-Up", 1}, {"Markov Chain Burn-In", 0.25}, {"Markov Chain Sampling", 4}};
  EXPECT_EQ(tables[1], mcmc) << json;
  host::output::reset_run();
}

// ---- post-fitting bridge stand-in ------------------------------------------------
struct FakeBridge {
  int loads = 0;
  int closes = 0;
  int takes = 0;
  std::vector<std::string> statements;
};
FakeBridge g_bridge;

int32_t fake_close(PostfitBridge*, int32_t) { return ++g_bridge.closes, 0; }
int32_t fake_take(PostfitBridge* bridge, int32_t, int32_t) {
  ++g_bridge.takes;
  for (CapturedStatement* s = bridge->captured ? bridge->captured->first : nullptr; s; s = s->next) {
    EXPECT_EQ(static_cast<size_t>(s->length), std::strlen(s->text));
    g_bridge.statements.emplace_back(s->text);
  }
  return 0;
}
void* g_fake_methods[kPostfitMethodCount];
int32_t fake_entry(PostfitBridge* bridge, void**) {
  g_fake_methods[kPostfitClose] = reinterpret_cast<void*>(fake_close);
  g_fake_methods[kPostfitTakeStatements] = reinterpret_cast<void*>(fake_take);
  bridge->methods = g_fake_methods;
  return 0;
}
int32_t fake_load(void** handle, const char*, int32_t, int32_t, int32_t, int32_t) {
  ++g_bridge.loads;
  *handle = &g_bridge;
  return 0;
}
int32_t fake_get_entry(void*, void** entry) {
  *entry = reinterpret_cast<void*>(fake_entry);
  return 0;
}

class CaptureToBridge : public ProcedureRun {
 protected:
  void SetUp() override {
    ProcedureRun::SetUp();
    run_test::run_step_here(work_, "", nullptr);
    void** table = host::service_vector()->tables[kTableLanguage];
    saved_[0] = table[470];
    saved_[1] = table[471];
    table[470] = reinterpret_cast<void*>(fake_load);
    table[471] = reinterpret_cast<void*>(fake_get_entry);
    g_bridge = FakeBridge{};
  }
  void TearDown() override {
    void** table = host::service_vector()->tables[kTableLanguage];
    table[470] = saved_[0];
    table[471] = saved_[1];
    ProcedureRun::TearDown();
  }
  void* saved_[2] = {};
};

TEST_F(CaptureToBridge, StoreHandsOverEveryStatementWhole) {
  std::string estimate = "estimate 'long one' x 1";
  while (estimate.size() < 400) estimate += ", x 1";
  const std::string step = "proc pelkanor data=a;\n model y = x;\n " + estimate + ";\n store out=keep;";
  std::vector<LogEntry> log;
  run_test::run_step_here(work_, step, &log);
  EXPECT_EQ(g_bridge.loads, 1) << dump(log);
  EXPECT_EQ(g_bridge.takes, 1);
  EXPECT_EQ(g_bridge.closes, 1) << "closed once, by the clean-up";
  ASSERT_EQ(g_bridge.statements.size(), 4u);
  EXPECT_EQ(g_bridge.statements[0], "proc pelkanor data=a;");
  EXPECT_EQ(g_bridge.statements[1], "model y = x;");
  EXPECT_EQ(g_bridge.statements[2], estimate + ";");
  EXPECT_EQ(g_bridge.statements[3], "store out=keep;");
}

// The bridge runs the post-fitting statements from their texts, so they are
// handed over without a STORE statement too.
TEST_F(CaptureToBridge, PostfitStatementLoadsTheBridgeAndHandsOverTheTexts) {
  run_test::run_step_here(work_, "proc pelkanor data=a; model y = x; lsmeans;", nullptr);
  EXPECT_EQ(g_bridge.loads, 1);
  EXPECT_EQ(g_bridge.takes, 1);
  EXPECT_EQ(g_bridge.closes, 1);
  ASSERT_FALSE(g_bridge.statements.empty());
  EXPECT_NE(std::find(g_bridge.statements.begin(), g_bridge.statements.end(), "lsmeans;"), g_bridge.statements.end());
}

TEST_F(CaptureToBridge, TestOrScoreAloneNeverLoadsIt) {
  for (const char* step : {"proc pelkanor data=a; model y = x; test x = 0;",
                           "proc pelkanor data=a; model y = x; score data=a;"})
    run_test::run_step_here(work_, step, nullptr);
  EXPECT_EQ(g_bridge.loads, 0);
}

}  // namespace
