// A cumulative model with one observation whose offset (-800) puts it far
// below every cut point: its category probability underflows, yet the fit
// reaches the maximum of the exact likelihood with every cumulative link
// and with generalized logits, with the standard errors of the ordinary
// size and no warning. Expected values:
// tests/reference/cumulative_far_offset_reference.R, quoted as "## <link>".
#include <filesystem>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

struct FarOffsetFit {
  std::string options;  // MODEL options besides OFFSET= and GCONV=
  std::vector<double> estimate, stderr_;
  double neg2_log_l;
};

// Fisher scoring's standard errors are those of the expected information,
// Newton-Raphson's those of the observed information. GCONV=1e-12 leaves
// the estimates within 1e-5 of the maximum.
const FarOffsetFit kFits[] = {
    // ## logit, ## logit expected-information
    {"", {1.921888843, 4.507219427, -1.803930977}, {0.63368278, 0.78895675, 0.44248272}, 1766.7405074},
    {"technique=newton", {1.921888843, 4.507219427, -1.803930977}, {0.62121856, 0.78408985, 0.43901122}, 1766.7405074},
    // ## cloglog, ## cloglog expected-information
    {"link=cloglog", {1.138362397, 2.771817337, -1.407834068}, {0.41853232, 0.48592927, 0.31338233}, 1766.01582024},
    {"link=cloglog technique=newton", {1.138362397, 2.771817337, -1.407834068}, {0.45252037, 0.52661186, 0.3360941},
     1766.01582024},
    // ## probit: the observation far in the tail dominates the fit
    {"link=probit technique=newton", {-13.21605021, 29.49078236, 9.461315564}, {0.35651734, 0.49577599, 0.2331174},
     600992.28186},
    // ## logit unequal slopes, ## cloglog unequal slopes
    {"unequalslopes", {2.286394961, 4.057654483, -2.104101314, -1.549836281},
     {0.80191607, 0.9426996, 0.61102591, 0.53581292}, 1766.13308743},
    {"unequalslopes link=cloglog", {1.719133018, 2.31360435, -1.89326233, -1.128966352},
     {0.60869183, 0.56069702, 0.49681794, 0.35624754}, 1763.74904497},
    // ## glogit: the offset on both logits
    {"link=glogit", {5.505193951, 2.796158212, -3.292053732, -1.049881749}, {1.2466017, 1.0205024, 0.82349225, 0.56831934},
     1764.06413582},
};

TEST(FarOffset, CumulativeFitsReachTheMaximumOfTheExactLikelihood) {
  namespace fs = std::filesystem;
  for (const FarOffsetFit& k : kFits) {
    SCOPED_TRACE(k.options);
    const std::string work = qor_test::make_temp_dir();
    fs::copy_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/off1.csv", work + "/off1.csv");
    qor_test::write_file(work + "/p.vrel", "proc pelkanor data=off1;\n model abn = hp100 / offset=off gconv=1e-12 " +
                                               k.options + ";\nrun;\n");
    const Report r = run_with_report(work + "/p.vrel", work, work + "/r.json");
    fs::remove_all(work);
    EXPECT_EQ(r.exit_status, 0) << r.log;
    EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
    const auto& t = r.table("ParameterEstimates");
    for (size_t i = 0; i < k.estimate.size(); ++i) {
      expect_close(number(t, i, "Estimate"), k.estimate[i], "estimate " + std::to_string(i), 1e-5);
      expect_close(number(t, i, "StdErr"), k.stderr_[i], "SE " + std::to_string(i), 1e-4);
    }
    expect_close(number(r.table("FitStatistics"), 2, "InterceptAndCovariates"), k.neg2_log_l, "-2 log L", 1e-9);
  }
}

}  // namespace
