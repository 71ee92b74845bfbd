// End-to-end checks of the OUTPUT statement's OUT= data set and the
// influence listing: vrel runs the programs of this folder on a copy of
// their data in a fresh WORK directory and the written CSV files are
// compared with glm, MASS::polr and nnet::multinom
// (tests/reference/diagnostics_reference.R, output in
// diagnostics_reference.out). The DFBETAs are the standard one-step change
// V x w (y - p) g / (1 - h) over the full-fit standard errors, where
// g = f(eta) / (p q) is 1 under the logit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "module/diagnostics/diagnostics.h"
#include "tests/support/host_fixture.h"
#include "tests/support/json_reader.h"

namespace {

// A CSV data set written by vrel: its header and its rows of texts.
struct Csv {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
  int col(const std::string& name) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int>(i);
    ADD_FAILURE() << "no variable " << name;
    return -1;
  }
  double num(size_t row, const std::string& name) const {
    const int c = col(name);
    if (c < 0 || row >= rows.size()) return NAN;
    const std::string& t = rows[row][static_cast<size_t>(c)];
    if (t.empty() || t[0] == '.') return NAN;
    return std::stod(t);
  }
  std::string text(size_t row, const std::string& name) const {
    const int c = col(name);
    return c < 0 || row >= rows.size() ? "" : rows[row][static_cast<size_t>(c)];
  }
};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  bool quoted = false;
  for (char ch : line) {
    if (ch == '"') quoted = !quoted;
    else if (ch == ',' && !quoted) {
      out.push_back(field);
      field.clear();
    } else if (ch != '\r') {
      field += ch;
    }
  }
  out.push_back(field);
  return out;
}

Csv read_csv(const std::string& path) {
  Csv csv;
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) {
    ADD_FAILURE() << "cannot read " << path;
    return csv;
  }
  csv.names = split(line);
  while (std::getline(in, line))
    if (!line.empty()) csv.rows.push_back(split(line));
  return csv;
}

struct VrelRun {
  std::string work;
  qor_test::RunResult result;
  qor_json::Value json;
};

// Copies the data sets into a fresh WORK directory and runs the program there.
VrelRun run(const std::string& program, const std::vector<std::string>& data) {
  VrelRun r;
  r.work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  for (const std::string& d : data)
    std::filesystem::copy_file(root + "/" + d, r.work + "/" + std::filesystem::path(d).filename().string());
  const std::string json = r.work + "/report.json";
  r.result = qor_test::run_vrel("--work " + r.work + " --json " + json + " " + root + "/" + program);
  if (std::filesystem::exists(json)) r.json = qor_json::parse(qor_test::read_file(json));
  return r;
}

void expect_close(double actual, double expected, const std::string& what, double tol = 1e-6) {
  EXPECT_NEAR(actual, expected, tol * std::max(std::fabs(expected), 1e-2)) << what;
}

// glm(y ~ x1 + x2, binomial) on the usable rows: id, eta, se, p, lower,
// upper (90%), reschi, resdev, h, stdreschi, stdresdev, reslik, DFBETAS of
// the intercept, x1 and x2, C, CBAR, DIFDEV, DIFCHISQ, cross-validated p.
const double kBinary[][20] = {
    {1, 1.10410654046073, 1.26842794286758, 0.751028756561316, 0.272441249083922, 0.960474630702136, 0.575766391865188, 0.756718358339525, 0.30084124631311, 0.688586353046564, 0.904995397463908, 0.84573453367388, 0.279893662198725, 0.319663060117285, -0.226949093417694, 0.20402265844245, 0.14264422760051, 0.715266901448575, 0.474151165601967, 0.629756421918844},
    {2, -0.089608989106255, 0.858550046687686, 0.477612731105747, 0.182157489645274, 0.789610659128404, -0.956184402819435, -1.13960174774673, 0.183907614526494, -1.05845400951434, -1.26148892995471, -1.22667372252332, 0.0650499130124734, -0.375832399086372, -0.240527064952774, 0.252466855137084, 0.206036278061817, 1.50472842152921, 1.12032489025698, 0.584622538702265},
    {3, -0.523023707395813, 0.8972448603814, 0.372145462030446, 0.11932264878721, 0.721680493901745, -0.769886749365303, -0.964828240445658, 0.188102136223136, -0.854429325397128, -1.0707776738432, -1.03354603129797, -0.368187983631575, 0.220293868252258, 0.300893121606854, 0.169139335595122, 0.137323865250318, 1.06821739881178, 0.730049472098591, 0.461571478889539},
    {4, -1.79376944482468, 1.0562187203526, 0.142611200028805, 0.0284403256154701, 0.485892682289728, -0.407838212009702, -0.554731985169447, 0.136407800646098, -0.438867639524974, -0.596937485824714, -0.577927653964566, 0.0401900098569907, 0.111716806564681, -0.0935430506520403, 0.0304226900921616, 0.026272797846952, 0.334000373216988, 0.192604805022223, 0.166652112691773},
    {6, -0.47734866222291, 0.540350789976994, 0.382878395185963, 0.203243131575304, 0.601435341514813, -0.787671360663487, -0.982536700623615, 0.0689895316128622, -0.816333789133936, -1.01829004815867, -1.00566050481494, -0.0201092754443347, -0.0757641429791949, -0.0922652694173211, 0.04938148864421, 0.0459746828723001, 1.01135305094464, 0.66640085528177, 0.411620049128665},
    {7, -0.699725997175114, 0.548493116953284, 0.331872980584775, 0.167713873541434, 0.550444024582399, 1.41887314765165, 1.48526292074596, 0.0667072907003755, 1.46870520200096, 1.53742664145075, 1.5329383239389, -0.00434411725878073, 0.0311223401338242, 0.206657005729703, 0.154178812096102, 0.143893961257769, 2.3498999050006, 2.15709497038468, 0.285958341487702},
    {8, -0.340714823766019, 1.10056866621327, 0.415635848282117, 0.104238823590227, 0.812990428832189, 1.18572856907559, 1.32510057488686, 0.29419199638047, 1.41137361597122, 1.57726822029906, 1.53033159083354, -0.363579691963204, 0.582957160695847, 0.65748121775538, 0.830287048790009, 0.586023244337627, 2.34191477790311, 1.99197548385966, 0.206926217998345},
    {10, -0.190556373340225, 0.541895717771806, 0.452504539960308, 0.253147476593352, 0.668361298051608, 1.09996480811532, 1.25933115806053, 0.0727503189263357, 1.14230070387736, 1.3078008111296, 1.29647340298542, 0.266847145481312, 0.0530704672457954, -0.14550834497553, 0.102376221770844, 0.0949283189865418, 1.68084328464861, 1.30485089807871, 0.410005444855037},
    {11, -1.43517492126017, 0.840791411948533, 0.192293651903935, 0.0563510299749689, 0.486953932343738, -0.487927982614029, -0.653539160406039, 0.109798146343339, -0.517143985882141, -0.692671579383054, -0.675631275253375, -0.0157801136123442, 0.13797281031343, -0.0425016578114562, 0.0329859860386197, 0.029364185916272, 0.456477620100502, 0.267437902134068, 0.217130066417421},
    {12, -0.105254879472277, 0.727514952960177, 0.473710546490637, 0.213843660455184, 0.748645396337893, 1.05403687970148, 1.2224228443782, 0.131953698945502, 1.13131712523284, 1.31204887111024, 1.28965200908304, 0.435848119711701, -0.0365736315292013, -0.338418554948662, 0.194557241784327, 0.168884694074251, 1.66320230453193, 1.27987843784509, 0.395045606368822},
    {13, 0.386917493331722, 0.945220531201689, 0.595540428858408, 0.237247097451168, 0.874535157018026, -1.21343932710093, -1.34551365300595, 0.215205151398334, -1.36974585320779, -1.51883304379344, -1.48801064923952, -0.116212646670441, -0.623861588760679, -0.0774658597618405, 0.51448949052637, 0.403768701824791, 2.21417569225021, 1.87620370237995, 0.743626694249568},
    {14, -0.410761724329764, 0.473626204937169, 0.398729488018512, 0.233293365056019, 0.591044281050531, -0.814337107148106, -1.00867273442119, 0.0537798651535943, -0.837159350242082, -1.03694133982448, -1.02718622400426, -0.100695247482471, -0.034633101193837, -0.00100607762706255, 0.039833070795431, 0.0376908536193992, 1.05511153878412, 0.700835777697745, 0.421593739932539},
    {15, -0.604839885810388, 0.805821650337101, 0.353237186378457, 0.126717538831389, 0.672743261739013, 1.35312934448064, 1.44264724142606, 0.148350606861671, 1.46625292596841, 1.563254649313, 1.54924810253572, 0.526836033088291, -0.347980447937017, -0.401356888423875, 0.374495211980393, 0.318938620016312, 2.40016968321053, 2.14989764291093, 0.250120333088262},
    {16, -1.28155650816378, 0.746033208602862, 0.217285387936126, 0.0752524766489908, 0.486393090757289, -0.526882216205354, -0.699981613405845, 0.0946564707632369, -0.553741202110193, -0.735664723804823, -0.720415649654576, -0.0230332723895337, 0.126960374914459, -0.0407762421612866, 0.0320590452393742, 0.0290244491609761, 0.518998708267225, 0.306629318914442, 0.240858426973283},
    {17, -2.03573266461503, 1.23466120208401, 0.115501973641217, 0.0168473732336621, 0.49877607536686, -0.361365151342142, -0.495449284485332, 0.155733459450019, -0.3932841822596, -0.539211835939959, -0.519189434511239, 0.0567158720531259, 0.10084722290774, -0.104863359263634, 0.0285308895403833, 0.0240876754110731, 0.269557668908101, 0.154672448015602, 0.138573968646342},
    {18, -1.54397694165562, 0.912131090488844, 0.175957888009203, 0.0454642378353856, 0.489088030592699, -0.462093295106156, -0.622147319521067, 0.120634825429528, -0.492770880382471, -0.66345061833793, -0.645259803767521, 0.0461825823746867, 0.0955585876118889, -0.110376964367622, 0.0333114478693779, 0.0292929271708507, 0.416360214358099, 0.242823140552916, 0.201410806219644},
    {19, -0.0517251981378962, 0.832696075504768, 0.487071582831166, 0.194444025107404, 0.788838432528025, -0.974468973354883, -1.15552497266848, 0.173229793773539, -1.07170586395937, -1.2708284440261, -1.23862893607168, -0.489829051681584, 0.064187457857899, 0.406296404596494, 0.24065172803178, 0.198963678813589, 1.53420164127407, 1.14855345884491, 0.588256963339688},
    {20, -0.436876237447294, 0.527829585752781, 0.392485550532824, 0.213311529957476, 0.606190301338985, 1.24413202576734, 1.36766630167335, 0.0664305344049873, 1.2876361184567, 1.41549006982965, 1.40735688037795, 0.054655102391824, 0.122996770673725, 0.119316354593585, 0.117979732706979, 0.110142276014297, 1.98065338874717, 1.65800677355424, 0.350196386506067},
    {21, -0.707113277926453, 0.594635380646364, 0.330237013719393, 0.156407940255232, 0.567332222051956, -0.702186220362235, -0.89535622073234, 0.0782074978042584, -0.731367600139859, -0.932565338706728, -0.918420296199857, -0.153555355855236, 0.115986883050415, 0.0784154207762197, 0.0453823158336472, 0.0418330784677351, 0.843495840471833, 0.534898566534337, 0.358831964218619},
    {22, -1.35597272943563, 0.786431983546659, 0.204895618934939, 0.0660174761452037, 0.484403254439031, 1.96990706146914, 1.7805923763989, 0.100757917239304, 2.07733924371816, 1.87769996509388, 1.89876636623767, 0.0570584452541791, -0.499800799460306, 0.182723566288852, 0.483523303681114, 0.434804502665537, 3.60531371355541, 4.31533833349153, 0.129789095016773},
    {23, -0.887730209395107, 0.788113930690868, 0.291578454527785, 0.101190860551329, 0.600752580880594, -0.641551957335824, -0.830320371014994, 0.128299572994198, -0.687144706106193, -0.889328199830314, -0.86603166898839, 0.100816907048103, -0.0438766128631953, -0.211948032240091, 0.0694951284771319, 0.060578933168339, 0.750010851690816, 0.472167847129767, 0.336268405215845},
    {24, -0.220143525519742, 0.670568719916026, 0.445185314477928, 0.21029786217192, 0.707411193091657, -0.895769850073263, -1.08546867384825, 0.111064524109606, -0.950082506289077, -1.15128322086714, -1.13070570280782, -0.326699181006609, 0.0507675173896869, 0.240598590277857, 0.112778876729879, 0.100253144456259, 1.27849538636213, 0.902656768756535, 0.501262662373958}};

