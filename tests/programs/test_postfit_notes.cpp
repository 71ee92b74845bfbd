// What the post-fitting statements say about themselves: a table with
// adjusted p-values names the adjustment and the family size in a footnote
// (listing, HTML and JSON alike), and a refused option or effect says what
// to write instead.
#include <filesystem>
#include <string>
#include <vector>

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
