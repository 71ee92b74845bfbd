// The fit assessment crossed with the response options. The same modelled
// event reached by EVENT=, DESCENDING and ORDER= (on data whose order puts
// the other level first) gives identical fit statistics, GOF tests,
// association, Hosmer-Lemeshow partition, classification table, OUTROC=
// rows and OUTPUT probabilities; modelling the other level gives the same
// value for the statistics symmetric in the two levels and mirrored rows
// for the others; each with WEIGHT and FREQ, for events/trials, and for
// nominal and ordinal responses under REF=, DESCENDING and ORDER=. The
// numbers are R's: tests/reference/response_options_fit_reference.R, its
// output in response_options_fit_reference.out.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

using Rows = std::vector<std::vector<double>>;

// What one step prints and writes, by name.
struct Fit {
  std::map<std::string, double> stat;  // "FS:<criterion>", "GOF:<criterion>", "A:<label>", "HL"
  Rows ctable, partition, outroc;      // table rows; OUTROC= rows as numbers
  std::vector<double> p;               // OUTPUT's p, in data order
};

Rows rows_of(const qor_json::Value& t) {
  Rows out;
  for (size_t i = 0; i < t["rows"].size(); ++i) {
    std::vector<double> row;
    for (size_t j = 0; j < t["columns"].size(); ++j) row.push_back(number(t, i, t["columns"][j]["name"].text));
    out.push_back(row);
  }
  return out;
}

// Runs one step on respopt.csv: `statements` before MODEL, `response` and
// `options` in it, OUTROC= and OUTPUT written when `binary`.
Fit run_fit(const std::string& proc, const std::string& statements, const std::string& response,
            const std::string& options, bool binary) {
  const std::string dir = qor_test::make_temp_dir();
  std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/respopt.csv", dir + "/respopt.csv");
  const std::string program = "proc pelkanor data=respopt " + proc + ";\n" + statements + " model " + response +
                              " = x1 x2 / " + options + (binary ? " outroc=roc" : "") + " xconv=1e-10;\n" +
                              (binary ? " output out=o p=p;\n" : "") + "run;\n";
  qor_test::write_file(dir + "/p.vrel", program);
  const qor_test::RunResult run = qor_test::run_vrel("--work " + dir + " --json " + dir + "/r.json " + dir + "/p.vrel");
  Fit out;
  EXPECT_EQ(run.exit_status, 0) << program << run.err;
  if (std::filesystem::exists(dir + "/r.json")) {
    Report r;
    r.json = qor_json::parse(qor_test::read_file(dir + "/r.json"));
    auto rows = [&](const char* name) {
      const auto t = r.tables(name);
      return t.empty() ? Rows{} : rows_of(*t[0]);
    };
    const auto label_value = [&](const char* name, const char* prefix, size_t key, size_t value) {
      for (const auto* t : r.tables(name))
        for (size_t i = 0; i < (*t)["rows"].size(); ++i) {
          const qor_json::Value& row = (*t)["rows"][i];
          if (row[key].kind == qor_json::Value::kString && row[value].kind == qor_json::Value::kNumber)
            out.stat[std::string(prefix) + row[key].text] = row[value].number;
        }
    };
    label_value("FitStatistics", "FS:", 1, 2);
    label_value("GoodnessOfFit", "GOF:", 0, 2);
    label_value("Association", "A:", 0, 1);
    label_value("Association", "A:", 2, 3);
    const Rows hl = rows("LackFitChiSq");
    if (!hl.empty()) out.stat["HL"] = hl[0][0];
    out.partition = rows("LackFitPartition");
    out.ctable = rows("Classification");
  }
  if (binary) {
    const qor_test::CsvData roc = qor_test::read_csv(dir + "/roc.csv");
    for (const auto& row : roc.rows) {
      std::vector<double> v;
      for (const auto& cell : row) v.push_back(std::stod(cell));
      out.outroc.push_back(v);
    }
    const qor_test::CsvData o = qor_test::read_csv(dir + "/o.csv");
    const int pc = o.column("p");
    for (const auto& row : o.rows) out.p.push_back(std::stod(row[static_cast<size_t>(pc)]));
  }
  std::filesystem::remove_all(dir);
  return out;
}

