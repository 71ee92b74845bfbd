// End-to-end checks of the HTML and JSON reports as a reader meets them:
// graphs that stay whole on a page of several, steps in program order under
// headings that say how they ended, tables without empty columns, listing
// columns that line up with non-ASCII labels, and the keys that tie tables,
// notes and log lines to their step and output group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"
#include "tests/support/json_reader.h"

namespace {

struct ReportRun {
  int exit_status = -1;
  std::string listing, log, html;
  qor_json::Value json;
};

// Runs the program with WORK = examples/ (plus the extra files given) and
// both reports.
ReportRun run_reports(const std::string& program, const std::map<std::string, std::string>& files = {}) {
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/p.vrel", program);
  for (const auto& [name, text] : files) qor_test::write_file(dir + "/" + name, text);
  const std::string work = files.empty() ? std::string(QOR_SOURCE_DIR) + "/examples" : dir;
  const auto r = qor_test::run_vrel("--work " + work + " --json " + dir + "/r.json --html " + dir + "/r.html " + dir +
                                    "/p.vrel");
  ReportRun out;
  out.exit_status = r.exit_status;
  out.listing = r.out;
  out.log = r.err;
  out.html = qor_test::read_file(dir + "/r.html");
  const std::string json = qor_test::read_file(dir + "/r.json");
  if (!json.empty()) out.json = qor_json::parse(json);
  std::system(("rm -rf " + dir).c_str());
  return out;
}

// The texts between each `open` and the next `close` (exclusive).
std::vector<std::string> all_between(const std::string& text, const std::string& open, const std::string& close) {
  std::vector<std::string> out;
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    const size_t end = text.find(close, at);
    if (end == std::string::npos) break;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace

// Graphs of different sizes on one page: a browser resolves url(#id) to the
// first element of that id in the document, so every graph must have ids of
// its own or later graphs are clipped to the first one's plot area.
TEST(Reports, EveryGraphOnThePageHasIdsOfItsOwn) {
  for (const char* program : {"%include examples/roc_comparison.vrel",
                              "proc pelkanor data=birthwt plots(only)=(oddsratio effect);\n"
                              " class race / param=ref ref=first;\n model low(event='1') = lwt race;\nrun;\n"}) {
    std::string text = program;
    if (text.rfind("%include ", 0) == 0) text = qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/" + text.substr(9));
    const ReportRun r = run_reports(text);
    ASSERT_EQ(r.exit_status, 0) << r.log;
    const auto ids = all_between(r.html, " id=\"", "\"");
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "duplicate ids";
    // Each <svg> refers only to ids it defines itself.
    const auto svgs = all_between(r.html, "<svg", "</svg>");
    ASSERT_GE(svgs.size(), 2u);
    size_t references = 0;
    for (const auto& svg : svgs) {
      const auto own = all_between(svg, " id=\"", "\"");
      for (const auto& ref : all_between(svg, "url(#", ")")) {
        ++references;
        EXPECT_NE(std::find(own.begin(), own.end(), ref), own.end()) << ref;
      }
    }
    EXPECT_GE(references, svgs.size() - 1);
  }
}

// A step that fails before printing anything still stands first, under a
// heading with its number, procedure, data set and outcome; the log entries
// name their step.
TEST(Reports, StepsStandInProgramOrderWithTheirOutcome) {
  const ReportRun r = run_reports(
      "proc pelkanor data=birthwt;  model low(event='1') = lwtt;  run;\n"
      "proc pelkanor data=birthwt;  model low(event='1') = lwt;   run;\n"
      "proc pelkanor data=birthwt;  model low(event='1') = lwt / maxiter=1;   run;\n");
  EXPECT_EQ(r.exit_status, 2);
  const size_t first = r.html.find("Step 1: PELKANOR, WORK.BIRTHWT: failed (status 3000)");
  const size_t second = r.html.find("Step 2: PELKANOR, WORK.BIRTHWT: completed (status 0)");
  const size_t third = r.html.find("Step 3: PELKANOR, WORK.BIRTHWT: completed with warnings (status");
  const size_t estimates = r.html.find("Analysis of Maximum Likelihood Estimates");
  ASSERT_NE(first, std::string::npos) << r.html.substr(0, 3000);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, estimates);
  EXPECT_LT(second, third);
  const auto& steps = r.json["steps"];
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0]["data"].text, "WORK.BIRTHWT");
  EXPECT_EQ(steps[0]["status"].number, 3000);
  bool error_seen = false;
  for (const auto& e : r.json["log"].items) {
    if (e["text"].text.find("Variable lwtt not found.") != std::string::npos) {
      error_seen = true;
      EXPECT_EQ(e["step"].number, 0);
    }
    if (e["text"].text.find("Convergence criterion") != std::string::npos) {
      EXPECT_GE(e["step"].number, 1);
    }
  }
  EXPECT_TRUE(error_seen);
}

