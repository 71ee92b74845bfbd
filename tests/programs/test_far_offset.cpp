// A cumulative model with one observation whose offset (-800) puts it far
// below every cut point: its category probability underflows, yet the fit
// reaches the maximum of the exact likelihood with every cumulative link
// and with generalized logits, with the standard errors of the ordinary
// size and no warning. Expected values:
// tests/reference/cumulative_far_offset_reference.R, quoted as "## <link>".
// Under the probit link Fisher scoring cannot fit that observation (its
// curvature is missing from the expected information): the log names it
// and points to Newton-Raphson, which reaches the maximum
// (tests/reference/binary_probit_far_offset_reference.R, "## binary probit").
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/json_reader.h"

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

// off1.csv, or a copy whose far offset is -0.8.
std::string off1_data(bool near_copy) {
  std::string data = qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/off1.csv");
  if (near_copy) {
    const size_t at = data.find(",-800,");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) data.replace(at, 6, ",-0.8,");
  }
  return data;
}

// Runs one step on `data` as off1.csv; *file (when given) is the file as
// the log names it.
Report run_on(const std::string& data, const std::string& statements, std::string* file = nullptr) {
  const std::string work = qor_test::make_temp_dir();
  qor_test::write_file(work + "/off1.csv", data);
  qor_test::write_file(work + "/p.vrel", "proc pelkanor data=off1;\n " + statements + "\nrun;\n");
  Report r = run_with_report(work + "/p.vrel", work, work + "/r.json");
  std::filesystem::remove_all(work);
  if (file) *file = work + "/off1.csv";
  return r;
}

// Runs one step on off1.csv, or on a copy whose far offset is -0.8.
Report run_off1(const std::string& model, bool near_copy = false, std::string* file = nullptr) {
  return run_on(off1_data(near_copy), "model " + model + ";", file);
}

// The warning that names the far observation (where it lies in the data).
std::string far_record_warning(const std::string& observation) {
  return "WARNING: " + observation +
         ", with offset -800, lies so far in a tail of the link that the expected information of Fisher scoring "
         "leaves out its curvature: the fit stopped short of the maximum. TECHNIQUE=NEWTON fits such data.";
}
constexpr const char* kHeldParameterNote = "a parameter shown with 0 DF was not estimated";

bool has_note(const Report& r, const std::string& part) {
  for (const qor_json::Value& n : r.json["notes"].items)
    if (n["text"].text.find(part) != std::string::npos) return true;
  return false;
}

// Fisher scoring with the probit link stops short of the maximum on the far
// observation: the iteration-limit warnings are joined by one naming that
// observation (once, though the intercept-only fit fails on it too). The
// failed cumulative fit's second intercept has an information that the far
// tail makes tiny but not 0: judged against its own diagonal, as every
// pivot is, it is estimated, with a standard error that shows how little
// the data say of it, and no footnote. Newton-Raphson fits the same data
// without warnings.
TEST(FarOffset, FisherProbitNamesTheFarObservationAndNewtonFitsIt) {
  constexpr double kMaximum = 607734.402763;  // ## binary probit
  std::string file;
  const Report binary = run_off1("man(event='yes') = hp100 / offset=off link=probit gconv=1e-12", false, &file);
  const std::string kFarRecordWarning = far_record_warning("Observation 3 (line 4 of " + file + ")");
  EXPECT_EQ(binary.exit_status, 1) << binary.log;
  EXPECT_NE(binary.log.find("The maximum number of iterations (25) was reached"), std::string::npos) << binary.log;
  const size_t first = binary.log.find(kFarRecordWarning);
  EXPECT_NE(first, std::string::npos) << binary.log;
  EXPECT_EQ(binary.log.find(kFarRecordWarning, first + 1), std::string::npos) << binary.log;
  EXPECT_GT(number(binary.table("FitStatistics"), 2, "InterceptAndCovariates"), kMaximum + 1);
  EXPECT_FALSE(has_note(binary, kHeldParameterNote));

  const Report cumulative = run_off1("abn = hp100 / offset=off link=probit gconv=1e-12", false, &file);
  EXPECT_EQ(cumulative.exit_status, 1) << cumulative.log;
  EXPECT_NE(cumulative.log.find(far_record_warning("Observation 3 (line 4 of " + file + ")")), std::string::npos)
      << cumulative.log;
  const auto& pe = cumulative.table("ParameterEstimates");
  EXPECT_EQ(number(pe, 1, "DF"), 1);
  EXPECT_GT(number(pe, 1, "StdErr"), 1e30);
  EXPECT_FALSE(has_note(cumulative, kHeldParameterNote));

  const Report newton = run_off1("man(event='yes') = hp100 / offset=off link=probit technique=newton gconv=1e-12");
  EXPECT_EQ(newton.exit_status, 0) << newton.log;
  EXPECT_EQ(newton.log.find("WARNING"), std::string::npos) << newton.log;
  const auto& t = newton.table("ParameterEstimates");
  expect_close(number(t, 0, "Estimate"), -34.78793745, "intercept", 1e-7);
  expect_close(number(t, 1, "Estimate"), 36.30187412, "hp100", 1e-7);
  expect_close(number(t, 0, "StdErr"), 0.38886235, "SE intercept", 1e-6);
  expect_close(number(t, 1, "StdErr"), 0.25922883, "SE hp100", 1e-6);
  expect_close(number(newton.table("FitStatistics"), 2, "InterceptAndCovariates"), kMaximum, "-2 log L", 1e-11);
}

