// The analysis of one BY group. For every EXACT request the engine builds
// the conditional distribution of the sufficient statistics of the terms of
// interest given those of the other model terms (and the stratum event
// counts) by a multivariate shift over the covariate patterns: each pattern
// adds y times its row for y = 0..trials with weight C(trials, y), and
// partial sums that can no longer reach the observed nuisance statistics are
// pruned at every stage (the network idea). Counts are kept on the log
// scale. From the distribution come the exact score and probability tests,
// the conditional maximum-likelihood estimates (or median-unbiased ones
// when the observed statistic is extreme), exact limits and odds ratios.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridges/exact/engine.h"
#include "bridges/exact/exact_math.h"
#include "bridges/exact/patterns.h"

namespace exact {

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
}  // namespace

int64_t Patterns::observed(int32_t v) const {
  int64_t total = 0;
  const int32_t f = function_of(v);
  for (size_t i = 0; i < size(); ++i) total += counts[i * static_cast<size_t>(functions) + static_cast<size_t>(f)] * key(i, v);
  return total;
}

RemainingBounds remaining_bounds(const Patterns& p, const std::vector<int32_t>& nuisance) {
  const size_t np = p.size(), nn = nuisance.size();
  RemainingBounds b;
  b.width = nn;
  b.min.assign((np + 1) * nn, 0);
  b.max.assign((np + 1) * nn, 0);
  for (size_t i = np; i-- > 0;)
    for (size_t a = 0; a < nn; ++a) {
      const int64_t v = p.trials[i] * p.key(i, nuisance[a]);
      b.min[i * nn + a] = b.min[(i + 1) * nn + a] + std::min<int64_t>(0, v);
      b.max[i * nn + a] = b.max[(i + 1) * nn + a] + std::max<int64_t>(0, v);
    }
  return b;
}

Moves moves_of(const Patterns& p, size_t i) {
  Moves m;
  m.functions = p.functions;
  const int64_t n = p.trials[i];
  const double whole = std::lgamma(n + 1.0);
  std::vector<int64_t> y(static_cast<size_t>(p.functions), 0);
  // Every split of the n trials over the functions (the rest to the
  // reference level), in lexicographic order.
  int64_t used = 0;
  for (;;) {
    double w = whole - std::lgamma(static_cast<double>(n - used) + 1.0);
    for (int64_t v : y) w -= std::lgamma(static_cast<double>(v) + 1.0);
    m.y.insert(m.y.end(), y.begin(), y.end());
    m.log_weight.push_back(w);
    int32_t f = p.functions - 1;
    while (f >= 0 && used == n) {
      used -= y[static_cast<size_t>(f)];
      y[static_cast<size_t>(f)] = 0;
      --f;
    }
    if (f < 0) break;
    ++y[static_cast<size_t>(f)];
    ++used;
  }
  return m;
}

int32_t fail(ExactEngine* e, int32_t code, const char* message) {
  e->return_code = code;
  e->message = message;
  return code;
}

// The stop of a distribution that outgrew the engine's memory setting.
int32_t memory_limit(ExactEngine* e) {
  return fail(e, kExactMemoryLimit,
              "The exact analysis stopped: the conditional distribution needs more memory than the engine may "
              "use (see EXACTOPTIONS(ONDISK(PCTRAM=)).");
}

int32_t time_limit(ExactEngine* e) {
  return fail(e, kExactTimeLimit, "The exact analysis stopped: it reached the time limit of MAXTIME=.");
}

void Progress::advance(int64_t done, int64_t total, const char* unit) {
  if (!note) return;
  const bool by_count = every > 0 && done % every == 0;
  bool by_time = false;
  if (seconds > 0) {
    const Clock::time_point now = Clock::now();
    by_time = std::chrono::duration<double>(now - last).count() >= seconds;
  }
  if (!by_count && !by_time) return;
  last = Clock::now();
  char text[512];
  std::snprintf(text, sizeof text, "Exact analysis of %s: %lld of %lld %s.", what.c_str(), static_cast<long long>(done),
                static_cast<long long>(total), unit);
  note(text);
}

bool out_of_time(const Limits& limits) {
  return std::chrono::duration<double>(Clock::now() - limits.start).count() >= limits.max_seconds;
}

double log_add(double a, double b) {
  if (a == -kInfinity) return b;
  if (b == -kInfinity) return a;
  return a > b ? a + std::log1p(std::exp(b - a)) : b + std::log1p(std::exp(a - b));
}

void sort_distribution(Distribution& out) {
  const size_t ni = static_cast<size_t>(out.dimension);
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::lexicographical_compare(out.points.begin() + static_cast<ptrdiff_t>(a * ni),
                                        out.points.begin() + static_cast<ptrdiff_t>((a + 1) * ni),
                                        out.points.begin() + static_cast<ptrdiff_t>(b * ni),
                                        out.points.begin() + static_cast<ptrdiff_t>((b + 1) * ni));
  });
  Distribution sorted;
  sorted.dimension = out.dimension;
  sorted.observed = out.observed;
  sorted.samples = out.samples;
  for (size_t i : order) {
    sorted.points.insert(sorted.points.end(), out.points.begin() + static_cast<ptrdiff_t>(i * ni),
                         out.points.begin() + static_cast<ptrdiff_t>((i + 1) * ni));
    sorted.log_count.push_back(out.log_count[i]);
  }
  out = std::move(sorted);
}

// The support point of the observed statistic; d.size() when it is none.
size_t observed_point(const Distribution& d) {
  const size_t n = static_cast<size_t>(d.dimension);
  for (size_t i = 0; i < d.size(); ++i)
    if (std::equal(d.observed.begin(), d.observed.end(), d.points.begin() + static_cast<ptrdiff_t>(i * n))) return i;
  return d.size();
}

bool observed_missed(const Distribution& d) {
  if (d.samples <= 0) return false;
  const size_t at = observed_point(d);
  return at == d.size() || d.log_count[at] == -kInfinity;
}