void expect_same_stats(const Fit& a, const Fit& b, const std::string& what) {
  EXPECT_EQ(a.stat.size(), b.stat.size()) << what;
  for (const auto& [name, value] : a.stat) {
    const auto it = b.stat.find(name);
    ASSERT_NE(it, b.stat.end()) << what << " " << name;
    EXPECT_NEAR(it->second, value, 1e-9 * std::max(1.0, std::fabs(value))) << what << " " << name;
  }
}

void expect_same_rows(const Rows& a, const Rows& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].size(), b[i].size()) << what;
    for (size_t j = 0; j < a[i].size(); ++j)
      if (!(std::isnan(a[i][j]) && std::isnan(b[i][j]))) {  // text cells
        EXPECT_NEAR(a[i][j], b[i][j], 1e-9 * std::max(1.0, std::fabs(a[i][j]))) << what << " row " << i << " col " << j;
      }
  }
}

// The same event, however it is named: identical everything.
void expect_identical(const Fit& a, const Fit& b, const std::string& what) {
  expect_same_stats(a, b, what);
  expect_same_rows(a.ctable, b.ctable, what + " CTABLE");
  expect_same_rows(a.partition, b.partition, what + " partition");
  expect_same_rows(a.outroc, b.outroc, what + " OUTROC");
  expect_same_rows({a.p}, {b.p}, what + " p");
}

// The ROC points as counts (correct events, correct non-events, false
// positives, false negatives) with the two corners, each mirrored into the
// other level's terms when `mirror`.
std::set<std::tuple<int, int, int, int>> roc_points(const Fit& f, double events, double nonevents, bool mirror) {
  std::set<std::tuple<int, int, int, int>> out;
  auto add = [&](double pos, double neg, double fp, double fn) {
    const int a = static_cast<int>(pos), b = static_cast<int>(neg), c = static_cast<int>(fp), d = static_cast<int>(fn);
    out.insert(mirror ? std::make_tuple(b, a, d, c) : std::make_tuple(a, b, c, d));
  };
  add(0, nonevents, 0, events);
  add(events, 0, nonevents, 0);
  for (const auto& r : f.outroc) add(r[1], r[2], r[3], r[4]);
  return out;
}

// Classification rows of the other level: those at 1 minus the cutpoint
// with events and non-events exchanged. Columns: level, correct events,
// correct non-events, incorrect events, incorrect non-events, correct,
// sensitivity, specificity, false positive, false negative, PPV, NPV; with
// PEVENT= the prior event probability and a text column come first.
void expect_mirrored_ctable(const Rows& event, const Rows& other, const std::string& what) {
  const size_t swap[] = {0, 2, 1, 4, 3, 5, 7, 6, 9, 8, 11, 10};
  const size_t n = event.size();
  ASSERT_EQ(other.size(), n) << what;
  for (size_t i = 0; i < n; ++i) {
    const auto& e = event[n - 1 - i];
    const auto& o = other[i];
    ASSERT_TRUE(o.size() == 12u || o.size() == 14u) << what;
    const size_t at = o.size() - 12;
    if (at > 0) {
      EXPECT_NEAR(o[0], 1 - e[0], 1e-12) << what << " prior";
    }
    EXPECT_NEAR(o[at], 1 - e[at], 1e-12) << what;
    for (size_t j = 1; j < 12; ++j) EXPECT_NEAR(o[at + j], e[at + swap[j]], 1e-9) << what << " CTABLE " << i << " " << j;
  }
}

