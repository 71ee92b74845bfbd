// Line-printer plots: axis scaling, the character grid with its frame and
// labels, symbol placement and pages of stacked plots.
#include "module/diagnostics/line_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "module/frame/host_access.h"
#include "platform/shown_text.h"

namespace {

constexpr double kRelTol = 1.053671212772351e-8;
constexpr double kSmallest = 2.2250738585072014e-305;
constexpr double kMantissaOffset = 1.110223024625157e-13;
const double kDefaultMultipliers[5] = {1, 2, 2.5, 5, 10};
// Steps of the search of positions per interval before it restarts.
constexpr int32_t kSearchSteps = 25;

// Working state of one scaling.
struct Scaling {
  double data_min = 0, data_max = 0;
  double tau = 0;
  double span = 0;
  double requested = 0;  // the caller's increment (absolute value)
  bool p_given = false, t_given = false, inc_given = false, forced = false;
  bool k1 = false, k2 = false, k4 = false, k8 = false;
  int32_t pmin = 1, q = 1;
  int32_t iteration = 0, limit = 10;
  // The refinement counter of the adaptive flag (-1: not running).
  int32_t counter = -1;
  // Positions per interval that the forced increment was last fitted to.
  int32_t interval_length = 0;
  // Search of positions per interval under a forced increment: the steps
  // taken, the candidate reached, and whether it restarted from q.
  bool search_started = false;
  int32_t search_index = 0, search_pos = 0;
  bool restarted = false;
  double best_ratio = -1;
  int32_t best_p = 0;
  bool best_restarted = false;
};

int32_t floor_int(double v) { return static_cast<int32_t>(std::floor(v)); }
int32_t ceil_int(double v) { return static_cast<int32_t>(std::ceil(v)); }

void advance_counter(Scaling* s) {
  if (s->counter >= 0) ++s->counter;
}

// x is a whole multiple of step within tol (never when there is no step).
bool whole_multiple(double x, double step, double tol) {
  if (!(step > 0)) return false;
  const double r = std::fmod(std::fabs(x), step);
  return r <= tol || step - r <= tol;
}

// The ends for a position count k: half a position inside the data at each
// end (none where a margin is switched off).
void refit(PlotAxis* a, Scaling* s, int32_t k) {
  const double unit = (s->data_max - s->data_min) / (k + 1);
  a->lo = s->data_min + ((a->flags & kAxisNoLowMargin) ? 0 : unit / 2 - s->tau);
  a->hi = s->data_max - ((a->flags & kAxisNoHighMargin) ? 0 : unit / 2 + s->tau);
  s->span = a->hi - a->lo;
}

// A finer mantissa than the table's when the table's overshoots u: a third,
// a half or a quarter step above the whole part, else the fewest decimals.
double finer_mantissa(double e, double u) {
  const double base = std::floor(e);
  const double first = base == 3 ? 1.0 / 3 : base == 6 ? 2.0 / 3 : 0;
  const double fractions[8] = {first, 0, 1, 0.5, 0.25, 0.75, 1.0 / 3, 2.0 / 3};
  double g = base + fractions[7];
  for (double f : fractions)
    if (e <= base + f && base + f <= u) {
      g = base + f;
      break;
    }
  for (int32_t i = 0; (g < e || g > u) && i <= 15; ++i) {
    const double scale = std::pow(10.0, i);
    g = std::ceil(e * scale) / scale;
  }
  return g;
}

void choose_nice_increment(PlotAxis* a, Scaling* s) {
  if (s->forced) {
    // A multiple d of the forced increment c that covers the span in the
    // intervals that fit, d dividing P (or a multiple of P) so that the
    // ticks of c fall on whole positions.
    const double c = s->requested;
    const int32_t P = std::max(1, a->per_interval);
    const int32_t b = std::max(1, a->positions / P);
    int32_t d = std::max(1, ceil_int(s->span / (c * b)));
    if (d <= P) {
      while (P % d != 0) ++d;
    } else {
      d = P * ceil_int(static_cast<double>(d) / P);
    }
    a->increment = c * d;
    if ((a->flags & kAxisNoLowMargin) && (a->flags & kAxisNoHighMargin) &&
        std::fmod(s->span, a->increment) > a->increment * kMantissaOffset)
      a->flags &= ~kAxisNoHighMargin;
    s->interval_length = P;
    advance_counter(s);
    return;
  }
  if (s->inc_given) a->flags &= ~(kAxisNoLowMargin | kAxisNoHighMargin);
  if (s->counter > 4) refit(a, s, a->positions);
  const int32_t T = std::max(1, a->intervals);
  if ((a->flags & kAxisNoLowMargin) && (a->flags & kAxisNoHighMargin)) {
    a->increment = s->span / T;
    advance_counter(s);
    return;
  }
  const double raw = s->span / T > 0 ? s->span / T : 1;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  const double e = raw / p - kMantissaOffset;
  double g = a->multipliers[a->multiplier_count - 1];
  for (int32_t i = 0; i < a->multiplier_count; ++i)
    if (a->multipliers[i] >= e) {
      g = a->multipliers[i];
      break;
    }
  // After four refinements the table's steps are relaxed.
  if (s->counter > 4 && T > 1) {
    const double u = T * e / (T - 1) - 0.01 * e;
    if (g > u) g = finer_mantissa(e, u);
  }
  if (a->flags & kAxisIntegerIncrement) {
    double inc = std::ceil(p * g - s->tau);
    if (inc > 1 && inc < 10 && p == 1)
      for (int32_t i = 0; i < a->multiplier_count; ++i)
        if (a->multipliers[i] >= inc && a->multipliers[i] == std::floor(a->multipliers[i])) {
          inc = a->multipliers[i];
          break;
        }
    a->increment = std::max(1.0, inc);
  } else {
    a->increment = p * g;
  }
  advance_counter(s);
}

void finish_axis_ticks(PlotAxis* a, Scaling* s) {
  advance_counter(s);
  const double inc = a->increment;
  double lo = std::floor((a->lo + s->tau) / inc) * inc;
  double hi = std::ceil((a->hi - s->tau) / inc) * inc;
  const int32_t N = a->positions;
  // Without a margin an end stays on the data unless the data end lies on
  // the grid of the requested increment.
  if ((a->flags & kAxisNoLowMargin) &&
      (s->restarted || !whole_multiple(s->data_min - lo, s->requested, s->tau))) {
    lo = s->data_min;
    const double unit = (s->data_max - s->data_min) / (N + 1);
    hi = s->data_min +
         std::ceil((s->data_max - ((a->flags & kAxisNoHighMargin) ? 0 : unit / 2 + s->tau) - s->data_min) / inc) * inc;
  }
  if ((a->flags & kAxisNoHighMargin) &&
      (s->restarted || !whole_multiple(hi - s->data_max, s->requested, s->tau))) {
    hi = s->data_max;
    const double unit = (s->data_max - s->data_min) / (N + 1);
    lo = (a->flags & kAxisNoLowMargin)
             ? s->data_min
             : s->data_max - std::ceil((s->data_max - (unit / 2 - s->tau + s->data_min)) / inc) * inc;
  }
  // Late in the refinement, ends with half an increment of room on both
  // sides are pulled in.
  if (s->counter > 5 && s->data_min > lo + inc / 2 && s->data_max < hi - inc / 2) {
    lo += inc / 2;
    hi -= inc / 2;
  }
  a->lo = lo;
  a->hi = hi;
  s->span = hi - lo;
}

bool candidate_fits(const PlotAxis* a, const Scaling* s, int32_t p) { return p >= s->pmin && p <= a->positions; }

void take_candidate(PlotAxis* a, Scaling* s, int32_t p) {
  a->per_interval = p;
  s->k4 = false;
  if (!s->t_given) s->k2 = false;
  s->k1 = true;
}

// Under a forced increment: how much of the axis the data cover, and the
// next positions per interval to try (P-1, P+1, P-2, P+2, ..., then once
// more around q), until the best one is taken back.
void search_positions_per_interval(PlotAxis* a, Scaling* s) {
  const int32_t N = a->positions;
  const int32_t T = a->intervals;
  const int32_t P = a->per_interval;
  const double r = (s->data_max - s->data_min) / (s->span / (T * P)) / N;
  if (s->iteration <= s->limit - 6) {
    if (r > s->best_ratio + kRelTol) {
      s->best_ratio = r;
      s->best_p = P;
      s->best_restarted = s->restarted;
    }
    if (!s->search_started) {
      s->search_started = true;
      s->search_pos = P;
      s->search_index = 0;
    }
    if (s->p_given || s->t_given || (!s->restarted && s->iteration >= s->limit - 8))
      s->search_index = std::max(s->search_index, kSearchSteps + 1);
    for (;;) {
      if (s->search_index > kSearchSteps) {
        if (s->restarted) {
          // Both searches done: back to the best, and settle.
          a->per_interval = s->best_p;
          s->restarted = s->best_restarted;
          s->iteration = s->limit - 6;
          s->k2 = s->k4 = false;
          s->k1 = true;
          return;
        }
        s->restarted = true;
        s->search_index = 0;
        s->search_pos = s->q;
        if (candidate_fits(a, s, s->q)) {
          take_candidate(a, s, s->q);
          return;
        }
        continue;
      }
      ++s->search_index;
      s->search_pos += (s->search_index % 2 != 0) ? -s->search_index : s->search_index;
      if (candidate_fits(a, s, s->search_pos)) {
        take_candidate(a, s, s->search_pos);
        return;
      }
    }
  }
  if (s->iteration <= s->limit - 2 && !(r > s->best_ratio + s->tau) &&
      (P != s->best_p || s->restarted != s->best_restarted)) {
    a->per_interval = s->best_p;
    s->restarted = s->best_restarted;
    s->k2 = s->k4 = false;
    s->k1 = true;
  }
}

}  // namespace