namespace {

// The keys. The distribution is enumerated over whole-number keys of the
// columns, and its points must tie exactly where the real statistics do:
// two response vectors whose values add up to the same sum must give the
// same key sum. A column's keys are (x - origin) / step, the step being
// the column's own: the largest number of which every difference of its
// values is a whole multiple, to the rounding the values carry (1/3 for
// thirds, 1/sd for the z-scores of whole numbers, 1/2.54 for centimetres
// written in inches, 0.01 for two decimals, 7 for 1e8 + 7k). A step that
// the values hold only as far as 15 significant digits (12.6666666666667,
// the thirds as R writes them) is taken too, and a NOTE names it. Sums of such
// keys tie exactly when the real sums do, and a column in other units or
// with an offset gets the same keys. The origin is the column's smallest
// value where the event count is held (by an intercept, a constant column,
// or the strata), which only adds a constant to every point of the
// distribution; otherwise it is 0, and the step must divide the values
// themselves. A column of one value (the intercept) is keyed 1: it holds
// the event count. The keys are exact where such a step exists with at
// most kKeyLimit keys (their sums staying below 2^53) and the distribution
// they can give stays within kPointBudget points; otherwise the column is
// rounded at kRoundedDigits significant digits of its largest value, which
// bounds the keys whatever the data's decimals, the distribution is only
// approximate, and a WARNING names the column.
constexpr double kKeyLimit = 1e15;
constexpr int32_t kRoundedDigits = 7;
constexpr double kPointBudget = 16777216.0;  // 2^24
constexpr double kExactSums = 9007199254740992.0;  // 2^53
// The rounding a value carries, in units of the column's largest
// magnitude: what its decimal digits and an operation or two (a mean
// subtracted, a division) leave of it.
constexpr double kWholeRounding = 4 * std::numeric_limits<double>::epsilon();
// A key is whole within at most this, whatever its size: a step so fine
// that the values' rounding reaches this far is not the data's own.
constexpr double kWholeAtMost = 1.0 / 16;
// The largest power of ten that is finite.
constexpr int32_t kLargestPower = 308;

// 10^j, exactly for |j| up to 22.
double power_of_ten(int32_t j) {
  double p = 1;
  for (int32_t i = 0; i < std::abs(j) && i < 22; ++i) p *= 10;
  if (std::abs(j) > 22) p = std::pow(10.0, std::abs(j));
  return j < 0 ? 1 / p : p;
}

// v times 10^j with one rounding where the power is exact: a division by an
// exact power of ten rather than a multiplication by an inexact reciprocal.
// Beyond the finite powers the product is taken in two steps.
double times_power_of_ten(double v, int32_t j) {
  if (j > kLargestPower) return times_power_of_ten(v * power_of_ten(j - kLargestPower), kLargestPower);
  if (j < -kLargestPower) return times_power_of_ten(v / power_of_ten(-j - kLargestPower), -kLargestPower);
  return j >= 0 ? v * power_of_ten(j) : v / power_of_ten(-j);
}

bool counted(const ExactData& d, int32_t i) { return (d.trials ? d.trials[i] : 1.0) > 0; }

// The distinct finite values of column j over the rows that count, sorted,
// and when asked the trials at each.
std::vector<double> distinct_values(const ExactData& d, int32_t j, std::vector<double>* trials = nullptr) {
  std::vector<std::pair<double, double>> rows;
  rows.reserve(static_cast<size_t>(d.rows));
  for (int32_t i = 0; i < d.rows; ++i) {
    const double x = d.x[static_cast<size_t>(i) * d.columns + j];
    if (counted(d, i) && std::isfinite(x)) rows.emplace_back(x, d.trials ? d.trials[i] : 1.0);
  }
  std::sort(rows.begin(), rows.end());
  std::vector<double> v;
  if (trials) trials->clear();
  for (const auto& [x, t] : rows) {
    const bool added = v.empty() || v.back() != x;
    if (added) v.push_back(x);
    if (trials && added) trials->push_back(t);
    else if (trials) trials->back() += t;
  }
  return v;
}

// Whether the values are one value, to their rounding.
bool one_value(const std::vector<double>& v) {
  if (v.empty()) return true;
  const double magnitude = std::max(std::fabs(v.front()), std::fabs(v.back()));
  return v.back() - v.front() <= 2 * kWholeRounding * magnitude;
}

// The smallest m >= 2 of at most `most` that makes m s whole within m e,
// searched over the denominators of the continued fraction of s (a ratio
// p / q in lowest terms, read to rounding, is found at q); 0 when none.
double smallest_multiplier(double s, double e, double most) {
  double x = s, previous = 0, before = 1;  // denominators of the last two convergents
  for (int32_t n = 0; n < 64; ++n) {
    const double a = std::floor(x);
    const double m = a * previous + before;
    if (m > most) return 0;
    if (m >= 2 && std::fabs(m * s - std::nearbyint(m * s)) <= m * e) return m;
    before = previous;
    previous = m;
    const double rest = x - a;
    if (!(rest > 0)) return 0;
    x = 1 / rest;
  }
  return 0;
}

int64_t common_divisor(int64_t a, int64_t b) {
  while (b != 0) {
    const int64_t r = a % b;
    a = b;
    b = r;
  }
  return a < 0 ? -a : a;
}

// Half a unit in the last of `digits` significant digits of v: how far a
// value written with that many digits (15 as R writes numbers by default)
// may lie from the number it stands for.
double printed_allowance(double v, int32_t digits) {
  const double a = std::fabs(v);
  if (!(a > 0) || !std::isfinite(a)) return 0;
  return times_power_of_ten(0.5, static_cast<int32_t>(std::floor(std::log10(a))) - (digits - 1));
}

// The fewest significant digits that write v back to itself (17 at most).
int32_t written_digits(double v) {
  char text[40];
  for (int32_t digits = 1; digits < 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::strtod(text, nullptr) == v) return digits;
  }
  return 17;
}

// The least-squares slope of the values on their keys about the origin at
// step d: the step that printed values stand for, rather than far / K,
// which carries the printing of the farthest value alone. An origin of 0
// is exact and the line goes through it; any other is a printed value of
// the column, and the line has an intercept of its own.
double slope_on_keys(const std::vector<double>& values, double origin, double d) {
  double mean_key = 0, mean_value = 0;
  if (origin != 0) {
    for (double v : values) {
      mean_key += std::nearbyint((v - origin) / d);
      mean_value += v - origin;
    }
    mean_key /= static_cast<double>(values.size());
    mean_value /= static_cast<double>(values.size());
  }
  double products = 0, squares = 0;
  for (double v : values) {
    const double k = std::nearbyint((v - origin) / d) - mean_key;
    products += k * (v - origin - mean_value);
    squares += k * k;
  }
  return squares > 0 ? products / squares : d;
}

// The ratio of small whole numbers p / q nearest in q within `within` of
// s (q at most (s / within)^(1/2) / 16, so that it is the ratio the step
// was made of, not one that any number lies near), else s: printed thirds
// are keyed in steps of 1/3, not of what their 15 digits leave of it.
double simplest_within(double s, double within) {
  const double whole = std::nearbyint(s);
  if (whole >= 1 && std::fabs(s - whole) <= within) return whole;
  const double q = smallest_multiplier(s, within, std::sqrt(s / within) / 16);
  return q > 0 ? std::nearbyint(q * s) / q : s;
}

// The step of the values about the origin: the largest d such that every
// (v - origin) / d is whole, to the values' rounding, with at most `most`
// keys between the origin and the farthest value; 0 when there is none.
// What the keys leave of the values, times the trials at each, adds up to
// less than 1/4 of a key: two response vectors whose real statistics tie
// then have equal key sums, and key sums that tie are real sums equal to
// the values' rounding.
// The ratios (v - origin) / far are read to the rounding of far, the
// largest difference, and their common denominator K is found value by
// value, so that a step far below the differences' rounding (0.01 in
// values near 1e6) is still found exactly; the step is then far / K.
// When `printed` (a number of significant digits, 15 as R writes numbers;
// 0 for none), each value (the origin too) is taken as known only to that
// many digits of its own magnitude, on top of the machine's rounding:
// 12.6666666666667 is then 38 / 3 at 15 digits. The step is then the
// slope of the values on their keys, or the simplest ratio within its
// rounding.
double column_step(const std::vector<double>& values, const std::vector<double>& trials, double origin, double most,
                   int32_t printed) {
  double magnitude = std::fabs(origin), far = 0, far_value = origin;
  for (double v : values) {
    magnitude = std::max(magnitude, std::fabs(v));
    if (std::fabs(v - origin) > far) {
      far = std::fabs(v - origin);
      far_value = v;
    }
  }
  // What rounding leaves of a difference from the origin: the machine's,
  // and the printing of both values when asked.
  const double rounding = 2 * kWholeRounding * magnitude;
  const double origin_printed = printed ? printed_allowance(origin, printed) : 0;
  auto difference_rounding = [&](double v) {
    return rounding + origin_printed + (printed ? printed_allowance(v, printed) : 0);
  };
  const double far_rounding = difference_rounding(far_value);
  if (!(far > far_rounding) || !std::isfinite(far)) return 0;
  // The rounding of a value's ratio to the farthest difference, and its
  // largest.
  auto ratio_rounding = [&](double v) { return (difference_rounding(v) + far_rounding) / far; };
  double largest_ratio_rounding = 0;
  for (double v : values) largest_ratio_rounding = std::max(largest_ratio_rounding, ratio_rounding(v));
  most = std::min(most, kWholeAtMost / largest_ratio_rounding);
  double keys = 1;  // the farthest value's key
  for (double v : values) {
    const double s = keys * std::fabs(v - origin) / far, e = keys * ratio_rounding(v);
    if (std::fabs(s - std::nearbyint(s)) <= e) continue;
    const double m = smallest_multiplier(s, e, most / keys);
    if (m == 0) return 0;
    keys *= m;
  }
  // Coarsest step: the keys' common divisor taken out.
  int64_t divisor = 0;
  for (double v : values) divisor = common_divisor(divisor, std::llround(keys * std::fabs(v - origin) / far));
  if (divisor > 1) keys /= static_cast<double>(divisor);
  double step = far / keys;
  // Every value whole to its rounding and that of the step, and what the
  // keys leave of the values below a quarter of a key.
  auto fits = [&](double d) {
    double left = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      const double k = (values[i] - origin) / d, off = std::fabs(k - std::nearbyint(k));
      if (off > std::min((difference_rounding(values[i]) + far_rounding) / d, kWholeAtMost)) return false;
      left += trials[i] * off;
    }
    return left < 0.25;
  };
  if (!printed) return fits(step) ? step : 0;
  step = slope_on_keys(values, origin, step);
  const double simplest = simplest_within(step, far_rounding / keys);
  return fits(simplest) ? simplest : fits(step) ? step : 0;
}

// Keys of one column.
struct ColumnKeys {
  double origin = 0;     // the value keyed 0
  double step = 1;       // data units per key
  bool by_power = false;  // keyed on x times 10^exponent (origin 0)
  int32_t exponent = 0;
  bool rounded = false;   // some value was not whole there
  bool printed = false;   // the step holds the values to 15 significant digits only
  int32_t digits = 0;     // significant digits of the largest value kept then
  // Keyed on its decimals, whose 10 to 14 significant digits hold a
  // coarser step (thirds written with 10 digits): those digits and the
  // step's text.
  int32_t short_digits = 0;
  std::string near_step;
  int64_t key(double x) const {
    return std::llround(by_power ? times_power_of_ten(x, exponent) : (x - origin) / step);
  }
};