// Under BY the warning names the observation as the data set counts it,
// with its line and its place in the group: off1.csv twice, the far
// observation (the third row) in the second group, its rows behind the
// first group's 93; the first group, whose offset is near, fits cleanly.
// The listing's note under the fit says the same.
TEST(FarOffset, UnderByTheWarningNamesTheObservationOfTheDataSetAndItsPlaceInTheGroup) {
  const auto rows_of = [](const std::string& data, const std::string& part) {
    std::string out;
    for (size_t at = data.find('\n') + 1; at < data.size();) {
      const size_t end = data.find('\n', at);
      out += part + "," + data.substr(at, end - at) + "\n";
      at = end == std::string::npos ? data.size() : end + 1;
    }
    return out;
  };
  const std::string far = off1_data(false);
  const std::string data =
      "part," + far.substr(0, far.find('\n') + 1) + rows_of(off1_data(true), "a") + rows_of(far, "b");
  std::string file;
  const Report r =
      run_on(data, "by part;\n model man(event='yes') = hp100 / offset=off link=probit gconv=1e-12;", &file);
  EXPECT_EQ(r.exit_status, 1) << r.log;
  const std::string warning = far_record_warning("Observation 96 (line 97 of " + file + "; the 3rd of BY group part=b)");
  EXPECT_NE(r.log.find(warning), std::string::npos) << r.log;
  EXPECT_TRUE(has_note(r, warning.substr(std::string("WARNING: ").size()))) << r.log;
  // A second far observation in the group (its seventh row, an event like
  // the third, offset -800 too): the first is named the same way beside the
  // count of the others.
  std::string two = far;
  size_t begin = 0;
  for (int k = 0; k < 7; ++k) begin = two.find('\n', begin) + 1;
  const size_t last = two.rfind(',', two.find('\n', begin));  // before hp100
  const size_t off = two.rfind(',', last - 1) + 1;               // the offset
  ASSERT_GT(off, begin);
  two.replace(off, last - off, "-800");
  const Report r2 = run_on("part," + far.substr(0, far.find('\n') + 1) + rows_of(off1_data(true), "a") + rows_of(two, "b"),
                           "by part;\n model man(event='yes') = hp100 / offset=off link=probit gconv=1e-12;", &file);
  const size_t named = r2.log.find("WARNING: Observation 96 (line 97 of " + file +
                                   "; the 3rd of BY group part=b), with offset -800, and ");
  ASSERT_NE(named, std::string::npos) << r2.log;
  // The count of the others, with the noun in the number it takes.
  const size_t count_at = r2.log.find(", and ", named) + 6;
  const int others = std::atoi(r2.log.c_str() + count_at);
  ASSERT_GE(others, 1) << r2.log;
  const std::string rest = std::to_string(others) + (others == 1 ? " more observation lie so far" : " more observations lie so far");
  EXPECT_EQ(r2.log.compare(count_at, rest.size(), rest), 0) << r2.log;
}

// Failed fits whose expected information is not short of anything get the
// iteration-limit warnings alone: the logit's far tail is straight, and
// with the offset at -0.8 no observation is far at all.
// Exactly one more far observation beside the one named: the warning
// says "1 more observation" (pima.csv, offset -300 on its 6th and 9th
// events, the 14th and 21st rows).
TEST(FarOffset, OneMoreFarObservationIsCountedInTheSingular) {
  std::istringstream in(qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/tests/graphics/programs/pima.csv"));
  std::string line, data;
  std::getline(in, line);
  data = line + ",off\n";
  for (int events = 0; std::getline(in, line);) {
    const bool event = line.substr(line.rfind(',', line.rfind(',') - 1) + 1, 1) == "1";
    events += event ? 1 : 0;
    data += line + (event && (events == 6 || events == 9) ? ",-300\n" : ",0\n");
  }
  std::string file;
  const Report r = run_on(data, "model y(event='1') = glu bmi / offset=off link=probit technique=fisher;", &file);
  EXPECT_NE(r.log.find("WARNING: Observation 14 (line 15 of " + file +
                       "), with offset -300, and 1 more observation lie so far in a tail"),
            std::string::npos)
      << r.log;
}

TEST(FarOffset, OtherFailedFitsDoNotNameAnObservation) {
  const struct {
    const char* model;
    bool near_copy;
  } cases[] = {
      {"man(event='yes') = hp100 / offset=off maxiter=1", false},
      {"abn = hp100 / offset=off maxiter=1", false},
      {"man(event='yes') = hp100 / offset=off link=probit maxiter=1", true},
      {"abn = hp100 / offset=off link=probit maxiter=1", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.model);
    const Report r = run_off1(k.model, k.near_copy);
    EXPECT_EQ(r.exit_status, 1) << r.log;
    EXPECT_NE(r.log.find("The maximum number of iterations (1) was reached"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("lies so far in a tail"), std::string::npos) << r.log;
  }
}

}  // namespace
