// The B-spline basis against R's splines::splineDesign (values stored below,
// produced by tests/reference/bspline.R) and its own edge cases, and the
// seed-point selection on the worked cases of its rules.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "module/frame/missing.h"
#include "module/numeric/bspline.h"
#include "module/numeric/seeds.h"
#include "tests/support/host_fixture.h"

namespace {

// These tests check two independent routines. The B-spline evaluator is called through eval, which
// supplies its work arrays, and its nonzero values are lined up with stored full rows from R. Seed
// selection is called through a Seeds object, whose arrays and count carry over from one offered
// point to the next, so the order of offers decides the outcome. SetUp installs the host before a
// test body runs.
class BsplineSeeds : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
};

// For degree d the boundary knots are repeated d times, and the number of basis functions is the
// number of knots - d + 1. Six knots at degree 2 give 5 functions, and nine at degree 3 give 7. A
// new row has to keep this relation, as the comparison walks over basis.
struct RCase {
  int degree;
  std::vector<double> knots;
  double x;
  std::vector<double> basis;  // every basis function at x
};

// The rows include both ends of each knot set, where one function carries the whole weight, and
// points close to the ends. The third set has a double interior knot at 1.
const RCase kFromR[] = {
    {1, {0, 1, 2}, 0, {1, 0, 0}},
    {1, {0, 1, 2}, 0.02, {0.97999999999999998, 0.02, 0}},
    {1, {0, 1, 2}, 0.26000000000000001, {0.73999999999999999, 0.26000000000000001, 0}},
    {1, {0, 1, 2}, 0.73999999999999999, {0.26000000000000001, 0.73999999999999999, 0}},
    {1, {0, 1, 2}, 1, {0, 1, 0}},
    {1, {0, 1, 2}, 1.22, {0, 0.78000000000000003, 0.21999999999999997}},
    {1, {0, 1, 2}, 1.78, {0, 0.21999999999999997, 0.78000000000000003}},
    {1, {0, 1, 2}, 1.998, {0, 0.0020000000000000018, 0.998}},
    {1, {0, 1, 2}, 2, {0, 0, 1}},
    {2, {0, 0, 1, 2.5, 4, 4}, 0, {1, 0, 0, 0, 0}},
    {2, {0, 0, 1, 2.5, 4, 4}, 0.040000000000000001, {0.92159999999999997, 0.077759999999999996, 0.00064000000000000005, 0, 0}},
    {2, {0, 0, 1, 2.5, 4, 4}, 0.52000000000000002, {0.23039999999999999, 0.66144000000000003, 0.10816000000000002, 0, 0}},
    {2, {0, 0, 1, 2.5, 4, 4}, 1.48, {0, 0.27743999999999996, 0.67135999999999985, 0.051199999999999989, 0}},
    {2, {0, 0, 1, 2.5, 4, 4}, 2, {0, 0.066666666666666666, 0.71111111111111103, 0.22222222222222221, 0}},
    {2, {0, 0, 1, 2.5, 4, 4}, 2.4399999999999999, {0, 0.00096000000000000176, 0.53824000000000005, 0.46079999999999999, 0}},
    {2, {0, 0, 1, 2.5, 4, 4}, 3.5600000000000001, {0, 0, 0.043022222222222205, 0.4575999999999999, 0.49937777777777781}},
    {2, {0, 0, 1, 2.5, 4, 4}, 3.996, {0, 0, 3.5555555555555614e-06, 0.0053226666666666709, 0.99467377777777777}},
    {2, {0, 0, 1, 2.5, 4, 4}, 4, {0, 0, 0, 0, 1}},
    {3, {0, 0, 0, 0.5, 1, 1, 3, 3, 3}, 0, {1, 0, 0, 0, 0, 0, 0}},
    {3, {0, 0, 0, 0.5, 1, 1, 3, 3, 3}, 0.029999999999999999, {0.83058399999999988, 0.16417799999999999, 0.0051839999999999994, 5.3999999999999998e-05, 0, 0, 0}},
    {3, {0, 0, 0, 0.5, 1, 1, 3, 3, 3}, 0.39000000000000001, {0.010647999999999996, 0.432666, 0.43804799999999999, 0.11863800000000001, 0, 0, 0}},
    {3, {0, 0, 0, 0.5, 1, 1, 3, 3, 3}, 1.1099999999999999, {0, 0, 0, 0.67512690000000009, 0.31613084999999985, 0.0085758749999999811, 0.00016637499999999942}},
    {3, {0, 0, 0, 0.5, 1, 1, 3, 3, 3}, 1.5, {0, 0, 0, 0.33750000000000002, 0.50624999999999998, 0.140625, 0.015625}},
    {3, {0, 0, 0, 0.5, 1, 1, 3, 3, 3}, 1.8300000000000001, {0, 0, 0, 0.16016129999999998, 0.46611045000000001, 0.30225487500000003, 0.07147337500000002}},
    {3, {0, 0, 0, 0.5, 1, 1, 3, 3, 3}, 2.6699999999999999, {0, 0, 0, 0.0035937000000000026, 0.069097050000000035, 0.3451263750000001, 0.58218287499999999}},
    {3, {0, 0, 0, 0.5, 1, 1, 3, 3, 3}, 2.9969999999999999, {0, 0, 0, 2.7000000000003071e-09, 6.740550000000511e-06, 0.0044865101250001699, 0.99550674662499983}},
    {3, {0, 0, 0, 0.5, 1, 1, 3, 3, 3}, 3, {0, 0, 0, 0, 0, 0, 1}},
    {3, {-1, -1, -1, 0, 0.20000000000000001, 0.69999999999999996, 2, 2, 2}, -1, {1, 0, 0, 0, 0, 0, 0}},
    {3, {-1, -1, -1, 0, 0.20000000000000001, 0.69999999999999996, 2, 2, 2}, -0.96999999999999997, {0.91267299999999996, 0.085118250000000062, 0.0021955147058823569, 1.3235294117647093e-05, 0, 0, 0}},
    {3, {-1, -1, -1, 0, 0.20000000000000001, 0.69999999999999996, 2, 2, 2}, -0.60999999999999999, {0.22698099999999999, 0.48339524999999994, 0.2605458088235294, 0.029077941176470581, 0, 0, 0}},
    {3, {-1, -1, -1, 0, 0.20000000000000001, 0.69999999999999996, 2, 2, 2}, 0.10999999999999988, {0, 0.0025312500000000114, 0.33656853991596658, 0.65614663865546208, 0.0047535714285714134, 0, 0}},
    {3, {-1, -1, -1, 0, 0.20000000000000001, 0.69999999999999996, 2, 2, 2}, 0.5, {0, 0, 0.0134453781512605, 0.69012605042016817, 0.27976190476190477, 0.016666666666666666, 0}},
    {3, {-1, -1, -1, 0, 0.20000000000000001, 0.69999999999999996, 2, 2, 2}, 0.83000000000000007, {0, 0, 0, 0.34222499999999989, 0.50602499999999995, 0.15075000000000005, 0.0010000000000000024}},
    {3, {-1, -1, -1, 0, 0.20000000000000001, 0.69999999999999996, 2, 2, 2}, 1.6699999999999999, {0, 0, 0, 0.0076788461538461585, 0.11159087771203159, 0.46531243362160524, 0.41541784251251701}},
    {3, {-1, -1, -1, 0, 0.20000000000000001, 0.69999999999999996, 2, 2, 2}, 1.9969999999999999, {0, 0, 0, 5.769230769231425e-09, 1.1517406311637952e-05, 0.0068955897056594924, 0.99309288711879806}},
    {3, {-1, -1, -1, 0, 0.20000000000000001, 0.69999999999999996, 2, 2, 2}, 2, {0, 0, 0, 0, 0, 0, 1}},
};

