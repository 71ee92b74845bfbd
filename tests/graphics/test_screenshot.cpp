// The HTML report seen in a browser: headless Chromium takes a screenshot of
// the report of a fit with a ROC curve and an odds-ratio plot, of one with
// effect and calibration plots and of one with the influence panels
// (scripts/screenshot-report), and the
// picture must show the plots' marks, drawn in the plot colour. At a window
// 1280 pixels wide, the at-values of an effect plot stand whole under its
// axis label, table cells are single-spaced and a table wider than the page
// scrolls in its own box. In frames 400 and 1280 pixels wide the graphs fit
// the frame and the page does not scroll sideways; in frames 400, 800 and
// 1280 pixels wide a table wider than its box keeps its first column in
// view as it scrolls, and an odds-ratio table with a long label fits at 800
// and 1280. Skipped when Chromium is not installed.
#include <gtest/gtest.h>
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"
#include "tests/support/json_reader.h"

namespace {

// A screenshot's pixels.
class Picture {
 public:
  explicit Picture(const std::string& png) : s_(cairo_image_surface_create_from_png(png.c_str())) {}
  ~Picture() { cairo_surface_destroy(s_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  bool ok() const { return cairo_surface_status(s_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(s_); }
  int height() const { return cairo_image_surface_get_height(s_); }
  // The pixel's colour as 0xRRGGBB.
  unsigned rgb(int x, int y) const {
    const unsigned char* p = cairo_image_surface_get_data(s_) + y * cairo_image_surface_get_stride(s_) + 4 * x;
    return static_cast<unsigned>(p[2]) << 16 | static_cast<unsigned>(p[1]) << 8 | p[0];
  }
  bool near(int x, int y, unsigned colour, int within) const {
    const unsigned c = rgb(x, y);
    for (int shift = 0; shift <= 16; shift += 8)
      if (std::abs(static_cast<int>((c >> shift) & 255) - static_cast<int>((colour >> shift) & 255)) >= within) return false;
    return true;
  }
  // The core of a glyph: every channel well below the grey of anti-aliasing.
  bool dark(int x, int y) const {
    const unsigned c = rgb(x, y);
    return (c >> 16) < 110 && ((c >> 8) & 255) < 110 && (c & 255) < 110;
  }

 private:
  cairo_surface_t* s_;
};

// Plot-colour pixels (#2a5599, drawn only by the graphs' marks) of a
// screenshot of the report of a program; -1 when Chromium is missing.
int64_t plot_marks_in_screenshot(const std::string& program, const std::string& height, std::string* shot_path) {
  const std::string root = QOR_SOURCE_DIR;
  const std::string dir = qor_test::make_temp_dir();
  std::filesystem::copy_file(root + "/examples/birthwt.csv", dir + "/birthwt.csv");
  auto run = qor_test::run_vrel("--work " + dir + " --html " + dir + "/r.html " + root + "/" + program);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const std::string shot = dir + "/shot.png";
  *shot_path = shot;
  const std::string cmd = root + "/scripts/screenshot-report " + dir + "/r.html " + shot + " 1100 " + height;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  Picture pic(shot);
  EXPECT_TRUE(pic.ok());
  int64_t marks = 0;
  for (int y = 0; y < pic.height(); ++y)
    for (int x = 0; x < pic.width(); ++x) marks += pic.near(x, y, 0x2a5599, 24);
  return marks;
}

TEST(Screenshot, HtmlReportShowsTheEffectAndCalibrationPlots) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Chromium is not installed";
  std::string shot;
  const int64_t marks = plot_marks_in_screenshot("tests/graphics/programs/effect_calibration.vrel", "5200", &shot);
  EXPECT_GT(marks, 1500) << "the screenshot " << shot << " shows too few plot marks";
  if (!HasFailure()) std::filesystem::remove_all(std::filesystem::path(shot).parent_path());
}

TEST(Screenshot, HtmlReportShowsTheGraphs) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Chromium is not installed";
  std::string shot;
  const int64_t marks = plot_marks_in_screenshot("tests/graphics/programs/roc_or.vrel", "4200", &shot);
  EXPECT_GT(marks, 500) << "the screenshot " << shot << " shows no plot marks";
  if (!HasFailure()) std::filesystem::remove_all(std::filesystem::path(shot).parent_path());
}

TEST(Screenshot, HtmlReportShowsTheInfluencePanels) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Chromium is not installed";
  std::string shot;
  const int64_t marks = plot_marks_in_screenshot("tests/graphics/programs/influence.vrel", "9000", &shot);
  EXPECT_GT(marks, 1500) << "the screenshot " << shot << " shows too few plot marks";
  if (!HasFailure()) std::filesystem::remove_all(std::filesystem::path(shot).parent_path());
}

// The log at the end of the report wraps a NOTE longer than its grey box
// (here the note on a file with R's row names, about 130 characters, at a
// window 700 pixels wide): no text runs past the box's right edge.
TEST(Screenshot, LongLogNotesWrapInsideTheirBox) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Chromium is not installed";
  const std::string root = QOR_SOURCE_DIR;
  const std::string dir = qor_test::make_temp_dir();
  std::filesystem::copy_file(root + "/tests/programs/data/newcomer_habits.csv", dir + "/newcomer_habits.csv");
  qor_test::write_file(dir + "/p.vrel", "proc pelkanor data=newcomer_habits noprint;\n model survived(event='yes') = age;\nrun;\n");
  auto run = qor_test::run_vrel("--work " + dir + " --html " + dir + "/r.html " + dir + "/p.vrel");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_NE(run.err.find("write.csv writes its row names"), std::string::npos) << run.err;
  const std::string shot = dir + "/shot.png";
  ASSERT_EQ(std::system((root + "/scripts/screenshot-report " + dir + "/r.html " + shot + " 700 1200").c_str()), 0);
  Picture pic(shot);
  ASSERT_TRUE(pic.ok());
  const int w = pic.width(), h = pic.height();
  auto grey_box = [&](int x, int y) { return pic.rgb(x, y) == 0xf6f6f6; };
  // A row of the box: its rightmost grey pixel ends a run of eight (the
  // box's padding), which anti-aliased text alone does not make.
  int box_rows = 0, past_edge = 0;
  for (int y = 0; y < h; ++y) {
    int right = -1;
    for (int x = w - 1; x >= 0 && right < 0; --x)
      if (grey_box(x, y)) right = x;
    if (right < w / 2) continue;
    bool padding = true;
    for (int x = right - 7; x <= right; ++x) padding = padding && grey_box(x, y);
    if (!padding) continue;
    ++box_rows;
    for (int x = right + 1; x < w; ++x) past_edge += pic.near(x, y, 0x000000, 160);
  }
  EXPECT_GT(box_rows, 30) << "no log box in " << shot;
  EXPECT_EQ(past_edge, 0) << "text runs past the log box in " << shot;
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// ---- at a window 1280 pixels wide --------------------------------------------

constexpr unsigned kPage = 0x00ff00;

// Runs the program with --html and --json in dir and takes a screenshot of
// its report, 1280 pixels wide and height tall, on a green page: the
// pictures' and tables' own backgrounds stand out against it. Gives the
// screenshot's path.
std::string screenshot_at_1280(const std::string& dir, const std::string& program, const std::string& height) {
  const std::string root = QOR_SOURCE_DIR;
  qor_test::write_file(dir + "/p.vrel", program);
  auto run = qor_test::run_vrel("--work " + dir + " --html " + dir + "/r.html --json " + dir + "/r.json " + dir + "/p.vrel");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const std::string html = qor_test::read_file(dir + "/r.html");
  const size_t style = html.find("</style>");
  if (style == std::string::npos) {
    ADD_FAILURE() << "no style sheet in the report";
    return "";
  }
  qor_test::write_file(dir + "/green.html", html.substr(0, style) + "body{background:#00ff00}" + html.substr(style));
  const std::string shot = dir + "/shot.png";
  EXPECT_EQ(std::system((root + "/scripts/screenshot-report " + dir + "/green.html " + shot + " 1280 " + height).c_str()), 0);
  return shot;
}

// An effect plot's at-values, longer than the picture is wide, are broken
// at blanks into lines under the x-axis label: every one of them is there,
// none is cut at the picture's sides and no text lies over the plot area.
// The ROC curve's area stays inside its plot.
TEST(Screenshot, EffectPlotAtValuesStandWholeUnderTheAxisLabel) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Chromium is not installed";
  const std::string root = QOR_SOURCE_DIR, dir = qor_test::make_temp_dir();
  const std::string csv = qor_test::read_file(root + "/examples/birthwt.csv");
  qor_test::write_file(dir + "/births.csv",
                       "low,mother_age,weight_at_last_period,race,smoking_in_pregnancy,premature_labours,hypertension,"
                       "uterine_irritability,physician_visits,bwt" + csv.substr(csv.find('\n')));
  const std::string shot = screenshot_at_1280(
      dir, "proc pelkanor data=births plots=roc;\n class race / param=ref;\n"
           " model low(event='1') = race mother_age weight_at_last_period smoking_in_pregnancy premature_labours\n"
           "       hypertension uterine_irritability physician_visits;\n"
           " effectplot fit(x=weight_at_last_period) / at(race='black');\nrun;\n",
      "4000");
  // The at-values in the picture, line by line, are the graph's whole text.
  const qor_json::Value report = qor_json::parse(qor_test::read_file(dir + "/r.json"));
  std::string at_values;
  for (const auto& g : report["graphs"].items)
    if (!g["dynamics"]["_ATVALUES"].is_null()) at_values = g["dynamics"]["_ATVALUES"].text;
  ASSERT_GT(at_values.size(), 150u);
  const std::string html = qor_test::read_file(dir + "/r.html");
  std::string drawn;
  for (size_t at = html.find("<text class=\"footnote\""); at != std::string::npos; at = html.find("<text class=\"footnote\"", at + 1)) {
    const size_t from = html.find('>', at) + 1;
    drawn += (drawn.empty() ? "" : " ") + html.substr(from, html.find('<', from) - from);
  }
  EXPECT_EQ(drawn, at_values);