// The power of ten of column j whose keys keep `digits` significant digits
// of its largest value (fewer where the sums of the keys would pass 2^53,
// and within the finite powers), and whether some value was not whole there.
ColumnKeys column_rounded(const ExactData& d, int32_t j, int32_t digits) {
  double largest = 0, range = 0;
  for (int32_t i = 0; i < d.rows; ++i) {
    const double v = std::fabs(d.x[static_cast<size_t>(i) * d.columns + j]);
    if (std::isfinite(v)) largest = std::max(largest, v);
  }
  if (largest == 0) return {};
  // The range of the column's statistic in units of its largest value.
  for (int32_t i = 0; i < d.rows; ++i) {
    const double trials = d.trials ? d.trials[i] : 1.0;
    const double v = std::fabs(d.x[static_cast<size_t>(i) * d.columns + j]);
    if (trials > 0 && std::isfinite(v)) range += trials * (v / largest);
  }
  // 10^e <= largest < 10^(e + 1).
  int32_t e = static_cast<int32_t>(std::floor(std::log10(largest)));
  if (times_power_of_ten(largest, -e) >= 10) ++e;
  else if (times_power_of_ten(largest, -e) < 1) --e;
  int32_t k = std::min(-e + digits - 1, kLargestPower);
  while (k > -kLargestPower && times_power_of_ten(largest, k) * std::max(range, 1.0) > kExactSums) --k;
  ColumnKeys c;
  c.by_power = true;
  c.exponent = k;
  c.step = times_power_of_ten(1.0, -k);
  c.digits = k + e + 1;
  for (int32_t i = 0; i < d.rows && !c.rounded; ++i) {
    const double x = d.x[static_cast<size_t>(i) * d.columns + j];
    if (!std::isfinite(x)) continue;
    const double v = times_power_of_ten(x, k);
    c.rounded = v != std::nearbyint(v);
  }
  return c;
}

// A step the values hold only to the significant digits they are written
// with, when those are 10 to 14 (fractions printed short; six decimals or
// fewer read as measured decimals) and it is coarser than their decimal
// step: at most kNearKeys keys over the values' range. (The decimal step is
// the coarsest that the values fit to the machine's rounding, so a coarser
// one is no multiple of it: its keys tie sums that the decimals split.) Its
// text is the fraction p/q it is when q is at most kNearDenominator.
constexpr int32_t kPrintedDigits = 15;
constexpr int32_t kShortestDigits = 10;
constexpr double kNearKeys = 1e6;
constexpr double kNearDenominator = 10000;

void near_step(const std::vector<double>& values, const std::vector<double>& trials, ColumnKeys& c) {
  int32_t digits = 0;
  for (double v : values) digits = std::max(digits, written_digits(v));
  if (digits < kShortestDigits || digits >= kPrintedDigits) return;
  const double range = values.back() - values.front();
  const double step = column_step(values, trials, c.origin, kNearKeys, digits);
  if (!(step > 2 * c.step) || !(range / step <= kNearKeys)) return;
  c.short_digits = digits;
  char text[64];
  const double q = smallest_multiplier(step, 1e-9 * step, kNearDenominator);
  if (q > 0) std::snprintf(text, sizeof text, "%.0f/%.0f", std::nearbyint(q * step), q);
  else std::snprintf(text, sizeof text, "%.10g", step);
  c.near_step = text;
}

// The keys of column j: about its smallest value when `shifted` (the event
// count is held), else about 0; on a step that holds the values to 15
// significant digits when none holds them to the machine's rounding;
// rounded when it has no step.
ColumnKeys column_keys(const ExactData& d, int32_t j, bool shifted, double total_trials) {
  std::vector<double> trials;
  const std::vector<double> values = distinct_values(d, j, &trials);
  ColumnKeys c;
  if (one_value(values)) {
    const double far = values.empty() ? 0 : std::fabs(values.front()) > std::fabs(values.back()) ? values.front() : values.back();
    if (far != 0) c.step = std::fabs(far);
    return c;
  }
  c.origin = shifted ? values.front() : 0;
  const double most = std::min(kKeyLimit, kExactSums / std::max(total_trials, 1.0));
  c.step = column_step(values, trials, c.origin, most, 0);
  if (c.step > 0) {
    near_step(values, trials, c);
    return c;
  }
  c.step = column_step(values, trials, c.origin, most, kPrintedDigits);
  c.printed = c.step > 0;
  if (c.printed) return c;
  return column_rounded(d, j, kRoundedDigits);
}

// Whether the columns are each of one value, to rounding: such a column
// holds the event count of every response function.
std::vector<char> constant_columns(const ExactData& d) {
  std::vector<char> constant(static_cast<size_t>(d.columns));
  for (int32_t j = 0; j < d.columns; ++j) {
    const std::vector<double> v = distinct_values(d, j);
    constant[static_cast<size_t>(j)] = !v.empty() && one_value(v) && (v.front() != 0 || v.back() != 0);
  }
  return constant;
}

// The observed statistic of coordinate v in the data's units.
double observed_statistic(const ExactData& d, int32_t v) {
  const int32_t functions = d.functions > 1 && d.categories ? d.functions : 1;
  const int32_t j = v / functions, f = v % functions;
  double t = 0;
  for (int32_t i = 0; i < d.rows; ++i)
    if (counted(d, i))
      t += (functions > 1 ? d.categories[static_cast<size_t>(i) * functions + f] : d.events[i]) *
           d.x[static_cast<size_t>(i) * d.columns + j];
  return t;
}

// Whether the distribution the keys can give stays within kPointBudget
// points. Its points are at most the response configurations of the rows
// of distinct values (per stratum), and at most the product over the
// statistics of their ranges in keys plus one; either bound is taken on
// the log scale. `largest` receives each column's largest key magnitude.
bool within_budget(const ExactData& d, const std::vector<ColumnKeys>& keys, std::vector<double>& largest) {
  const int32_t f = d.functions > 1 && d.categories ? d.functions : 1;
  std::map<std::pair<double, std::vector<double>>, double> trials_of;
  std::vector<double> ranges(static_cast<size_t>(d.columns), 0.0);
  largest.assign(static_cast<size_t>(d.columns), 0.0);
  for (int32_t i = 0; i < d.rows; ++i) {
    const double trials = d.trials ? d.trials[i] : 1.0;
    if (!(trials > 0)) continue;
    const double* row = d.x + static_cast<size_t>(i) * d.columns;
    trials_of[{d.stratum ? d.stratum[i] : 0.0, std::vector<double>(row, row + d.columns)}] += trials;
    for (int32_t j = 0; j < d.columns; ++j)
      if (std::isfinite(row[j])) {
        const double k = std::fabs(static_cast<double>(keys[static_cast<size_t>(j)].key(row[j])));
        ranges[static_cast<size_t>(j)] += trials * k;
        largest[static_cast<size_t>(j)] = std::max(largest[static_cast<size_t>(j)], k);
      }
  }
  // Splits of t trials into f + 1 categories: C(t + f, f).
  double configurations = 0;
  for (const auto& [row, t] : trials_of) configurations += std::lgamma(t + f + 1) - std::lgamma(t + 1) - std::lgamma(f + 1.0);
  double statistics = 0;
  for (double range : ranges) statistics += f * std::log1p(range);
  return std::min(configurations, statistics) <= std::log(kPointBudget);
}

bool whole_count(double v) { return v >= 0 && v == std::floor(v); }

// What the log has said of a column (bits): its WARNING of rounded values,
// its NOTE of a step held to 15 significant digits, its NOTE of values
// written short near a step.
constexpr char kToldRounded = 1, kToldPrinted = 2, kToldShort = 4;