struct Eval {
  int32_t result, index;
  std::vector<double> values;
};

// A negative start means the search begins at index d, the first interval that has d functions to
// its left. The routine reads index as its starting point and writes back the interval it found.
Eval eval(double x, int d, const std::vector<double>& t, int start = -1) {
  Eval e;
  e.index = start < 0 ? d : start;
  // The -7 filler cannot be a basis value, so an entry the routine failed to write would spoil the
  // sum and the comparisons.
  e.values.assign(d + 1, -7);
  std::vector<double> right(d + 1), left(d + 1);
  e.result = eval_bspline_basis(x, d, static_cast<int32_t>(t.size()), &e.index, t.data(), e.values.data(),
                                right.data(), left.data());
  return e;
}

TEST_F(BsplineSeeds, BasisAgreesWithR) {
  double worst = 0;
  for (const auto& c : kFromR) {
    const Eval e = eval(c.x, c.degree, c.knots);
    EXPECT_EQ(e.result, 0);
    double sum = 0;
    // B-spline basis functions add up to 1 at any x within the knots, so this check needs no
    // reference values.
    for (double v : e.values) sum += v;
    EXPECT_NEAR(sum, 1, 1e-15) << c.x;
    // values[s] belongs to basis function index - degree + s; every other
    // function is zero at x.
    for (size_t j = 0; j < c.basis.size(); ++j) {
      // At degree 1 and x = 1.22 the index is 2, so s = j - 1: function 0 gets s = -1 and counts
      // as zero, and functions 1 and 2 take values[0] = 0.78 and values[1] = 0.22.
      const int s = static_cast<int>(j) - (e.index - c.degree);
      const double ours = s >= 0 && s <= c.degree ? e.values[s] : 0.0;
      EXPECT_NEAR(ours, c.basis[j], 1e-15) << c.degree << " " << c.x << " " << j;
      worst = std::max(worst, std::fabs(ours - c.basis[j]));
    }
  }
  std::printf("[ worst ] B-spline basis against R: %.3g\n", worst);
}