int32_t compute_axis_ticks(PlotAxis* a) {
  if (a->multipliers == nullptr || a->multiplier_count <= 0) {
    a->multipliers = kDefaultMultipliers;
    a->multiplier_count = 5;
  }
  if (a->lo > a->hi) std::swap(a->lo, a->hi);
  Scaling s{};
  s.limit = (a->flags & kAxisExtendedSearch) ? 13 : 10;
  s.forced = a->increment < 0;
  if (s.forced) {
    a->increment = -a->increment;
    s.limit = 20;
  }
  if (a->flags & kAxisAdaptive) s.counter = 0;
  // The constraints the caller gave (a widened range's increment is not one).
  const bool caller_increment = a->increment != 0;
  s.requested = a->increment;
  if (a->flags & kAxisIncludeZero) {
    a->lo = std::min(a->lo, 0.0);
    a->hi = std::max(a->hi, 0.0);
  }
  double d = a->hi - a->lo;
  if (std::fabs(d) <= kRelTol * std::max(std::fabs(a->lo), std::fabs(a->hi)) || std::fabs(d) <= kSmallest) {
    const double m = (a->lo + a->hi) / 2;
    double w = std::fabs(a->increment);
    if (w <= kSmallest) w = std::fabs(m);
    if (w <= kSmallest) w = 1;
    a->increment = w;
    a->lo = m - w;
    a->hi = m + w;
    d = a->hi - a->lo;
  }
  s.data_min = a->lo;
  s.data_max = a->hi;
  s.tau = kRelTol * d;
  int32_t& N = a->positions;
  int32_t& P = a->per_interval;
  int32_t& T = a->intervals;
  if (N == 0) {
    P = 1;
    T = 0;
    a->increment = a->unit = std::max(a->increment, d);
    a->lo = a->hi = (a->lo + a->hi) / 2;
    return 0;
  }
  const int32_t per_default = (a->flags & kAxisTenPerInterval) ? 10 : 5;
  if (N == 1 || T == 1 || std::abs(P) >= std::abs(N) || std::fabs(a->increment - d) <= s.tau) {
    T = 1;
    if (P > 0) P = std::min(std::abs(N), P);
    else if (N < 0) P = std::min(per_default, -N);
    else if (a->flags & kAxisExtendedSearch) P = 2 * N / 3 + 1;
    else P = N;
    a->increment = d;
    N = P;
    a->unit = d / P;
    return 0;
  }
  // The general case.
  s.p_given = P > 0;
  s.t_given = T > 0;
  s.inc_given = caller_increment;
  if (N < 0) {
    P = std::abs(P);
    if (P != 0) {
      if (T > 0) N = T * P;
      else if (a->increment > 0) N = P * ceil_int(d / a->increment);
    } else if (a->increment > 0) {
      N = std::max(-N, ceil_int(d / a->increment));
    }
    N = std::abs(N);
  }
  if (N < std::abs(P)) P = N;
  s.pmin = std::max(1, std::abs(P));
  if (T > 0 && N < T * s.pmin) T = 0, s.t_given = false;
  {
    const double h = d / (N + 1) / 2;
    a->lo += (a->flags & kAxisNoLowMargin) ? 0 : h - s.tau;
    a->hi -= (a->flags & kAxisNoHighMargin) ? 0 : h + s.tau;
    s.span = a->hi - a->lo;
  }
  if (a->increment > 0) {
    if ((N / s.pmin) * a->increment < s.span) {
      if (!s.forced) {
        a->increment = 0;
        s.inc_given = false;
        a->flags &= ~(kAxisNoLowMargin | kAxisNoHighMargin);
      }
    } else {
      // The increment covers the data by itself: it is a given one.
      s.forced = false;
      if (T > 0 && T * a->increment < s.span) T = 0, s.t_given = false;
    }
  }
  s.k1 = P > 0;
  s.k2 = T > 0;
  s.k4 = a->increment > 0 && !s.forced;
  s.q = s.pmin;
  if (((a->flags & kAxisDefaultPerInterval) || s.pmin < 2) && !s.p_given) s.q = std::min(per_default, N / 2);
  if (s.q < 2) s.q = 1;

  for (s.iteration = 0; s.iteration < s.limit; ++s.iteration) {
    if (s.k8) {
      N = P * T;
      a->unit = (a->hi - a->lo) / N;
      return 0;
    }
    if (s.k1 && s.k2 && s.k4) {
      refit(a, &s, T * P);
      finish_axis_ticks(a, &s);
      int32_t G = floor_int((s.span + s.tau) / a->increment);
      if (G < T || s.counter > 7) {
        if ((a->flags & kAxisSpreadIntervals) || s.t_given) {
          // Keep T: place the ends on the increment grid around the data.
          const double inc = a->increment;
          const int32_t H = floor_int((a->lo + s.tau) / inc), I = ceil_int((a->hi - s.tau) / inc), sp = T - G;
          if (H >= 1 && H <= sp) {
            a->lo = 0;
            a->hi = T * inc;
          } else if (I < 0 && sp >= -I) {
            a->lo = -T * inc;
            a->hi = 0;
          } else if (sp >= 0) {
            a->lo = (H - sp / 2) * inc;
            a->hi = (I + (sp + 1) / 2) * inc;
          } else {
            a->lo = (H + (-sp) / 2) * inc;
            a->hi = (I - (-sp - 1) / 2) * inc;
          }
          s.span = a->hi - a->lo;
          G = floor_int((s.tau + a->hi - a->lo) / inc);
        } else {
          T = std::max(1, G);
          if ((a->flags & kAxisExtendedSearch) && s.iteration < s.limit - 3 && !s.p_given) s.k1 = false;
        }
      } else if (G > T) {
        if (s.t_given && s.inc_given) {
          s.k2 = s.k4 = false;
          s.t_given = s.inc_given = false;
        } else {
          if (!s.t_given) s.k2 = false;
          if (!s.inc_given) s.k4 = false;
        }
      }
      if (s.forced) search_positions_per_interval(a, &s);
      if (G == T && s.k1 && s.k2 && s.k4) s.k8 = true;
      // Refining: an end a whole increment beyond the data is refitted.
      if (s.counter >= 0 &&
          (a->lo - s.data_min + a->increment <= s.tau || s.data_max + a->increment - a->hi <= s.tau)) {
        s.k8 = s.k4 = false;
        if (!s.t_given) s.k2 = false;
      }
    } else if (s.k1 && s.k2) {
      refit(a, &s, T * P);
      choose_nice_increment(a, &s);
      finish_axis_ticks(a, &s);
      if (s.span > T * a->increment + s.tau) {
        a->unit = s.span / (T * P);
        choose_nice_increment(a, &s);
      }
      s.k4 = true;
    } else if (s.k2) {
      if (s.forced) {
        // The positions per interval the forced increment was fitted to.
        if (s.k4 && N / T >= s.interval_length && s.interval_length >= s.pmin) {
          P = s.interval_length;
          s.k1 = true;
          continue;
        }
        s.k4 = false;
      }
      int32_t w = N / T;
      if (a->flags & kAxisExtendedSearch) {
        if (s.iteration < s.limit - 6 && ((T < 2 && (s.q + 2) / 3 < w) || (T < 3 && (s.q + 1) / 2 < w))) {
          P = w;
          if (!s.t_given) ++T;
          if (!s.inc_given) s.k4 = false;
          continue;
        }
        if (s.iteration < 4) {
          const int32_t A = std::min(N, s.q);
          const int32_t v = std::max(A, N / (T + 2));
          if (w >= (3 * A + 1) / 2 && v < w) w = (w + v) / 2;
        }
      }
      P = w;
      if (w < s.pmin) {
        T = std::max(1, N / s.pmin);
        s.t_given = false;
      } else {
        s.k1 = true;
      }
    } else if (s.k1) {
      T = std::max(1, N / P);
      s.k2 = true;
    } else if (s.k4) {
      refit(a, &s, N);
      finish_axis_ticks(a, &s);
      T = std::max(1, floor_int((s.span + s.tau) / a->increment));
      s.k2 = true;
    } else {
      T = std::max(1, N / s.q);
      P = s.q;
      a->unit = (s.data_max - s.data_min) / (s.q * T + 1);
      a->lo = s.data_min + ((a->flags & kAxisNoLowMargin) ? 0 : a->unit / 2 - s.tau);
      a->hi = s.data_max - ((a->flags & kAxisNoHighMargin) ? 0 : a->unit / 2 + s.tau);
      s.span = a->hi - a->lo;
      choose_nice_increment(a, &s);
      s.k4 = true;
    }
  }
  if (s.k8) {
    N = P * T;
    a->unit = (a->hi - a->lo) / N;
    return 0;
  }
  // Not settled: an even division of the current ends (of the data ends
  // when adaptive).
  const int32_t B = s.p_given ? s.pmin : std::min(N, 10);
  if (!s.t_given) T = std::max(1, N / std::max(1, B));
  P = std::max(1, N / T);
  if (a->flags & kAxisAdaptive) {
    a->lo = s.data_min;
    a->hi = s.data_max;
  }
  a->increment = (a->hi - a->lo) / T;
  N = P * T;
  a->unit = (a->hi - a->lo) / N;
  return (a->flags & kAxisAdaptive) ? 1 : -1;
}

