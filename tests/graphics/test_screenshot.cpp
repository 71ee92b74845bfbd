// The HTML report seen in a browser: headless Chromium takes a screenshot of
// the report of a fit with a ROC curve and an odds-ratio plot, of one with
// effect and calibration plots and of one with the influence panels
// (scripts/screenshot-report), and the
// picture must show the plots' marks, drawn in the plot colour. Skipped
// when Chromium is not installed.
#include <gtest/gtest.h>
#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/host_fixture.h"

namespace {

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
  cairo_surface_t* s = cairo_image_surface_create_from_png(shot.c_str());
  EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int64_t marks = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = data + y * stride + 4 * x;  // B, G, R, A
      if (std::abs(p[2] - 0x2a) < 24 && std::abs(p[1] - 0x55) < 24 && std::abs(p[0] - 0x99) < 24) ++marks;
    }
  cairo_surface_destroy(s);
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
  cairo_surface_t* s = cairo_image_surface_create_from_png(shot.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  auto pixel = [&](int x, int y) { return data + y * stride + 4 * x; };  // B, G, R, A
  auto grey_box = [&](const unsigned char* p) { return p[0] == 0xf6 && p[1] == 0xf6 && p[2] == 0xf6; };
  // A row of the box: its rightmost grey pixel ends a run of eight (the
  // box's padding), which anti-aliased text alone does not make.
  int box_rows = 0, past_edge = 0;
  for (int y = 0; y < h; ++y) {
    int right = -1;
    for (int x = w - 1; x >= 0 && right < 0; --x)
      if (grey_box(pixel(x, y))) right = x;
    if (right < w / 2) continue;
    bool padding = true;
    for (int x = right - 7; x <= right; ++x) padding = padding && grey_box(pixel(x, y));
    if (!padding) continue;
    ++box_rows;
    for (int x = right + 1; x < w; ++x)
      if (pixel(x, y)[0] < 160 && pixel(x, y)[1] < 160 && pixel(x, y)[2] < 160) ++past_edge;
  }
  cairo_surface_destroy(s);
  EXPECT_GT(box_rows, 30) << "no log box in " << shot;
  EXPECT_EQ(past_edge, 0) << "text runs past the log box in " << shot;
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
