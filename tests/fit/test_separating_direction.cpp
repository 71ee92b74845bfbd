// The direction of separation of signed design rows (the row of an event,
// minus the row of a non-event): found, and on the right side of every row,
// for complete and quasi-complete separation; none for data that are not
// separated, whatever the columns' sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "module/fit/separation.h"

namespace {

struct Observation {
  double x, z;
  int y;
};

// Signed rows (1, x, z), x times `scale`.
std::vector<double> signed_rows(const std::vector<Observation>& data, double scale = 1) {
  std::vector<double> rows;
  for (const auto& o : data) {
    const double sign = o.y == 1 ? 1 : -1;
    rows.insert(rows.end(), {sign, sign * o.x * scale, sign * o.z});
  }
  return rows;
}

struct DirectionCase {
  const char* name;
  std::vector<Observation> data;
  bool separated;
};

const DirectionCase kCases[] = {
    // y = 1 exactly when x > 5.5.
    {"complete", {{1, 0, 0}, {2, 1, 0}, {3, 0, 0}, {4, 1, 0}, {5, 0, 0}, {6, 1, 1}, {7, 0, 1}, {8, 1, 1}, {9, 0, 1}}, true},
    // Events at x >= 0, non-events at x <= 0, both at x = 0.
    {"quasi", {{-2, 1, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {2, 0, 1}, {3, 1, 1}}, true},
    // Separated only by a combination of x and z (y = 1 where x + z > 0).
    {"combination", {{-2, 1, 0}, {1, -2, 0}, {-1, 2, 1}, {2, -1, 1}, {0, 0.5, 1}, {0.5, -1, 0}}, true},
    // Events and non-events on both sides in every direction.
    {"overlap", {{1, 0, 0}, {2, 1, 1}, {3, 0, 0}, {4, 1, 1}, {5, 0, 1}, {6, 1, 0}, {7, 0, 1}, {2, 0, 1}}, false},
    // A row that is both an event and a non-event: nothing separates it.
    {"tied", {{0, 0, 1}, {0, 0, 0}, {1, 1, 1}, {1, 1, 0}, {2, 0, 1}, {2, 0, 0}}, false},
};

class SeparatingDirection : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(SeparatingDirection, OnTheRightSideOfEveryRow) {
  const DirectionCase& c = GetParam();
  for (double scale : {1.0, 1e-6, 1e6}) {
    const std::vector<double> rows = signed_rows(c.data, scale);
    std::vector<double> u;
    const bool found = find_separating_direction(rows, 3, u);
    ASSERT_EQ(found, c.separated) << "scale " << scale;
    ASSERT_EQ(u.size(), 3u);
    if (!found) {
      EXPECT_EQ(u, std::vector<double>(3, 0.0));
      continue;
    }
    double largest = 0;
    for (double v : u) {
      EXPECT_LE(std::fabs(v), 1 + 1e-12);
      largest = std::fmax(largest, std::fabs(v));
    }
    EXPECT_GT(largest, 0.5);
    double total = 0;
    for (size_t i = 0; i < c.data.size(); ++i) {
      const double a = rows[3 * i] * u[0] + rows[3 * i + 1] * u[1] + rows[3 * i + 2] * u[2];
      const double size = std::fabs(rows[3 * i] * u[0]) + std::fabs(rows[3 * i + 1] * u[1]) + std::fabs(rows[3 * i + 2] * u[2]);
      EXPECT_GE(a, -1e-9 * size) << "scale " << scale << " row " << i;
      total += a;
    }
    EXPECT_GT(total, 0) << "scale " << scale;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SeparatingDirection, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DirectionCase>& info) { return std::string(info.param.name); });

}  // namespace