// The patterns of the group with the keys above; `shifted` when the event
// count is held. A column rounded here and not yet warned of in `told`
// gets its WARNING; one keyed on a step its values hold to 15 significant
// digits only, and not yet noted, its NOTE.
int32_t build_patterns(ExactEngine* e, const ExactData& d, bool shifted, std::vector<char>& told, Patterns& p) {
  p.columns = d.columns;
  p.functions = d.functions > 1 && d.categories ? d.functions : 1;
  const size_t nf = static_cast<size_t>(p.functions);
  double total_trials = 0;
  for (int32_t i = 0; i < d.rows; ++i)
    if (counted(d, i)) total_trials += d.trials ? d.trials[i] : 1.0;
  std::vector<ColumnKeys> keys(static_cast<size_t>(d.columns));
  for (int32_t j = 0; j < d.columns; ++j) keys[static_cast<size_t>(j)] = column_keys(d, j, shifted, total_trials);
  // Past the budget, the columns whose keys reach beyond kRoundedDigits
  // digits are rounded there.
  std::vector<double> largest;
  if (!within_budget(d, keys, largest))
    for (int32_t j = 0; j < d.columns; ++j)
      if (!keys[static_cast<size_t>(j)].by_power && largest[static_cast<size_t>(j)] >= power_of_ten(kRoundedDigits)) {
        keys[static_cast<size_t>(j)] = column_rounded(d, j, kRoundedDigits);
      }
  p.step.resize(static_cast<size_t>(d.columns));
  for (int32_t j = 0; j < d.columns; ++j) {
    const ColumnKeys& c = keys[static_cast<size_t>(j)];
    p.step[static_cast<size_t>(j)] = c.step;
    char& t = told[static_cast<size_t>(j)];
    const bool warn = c.rounded && !(t & kToldRounded) && e->settings && e->settings->rounded;
    const bool note = c.printed && !(t & kToldPrinted) && e->settings && e->settings->printed;
    const bool short_note = c.short_digits > 0 && !(t & kToldShort) && e->settings && e->settings->short_digits;
    if (!warn && !note && !short_note) continue;
    t |= warn ? kToldRounded : note ? kToldPrinted : kToldShort;
    // The names are the parameters': the column's first.
    const int32_t at = j * p.functions;
    const int32_t length = d.name_lengths ? std::max(d.name_lengths[at], 0) : 0;
    const std::string name =
        d.names && d.names[at] ? std::string(d.names[at], static_cast<size_t>(length)) : std::to_string(j + 1);
    if (warn)
      e->settings->rounded(e->settings->context, name.data(), static_cast<int32_t>(name.size()), std::max(c.digits, 1));
    else if (note)
      e->settings->printed(e->settings->context, name.data(), static_cast<int32_t>(name.size()), c.step);
    else
      e->settings->short_digits(e->settings->context, name.data(), static_cast<int32_t>(name.size()), c.short_digits,
                                c.near_step.data(), static_cast<int32_t>(c.near_step.size()));
  }
  // Merge rows of equal stratum and equal integer row; strata keep their
  // order of first appearance.
  std::map<double, int32_t> stratum_ordinal;
  std::map<std::pair<int32_t, std::vector<int64_t>>, size_t> seen;
  std::vector<int64_t> key(static_cast<size_t>(d.columns)), y(nf);
  for (int32_t i = 0; i < d.rows; ++i) {
    const double trials = d.trials ? d.trials[i] : 1.0;
    if (!(trials > 0)) continue;
    double total = 0;
    bool whole = whole_count(trials);
    for (size_t f = 0; f < nf; ++f) {
      const double v = p.functions > 1 ? d.categories[static_cast<size_t>(i) * nf + f] : d.events[i];
      whole = whole && whole_count(v);
      total += v;
      y[f] = static_cast<int64_t>(v);
    }
    if (!whole || total > trials)
      return fail(e, kExactBadData, "The exact analysis needs whole event and trial counts (frequencies).");
    for (int32_t j = 0; j < d.columns; ++j) {
      const double v = d.x[static_cast<size_t>(i) * d.columns + j];
      if (!std::isfinite(v)) return fail(e, kExactBadData, "The exact analysis found a design value that is not finite.");
      key[static_cast<size_t>(j)] = keys[static_cast<size_t>(j)].key(v);
    }
    int32_t s = 0;
    if (d.stratum) {
      auto [it, added] = stratum_ordinal.emplace(d.stratum[i], static_cast<int32_t>(stratum_ordinal.size()));
      s = it->second;
    }
    auto [it, added] = seen.emplace(std::make_pair(s, key), p.size());
    if (added) {
      p.keys.insert(p.keys.end(), key.begin(), key.end());
      p.trials.push_back(static_cast<int64_t>(trials));
      p.counts.insert(p.counts.end(), y.begin(), y.end());
      p.stratum.push_back(s);
    } else {
      p.trials[it->second] += static_cast<int64_t>(trials);
      for (size_t f = 0; f < nf; ++f) p.counts[it->second * nf + f] += y[f];
    }
  }
  p.strata = std::max<int32_t>(1, static_cast<int32_t>(stratum_ordinal.size()));
  p.stratified = d.stratum != nullptr && p.functions == 1;
  // Patterns of a stratum are processed together.
  std::vector<size_t> order(p.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return p.stratum[a] < p.stratum[b]; });
  Patterns sorted = p;
  for (size_t k = 0; k < order.size(); ++k) {
    const size_t i = order[k];
    std::copy_n(p.keys.begin() + static_cast<ptrdiff_t>(i * d.columns), d.columns,
                sorted.keys.begin() + static_cast<ptrdiff_t>(k * d.columns));
    std::copy_n(p.counts.begin() + static_cast<ptrdiff_t>(i * nf), nf, sorted.counts.begin() + static_cast<ptrdiff_t>(k * nf));
    sorted.trials[k] = p.trials[i];
    sorted.stratum[k] = p.stratum[i];
  }
  p = std::move(sorted);
  return 0;
}

struct KeyHash {
  size_t operator()(const std::vector<int64_t>& v) const {
    uint64_t h = 1469598103934665603ull;
    for (int64_t x : v) {
      h ^= static_cast<uint64_t>(x) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      h *= 1099511628211ull;
    }
    return static_cast<size_t>(h);
  }
};

// Empties the distribution for the points of one enumeration and records
// the observed interest statistics (integer codes) in the data's units.
void start_distribution(Distribution& out, const Patterns& p, const std::vector<int32_t>& interest,
                        const std::vector<int64_t>& observed) {
  const size_t ni = interest.size();
  out.dimension = static_cast<int32_t>(ni);
  out.points.clear();
  out.log_count.clear();
  out.observed.assign(ni, 0);
  for (size_t a = 0; a < ni; ++a)
    out.observed[a] = p.statistic(observed[a], interest[a]);
}

// The patterns in the order that keeps the shift small. A column that is
// nonzero in few patterns (an indicator of a CLASS level, such as a
// stratum) fixes its patterns' event count once they are all seen; patterns
// are grouped by the set of such nuisance columns they touch, and those that
// touch none (the reference level) come last, so that the counts of the
// finished groups are settled before the free one is reached.
Patterns ordered_for(const Patterns& p, const std::vector<int32_t>& interest) {
  const size_t np = p.size();
  const int32_t k = p.columns;
  const size_t nf = static_cast<size_t>(p.functions);
  std::vector<int32_t> sparse;
  for (int32_t j = 0; j < k; ++j) {
    bool of_interest = false;
    for (int32_t v : interest) of_interest = of_interest || v / p.functions == j;
    if (of_interest) continue;
    size_t nonzero = 0;
    for (size_t i = 0; i < np; ++i) nonzero += p.keys[i * static_cast<size_t>(k) + static_cast<size_t>(j)] != 0;
    if (nonzero > 0 && 2 * nonzero < np) sparse.push_back(j);
  }
  if (sparse.empty()) return p;
  std::vector<std::pair<std::vector<int32_t>, size_t>> order(np);
  for (size_t i = 0; i < np; ++i) {
    order[i].second = i;
    for (int32_t j : sparse)
      if (p.keys[i * static_cast<size_t>(k) + static_cast<size_t>(j)] != 0) order[i].first.push_back(j);
    // An empty signature sorts after every other one.
    if (order[i].first.empty()) order[i].first.push_back(k);
  }
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (p.stratum[a.second] != p.stratum[b.second]) return p.stratum[a.second] < p.stratum[b.second];
    return a.first < b.first;
  });
  Patterns sorted = p;
  for (size_t r = 0; r < np; ++r) {
    const size_t i = order[r].second;
    std::copy_n(p.keys.begin() + static_cast<ptrdiff_t>(i * k), k, sorted.keys.begin() + static_cast<ptrdiff_t>(r * k));
    std::copy_n(p.counts.begin() + static_cast<ptrdiff_t>(i * nf), nf, sorted.counts.begin() + static_cast<ptrdiff_t>(r * nf));
    sorted.trials[r] = p.trials[i];
    sorted.stratum[r] = p.stratum[i];
  }
  return sorted;
}

// The coordinates held at their observed values: every one that is not of
// interest.
std::vector<int32_t> nuisance_of(const Patterns& p, const std::vector<int32_t>& interest) {
  std::vector<int32_t> nuisance;
  for (int32_t v = 0; v < p.coordinates(); ++v)
    if (std::find(interest.begin(), interest.end(), v) == interest.end()) nuisance.push_back(v);
  return nuisance;
}