  Picture pic(shot);
  ASSERT_TRUE(pic.ok());
  // The plot areas (filled #fbfbfd), one a run of rows each.
  struct Area {
    int top, bottom, left, right;
  };
  std::vector<Area> areas;
  for (int y = 0; y < pic.height(); ++y) {
    int left = -1, right = -1;
    for (int x = 0; x < pic.width(); ++x)
      if (pic.rgb(x, y) == 0xfbfbfd) right = x, left = left < 0 ? x : left;
    if (left < 0) continue;
    if (areas.empty() || areas.back().bottom < y - 1) areas.push_back({y, y, left, right});
    areas.back().bottom = y, areas.back().left = std::min(areas.back().left, left);
    areas.back().right = std::max(areas.back().right, right);
  }
  ASSERT_EQ(areas.size(), 2u) << shot;
  // The effect plot is the wider of the two.
  const bool first_wider = areas[0].right - areas[0].left > areas[1].right - areas[1].left;
  const Area& effect = areas[first_wider ? 0 : 1];
  const Area& roc = areas[first_wider ? 1 : 0];
  auto text_inside = [&](const Area& a) {
    int n = 0;
    for (int y = a.top + 3; y <= a.bottom - 3; ++y)
      for (int x = a.left + 3; x <= a.right - 3; ++x) n += pic.dark(x, y);
    return n;
  };
  EXPECT_GT(text_inside(roc), 50) << "the ROC curve's area is not inside its plot in " << shot;
  EXPECT_EQ(text_inside(effect), 0) << "text over the effect plot in " << shot;
  // The effect plot's picture: the white around its plot area, up to the page.
  const int middle = (effect.top + effect.bottom) / 2;
  int left = effect.left, right = effect.right;
  while (left > 0 && pic.rgb(left - 1, middle) != kPage) --left;
  while (right + 1 < pic.width() && pic.rgb(right + 1, middle) != kPage) ++right;
  int top = effect.top, bottom = effect.bottom;
  while (top > 0 && pic.rgb(left + 1, top - 1) != kPage) --top;
  while (bottom + 1 < pic.height() && pic.rgb(left + 1, bottom + 1) != kPage) ++bottom;
  int at_sides = 0;
  for (int y = top; y <= bottom; ++y)
    for (int x : {left, left + 1, left + 2, right - 2, right - 1, right}) at_sides += pic.dark(x, y);
  EXPECT_EQ(at_sides, 0) << "text cut at the picture's sides in " << shot;
  // Under the plot area: the tick marks, their values, the axis label and
  // at least two lines of at-values, each a run of rows with text.
  int runs = 0;
  bool in_run = false;
  for (int y = effect.bottom + 1; y <= bottom; ++y) {
    bool text = false;
    for (int x = left; x <= right && !text; ++x) text = pic.dark(x, y);
    runs += text && !in_run;
    in_run = text;
  }
  EXPECT_GE(runs, 5) << "the at-values are not under the axis label in " << shot;
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// Table cells are single-spaced on the page: the odds ratios' "level vs
// reference" labels, padded with blanks to line up in the listing (and so
// in the JSON), show no wide gap between their words.
TEST(Screenshot, TableCellsAreSingleSpaced) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Chromium is not installed";
  const std::string root = QOR_SOURCE_DIR, dir = qor_test::make_temp_dir();
  std::filesystem::copy_file(root + "/examples/housing.csv", dir + "/housing.csv");
  const std::string shot = screenshot_at_1280(
      dir, "proc pelkanor data=housing;\n freq Freq;\n class Infl Type Cont / param=ref;\n model Sat = Infl Type Cont;\nrun;\n", "3000");
  const qor_json::Value report = qor_json::parse(qor_test::read_file(dir + "/r.json"));
  bool padded = false;
  for (const auto& t : report["tables"].items)
    if (t["name"].text == "OddsRatios")
      for (const auto& row : t["rows"].items) padded = padded || row[0].text == "Type Atrium    vs Tower";
  EXPECT_TRUE(padded) << "the JSON lost the listing's padding";
  EXPECT_NE(qor_test::read_file(dir + "/r.html").find(">Type Atrium vs Tower</span></td>"), std::string::npos);

