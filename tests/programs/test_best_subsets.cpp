// Best subsets by the score chi-square through vrel
// (tests/programs/best_subsets.vrel): twelve single-column candidates of the
// birth-weight data, where the leaps-and-bounds search prunes most of the
// 4095 subsets, against an exhaustive enumeration in R
// (tests/reference/best_subsets_reference.R and its .out, "## <tag>"):
// BEST=, START=/STOP= and INCLUDE= list exactly the enumeration's subsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/programs/selection_checks.h"

namespace {

using namespace qor_programs;

// One expected line of a BestSubsets table. The reference arrays below list these in the table's
// own order: ascending size, then descending chi-square within a size.
struct SubsetRow {
  int size;
  double chisq;
  // Compared as one whole string, so the names must be separated by single spaces and keep the
  // candidates' fixed order, the one shown in full by the 12-variable row.
  const char* variables;
};

const Report& best_subsets_report() {
  // The function-local static runs the program on the first call only; later calls get a reference
  // to the same report, which stays valid until the process ends.
  static const Report r = run_program("tests/programs/best_subsets.vrel", "examples");
  return r;
}

// `control_var` marks each new number of variables; the count starts at
// START= (0 when absent), or at the forced row's.
template <size_t N>
void expect_rows(const Report& r, int step, const SubsetRow (&rows)[N], int start) {
  // The ASSERT checks here leave only this helper, not the calling test, so a mismatch in one step
  // still lets the caller check the next ones.
  const auto tables = in_step(r, "BestSubsets", step);
  ASSERT_EQ(tables.size(), 1u) << "step " << step;
  const auto& t = *tables[0];
  // N is deduced from the reference array, and this check keeps the loop from indexing rows the
  // table does not have.
  ASSERT_EQ(t["rows"].size(), N) << "step " << step;
  int previous = start;
  for (size_t i = 0; i < N; ++i) {
    const std::string what = "step " + std::to_string(step) + " row " + std::to_string(i + 1);
    EXPECT_EQ(number(t, i, "NumberOfVariables"), rows[i].size) << what;
    // The reference values carry 12 significant digits, so their rounding, at most 5e-11 here,
    // stays well below the 1e-9 tolerance.
    expect_close(number(t, i, "ScoreChiSq"), rows[i].chisq, what, 1e-9);
    EXPECT_EQ(text(t, i, "VariablesInModel"), rows[i].variables) << what;
    // With start 0, sizes 1, 1, 2 expect "1", "", "1". With start 4, sizes 4, 4, 4, 5 expect three
    // blanks and then "1", because the first size equals the start.
    EXPECT_EQ(text(t, i, "control_var"), rows[i].size != previous ? "1" : "") << what;
    // Updated after the check; done earlier, each size would be compared with itself and a blank
    // expected everywhere.
    previous = rows[i].size;
  }
}

// ## best2
const SubsetRow kBest2[] = {
    {1, 7.26709088294, "ptl"},
    {1, 6.37846588558, "age*lwt"},
    {2, 12.9632550385, "ptl age*lwt"},
    {2, 12.8533781387, "lwt ht"},
    {3, 19.117967607, "ptl ht age*lwt"},
    {3, 18.3434437776, "lwt ptl ht"},
    {4, 22.1145622357, "ptl ht age*lwt age*smoke"},
    {4, 21.9045774233, "ht ui age*lwt age*smoke"},
    {5, 27.4174952791, "ui ftv age*smoke ptl*ht age*ftv"},
    {5, 26.0519817974, "ht ui ftv age*smoke age*ftv"},
    {6, 30.6363672098, "lwt ht ui ftv age*smoke age*ftv"},
    {6, 29.9751562253, "lwt ht ui ftv lwt*smoke age*ftv"},
    {7, 33.2664443598, "lwt ptl ht ui ftv age*smoke age*ftv"},
    {7, 33.0221656736, "lwt ptl ht ui ftv lwt*smoke age*ftv"},
    {8, 34.6461074349, "lwt ptl ht ui ftv age*lwt lwt*smoke age*ftv"},
    {8, 34.6398547598, "lwt ptl ht ui ftv age*smoke ptl*ht age*ftv"},
    {9, 35.9418025586, "lwt ptl ht ui ftv age*lwt lwt*smoke ptl*ht age*ftv"},
    {9, 35.5458151232, "lwt ptl ht ui ftv age*lwt age*smoke ptl*ht age*ftv"},
    {10, 36.5313184259, "lwt smoke ptl ht ui ftv age*lwt lwt*smoke ptl*ht age*ftv"},
    {10, 36.2810232523, "lwt smoke ptl ht ui ftv age*smoke lwt*smoke ptl*ht age*ftv"},
    {11, 37.008534332, "lwt smoke ptl ht ui ftv age*lwt age*smoke lwt*smoke ptl*ht age*ftv"},
    {11, 36.682592726, "age lwt smoke ptl ht ui ftv age*lwt lwt*smoke ptl*ht age*ftv"},
    {12, 37.3522161401, "age lwt smoke ptl ht ui ftv age*lwt age*smoke lwt*smoke ptl*ht age*ftv"}};

// ## best3-start4-stop6
const SubsetRow kBest3Start4Stop6[] = {
    {4, 22.1145622357, "ptl ht age*lwt age*smoke"},
    {4, 21.9045774233, "ht ui age*lwt age*smoke"},
    {4, 21.899069537, "lwt ht ui lwt*smoke"},
    {5, 27.4174952791, "ui ftv age*smoke ptl*ht age*ftv"},
    {5, 26.0519817974, "ht ui ftv age*smoke age*ftv"},
    {5, 26.0461291884, "lwt ptl ht ftv age*ftv"},
    {6, 30.6363672098, "lwt ht ui ftv age*smoke age*ftv"},
    {6, 29.9751562253, "lwt ht ui ftv lwt*smoke age*ftv"},
    {6, 29.7903477176, "lwt ui ftv age*smoke ptl*ht age*ftv"}};

// ## best1-include2, led by the forced part ("forced")
const SubsetRow kBest1Include2[] = {
    {2, 6.96439605012, "age lwt"},
    {3, 14.0004826284, "age lwt ht"},
    {4, 20.069394866, "age lwt ptl ht"},
    {5, 23.0251824236, "age lwt ht ui age*smoke"},
    {6, 26.415289887, "age lwt ptl ht ftv age*ftv"},
    {7, 31.65502547, "age lwt ht ui ftv lwt*smoke age*ftv"},
    {8, 34.1787648449, "age lwt ptl ht ui ftv lwt*smoke age*ftv"},
    {9, 35.4985350883, "age lwt ptl ht ui ftv lwt*smoke ptl*ht age*ftv"},
    {10, 36.1364250396, "age lwt ptl ht ui ftv age*lwt lwt*smoke ptl*ht age*ftv"},
    {11, 36.682592726, "age lwt smoke ptl ht ui ftv age*lwt lwt*smoke ptl*ht age*ftv"},
    {12, 37.3522161401, "age lwt smoke ptl ht ui ftv age*lwt age*smoke lwt*smoke ptl*ht age*ftv"}};

}  // namespace

TEST(BestSubsets, TwelveCandidatesListTheEnumerationsBestSubsets) {
  const Report& r = best_subsets_report();
  // Stops the whole test with the log if the program failed, before its tables are looked up.
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // Two subsets for each size from 1 to 11 and the single full set of 12 make 23 rows.
  expect_rows(r, 0, kBest2, 0);
  expect_rows(r, 1, kBest3Start4Stop6, 4);
  // The forced row already has size 2, so starting at 2 expects it unmarked and the first mark on
  // the three-variable row.
  expect_rows(r, 2, kBest1Include2, 2);
}