// The same shift with every partial sum held as a mixed-radix code: at each
// stage a coordinate can only take the values between what the patterns
// seen so far can give and what the remaining ones can still mend, so the
// state is one 64-bit number and coordinates that are settled (a finished
// stratum's indicator, an unused column) cost nothing. Gives 1 when the
// codes would not fit in 62 bits (the caller then uses the general shift).
int32_t coded_distribution(ExactEngine* e, const Patterns& given, const std::vector<int32_t>& interest,
                           const Limits& limits, Distribution& out) {
  const Patterns p = ordered_for(given, interest);
  const std::vector<int32_t> nuisance = nuisance_of(p, interest);
  const size_t nn = nuisance.size(), ni = interest.size(), np = p.size();
  const size_t width = nn + ni + (p.stratified ? 1 : 0);
  std::vector<int32_t> column(nn + ni);
  std::copy(nuisance.begin(), nuisance.end(), column.begin());
  std::copy(interest.begin(), interest.end(), column.begin() + static_cast<ptrdiff_t>(nn));
  auto key_of = [&](size_t i, size_t a) { return p.key(i, column[a]); };
  std::vector<int64_t> target(nn, 0), observed(ni, 0), stratum_events(static_cast<size_t>(p.strata), 0);
  for (size_t a = 0; a < nn; ++a) target[a] = p.observed(column[a]);
  for (size_t a = 0; a < ni; ++a) observed[a] = p.observed(column[nn + a]);
  for (size_t i = 0; i < np; ++i) stratum_events[static_cast<size_t>(p.stratum[i])] += p.counts[i * static_cast<size_t>(p.functions)];
  // Ranges of every coordinate before each stage.
  std::vector<int64_t> lo((np + 1) * width), hi((np + 1) * width);
  {
    std::vector<int64_t> pmin(nn + ni, 0), pmax(nn + ni, 0), rmin(nn + ni, 0), rmax(nn + ni, 0);
    for (size_t i = 0; i < np; ++i)
      for (size_t a = 0; a < nn + ni; ++a) {
        const int64_t v = p.trials[i] * key_of(i, a);
        rmin[a] += std::min<int64_t>(0, v);
        rmax[a] += std::max<int64_t>(0, v);
      }
    int64_t seen_in_stratum = 0, rest_in_stratum = 0;
    for (size_t s = 0; s <= np; ++s) {
      int64_t* l = &lo[s * width];
      int64_t* h = &hi[s * width];
      for (size_t a = 0; a < nn; ++a) {
        l[a] = std::max(pmin[a], target[a] - rmax[a]);
        h[a] = std::min(pmax[a], target[a] - rmin[a]);
      }
      for (size_t a = nn; a < nn + ni; ++a) {
        l[a] = pmin[a];
        h[a] = pmax[a];
      }
      if (p.stratified) {
        if (s == np || s == 0 || p.stratum[s] != p.stratum[s - 1]) {
          seen_in_stratum = 0;
          rest_in_stratum = 0;
          for (size_t i = s; i < np && p.stratum[i] == p.stratum[s]; ++i) rest_in_stratum += p.trials[i];
        }
        const int64_t m = s < np ? stratum_events[static_cast<size_t>(p.stratum[s])] : 0;
        l[width - 1] = std::max<int64_t>(0, m - rest_in_stratum);
        h[width - 1] = std::min<int64_t>(m, seen_in_stratum);
      }
      for (size_t a = 0; a < width; ++a)
        if (h[a] < l[a]) return fail(e, kExactBadData, "The exact analysis found no response vector with the observed statistics.");
      if (s == np) break;
      for (size_t a = 0; a < nn + ni; ++a) {
        const int64_t v = p.trials[s] * key_of(s, a);
        pmin[a] += std::min<int64_t>(0, v);
        pmax[a] += std::max<int64_t>(0, v);
        rmin[a] -= std::min<int64_t>(0, v);
        rmax[a] -= std::max<int64_t>(0, v);
      }
      seen_in_stratum += p.trials[s];
      rest_in_stratum -= p.trials[s];
    }
  }
  // Strides per stage; the product of the ranges must stay below 2^62.
  std::vector<uint64_t> stride((np + 1) * width);
  for (size_t s = 0; s <= np; ++s) {
    long double product = 1;
    uint64_t run = 1;
    for (size_t a = 0; a < width; ++a) {
      stride[s * width + a] = run;
      const uint64_t range = static_cast<uint64_t>(hi[s * width + a] - lo[s * width + a]) + 1;
      product *= static_cast<long double>(range);
      if (product > 4.0e18L) return 1;
      run *= range;
    }
  }
  std::unordered_map<uint64_t, double> current, next;
  current.emplace(0, 0.0);  // every coordinate at its only value 0
  std::vector<int64_t> value(width), moved(width);
  TimeWatch watch;
  for (size_t i = 0; i < np; ++i) {
    if (out_of_time(limits)) return time_limit(e);
    const Moves moves = moves_of(p, i);
    const bool last_of_stratum = i + 1 == np || p.stratum[i + 1] != p.stratum[i];
    const int64_t* l0 = &lo[i * width];
    const int64_t* l1 = &lo[(i + 1) * width];
    const int64_t* h1 = &hi[(i + 1) * width];
    const uint64_t* s0 = &stride[i * width];
    const uint64_t* s1 = &stride[(i + 1) * width];
    next.clear();
    next.reserve(current.size() * 2);
    for (const auto& [code, weight] : current) {
      uint64_t rest = code;
      for (size_t a = width; a-- > 0;) {
        value[a] = l0[a] + static_cast<int64_t>(rest / s0[a]);
        rest %= s0[a];
      }
      for (size_t m = 0; m < moves.size(); ++m) {
        bool ok = true;
        uint64_t target_code = 0;
        for (size_t a = 0; a < nn + ni && ok; ++a) {
          moved[a] = value[a] + moves.at(m, p.function_of(column[a])) * key_of(i, a);
          ok = moved[a] >= l1[a] && moved[a] <= h1[a];
          target_code += static_cast<uint64_t>(moved[a] - l1[a]) * s1[a];
        }
        if (p.stratified && ok) {
          const int64_t count = value[width - 1] + moves.at(m, 0);
          const int64_t events = stratum_events[static_cast<size_t>(p.stratum[i])];
          if (last_of_stratum) {
            ok = count == events;
            moved[width - 1] = 0;
          } else {
            moved[width - 1] = count;
            ok = count >= l1[width - 1] && count <= h1[width - 1];
          }
          if (ok) target_code += static_cast<uint64_t>(moved[width - 1] - l1[width - 1]) * s1[width - 1];
        }
        if (!ok) continue;
        const double w = weight + moves.log_weight[m];
        auto [it, added] = next.emplace(target_code, w);
        if (!added) it->second = log_add(it->second, w);
        if (added && next.size() > limits.max_states) return memory_limit(e);
      }
      if (watch.spent(moves.size(), limits)) return time_limit(e);
    }
    current.swap(next);
    limits.progress->advance(static_cast<int64_t>(i + 1), static_cast<int64_t>(np), "covariate patterns added");
  }
  start_distribution(out, p, interest, observed);
  const int64_t* l = &lo[np * width];
  const uint64_t* st = &stride[np * width];
  for (const auto& [code, weight] : current) {
    uint64_t rest = code;
    for (size_t a = width; a-- > 0;) {
      value[a] = l[a] + static_cast<int64_t>(rest / st[a]);
      rest %= st[a];
    }
    for (size_t a = 0; a < ni; ++a)
      out.points.push_back(p.statistic(value[nn + a], interest[a]));
    out.log_count.push_back(weight);
  }
  sort_distribution(out);
  return 0;
}