TEST(OutputDataSet, BinaryLogitAgreesWithGlmRowByRow) {
  const VrelRun r = run("tests/diagnostics/binary.vrel", {"tests/diagnostics/data/diag_binary.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  const Csv out = read_csv(r.work + "/pred.csv");
  // Every input row, in input order, with the input variables carried.
  ASSERT_EQ(out.rows.size(), 24u);
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(out.num(i, "id"), static_cast<double>(i + 1));
  EXPECT_EQ(out.names[0], "id");
  EXPECT_EQ(out.names[3], "x2");
  const char* stats[] = {"eta", "se", "phat", "lo", "up", "rc", "rd", "lev", "src", "srd", "rl",
                         "DFBETA_Intercept", "DFBETA_x1", "DFBETA_x2", "cc", "cb", "dd", "dc", "XP_1"};
  for (const auto& ref : kBinary) {
    const auto row = static_cast<size_t>(ref[0]) - 1;
    for (size_t s = 0; s < std::size(stats); ++s)
      expect_close(out.num(row, stats[s]), ref[s + 1], "id " + std::to_string(row + 1) + " " + stats[s], 1e-6);
    EXPECT_NEAR(out.num(row, "XP_0") + out.num(row, "XP_1"), 1, 1e-12);
    EXPECT_NEAR(out.num(row, "IP_1"), out.num(row, "phat"), 1e-15);
    EXPECT_EQ(out.num(row, "CP_0"), 1);
    EXPECT_EQ(out.text(row, "_LEVEL_"), "1");
    EXPECT_EQ(out.text(row, "_INTO_"), out.num(row, "phat") >= 0.5 ? "1" : "0");
    EXPECT_EQ(out.text(row, "_FROM_"), out.text(row, "y"));
  }
  // Row 5 (x1 missing) is not predictable: every statistic missing.
  for (const char* s : stats) EXPECT_TRUE(std::isnan(out.num(4, s))) << s;
  EXPECT_EQ(out.text(4, "_INTO_"), "");
  // Row 9 (y missing): the prediction and its limits, no residuals.
  const double r9[] = {0.178885393646218, 1.5040493705397, 0.544602471931921, 0.0915332770691718, 0.934184984035821};
  const char* predicted[] = {"eta", "se", "phat", "lo", "up"};
  for (size_t s = 0; s < 5; ++s) expect_close(out.num(8, predicted[s]), r9[s], std::string("row 9 ") + predicted[s]);
  for (const char* s : {"rc", "rd", "lev", "cc", "DFBETA_x1"}) EXPECT_TRUE(std::isnan(out.num(8, s))) << s;
  // Without a response nothing is deleted: the cross-validated values stay p.
  EXPECT_EQ(out.num(8, "XP_1"), out.num(8, "phat"));
  EXPECT_EQ(out.text(8, "_FROM_"), "");
}

TEST(OutputDataSet, InfluenceListingHasOneRowPerObservationWithBars) {
  const VrelRun r = run("tests/diagnostics/binary.vrel", {"tests/diagnostics/data/diag_binary.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  const qor_json::Value* table = nullptr;
  for (const auto& t : r.json["tables"].items)
    if (t["name"].text == "Influence") table = &t;
  ASSERT_NE(table, nullptr);
  ASSERT_EQ((*table)["rows"].size(), 24u);
  std::vector<std::string> columns;
  for (const auto& c : (*table)["columns"].items) columns.push_back(c["name"].text);
  auto at = [&](const std::string& name) {
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return size_t{0};
  };
  // The columns of the INFLUENCE option: case number, covariates, the
  // statistics each with its bar; no linear predictor.
  for (const char* c : {"CaseNum", "x1", "x2", "ResChi", "ResChiDisplay", "ResDev", "HatDiag", "InterceptDfBeta",
                        "x1DfBeta", "x2DfBeta", "C", "CBar", "DifDev", "DifChisq", "DifChisqDisplay"})
    at(c);
  EXPECT_EQ(std::count(columns.begin(), columns.end(), std::string("XBeta")), 0);
  const auto& first = (*table)["rows"][0];
  expect_close(first[at("ResChi")].number, kBinary[0][6], "ResChi");
  expect_close(first[at("HatDiag")].number, kBinary[0][8], "HatDiag");
  // The largest hat diagonal of the group sits at the bar's last inner
  // column; a positive residual right of the middle.
  EXPECT_EQ(first[at("HatDiagDisplay")].text, "|                *|");
  EXPECT_EQ(first[at("ResChiDisplay")].text, "|        | *      |");
  // The unusable row is listed with missing values and empty bars.
  EXPECT_TRUE((*table)["rows"][4][at("ResChi")].is_null());
  EXPECT_EQ((*table)["rows"][4][at("ResChiDisplay")].text, "|        |        |");
}

// glm(cbind(killed, n - killed) ~ dose): eta, se, p, lower, upper (95%),
// reschi, resdev, h, DFBETAS, C, CBAR, DIFDEV, DIFCHISQ.
const double kTrials[][14] = {
    {-2.77661484291311, 0.287022355967057, 0.0586010255159138, 0.0342516576388637, 0.0984948615716782, 1.40929604582908, 1.28367770360157, 0.268140489963249, 0.898831024852628, -0.88764780932198, 0.994286228619505, 0.72767783211376, 2.37550627883756, 2.71379317690325},
    {-1.62855893081919, 0.205052546972492, 0.164027868900091, 0.116042289043017, 0.226765955612259, 1.10110026187959, 1.05968999445618, 0.34593223161149, 0.778390136890574, -0.762696117965985, 0.980390883084838, 0.641242077047741, 1.76418496139827, 1.85366386375904},
    {-0.566178833060626, 0.147235309870412, 0.362119005872427, 0.298436394940432, 0.431041547788237, -1.17625958372843, -1.19611228492077, 0.310460691675361, -0.458034021602424, 0.436866920958622, 0.903430842055114, 0.622951077949829, 2.05363567608821, 2.0065376862628},
    {0.427660613229634, 0.131833927777136, 0.605314906333051, 0.542216961585381, 0.665087735296465, -1.61238152282489, -1.59412437461504, 0.232527596737503, 0.103537349689176, -0.128940645770935, 1.02632425398955, 0.787675541735953, 3.32890806347775, 3.38744971688305},
    {1.35638644062502, 0.162039528872456, 0.795171771934735, 0.738617394992375, 0.842105482244556, 0.594445400666905, 0.606140509511112, 0.269422123992029, -0.24074641727516, 0.24942815398629, 0.178370966346422, 0.130313881734858, 0.497720199005248, 0.483679216108896},
    {2.23370677941918, 0.214670445270138, 0.903235819375774, 0.859719289483969, 0.934284926309266, -0.128109031434941, -0.127158398149337, 0.237636037075171, 0.0636858779445104, -0.0649660031548623, 0.00671037945095616, 0.00511575147096027, 0.0212850096908656, 0.0215276754061591},
    {3.05962162961212, 0.273689672810494, 0.95519610680893, 0.925752287935111, 0.973300382975476, 1.09142278643703, 1.25107108029029, 0.198754425364991, -0.525988016135903, 0.533481150195406, 0.368783560264705, 0.295486195660238, 1.86066504359895, 1.48668989441422},
    {3.84441208892409, 0.333798065288684, 0.9790493440767, 0.960463052605703, 0.988998315979306, 1.13311019482374, 1.59398501342885, 0.137126403580204, -0.442463151985979, 0.447413793809067, 0.236467260464839, 0.204041355472832, 2.74482957850859, 1.48798006908633}};

// rstudent(glm) and the one-step deletion of one event (R1E) and of one
// nonevent (R1N) trial: reslik, XP_Event_R1E, XP_Event_R1N (the last row
// has no nonevent to delete and keeps p).
const double kTrialsDeletion[][3] = {
    {1.54126775053446, 0.054447983345718, 0.0588691421019025},
    {1.32822624631434, 0.159237488629464, 0.164981279986687},
    {-1.43305117706529, 0.358914977401695, 0.363943392382785},
    {-1.82452954579468, 0.603668042404534, 0.6078359940467},
    {0.705492876650961, 0.794290650710626, 0.798565831257923},
    {-0.145893830201505, 0.902843796221603, 0.90682747086145},
    {1.36406196472116, 0.955051795280401, 0.958169609667239},
    {1.65675272099025, 0.979001299099216, 0.9790493440767}};

TEST(OutputDataSet, EventsTrialsAgreesWithGlm) {
  const VrelRun r = run("tests/diagnostics/models.vrel", {"examples/beetles.csv", "examples/housing.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  const Csv out = read_csv(r.work + "/beetles_out.csv");
  ASSERT_EQ(out.rows.size(), std::size(kTrials));
  const char* stats[] = {"eta", "se", "p", "lo", "up", "rc", "rd", "h", "DFBETA_Intercept", "DFBETA_dose",
                         "c", "cb", "dd", "dc"};
  for (size_t i = 0; i < std::size(kTrials); ++i)
    for (size_t s = 0; s < std::size(stats); ++s)
      expect_close(out.num(i, stats[s]), kTrials[i][s], "row " + std::to_string(i) + " " + stats[s]);
  for (size_t i = 0; i < std::size(kTrialsDeletion); ++i) {
    const std::string row = "row " + std::to_string(i) + " ";
    expect_close(out.num(i, "rl"), kTrialsDeletion[i][0], row + "rl");
    expect_close(out.num(i, "XP_Event_R1E"), kTrialsDeletion[i][1], row + "XP_Event_R1E");
    expect_close(out.num(i, "XP_Event_R1N"), kTrialsDeletion[i][2], row + "XP_Event_R1N");
    EXPECT_NEAR(out.num(i, "XP_Event_R1E") + out.num(i, "XP_Nonevent_R1E"), 1, 1e-12);
  }
  // Events/trials names: no _FROM_ and no _LEVEL_; the eight probabilities.
  for (const char* name : {"_FROM_", "_LEVEL_"})
    EXPECT_EQ(std::count(out.names.begin(), out.names.end(), std::string(name)), 0) << name;
  for (const char* name : {"_INTO_", "IP_Event", "IP_Nonevent", "CP_Event", "CP_Nonevent", "XP_Event_R1E",
                           "XP_Nonevent_R1E", "XP_Event_R1N", "XP_Nonevent_R1N"})
    out.col(name);
  EXPECT_EQ(out.text(0, "_INTO_"), "Nonevent");
  EXPECT_EQ(out.text(7, "_INTO_"), "Event");
  // Removing an event lowers the event probability, removing a nonevent raises it.
  EXPECT_LT(out.num(0, "XP_Event_R1E"), out.num(0, "p"));
  EXPECT_GT(out.num(0, "XP_Event_R1N"), out.num(0, "p"));
}

// MASS::polr with the observed information (numDeriv): row, level, the
// linear predictor zeta_j - x'beta, its standard error, P(Sat <= level).
const double kCumulative[][5] = {
    {1, 1, -0.496135343908346, 0.124847245663739, 0.378449306219803},
    {1, 2, 0.690708290818128, 0.125471940651299, 0.666124471044685},
    {2, 1, -0.496135343908346, 0.124847245663739, 0.378449306219803},
    {2, 2, 0.690708290818128, 0.125471940651299, 0.666124471044685},
    {3, 1, -0.496135343908346, 0.124847245663739, 0.378449306219803},
    {3, 2, 0.690708290818128, 0.125471940651299, 0.666124471044685},
    {4, 1, -1.06252908259207, 0.122428072799137, 0.256826440452215},
    {4, 2, 0.124314552134404, 0.119444979550873, 0.53103867540575}};
// nnet::multinom: probabilities of Low, Medium, High of the first four rows.
const double kGlogit[][3] = {
    {0.3955687304818, 0.260107709651064, 0.344323559867135},
    {0.3955687304818, 0.260107709651064, 0.344323559867135},
    {0.3955687304818, 0.260107709651064, 0.344323559867135},
    {0.260240254925195, 0.267407152911608, 0.472352592163197}};

TEST(OutputDataSet, OrdinalAndGeneralizedLogitRowsPerLevel) {
  const VrelRun r = run("tests/diagnostics/models.vrel", {"examples/beetles.csv", "examples/housing.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  // Cumulative: two rows (Low, Medium) per observation.
  const Csv cum = read_csv(r.work + "/cumulative_out.csv");
  ASSERT_EQ(cum.rows.size(), 2u * 72);
  for (const auto& ref : kCumulative) {
    const auto row = static_cast<size_t>(2 * (ref[0] - 1) + (ref[1] - 1));
    EXPECT_EQ(cum.text(row, "_LEVEL_"), ref[1] == 1 ? "Low" : "Medium");
    expect_close(cum.num(row, "eta"), ref[2], "eta", 1e-5);
    expect_close(cum.num(row, "se"), ref[3], "se", 1e-5);
    expect_close(cum.num(row, "p"), ref[4], "p", 1e-5);
    if (ref[1] == 2) expect_close(cum.num(row, "CP_Medium"), ref[4], "CP_Medium", 1e-5);
    EXPECT_EQ(cum.num(row, "CP_High"), 1);
  }
  // Generalized logit: three rows per observation, P the level's probability.
  const Csv gl = read_csv(r.work + "/glogit_out.csv");
  ASSERT_EQ(gl.rows.size(), 3u * 72);
  const char* levels[] = {"Low", "Medium", "High"};
  for (size_t i = 0; i < std::size(kGlogit); ++i)
    for (size_t l = 0; l < 3; ++l) {
      EXPECT_EQ(gl.text(3 * i + l, "_LEVEL_"), levels[l]);
      expect_close(gl.num(3 * i + l, "p"), kGlogit[i][l], "glogit p", 1e-6);
      expect_close(gl.num(3 * i + l, std::string("IP_") + levels[l]), kGlogit[i][l], "IP_", 1e-6);
    }
  EXPECT_EQ(std::count(gl.names.begin(), gl.names.end(), std::string("CP_Low")), 0);
}

// glm(low ~ age + lwt, binomial, weights = w): p, reschi, resdev, h,
// DFBETAS (intercept, age, lwt) and C of the first three rows.
const double kWeighted[][8] = {
    {0.235312740410674, -0.392252568185084, -0.517965577751979, 0.0130005806638087, 0.0155189785084274, 0.0146314052591228, -0.0394331722406242, 0.00205333848640157},
    {0.076510790977378, -0.538492247803916, -0.746440319092738, 0.0382644674441149, 0.0886042916724867, -0.0894353165225165, -0.0445934536592197, 0.0119961879248566},
    {0.467824953616086, -1.14831243497709, -1.37562655819549, 0.0159300913723401, -0.114394927958931, 0.0549708211546192, 0.0832703071381529, 0.0216913458342165}};

TEST(OutputDataSet, WeightEntersResidualsLeverageAndDfbetas) {
  const VrelRun r = run("tests/diagnostics/weighted.vrel", {"tests/programs/data/birthwt_weighted.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  const Csv out = read_csv(r.work + "/weighted_out.csv");
  const char* stats[] = {"p", "rc", "rd", "h", "DFBETA_Intercept", "DFBETA_age", "DFBETA_lwt", "c"};
  for (size_t i = 0; i < std::size(kWeighted); ++i)
    for (size_t s = 0; s < std::size(stats); ++s)
      expect_close(out.num(i, stats[s]), kWeighted[i][s], "row " + std::to_string(i) + " " + stats[s]);
}

// The one-step deletion statistics under the probit and complementary
// log-log links, with a WEIGHT variable: a row's score is x w (y - p) g with
// g = f(eta) / (p q), 1 only under the logit. Rows of
// tests/reference/diagnostics_links_reference.R (its own Fisher scoring,
// checked against glm and the direct formula from its working weights and
// residuals): the row number, then its values.
struct LinkCase {
  const char* out;
  std::vector<const char*> columns;
  std::vector<std::vector<double>> rows;
};

const LinkCase kLinkCases[] = {
    {"links_probit", {"p", "h", "DFBETA_Intercept", "DFBETA_x1", "DFBETA_x2", "XP_1"}, {
         {1, 0.0831756156989, 0.120022896273, 0.0328302135082, 0.103479356865, -0.0966644459401, 0.0951111501037},
         {2, 0.393503108122, 0.0297603181103, 0.175613106788, 0.00351609563071, -0.12343181192, 0.375028138032},
         {7, 0.0712535949238, 0.154064251025, 0.628721795393, -1.95711093797, -0.146870476785, 0.00337214281465},
         {12, 0.350984019163, 0.0169857212632, 0.0668797836723, 0.0514710504525, 0.0116838212054, 0.339835872222},
         {20, 0.396214774751, 0.0476765960075, -0.124243847383, -0.114226602018, 0.0215485698137, 0.416176760472},
         {31, 0.569362933248, 0.163379849747, -0.0448479848148, 0.336554754067, 0.12863392128, 0.484329022457},
         {35, 0.309302835911, 0.147822289722, 0.128395175562, -0.182086974535, -0.279720661414, 0.364822556918},
         {40, 0.148423347118, 0.0937521041838, -0.053568594813, 0.156476954573, -0.0266838862803, 0.164309649598}}},
    {"links_cloglog", {"p", "h", "DFBETA_Intercept", "DFBETA_x1", "DFBETA_x2", "XP_1"}, {
         {1, 0.0756703480117, 0.0771391147398, -0.000103403050196, 0.0839517231643, -0.0650639619595, 0.082255008125},
         {2, 0.369641358137, 0.0302477821711, 0.186367874352, -0.0485636126564, -0.118410490514, 0.350339837325},
         {7, 0.0496678467654, 0.0715578002616, 0.716052896241, -1.4997345646, -0.0369183442609, 0.0111586145418},
         {12, 0.355530539641, 0.0164627869406, 0.0581653576091, 0.00528484832478, 0.0298186408867, 0.344858705187},
         {20, 0.415147020456, 0.0447983250313, -0.110841610638, -0.0586266330436, -0.00329465347452, 0.434892996949},
         {31, 0.776598881379, 0.289391621455, -0.121355562726, 0.314133503141, 0.146746778147, 0.680877629527},
         {35, 0.359481781927, 0.165455262155, 0.18923908999, -0.154494006768, -0.371138790873, 0.435534766275},
         {40, 0.117376649224, 0.0750365538998, -0.0593679440909, 0.129514555366, -0.0255152857972, 0.127266354113}}},
    // TECHNIQUE=NEWTON: the change solves the observed information without
    // the row's own part.
    {"links_newton", {"h", "DFBETA_Intercept", "DFBETA_x1", "DFBETA_x2"}, {
         {1, 0.0945361615148, 0.0405485702761, 0.087600473597, -0.0983533646848},
         {2, 0.033856915506, 0.178055809479, 0.0100587119238, -0.125512868309},
         {7, 0.384783373557, 0.741600089793, -2.41197886427, -0.19063050239},
         {12, 0.020594196771, 0.0661059009928, 0.055465467831, 0.01481030866},
         {20, 0.0446372793003, -0.125356778403, -0.115602504143, 0.018366528073},
         {31, 0.143124616792, -0.037151342201, 0.309744288286, 0.132414883847},
         {35, 0.13664843, 0.132362335816, -0.177476503425, -0.28893863223},
         {40, 0.067452263323, -0.0426950549609, 0.132647308485, -0.0289432787671}}},
    // Row 25 of the complementary log-log fit lies far in the upper tail (q
    // near 3e-15): its DFBETAs need q and g exact there. Without an event
    // (row 1) or a nonevent (row 25) to remove, the cross-validated
    // probability is the fit's.
    {"links_et_probit", {"p", "h", "DFBETA_Intercept", "DFBETA_Age", "XP_Event_R1E", "XP_Event_R1N"}, {
         {1, 0.000372910917717, 0.0149021409505, -0.0367151153237, 0.0359322450478, 0.000372910917717, 0.000372925698285},
         {5, 0.0432721525251, 0.0668365178063, -0.230346795479, 0.220688581351, 0.042565835083, 0.0433043211695},
         {12, 0.435619259711, 0.0897270437547, 0.118844276339, -0.0962781073785, 0.435150024384, 0.435981502675},
         {18, 0.878607550961, 0.096999567771, -0.376902224774, 0.419781451379, 0.878485994778, 0.879484795124},
         {22, 0.980051514458, 0.0882556010207, 0.42271544729, -0.447089221633, 0.980035635527, 0.980818544474},
         {25, 0.999974393766, 0.0125917283239, -0.0237498257078, 0.0244369596105, 0.999974393459, 0.999974393766}}},
    {"links_et_cloglog", {"p", "h", "DFBETA_Intercept", "DFBETA_Age", "XP_Event_R1E", "XP_Event_R1N"}, {
         {1, 0.0205271593272, 0.0817419605124, -0.695341518976, 0.683515427558, 0.0205271593272, 0.0205316233583},
         {5, 0.102296744243, 0.0492331368143, -0.51215813738, 0.496414885196, 0.101806510595, 0.102352749193},
         {12, 0.396557546464, 0.0812029703743, 0.380528919223, -0.346827745589, 0.396103656563, 0.396856006518},
         {18, 0.849886287704, 0.110412203743, -0.358522897507, 0.433016530086, 0.849715176969, 0.850853311497},
         {22, 0.989754017767, 0.113090510475, 1.00736555756, -1.07623120383, 0.989743564005, 0.990725212367},
         {25, 1, 8.47457988422e-11, -2.19114188654e-11, 2.25478951434e-11, 1, 1}}}};

// CTABLE at PPROB=0.3, 0.5, 0.7 (cut, correct events, correct nonevents,
// incorrect events, incorrect nonevents) and the cross-validated c of
// ROCOPTIONS(CROSSVALIDATE), in the order of the steps that print them.
const double kLinkCtables[4][3][5] = {
    {{0.3, 12, 15, 11, 2}, {0.5, 2, 24, 2, 12}, {0.7, 0, 26, 0, 14}},
    {{0.3, 11, 16, 10, 3}, {0.5, 3, 24, 2, 11}, {0.7, 0, 26, 0, 14}},
    {{0.3, 2227, 1295, 315, 81}, {0.5, 2137, 1413, 197, 171}, {0.7, 1942, 1528, 82, 366}},
    {{0.3, 2227, 1295, 315, 81}, {0.5, 2090, 1465, 145, 218}, {0.7, 1942, 1528, 82, 366}}};
const double kLinkAreas[4] = {0.662087912088, 0.675824175824, 0.968574604131, 0.968574604131};

TEST(OutputDataSet, OneStepDeletionUnderProbitAndComplementaryLogLog) {
  const VrelRun r = run("tests/diagnostics/links.vrel",
                        {"tests/diagnostics/data/diag_links.csv", "tests/diagnostics/data/diag_links_et.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  for (const LinkCase& c : kLinkCases) {
    const Csv out = read_csv(r.work + "/" + c.out + ".csv");
    for (const auto& row : c.rows) {
      const auto i = static_cast<size_t>(row[0]) - 1;
      for (size_t k = 0; k < c.columns.size(); ++k)
        EXPECT_NEAR(out.num(i, c.columns[k]), row[k + 1], 1e-8 * std::fabs(row[k + 1]))
            << c.out << " row " << i + 1 << " " << c.columns[k];
    }
  }
  std::vector<const qor_json::Value*> ctables, associations;
  for (const auto& t : r.json["tables"].items) {
    if (t["name"].text == "Classification") ctables.push_back(&t);
    if (t["name"].text == "Association") associations.push_back(&t);
  }
  ASSERT_EQ(ctables.size(), 4u);
  // The third step (TECHNIQUE=NEWTON) prints its association of the fitted
  // probabilities, without CTABLE.
  ASSERT_EQ(associations.size(), 5u);
  const size_t cross_validated[4] = {0, 1, 3, 4};
  const char* counts[] = {"ProbLevel", "CorrectEvents", "CorrectNonevents", "IncorrectEvents", "IncorrectNonevents"};
  for (size_t s = 0; s < 4; ++s) {
    const qor_json::Value& t = *ctables[s];
    ASSERT_EQ(t["rows"].size(), 3u);
    for (size_t row = 0; row < 3; ++row)
      for (size_t k = 0; k < 5; ++k) {
        int column = -1;
        for (size_t j = 0; j < t["columns"].size(); ++j)
          if (t["columns"][j]["name"].text == counts[k]) column = static_cast<int>(j);
        ASSERT_GE(column, 0) << counts[k];
        EXPECT_NEAR(t["rows"][row][static_cast<size_t>(column)].number, kLinkCtables[s][row][k], 1e-12)
            << "table " << s << " row " << row << " " << counts[k];
      }
    // The fourth row holds Pairs and c.
    const qor_json::Value& a = *associations[cross_validated[s]];
    int value2 = -1;
    for (size_t j = 0; j < a["columns"].size(); ++j)
      if (a["columns"][j]["name"].text == "Value2") value2 = static_cast<int>(j);
    ASSERT_GE(value2, 0);
    EXPECT_NEAR(a["rows"][3][static_cast<size_t>(value2)].number, kLinkAreas[s], 1e-11) << "c of step " << s;
  }
}

// Rows of tests/reference/diagnostics_scaled_singular.R (glm): eta, se and
// the 95% limits with the covariance times phi, then h, C, DIFDEV and the
// DFBETAS of the unscaled fit (the information of the fit).
struct ScaledCase {
  const char* data_set;
  std::vector<size_t> rows;
  std::vector<std::vector<double>> values;
};

TEST(OutputDataSet, ScaleFactorWidensLimitsButNotTheLeverageOrInfluence) {
  const VrelRun r = run("tests/diagnostics/scaled.vrel",
                        {"tests/diagnostics/data/diag_binary.csv", "examples/beetles.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  const ScaledCase cases[] = {
      // SCALE=2: phi = 4.
      {"scale2", {0, 1, 2},
       {{1.10410654046073, 2.53685588573515, 0.0204714604754028, 0.997708495852646, 0.30084124631311, 0.20402265844245, 0.715266901448575, 0.279893662198725, 0.319663060117285, -0.226949093417694},
        {-0.089608989106255, 1.71710009337537, 0.0306182182646081, 0.963590804159334, 0.183907614526494, 0.252466855137084, 1.50472842152921, 0.0650499130124734, -0.375832399086372, -0.240527064952774},
        {-0.523023707395813, 1.7944897207628, 0.0172904558920546, 0.952307394717311, 0.188102136223136, 0.169139335595122, 1.06821739881178, -0.368187983631575, 0.220293868252258, 0.300893121606854}}},
      // SCALE=DEVIANCE: phi = 1.87203851623655.
      {"devscale", {0, 7},
       {{-2.77661484291311, 0.392711044008613, 0.0280227873987086, 0.118478765484361, 0.268140489963249, 0.994286228619505, 2.37550627883756, 0.898831024852628, -0.88764780932198},
        {3.84441208892409, 0.456710719504442, 0.950229236670088, 0.991333179212421, 0.137126403580204, 0.236467260464839, 2.74482957850859, -0.442463151985979, 0.447413793809067}}},
      // SCALE=PEARSON: phi = 1.67113626427293.
      {"pearscale", {0, 7},
       {{-2.77661484291311, 0.371040790683351, 0.0292031278721407, 0.11411420916446, 0.268140489963249, 0.994286228619505, 2.37550627883756, 0.898831024852628, -0.88764780932198},
        {3.84441208892409, 0.431508889459125, 0.952514015029146, 0.990898329537471, 0.137126403580204, 0.236467260464839, 2.74482957850859, -0.442463151985979, 0.447413793809067}}},
  };
  for (const ScaledCase& k : cases) {
    const Csv out = read_csv(r.work + "/" + k.data_set + ".csv");
    std::vector<std::string> stats = {"eta", "se", "lo", "up", "h", "c", "dd", "DFBETA_Intercept"};
    stats.push_back(std::string(k.data_set) == "scale2" ? "DFBETA_x1" : "DFBETA_dose");
    if (std::string(k.data_set) == "scale2") stats.push_back("DFBETA_x2");
    for (size_t i = 0; i < k.rows.size(); ++i)
      for (size_t s = 0; s < stats.size(); ++s)
        expect_close(out.num(k.rows[i], stats[s]), k.values[i][s],
                     std::string(k.data_set) + " row " + std::to_string(k.rows[i]) + " " + stats[s]);
  }
  // The cross-validated probability is the one-step deletion of the fit.
  expect_close(read_csv(r.work + "/scale2.csv").num(0, "XP_1"), 0.629756425468938, "scale2 XP_1");
}

// Parameters that are not estimated: the statistics of the full-rank fit,
// missing DFBETAs for the aliased parameters.
TEST(OutputDataSet, ParametersNotEstimatedKeepLimitsAndInfluence) {
  const VrelRun r = run("tests/diagnostics/singular.vrel", {"examples/birthwt.csv", "examples/housing.csv",
                                                             "tests/diagnostics/data/diag_collinear.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  // PARAM=GLM, white and smoke=1 the references: glm(low ~ lwt + race + smoke)
  // with those levels first.
  const double glm_coded[][12] = {
      {-1.23234678694762, 0.510818006467932, 0.0967794853478377, 0.442465499483172, 0.0456110336746569, 0.0146021795976504, 0.525711189443494, 0.0595255595651525, -0.0576874625725798, -0.0630208000920464, 0.0095982172627874, -0.0335046700251785},
      {-1.19392114212241, 0.353231641732506, 0.131673498201279, 0.37716477274367, 0.0222687857270125, 0.0070590167418217, 0.536287546372023, 0.0535282833060769, -0.0542654802861776, 0.0141834842314316, -0.0384371010986988, -0.0136809724028175},
      {-0.441457484774354, 0.299491151157521, 0.26338483951734, 0.536319514192331, 0.0213657566940604, 0.0143467956606171, 1.00720775929885, -0.0817648741677922, 0.0482635130641591, 0.0294004856097887, 0.0450820736698311, 0.0430659932063805}};
  const Csv g = read_csv(r.work + "/glmcoded.csv");
  const char* gstats[] = {"eta", "se", "lo", "up", "h", "c", "dd", "DFBETA_Intercept", "DFBETA_lwt",
                          "DFBETA_raceblack", "DFBETA_raceother", "DFBETA_smoke0"};
  for (size_t i = 0; i < 3; ++i) {
    for (size_t s = 0; s < std::size(gstats); ++s)
      expect_close(g.num(i, gstats[s]), glm_coded[i][s], "glm row " + std::to_string(i) + " " + gstats[s]);
    EXPECT_TRUE(std::isnan(g.num(i, "DFBETA_racewhite")));
    EXPECT_TRUE(std::isnan(g.num(i, "DFBETA_smoke1")));
  }
  // x3 = x1 + x2 is aliased: the fit of x1 and x2 alone (kBinary, 90%
  // limits there, 95% here, so the limits are checked from eta and se).
  const Csv c = read_csv(r.work + "/collinear.csv");
  const char* cstats[] = {"eta", "se", "lev", "DFBETA_Intercept", "DFBETA_x1", "DFBETA_x2", "cc", "dd", "XP_1"};
  const size_t at[] = {1, 2, 8, 12, 13, 14, 15, 17, 19};
  for (const auto& ref : kBinary) {
    const auto row = static_cast<size_t>(ref[0]) - 1;
    for (size_t s = 0; s < std::size(cstats); ++s)
      expect_close(c.num(row, cstats[s]), ref[at[s]], "collinear id " + std::to_string(row + 1) + " " + cstats[s]);
    EXPECT_TRUE(std::isnan(c.num(row, "DFBETA_x3")));
    const double z = 1.959963984540054;
    expect_close(c.num(row, "lo"), 1 / (1 + std::exp(-(ref[1] - z * ref[2]))), "collinear lo");
  }
  // Row 9: x3 is not x1 + x2, so its prediction is not estimable.
  EXPECT_EQ(c.text(8, "p"), ".A");
  for (const char* s : {"eta", "se", "lo", "up"}) EXPECT_TRUE(std::isnan(c.num(8, s))) << s;
  // The cumulative logit under PARAM=GLM is the model of kCumulative
  // (MASS::polr, the coding does not change the linear predictors).
  const Csv cum = read_csv(r.work + "/cumulative_glm.csv");
  ASSERT_EQ(cum.rows.size(), 2u * 72);
  for (const auto& ref : kCumulative) {
    const auto row = static_cast<size_t>(2 * (ref[0] - 1) + (ref[1] - 1));
    expect_close(cum.num(row, "eta"), ref[2], "glm cumulative eta", 1e-5);
    expect_close(cum.num(row, "se"), ref[3], "glm cumulative se", 1e-5);
    expect_close(cum.num(row, "p"), ref[4], "glm cumulative p", 1e-5);
  }
}

// A cumulative model under PARAM=GLM with an aliased covariate: a row not in
// the fit that leaves the estimable functions gets P = .A and nothing else;
// the row that keeps the relation is predicted as polr without z predicts
// it (tests/reference/diagnostics_ordinal_estimability.R).
TEST(OutputDataSet, OrdinalRowOutsideTheEstimableFunctionsIsNotPredicted) {
  const VrelRun r = run("tests/diagnostics/ordinal_estimability.vrel",
                        {"tests/diagnostics/data/diag_collinear_ordinal.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  const Csv out = read_csv(r.work + "/ordinal_glm.csv");
  ASSERT_EQ(out.rows.size(), 2u * 62);
  const double eta[2] = {-0.597140674991432, 1.21530618120971};
  const double p[2] = {0.35499813438922, 0.77123646983084};
  for (size_t l = 0; l < 2; ++l) {
    expect_close(out.num(120 + l, "eta"), eta[l], "estimable eta", 1e-5);
    expect_close(out.num(120 + l, "p"), p[l], "estimable p", 1e-5);
    EXPECT_LT(out.num(120 + l, "lo"), p[l]);
    EXPECT_EQ(out.text(122 + l, "p"), ".A");
    for (const char* s : {"eta", "lo", "up"}) EXPECT_TRUE(std::isnan(out.num(122 + l, s))) << s;
  }
}

// ---- requests, groups and messages ------------------------------------------

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(OutputDataSet, GroupWithoutAnalysisKeepsItsRowsAndBadItemsStop) {
  const VrelRun r = run("tests/diagnostics/requests.vrel", {"tests/diagnostics/data/byfail.csv"});
  const Csv out = read_csv(r.work + "/by_out.csv");
  ASSERT_EQ(out.rows.size(), 13u);
  // BY variable and input values carried; the group of one response level
  // (rows 6 to 8) has every statistic and probability missing.
  for (size_t i = 5; i < 8; ++i) {
    EXPECT_EQ(out.text(i, "grp"), "2");
    for (const char* s : {"p", "lo", "h", "IP_a", "IP_b", "XP_a", "XP_b"}) EXPECT_TRUE(std::isnan(out.num(i, s))) << s;
    EXPECT_EQ(out.text(i, "_FROM_"), "a");
  }
  for (size_t i : {0u, 8u}) EXPECT_FALSE(std::isnan(out.num(i, "h")));
  // ALPHA=0.00001 is raised to 0.0001 once, not again for the later groups.
  EXPECT_EQ(count_of(r.result.err, "below 0.0001; 0.0001 is used"), 1) << r.result.err;
  // The second step stops on PREDPROBS=(zz) and leaves no data set.
  EXPECT_EQ(count_of(r.result.err, "The PREDPROBS= item zz is not recognized."), 1) << r.result.err;
  EXPECT_FALSE(std::filesystem::exists(r.work + "/bad.csv"));
  EXPECT_NE(r.result.exit_status, 0);
}

// PREDPROBS= probabilities a model with several response functions does not
// give: a note names them, their variables are defined and every value is
// missing; the probabilities it does give are written.
TEST(OutputDataSet, ProbabilitiesNotComputedForSeveralResponseFunctionsAreNoted) {
  const VrelRun r = run("tests/diagnostics/probability_notes.vrel", {"examples/housing.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  const std::string glogit_both =
      "Cumulative and cross-validated predicted probabilities are not computed for LINK=GLOGIT;";
  const std::string glogit_cumulative = "Cumulative predicted probabilities are not computed for LINK=GLOGIT;";
  const std::string several =
      "Cross-validated predicted probabilities are not computed for a model with more than one response function;";
  for (const std::string& note : {glogit_both, glogit_cumulative, several})
    EXPECT_EQ(count_of(r.result.err, note), 1) << note << "\n" << r.result.err;
  EXPECT_EQ(count_of(r.result.err, "are not computed"), 3) << r.result.err;  // none for the individual ones

  const struct {
    const char* data_set;
    std::vector<std::string> missing;  // prefixes of variables that are all missing
    std::vector<std::string> written;  // prefixes of variables that all hold values
  } kCases[] = {
      {"glogit_cx", {"CP_", "XP_", "DFBETA_"}, {"IP_", "p"}},
      {"glogit_c", {"CP_"}, {}},
      {"cumulative_x", {"XP_", "DFBETA_"}, {"CP_", "p"}},
      {"glogit_i", {}, {"IP_"}},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.data_set);
    const Csv out = read_csv(r.work + "/" + k.data_set + ".csv");
    ASSERT_FALSE(out.rows.empty());
    for (const auto& [prefixes, missing] : {std::pair{&k.missing, true}, std::pair{&k.written, false}}) {
      for (const std::string& prefix : *prefixes) {
        int variables = 0;
        for (const std::string& name : out.names) {
          if (name.rfind(prefix, 0) != 0 || (prefix == "p" && name != "p")) continue;
          ++variables;
          for (size_t i = 0; i < out.rows.size(); ++i) EXPECT_EQ(std::isnan(out.num(i, name)), missing) << name << " row " << i;
        }
        EXPECT_GE(variables, prefix == "p" ? 1 : 3) << prefix;  // three levels (DFBETA: four parameters)
      }
    }
  }
}

// Influence graphics of a group with more observations than MAXPOINTS= are
// not drawn, with one message per group that names them (the calibration
// plot among them), in the log and in the listing.
TEST(OutputDataSet, MaxpointsLimitsTheInfluenceGraphics) {
  const VrelRun r = run("tests/diagnostics/maxpoints.vrel", {"tests/diagnostics/data/diag_binary.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  std::vector<std::vector<std::string>> drawn(3);
  for (const auto& g : r.json["graphs"].items) {
    const auto step = static_cast<size_t>(g["step"].number);
    if (step < drawn.size()) drawn[step].push_back(g["name"].text);
  }
  EXPECT_TRUE(drawn[0].empty());
  EXPECT_EQ(drawn[1], (std::vector<std::string>{"InfluencePlots", "InfluencePlots", "DfBetasPlot"}));
  EXPECT_TRUE(drawn[2].empty());
  EXPECT_EQ(count_of(r.result.err, "more than MAXPOINTS=10"), 2) << r.result.err;
  for (const char* note : {"Plots not drawn because the 22 observations used are more than MAXPOINTS=10: INFLUENCE, "
                           "DFBETAS, LEVERAGE, DPC and PHAT. PLOTS(MAXPOINTS=NONE) lifts the limit.",
                           "Plots not drawn because the 22 observations used are more than MAXPOINTS=10: INFLUENCE and "
                           "CALIBRATION. PLOTS(MAXPOINTS=NONE) lifts the limit."}) {
    EXPECT_EQ(count_of(r.result.err, std::string("NOTE: ") + note), 1) << r.result.err;
  }
  // The statistics are still written.
  const Csv out = read_csv(r.work + "/mpo.csv");
  ASSERT_EQ(out.rows.size(), 24u);
  expect_close(out.num(0, "h"), kBinary[0][8], "h");
}

// An ordinal response: the requests it cannot serve are listed once per
// step, in one line.
TEST(OutputDataSet, RequestsAnOrdinalResponseCannotServeAreListedOnce) {
  const VrelRun r = run("tests/diagnostics/ordinal_requests.vrel", {"examples/housing.csv"});
  ASSERT_EQ(r.result.exit_status, 1) << r.result.err;  // the ignored requests are a warning
  const std::string head = "These requests need a binary response and are ignored:";
  EXPECT_EQ(count_of(r.result.err, head), 2) << r.result.err;
  EXPECT_EQ(count_of(r.result.err, head + " CTABLE INFLUENCE IPLOTS.\n"), 1) << r.result.err;
  EXPECT_EQ(count_of(r.result.err, head + " CTABLE.\n"), 1) << r.result.err;
  EXPECT_EQ(count_of(r.result.err, "%s"), 0) << r.result.err;
}

// The columns of the influence listing. With graphics: every table has
// _FittedObservation (1 for an observation of the fit), the response
// columns, no bars and the labels of the plots. Without graphics and with
// upper-case names: the upper-case names and the bars, the DfBeta display
// columns named "...DFBETADISPLAY".
TEST(OutputDataSet, InfluenceTableColumnsFollowGraphicsAndNameRules) {
  const VrelRun r = run("tests/diagnostics/influence_table.vrel", {"tests/diagnostics/data/diag_binary.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  std::vector<const qor_json::Value*> tables;
  for (const auto& t : r.json["tables"].items)
    if (t["name"].text == "Influence") tables.push_back(&t);
  ASSERT_EQ(tables.size(), 2u);
  auto names = [](const qor_json::Value& t) {
    std::vector<std::string> v;
    for (const auto& c : t["columns"].items) v.push_back(c["name"].text);
    return v;
  };
  EXPECT_EQ(names(*tables[0]),
            (std::vector<std::string>{"CaseNum", "_FittedObservation", "_FREQ_", "_WEIGHT_", "x1", "x2", "y",
                                      "_OUTCOME", "_INDEX", "ResChi", "ResDev", "HatDiag", "InterceptDfBeta",
                                      "x1DfBeta", "x2DfBeta", "C", "CBar", "DifDev", "DifChisq"}));
  const auto& g = *tables[0];
  EXPECT_EQ(g["columns"][11]["label"].text, "Hat Diagonal");
  EXPECT_EQ(g["columns"][13]["label"].text, "DfBeta for x1");
  // C keeps its own label with graphics ("Bubble Size" is its plot's title).
  EXPECT_EQ(g["columns"][15]["label"].text, "Confidence Interval Displacement C");
  // Row 1 (y = 1, the event) and row 5 (x1 missing: not in the fit).
  EXPECT_EQ(g["rows"][0][1].number, 1);
  EXPECT_EQ(g["rows"][0][6].text, "1");
  EXPECT_EQ(g["rows"][0][8].number, 1);
  EXPECT_EQ(g["rows"][4][1].number, 0);
  EXPECT_EQ(g["rows"][4][8].number, 2);
  expect_close(g["rows"][0][11].number, kBinary[0][8], "HatDiag", 1e-5);
  EXPECT_EQ(names(*tables[1]),
            (std::vector<std::string>{"CASENUM", "_FITTEDOBSERVATION", "_FREQ_", "_WEIGHT_", "X1", "X2", "RESCHI",
                                      "RESCHIDISPLAY", "RESDEV", "RESDEVDISPLAY", "HATDIAG", "HATDIAGDISPLAY",
                                      "INTERCEPTDFBETA", "INTERCEPTDFBETADISPLAY", "X1DFBETA", "X1DFBETADISPLAY",
                                      "X2DFBETA", "X2DFBETADISPLAY", "C", "CDISPLAY", "CBAR", "CBARDISPLAY",
                                      "DIFDEV", "DIFDEVDISPLAY", "DIFCHISQ", "DIFCHISQDISPLAY"}));
  EXPECT_EQ((*tables[1])["columns"][18]["label"].text, "Confidence Interval Displacement C");
  EXPECT_EQ(r.result.out.find("Bubble"), std::string::npos);
}

// A row the fit cannot use is listed with its own values: row 1 lacks z
// (x as read, z missing), row 2 the response (every column built), row 3 its
// CLASS value (the columns of c missing); alike in the listing, the HTML
// table and the JSON Influence table, and in the conditional (STRATA) fit.
TEST(OutputDataSet, InfluenceListsTheOwnValuesOfRowsNotUsed) {
  const VrelRun r = run("tests/diagnostics/influence_unused.vrel", {"tests/diagnostics/data/infl_unused.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  std::vector<const qor_json::Value*> tables;
  for (const auto& item : r.json["tables"].items)
    if (item["name"].text == "Influence") tables.push_back(&item);
  ASSERT_EQ(tables.size(), 2u);
  const qor_json::Value* t = tables[0];
  const qor_json::Value& strata = *tables[1];
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(strata["rows"][i][4].number, i == 0 ? 1.5 : 2.0) << "conditional row " << i + 1;
    EXPECT_EQ(strata["rows"][i][5].kind == qor_json::Value::kNumber, i == 1) << "conditional row " << i + 1;
  }
  std::vector<std::string> names;
  for (const auto& c : (*t)["columns"].items) names.push_back(c["name"].text);
  ASSERT_GE(names.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(names.begin() + 4, names.begin() + 7), (std::vector<std::string>{"x", "z", "ca"}));
  const double m = NAN;
  const double want[3][3] = {{1.5, m, 1}, {2.0, 1, -1}, {0.7, 2, m}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*t)["rows"][i][1].number, 0) << "row " << i + 1 << " is not in the fit";
    for (size_t j = 0; j < 3; ++j) {
      const qor_json::Value& v = (*t)["rows"][i][4 + j];
      if (std::isnan(want[i][j])) EXPECT_NE(v.kind, qor_json::Value::kNumber) << "row " << i + 1 << " " << names[4 + j];
      else EXPECT_EQ(v.number, want[i][j]) << "row " << i + 1 << " " << names[4 + j];
    }
  }
  // The listing and the HTML table show the same cells.
  auto squeeze = [](const std::string& line) {
    std::istringstream in(line);
    std::string word, out;
    for (int k = 0; k < 4 && in >> word; ++k) out += (out.empty() ? "" : " ") + word;
    return out;
  };
  std::vector<std::string> listed;
  const size_t listing = r.result.out.find("Regression Diagnostics");
  ASSERT_NE(listing, std::string::npos);
  std::istringstream lines(r.result.out.substr(listing));
  for (std::string line; std::getline(lines, line);)
    for (const char* lead : {"1 ", "2 ", "3 "})
      if (line.find_first_not_of(' ') != std::string::npos && line.substr(line.find_first_not_of(' ')).rfind(lead, 0) == 0 &&
          listed.size() < 3)
        listed.push_back(squeeze(line));
  EXPECT_EQ(listed, (std::vector<std::string>{"1 1.5 . 1", "2 2 1 -1", "3 0.7 2 ."}));
  const std::string html_path = r.work + "/report.html";
  ASSERT_EQ(qor_test::run_vrel("--work " + r.work + " --html " + html_path + " " + QOR_SOURCE_DIR +
                               "/tests/diagnostics/influence_unused.vrel")
                .exit_status,
            0);
  const std::string html = qor_test::read_file(html_path);
  for (const char* row : {"<tr><td class=\"r k\">1</td><td class=\"r\">1.5</td><td class=\"r\">.</td><td class=\"r\">1</td>",
                          "<tr><td class=\"r k\">3</td><td class=\"r\">0.7</td><td class=\"r\">2</td><td class=\"r\">.</td>"})
    EXPECT_NE(html.find(row), std::string::npos) << row;
}

// DFBETAS=_ALL_ makes one variable per parameter, named after the
// parameter as OUTEST= names it: under unequal slopes for Type only, Infl's
// two columns have one parameter each (10 parameters, not 12). The names
// stay legal and distinct where the parameter names would not give such
// names: response levels with blanks (cumulative and generalized logits),
// levels sharing their first 15 characters, covariates whose 32-character
// names share their first 25.
TEST(OutputDataSet, AllDfbetasFollowTheParameterList) {
  const VrelRun r = run("tests/diagnostics/dfbeta_names.vrel",
                        {"examples/housing.csv", "tests/diagnostics/data/dfbeta_names.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  auto dfbetas = [&](const std::string& data_set) {
    std::vector<std::string> names;
    for (const std::string& n : read_csv(r.work + "/" + data_set + ".csv").names)
      if (n.rfind("DFBETA_", 0) == 0) names.push_back(n);
    return names;
  };
  // The OUTEST= parameter variables sit between _NAME_ and _LNLIKE_.
  const Csv est = read_csv(r.work + "/usest.csv");
  std::vector<std::string> parameters;
  bool in = false;
  for (const std::string& n : est.names) {
    if (n == "_LNLIKE_") in = false;
    if (in) parameters.push_back("DFBETA_" + n);
    if (n == "_NAME_") in = true;
  }
  EXPECT_EQ(parameters.size(), 10u);
  EXPECT_EQ(dfbetas("us"), parameters);
  const struct {
    const char* data_set;
    size_t count;
  } cases[] = {{"cum", 3}, {"glo", 4}, {"pre", 3}, {"long", 3}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.data_set);
    const std::vector<std::string> names = dfbetas(k.data_set);
    EXPECT_EQ(names.size(), k.count);
    std::vector<std::string> folded;
    for (const std::string& n : names) {
      EXPECT_LE(n.size(), 32u) << n;
      EXPECT_EQ(n.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos)
          << n;
      std::string f = n;
      for (char& ch : f) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      folded.push_back(f);
    }
    std::sort(folded.begin(), folded.end());
    EXPECT_EQ(std::adjacent_find(folded.begin(), folded.end()), folded.end());
  }
  // The binary model's DFBETAs are computed, each in its own variable.
  const Csv longs = read_csv(r.work + "/long.csv");
  const std::vector<std::string> names = dfbetas("long");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_NE(longs.num(0, names[1]), longs.num(0, names[2]));
  for (const std::string& n : names) EXPECT_FALSE(std::isnan(longs.num(0, n))) << n;
}

// The DfBeta column names: the suffix is cut to the host's name length; a
// long parameter name keeps L - 2 characters and takes "Df".
TEST(InfluenceListing, DfBetaColumnNames) {
  const struct {
    const char* parameter;
    int32_t limit;
    bool upper;
    const char* expected;
  } cases[] = {{"x", 32, false, "xDfBeta"},
               {"x", 32, true, "xDFBETA"},
               {"abcdefghijklmnopqrstuvwxyz", 32, false, "abcdefghijklmnopqrstuvwxyzDfBeta"},
               {"abcdefghijklmnopqrstuvwxyz0", 32, false, "abcdefghijklmnopqrstuvwxyz0DfBet"},
               {"abcdefghijklmnopqrstuvwxyz0123", 32, false, "abcdefghijklmnopqrstuvwxyz0123Df"},
               {"abcdefghijklmnopqrstuvwxyz012345", 32, true, "abcdefghijklmnopqrstuvwxyz0123DF"},
               {"abcdef", 8, false, "abcdefDf"}};
  for (const auto& k : cases)
    EXPECT_EQ(influence_dfbeta_column_name(k.parameter, k.limit, k.upper), k.expected) << k.parameter;
}

// The design data set: the response, the intercept and the design column,
// one row per observation in input order, with and without the fit.
TEST(OutputDataSet, OutdesignWritesTheDesignOfEveryObservation) {
  const VrelRun r = run("tests/diagnostics/outdesign.vrel", {"tests/diagnostics/data/byfail.csv"});
  EXPECT_EQ(r.result.exit_status, 0) << r.result.err;
  const Csv in = read_csv(r.work + "/byfail.csv");
  for (const char* name : {"/design.csv", "/design_only.csv"}) {
    const Csv d = read_csv(r.work + name);
    EXPECT_EQ(d.names, (std::vector<std::string>{"y", "Intercept", "x"})) << name;
    ASSERT_EQ(d.rows.size(), in.rows.size()) << name;
    for (size_t i = 0; i < in.rows.size(); ++i) {
      EXPECT_EQ(d.text(i, "y"), in.text(i, "y")) << name << " row " << i;
      EXPECT_EQ(d.num(i, "Intercept"), 1) << name << " row " << i;
      EXPECT_EQ(d.num(i, "x"), in.num(i, "x")) << name << " row " << i;
    }
  }
}

// A conditional fit's design data set: the STRATA variables follow the BY
// variable, each row carrying its own input row's values (the unused row
// with a missing x too), and keep their type, length, format and label.
TEST(OutputDataSet, OutdesignOfAConditionalFitCarriesTheStrata) {
  const VrelRun r = run("tests/diagnostics/outdesign_strata.vrel",
                        {"tests/diagnostics/data/strata_design.csv", "tests/diagnostics/data/strata_design.csv.meta"});
  EXPECT_EQ(r.result.exit_status, 0) << r.result.err;
  const Csv in = read_csv(r.work + "/strata_design.csv");
  const Csv d = read_csv(r.work + "/sdesign.csv");
  EXPECT_EQ(d.names, (std::vector<std::string>{"b", "g", "h", "y", "x"}));
  ASSERT_EQ(d.rows.size(), in.rows.size());
  for (size_t i = 0; i < in.rows.size(); ++i)
    for (const char* name : {"b", "h", "y"}) EXPECT_EQ(d.text(i, name), in.text(i, name)) << name << " row " << i;
  int unused = 0;
  for (size_t i = 0; i < in.rows.size(); ++i) {
    EXPECT_EQ(d.num(i, "g"), in.num(i, "g")) << "row " << i;
    if (in.text(i, "x") != ".") continue;
    EXPECT_TRUE(std::isnan(d.num(i, "x"))) << "row " << i;
    ++unused;
  }
  EXPECT_EQ(unused, 1);
  const std::string meta = qor_test::read_file(r.work + "/sdesign.csv.meta");
  for (const char* line : {"var.g.format=4.1", "var.g.label=Matched set", "var.h.type=char", "var.h.length=5"})
    EXPECT_NE(meta.find(line), std::string::npos) << line << "\n" << meta;
  EXPECT_LT(meta.find("var.b."), meta.find("var.g."));
  EXPECT_LT(meta.find("var.h."), meta.find("var.y."));
}

// The layout of the line-printer index plots, checked once by eye and kept
// as a golden file: the first page of binary.vrel's model, the Pearson and
// deviance residuals stacked on a page of 60 lines.
TEST(IndexPlots, FirstPageMatchesGoldenLayout) {
  const VrelRun r = run("tests/diagnostics/iplots.vrel", {"tests/diagnostics/data/diag_binary.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  const std::string listing = r.result.out;
  const std::string axis_title = "INDEX   Case Number";
  const size_t from = listing.find("Index Plots of the Regression Diagnostics");
  ASSERT_NE(from, std::string::npos);
  const size_t second = listing.find(axis_title, listing.find(axis_title, from) + 1);
  ASSERT_NE(second, std::string::npos);
  const size_t to = listing.find('\n', second) + 1;
  EXPECT_EQ(listing.substr(from, to - from),
            qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/tests/diagnostics/golden/iplots_first_page.txt"));
  // One plot per statistic: three residual and leverage plots, a DFBETA per
  // parameter, C, CBAR, DIFDEV and DIFCHISQ; two plots to a page.
  EXPECT_EQ(count_of(listing, axis_title), 10);
  EXPECT_EQ(count_of(listing, "DfBeta x2 |"), 1);
  // The gathered pages start on a new page of the listing, the first under
  // the heading, and each of the five ends its listing page: every page
  // between two form feeds holds two plots, and nothing else in the
  // listing breaks the page.
  EXPECT_EQ(listing.find('\f') + 1, from);
  std::vector<std::string> pages;
  for (size_t at = listing.find('\f'); at != std::string::npos;) {
    const size_t next = listing.find('\f', at + 1);
    pages.push_back(listing.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
  ASSERT_EQ(pages.size(), 6u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(count_of(pages[i], axis_title), 2) << "page " << i + 1;
  EXPECT_EQ(count_of(pages[5], axis_title), 0);
}

// On a page of 30 lines only one plot fits (21 lines each): every plot is
// printed on its own, under its heading lines.
TEST(IndexPlots, ShortPagesPrintEachPlotUnderItsHeadings) {
  const VrelRun r = run("tests/diagnostics/iplots_short_page.vrel", {"tests/diagnostics/data/diag_binary.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  EXPECT_EQ(count_of(r.result.out, "Index Plot of"), 10);
  EXPECT_EQ(count_of(r.result.out, "RESCHI versus INDEX"), 1);
  EXPECT_EQ(count_of(r.result.out, "DFBETA2 versus INDEX"), 1);
  EXPECT_EQ(count_of(r.result.out, "INDEX   Case Number"), 10);
  // Each plot on a page of its own; the heading opens the first.
  EXPECT_EQ(count_of(r.result.out, "\f"), 10);
  EXPECT_EQ(count_of(r.result.out, "\fIndex Plots of the Regression Diagnostics"), 1);
  EXPECT_EQ(count_of(r.result.out, "\fIndex Plot of"), 9);
}

// 248 observations on a line of 64 characters: each statistic is drawn in
// ceil(248/50) = 5 panels of 50 case numbers, two plots to a page of 45
// lines; no printed line is wider than the line.
TEST(IndexPlots, SmallLineAndPageSplitEachStatisticIntoPanels) {
  const VrelRun r = run("tests/diagnostics/iplots_small_page.vrel", {"tests/programs/data/infert.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  const std::string& out = r.result.out;
  const size_t from = out.find("Index Plots of the Regression Diagnostics");
  ASSERT_NE(from, std::string::npos);
  // Ten statistics (three DFBETAs) of five panels each.
  EXPECT_EQ(count_of(out, "Case Number"), 50);
  EXPECT_EQ(count_of(out, "Pearson Residual |"), 5);
  std::istringstream lines(out.substr(from));
  std::string line;
  size_t widest = 0;
  int last_panel_ticks = 0;
  while (std::getline(lines, line)) {
    // A form feed starts a listing page; it takes no column.
    if (!line.empty() && line[0] == '\f') line.erase(0, 1);
    widest = std::max(widest, line.size());
    // The last panel runs from case 201 to 250: its tick labels reach 250
    // (260 where a long axis title leaves room for fewer ticks).
    if (line.find(" 200") != std::string::npos &&
        (line.find(" 250") != std::string::npos || line.find(" 260") != std::string::npos))
      ++last_panel_ticks;
  }
  EXPECT_LE(widest, 64u);
  EXPECT_EQ(last_panel_ticks, 10);
}

}  // namespace

namespace {

// A BY group without observations of one level: OUTPUT's IP_ columns are
// the step's levels, the group's probabilities go to their own level's
// column on every row of an observation, and the missing level's column is
// missing. Expected values: tests/reference/diagnostics_bylevels_reference.R
// (vglm cumulative logit of the group's rows).
TEST(OutputDataSet, ByGroupWithoutALevelKeepsEachLevelInItsColumn) {
  const VrelRun r = run("tests/diagnostics/bylevels.vrel", {"tests/programs/data/housing_blocks.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  const Csv out = read_csv(r.work + "/bylevels.csv");
  std::filesystem::remove_all(r.work);
  const std::vector<std::string> levels = {"IP_Low", "IP_Medium", "IP_High", "IP_Top"};
  for (const std::string& l : levels) ASSERT_NE(std::find(out.names.begin(), out.names.end(), l), out.names.end()) << l;
  // Block 1 has every level; its first observation's rows carry four.
  EXPECT_FALSE(std::isnan(out.num(0, "IP_Top")));
  EXPECT_NEAR(out.num(0, "IP_Low") + out.num(0, "IP_Medium") + out.num(0, "IP_High") + out.num(0, "IP_Top"), 1, 1e-12);
  // Block 2's first observation (row 73 of the input): two rows (_LEVEL_
  // Low and High), the same probabilities on both.
  size_t first = out.rows.size();
  for (size_t i = 0; i < out.rows.size() && first == out.rows.size(); ++i)
    if (out.text(i, "Block") == "2") first = i;
  ASSERT_LT(first + 1, out.rows.size());
  for (size_t i : {first, first + 1}) {
    expect_close(out.num(i, "IP_Low"), 0.58780908767608, "block 2 IP_Low row " + std::to_string(i), 1e-6);
    EXPECT_TRUE(std::isnan(out.num(i, "IP_Medium"))) << i;
    expect_close(out.num(i, "IP_High"), 0.249716057195979, "block 2 IP_High row " + std::to_string(i), 1e-6);
    expect_close(out.num(i, "IP_Top"), 0.162474855127941, "block 2 IP_Top row " + std::to_string(i), 1e-6);
  }
  EXPECT_EQ(out.text(first, "_LEVEL_"), "Low");
  EXPECT_EQ(out.text(first + 1, "_LEVEL_"), "High");
}

}  // namespace

namespace {

// The first row of BY group g.
size_t first_row_of_group(const Csv& out, const std::string& g) {
  for (size_t i = 0; i < out.rows.size(); ++i)
    if (out.text(i, "g") == g) return i;
  ADD_FAILURE() << "no rows of group " << g;
  return out.rows.size();
}

// BY groups whose model has fewer parameters than the step's: each
// statistic under its own column, the DFBETA of a parameter the group does
// not have missing. Expected values: tests/reference/by_group_layout_reference.R
// (glm on group 2; the conditional fit of group 2's pairs as the
// no-intercept logistic fit of the pair differences).
TEST(OutputDataSet, ByGroupWithFewerParametersKeepsEachStatisticInItsColumn) {
  const VrelRun r = run("tests/diagnostics/by_layout.vrel",
                        {"tests/diagnostics/data/by_t1.csv", "tests/diagnostics/data/by_bw.csv",
                         "tests/diagnostics/data/by_s1.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  const Csv t1 = read_csv(r.work + "/lay_t1.csv");
  const Csv bw = read_csv(r.work + "/lay_bw.csv");
  const Csv s1 = read_csv(r.work + "/lay_s1.csv");
  std::filesystem::remove_all(r.work);

  // Group 2 of by_t1 has no level c (its reference is b): xbeta, se, h and
  // the DFBETAs of Intercept, x and ca, for its first and last rows.
  struct T1Row { size_t row; double xb, se, h, d0, dx, dca; };
  const T1Row t1_rows[] = {
      {10, -1.09861228866811, 1.15513850560005, 0.250189681335357, 0.00995640578715393, -0.010604745710271, -0.2136113161033465},
      {17, 1.09861228866811, 1.30327784106232, 0.318474962063733, -1.06187277427574167, 0.665035320952935, 1.1150226744898979}};
  ASSERT_EQ(t1.rows.size(), 18u);
  for (const T1Row& e : t1_rows) {
    const std::string at = "by_t1 row " + std::to_string(e.row);
    expect_close(t1.num(e.row, "xb"), e.xb, at + " xb");
    expect_close(t1.num(e.row, "sxb"), e.se, at + " sxb");
    expect_close(t1.num(e.row, "h"), e.h, at + " h");
    expect_close(t1.num(e.row, "DFBETA_Intercept"), e.d0, at + " DFBETA_Intercept");
    expect_close(t1.num(e.row, "DFBETA_x"), e.dx, at + " DFBETA_x");
    expect_close(t1.num(e.row, "DFBETA_ca"), e.dca, at + " DFBETA_ca");
    EXPECT_TRUE(std::isnan(t1.num(e.row, "DFBETA_cb"))) << at;
  }
  // Group 1 has every level: its DFBETA_cb is there.
  EXPECT_FALSE(std::isnan(t1.num(0, "DFBETA_cb")));

  // Group 2 of by_bw keeps response levels 1 and 3: one row per
  // observation, the intercept under Intercept_1.
  const size_t b = first_row_of_group(bw, "2");
  ASSERT_LT(b + 1, bw.rows.size());
  const double bw_rows[][5] = {{-1.092427432913436, 0.901726899170031, 0.251161452605845, 0.216148156403283, -0.0796267480086776},
                               {0.515135149674740, 0.699532151212821, 0.626009499764320, 0.161308903516891, -0.0553164441426657}};
  for (size_t i = 0; i < 2; ++i) {
    const std::string at = "by_bw group 2 row " + std::to_string(i);
    expect_close(bw.num(b + i, "xb"), bw_rows[i][0], at + " xb");
    expect_close(bw.num(b + i, "sxb"), bw_rows[i][1], at + " sxb");
    expect_close(bw.num(b + i, "p"), bw_rows[i][2], at + " p");
    expect_close(bw.num(b + i, "DFBETA_Intercept_1"), bw_rows[i][3], at + " DFBETA_Intercept_1");
    expect_close(bw.num(b + i, "DFBETA_racewhite"), bw_rows[i][4], at + " DFBETA_racewhite");
    EXPECT_TRUE(std::isnan(bw.num(b + i, "DFBETA_Intercept_2"))) << at;
  }

  // Group 2 of by_s1 (STRATA) has no level c: the DFBETAs of cb and x of
  // its first two pairs, on both members of each pair.
  const size_t s = first_row_of_group(s1, "2");
  ASSERT_LT(s + 3, s1.rows.size());
  const double s1_pairs[][2] = {{0.6130704763064457, -0.455108058234718}, {-0.7206299678753584, -0.351435098570053}};
  for (size_t i = 0; i < 4; ++i) {
    const std::string at = "by_s1 group 2 row " + std::to_string(i);
    expect_close(s1.num(s + i, "DFBETA_cb"), s1_pairs[i / 2][0], at + " DFBETA_cb");
    expect_close(s1.num(s + i, "DFBETA_x"), s1_pairs[i / 2][1], at + " DFBETA_x");
    EXPECT_TRUE(std::isnan(s1.num(s + i, "DFBETA_cc"))) << at;
  }
}

// A covariate in large units (units.vrel: ped, ped x 1e7, ped x 1e12). R:
// tests/reference/units_invariance_reference.R (glm y ~ ped + npreg, the
// one-step DFBETAS of rows 1-4 and the estimate, standard error and Wald
// statistic of ped in its own units). The DFBETAS, their influence table
// and plot, and the CONTRAST estimate rows are the same in every unit (the
// estimate rows scaled by it); the aliased columns keep none.
TEST(OutputDataSet, DfbetasAndContrastEstimatesDoNotDependOnACovariatesUnits) {
  const VrelRun r = run("tests/diagnostics/units.vrel", {"tests/diagnostics/data/units.csv"});
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  const double kRows[4][3] = {{-0.0352248321223, 0.0231599101095, -0.0238307843359},
                              {0.0541768448727, -0.092314955098, 0.103387096399},
                              {-0.0580763265513, 0.0587473658924, -0.00948279695268},
                              {-0.0454128710034, 0.0250536278792, 0.036297471557}};
  const char* units[] = {"0", "7", "12"};
  const Csv s0 = read_csv(r.work + "/s0.csv");
  for (int k = 0; k < 3; ++k) {
    const std::string ped = std::string("ped") + units[k];
    const std::string at = "x 1e" + std::string(units[k]);
    const Csv u = read_csv(r.work + "/u" + units[k] + ".csv");
    for (size_t i = 0; i < 4; ++i) {
      expect_close(u.num(i, "DFBETA_Intercept"), kRows[i][0], at + " intercept row " + std::to_string(i));
      expect_close(u.num(i, "DFBETA_" + ped), kRows[i][1], at + " ped row " + std::to_string(i));
      expect_close(u.num(i, "DFBETA_npreg"), kRows[i][2], at + " npreg row " + std::to_string(i));
      EXPECT_TRUE(std::isnan(u.num(i, "DFBETA_dup"))) << at;
    }
    // The conditional DFBETAS of every row equal those in the first unit.
    const Csv s = read_csv(r.work + "/s" + std::string(units[k]) + ".csv");
    ASSERT_EQ(s.rows.size(), 120u) << at;
    for (size_t i = 0; i < s.rows.size(); ++i) {
      expect_close(s.num(i, "DFBETA_" + ped), s0.num(i, "DFBETA_ped0"), at + " STRATA row " + std::to_string(i), 1e-7);
      EXPECT_TRUE(std::isnan(s.num(i, "DFBETA_pedd"))) << at;
    }
  }
  // The influence table and the DFBETAS plot's data: the DfBeta columns of
  // every step equal the first step's.
  std::vector<const qor_json::Value*> tables, plots;
  for (const auto& t : r.json["tables"].items)
    if (t["name"].text == "Influence") tables.push_back(&t);
  for (const auto& g : r.json["graphs"].items)
    if (g["name"].text == "DfBetasPlot") plots.push_back(&g["data"][0]);
  ASSERT_EQ(tables.size(), 3u);
  ASSERT_EQ(plots.size(), 3u);
  for (const auto* set : {&tables, &plots}) {
    for (int k = 0; k < 3; ++k) {
      const qor_json::Value& t = *(*set)[static_cast<size_t>(k)];
      const qor_json::Value& first = *(*set)[0];
      const std::string ped = std::string("ped") + units[k];
      int column = -1, first_column = -1;
      for (size_t c = 0; c < t["columns"].size(); ++c)
        if (t["columns"][c]["name"].text == ped + "DfBeta") column = static_cast<int>(c);
      for (size_t c = 0; c < first["columns"].size(); ++c)
        if (first["columns"][c]["name"].text == "ped0DfBeta") first_column = static_cast<int>(c);
      ASSERT_GE(column, 0) << ped;
      ASSERT_GE(first_column, 0);
      ASSERT_EQ(t["rows"].size(), 120u);
      for (size_t i = 0; i < 120; ++i)
        expect_close(t["rows"][i][static_cast<size_t>(column)].number,
                     first["rows"][i][static_cast<size_t>(first_column)].number, ped + " row " + std::to_string(i), 1e-7);
    }
  }
  // CONTRAST ESTIMATE=ALL of ped with coefficient 1: the PARM row is the
  // estimate in the step's units, with its limits; the EXP and PROB rows
  // keep theirs.
  std::vector<const qor_json::Value*> estimates;
  for (const auto& t : r.json["tables"].items)
    if (t["name"].text == "ContrastEstimate") estimates.push_back(&t);
  ASSERT_EQ(estimates.size(), 3u);
  const double factor[] = {1, 1e-7, 1e-12};
  for (int k = 0; k < 3; ++k) {
    const qor_json::Value& t = *estimates[static_cast<size_t>(k)];
    const std::string at = "contrast x 1e" + std::string(units[k]);
    auto cell = [&](size_t row, const char* name) {
      for (size_t c = 0; c < t["columns"].size(); ++c)
        if (t["columns"][c]["name"].text == name) return t["rows"][row][c].number;
      ADD_FAILURE() << name;
      return 0.0;
    };
    ASSERT_EQ(t["rows"].size(), 3u) << at;
    EXPECT_NEAR(cell(0, "Estimate"), 1.66012626439 * factor[k], 1e-6 * 1.66 * factor[k]) << at;
    EXPECT_NEAR(cell(0, "StdErr"), 0.637695248977 * factor[k], 1e-6 * 0.64 * factor[k]) << at;
    expect_close(cell(0, "WaldChiSq"), 6.77728701506, at + " Wald");
    const double z = 1.959963984540054;
    EXPECT_NEAR(cell(0, "LowerLimit"), (1.66012626439 - z * 0.637695248977) * factor[k], 1e-6 * factor[k]) << at;
    EXPECT_NEAR(cell(0, "UpperLimit"), (1.66012626439 + z * 0.637695248977) * factor[k], 1e-6 * factor[k]) << at;
    expect_close(cell(1, "LowerLimit"), std::exp(cell(0, "LowerLimit")), at + " EXP lower", 1e-12);
    expect_close(cell(1, "UpperLimit"), std::exp(cell(0, "UpperLimit")), at + " EXP upper", 1e-12);
    expect_close(cell(2, "LowerLimit"), 1 / (1 + std::exp(-cell(0, "LowerLimit"))), at + " PROB lower", 1e-12);
    expect_close(cell(2, "UpperLimit"), 1 / (1 + std::exp(-cell(0, "UpperLimit"))), at + " PROB upper", 1e-12);
    for (size_t row = 0; row < 3; ++row) expect_close(cell(row, "WaldChiSq"), 6.77728701506, at + " row Wald");
  }
}


}  // namespace
