// A tiny BINWIDTH= keeps the width asked for and its statistics, but only
// the bins that hold a predicted value are stored and visited, so time and
// memory follow the rows rather than 1/BINWIDTH.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_reliability::run_shell;
using qor_reliability::TempDir;
using qor_test::read_file;
using qor_test::write_file;

// R (birthwt, every predicted probability distinct, so bins of width 1e-7
// separate them all):
//   m <- glm(low ~ age + lwt, binomial, data = d); p <- fitted(m)
//   e <- p[d$low == 1]; n <- p[d$low == 0]; N <- length(e) * length(n)
//   100 * sum(outer(e, n, ">")) / N   # 62.55541
//   100 * sum(outer(e, n, "<")) / N   # 37.28814
//   100 * sum(outer(e, n, "==")) / N  # 0.1564537
//   (sum(outer(e, n, ">")) - sum(outer(e, n, "<"))) / N  # 0.2526728
TEST(AssociationBins, ATinyWidthCostsTheRowsNotTheBins) {
  TempDir dir;
  write_file(dir.path + "/p.vrel", "proc pelkanor data=birthwt;\n  model low(event='1') = age lwt / binwidth=1e-7;\nrun;\n");
  const std::string copy = "cp " + std::string(QOR_SOURCE_DIR) + "/examples/birthwt.csv .\n";
  // 10^7 bins of 24 bytes would take 240 MB; the occupied ones fit in a
  // 150 MB address space with the rest of the run, and the run takes well
  // under the minute it is given.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string limit;
#else
  const std::string limit = "ulimit -v 150000; ";
#endif
  auto r = run_shell(dir.path, copy + "(" + limit + "exec timeout -s KILL 60 \"$VREL\" --work . --json r.json p.vrel >/dev/null)");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto report = nlohmann::json::parse(read_file(dir.path + "/r.json"));
  const nlohmann::json* association = nullptr;
  for (const auto& t : report["tables"])
    if (t["name"] == "Association") association = &t;
  ASSERT_NE(association, nullptr);
  const auto& rows = (*association)["rows"];
  EXPECT_NEAR(rows[0][1].get<double>(), 62.55541, 1e-4);   // Percent Concordant
  EXPECT_NEAR(rows[1][1].get<double>(), 37.28814, 1e-4);   // Percent Discordant
  EXPECT_NEAR(rows[2][1].get<double>(), 0.1564537, 1e-6);  // Percent Tied
  EXPECT_NEAR(rows[0][3].get<double>(), 0.2526728, 1e-6);  // Somers' D
  EXPECT_EQ(rows[3][1].get<double>(), 7670);

  // Widths far beyond the bins a 32-bit count can number end just as fast,
  // with the same statistics.
  write_file(dir.path + "/p.vrel", "proc pelkanor data=birthwt;\n  model low(event='1') = age lwt / binwidth=1e-300;\nrun;\n");
  r = run_shell(dir.path, "(" + limit + "exec timeout -s KILL 60 \"$VREL\" --work . --json r.json p.vrel >/dev/null)");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(read_file(dir.path + "/r.json").find("0.2526727"), std::string::npos);
}

}  // namespace
