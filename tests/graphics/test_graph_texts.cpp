// The texts of the graphs as a reader's browser draws them: every graph of
// every example program and of a program of the graphs an R user draws
// (r_user_graphs.vrel: ROC curves, odds ratios, effect plots with many
// levels, influence panels, calibration), measured in DejaVu Sans (the face
// Debian gives for "Arial", wider than Arial) with FreeType from the font
// files themselves, advances and kerning: no text (title, axis label, tick
// value, row label, legend, footnote, inset) leaves its picture or lies
// over another text, and no legend name runs into the next entry's sample. The drawer's own widths
// of single texts are checked against the same measure. Skipped when the
// DejaVu fonts are missing.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "host/output/text_widths.h"
#include "tests/graphics/dejavu.h"
#include "platform/shown_text.h"
#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Point {
  double x, y;
};

// A text's line as drawn: a rectangle, turned with the text.
struct TextBox {
  std::string kind, text;
  std::array<Point, 4> corners;
  double left() const { return std::min({corners[0].x, corners[1].x, corners[2].x, corners[3].x}); }
  double right() const { return std::max({corners[0].x, corners[1].x, corners[2].x, corners[3].x}); }
  double top() const { return std::min({corners[0].y, corners[1].y, corners[2].y, corners[3].y}); }
  double bottom() const { return std::max({corners[0].y, corners[1].y, corners[2].y, corners[3].y}); }
};

// Whether two convex quadrilaterals overlap by more than a hair (no axis
// of either separates them).
bool overlap(const std::array<Point, 4>& a, const std::array<Point, 4>& b) {
  for (const auto* shape : {&a, &b})
    for (size_t i = 0; i < 4; ++i) {
      const Point p = (*shape)[i], q = (*shape)[(i + 1) % 4];
      const double nx = q.y - p.y, ny = p.x - q.x, len = std::hypot(nx, ny);
      if (len == 0) continue;
      double amin = INFINITY, amax = -INFINITY, bmin = INFINITY, bmax = -INFINITY;
      for (const Point& c : a) amin = std::min(amin, (c.x * nx + c.y * ny) / len), amax = std::max(amax, (c.x * nx + c.y * ny) / len);
      for (const Point& c : b) bmin = std::min(bmin, (c.x * nx + c.y * ny) / len), bmax = std::max(bmax, (c.x * nx + c.y * ny) / len);
      if (amax <= bmin + 0.25 || bmax <= amin + 0.25) return false;
    }
  return true;
}

double number_attribute(const tinyxml2::XMLElement* e, const char* name, double otherwise = 0) {
  const char* v = e->Attribute(name);
  return v ? std::atof(v) : otherwise;
}

// The pictures's texts and the boxes of its other marks (lines, rectangles
// and circles outside the clipped plot areas).
struct Picture {
  double width = 0, height = 0;
  std::vector<TextBox> texts;
  std::vector<std::array<double, 4>> marks;  // left, top, right, bottom
};