void make_value_sequence(double start, double end, double step, bool covering, std::vector<double>* values) {
  if (std::fabs(step) <= kSmallest) step = 1;
  const double eps = kRelTol * step;
  int64_t n = covering ? static_cast<int64_t>(std::ceil((end - start) / step - kRelTol)) + 1
                       : static_cast<int64_t>(std::floor((end + eps - start) / step + kRelTol)) + 1;
  n = std::clamp<int64_t>(n, 1, 100000);
  double v = start;
  for (int64_t i = 0; i < n; ++i) {
    if (i > 0) v += step;
    if (std::fabs(v) < std::fabs(eps)) v = 0;
    const double whole = std::floor(v + 0.5);
    values->push_back(std::fabs(v - whole) <= std::fabs(eps) ? whole : v);
  }
}

namespace {

// A number in at most `width` characters, as short as it can be written
// exactly enough; exponent forms of small numbers are written as decimals.
std::string best_fit(double v, int32_t width) {
  char b[64];
  for (int32_t precision = 10; precision >= 1; --precision) {
    std::snprintf(b, sizeof b, "%.*g", precision, v);
    if (static_cast<int32_t>(std::strlen(b)) <= width) break;
  }
  std::string s = b;
  const size_t e = s.find('e');
  if (e != std::string::npos && s.compare(e, 2, "e-") == 0) {
    // "1e-05" as "0.00001" when it fits.
    for (int32_t dec = 1; dec <= 15; ++dec) {
      std::snprintf(b, sizeof b, "%.*f", dec, v);
      if (std::strtod(b, nullptr) == std::strtod(s.c_str(), nullptr) && static_cast<int32_t>(std::strlen(b)) <= width) {
        s = b;
        break;
      }
    }
  }
  return s;
}

bool plain_decimal(const std::string& s) { return s.find_first_not_of("-0123456789.") == std::string::npos; }

// Tick labels from lo to hi by the increment: best fit, then one common
// number of decimals when every label is a plain decimal and some have a
// fraction, unless that makes two neighbours equal.
std::vector<std::string> tick_labels(double lo, double hi, double increment, int32_t intervals) {
  std::vector<double> values;
  make_value_sequence(lo, hi, increment, false, &values);
  if (static_cast<int32_t>(values.size()) > intervals + 1) values.resize(static_cast<size_t>(intervals + 1));
  std::vector<std::string> labels;
  for (double v : values) labels.push_back(best_fit(v, 12));
  bool all_plain = true, some_fraction = false;
  int32_t integer_digits = 0, fraction_digits = 0;
  for (const auto& s : labels) {
    if (!plain_decimal(s)) {
      all_plain = false;
      break;
    }
    const size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    integer_digits = std::max(integer_digits, static_cast<int32_t>(whole.size()) - (whole[0] == '-' ? 1 : 0));
    if (dot != std::string::npos) {
      some_fraction = true;
      fraction_digits = std::max(fraction_digits, static_cast<int32_t>(s.size() - dot - 1));
    }
  }
  if (all_plain && some_fraction) {
    const int32_t dec = std::min(std::max(2, 5 - integer_digits), fraction_digits);
    std::vector<std::string> again;
    char b[64];
    for (double v : values) {
      std::snprintf(b, sizeof b, "%.*f", dec, v);
      again.emplace_back(b);
    }
    bool equal = false;
    for (size_t i = 1; i < again.size(); ++i) equal = equal || again[i] == again[i - 1];
    if (!equal) labels = again;
  }
  for (auto& s : labels)
    if (s == "-0" || s.find_first_not_of("-0.") == std::string::npos) s.erase(0, s[0] == '-' ? 1 : 0);
  return labels;
}

// The cell after a wide character: printed as nothing.
constexpr char32_t kWideTail = 0x110000;

// The characters of a UTF-8 text, read as the host reads them
// (platform/shown_text.h): a byte that starts no well-formed sequence is
// a Latin-1 character of its own.
std::vector<char32_t> decode_utf8(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0, bytes = 0; i < s.size(); i += bytes) out.push_back(character_at(s, i, &bytes));
  return out;
}