// The other level modelled: the symmetric statistics are the same, the
// probabilities are 1 - p, the classification rows mirror those at 1 minus
// the cutpoint with events and non-events exchanged, and the ROC points
// mirror. Hosmer-Lemeshow is left to the caller (its partition starts from
// the low end of the modelled level's probabilities).
void expect_mirrored(const Fit& event, const Fit& other, double events, double nonevents, const std::string& what) {
  for (const auto& [name, value] : event.stat) {
    if (name == "HL") continue;
    const auto it = other.stat.find(name);
    ASSERT_NE(it, other.stat.end()) << what << " " << name;
    EXPECT_NEAR(it->second, value, 1e-9 * std::max(1.0, std::fabs(value))) << what << " " << name;
  }
  ASSERT_EQ(event.p.size(), other.p.size()) << what;
  for (size_t i = 0; i < event.p.size(); ++i) EXPECT_NEAR(other.p[i], 1 - event.p[i], 1e-12) << what << " p " << i;
  ASSERT_EQ(event.ctable.size(), other.ctable.size()) << what;
  // Columns: level, correct events, correct non-events, incorrect events,
  // incorrect non-events, correct, sensitivity, specificity, false
  // positive, false negative, PPV, NPV.
  expect_mirrored_ctable(event.ctable, other.ctable, what);
  EXPECT_EQ(roc_points(other, nonevents, events, false), roc_points(event, events, nonevents, true)) << what;
  std::vector<double> pe, po;
  for (const auto& r : event.outroc) pe.push_back(1 - r[0]);
  for (const auto& r : other.outroc) po.push_back(r[0]);
  std::sort(pe.begin(), pe.end());
  std::sort(po.begin(), po.end());
  expect_same_rows({pe}, {po}, what + " OUTROC probabilities");
}

const std::string kBinaryOptions = "gof rsquare ctable pprob=(0.3 0.5 0.7) lackfit";

// The names of y = 1 (39 observations, the first row) and of y = 0 (21).
// yc is "yes"/"no", yk is 2/10 (10 sorts first as text, 2 as a number).
const std::vector<std::pair<std::string, std::string>> kEventOne = {
    {"", "y(event='1')"},         {"descending", "y"},         {"", "y(order=data)"},
    {"", "y(order=freq)"},        {"", "y(event=last)"},       {"", "yc(event='yes')"},
    {"", "yc(descending)"},       {"order=data", "yc"},        {"", "yk(order=internal)"},
    {"", "yk(order=formatted event='2')"}};
const std::vector<std::pair<std::string, std::string>> kEventZero = {
    {"", "y"}, {"", "y(event='0')"}, {"", "yc(event='no')"}, {"descending", "y(event='0')"},
    {"", "yk(order=internal event=last)"}};

struct Expected {
  std::map<std::string, double> stat;  // R's values of the event y = 1
  double hl_one, hl_zero;              // Hosmer-Lemeshow of y = 1 and of y = 0 (NaN: not checked)
  std::vector<double> p;               // R's fitted probabilities of y = 1, rows 1 to 3
  double events = 39, nonevents = 21;  // the frequency totals of y = 1 and y = 0
};

void check_binary(const std::string& statements, const Expected& r, const std::string& what) {
  const Fit base = run_fit(kEventOne[0].first, statements, kEventOne[0].second, kBinaryOptions, true);
  for (const auto& [name, value] : r.stat) {
    const auto it = base.stat.find(name);
    ASSERT_NE(it, base.stat.end()) << what << " " << name;
    expect_close(it->second, value, what + " " + name, 1e-6);
  }
  ASSERT_GE(base.p.size(), 3u);
  for (size_t i = 0; i < 3; ++i) expect_close(base.p[i], r.p[i], what + " p", 1e-6);
  if (!std::isnan(r.hl_one)) expect_close(base.stat.at("HL"), r.hl_one, what + " HL of y=1", 1e-6);
  for (size_t i = 1; i < kEventOne.size(); ++i)
    expect_identical(base, run_fit(kEventOne[i].first, statements, kEventOne[i].second, kBinaryOptions, true),
                     what + ": " + kEventOne[i].first + " " + kEventOne[i].second);
  const Fit other = run_fit(kEventZero[0].first, statements, kEventZero[0].second, kBinaryOptions, true);
  expect_mirrored(base, other, r.events, r.nonevents, what + ": y = 0");
  if (!std::isnan(r.hl_zero)) expect_close(other.stat.at("HL"), r.hl_zero, what + " HL of y=0", 1e-6);
  for (size_t i = 1; i < kEventZero.size(); ++i)
    expect_identical(other, run_fit(kEventZero[i].first, statements, kEventZero[i].second, kBinaryOptions, true),
                     what + ": " + kEventZero[i].first + " " + kEventZero[i].second);
}