  Picture pic(shot);
  ASSERT_TRUE(pic.ok());
  // The table rows lie between horizontal borders (runs of #9999aa), their
  // cells between the vertical ones. In each cell of two tables' columns or
  // more, the widest gap between the columns of pixels that hold glyphs.
  auto border = [&](int x, int y) { return pic.rgb(x, y) == 0x9999aa; };
  auto horizontal_border = [&](int y) {
    int run = 0;
    for (int x = 0; x < pic.width() && run < 40; ++x) run = border(x, y) ? run + 1 : 0;
    return run >= 40;
  };
  int cells = 0, widest = 0, widest_at = -1;
  for (int y = 0, top = -1; y < pic.height(); ++y) {
    if (!horizontal_border(y)) continue;
    const int middle = (top + y) / 2;
    std::vector<int> sides;
    for (int x = 0; top >= 0 && y - top > 8 && x < pic.width(); ++x)
      if (border(x, middle)) sides.push_back(x);
    for (size_t k = 1; sides.size() >= 3 && k < sides.size(); ++k) {
      ++cells;
      int last = -1;
      for (int x = sides[k - 1] + 1; x < sides[k]; ++x) {
        bool glyph = false;
        for (int r = top + 1; r < y && !glyph; ++r) glyph = pic.dark(x, r);
        if (!glyph) continue;
        if (last >= 0 && x - last - 1 > widest) widest = x - last - 1, widest_at = middle;
        last = x;
      }
    }
    top = y;
  }
  EXPECT_GT(cells, 50) << "no tables in " << shot;
  // A blank of the 16-pixel font is about 4.5 pixels; the padding made gaps of 20.
  EXPECT_LT(widest, 12) << "a gap of " << widest << " pixels in a cell at row " << widest_at << " of " << shot;
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// A table wider than the page (the fit statistics of a scored data set with
// a long name) scrolls in its own box: it is cut at the page's content edge
// and nothing of it runs into the page's right margin.
TEST(Screenshot, WideTableScrollsInItsOwnBox) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Chromium is not installed";
  const std::string root = QOR_SOURCE_DIR, dir = qor_test::make_temp_dir();
  std::filesystem::copy_file(root + "/examples/birthwt.csv", dir + "/birthwt.csv");
  std::filesystem::copy_file(root + "/examples/birthwt.csv", dir + "/mothers_in_the_scoring_sample.csv");
  const std::string shot = screenshot_at_1280(dir,
                                              "proc pelkanor data=birthwt;\n model low(event='1') = age lwt smoke;\n"
                                              " score data=mothers_in_the_scoring_sample fitstat;\nrun;\n", "2500");
  Picture pic(shot);
  ASSERT_TRUE(pic.ok());
  // The page's margin is 1.5em, 24 pixels at the default font size.
  const int edge = pic.width() - 24;
  int header_rows = 0, at_edge = 0, in_margin = 0;
  for (int y = 0; y < pic.height(); ++y) {
    bool header = false;
    for (int x = 0; x < edge && !header; ++x) header = pic.rgb(x, y) == 0xddddee;
    if (!header) continue;
    ++header_rows;
    at_edge += pic.rgb(edge - 1, y) == 0xddddee;
    for (int x = edge; x < pic.width(); ++x) in_margin += pic.rgb(x, y) == 0xddddee || pic.rgb(x, y) == 0x9999aa;
  }
  EXPECT_GT(header_rows, 0) << shot;
  EXPECT_GT(at_edge, 20) << "no table as wide as the page in " << shot;
  EXPECT_EQ(in_margin, 0) << "a table runs into the page's margin in " << shot;
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// ---- at a narrow window and a wide one --------------------------------------

// Runs the program on a copy of the data file (a path below the source
// tree) in dir, lays its HTML report out in frames of the given widths (900
// pixels tall each) in headless Chromium and runs `measure`, the body of a
// function of (w, d, n): the frame's window and document and its width,
// which pushes lines onto the array `out`. Gives the lines.
std::string measured_in_frames(const std::string& dir, const std::string& data, const std::string& program,
                               const std::vector<const char*>& widths, const std::string& extra_style,
                               const std::string& measure) {
  const std::string root = QOR_SOURCE_DIR;
  std::filesystem::copy_file(root + "/" + data, dir + "/" + std::filesystem::path(data).filename().string());
  qor_test::write_file(dir + "/p.vrel", program);
  auto run = qor_test::run_vrel("--work " + dir + " --html " + dir + "/r.html " + dir + "/p.vrel");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::string report = qor_test::read_file(dir + "/r.html"), quoted;
  const size_t style = report.find("</style>");
  if (style == std::string::npos) return "";
  report.insert(style, extra_style);
  for (const char c : report) quoted += c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
  std::string page = "<html><body style=\"margin:0\">";
  for (const char* width : widths)
    page += "<iframe style=\"border:0;display:block\" width=\"" + std::string(width) + "\" height=\"900\" srcdoc=\"" + quoted +
            "\"></iframe>";
  page += R"(<script>
var out = [], frames = document.querySelectorAll('iframe'), loaded = 0;
frames.forEach(function (f) {
  f.addEventListener('load', function () {
    (function (w, d, n) {)" + measure + R"(})(f.contentWindow, f.contentDocument, f.width);
    if (++loaded == frames.length) {
      var p = document.createElement('pre');
      p.id = 'measured';
      p.textContent = out.join('\n');
      document.body.appendChild(p);
    }
  });
});
</script></body></html>)";
  qor_test::write_file(dir + "/frames.html", page);
  const std::string cmd = "timeout 120 /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                          "--disable-background-networking --disable-component-update --disable-sync --hide-scrollbars "
                          "--user-data-dir=" + dir + "/profile --window-size=1300,2800 --dump-dom file://" + dir +
                          "/frames.html > " + dir + "/dom.html 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  const std::string dom = qor_test::read_file(dir + "/dom.html");
  const size_t from = dom.find("<pre id=\"measured\">"), to = dom.find("</pre>", from);
  return from == std::string::npos || to == std::string::npos ? "" : dom.substr(from + 19, to - from - 19);
}