void collect(const DejaVu& font, const tinyxml2::XMLElement* e, Picture* pic, std::string* failures, const std::string& where) {
  for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
    const std::string name = c->Name();
    if (name == "text") {
      const std::string text = c->GetText() ? c->GetText() : "";
      const double size = number_attribute(c, "font-size", 16);
      const bool bold = c->Attribute("font-weight") && std::string(c->Attribute("font-weight")) == "bold";
      const double w = font.width(text, size, bold);
      if (w < 0) {
        *failures += where + ": \"" + text + "\" has a character DejaVu Sans lacks\n";
        continue;
      }
      const std::string anchor = c->Attribute("text-anchor") ? c->Attribute("text-anchor") : "start";
      const double x0 = number_attribute(c, "x") - (anchor == "middle" ? w / 2 : anchor == "end" ? w : 0);
      const double y0 = number_attribute(c, "y");
      double tx = 0, ty = 0, degrees = 0;
      if (const char* t = c->Attribute("transform")) {
        std::sscanf(t, "translate(%lf,%lf) rotate(%lf)", &tx, &ty, &degrees);
      }
      const double turn = degrees * std::numbers::pi / 180, cs = std::cos(turn), sn = std::sin(turn);
      auto place = [&](double x, double y) { return Point{tx + cs * x - sn * y, ty + sn * x + cs * y}; };
      const double up = y0 - font.ascent() * size, down = y0 + font.descent() * size;
      pic->texts.push_back({c->Attribute("class") ? c->Attribute("class") : "", text,
                            {place(x0, up), place(x0 + w, up), place(x0 + w, down), place(x0, down)}});
    } else if (name == "clipPath" || name == "title") {
      continue;
    } else if (name == "g" && c->Attribute("clip-path")) {
      continue;  // the plot area's marks
    } else if (name == "line") {
      const double x1 = number_attribute(c, "x1"), x2 = number_attribute(c, "x2"), y1 = number_attribute(c, "y1"),
                   y2 = number_attribute(c, "y2");
      pic->marks.push_back({std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)});
    } else if (name == "rect" && c->Attribute("x")) {
      const double x = number_attribute(c, "x"), y = number_attribute(c, "y");
      pic->marks.push_back({x, y, x + number_attribute(c, "width"), y + number_attribute(c, "height")});
    } else if (name == "circle") {
      const double x = number_attribute(c, "cx"), y = number_attribute(c, "cy"), r = number_attribute(c, "r");
      pic->marks.push_back({x - r, y - r, x + r, y + r});
    } else {
      collect(font, c, pic, failures, where);
    }
  }
}

// What is wrong with the texts of one SVG picture, a line each.
std::string text_faults(const DejaVu& font, const std::string& svg, const std::string& where) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(svg.c_str()) != tinyxml2::XML_SUCCESS) return where + ": not XML\n";
  Picture pic;
  pic.width = number_attribute(doc.RootElement(), "width");
  pic.height = number_attribute(doc.RootElement(), "height");
  std::string failures;
  collect(font, doc.RootElement(), &pic, &failures, where);
  for (size_t i = 0; i < pic.texts.size(); ++i) {
    const TextBox& t = pic.texts[i];
    if (t.text.empty()) continue;
    const std::string said = where + ": " + (t.kind.empty() ? "text" : t.kind) + " \"" + t.text + "\"";
    if (t.left() < -0.5 || t.top() < -0.5 || t.right() > pic.width + 0.5 || t.bottom() > pic.height + 0.5)
      failures += said + " leaves the picture (" + std::to_string(t.left()) + ".." + std::to_string(t.right()) + " of " +
                  std::to_string(pic.width) + ")\n";
    for (size_t j = i + 1; j < pic.texts.size(); ++j)
      if (!pic.texts[j].text.empty() && overlap(t.corners, pic.texts[j].corners))
        failures += said + " lies over \"" + pic.texts[j].text + "\"\n";
    // A legend name stands clear of the samples beside it (3 pixels).
    if (t.kind == "legend")
      for (const auto& m : pic.marks)
        if (m[1] < t.bottom() && t.top() < m[3] && m[0] < t.right() + 3 && t.left() - 3 < m[2])
          failures += said + " touches a sample at x " + std::to_string(m[0]) + "\n";
  }
  return failures;
}

// The graphs (SVG files) of a program run in a fresh folder with the data.
std::vector<std::pair<std::string, std::string>> graphs_of(const std::string& program, const std::vector<std::string>& data,
                                                          const std::string& dir) {
  for (const std::string& d : data) fs::copy_file(d, dir + "/" + fs::path(d).filename().string(), fs::copy_options::skip_existing);
  const std::string out = dir + "/g_" + fs::path(program).stem().string();
  qor_test::run_vrel("--work " + dir + " --graphs " + out + " " + program);
  std::vector<std::pair<std::string, std::string>> svgs;
  if (fs::exists(out))
    for (const auto& f : fs::directory_iterator(out))
      if (f.path().extension() == ".svg")
        svgs.emplace_back(fs::path(program).filename().string() + " " + f.path().filename().string(),
                          qor_test::read_file(f.path().string()));
  return svgs;
}