TEST(ResponseOptionsFit, BinaryUnweighted) {
  // GOF prints the squares of the z statistics.
  const Expected r{{{"FS:-2 Log L", 62.5019172005},
                    {"FS:-2 Log L (intercept only)", 77.6935966842},
                    {"FS:R-Square", 0.223683249198},
                    {"FS:Max-rescaled R-Square", 0.308072713101},
                    {"FS:McFadden's R-Square", 0.195533224512},
                    {"FS:Mean Difference", 0.248100740039},
                    {"FS:Efron's R-Square", 0.256211731755},
                    {"FS:Misclassification Rate", 0.283333333333},
                    {"FS:Average Square Error", 0.169211831026},
                    {"A:c", 0.782051282051},
                    {"A:Somers' D", 0.564102564103},
                    {"A:Gamma", 0.567567567568},
                    {"A:Tau-a", 0.261016949153},
                    {"GOF:Information Matrix", 11.7802630128},
                    {"GOF:Information Matrix Diagonal", 6.28958743763},
                    {"GOF:Osius and Rojek", 1.20421923162 * 1.20421923162},
                    {"GOF:Unweighted Residual Sum of Squares", 1.13331169543 * 1.13331169543},
                    {"GOF:Spiegelhalter", 0.146155472109 * 0.146155472109}},
                   9.04848213878,
                   6.64436844695,
                   {0.299070389848, 0.0589652524128, 0.847645179311}};
  check_binary("", r, "unweighted");
  // The classification counts of y = 1 at 0.3, 0.5 and 0.7 (those of y = 0
  // mirror them, checked above).
  const Fit f = run_fit("", "", "y(event='1')", kBinaryOptions, true);
  const double counts[3][4] = {{37, 4, 17, 2}, {33, 10, 11, 6}, {25, 15, 6, 14}};
  ASSERT_EQ(f.ctable.size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 4; ++j) EXPECT_EQ(f.ctable[i][j + 1], counts[i][j]) << i << " " << j;
  // PEVENT= is the prior of the modelled event: 0.3 for y = 1 is 0.7 for y = 0.
  const std::string prior = "ctable pprob=(0.3 0.5 0.7) pevent=";
  const Fit one = run_fit("", "", "y(event='1')", prior + "0.3", false);
  expect_same_rows(one.ctable, run_fit("descending", "", "y", prior + "0.3", false).ctable, "PEVENT= under DESCENDING");
  expect_mirrored_ctable(one.ctable, run_fit("", "", "yc(event='no')", prior + "0.7", false).ctable, "PEVENT= of y = 0");
}

TEST(ResponseOptionsFit, BinaryWeighted) {
  // WEIGHT enters the fit, the mean difference, Efron's R-square and the
  // misclassification rate; the association pairs count frequencies only
  // and the R-squares take the frequency total as n.
  const Expected r{{{"FS:-2 Log L", 76.4498449699},
                    {"FS:-2 Log L (intercept only)", 98.1403560336},
                    {"FS:R-Square", 0.30337533761},
                    {"FS:Max-rescaled R-Square", 0.376780128386},
                    {"FS:McFadden's R-Square", 0.221015206591},
                    {"FS:Mean Difference", 0.269867719608},
                    {"FS:Efron's R-Square", 0.274714269724},
                    {"FS:Misclassification Rate", 0.251516324687},
                    {"FS:Average Square Error", 0.16837546846},
                    {"FS:Weighted Average Square Error", 0.160035784828},
                    {"A:c", 0.788156288156}},
                   NAN,
                   NAN,
                   {0.327068031743, 0.0365197181973, 0.862277066591}};
  check_binary(" weight w;\n", r, "WEIGHT");
}

TEST(ResponseOptionsFit, BinaryFrequencies) {
  const Expected r{{{"FS:-2 Log L", 119.652672362},
                    {"FS:-2 Log L (intercept only)", 141.306145361},
                    {"FS:R-Square", 0.177228149251},
                    {"FS:Max-rescaled R-Square", 0.24614420942},
                    {"FS:McFadden's R-Square", 0.153238013418},
                    {"FS:Mean Difference", 0.20077665413},
                    {"FS:Efron's R-Square", 0.21219302005},
                    {"FS:Misclassification Rate", 0.243243243243},
                    {"FS:Average Square Error", 0.175068217767},
                    {"A:c", 0.755843681519},
                    {"A:Somers' D", 0.511687363039},
                    {"A:Gamma", 0.515642252484},
                    {"A:Tau-a", 0.229484029484}},
                   20.8449346049,
                   17.5913990146,
                   {0.38577596652, 0.081712220791, 0.807354143532},
                   74,
                   37};
  check_binary(" freq f;\n", r, "FREQ");
}