// Shift over the patterns with pruning; interest coordinates are the given
// ones, every other coordinate is a nuisance one whose total is held at its
// observed value, and the event count of every stratum is held too.
int32_t conditional_distribution(ExactEngine* e, const Patterns& p, const std::vector<int32_t>& interest,
                                  const Limits& limits, Distribution& out) {
  if (const int32_t rc = coded_distribution(e, p, interest, limits, out); rc != 1) return rc;
  const std::vector<int32_t> nuisance = nuisance_of(p, interest);
  const size_t nn = nuisance.size(), ni = interest.size();
  const size_t width = nn + ni + 1;  // last coordinate: events of the current stratum
  const size_t np = p.size();
  // Observed totals, and what the patterns after position i can still add.
  std::vector<int64_t> target(nn, 0), observed_interest(ni, 0);
  for (size_t a = 0; a < nn; ++a) target[a] = p.observed(nuisance[a]);
  for (size_t a = 0; a < ni; ++a) observed_interest[a] = p.observed(interest[a]);
  const RemainingBounds rest = remaining_bounds(p, nuisance);
  // Event count and remaining trials of each pattern's stratum.
  std::vector<int64_t> stratum_events(static_cast<size_t>(p.strata), 0), rest_trials(np + 1, 0);
  for (size_t i = 0; i < np; ++i) stratum_events[static_cast<size_t>(p.stratum[i])] += p.counts[i * static_cast<size_t>(p.functions)];
  for (size_t i = np; i-- > 0;)
    rest_trials[i] = p.trials[i] + (i + 1 < np && p.stratum[i + 1] == p.stratum[i] ? rest_trials[i + 1] : 0);

  using Map = std::unordered_map<std::vector<int64_t>, double, KeyHash>;
  Map current, next;
  current.emplace(std::vector<int64_t>(width, 0), 0.0);
  std::vector<int64_t> moved(width);
  TimeWatch watch;
  for (size_t i = 0; i < np; ++i) {
    const Moves moves = moves_of(p, i);
    const int64_t n = p.trials[i];
    const int64_t m_s = stratum_events[static_cast<size_t>(p.stratum[i])];
    const bool last_of_stratum = i + 1 == np || p.stratum[i + 1] != p.stratum[i];
    next.clear();
    if (out_of_time(limits)) return time_limit(e);
    for (const auto& [state, weight] : current) {
      for (size_t m = 0; m < moves.size(); ++m) {
        const int64_t count = state[width - 1] + moves.at(m, 0);
        if (p.stratified) {
          if (count > m_s) continue;
          // The stratum must still be able to reach its event count.
          if (count + (rest_trials[i] - n) < m_s) continue;
          if (last_of_stratum && count != m_s) continue;
        }
        bool reachable = true;
        for (size_t a = 0; a < nn && reachable; ++a) {
          const int64_t s = state[a] + moves.at(m, p.function_of(nuisance[a])) * p.key(i, nuisance[a]);
          moved[a] = s;
          reachable = rest.reachable(i + 1, a, s, target[a]);
        }
        if (!reachable) continue;
        for (size_t a = 0; a < ni; ++a)
          moved[nn + a] = state[nn + a] + moves.at(m, p.function_of(interest[a])) * p.key(i, interest[a]);
        moved[width - 1] = last_of_stratum || !p.stratified ? 0 : count;
        const double w = weight + moves.log_weight[m];
        auto [it, added] = next.emplace(moved, w);
        if (!added) it->second = log_add(it->second, w);
        if (added && next.size() > limits.max_states) return memory_limit(e);
      }
      if (watch.spent(moves.size(), limits)) return time_limit(e);
    }
    current.swap(next);
    limits.progress->advance(static_cast<int64_t>(i + 1), static_cast<int64_t>(np), "covariate patterns added");
  }
  start_distribution(out, p, interest, observed_interest);
  for (const auto& [state, weight] : current) {
    for (size_t a = 0; a < ni; ++a)
      out.points.push_back(p.statistic(state[nn + a], interest[a]));
    out.log_count.push_back(weight);
  }
  sort_distribution(out);
  return 0;
}

// A p-value the sample estimates as 0 (no draw as extreme as the observed
// statistic, which no draw reached either) has no standard error: the 0
// the formulas give would read as exact.
double sampled_error(double p_value, double error) {
  return p_value > 0 ? error : std::numeric_limits<double>::quiet_NaN();
}

// Standard error of a proportion estimated from n independent samples.
double sampling_error(double p, int64_t n) {
  const double q = std::clamp(p, 0.0, 1.0);
  return std::sqrt(q * (1 - q) / static_cast<double>(n));
}

// Standard error of a p-value from the batches of a chain: the spread of
// the p-value that each batch alone gives (the sum of its share of the
// points of the tail, times factor, at most 1).
double batch_error(const Distribution& d, const std::vector<char>& tail, double factor) {
  const size_t b = d.batches.size();
  if (b < 2) return 0;
  std::vector<double> p(b, 0);
  for (size_t k = 0; k < b; ++k) {
    double in = 0, all = 0;
    for (size_t i = 0; i < d.size(); ++i) {
      all += d.batches[k][i];
      if (tail[i]) in += d.batches[k][i];
    }
    p[k] = all > 0 ? std::min(1.0, factor * in / all) : 0;
  }
  double mean = 0, spread = 0;
  for (double v : p) mean += v / static_cast<double>(b);
  for (double v : p) spread += (v - mean) * (v - mean);
  return std::sqrt(spread / static_cast<double>(b - 1) / static_cast<double>(b));
}

// Standard error of the probability test's p-value from a sample. The
// p-value is the sampled share of the observed statistic and of the points
// drawn no more often than it, so which points are in it rests on their
// counts against the observed one, and those are draws: with few draws of
// the observed statistic, where its probability is small, the set moves far
// more than the share within it. The points whose count lies within two
// standard errors of the difference from the observed count are those whose
// side the sample does not settle; on the square-root scale, where a
// count's standard error is about 1/2 and that of a difference of two
// about 1/sqrt(2), they lie in [(sqrt(c) - spread)^2, (sqrt(c + 1) +
// spread)^2] with spread = sqrt(2) (times the ratio of the observed
// count's batch error to the independent one, `inflation`, for a chain's
// correlated draws). Half the larger share of them on either side is
// added to the share's own error `base`.
double probability_error(const Distribution& d, double p_value, double base, double inflation) {
  const size_t at = observed_point(d);
  if (at == d.size()) return base;
  std::vector<double> counts(d.size());
  double total = 0;
  for (size_t i = 0; i < d.size(); ++i) total += counts[i] = std::nearbyint(std::exp(d.log_count[i]));
  const double observed = counts[at];
  if (!(total > 0) || !(observed > 0)) return base;
  auto share_up_to = [&](double c) {
    double in = observed;
    for (size_t i = 0; i < d.size(); ++i)
      if (i != at && counts[i] <= c) in += counts[i];
    return in / total;
  };
  const double spread = std::sqrt(2.0) * inflation;
  const double low = std::pow(std::max(0.0, std::sqrt(observed) - spread), 2);
  const double high = std::pow(std::sqrt(observed + 1) + spread, 2);
  const double moved = 0.5 * std::max(share_up_to(high) - p_value, p_value - share_up_to(low));
  return std::sqrt(base * base + moved * moved);
}

ExactTest* make_test(ExactEngine* e, const Distribution& d, double midp) {
  auto* t = static_cast<ExactTest*>(pool_zeroed(e->pool, sizeof(ExactTest)));
  if (!t) return nullptr;
  std::vector<char> score_tail, probability_tail;
  TestValues v = exact_tests(d.dimension, d.points, d.log_count, d.observed, midp, &score_tail, &probability_tail);
  t->score = v.score;
  t->score_p = v.score_p;
  t->score_mid_p = v.score_mid_p;
  t->probability = v.probability;
  t->probability_p = v.probability_p;
  t->probability_mid_p = v.probability_mid_p;
  t->support = static_cast<int32_t>(d.size());
  t->degenerate = d.size() <= 1;
  if (d.samples > 0) {
    t->samples = static_cast<double>(d.samples);
    t->score_p_error = sampled_error(
        v.score_p, d.batches.empty() ? sampling_error(v.score_p, d.samples) : batch_error(d, score_tail, 1));
    // A chain's draws are correlated: the observed count's error is then
    // the batches' rather than the independent draws'.
    double inflation = 1;
    if (const size_t at = observed_point(d); !d.batches.empty() && at < d.size()) {
      std::vector<char> observed(d.size(), 0);
      observed[at] = 1;
      double total = 0;
      for (double c : d.log_count) total += std::exp(c);
      const double independent = total > 0 ? sampling_error(std::exp(d.log_count[at]) / total, d.samples) : 0;
      if (independent > 0) inflation = std::max(1.0, batch_error(d, observed, 1) / independent);
    }
    const double base =
        d.batches.empty() ? sampling_error(v.probability_p, d.samples) : batch_error(d, probability_tail, 1);
    t->probability_p_error = sampled_error(v.probability_p, probability_error(d, v.probability_p, base, inflation));
  }
  return t;
}

ExactEstimate* make_estimate(ExactEngine* e, const ExactRequest& q, const Distribution& d) {
  auto* x = static_cast<ExactEstimate*>(pool_zeroed(e->pool, sizeof(ExactEstimate)));
  if (!x) return nullptr;
  x->key[0] = q.key[0];
  x->key[1] = q.key[1];
  x->alpha = q.alpha;
  const double level = q.one_sided ? q.alpha : q.alpha / 2;
  const double limit_factor = q.midp_limits ? q.midp_factor[0] : 1.0;
  // A sample that missed the observed statistic and lies wholly on one side
  // of it gives the estimate of an observed statistic at the end of its
  // support (median-unbiased, one limit) with the observed point counted
  // once; its p-values stay the sample's, 0.
  std::vector<double> counts = d.log_count;
  bool outside = false;
  if (observed_missed(d)) {
    bool below = false, above = false;
    size_t at = d.size();
    for (size_t i = 0; i < d.size(); ++i) {
      if (d.points[i] == d.observed[0]) at = i;
      else if (d.log_count[i] > -kInfinity) (d.points[i] < d.observed[0] ? below : above) = true;
    }
    outside = !(below && above) && at < d.size();
    if (outside) counts[at] = 0;
  }
  ParameterValues v = exact_parameter(d.points, counts, d.observed[0], level, limit_factor, q.midp_factor[0],
                                      q.one_sided != 0);
  if (outside) v.p_value = v.mid_p = 0;
  x->estimate = v.estimate;
  x->type = v.median_unbiased ? 0 : 2;
  x->lower = v.lower;
  x->upper = v.upper;
  x->p_value = v.p_value;
  x->mid_p = v.mid_p;
  x->status = std::isinf(v.lower) || std::isinf(v.upper) ? 8 : 0;
  if (d.samples > 0) {
    // The p-value is the smaller tail at the null (doubled when two-sided).
    std::vector<double> f(d.size());
    const double top = *std::max_element(d.log_count.begin(), d.log_count.end());
    double total = 0;
    for (size_t i = 0; i < d.size(); ++i) total += f[i] = std::exp(d.log_count[i] - top);
    std::vector<char> upper(d.size()), lower(d.size());
    double up = 0, down = 0;
    // Points and the observed value are keys over one scale: compared as
    // they stand.
    const double t = d.observed[0];
    for (size_t i = 0; i < d.size(); ++i) {
      upper[i] = d.points[i] >= t;
      lower[i] = d.points[i] <= t;
      if (upper[i]) up += f[i] / total;
      if (lower[i]) down += f[i] / total;
    }
    const double factor = q.one_sided ? 1 : 2;
    x->p_value_error = sampled_error(v.p_value, d.batches.empty()
                                                    ? factor * sampling_error(std::min(up, down), d.samples)
                                                    : batch_error(d, up <= down ? upper : lower, factor));
  }
  return x;
}

