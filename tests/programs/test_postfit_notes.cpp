// What the post-fitting statements say about themselves: a table with
// adjusted p-values names the adjustment and the family size in a footnote
// (listing, HTML and JSON alike), and a refused option or effect says what
// to write instead.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bridges/postfit/postfit.h"
#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

struct RunWithPage {
  Report report;
  std::string html;
};

RunWithPage run_with_page(const std::string& program) {
  const std::string dir = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  RunWithPage r;
  const qor_test::RunResult run = qor_test::run_vrel("--work " + root + "/tests/programs/postfit --json " + dir +
                                                     "/r.json --html " + dir + "/r.html " + root + "/" + program);
  r.report.exit_status = run.exit_status;
  r.report.listing = run.out;
  r.report.log = run.err;
  if (std::filesystem::exists(dir + "/r.json")) r.report.json = qor_json::parse(qor_test::read_file(dir + "/r.json"));
  if (std::filesystem::exists(dir + "/r.html")) r.html = qor_test::read_file(dir + "/r.html");
  std::filesystem::remove_all(dir);
  return r;
}

}  // namespace

TEST(PostfitNotes, AdjustedTablesNameTheirAdjustmentEverywhere) {
  const RunWithPage r = run_with_page("tests/programs/postfit/adjustment_notes.vrel");
  ASSERT_EQ(r.report.exit_status, 0) << r.report.log;
  struct Expected {
    const char* table;
    int step;
    size_t nth;            // among that step's tables of the name
    const char* footnote;  // "" for none
  };
  const Expected cases[] = {
      {"Diffs", 0, 0, "Adjustment for multiple comparisons: Tukey-Kramer (ADJUST=TUKEY), a family of 3 comparisons."},
      {"Diffs", 0, 1, ""},  // DIFF without ADJUST=: no Adj P, no footnote
      {"Diffs", 0, 2, "Adjustment for multiple comparisons: Bonferroni (ADJUST=BON), a family of 3 comparisons."},
      {"Estimate", 0, 0, "Adjustment for multiple comparisons: Sidak (ADJUST=SIDAK), a family of 2 estimates."},
      {"SimpleDiffs", 1, 0,
       "Adjustment for multiple comparisons: Bonferroni (ADJUST=BON), 2 families (one per slice) of 3 comparisons each."},
      {"LSMEstimates", 1, 0,
       "Adjustment for multiple comparisons: simulated (ADJUST=SIMULATE, 1000 samples, seed 7), a family of 2 estimates."},
      // Families of one row: the row is named in the singular.
      {"Diffs", 1, 0, "Adjustment for multiple comparisons: Tukey-Kramer (ADJUST=TUKEY), a family of 1 comparison."},
      {"SimpleDiffs", 1, 1,
       "Adjustment for multiple comparisons: Bonferroni (ADJUST=BON), 3 families (one per slice) of 1 comparison each."},
  };
  for (const Expected& e : cases) {
    std::vector<const qor_json::Value*> found;
    for (const qor_json::Value* t : r.report.tables(e.table))
      if (static_cast<int>((*t)["step"].number) == e.step) found.push_back(t);
    ASSERT_LT(e.nth, found.size()) << e.table << " " << e.step;
    const qor_json::Value& t = *found[e.nth];
    const bool adjusted = column(t, "Adjp") >= 0;
    EXPECT_EQ(adjusted, *e.footnote != 0) << e.table << " " << e.nth;
    if (!*e.footnote) {
      EXPECT_EQ(t["footnotes"].size(), 0u) << e.table << " " << e.nth;
      continue;
    }
    ASSERT_EQ(t["footnotes"].size(), 1u) << e.table << " " << e.nth;
    EXPECT_EQ(t["footnotes"][0].text, e.footnote);
    EXPECT_NE(r.report.listing.find(e.footnote), std::string::npos) << e.footnote;
    EXPECT_NE(r.html.find(std::string("<p class=\"foot\">") + e.footnote + "</p>"), std::string::npos) << e.footnote;
  }
}