void append_utf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

int32_t columns_of(const std::vector<char32_t>& text) {
  int32_t n = 0;
  for (char32_t cp : text) n += character_columns(cp);
  return n;
}

// The leading characters of a text that fit in `room` columns.
std::vector<char32_t> cut_to_columns(const std::vector<char32_t>& text, int32_t room) {
  std::vector<char32_t> out;
  int32_t used = 0;
  for (char32_t cp : text) {
    if (used + character_columns(cp) > room) break;
    used += character_columns(cp);
    out.push_back(cp);
  }
  return out;
}

void put(PctPlot* p, int32_t row, int32_t col, char32_t ch) {
  if (row < 0 || row >= p->rows || col < 0 || col >= p->cols) return;
  p->grid[static_cast<size_t>(row) * static_cast<size_t>(p->stride) + static_cast<size_t>(col)] = ch;
}
char32_t at(const PctPlot* p, int32_t row, int32_t col) {
  if (row < 0 || row >= p->rows || col < 0 || col >= p->cols) return U' ';
  return p->grid[static_cast<size_t>(row) * static_cast<size_t>(p->stride) + static_cast<size_t>(col)];
}
// Writes the characters from column col on; a wide character takes two
// cells and is left out, with what follows, where it would cross the edge.
void put_chars(PctPlot* p, int32_t row, int32_t col, const std::vector<char32_t>& text) {
  for (char32_t cp : text) {
    const int32_t w = character_columns(cp);
    if (col + w > p->cols) return;
    put(p, row, col, cp);
    if (w == 2) put(p, row, col + 1, kWideTail);
    col += w;
  }
}
void put_text(PctPlot* p, int32_t row, int32_t col, const std::string& s) { put_chars(p, row, col, decode_utf8(s)); }

