// The note that a fit with a varying offset may be unstable: it follows the
// convergence note and never replaces it, and it weighs the last change of
// -2 log L and the gradient, sums over the observations, per observation.
// A converged fit of 5000 rows (whose last change of -2 log L is above 0.1)
// gets the convergence note alone; a probit fit with a far offset that an
// FCONV= criterion stops far below the maximum gets both.
// Expected values: tests/reference/offset_convergence_note_reference.R
// ("## estimates") and tests/reference/binary_probit_far_offset_reference.R.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

constexpr const char* kUnstable =
    "NOTE: The offset is not constant and the last step, change or gradient is large: the estimates may be unstable.";

// Row i of 5000, as the reference script builds it: x, z and the offset by
// formulas, y = 1 when the golden-ratio sequence's point lies below the
// logistic probability.
std::string generated_rows() {
  std::string csv = "y,x,z,off\n";
  const double golden = 0.6180339887498949;
  char line[128];
  for (int i = 1; i <= 5000; ++i) {
    const double x = std::cos(0.7 * i), z = std::sin(1.3 * i), off = (i % 3) / 2.0;
    const double p = 1 / (1 + std::exp(-(-0.5 + 0.3 * x - 0.2 * z + off)));
    const double u = i * golden - std::floor(i * golden);
    std::snprintf(line, sizeof line, "%d,%.17g,%.17g,%.17g\n", u < p ? 1 : 0, x, z, off);
    csv += line;
  }
  return csv;
}

Report run_step(const std::string& name, const std::string& data, const std::string& model) {
  const std::string work = qor_test::make_temp_dir();
  qor_test::write_file(work + "/" + name + ".csv", data);
  qor_test::write_file(work + "/p.vrel", "proc pelkanor data=" + name + ";\n model " + model + ";\nrun;\n");
  Report r = run_with_report(work + "/p.vrel", work, work + "/r.json");
  std::filesystem::remove_all(work);
  return r;
}

TEST(OffsetConvergenceNote, LargeConvergedFitGetsTheConvergenceNoteAlone) {
  const std::string data = generated_rows();
  // ## estimates (R glm); GCONV=1e-8 leaves them within a few 1e-4.
  const double expected[] = {-0.5135506946, 0.2524874329, -0.1974127656};
  for (const char* technique : {"fisher", "newton"}) {
    SCOPED_TRACE(technique);
    const Report r = run_step("gen", data, std::string("y(event='1') = x z / offset=off technique=") + technique);
    EXPECT_EQ(r.exit_status, 0) << r.log;
    EXPECT_NE(r.log.find("NOTE: Convergence criterion (GCONV=1e-08) satisfied.\n"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find(kUnstable), std::string::npos) << r.log;
    const auto& t = r.table("ParameterEstimates");
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(number(t, i, "Estimate"), expected[i], 1e-3) << i;
    expect_close(number(r.table("FitStatistics"), 2, "InterceptAndCovariates"), 6671.1184473, "-2 log L", 1e-8);
  }
}

TEST(OffsetConvergenceNote, FitStoppedFarFromTheMaximumGetsBothNotes) {
  const std::string off1 = qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/off1.csv");
  const Report r = run_step("off1", off1, "man(event='yes') = hp100 / offset=off link=probit fconv=1e-4");
  const size_t converged = r.log.find("NOTE: Convergence criterion (FCONV=0.0001) satisfied.\n");
  EXPECT_NE(converged, std::string::npos) << r.log;
  EXPECT_GT(r.log.find(kUnstable), converged) << r.log;
  EXPECT_NE(r.log.find(kUnstable), std::string::npos) << r.log;
  // ## binary probit: the maximum is 607734.402763; the criterion stopped
  // the fit some 1000 above it.
  EXPECT_GT(number(r.table("FitStatistics"), 2, "InterceptAndCovariates"), 607734.402763 + 100);
}

}  // namespace