ExactResult* add_result(ExactEngine* e) {
  ExactResults* r = e->requests->results;
  if (r->count == r->capacity) {
    const int32_t capacity = r->capacity ? 2 * r->capacity : 16;
    auto* grown = static_cast<ExactResult*>(pool_zeroed(e->pool, int64_t{capacity} * sizeof(ExactResult)));
    if (!grown) return nullptr;
    if (r->results) {
      std::memcpy(grown, r->results, static_cast<size_t>(r->count) * sizeof(ExactResult));
      e->pool->release(e->pool, r->results, 0, 0);
    }
    r->results = grown;
    r->capacity = capacity;
  }
  ExactResult* x = &r->results[r->count++];
  *x = ExactResult{};
  return x;
}

const char* copy_text(ExactEngine* e, const char* text, int32_t length) {
  auto* t = static_cast<char*>(pool_zeroed(e->pool, length + 1));
  if (t && text && length > 0) std::memcpy(t, text, static_cast<size_t>(length));
  return t;
}

int32_t* copy_ints(ExactEngine* e, const int32_t* values, int32_t count) {
  auto* t = static_cast<int32_t*>(pool_zeroed(e->pool, int64_t{std::max(count, 1)} * sizeof(int32_t)));
  if (t && count > 0) std::memcpy(t, values, static_cast<size_t>(count) * sizeof(int32_t));
  return t;
}

// BUILDSUBSETS: the distribution of the statistics `columns` given the
// other statistics of `all` at their observed values, as the subset of a
// sampled joint distribution of `all` (the draws whose other statistics
// equal the observed ones). Gives false when no draw fell in the subset.
bool slice_distribution(const Distribution& joint, const std::vector<int32_t>& all, const std::vector<int32_t>& columns,
                        Distribution& out) {
  const size_t nj = all.size(), nc = columns.size();
  std::vector<size_t> kept(nc);
  std::vector<char> fixed(nj, 1);
  for (size_t a = 0; a < nc; ++a) {
    kept[a] = static_cast<size_t>(std::find(all.begin(), all.end(), columns[a]) - all.begin());
    fixed[kept[a]] = 0;
  }
  // Points and observed values are keys over one scale: equal statistics
  // are equal doubles.
  const auto tie = [](double u, double v) { return u == v; };
  std::vector<size_t> rows;
  for (size_t i = 0; i < joint.size(); ++i) {
    bool in = true;
    for (size_t b = 0; b < nj && in; ++b) in = !fixed[b] || tie(joint.points[i * nj + b], joint.observed[b]);
    if (in) rows.push_back(i);
  }
  auto projected = [&](size_t i, size_t a) { return joint.points[i * nj + kept[a]]; };
  std::sort(rows.begin(), rows.end(), [&](size_t u, size_t v) {
    for (size_t a = 0; a < nc; ++a)
      if (projected(u, a) != projected(v, a)) return projected(u, a) < projected(v, a);
    return false;
  });
  out = Distribution{};
  out.dimension = static_cast<int32_t>(nc);
  for (size_t a = 0; a < nc; ++a) out.observed.push_back(joint.observed[kept[a]]);
  double draws = 0;
  for (size_t i : rows) {
    for (size_t a = 0; a < nc; ++a) out.points.push_back(projected(i, a));
    out.log_count.push_back(joint.log_count[i]);
    draws += std::exp(joint.log_count[i]);
  }
  out.samples = static_cast<int64_t>(std::llround(draws));
  if (out.samples <= 0) return false;
  if (!joint.batches.empty()) {
    out.batches.assign(joint.batches.size(), std::vector<double>(rows.size(), 0.0));
    for (size_t k = 0; k < joint.batches.size(); ++k)
      for (size_t r = 0; r < rows.size(); ++r) out.batches[k][r] = joint.batches[k][rows[r]];
  }
  return true;
}

// The names of the statistics, for the status notes.
std::string names_of(const ExactData& d, const std::vector<int32_t>& columns) {
  std::string text;
  for (int32_t j : columns) {
    if (!text.empty()) text += ", ";
    if (d.names && d.names[j]) text.append(d.names[j], static_cast<size_t>(std::max(d.name_lengths ? d.name_lengths[j] : 0, 0)));
  }
  return text;
}

}  // namespace