// The report of a fit with ROC curves, odds-ratio, effect, DFBETAS and
// calibration plots (the DFBETAS panels 760 pixels wide), its graphs' texts
// in DejaVu Sans, as headless Chromium lays it out in frames 400 and 1280
// pixels wide (a window is at least 500 wide): per frame a line "page
// FRAME SCROLLWIDTH INNERWIDTH", per graph "graph FRAME LEFT RIGHT WIDTH
// HEIGHT VIEWWIDTH VIEWHEIGHT", and a "text ..." line for each text that
// lies outside its graph.
std::string measured_graphs(const std::string& dir) {
  return measured_in_frames(dir, "tests/graphics/programs/mroz.csv",
                            "proc pelkanor data=mroz plots(only)=(roc oddsratio effect dfbetas calibration);\n"
                            " class wc hc / param=ref ref=first;\n"
                            " model lfp(event='yes') = k5 k618 age wc hc lwg inc age*wc / clodds=wald;\n"
                            " oddsratio wc / at(age=30 40 50);\n effectplot slicefit(x=age sliceby=wc) / clm;\n"
                            " roc 'no lwg' k5 k618 age wc hc inc age*wc;\n roccontrast;\nrun;\n",
                            {"400", "1280"}, "svg text{font-family:\"DejaVu Sans\"}", R"(
    out.push(['page', n, d.documentElement.scrollWidth, w.innerWidth].join(' '));
    d.querySelectorAll('div.graph svg').forEach(function (s) {
      var r = s.getBoundingClientRect(), v = s.viewBox.baseVal;
      out.push(['graph', n, r.left, r.right, r.width, r.height, v.width, v.height].join(' '));
      s.querySelectorAll('text').forEach(function (t) {
        var b = t.getBoundingClientRect();
        if (b.width > 0 && (b.left < r.left - 1 || b.right > r.right + 1 || b.top < r.top - 1 || b.bottom > r.bottom + 1))
          out.push('text ' + n + ' ' + JSON.stringify(t.textContent) + ' ' + b.left + '..' + b.right + ' in ' + r.left + '..' + r.right);
      });
    });
)");
}