// Scales one axis: N from the length, the scaling, and the tick labels.
int32_t scale_axis(PctPlot::Axis* ax, PlotAxis* a) {
  a->flags |= kAxisExtendedSearch;
  if (a->positions == 0) a->positions = ax->length - 1;
  int32_t failures = 0, rounds = 0;
  const PlotAxis saved = *a;
  for (;;) {
    if (compute_axis_ticks(a) != 0 && ++failures >= 10) {
      host_issue_message(210, 25);
      return -2;
    }
    ax->labels = tick_labels(a->lo, a->hi, a->increment, a->intervals);
    int32_t f = 0;
    for (const auto& s : ax->labels) f = std::max(f, static_cast<int32_t>(s.size()));
    // Labels as wide as an interval: ask for a wider increment, a small
    // multiple of the chosen one that is still a nice number, and at least
    // room for a label and two blanks per interval.
    if ((a->flags & kAxisWidenForLabels) && f >= a->per_interval && ax->length >= 2 * f + 2 && ++rounds < 10) {
      double request = 0;
      if (std::fabs(a->increment - std::fabs(saved.increment)) > kRelTol * a->increment) {
        request = saved.increment < 0 ? saved.increment : 0;
      } else {
        const int32_t g = (f + a->per_interval) / std::max(1, a->per_interval);
        const double o = std::pow(10.0, std::ceil(std::log10(g * a->increment)));
        if (a->intervals / g > 2)
          for (int32_t j = g; j <= g + 3 && request == 0; ++j) {
            const double r = a->increment / o * j;
            for (int32_t i = 0; i < a->multiplier_count; ++i)
              if (std::fabs(r - a->multipliers[i]) <= kRelTol || std::fabs(r - 10 * a->multipliers[i]) <= kRelTol)
                request = a->increment * j;
          }
      }
      PlotAxis next = saved;
      if (request == 0 && saved.increment != 0) next.flags &= ~(kAxisNoLowMargin | kAxisNoHighMargin);
      next.increment = request;
      next.per_interval = -(f + 2);
      *a = next;
      continue;
    }
    break;
  }
  ax->label_step = std::max(1, a->per_interval);
  ax->tick_step = ax->label_step;
  ax->unit = a->unit > 0 ? a->unit : 1;
  ax->extent = 0;
  // Labels right-aligned: the widest decides the extent.
  for (const auto& s : ax->labels) ax->extent = std::max(ax->extent, static_cast<int32_t>(s.size()));
  return 0;
}

// Draws an axis: line, tick marks and labels; the vertical axis also fixes
// the left margin. Texts are placed by character and measured in columns.
void layout_axis(PctPlot* p, int32_t index, const PlotAxisLabels& labels, const PlotAxis& a) {
  PctPlot::Axis& ax = p->axis[index];
  const int32_t used = a.positions;
  ax.first_tick = std::max(0, (ax.length - used - 1) / 2);
  if ((a.flags & kAxisFirstTickNear) ||
      ((a.flags & kAxisFirstTickNearZero) && std::fabs(a.lo) <= kRelTol * ax.unit))
    ax.first_tick = std::min(ax.first_tick, 1);
  // Values are placed so that the low end falls on the first tick.
  ax.low = a.lo - ax.first_tick * ax.unit;
  const int32_t count = static_cast<int32_t>(ax.labels.size());
  const char32_t vline = static_cast<unsigned char>(p->frame[0]), hline = static_cast<unsigned char>(p->frame[1]),
                 tick = static_cast<unsigned char>(p->frame[6]);
  const std::vector<char32_t> title = decode_utf8(labels.title), second = decode_utf8(labels.second);
  if (index == 0) {
    PctPlot::Axis& h = p->axis[1];
    if (h.reserved == 0) {
      int32_t margin = ax.extent;
      if (a.flags & kAxisHasTitle) margin = std::max(margin, columns_of(title));
      margin += 2;
      if (a.flags & kAxisHasSecondText) {
        // The second text runs down the first column; a wide character
        // needs a second one.
        int32_t widest = 1;
        for (char32_t cp : second) widest = std::max(widest, character_columns(cp));
        margin += 2 + widest - 1;
      }
      h.reserved = margin;
    }
    p->origin_row = std::max(ax.reserved, 0) + ax.length - 1;
    p->origin_col = h.reserved;
    const int32_t col = p->origin_col - 1;
    for (int32_t r = 0; r < ax.length; ++r) put(p, p->origin_row - r, col, vline);
    for (int32_t k = 0; k < count; ++k) {
      const int32_t pos = ax.first_tick + k * ax.label_step;
      put(p, p->origin_row - pos, col, tick);
      const std::string& s = ax.labels[static_cast<size_t>(k)];
      put_text(p, p->origin_row - pos, col - 1 - static_cast<int32_t>(s.size()), s);
    }
    if ((a.flags & kAxisHasSecondText) && !second.empty()) {
      const int32_t start = std::max(0, (ax.length - static_cast<int32_t>(second.size())) / 2);
      for (size_t i = 0; i < second.size(); ++i)
        put_chars(p, p->origin_row - ax.length + 1 + start + static_cast<int32_t>(i), 0, {second[i]});
    }
    if ((a.flags & kAxisHasTitle) && !title.empty()) {
      int32_t row = p->origin_row - ax.length + 1;
      if (count > 1 && ax.label_step > 3) {
        row = p->origin_row - (ax.first_tick + (2 * count / 3) * ax.label_step + ax.label_step / 2);
      } else if (at(p, row, col) == tick) {
        row -= 1;
      }
      put_chars(p, row, col - 1 - columns_of(title), title);
    }
    return;
  }
  // Horizontal: the line below the plot area, labels under the ticks.
  const int32_t row = p->origin_row + 1;
  for (int32_t c = 0; c < ax.length; ++c) put(p, row, p->origin_col + c, hline);
  for (int32_t k = 0; k < count; ++k) put(p, row, p->origin_col + ax.first_tick + k * ax.label_step, tick);
  int32_t label_rows = 1;
  if (ax.label_step > ax.extent) {
    int32_t right_limit = p->cols;
    for (int32_t k = count - 1; k >= 0; --k) {
      const std::vector<char32_t> s = decode_utf8(ax.labels[static_cast<size_t>(k)]);
      const int32_t w = columns_of(s);
      const int32_t centre = p->origin_col + ax.first_tick + k * ax.label_step;
      const int32_t start = centre - (w - 1) / 2;
      if (start + w > right_limit) continue;
      put_chars(p, row + 1, start, s);
      right_limit = start - 1;
    }
  } else {
    // Stacked: one character per row under the tick; a wide character
    // does not fit its cell and is shown as "?".
    bool replaced = false;
    for (int32_t k = 0; k < count; ++k) {
      const std::vector<char32_t> s = decode_utf8(ax.labels[static_cast<size_t>(k)]);
      for (size_t i = 0; i < s.size(); ++i) {
        const char32_t cp = character_columns(s[i]) == 2 ? U'?' : s[i];
        replaced = replaced || cp != s[i];
        put(p, row + 1 + static_cast<int32_t>(i), p->origin_col + ax.first_tick + k * ax.label_step, cp);
      }
      label_rows = std::max(label_rows, static_cast<int32_t>(s.size()));
    }
    if (replaced) host_issue_message(210, 1400, count);
  }
  std::vector<char32_t> text = second;
  if (!second.empty() && !title.empty()) text.insert(text.end(), {U' ', U' ', U' '});
  text.insert(text.end(), title.begin(), title.end());
  if (!text.empty()) {
    const int32_t room = std::max(0, std::min(ax.length, p->cols - p->origin_col));
    text = cut_to_columns(text, room);
    const int32_t start = p->origin_col + (ax.length - columns_of(text)) / 2;
    put_chars(p, row + 1 + label_rows + 1, start, text);
  }
}

