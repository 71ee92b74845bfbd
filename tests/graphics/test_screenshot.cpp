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

}  // namespace