TEST(GraphTexts, NoTextOfAnExampleOrOfAnRUsersGraphsLeavesItsPictureOrMeetsAnother) {
  const DejaVu font;
  if (!font.ok()) GTEST_SKIP() << "the DejaVu fonts are not in " << DejaVu::kFonts;
  const std::string root = QOR_SOURCE_DIR, dir = qor_test::make_temp_dir();
  std::vector<std::string> example_data;
  std::vector<std::string> examples;
  for (const auto& f : fs::directory_iterator(root + "/examples"))
    (f.path().extension() == ".csv" ? example_data : examples).push_back(f.path().string());
  std::sort(examples.begin(), examples.end());
  std::vector<std::pair<std::string, std::string>> svgs;
  for (const std::string& program : examples)
    if (fs::path(program).extension() == ".vrel")
      for (auto& g : graphs_of(program, example_data, dir)) svgs.push_back(std::move(g));
  const std::string own = root + "/tests/graphics/programs/";
  for (auto& g : graphs_of(own + "r_user_graphs.vrel", {own + "mroz.csv", own + "wvs.csv", own + "chile.csv"}, dir))
    svgs.push_back(std::move(g));
  // The examples' odds-ratio, ROC and effect plots, the R user's and the
  // influence panels.
  EXPECT_GE(svgs.size(), 25u);
  std::string failures;
  for (const auto& [where, svg] : svgs) failures += text_faults(font, svg, where);
  EXPECT_EQ(failures, "");
  if (!HasFailure()) fs::remove_all(dir);
}

// The drawer's width of a text is never less than the text takes in DejaVu
// Sans, and not much more; a text shortened or broken to a room fits it
// measured in DejaVu Sans and is cut only between characters.
TEST(GraphTexts, DrawerWidthsHoldDejaVuSans) {
  const DejaVu font;
  if (!font.ok()) GTEST_SKIP() << "the DejaVu fonts are not in " << DejaVu::kFonts;
  using host::output::Face;
  const std::vector<std::string> texts = {
      "Odds Ratios of the Model Effects with 95% Profile-Likelihood Confidence Limits",
      "WWW MMM mmm @@@ %%% ###",
      "iiii llll .... ,,,, ||||",
      "Gr\u00f6\u00dfe \u00e9t\u00e9 \u00c5ngstr\u00f6m \u00c6\u00d8 \u00bd\u00be \u00d7\u00f7",
      "\u03b1 \u03b2 \u03c7\u00b2 \u2264 0.05 \u2026 \u2013 \u201cq\u201d \u20ac",
      "AVATAR Tokyo Wa Ya To",
  };
  for (const std::string& t : texts)
    for (const bool bold : {false, true})
      for (const double size : {10.0, 11.0, 15.0}) {
        const double dejavu = font.width(t, size, bold);
        const double drawer = host::output::text_width(t, size, bold ? Face::bold : Face::regular);
        ASSERT_GT(dejavu, 0) << t;
        EXPECT_GE(drawer, dejavu - 1e-9) << t << " at " << size << (bold ? " bold" : "");
        EXPECT_LE(drawer, dejavu * 1.1 + 1) << t << " at " << size << (bold ? " bold" : "");
        for (const double room : {40.0, 90.0, 200.0}) {
          const std::string s = host::output::shortened(t, room, size, bold ? Face::bold : Face::regular);
          EXPECT_LE(font.width(s, size, bold), room) << s;
          EXPECT_EQ(s, spelled_out(s));  // cut between whole UTF-8 characters
          std::string joined;
          for (const std::string& line : host::output::broken_lines(t, room, size, bold ? Face::bold : Face::regular)) {
            EXPECT_TRUE(font.width(line, size, bold) <= room || line.find(' ') == std::string::npos) << line;
            EXPECT_EQ(line, spelled_out(line));
            joined += (joined.empty() ? "" : " ") + line;
          }
          // Every character comes back, in order.
          auto unspaced = [](std::string x) { return std::erase(x, ' '), x; };
          EXPECT_EQ(unspaced(joined), unspaced(t));
        }
      }
  // Wide East Asian characters take at least an em each, and a text of
  // them breaks between characters.
  EXPECT_GE(host::output::text_width("\u6f22\u5b57\u6f22\u5b57", 10), 40);
  for (const std::string& line : host::output::broken_lines("\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57", 30, 10))
    EXPECT_EQ(line.size() % 3, 0u) << line;
}

}  // namespace