bool is_line(char32_t ch, const char* frame) {
  return ch != U' ' && (ch == static_cast<unsigned char>(frame[0]) || ch == static_cast<unsigned char>(frame[1]) ||
                        ch == static_cast<unsigned char>(frame[6]));
}

// The frame on the far sides and the corners where the lines meet.
void close_frame(PctPlot* p, bool box_horizontal, bool box_vertical) {
  const int32_t left = p->origin_col - 1, right = p->origin_col + p->axis[1].length;
  const int32_t bottom = p->origin_row + 1, top = p->origin_row - p->axis[0].length;
  if (box_horizontal)
    for (int32_t c = p->origin_col; c < right; ++c) put(p, top, c, at(p, bottom, c));
  if (box_vertical)
    for (int32_t r = top + 1; r < bottom; ++r) put(p, r, right, at(p, r, left));
  auto corner = [&](int32_t r, int32_t c, int32_t dr, int32_t dc, char ch) {
    if (is_line(at(p, r + dr, c), p->frame) && is_line(at(p, r, c + dc), p->frame))
      put(p, r, c, static_cast<unsigned char>(ch));
  };
  corner(bottom, left, -1, 1, p->frame[8]);
  corner(bottom, right, -1, -1, p->frame[10]);
  corner(top, left, 1, 1, p->frame[2]);
  corner(top, right, 1, -1, p->frame[4]);
}

// Columns [from, to) of a grid row as UTF-8, trailing blanks cut.
std::string row_text(const char32_t* row, int32_t from, int32_t to) {
  int32_t end = to;
  while (end > from && (row[end - 1] == U' ' || row[end - 1] == kWideTail)) --end;
  std::string out;
  for (int32_t c = from; c < end; ++c)
    if (row[c] != kWideTail) append_utf8(row[c], &out);
  return out;
}

bool blank_row(const char32_t* row, int32_t from, int32_t to) {
  for (int32_t c = from; c < to; ++c)
    if (row[c] != U' ') return false;
  return true;
}

// One direction of a layout moves to its next cell; true when it wrapped
// (the band or the page is full, or a 0 fraction ended the band).
bool advance_dimension(PctDimension* d) {
  const auto count = static_cast<int32_t>(d->fractions.size());
  const int32_t gap = d->multi ? d->gap : 0;
  d->index = (d->index + 1) % count;
  double f = d->fractions[static_cast<size_t>(d->index)];
  d->cumulative += f;
  bool wrapped = false;
  if (d->cumulative - 1 <= 1.110223024625157e-14 && f != 0) {
    d->cell_start = d->cell_start + d->cell_size + gap;
  } else {
    for (int32_t k = 0; k < count && d->fractions[static_cast<size_t>(d->index)] == 0; ++k)
      d->index = (d->index + 1) % count;
    f = d->fractions[static_cast<size_t>(d->index)];
    d->cumulative = f;
    d->cell_start = 0;
    wrapped = true;
  }
  d->cell_size = static_cast<int32_t>(std::floor(f * d->page_size - (1 - f) * gap + kMantissaOffset));
  return wrapped;
}

