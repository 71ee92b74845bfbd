// The reports written as a run goes: a step of many BY groups gives the same
// JSON and HTML documents as when every block is kept until the end, and the
// report writer holds nothing in memory per group while it streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/log/log.h"
#include "host/output/output.h"
#include "host/output/report.h"
#include "tests/support/host_fixture.h"

namespace {

using host::output::Block;
using host::output::Value;

// Two steps; the first has `groups` BY groups, each with a table, a note and
// a graph, the second fails with no output at all.
void emit_run(int groups) {
  host::output::begin_step("PELKANOR");
  host::output::set_step_data("WORK.G");
  for (int g = 1; g <= groups; ++g) {
    host::output::set_by_group({{"g", std::to_string(g), true, static_cast<double>(g)}});
    Block t;
    t.kind = Block::kTable;
    t.name = "Counts";
    t.label = "Counts";
    t.columns = {{"Level", "Level", 6, 8, -1, "", {}}, {"Count", "Count", 5, 0, -1, "", {}}};
    t.rows = {{Value::of_text("a"), Value::of_number(g)}, {Value::of_text("b"), Value::of_number(2.5 * g)}};
    host::output::emit(t);
    Block n;
    n.kind = Block::kNote;
    n.text = "Group " + std::to_string(g) + " done.";
    host::output::emit(n);
    Block graph;
    graph.kind = Block::kGraph;
    graph.name = "Plot";
    host::output::emit(graph);
  }
  host::output::clear_by_group();
  host::output::end_step(0);
  host::output::begin_step("PELKANOR");
  host::output::end_step(3000);
}

class Streaming : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::output::reset_run();
    // The reports end with the log: start from an empty one, whatever the
    // tests run before in this process wrote.
    host::log::clear_entries();
    host::output::set_listing_enabled(false);
    dir_ = qor_test::make_temp_dir();
  }
  void TearDown() override {
    host::output::set_report_paths({});
    host::output::set_keep_blocks(true);
    host::output::reset_run();
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
};

TEST_F(Streaming, ReportsEqualThoseWrittenFromKeptBlocks) {
  // Kept: the reports are asked for only after the run.
  host::output::set_keep_blocks(true);
  emit_run(40);
  host::output::set_report_paths({dir_ + "/kept.html", dir_ + "/kept.json", ""});
  ASSERT_TRUE(host::output::write_reports());
  // Streamed: asked for before, as the runner does.
  host::output::reset_run();
  host::output::set_keep_blocks(false);
  host::output::set_report_paths({dir_ + "/streamed.html", dir_ + "/streamed.json", ""});
  emit_run(40);
  ASSERT_TRUE(host::output::write_reports());
  const std::string json = qor_test::read_file(dir_ + "/streamed.json");
  EXPECT_EQ(json, qor_test::read_file(dir_ + "/kept.json"));
  EXPECT_EQ(qor_test::read_file(dir_ + "/streamed.html"), qor_test::read_file(dir_ + "/kept.html"));
  EXPECT_EQ(json.rfind("{\"steps\":[{\"procedure\":\"PELKANOR\",\"data\":\"WORK.G\",\"status\":0,\"by\":[{\"g\":1.0}", 0), 0u)
      << json.substr(0, 200);
}

TEST_F(Streaming, RetainedStateDoesNotGrowWithGroups) {
  host::output::set_keep_blocks(false);
  host::output::set_report_paths({dir_ + "/r.html", dir_ + "/r.json", ""});
  emit_run(5);
  const int64_t few = host::output::retained_report_items();
  emit_run(400);
  EXPECT_EQ(host::output::retained_report_items(), few);
  EXPECT_EQ(few, 0);
  ASSERT_TRUE(host::output::write_reports());
  const std::string html = qor_test::read_file(dir_ + "/r.html");
  EXPECT_NE(html.find("Step 4: PELKANOR: failed (status 3000)"), std::string::npos);
  EXPECT_NE(html.find("<h3 class=\"by\">g=400</h3>"), std::string::npos);
}

}  // namespace