TEST_F(BsplineSeeds, BasisEdgeCases) {
  const std::vector<double> t{0, 1, 2};
  // Degree 0 leaves a single function that is 1 on its interval, so there is no recursion to run.
  auto e = eval(0.7, 0, t);
  EXPECT_EQ(e.values, std::vector<double>{1});
  e = eval(0.5, 1, t);
  EXPECT_EQ(e.index, 1);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.values, (std::vector<double>{0.5, 0.5}));
  // The last knot belongs to the domain: the result is 0 and the last function has the full
  // weight.
  e = eval(2, 1, t);
  EXPECT_EQ(e.index, 2);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.values, (std::vector<double>{0, 1}));
  // Beyond the last knot the values stay those of the end point, and the result 1 tells the caller
  // that x was outside. Below the first knot the same happens with -1.
  e = eval(3, 1, t);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.values, (std::vector<double>{0, 1}));
  e = eval(-1, 1, t);
  EXPECT_EQ(e.index, 1);
  EXPECT_EQ(e.result, -1);
  EXPECT_EQ(e.values, (std::vector<double>{1, 0}));
  e = eval(0.5, 3, {0, 0, 0, 1, 1, 1});
  // With no interior knots the cubic basis is the Bernstein one, which at 0.5 is 1/8, 3/8, 3/8,
  // 1/8.
  for (int s = 0; s < 4; ++s) EXPECT_NEAR(e.values[s], (std::vector<double>{0.125, 0.375, 0.375, 0.125})[s], 1e-16);
  // Coincident interior knots: zero terms, no division by zero.
  e = eval(1, 2, {0, 0, 1, 1, 2, 2});
  for (double v : e.values) EXPECT_TRUE(std::isfinite(v));
  // A search started beyond x is not corrected.
  e = eval(0.5, 1, {0, 1, 2, 3}, 2);
  // The default start would give index 1 for x = 0.5. The search moves upward only, so a caller
  // that passes a start must not place it past x.
  EXPECT_EQ(e.index, 2);
}