// The fractions of one direction, checked against the smallest cell.
void set_up_dimension(PctDimension* d, const std::vector<double>& given, int32_t page_size, int32_t gap,
                      int32_t minimum, char letter, const char* letters) {
  const bool percent = std::strchr(letters, '%') != nullptr, warn = std::strchr(letters, 'w') != nullptr,
             raise = std::strchr(letters, 'm') != nullptr;
  d->page_size = std::max(1, page_size);
  d->buffer_size = d->page_size;
  d->gap = gap;
  d->multi = false;
  const double m = static_cast<double>(minimum) / d->page_size;
  double floor_fraction = m > 0.5 ? 1 : m;
  if (m <= 0.5 && given.size() == 1) floor_fraction = 1.0 / std::floor(1 / m);
  const char letter_text[2] = {letter, 0};
  if (given.empty() || given[0] == 0) {
    d->fractions = {1};
    if (warn) host_issue_message(246, 103, letter_text);
    return;
  }
  d->fractions = given;
  for (size_t i = 0; i < d->fractions.size(); ++i) {
    double& f = d->fractions[i];
    if (std::fabs(f) <= 1.110223024625157e-14) f = 0;
    if (percent) {
      if (f > 1) f /= 100;
      else if (warn) host_issue_message(246, 102, letter_text, f, 100 * f);
    }
    // A 0 ends a band and is not a cell.
    if (raise && f != 0 && f < m) {
      if (warn) host_issue_message(246, 101, letter_text, 100 * f, 100 * floor_fraction, minimum);
      f = floor_fraction;
    }
    if (f <= 0.5 + 1.110223024625157e-14 && (i + 1 == d->fractions.size() || d->fractions[i + 1] != 0))
      d->multi = true;
  }
  for (double f : d->fractions)
    if (f > 1)
      d->buffer_size = std::max(
          d->buffer_size,
          static_cast<int32_t>(std::floor(d->page_size * f + 1.110223024625157e-13 - (1 - f) * (d->multi ? gap : 0))));
}

// A page of the layout: buffer and page within it.
char32_t* page_at(PctPageLayout* l, size_t buffer, int32_t page) {
  const size_t bytes = static_cast<size_t>(l->vertical.buffer_size) * static_cast<size_t>(l->horizontal.buffer_size);
  return l->buffers[buffer].data() + static_cast<size_t>(page) * bytes;
}

}  // namespace

void create_pct_plot(PctPageLayout* l, int32_t page_lines, int32_t line_width, int32_t option,
                     const std::vector<double>& vertical, const std::vector<double>& horizontal,
                     const char* letters) {
  *l = PctPageLayout{};
  // The gathered pages start on a page of their own.
  host_print_new_page(1);
  l->pages_per_buffer = 1;
  if (std::strchr(letters, 'o') != nullptr) {
    if (option < 0) {
      l->pages_per_buffer = std::max(1, -option);
    } else {
      l->pages_per_buffer = std::max(1, option >> 8);
      option &= 0xff;
    }
  }
  l->mode = option > 0 ? 1 : option < 0 ? -1 : 0;
  l->line_width = std::max(1, line_width);
  set_up_dimension(&l->vertical, vertical, page_lines, 2, 9, 'V', letters);
  set_up_dimension(&l->horizontal, horizontal, line_width, 4, 21, 'H', letters);
  l->active = l->vertical.multi || l->horizontal.multi || l->horizontal.buffer_size > l->line_width;
  int32_t units = 1;
  if (l->active && l->mode == 1) {
    // Pages needed for the plot count.
    PctPageLayout probe = *l;
    start_pct_page(&probe);
    units = 1;
    for (int32_t k = 1; k < option; ++k) units += advance_pct_cell(&probe) ? 1 : 0;
  }
  const size_t page = static_cast<size_t>(l->vertical.buffer_size) * static_cast<size_t>(l->horizontal.buffer_size);
  l->units = units;
  l->buffers.assign(1, std::vector<char32_t>(page * static_cast<size_t>(l->pages_per_buffer * units), U' '));
  start_pct_page(l);
}

void start_pct_page(PctPageLayout* l) {
  l->current_buffer = 0;
  l->current_page = 0;
  for (PctDimension* d : {&l->horizontal, &l->vertical}) {
    d->index = static_cast<int32_t>(d->fractions.size()) - 1;
    d->cumulative = 1.5;
    d->cell_size = d->cell_start = 0;
  }
  advance_pct_cell(l);
}

bool advance_pct_cell(PctPageLayout* l) {
  if (!advance_dimension(&l->horizontal)) return false;
  return advance_dimension(&l->vertical);
}

int32_t fill_pct_cycle(PctPageLayout* l) {
  if (!advance_pct_cell(l)) return 0;
  if (l->mode == 1) {
    // The next page unit of the fixed buffer.
    if (l->current_page + l->pages_per_buffer >= l->pages_per_buffer * l->units) return -1;
    l->current_page += l->pages_per_buffer;
  } else if (l->mode == -1) {
    // The next buffer of the chain, made when the chain ends here.
    ++l->current_buffer;
    if (l->current_buffer == l->buffers.size()) l->buffers.emplace_back(l->buffers[0].size(), U' ');
  } else if (l->holds_output) {
    print_pct_grid_line(l, page_at(l, 0, 0), l->pages_per_buffer, l->vertical.buffer_size,
                        l->horizontal.buffer_size, std::min(l->horizontal.buffer_size, l->line_width));
  }
  return 0;
}

void print_pct_grid_line(PctPageLayout* l, const char32_t* pages, int32_t count, int32_t lines, int32_t page_width,
                         int32_t width) {
  const size_t page_cells = static_cast<size_t>(lines) * static_cast<size_t>(page_width);
  if (blank_row(pages, 0, static_cast<int32_t>(page_cells * static_cast<size_t>(count)))) return;
  width = std::max(1, width);
  const int32_t strips = (page_width + width - 1) / width;
  for (int32_t s = 0; s < strips; ++s) {
    const int32_t from = s * width, to = std::min(page_width, from + width);
    bool printed = false;
    // Line r of every page of the buffer in turn.
    for (int32_t r = 0; r < lines; ++r)
      for (int32_t k = 0; k < count; ++k) {
        const char32_t* row = pages + static_cast<size_t>(k) * page_cells + static_cast<size_t>(r) * static_cast<size_t>(page_width);
        if (!printed && blank_row(row, from, to)) {
          if (r == lines - 1 && k == count - 1) l->printed.emplace_back(" ");
          continue;
        }
        printed = true;
        const std::string text = row_text(row, from, to);
        l->printed.push_back(text.empty() ? std::string() : " " + text);
      }
    // Each strip, and after the last strip the page, ends its listing page.
    l->printed.emplace_back(kPctPageBreak);
  }
}

