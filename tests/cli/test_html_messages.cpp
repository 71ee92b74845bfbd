// End-to-end checks of where the HTML report puts a run's ERROR and WARNING
// lines: in their step's section, under their BY group, where the
// statement's output would be, styled by severity; a failed step's reason
// under its heading; a summary of every step at the top, linked to the
// messages; warnings printed among the tables styled as warnings; and the
// full log still at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

struct PageRun {
  int exit_status = -1;
  std::string log, html;
};

// Runs the program with WORK holding birthwt.csv, endometrial.csv and the
// extra files given, and the HTML report.
PageRun run_page(const std::string& program, const std::map<std::string, std::string>& files = {}) {
  const std::string dir = qor_test::make_temp_dir();
  const std::string examples = std::string(QOR_SOURCE_DIR) + "/examples/";
  for (const char* name : {"birthwt.csv", "endometrial.csv"})
    qor_test::write_file(dir + "/" + name, qor_test::read_file(examples + name));
  for (const auto& [name, text] : files) qor_test::write_file(dir + "/" + name, text);
  qor_test::write_file(dir + "/p.vrel", program);
  const auto r = qor_test::run_vrel("--work " + dir + " --html " + dir + "/r.html " + dir + "/p.vrel");
  PageRun out;
  out.exit_status = r.exit_status;
  out.log = r.err;
  out.html = qor_test::read_file(dir + "/r.html");
  std::filesystem::remove_all(dir);
  return out;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

// A refused statement's ERROR stands in its step's section after the
// tables printed before it, and the summary links to it.
TEST(HtmlMessages, ARefusedStatementsErrorStandsInItsSection) {
  const PageRun r = run_page(
      "proc pelkanor data=birthwt;\n  class race / param=glm;\n  model low(event='1') = lwt race;\n"
      "  lsmeans race / pdiff;\nrun;\n");
  ASSERT_EQ(r.exit_status, 1) << r.log;
  const std::string error =
      "<p class=\"msg error\" id=\"step-1-error-1\">ERROR: The option PDIFF of the LSMEANS statement is not "
      "supported";
  const size_t summary = r.html.find("<div class=\"summary\">");
  const size_t heading = r.html.find("<h2 class=\"step\" id=\"step-1\">Step 1: PELKANOR, WORK.BIRTHWT: completed with warnings");
  const size_t estimates = r.html.find("Analysis of Maximum Likelihood Estimates");
  const size_t at = r.html.find(error);
  const size_t log = r.html.find("<h2 id=\"log\">Log</h2>");
  ASSERT_NE(summary, std::string::npos);
  ASSERT_NE(at, std::string::npos) << r.html;
  ASSERT_NE(log, std::string::npos);
  EXPECT_LT(summary, heading);
  EXPECT_LT(heading, estimates);
  EXPECT_LT(estimates, at);
  EXPECT_LT(at, log);
  // The summary line: the step, its outcome and both counts.
  const std::string line = r.html.substr(summary, r.html.find("</div>", summary) - summary);
  EXPECT_NE(line.find("<a href=\"#step-1\">Step 1</a> PELKANOR, WORK.BIRTHWT &mdash; completed with warnings (status 4): "
                      "<a href=\"#step-1-error-1\"><span class=\"bad\">1 ERROR</span></a>, 0 WARNINGs"),
            std::string::npos)
      << line;
  // The full log at the end still has the line, styled.
  EXPECT_NE(r.html.find("<span class=\"error\">ERROR: The option PDIFF", log), std::string::npos);
}

// A failed step shows why under its heading; the steps after it are
// summarised too, and a line written outside the steps is placed where it
// was written and counted apart.
TEST(HtmlMessages, AFailedStepShowsItsReasonUnderItsHeading) {
  const PageRun r = run_page(
      "proc pelkanor data=birthwt;  model low(event='1') = lwtt;  run;\n"
      "proc pelkanor data=birthwt;  model low(event='1') = lwt;  run junk;\n");
  ASSERT_EQ(r.exit_status, 2) << r.log;
  const size_t heading =
      r.html.find("<h2 class=\"step failed\" id=\"step-1\">Step 1: PELKANOR, WORK.BIRTHWT: failed (status 3000)</h2>\n");
  ASSERT_NE(heading, std::string::npos) << r.html;
  const std::string reason =
      "<p class=\"reason\">The step failed: <a href=\"#step-1-error-1\">ERROR: Line 1, column 53: Variable lwtt not "
      "found.</a></p>";
  EXPECT_EQ(r.html.find(reason), r.html.find("</h2>\n", heading) + 6);
  EXPECT_NE(r.html.find("<p class=\"msg error\" id=\"step-1-error-1\">ERROR: Line 1, column 53: Variable lwtt not found.</p>"),
            std::string::npos);
  EXPECT_NE(r.html.find("Step 1</a> PELKANOR, WORK.BIRTHWT &mdash; <span class=\"bad\">failed (status 3000)</span>"),
            std::string::npos);
  EXPECT_NE(r.html.find("Step 2</a> PELKANOR, WORK.BIRTHWT &mdash; completed (status 0): 0 ERRORs, 0 WARNINGs"),
            std::string::npos);
  EXPECT_NE(r.html.find("<p>Outside the steps: 0 ERRORs, <a href=\"#run-warning-1\"><span class=\"warn\">1 WARNING</span></a>"),
            std::string::npos);
  const size_t junk = r.html.find("<p class=\"msg warning\" id=\"run-warning-1\">WARNING: The text &quot;junk&quot; after RUN");
  ASSERT_NE(junk, std::string::npos);
  EXPECT_LT(r.html.find("id=\"step-2\""), junk);
  EXPECT_LT(junk, r.html.find("<h2 id=\"log\">"));
}

// Each BY group's ERROR stands under that group's heading, also when the
// group printed nothing else; the full log names the groups as the text log
// does.
TEST(HtmlMessages, ByGroupErrorsStandUnderTheirGroup) {
  std::string csv = "g,y,x\n";
  for (int g = 1; g <= 20; ++g)
    for (int i = 0; i < 12; ++i)
      csv += std::to_string(g) + "," + std::to_string(g % 10 == 0 ? 0 : (i + g) % 2) + "," + std::to_string(i * 0.5 + g % 3) + "\n";
  const PageRun r = run_page("proc pelkanor data=by20;\n by g;\n model y(event='1') = x;\nrun;\n", {{"by20.csv", csv}});
  ASSERT_EQ(r.exit_status, 2) << r.log;
  const std::string error = "ERROR: The response has only one level with valid observations.</p>";
  EXPECT_EQ(count_of(r.html, "<p class=\"msg error\""), 2u);
  for (const char* group : {"10", "20"}) {
    const size_t heading = r.html.find(std::string("<h3 class=\"by\">g=") + group + "</h3>\n");
    ASSERT_NE(heading, std::string::npos) << group;
    const size_t next = r.html.find('\n', heading) + 1;
    EXPECT_EQ(r.html.find("<p class=\"msg error\"", heading), next) << group;
    EXPECT_EQ(r.html.find(error, heading), r.html.find("\">", next) + 2) << group;
  }
  const size_t log = r.html.find("<h2 id=\"log\">Log</h2>");
  EXPECT_NE(r.html.find("-- BY group g=10 --\n<span class=\"error\">ERROR: The response has only one level", log),
            std::string::npos);
  EXPECT_NE(r.html.find("&mdash; <span class=\"bad\">failed (status"), std::string::npos);
  EXPECT_NE(r.html.find("<a href=\"#step-1-error-1\"><span class=\"bad\">2 ERRORs</span></a>"), std::string::npos);
}

// The fit's warning lines among the tables (separation, a questionable fit)
// are styled as warnings; ordinary notes are not.
TEST(HtmlMessages, WarningsAmongTheTablesAreStyledAsWarnings) {
  const PageRun r = run_page("proc pelkanor data=endometrial;\n  model HG(event='1') = NV PI EH;\nrun;\n");
  ASSERT_EQ(r.exit_status, 1) << r.log;
  for (const char* text : {"Quasi-complete separation of data points detected.",
                           "The results shown are based on the last maximum likelihood iteration; the validity of the "
                           "model fit is questionable for PELKANOR.",
                           "WARNING: The validity of the model fit is questionable."})
    EXPECT_NE(r.html.find(std::string("<p class=\"note warning\">") + text + "</p>"), std::string::npos) << text;
  EXPECT_NE(r.html.find("<p class=\"msg warning\" id=\"step-1-warning-1\">WARNING: Quasi-complete separation"),
            std::string::npos);
  EXPECT_EQ(r.html.find("<p class=\"note warning\">Probability"), std::string::npos);
  EXPECT_EQ(count_of(r.html, "class=\"note warning\""), 3u);
}