// This holds the state of one selection run. The arrays have k + 1 slots, one more than the k
// seeds asked for, and count tells how many are in use.
struct Seeds {
  int k, p;
  std::vector<double> coords, weights, dist;
  std::vector<int32_t> nearest;
  int32_t count = 0;
  Seeds(int k_, int p_) : k(k_), p(p_), coords((k_ + 1) * p_), weights(k_ + 1), dist(k_ + 1), nearest(k_ + 1) {}
  // The address of a single double is passed as the coordinates, so this helper works with p = 1
  // only. The default r2 of 0.01 is a squared distance, which makes the radius 0.1.
  int32_t offer(int mode, double x, double w = 1, double r2 = 0.01) {
    return select_seed_points(mode, p, k, r2, w, &x, nearest.data(), dist.data(), weights.data(), coords.data(), &count);
  }
  // Copying count values gives the seeds themselves, again because a seed has one coordinate here.
  std::vector<double> points() const { return std::vector<double>(coords.begin(), coords.begin() + count); }
};

TEST_F(BsplineSeeds, SeedPointRules) {
  Seeds a(2, 1);
  // 0 becomes the first seed, and 0.05 is dropped because its squared distance 0.0025 is below
  // 0.01. 1 fills the set, and 3 then replaces it as it lies further from 0.
  for (double x : {0.0, 0.05, 1.0, 3.0}) EXPECT_EQ(a.offer(3, x), 0);
  EXPECT_EQ(a.points(), (std::vector<double>{0, 3}));
  EXPECT_EQ(a.nearest[0], 0);
  // Seed 0 keeps the largest double as its distance, while seed 1 holds the squared gap 3 * 3 = 9.
  // The distance of a pair is thus stored with the later seed.
  EXPECT_EQ(a.dist[0], 1.7976931348623157e308);
  EXPECT_EQ(a.dist[1], 9);

  Seeds b(2, 1);
  // The set is full when 1.2 arrives, and it replaces 1 because its squared distance from 0 is
  // 1.44 against 1. The stored distance must follow the replacement, or the later offer of 5 would
  // be judged against an old value.
  for (double x : {0.0, 1.0, 1.2}) b.offer(3, x);
  EXPECT_EQ(b.points(), (std::vector<double>{0, 1.2}));
  EXPECT_DOUBLE_EQ(b.dist[1], 1.44);
  b.offer(3, 5);
  EXPECT_EQ(b.points(), (std::vector<double>{0, 5}));

  // k = 1: modes 2 and up never replace; mode 1 merges into seed 0.
  Seeds one(1, 1);
  one.offer(3, 2);
  one.offer(3, 9);
  EXPECT_EQ(one.points(), std::vector<double>{2});
  // The merge is a weighted mean: (1 * 2 + 3 * 8) / 4 = 6.5, with the weights added to 4. The
  // total also shows that the ignored offer of 9 added no weight.
  one.offer(1, 8, 3);
  EXPECT_EQ(one.points(), std::vector<double>{6.5});
  EXPECT_EQ(one.weights[0], 4);

  // Protected seed 0 is never dropped or merged into (mode 13).
  Seeds prot(2, 1);
  // The later points lie outside the radius of 0 and compete for the one remaining place. Which of
  // them wins is not checked, only that seed 0 stays at 0.
  for (double x : {0.0, 0.3, 10.0, 10.2, 30.0}) prot.offer(13, x);
  EXPECT_EQ(prot.points()[0], 0);

  // Nothing changes for a zero weight or a missing coordinate.
  Seeds z(2, 1);
  // A return of 1 means the point was skipped and count stays 0, so the next valid offer still
  // becomes the first seed.
  EXPECT_EQ(z.offer(0, 1.0, 0), 1);
  EXPECT_EQ(z.offer(0, missing_dot()), 1);
  EXPECT_EQ(z.count, 0);
  // Mode 0: within the radius ignored, a full set ignores everything.
  EXPECT_EQ(z.offer(0, 1.0), 0);
  // 1.05 is within 0.1 of seed 1 and is ignored, 4 takes the second place, and 9 finds the set
  // full. Mode 3 would have let 9 replace 4.
  z.offer(0, 1.05);
  z.offer(0, 4);
  z.offer(0, 9);
  EXPECT_EQ(z.points(), (std::vector<double>{1, 4}));
}

}  // namespace