void flush_pct_plot(PctPageLayout* l) {
  if (l->holds_output) {
    if (l->active) {
      const int32_t width = std::min(l->horizontal.buffer_size, l->line_width);
      for (size_t b = 0; b < l->buffers.size(); ++b)
        for (int32_t u = 0; u < l->units; ++u)
          print_pct_grid_line(l, page_at(l, b, u * l->pages_per_buffer), l->pages_per_buffer, l->vertical.buffer_size,
                              l->horizontal.buffer_size, width);
    }
  }
  if (l->active) {
    l->holds_output = false;
    for (auto& buffer : l->buffers) std::fill(buffer.begin(), buffer.end(), U' ');
  }
  start_pct_page(l);
}

int32_t setup_pct_plot_grid(PctPlot* p, PctPageLayout* layout, int32_t page_lines, int32_t line_width,
                            const PlotAxisLabels& hlabels, PlotAxis* haxis, const PlotAxisLabels& vlabels,
                            PlotAxis* vaxis) {
  char option[64] = {};
  int64_t length = 0;
  std::memset(p->frame, ' ', sizeof p->frame);
  if (host_get_option_text("FORMCHAR", 8, option, sizeof option - 1, &length) == 0)
    std::memcpy(p->frame, option, static_cast<size_t>(std::clamp<int64_t>(length, 0, 12)));
  PctPlot::Axis& v = p->axis[0];
  PctPlot::Axis& h = p->axis[1];
  const bool shared = layout != nullptr && layout->active;
  // Geometry: the cell of the page, or a grid of its own on a new page.
  if (!shared) host_print_new_page(0);
  const int32_t lines = shared ? layout->vertical.cell_size : page_lines;
  v.total = lines - 2;
  if (vlabels.title.empty() && !(vaxis->flags & (kAxisOppositeSide | kAxisBox))) v.reserved = -1;
  else v.reserved = 1;
  v.length = v.total - 2 - std::max(v.reserved, 0) - (v.total > 15 ? 2 : 1);
  h.total = shared ? layout->horizontal.cell_size : line_width;
  if (v.length < 2 || h.total < 8) return -1;
  p->rows = v.total;
  p->cols = h.total;
  if (shared) {
    p->stride = layout->horizontal.buffer_size;
    char32_t* page = page_at(layout, layout->current_buffer, layout->current_page);
    p->grid = page + static_cast<size_t>(layout->vertical.cell_start) * static_cast<size_t>(p->stride) +
              static_cast<size_t>(layout->horizontal.cell_start);
    if (layout->vertical.cell_start + p->rows > layout->vertical.buffer_size) {
      host_internal_error("PGRAFI: zpct memory shortage error");
      return -1;
    }
    layout->holds_output = true;
    haxis->flags |= kAxisSharedPage;
  } else {
    p->stride = h.total;
    p->own.assign(static_cast<size_t>(p->rows) * static_cast<size_t>(p->stride), U' ');
    p->grid = p->own.data();
  }
  haxis->flags |= kAxisWidenForLabels;
  if (!hlabels.title.empty()) haxis->flags |= kAxisHasTitle;
  if (!hlabels.second.empty()) haxis->flags |= kAxisHasSecondText;
  if (!vlabels.title.empty()) vaxis->flags |= kAxisHasTitle;
  if (!vlabels.second.empty()) vaxis->flags |= kAxisHasSecondText;
  // Vertical axis first: its labels fix the left margin.
  const bool box_vertical = (vaxis->flags & kAxisBox) != 0;
  vaxis->flags &= ~kAxisBox;
  if (std::isfinite(vaxis->lo)) {
    v.shown = true;
    if (scale_axis(&v, vaxis) != 0) return -1;
    layout_axis(p, 0, vlabels, *vaxis);
  }
  if (h.reserved <= 0) h.reserved = 15;
  h.length = h.total - h.reserved - (box_vertical ? 1 : 0);
  if (h.length < 2) return -1;
  if (std::isfinite(haxis->lo)) {
    h.shown = true;
    if (scale_axis(&h, haxis) != 0) return -1;
    layout_axis(p, 1, hlabels, *haxis);
  }
  close_frame(p, (haxis->flags & kAxisBox) != 0, box_vertical);
  return 0;
}

void plot_pct_point(PctPlot* p, double x, double y, char symbol) {
  const PctPlot::Axis& h = p->axis[1];
  const PctPlot::Axis& v = p->axis[0];
  const double cx = std::floor((x - h.low) / h.unit + 0.5000000105367122);
  const double ry = std::floor((y - v.low) / v.unit + 0.5000000105367122);
  if (!std::isfinite(cx) || !std::isfinite(ry)) return;
  const auto column = static_cast<int32_t>(std::clamp(cx, 0.0, static_cast<double>(h.length - 1)));
  const auto row = static_cast<int32_t>(std::clamp(ry, 0.0, static_cast<double>(v.length - 1)));
  if (at(p, p->origin_row - row, p->origin_col + column) == U' ')
    put(p, p->origin_row - row, p->origin_col + column, static_cast<unsigned char>(symbol));
}

std::vector<std::string> pct_plot_lines(const PctPlot& p) {
  std::vector<std::string> out;
  for (int32_t r = 0; r < p.rows; ++r) {
    const char32_t* row = p.grid + static_cast<size_t>(r) * static_cast<size_t>(p.stride);
    const std::string line = row_text(row, 0, p.cols);
    if (out.empty() && line.empty()) continue;
    out.push_back(line.empty() ? "" : " " + line);
  }
  // Trailing blank lines are not printed.
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string pct_grid_row(const PctPlot& p, int32_t row) {
  std::string out;
  if (row < 0 || row >= p.rows) return out;
  const char32_t* r = p.grid + static_cast<size_t>(row) * static_cast<size_t>(p.stride);
  for (int32_t c = 0; c < p.cols; ++c)
    if (r[c] != kWideTail) append_utf8(r[c], &out);
  return out;
}
