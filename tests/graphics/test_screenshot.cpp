// The HTML report seen in a browser: headless Chromium takes a screenshot of
// the report of a fit with a ROC curve and an odds-ratio plot
// (scripts/screenshot-report), and the picture must show the plots' marks,
// drawn in the plot colour. Skipped when Chromium is not installed.
#include <gtest/gtest.h>
#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/host_fixture.h"

namespace {

TEST(Screenshot, HtmlReportShowsTheGraphs) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Chromium is not installed";
  const std::string root = QOR_SOURCE_DIR;
  const std::string dir = qor_test::make_temp_dir();
  std::filesystem::copy_file(root + "/examples/birthwt.csv", dir + "/birthwt.csv");
  auto run = qor_test::run_vrel("--work " + dir + " --html " + dir + "/r.html " + root +
                                "/tests/graphics/programs/roc_or.vrel");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string shot = dir + "/shot.png";
  const std::string cmd = root + "/scripts/screenshot-report " + dir + "/r.html " + shot + " 1100 4200";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  cairo_surface_t* s = cairo_image_surface_create_from_png(shot.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  // Pixels of the plot colour (#2a5599, drawn only by the graphs' marks).
  int64_t marks = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = data + y * stride + 4 * x;  // B, G, R, A
      if (std::abs(p[2] - 0x2a) < 24 && std::abs(p[1] - 0x55) < 24 && std::abs(p[0] - 0x99) < 24) ++marks;
    }
  cairo_surface_destroy(s);
  EXPECT_GT(marks, 500) << "the screenshot " << shot << " shows no plot marks";
  std::filesystem::remove_all(dir);
}

}  // namespace