namespace {

int32_t analyse_group(ExactEngine* e) {
  e->return_code = 0;
  e->message = nullptr;
  ExactSettings* s = e->settings;
  ExactRequests* r = e->requests;
  if (!s || !r || !r->results) return fail(e, 1, "The exact-analysis engine was not set up.");
  r->results->count = 0;
  const ExactData* d = s->data;
  if (!d || d->rows <= 0 || d->columns <= 0) return 0;
  const bool sampling = s->method == kExactMethodNetworkMc || s->method == kExactMethodMcmc;
  if (sampling && (s->response_kind == 4 || d->functions > 1))
    return fail(e, kExactUnsupported, "The Monte Carlo methods of the exact analysis need a binary response.");
  if (sampling && !s->uniform)
    return fail(e, kExactUnsupported, "The Monte Carlo methods of the exact analysis have no random numbers.");
  const auto start = Clock::now();
  // The phase times, in seconds, into the engine's counters: 8 the data's
  // patterns, 0 the enumerated distributions, 2 the Monte Carlo samples,
  // 7 the distributions sliced from a joint sample, 5 the tests, 6 the
  // estimates.
  auto add_time = [e](int32_t counter, Clock::time_point since) {
    if (e->times) e->times[counter] += std::chrono::duration<double>(Clock::now() - since).count();
  };
  // The group's patterns in two keyings (see build_patterns): about each
  // column's smallest value for the distributions whose event counts are
  // held (by the strata, or by a constant column such as the intercept
  // that is not of interest), about 0 for the others. The keying the
  // requests need first is made now, the other when a distribution needs it.
  const int32_t functions = d->functions > 1 && d->categories ? d->functions : 1;
  const int32_t coordinates = d->columns * functions;
  const bool strata_hold = d->stratum != nullptr && functions == 1;
  const std::vector<char> constant = constant_columns(*d);
  auto holds_count = [&](const std::vector<int32_t>& interest) {
    if (strata_hold) return true;
    for (int32_t j = 0; j < d->columns; ++j)
      if (constant[static_cast<size_t>(j)] &&
          std::none_of(interest.begin(), interest.end(), [&](int32_t v) { return v / functions == j; }))
        return true;
    return false;
  };
  std::array<Patterns, 2> keyed;
  std::array<bool, 2> made{false, false};
  std::vector<char> told(static_cast<size_t>(d->columns), 0);
  auto patterns_for = [&](bool held, const Patterns** out) -> int32_t {
    if (!made[held]) {
      const auto from = Clock::now();
      if (const int32_t rc = build_patterns(e, *d, held, told, keyed[held]); rc != 0) return rc;
      made[held] = true;
      add_time(8, from);
    }
    *out = &keyed[held];
    return 0;
  };
  const Patterns* first = nullptr;
  if (const int32_t rc = patterns_for(holds_count({}), &first); rc != 0) return rc;
  const Patterns& p = *first;
  // The sampling methods continue the seed of the previous BY group.
  int32_t seed = e->carry_over != 0 ? e->carry_over : s->seed;
  if (seed < 1 || seed > 2147483646) seed = static_cast<int32_t>(std::llabs(static_cast<int64_t>(seed)) % 2147483646) + 1;
  const Sampler sampler{s->uniform,
                        &seed,
                        std::max<int64_t>(1, s->sample_size),
                        std::max<int64_t>(0, s->burn_in),
                        std::max<int64_t>(1, s->thinning),
                        std::max(1, s->max_swaps),
                        s->add_observations != 0};
  // The memory setting bounds the number of distribution points held at a
  // stage; one point costs about (columns + 8) words in the hash table.
  Progress progress;
  progress.note = s->note;
  progress.every = std::max(0, s->status_count);
  progress.seconds = std::max(0, s->status_time);
  Limits limits{start, s->max_time >= 0 ? static_cast<double>(s->max_time) : 604800.0,
                s->max_states > 0 ? static_cast<size_t>(s->max_states)
                                  : static_cast<size_t>(std::max(1.0, std::min(1.0, s->memory_fraction) * 4e7)),
                &progress, s->max_candidates >= 1 ? s->max_candidates : 1000000.0};
  // A pattern of n trials falls in C(n + k, k) ways over k functions (n + 1
  // for a binary response), each a move of the shift that the enumeration
  // and the network sampler build at once; they must fit in the memory
  // setting. (The Markov chain of a binary response never lists them.)
  if (p.functions > 1 || s->method != kExactMethodMcmc)
    for (int64_t n : p.trials) {
      const double ways = std::lgamma(static_cast<double>(n + p.functions) + 1) - std::lgamma(static_cast<double>(n) + 1) -
                          std::lgamma(static_cast<double>(p.functions) + 1);
      if (ways > std::log(static_cast<double>(limits.max_states))) return memory_limit(e);
    }
  // Distributions already built in this group, by their interest columns
  // (a test of a one-parameter effect and its estimate share one).
  // With BUILDSUBSETS a Monte Carlo analysis samples the joint distribution
  // of all the statistics of an EXACT statement once and takes each test's
  // and estimate's distribution as its subset.
  std::map<std::vector<int32_t>, Distribution> built;
  std::vector<int32_t> all;  // the statistics of the current request
  std::function<int32_t(const std::vector<int32_t>&, const Distribution**)> distribution_of;
  distribution_of = [&](const std::vector<int32_t>& columns, const Distribution** out) -> int32_t {
    auto it = built.find(columns);
    const bool subset = sampling && s->subsets && columns != all &&
                        std::all_of(columns.begin(), columns.end(), [&](int32_t v) {
                          return std::find(all.begin(), all.end(), v) != all.end();
                        });
    if (it == built.end() && subset) {
      const Distribution* joint = nullptr;
      const std::vector<int32_t> whole = all;
      if (const int32_t rc = distribution_of(whole, &joint); rc != 0) return rc;
      Distribution dist;
      const auto sliced = Clock::now();
      const bool found = slice_distribution(*joint, whole, columns, dist);
      add_time(7, sliced);
      if (!found)
        return fail(e, kExactBadData,
                    "The exact analysis stopped: no draw of the joint sample (BUILDSUBSETS) had the observed values of "
                    "the other statistics; a larger N= is needed.");
      it = built.emplace(columns, std::move(dist)).first;
    }
    if (it == built.end()) {
      Distribution dist;
      int32_t rc = 0;
      const Patterns* keys = nullptr;
      if (const int32_t made_rc = patterns_for(holds_count(columns), &keys); made_rc != 0) return made_rc;
      progress.begin(names_of(*d, columns));
      const auto built_from = Clock::now();
      if (s->method == kExactMethodNetworkMc) rc = network_sample(e, *keys, columns, limits, sampler, dist);
      else if (s->method == kExactMethodMcmc) rc = chain_sample(e, *keys, columns, limits, sampler, dist);
      else rc = conditional_distribution(e, *keys, columns, limits, dist);
      add_time(sampling ? 2 : 0, built_from);
      if (rc != 0) return rc;
      it = built.emplace(columns, std::move(dist)).first;
    }
    *out = &it->second;
    return 0;
  };
  // A Monte Carlo distribution without the observed statistic is named
  // once, when its first result is made.
  std::vector<std::vector<int32_t>> named_missed;
  auto name_missed = [&](const std::vector<int32_t>& columns, const Distribution& dist) {
    if (!observed_missed(dist) || !s->missed ||
        std::find(named_missed.begin(), named_missed.end(), columns) != named_missed.end())
      return;
    named_missed.push_back(columns);
    const std::string names = names_of(*d, columns);
    s->missed(s->context, names.data(), static_cast<int32_t>(names.size()),
              static_cast<int32_t>(std::min<int64_t>(dist.samples, std::numeric_limits<int32_t>::max())));
  };
  int32_t ordinal = 0;
  for (ExactRequest* q = r->first; q; q = q->next, ++ordinal) {
    if (q->index_count <= 0 || !q->indexes) continue;
    r->current = q;
    // Tests: each effect given the others, and with JOINT all of them.
    std::vector<std::vector<int32_t>> effects(static_cast<size_t>(std::max(q->effect_count, 0)));
    for (int32_t i = 0; i < q->index_count; ++i) {
      const int32_t f = q->index_effect ? q->index_effect[i] : 0;
      if (f >= 0 && f < q->effect_count && q->indexes[i] >= 0 && q->indexes[i] < coordinates)
        effects[static_cast<size_t>(f)].push_back(q->indexes[i]);
    }
    all.clear();
    for (const auto& v : effects) all.insert(all.end(), v.begin(), v.end());
    auto test_result = [&](const std::vector<int32_t>& columns, int32_t kind, const char* label, int32_t length) {
      const Distribution* found = nullptr;
      if (const int32_t rc = distribution_of(columns, &found); rc != 0) return rc;
      const Distribution& dist = *found;
      name_missed(columns, dist);
      ExactResult* x = add_result(e);
      if (!x) return fail(e, kExactMemoryLimit, "The exact analysis ran out of memory.");
      x->kind = kind;
      x->request = ordinal;
      x->label = copy_text(e, label, length);
      x->label_length = length;
      x->indexes = copy_ints(e, columns.data(), static_cast<int32_t>(columns.size()));
      x->index_count = static_cast<int32_t>(columns.size());
      const auto tested = Clock::now();
      x->test = make_test(e, dist, q->midp_factor[0]);
      add_time(5, tested);
      x->missing = dist.size() <= 1;
      return x->test ? 0 : fail(e, kExactMemoryLimit, "The exact analysis ran out of memory.");
    };
    if (!q->joint_only)
      for (int32_t f = 0; f < q->effect_count; ++f) {
        if (effects[static_cast<size_t>(f)].empty()) continue;
        const char* name = q->effect_names ? q->effect_names[f] : "";
        const int32_t length = q->effect_name_lengths ? q->effect_name_lengths[f] : 0;
        if (const int32_t rc = test_result(effects[static_cast<size_t>(f)], 2, name, length); rc != 0) return rc;
      }
    if (q->joint) {
      if (!all.empty())
        if (const int32_t rc = test_result(all, 3, "Joint", 5); rc != 0) return rc;
    }
    // Estimates: each parameter given all the others.
    if (q->estimate == 0) continue;
    for (int32_t i = 0; i < q->index_count; ++i) {
      const int32_t j = q->indexes[i];
      if (j < 0 || j >= coordinates) continue;
      const Distribution* found = nullptr;
      if (const int32_t rc = distribution_of({j}, &found); rc != 0) return rc;
      const Distribution& dist = *found;
      name_missed({j}, dist);
      ExactResult* x = add_result(e);
      if (!x) return fail(e, kExactMemoryLimit, "The exact analysis ran out of memory.");
      x->kind = 1;
      x->request = ordinal;
      const char* name = d->names ? d->names[j] : "";
      const int32_t length = d->name_lengths ? d->name_lengths[j] : 0;
      x->label = copy_text(e, name, length);
      x->label_length = length;
      x->indexes = copy_ints(e, &j, 1);
      x->index_count = 1;
      x->observed = observed_statistic(*d, j);
      x->missing = dist.size() <= 1;
      const auto estimated = Clock::now();
      x->estimates = make_estimate(e, *q, dist);
      add_time(6, estimated);
      x->estimate_count = x->estimates ? 1 : 0;
      if (!x->estimates) return fail(e, kExactMemoryLimit, "The exact analysis ran out of memory.");
    }
  }
  r->current = nullptr;
  if (sampling) e->carry_over = seed;
  if (e->name_estimates) e->name_estimates(e);
  return 0;
}

}  // namespace

// The distributions live on the C++ heap: when it runs out (an address-space
// limit reached before the memory setting) the analysis ends with the same
// memory message as when the setting is reached, and the tables built so far
// are released on the way out.
int32_t run_analysis(ExactEngine* e) {
  try {
    return analyse_group(e);
  } catch (const std::bad_alloc&) {
    return memory_limit(e);
  }
}

int32_t finish_group(ExactEngine* e) {
  if (e->requests && e->requests->results) e->requests->results->count = 0;
  return 0;
}

}  // namespace exact