// In a frame 400 pixels wide the graphs scale down to it, keeping their
// proportions, and the page does not scroll sideways; at 1280 pixels they
// keep their own size. Every text of a graph lies inside it.
TEST(Screenshot, GraphsFitTheWindowAndTheirTextsTheGraphs) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Chromium is not installed";
  const std::string dir = qor_test::make_temp_dir();
  std::istringstream lines(measured_graphs(dir));
  std::map<int, int> pages, graphs, scaled;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string kind;
    int frame = 0;
    in >> kind >> frame;
    if (kind == "page") {
      double scroll = 0, inner = 0;
      in >> scroll >> inner;
      ++pages[frame];
      EXPECT_EQ(inner, frame);
      EXPECT_LE(scroll, inner) << "the page scrolls sideways: " << line;
    } else if (kind == "graph") {
      double left = 0, right = 0, w = 0, h = 0, vw = 0, vh = 0;
      in >> left >> right >> w >> h >> vw >> vh;
      ++graphs[frame];
      scaled[frame] += w < vw - 0.5;
      EXPECT_GE(left, -0.5) << line;
      EXPECT_LE(right, frame + 0.5) << line;
      EXPECT_NEAR(h / w, vh / vw, 0.01) << "a graph lost its proportions: " << line;
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(pages[400], 1);
  EXPECT_EQ(pages[1280], 1);
  EXPECT_EQ(graphs[400], 11);
  EXPECT_EQ(graphs[1280], 11);
  // Graphs 520 to 760 pixels wide: all scale down at 400 pixels, none at 1280.
  EXPECT_EQ(scaled[400], 11);
  EXPECT_EQ(scaled[1280], 0);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}


