// OUTEST= read back as INEST= over the layouts of equal and unequal slopes:
// the restarted fit (MAXITER=0) binds every parameter of its own layout,
// starts at the stored estimates and prints the first fit again, estimates,
// -2 log L and predicted probabilities. Expected -2 log L:
// tests/reference/inest_slopes_reference.R (VGAM), quoted as "## <tag>".
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

struct Layout {
  std::string name;
  std::string statements;  // CLASS and MODEL statements; the MODEL options end with "gconv=1e-12"
  double neg2_log_l;       // R
};

const std::vector<Layout> kLayouts = {
    // ## partial hp
    {"unequal slopes for a continuous effect",
     "class drv / param=ref; model abn = drv hp / unequalslopes=hp gconv=1e-12", 165.3918688},
    // ## partial drv
    {"unequal slopes for a CLASS effect",
     "class drv / param=ref; model abn = drv hp / unequalslopes=drv gconv=1e-12", 160.263575},
    // ## all unequal
    {"unequal slopes for every effect", "class drv / param=ref; model abn = drv hp / unequalslopes gconv=1e-12",
     160.2573581},
    // ## partial hp: the same model through the equal-slopes list
    {"equal-slopes list", "class drv / param=ref; model abn = drv hp / equalslopes=drv unequalslopes=hp gconv=1e-12",
     165.3918688},
    // ## all unequal: drv, named in EQUALSLOPES= under a bare UNEQUALSLOPES,
    // splits into an equal-slopes and an unequal-slopes part
    {"an effect split into both kinds",
     "class drv / param=ref; model abn = drv hp / unequalslopes equalslopes=drv gconv=1e-12", 160.2573581},
    // ## effect hp: EFFECT coding, an interaction with an empty cell
    {"unequal slopes under EFFECT coding",
     "class drv orig / param=effect; model abe = hp drv*orig orig drv / unequalslopes=hp gconv=1e-12", 153.451587},
    // ## glogit equal hp
    {"generalized logits with equal slopes",
     "class drv / param=ref; model abn = drv hp / link=glogit equalslopes=hp gconv=1e-12", 167.7964526},
};

std::string restarted(std::string statements) {
  statements.replace(statements.find("gconv=1e-12"), 11, "gconv=1e-12 maxiter=0");
  return statements;
}

// The table's rows as parameter name -> estimate.
std::vector<std::pair<std::string, double>> estimates(const qor_json::Value& t) {
  std::vector<std::pair<std::string, double>> out;
  const std::string key = column(t, "Parameter") >= 0 ? "Parameter" : "Variable";
  for (size_t i = 0; i < t["rows"].size(); ++i) {
    std::string name = text(t, i, key);
    if (column(t, "ClassVal0") >= 0) name += " " + text(t, i, "ClassVal0");
    if (column(t, "Response") >= 0) name += " " + text(t, i, "Response");
    out.emplace_back(name, number(t, i, "Estimate"));
  }
  return out;
}

TEST(InestSlopes, OutestRoundTripsRestartAtTheStoredFitInEveryLayout) {
  namespace fs = std::filesystem;
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    const std::string work = qor_test::make_temp_dir();
    fs::copy_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/cars2.csv", work + "/cars2.csv");
    qor_test::write_file(work + "/p.vrel", "proc pelkanor data=cars2 outest=est;\n" + l.statements +
                                               ";\n output out=first predprobs=(i);\nrun;\n"
                                               "proc pelkanor data=cars2 inest=est;\n" +
                                               restarted(l.statements) +
                                               ";\n output out=again predprobs=(i);\nrun;\n");
    const Report r = run_with_report(work + "/p.vrel", work, work + "/r.json");
    // MAXITER=0 ends the second fit unconverged: a warning, no more.
    EXPECT_LE(r.exit_status, 1) << r.log;
    EXPECT_EQ(r.log.find("INEST= data set has no variable"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;

    const auto fits = r.tables("FitStatistics");
    const auto tables = r.tables("ParameterEstimates");
    ASSERT_EQ(fits.size(), 2u) << r.log;
    ASSERT_EQ(tables.size(), 2u) << r.log;
    for (const auto* fit : fits) expect_close(number(*fit, 2, "InterceptAndCovariates"), l.neg2_log_l, "-2 log L", 1e-7);
    const auto first = estimates(*tables[0]), second = estimates(*tables[1]);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(first[i].first, second[i].first);
      EXPECT_DOUBLE_EQ(first[i].second, second[i].second) << first[i].first;
    }

    const auto a = qor_test::read_csv(work + "/first.csv"), b = qor_test::read_csv(work + "/again.csv");
    ASSERT_EQ(a.header, b.header);
    ASSERT_EQ(a.rows.size(), b.rows.size());
    int probabilities = 0;
    for (size_t c = 0; c < a.header.size(); ++c) {
      if (a.header[c].rfind("IP_", 0) != 0) continue;
      ++probabilities;
      for (size_t i = 0; i < a.rows.size(); ++i) EXPECT_EQ(a.rows[i][c], b.rows[i][c]) << a.header[c] << " row " << i;
    }
    EXPECT_EQ(probabilities, 3);
    fs::remove_all(work);
  }
}

}  // namespace