// ROC statements: each curve's area, DeLong's standard error and the
// paired contrast are the same whichever way either level is named.
TEST(ResponseOptionsFit, RocStatements) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"", "y(event='1')"}, {"descending", "y"}, {"", "yc(descending)"}, {"", "y"}, {"", "yc(event='no')"}};
  std::vector<Rows> areas, contrasts;
  for (const auto& [proc, response] : names) {
    const std::string dir = qor_test::make_temp_dir();
    std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/respopt.csv", dir + "/respopt.csv");
    qor_test::write_file(dir + "/p.vrel", "proc pelkanor data=respopt " + proc + ";\n model " + response +
                                              " = x1 x2 / nofit xconv=1e-10;\n roc 'x1' x1;\n roc 'x2' x2;\n"
                                              " roccontrast reference('x1');\nrun;\n");
    const qor_test::RunResult run = qor_test::run_vrel("--work " + dir + " --json " + dir + "/r.json " + dir + "/p.vrel");
    EXPECT_EQ(run.exit_status, 0) << response << run.err;
    Report r;
    r.json = qor_json::parse(qor_test::read_file(dir + "/r.json"));
    std::filesystem::remove_all(dir);
    const qor_json::Value& t = r.table("ROCAssociation");
    ASSERT_EQ(t["rows"].size(), 2u) << response;
    areas.push_back(rows_of(t));
    contrasts.push_back(rows_of(r.table("ROCContrastTest")));
    const double area[2] = {0.783272283272, 0.509157509158}, se[2] = {0.0664227824219, 0.0763951099222};
    for (size_t i = 0; i < 2; ++i) {
      expect_close(number(t, i, "Area"), area[i], response + " area", 1e-9);
      expect_close(number(t, i, "StdErr"), se[i], response + " standard error", 1e-9);
    }
    expect_close(number(r.table("ROCContrastTest"), 0, "ChiSquare"), 8.93623538689, response + " contrast", 1e-9);
  }
  for (size_t i = 1; i < names.size(); ++i) {
    expect_same_rows(areas[0], areas[i], names[i].second);
    expect_same_rows(contrasts[0], contrasts[i], names[i].second);
  }
}

TEST(ResponseOptionsFit, EventsTrials) {
  const Fit f = run_fit("", "", "ev/tr", "gof rsquare", true);
  const std::map<std::string, double> r = {{"FS:-2 Log L", 135.632754372},
                                           {"FS:-2 Log L (intercept only)", 155.936113882},
                                           {"FS:R-Square", 0.115125449298},
                                           {"FS:Mean Difference", 0.116690337916},
                                           {"A:c", 0.695712209302}};
  for (const auto& [name, value] : r) {
    const auto it = f.stat.find(name);
    ASSERT_NE(it, f.stat.end()) << name;
    expect_close(it->second, value, name, 1e-6);
  }
}

