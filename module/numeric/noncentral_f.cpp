// Noncentral F: sum over m of Poisson(nc/2) weights times I_y(df1/2 + m,
// df2/2), written as I_k plus weighted differences that follow from one
// another by recurrences, so one incomplete beta evaluation serves all.
#include "module/numeric/noncentral_f.h"

#include <cmath>

#include "module/numeric/beta.h"
#include "module/numeric/expow.h"
#include "module/numeric/loggamma.h"

namespace {
// The logs of the smallest normal and the largest double, between which exp gives a finite normal
// number.
constexpr double kExpUnderflow = -708.3964185;
constexpr double kExpOverflow = 709.782712893384;
}  // namespace

// I_y(a + m, b) - I_y(a + m + 1, b) = T_m, so cd and cu are running sums of front factors. For y =
// 0.5 and a = b = k = lambda = 1 the first cycle gives down = 2 and up = -0.5.
int32_t sweep_poisson_beta_mixture(double y, double a, double b, double k, double lambda, double tolerance,
                                   double* sum_out, double* log_scale) {
  // Front factors T_(i-1) = T_i (a + i)/((a + b + i - 1) y) downwards and
  // T_(j) = T_(j-1) (a + b + j - 1) y/(a + j) upwards; everything relative
  // to T_k and w_k.
  double sum = 0.0, scale = 0.0;
  double td = 1.0, cd = 0.0, wd = 1.0, tu = 1.0, cu = 0.0, wu = 1.0;
  double i = k, j = k;
  double last_down = 1.0, last_up = 1.0;
  int32_t terms = 0;
  for (;;) {
    // Each direction stops by itself once its last term is within eps. The sum starts at 0, so eps
    // is 0 and both directions run in the first cycle.
    double eps = std::fabs(tolerance * sum);
    double down = 0.0, up = 0.0;
    if (i > 0.0 && std::fabs(last_down) > eps) {
      td = td * (a + i) / ((a + b + i - 1.0) * y);
      cd += td;
      wd = wd * i / lambda;
      down = cd * wd;
      sum += down;
      i -= 1.0;
      last_down = down;
      ++terms;
      eps = std::fabs(tolerance * sum);
    }
    if (std::fabs(last_up) > eps) {
      j += 1.0;
      // Subtracts T_(j-1) before tu advances to T_j.
      cu -= tu;
      wu = wu * lambda / j;
      up = cu * wu;
      sum += up;
      tu = tu * (a + b + j - 1.0) * y / (a + j);
      last_up = up;
      ++terms;
    }
    // The last terms are rescaled too, because they are compared with a tolerance taken from the
    // rescaled sum. The weights are left out, as each term is already scaled through cd or cu.
    rescale_series_terms(std::fabs(sum), std::fabs(td * wd), &scale, {&sum, &td, &cd, &tu, &cu, &last_down, &last_up});
    const bool more = std::fabs(down) + std::fabs(up) > eps;
    if (terms >= 1000) {
      *sum_out = sum;
      *log_scale = scale;
      return 1;
    }
    if (!more) break;
  }
  *sum_out = sum;
  *log_scale = scale;
  return 0;
}

int32_t compute_noncentral_f_cdf(double x, double df1, double df2, double nc, double* p) {
  *p = 0.0;
  if (!(df1 > 0.0) || !(df2 > 0.0) || !(nc >= 0.0) || !(x >= 0.0)) return 1;
  if (x == 0.0) return 0;
  double y, yc;
  // Forms y = df1 x/(df1 x + df2) and its complement without subtracting from 1, using the ratio
  // that is at most 1. With df1 = 2, df2 = 4, x = 3: r = 0.5, yc = 0.4, y = 0.6.
  if (df1 < df2) {
    const double r = df1 / df2;
    yc = 1.0 / (1.0 + x * r);
    y = x * r * yc;
  } else {
    const double r = df2 / df1;
    yc = r / (x + r);
    y = x / (x + r);
  }
  const double a = df1 / 2, b = df2 / 2;
  double dens;
  if (nc == 0.0) {
    double v;
    if (compute_incomplete_beta(y, a, b, &v, &dens) != 0) return 1;
    *p = v;
    return 0;
  }
  const double lambda = nc / 2;
  // Starts a little above the Poisson mean: nc = 10 gives lambda = 5, s = 5.8 and k = 5.
  const double s = 1.16 * lambda;
  if (s > 2147483647.0) return 1;
  const double k = s < 0.0 ? 0.0 : std::trunc(s);
  double log_y, log_yc;
  // Takes the log of the larger of y and yc through log1p of the smaller, which keeps its digits
  // when it is close to 1.
  if (y > yc) {
    log_y = compute_log1p(-yc);
    log_yc = std::log(yc);
  } else {
    log_yc = compute_log1p(-y);
    log_y = std::log(y);
  }
  const double log_t = (a + k) * log_y + b * log_yc - std::log(a + k) - compute_log_beta(a + k, b);
  // The sum is returned to plain scale by exp, so front factors or weights outside the range of
  // exp are refused here.
  if (log_t < kExpUnderflow || log_t > kExpOverflow) return 1;
  double ik;
  if (compute_incomplete_beta(y, a + k, b, &ik, &dens) != 0) return 1;
  const double log_w = k * std::log(lambda) - lambda - compute_log_gamma(k + 1.0);
  if (log_w < kExpUnderflow) return 1;
  double sum = 0.0, scale = 0.0;
  const int32_t st = sweep_poisson_beta_mixture(y, a, b, k, lambda, 1.110223024625157e-16, &sum, &scale);
  sum *= std::exp(log_t + log_w + scale);
  if (st != 0) {
    *p = sum;
    return 1;
  }
  *p = std::fmin(1.0, std::fmax(0.0, sum + ik));
  return 0;
}