// Unset indicator and status columns (no header, no text) are left out of
// the HTML as they are of the listing.
TEST(Reports, EmptyColumnsAreLeftOut) {
  const struct {
    const char* example;
    const char* caption;
  } cases[] = {{"hypotheses", "Linear Hypotheses Testing Results"},
               {"matched_case_control", "Exact Parameter Estimates"},
               {"matched_case_control", "Exact Odds Ratios"}};
  for (const auto& c : cases) {
    const ReportRun r =
        run_reports(qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/examples/" + c.example + ".vrel"));
    ASSERT_LE(r.exit_status, 1) << r.log;
    const size_t at = r.html.find(std::string(c.caption) + "</p><div class=\"tw\">");
    ASSERT_NE(at, std::string::npos) << c.caption;
    const std::string table = r.html.substr(at, r.html.find("</table>", at) - at);
    EXPECT_EQ(table.find("<th></th>"), std::string::npos) << table;
    EXPECT_EQ(table.find("<th rowspan=\"2\"></th>"), std::string::npos) << table;
    EXPECT_EQ(table.find("\"></td>"), std::string::npos) << table;
  }
}

// Listing columns count characters, not bytes: a label with letters outside
// ASCII keeps its numbers under those of the other rows.
TEST(Reports, ListingColumnsLineUpWithNonAsciiLabels) {
  const ReportRun r = run_reports("proc pelkanor data=towns;\n class grp;\n model y(event='1') = x grp;\nrun;\n",
                    {{"towns.csv",
                      "y,x,grp\n1,1.5,Z\xC3\xBCrich\n0,2.5,Gen\xC3\xA8ve\n1,3.1,Z\xC3\xBCrich\n0,0.2,Gen\xC3\xA8ve\n"
                      "1,2.2,Gen\xC3\xA8ve\n0,1.1,Z\xC3\xBCrich\n1,0.7,Gen\xC3\xA8ve\n0,2.9,Z\xC3\xBCrich\n"}});
  ASSERT_LE(r.exit_status, 1) << r.log;
  const size_t table = r.listing.find("Odds Ratio Estimates");
  ASSERT_NE(table, std::string::npos) << r.listing;
  auto line_of = [&](const std::string& start) {
    const size_t at = r.listing.find(start, table);
    if (at == std::string::npos) return std::string();
    const size_t begin = r.listing.rfind('\n', at) + 1;
    return r.listing.substr(begin, r.listing.find('\n', at) - begin);
  };
  auto width = [](const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  const std::string x = line_of("x "), grp = line_of("grp Gen\xC3\xA8ve vs Z\xC3\xBCrich");
  ASSERT_FALSE(x.empty());
  ASSERT_FALSE(grp.empty()) << r.listing.substr(table, 800);
  EXPECT_EQ(width(x), width(grp)) << x << "\n" << grp;
}

// Every table, note and log line carries the output groups it was made
// under and one sequence number shared by all three, so repeated tables are
// told apart by their place.
TEST(Reports, TablesNotesAndLogCarryTheirGroupPathAndOrder) {
  const ReportRun r = run_reports(qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/examples/roc_comparison.vrel"));
  ASSERT_EQ(r.exit_status, 0) << r.log;
  std::vector<std::string> estimate_paths;
  std::set<double> sequences;
  size_t items = 0;
  for (const char* list : {"tables", "notes", "log"})
    for (const auto& item : r.json[list].items) {
      ASSERT_EQ(item["path"].kind, qor_json::Value::kArray) << list;
      sequences.insert(item["sequence"].number);
      ++items;
      if (std::string(list) == "tables" && item["name"].text == "ParameterEstimates")
        estimate_paths.push_back(item["path"].size() ? item["path"][0].text : "");
    }
  EXPECT_EQ(sequences.size(), items) << "sequence numbers are shared and unique";
  EXPECT_EQ(estimate_paths, (std::vector<std::string>{"", "ROC Model: glucose", "ROC Model: glucose and BMI"}));
  // Selection steps: each step's tables are under "Step N".
  const ReportRun s = run_reports(
      "proc pelkanor data=birthwt;\n class race;\n model low(event='1') = lwt race smoke ptl / selection=forward;\nrun;\n");
  ASSERT_LE(s.exit_status, 1) << s.log;
  std::vector<std::string> steps;
  for (const auto& t : s.json["tables"].items)
    if (t["name"].text == "ConvergenceStatus") steps.push_back(t["path"].size() ? t["path"][0].text : "");
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[0], "Step 0");
  EXPECT_EQ(steps[1], "Step 1");
}

// A step of many BY groups: its parts are written as each group ends; the
// report still holds every group's tables in order and the step's BY list.
TEST(Reports, ManyByGroupsAreAllReported) {
  std::string csv = "g,y,x\n";
  const int groups = 120;
  for (int g = 1; g <= groups; ++g)
    for (int i = 0; i < 6; ++i) csv += std::to_string(g) + "," + std::to_string((i + g) % 2) + "," + std::to_string(i * 0.7 + g % 3) + "\n";
  const ReportRun r = run_reports("proc pelkanor data=bg;\n by g;\n model y(event='1') = x;\nrun;\n", {{"bg.csv", csv}});
  ASSERT_LE(r.exit_status, 1) << r.log;
  ASSERT_EQ(r.json["steps"].size(), 1u);
  EXPECT_EQ(r.json["steps"][0]["by"].size(), static_cast<size_t>(groups));
  std::vector<double> by_of_estimates;
  double last_sequence = 0;
  for (const auto& t : r.json["tables"].items) {
    EXPECT_GT(t["sequence"].number, last_sequence);
    last_sequence = t["sequence"].number;
    if (t["name"].text == "ParameterEstimates") by_of_estimates.push_back(t["by"]["g"].number);
  }
  ASSERT_EQ(by_of_estimates.size(), static_cast<size_t>(groups));
  for (int g = 1; g <= groups; ++g) EXPECT_EQ(by_of_estimates[g - 1], g);
  const auto headings = all_between(r.html, "<h3 class=\"by\">g=", "</h3>");
  ASSERT_EQ(headings.size(), static_cast<size_t>(groups));
  EXPECT_EQ(headings.back(), std::to_string(groups));
  EXPECT_NE(r.html.find("Step 1: PELKANOR, WORK.BG: "), std::string::npos);
  EXPECT_LT(r.html.find("Step 1: PELKANOR"), r.html.find("<h3 class=\"by\">g=1</h3>"));
}