// More than two levels: the fit statistics do not depend on which level is
// the reference or on the order the levels are read in (for the ordinal
// model, reversing the order reverses the model, whose fit is the same).
// With `same_reference` every case has the same reference level, and then
// Stukel's test and the Hosmer-Lemeshow partition agree as well, each
// level's observed and expected counts side by side whatever the order.
void check_several(const std::vector<std::tuple<std::string, std::string, std::string>>& cases,
                   const std::string& options, const std::map<std::string, double>& r, bool same_reference = false) {
  std::vector<Fit> fits;
  for (const auto& [proc, statements, response] : cases) fits.push_back(run_fit(proc, statements, response, options, false));
  for (const auto& [name, value] : r) {
    const auto it = fits[0].stat.find(name);
    ASSERT_NE(it, fits[0].stat.end()) << name;
    expect_close(it->second, value, std::get<2>(cases[0]) + " " + name, 1e-6);
  }
  // Stukel's test and Hosmer-Lemeshow's partition are built on the
  // reference level's or the order's own terms.
  const std::set<std::string> own = {"GOF:Stukel Test", "HL"};
  // A partition row as its group and total, then its (observed, expected)
  // pairs in the order of their values.
  const auto pairs = [](const Rows& rows) {
    std::vector<std::vector<double>> out;
    for (const auto& row : rows) {
      std::vector<std::pair<double, double>> levels;
      for (size_t j = 2; j + 1 < row.size(); j += 2) levels.emplace_back(row[j], std::round(row[j + 1] * 1e8) / 1e8);
      std::sort(levels.begin(), levels.end());
      std::vector<double> flat = {row[0], row[1]};
      for (const auto& [o, e] : levels) flat.insert(flat.end(), {o, e});
      out.push_back(flat);
    }
    return out;
  };
  if (same_reference) {
    EXPECT_FALSE(fits[0].partition.empty());
  }
  for (size_t i = 1; i < fits.size(); ++i) {
    if (same_reference) expect_same_rows(pairs(fits[0].partition), pairs(fits[i].partition), std::get<2>(cases[i]));
    for (const auto& [name, value] : fits[0].stat) {
      if (own.count(name) && !same_reference) continue;
      const auto it = fits[i].stat.find(name);
      ASSERT_NE(it, fits[i].stat.end()) << std::get<2>(cases[i]) << " " << name;
      EXPECT_NEAR(it->second, value, 1e-8 * std::max(1.0, std::fabs(value))) << std::get<2>(cases[i]) << " " << name;
    }
  }
}

TEST(ResponseOptionsFit, Nominal) {
  const std::string options = "link=glogit gof rsquare";
  check_several({{"experimental", "", "yn"},
                 {"experimental", "", "yn(ref='A')"},
                 {"experimental", "", "yn(ref=first)"},
                 {"experimental descending", "", "yn"},
                 {"experimental", "", "yn(order=freq)"}},
                options,
                {{"FS:-2 Log L", 120.36232753},
                 {"FS:Mean Difference", 0.0916067862703},
                 {"FS:Misclassification Rate", 0.466666666667},
                 {"FS:Average Square Error", 0.597723931754}});
  check_several({{"experimental", " weight w;\n", "yn(ref='A')"},
                 {"experimental", " weight w;\n", "yn(order=data)"},
                 {"experimental descending", " weight w;\n", "yn"}},
                options,
                {{"FS:-2 Log L", 151.648520611},
                 {"FS:Mean Difference", 0.110011741441},
                 {"FS:Misclassification Rate", 0.40392308685}});
  check_several({{"experimental", " freq f;\n", "yn(ref='B')"}, {"experimental descending", " freq f;\n", "yn"}},
                options,
                {{"FS:-2 Log L", 219.536536683},
                 {"FS:Mean Difference", 0.0817677603895},
                 {"FS:Misclassification Rate", 0.486486486486}});
  check_several({{"experimental", "", "yn"},
                 {"experimental", "", "yn(order=freq ref='C')"},
                 {"experimental", "", "yn(order=data ref='C')"},
                 {"experimental descending", "", "yn(ref='C')"}},
                options + " lackfit", {{"FS:Mean Difference", 0.0916067862703}}, true);
}

TEST(ResponseOptionsFit, Ordinal) {
  check_several({{"experimental", "", "yo"},
                 {"experimental descending", "", "yo"},
                 {"experimental", "", "yo(descending)"},
                 {"experimental", "", "yo(ref='1')"}},
                "gof rsquare",
                {{"FS:-2 Log L", 120.042309574},
                 {"FS:Mean Difference", 0.0938979457486},
                 {"FS:Misclassification Rate", 0.5},
                 {"FS:Average Square Error", 0.598854287705}});
  check_several({{"experimental", " weight w;\n", "yo"}, {"experimental descending", " weight w;\n", "yo"}},
                "gof rsquare",
                {{"FS:-2 Log L", 151.299977474},
                 {"FS:Mean Difference", 0.116145133903},
                 {"FS:Misclassification Rate", 0.511162730675}});
}

}  // namespace
