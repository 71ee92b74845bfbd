// The calibration curve the host smooths from the calibration plot's points,
// end to end through vrel: one program draws a table of calibration plots
// (a binary response with and without CLM, at several SMOOTH= values, with
// a FREQ variable and with its rows written out, and responses of three and
// seven levels drawn in panels), and the SVG files are read back. The curve
// and its effective numbers of observations are those of R's loess
// (tests/reference/calibration_curve.R); every band's limits are the Wilson
// score interval of the curve's value at that point for its number of
// observations (computed here); a band is drawn exactly under CLM; SMOOTH=
// changes the curve; a FREQ variable and its expanded rows give one curve,
// and so do an events/trials response (with a FREQ variable) and the same
// animals written as binary rows; the band's normal quantile is exact to
// double precision; under SHOWOBS every plot and every panel cell draws the histogram of its
// own level's predictions.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/graphics/svg_check.h"
#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::vector<double> numbers(const char* text) {
  std::vector<double> v;
  std::istringstream in(text ? text : "");
  for (double d; in >> d;) v.push_back(d);
  return v;
}

// What one cell of a calibration plot draws.
struct Cell {
  std::vector<double> x, y, n;      // the smoothed curve
  std::vector<double> band_x, lower, upper;  // its band (empty: none)
  std::vector<std::pair<double, double>> needles;  // histogram needles (x, height)
  size_t points = 0;                 // observation markers
  std::vector<std::string> legend;
};

void read_cell(const tinyxml2::XMLElement* e, Cell* c) {
  for (; e; e = e->NextSiblingElement()) {
    const std::string name = e->Name(), cls = e->Attribute("class") ? e->Attribute("class") : "";
    if (name == "polyline" && cls == "smooth") {
      c->x = numbers(e->Attribute("data-x"));
      c->y = numbers(e->Attribute("data-y"));
      c->n = numbers(e->Attribute("data-n"));
    } else if (name == "polygon" && cls == "band clm") {
      c->lower = numbers(e->Attribute("data-lower"));
      c->upper = numbers(e->Attribute("data-upper"));
      c->band_x = numbers(e->Attribute("data-x"));
    } else if (name == "circle" && cls == "point") {
      // A needle's head has no series; an observation's marker has one.
      if (e->Attribute("data-series")) ++c->points;
      else c->needles.emplace_back(e->DoubleAttribute("data-x"), e->DoubleAttribute("data-y"));
    } else if (name == "text" && cls == "legend") {
      c->legend.push_back(e->GetText() ? e->GetText() : "");
    }
    read_cell(e->FirstChildElement(), c);
  }
}

// The cells of a graph file, by their number.
std::map<int, Cell> cells_of(const std::string& svg) {
  expect_clean_svg(svg);
  tinyxml2::XMLDocument doc;
  std::map<int, Cell> cells;
  if (doc.Parse(svg.c_str()) != tinyxml2::XML_SUCCESS) return cells;
  for (const tinyxml2::XMLElement* g = doc.RootElement()->FirstChildElement("g"); g; g = g->NextSiblingElement("g"))
    if (std::string(g->Attribute("class") ? g->Attribute("class") : "") == "cell")
      read_cell(g->FirstChildElement(), &cells[g->IntAttribute("data-cell")]);
  return cells;
}

// Wilson's score interval of a proportion p of n observations.
std::pair<double, double> wilson(double p, double n, double z) {
  const double centre = p + z * z / (2 * n), half = z * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n));
  return {(centre - half) / (1 + z * z / n), (centre + half) / (1 + z * z / n)};
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return INFINITY;
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