// The tables of a generalized logit with a long ODDSRATIO label, laid out at
// 400, 800 and 1280 pixels. Per table box a line "box FRAME WIDE ODDS
// KEYLEFT KEYRIGHT LASTLEFT LASTRIGHT BOXLEFT BOXRIGHT KEPT", measured with
// the box scrolled to its right end: WIDE whether the table is wider than
// its box, ODDS whether it is the odds-ratio table of the ODDSRATIO
// statement, KEYLEFT the left of the first cell of the table's first row,
// KEYRIGHT the right of the last of its cells kept in view (KEPT of them),
// LAST the row's last cell.
TEST(Screenshot, WideTablesKeepTheirFirstColumnAndLongLabelsFold) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Chromium is not installed";
  const std::string dir = qor_test::make_temp_dir();
  const std::string program =
      "proc pelkanor data=housing;\n freq Freq;\n class Infl Type Cont / param=ref order=data ref=first;\n"
      " model Sat(order=data ref='Low') = Infl Type Cont / link=glogit;\n"
      " oddsratio 'Odds ratios of the perceived influence of residents on the management of their housing, by "
      "satisfaction' Infl;\nrun;\n";
  std::istringstream lines(measured_in_frames(dir, "examples/housing.csv", program, {"400", "800", "1280"}, "", R"(
    d.querySelectorAll('div.tw').forEach(function (box) {
      var row = box.querySelector('tbody tr');
      if (!row || row.cells.length < 2) return;
      var wide = box.scrollWidth > box.clientWidth + 1 ? 1 : 0;
      var cap = box.previousElementSibling, odds = cap && /Wald Confidence Intervals/.test(cap.textContent) ? 1 : 0;
      box.scrollLeft = box.scrollWidth;
      var k = row.cells[0].getBoundingClientRect(), l = row.cells[row.cells.length - 1].getBoundingClientRect(),
          b = box.getBoundingClientRect(), right = k.right, kept = 0;
      for (var i = 0; i < row.cells.length; ++i)
        if (w.getComputedStyle(row.cells[i]).position == 'sticky')
          ++kept, right = Math.max(right, row.cells[i].getBoundingClientRect().right);
      out.push(['box', n, wide, odds, k.left, right, l.left, l.right, b.left, b.right, kept].join(' '));
    });
)"));
  std::map<int, int> wide, odds, kept_most;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string kind;
    int frame = 0, is_wide = 0, is_odds = 0, kept = 0;
    double key_left = 0, key_right = 0, last_left = 0, last_right = 0, box_left = 0, box_right = 0;
    in >> kind >> frame >> is_wide >> is_odds >> key_left >> key_right >> last_left >> last_right >> box_left >> box_right >>
        kept;
    kept_most[frame] = std::max(kept_most[frame], kept);
    wide[frame] += is_wide;
    odds[frame] += is_odds;
    if (is_odds && frame >= 800) {
      EXPECT_EQ(is_wide, 0) << "the odds-ratio table does not fit: " << line;
    }
    if (!is_wide) continue;
    // Scrolled to its end, the table shows its first cell at the box's left
    // edge (with the label cells kept beside it) and its last one whole
    // beside them.
    EXPECT_NEAR(key_left, box_left, 1.5) << "the first column left the box: " << line;
    EXPECT_LE(last_right, box_right + 1.5) << line;
    EXPECT_GE(last_left, key_right - 1.5) << "the last column lies under the first: " << line;
  }
  for (const int frame : {400, 800, 1280}) EXPECT_EQ(odds[frame], 1) << frame;
  // At 400 pixels the estimates (and other tables) are wider than the window;
  // the estimates keep the parameter's name and level in view.
  EXPECT_GE(wide[400], 3);
  EXPECT_GE(kept_most[400], 2);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