// A refused option that most often means another points to it; an option
// with no likely meaning is refused plainly; the statements after a refused
// one still run. An effect that is not in the model is named, whichever
// statement names it.
TEST(PostfitNotes, RefusedOptionsAndEffectsSayWhatToWrite) {
  const RunWithPage r = run_with_page("tests/programs/postfit/refused_pointers.vrel");
  EXPECT_EQ(r.report.exit_status, 2) << r.report.log;
  const std::string exp_pointer =
      " the statement is not run. To exponentiate a difference of LS-means (an odds ratio), use LSMESTIMATE effect "
      "'label' 1 -1 / EXP.\n";
  for (const std::string& line : std::vector<std::string>{
           "ERROR: The option PDIFF of the LSMEANS statement is not supported; the statement is not run. Use DIFF for the "
        "pairwise differences and their p-values.\n",
        "ERROR: The option EXP of the LSMEANS statement is not supported;" + exp_pointer,
        std::string("ERROR: The option PDIFF of the ESTIMATE statement is not supported; the statement is not run.\n"),
        "ERROR: The option EXP of the SLICE statement is not supported;" + exp_pointer,
        std::string("ERROR: Line 19, column 20: An effect in the LSMEANS statement is not an effect of the model: "
                    "race*grp.\n"),
        std::string("ERROR: Line 24, column 26: An effect in the CONTRAST statement is not an effect of the model: lwt.\n")})
    EXPECT_NE(r.report.log.find(line), std::string::npos) << line << r.report.log;
  // The plain DIFF after the refused statements ran.
  int diffs = 0;
  for (const qor_json::Value* t : r.report.tables("Diffs")) diffs += static_cast<int>((*t)["step"].number) == 0;
  EXPECT_EQ(diffs, 1);
  ASSERT_EQ(r.report.json["steps"].size(), 4u);
  EXPECT_EQ(r.report.json["steps"][2]["status"].number, 3000);
}

// The statement reference lists, for each post-fitting statement the bridge
// runs, exactly the options the bridge accepts: an option added to either
// side without the other fails this.
TEST(PostfitNotes, TheReferenceListsTheBridgesOptionsBothWays) {
  const std::string page = qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/docs/statements.md");
  ASSERT_FALSE(page.empty());
  for (const std::string keyword : {"ESTIMATE", "LSMEANS", "LSMESTIMATE", "SLICE"}) {
    const size_t section = page.find("\n## `" + keyword + "`\n");
    ASSERT_NE(section, std::string::npos) << keyword;
    const size_t end = std::min(page.find("\n## ", section + 1), page.size());
    const size_t table = page.find("\n### Options the post-fitting bridge runs\n", section);
    ASSERT_LT(table, end) << keyword << ": no table of the bridge's options";
    const size_t table_end = std::min(page.find("\n#", table + 1), end);
    std::set<std::string> listed;
    std::istringstream lines(page.substr(table, table_end - table));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("| `", 0) != 0) continue;
      const std::string first = line.substr(1, line.find('|', 1) - 1);
      // Each backtick span's leading name ("DIFF=" is DIFF).
      for (size_t at = first.find('`'); at != std::string::npos; at = first.find('`', first.find('`', at + 1) + 1)) {
        size_t k = at + 1;
        std::string name;
        while (k < first.size() && (std::isalnum(static_cast<unsigned char>(first[k])) || first[k] == '_')) name += first[k++];
        if (!name.empty()) listed.insert(name);
        if (first.find('`', at + 1) == std::string::npos) break;
      }
    }
    const std::vector<std::string>& accepted = postfit::accepted_options(keyword);
    const std::set<std::string> bridge(accepted.begin(), accepted.end());
    EXPECT_EQ(listed, bridge) << keyword;
  }
}