// The data: birthwt with weights w = 1, 1.5, 2, ...; with a frequency f = 4
// on every third row, and those rows written out four times; and a response
// of seven ordered levels.
void write_data(const std::string& dir) {
  std::istringstream in(qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/examples/birthwt.csv"));
  std::string header, line, weighted, freq, expanded;
  std::getline(in, header);
  weighted = header + ",w\n", freq = header + ",f\n", expanded = header + "\n";
  for (int i = 0; std::getline(in, line); ++i) {
    if (line.empty()) continue;
    const char* w[] = {"1", "1.5", "2"};
    weighted += line + "," + w[i % 3] + "\n";
    freq += line + (i % 3 == 0 ? ",4\n" : ",1\n");
    for (int k = 0; k < (i % 3 == 0 ? 4 : 1); ++k) expanded += line + "\n";
  }
  qor_test::write_file(dir + "/bw.csv", weighted);
  qor_test::write_file(dir + "/bwf.csv", freq);
  qor_test::write_file(dir + "/bwx.csv", expanded);
  std::string seven = "x,y\n";
  uint32_t state = 12345;
  for (int i = 0; i < 280; ++i) {
    state = state * 1664525u + 1013904223u;
    const double x = (i % 40) / 10.0 - 2, u = (state >> 8) / 16777216.0;
    const double eta = 1.2 * x + std::log(u / (1 - u));
    int level = 1;
    for (double cut : {-2.5, -1.5, -0.5, 0.5, 1.5, 2.5}) level += eta > cut;
    seven += std::to_string(x) + "," + std::to_string(level) + "\n";
  }
  qor_test::write_file(dir + "/seven.csv", seven);
  // The beetles as events/trials, every other dose counted twice (f = 2),
  // and the same animals as binary rows, one per beetle and count.
  std::istringstream beetles(qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/examples/beetles.csv"));
  std::getline(beetles, line);
  std::string et = "dose,n,killed,f\n", binary = "dose,y\n";
  for (int i = 0; std::getline(beetles, line); ++i) {
    if (line.empty()) continue;
    const int f = i % 2 ? 2 : 1;
    et += line + "," + std::to_string(f) + "\n";
    std::istringstream fields(line);
    std::string dose, n, killed;
    std::getline(fields, dose, ',');
    std::getline(fields, n, ',');
    std::getline(fields, killed, ',');
    for (int k = 0; k < f * std::stoi(n); ++k) binary += dose + (k % std::stoi(n) < std::stoi(killed) ? ",1\n" : ",0\n");
  }
  qor_test::write_file(dir + "/beet.csv", et);
  qor_test::write_file(dir + "/beetx.csv", binary);
}

const char* kProgram =
    "proc pelkanor data=bw plots(only)=calibration(clm alpha=0.1 smooth=0.5);\n weight w;\n"
    " model low(event='1') = lwt age / gconv=1e-14;\nrun;\n"
    "proc pelkanor data=bw plots(only)=calibration(smooth=0.5);\n weight w;\n"
    " model low(event='1') = lwt age / gconv=1e-14;\nrun;\n"
    "proc pelkanor data=bw plots(only)=calibration(smooth=0.2);\n model low(event='1') = lwt age;\nrun;\n"
    "proc pelkanor data=bw plots(only)=calibration(smooth=0.9);\n model low(event='1') = lwt age;\nrun;\n"
    "proc pelkanor data=bw plots(only)=calibration;\n model low(event='1') = lwt age;\nrun;\n"
    "proc pelkanor data=bw plots(only)=calibration(smooth=0.75 showobs);\n model low(event='1') = lwt age;\nrun;\n"
    "proc pelkanor data=bwf plots(only)=calibration(clm);\n freq f;\n model low(event='1') = lwt age;\nrun;\n"
    "proc pelkanor data=bwx plots(only)=calibration(clm);\n model low(event='1') = lwt age;\nrun;\n"
    "proc pelkanor data=bw plots(only)=calibration(clm showobs);\n model race = lwt / link=glogit;\nrun;\n"
    "proc pelkanor data=seven plots(only)=calibration(showobs clm alpha=0.2);\n model y = x;\nrun;\n"
    "proc pelkanor data=beet plots(only)=calibration(clm smooth=0.6);\n freq f;\n"
    " model killed/n = dose / gconv=1e-14;\nrun;\n"
    "proc pelkanor data=beetx plots(only)=calibration(clm smooth=0.6);\n model y(event='1') = dose / gconv=1e-14;\nrun;\n";

// The graphs of the program, in order: which step drew each, whether it
// has a band (and at which level), a histogram, and how many cells.
struct GraphCase {
  const char* what;
  bool band;
  double z;  // the normal quantile of the band's level
  bool histogram;
  int cells;
};
const GraphCase kGraphs[] = {
    {"binary, weights, clm alpha=0.1 smooth=0.5", true, 1.6448536269514722, false, 1},
    {"binary, weights, smooth=0.5", false, 0, false, 1},
    {"binary, smooth=0.2", false, 0, false, 1},
    {"binary, smooth=0.9", false, 0, false, 1},
    {"binary, automatic smooth", false, 0, false, 1},
    {"binary, smooth=0.75 showobs", false, 0, true, 1},
    {"binary, freq, clm", true, 1.959963984540054, false, 1},
    {"binary, expanded rows, clm", true, 1.959963984540054, false, 1},
    {"three levels in one panel, clm showobs", true, 1.959963984540054, true, 3},
    {"seven levels, first panel, clm alpha=0.2 showobs", true, 1.2815515655446004, true, 4},
    {"seven levels, second panel, clm alpha=0.2 showobs", true, 1.2815515655446004, true, 3},
    {"events/trials with freq, clm smooth=0.6", true, 1.959963984540054, false, 1},
    {"the same animals as binary rows, clm smooth=0.6", true, 1.959963984540054, false, 1},
};

TEST(CalibrationCurve, BandSmoothingWeightsAndPanelHistograms) {
  const std::string dir = qor_test::make_temp_dir();
  write_data(dir);
  qor_test::write_file(dir + "/p.vrel", kProgram);
  auto run = qor_test::run_vrel("--work " + dir + " --json " + dir + "/r.json --graphs " + dir + "/g " + dir + "/p.vrel");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const Json report = Json::parse(qor_test::read_file(dir + "/r.json"));
  std::vector<std::string> files;
  for (const auto& f : fs::directory_iterator(dir + "/g")) files.push_back(f.path().string());
  std::sort(files.begin(), files.end());
  constexpr size_t kCount = sizeof kGraphs / sizeof kGraphs[0];
  ASSERT_EQ(files.size(), kCount);
  ASSERT_EQ(report["graphs"].size(), kCount);
  std::vector<std::map<int, Cell>> graphs;
  for (size_t k = 0; k < kCount; ++k) {
    const GraphCase& c = kGraphs[k];
    SCOPED_TRACE(c.what);
    const Json& g = report["graphs"][k];
    graphs.push_back(cells_of(qor_test::read_file(files[k])));
    const std::map<int, Cell>& cells = graphs.back();
    ASSERT_EQ(cells.size(), static_cast<size_t>(c.cells));
    for (const auto& [i, cell] : cells) {
      SCOPED_TRACE("cell " + std::to_string(i));
      ASSERT_EQ(cell.x.size(), 101u);
      EXPECT_GT(cell.points, 0u);
      // The band: exactly under CLM, named by _CONFLABEL, its limits the
      // Wilson interval of each point of the curve.
      EXPECT_EQ(!cell.lower.empty(), c.band);
      if (c.band) {
        EXPECT_EQ(cell.legend, std::vector<std::string>{g["dynamics"]["_CONFLABEL"].get<std::string>()});
        ASSERT_EQ(cell.band_x, cell.x);
        ASSERT_EQ(cell.lower.size(), cell.x.size());
        for (size_t j = 0; j < cell.x.size(); ++j) {
          const auto [lo, hi] = wilson(cell.y[j], cell.n[j], c.z);
          EXPECT_NEAR(cell.lower[j], lo, 1e-14) << "point " << j;
          EXPECT_NEAR(cell.upper[j], hi, 1e-14) << "point " << j;
          EXPECT_TRUE(cell.lower[j] <= cell.y[j] && cell.y[j] <= cell.upper[j]) << "point " << j;
        }
      } else {
        EXPECT_TRUE(cell.legend.empty());
      }
      // The histogram: in every cell under SHOWOBS, of the level whose
      // columns the cell's P# names, at a fifth of the height for the
      // largest count of that level.
      EXPECT_EQ(!cell.needles.empty(), c.histogram);
      if (!c.histogram) continue;
      const std::string p = g["cell_dynamics"]["P" + std::to_string(i)].get<std::string>();
      const std::string level = p.substr(1);
      std::vector<std::pair<double, double>> expected;
      for (const auto& d : g["data"]) {
        if (d["name"] != "PhantomCalObs") continue;
        std::map<std::string, size_t> at;
        for (size_t j = 0; j < d["columns"].size(); ++j) at[d["columns"][j]["name"]] = j;
        double largest = 0;
        for (const auto& row : d["rows"])
          for (const char* col : {"HE", "HN"})
            if (row[at.at(col + level)].is_number()) largest = std::max(largest, std::fabs(row[at.at(col + level)].get<double>()));
        for (const auto& row : d["rows"])
          for (const char* col : {"HE", "HN"})
            if (row[at.at(col + level)].is_number() && row[at.at("HX" + level)].is_number())
              expected.emplace_back(row[at.at("HX" + level)].get<double>(), 0.2 * row[at.at(col + level)].get<double>() / largest);
      }
      std::vector<std::pair<double, double>> drawn = cell.needles;
      std::sort(drawn.begin(), drawn.end());
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(drawn.size(), expected.size()) << p;
      for (size_t j = 0; j < drawn.size(); ++j) {
        EXPECT_NEAR(drawn[j].first, expected[j].first, 1e-12) << p;
        EXPECT_NEAR(drawn[j].second, expected[j].second, 1e-12) << p;
      }
    }
  }
  // The second panel of seven levels shows levels 5 to 7.
  EXPECT_EQ(report["graphs"][10]["cell_dynamics"]["P1"], "P5");

  // The curve and its numbers of observations are R's (weights, span 0.5).
  struct Reference {
    size_t point;
    double x, curve, n, lower, upper;
  };
  const Reference kReference[] = {
      {0, 0.0846636640211013, 0.125914317982822, 6.97115030275006, 0.0262722734875947, 0.434740427549119},
      {20, 0.163103857378869, 0.185110106030062, 27.9106314098963, 0.0941748809811107, 0.331698808051616},
      {50, 0.280764147415519, 0.264462101199938, 59.1621312050949, 0.181957484411458, 0.367567395928889},
      {80, 0.39842443745217, 0.421056626671064, 55.156693950635, 0.317921791439234, 0.53157398758922},
      {100, 0.476864630809938, 0.380652215884992, 9.95066020221863, 0.180225171556143, 0.632105717252884}};
  const Cell& weighted = graphs[0].at(1);
  for (const Reference& r : kReference) {
    EXPECT_NEAR(weighted.x[r.point], r.x, 1e-8) << r.point;
    EXPECT_NEAR(weighted.y[r.point], r.curve, 1e-8) << r.point;
    EXPECT_NEAR(weighted.n[r.point], r.n, 1e-7 * r.n) << r.point;
    EXPECT_NEAR(weighted.lower[r.point], r.lower, 1e-8) << r.point;
    EXPECT_NEAR(weighted.upper[r.point], r.upper, 1e-8) << r.point;
  }
  // CLM adds the band and leaves the curve as it was.
  EXPECT_EQ(graphs[1].at(1).y, weighted.y);
  // SMOOTH= changes the curve; no SMOOTH= is a span of 0.75.
  EXPECT_GT(largest_difference(graphs[2].at(1).y, graphs[3].at(1).y), 0.02);
  EXPECT_GT(largest_difference(graphs[2].at(1).y, graphs[4].at(1).y), 0.02);
  EXPECT_LT(largest_difference(graphs[4].at(1).y, graphs[5].at(1).y), 1e-15);
  // A frequency variable and its rows written out: one curve, one band.
  const Cell& freq = graphs[6].at(1);
  const Cell& expanded = graphs[7].at(1);
  EXPECT_LT(largest_difference(freq.x, expanded.x), 1e-9);
  EXPECT_LT(largest_difference(freq.y, expanded.y), 1e-9);
  EXPECT_LT(largest_difference(freq.lower, expanded.lower), 1e-9);
  EXPECT_LT(largest_difference(freq.upper, expanded.upper), 1e-9);
  for (size_t j = 0; j < freq.n.size(); ++j) EXPECT_NEAR(freq.n[j], expanded.n[j], 1e-9 * expanded.n[j]);
  // Events/trials and the same animals as binary rows: one curve, one band.
  const Cell& trials = graphs[11].at(1);
  const Cell& binary = graphs[12].at(1);
  EXPECT_LT(largest_difference(trials.x, binary.x), 1e-9);
  EXPECT_LT(largest_difference(trials.y, binary.y), 1e-9);
  EXPECT_LT(largest_difference(trials.lower, binary.lower), 1e-9);
  EXPECT_LT(largest_difference(trials.upper, binary.upper), 1e-9);
  for (size_t j = 0; j < trials.n.size(); ++j) EXPECT_NEAR(trials.n[j], binary.n[j], 1e-9 * binary.n[j]);
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
