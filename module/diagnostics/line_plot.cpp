// Line-printer plots: axis scaling, the character grid with its frame and
// labels, symbol placement and pages of stacked plots.
#include "module/diagnostics/line_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "module/frame/host_access.h"

namespace {

constexpr double kRelTol = 1.053671212772351e-8;
constexpr double kSmallest = 2.2250738585072014e-305;
constexpr double kMantissaOffset = 1.110223024625157e-13;
const double kDefaultMultipliers[5] = {1, 2, 2.5, 5, 10};

// Working state of one scaling.
struct Scaling {
  double data_min, data_max;
  double tau;
  double span;
  bool p_given, t_given, inc_given, forced;
  bool k1 = false, k2 = false, k4 = false, k8 = false;
  int32_t pmin = 1, q = 1;
  int32_t iteration = 0;
};

int32_t floor_int(double v) { return static_cast<int32_t>(std::floor(v)); }
int32_t ceil_int(double v) { return static_cast<int32_t>(std::ceil(v)); }

// The ends for a position count k: half a position inside the data at each
// end (none where a margin is switched off).
void refit(PlotAxis* a, Scaling* s, int32_t k) {
  const double unit = (s->data_max - s->data_min) / (k + 1);
  a->lo = s->data_min + ((a->flags & kAxisNoLowMargin) ? 0 : unit / 2 - s->tau);
  a->hi = s->data_max - ((a->flags & kAxisNoHighMargin) ? 0 : unit / 2 + s->tau);
  s->span = a->hi - a->lo;
}

void choose_nice_increment(PlotAxis* a, Scaling* s) {
  if (s->forced) {
    // A whole multiple of the forced increment c.
    const double c = std::fabs(a->increment);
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
    return;
  }
  if (s->inc_given) a->flags &= ~(kAxisNoLowMargin | kAxisNoHighMargin);
  const int32_t T = std::max(1, a->intervals);
  if ((a->flags & kAxisNoLowMargin) && (a->flags & kAxisNoHighMargin)) {
    a->increment = s->span / T;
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
}

void finish_axis_ticks(PlotAxis* a, Scaling* s) {
  const double inc = a->increment;
  a->lo = std::floor((a->lo + s->tau) / inc) * inc;
  a->hi = std::ceil((a->hi - s->tau) / inc) * inc;
  s->span = a->hi - a->lo;
}

}  // namespace

int32_t compute_axis_ticks(PlotAxis* a) {
  if (a->multipliers == nullptr || a->multiplier_count <= 0) {
    a->multipliers = kDefaultMultipliers;
    a->multiplier_count = 5;
  }
  if (a->lo > a->hi) std::swap(a->lo, a->hi);
  Scaling s{};
  int32_t limit = (a->flags & kAxisExtendedSearch) ? 13 : 10;
  s.forced = a->increment < 0;
  if (s.forced) {
    a->increment = -a->increment;
    limit = 20;
  }
  // The constraints the caller gave (a widened range's increment is not one).
  const bool caller_increment = a->increment != 0;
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

  for (s.iteration = 0; s.iteration < limit; ++s.iteration) {
    if (s.k8) {
      N = P * T;
      a->unit = (a->hi - a->lo) / N;
      return 0;
    }
    if (s.k1 && s.k2 && s.k4) {
      refit(a, &s, T * P);
      finish_axis_ticks(a, &s);
      int32_t G = floor_int((s.span + s.tau) / a->increment);
      if (G < T) {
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
          T = G;
          if ((a->flags & kAxisExtendedSearch) && s.iteration < limit - 3 && !s.p_given) s.k1 = false;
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
      if (G == T && s.k1 && s.k2 && s.k4) s.k8 = true;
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
      int32_t w = N / T;
      if (a->flags & kAxisExtendedSearch) {
        if (s.iteration < limit - 6 && ((T < 2 && (s.q + 2) / 3 < w) || (T < 3 && (s.q + 1) / 2 < w))) {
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
        T = N / s.pmin;
        s.t_given = false;
      } else {
        s.k1 = true;
      }
    } else if (s.k1) {
      T = N / P;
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
  // Not settled: an even division of the current ends.
  const int32_t B = s.p_given ? s.pmin : std::min(N, 10);
  if (!s.t_given) T = std::max(1, N / std::max(1, B));
  P = std::max(1, N / T);
  a->increment = (a->hi - a->lo) / T;
  N = P * T;
  a->unit = (a->hi - a->lo) / N;
  return -1;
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

void put(PctPlot* p, int32_t row, int32_t col, char ch) {
  if (row < 0 || row >= p->rows || col < 0 || col >= p->stride) return;
  p->grid[static_cast<size_t>(row) * static_cast<size_t>(p->stride) + static_cast<size_t>(col)] = ch;
}
char at(const PctPlot* p, int32_t row, int32_t col) {
  if (row < 0 || row >= p->rows || col < 0 || col >= p->stride) return ' ';
  return p->grid[static_cast<size_t>(row) * static_cast<size_t>(p->stride) + static_cast<size_t>(col)];
}
void put_text(PctPlot* p, int32_t row, int32_t col, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) put(p, row, col + static_cast<int32_t>(i), s[i]);
}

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
// the left margin.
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
  const char vline = p->frame[0], hline = p->frame[1], tick = p->frame[6];
  if (index == 0) {
    PctPlot::Axis& h = p->axis[1];
    if (h.reserved == 0) {
      int32_t margin = ax.extent;
      if (a.flags & kAxisHasTitle) margin = std::max(margin, static_cast<int32_t>(labels.title.size()));
      margin += 2;
      if (a.flags & kAxisHasSecondText) margin += 2;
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
    if ((a.flags & kAxisHasSecondText) && !labels.second.empty()) {
      const int32_t start = std::max(0, (ax.length - static_cast<int32_t>(labels.second.size())) / 2);
      for (size_t i = 0; i < labels.second.size(); ++i)
        put(p, p->origin_row - ax.length + 1 + start + static_cast<int32_t>(i), 0, labels.second[i]);
    }
    if ((a.flags & kAxisHasTitle) && !labels.title.empty()) {
      int32_t row = p->origin_row - ax.length + 1;
      if (count > 1 && ax.label_step > 3) {
        row = p->origin_row - (ax.first_tick + (2 * count / 3) * ax.label_step + ax.label_step / 2);
      } else if (at(p, row, col) == tick) {
        row -= 1;
      }
      put_text(p, row, col - 1 - static_cast<int32_t>(labels.title.size()), labels.title);
    }
    return;
  }
  // Horizontal: the line below the plot area, labels under the ticks.
  const int32_t row = p->origin_row + 1;
  for (int32_t c = 0; c < ax.length; ++c) put(p, row, p->origin_col + c, hline);
  for (int32_t k = 0; k < count; ++k) put(p, row, p->origin_col + ax.first_tick + k * ax.label_step, tick);
  int32_t label_rows = 1;
  if (ax.label_step > ax.extent) {
    int32_t right_limit = p->stride;
    for (int32_t k = count - 1; k >= 0; --k) {
      const std::string& s = ax.labels[static_cast<size_t>(k)];
      const int32_t centre = p->origin_col + ax.first_tick + k * ax.label_step;
      int32_t start = centre - (static_cast<int32_t>(s.size()) - 1) / 2;
      if (start + static_cast<int32_t>(s.size()) > right_limit) continue;
      put_text(p, row + 1, start, s);
      right_limit = start - 1;
    }
  } else {
    // Stacked: one character per row under the tick.
    for (int32_t k = 0; k < count; ++k) {
      const std::string& s = ax.labels[static_cast<size_t>(k)];
      for (size_t i = 0; i < s.size(); ++i)
        put(p, row + 1 + static_cast<int32_t>(i), p->origin_col + ax.first_tick + k * ax.label_step, s[i]);
      label_rows = std::max(label_rows, static_cast<int32_t>(s.size()));
    }
  }
  std::string title = labels.second;
  if (!labels.second.empty() && !labels.title.empty()) title += "   ";
  title += labels.title;
  if (!title.empty()) {
    const int32_t room = std::max(0, std::min(ax.length, p->stride - p->origin_col));
    if (static_cast<int32_t>(title.size()) > room) title.resize(static_cast<size_t>(room));
    const int32_t start = p->origin_col + (ax.length - static_cast<int32_t>(title.size())) / 2;
    put_text(p, row + 1 + label_rows + 1, start, title);
  }
}

bool is_line(char ch, const char* frame) { return ch != ' ' && (ch == frame[0] || ch == frame[1] || ch == frame[6]); }

// The frame on the far sides and the corners where the lines meet.
void close_frame(PctPlot* p, bool box_horizontal, bool box_vertical) {
  const int32_t left = p->origin_col - 1, right = p->origin_col + p->axis[1].length;
  const int32_t bottom = p->origin_row + 1, top = p->origin_row - p->axis[0].length;
  if (box_horizontal)
    for (int32_t c = p->origin_col; c < right; ++c) put(p, top, c, at(p, bottom, c));
  if (box_vertical)
    for (int32_t r = top + 1; r < bottom; ++r) put(p, r, right, at(p, r, left));
  auto corner = [&](int32_t r, int32_t c, int32_t dr, int32_t dc, char ch) {
    if (is_line(at(p, r + dr, c), p->frame) && is_line(at(p, r, c + dc), p->frame)) put(p, r, c, ch);
  };
  corner(bottom, left, -1, 1, p->frame[8]);
  corner(bottom, right, -1, -1, p->frame[10]);
  corner(top, left, 1, 1, p->frame[2]);
  corner(top, right, 1, -1, p->frame[4]);
}

std::vector<std::string> grid_lines(const char* grid, int32_t rows, int32_t stride) {
  std::vector<std::string> out;
  int32_t last = -1;
  for (int32_t r = 0; r < rows; ++r) {
    std::string line(grid + static_cast<size_t>(r) * static_cast<size_t>(stride), static_cast<size_t>(stride));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) last = r;
    if (out.empty() && line.empty()) continue;
    out.push_back(line.empty() ? "" : " " + line);
  }
  // Trailing blank lines are not printed.
  while (!out.empty() && out.back().empty()) out.pop_back();
  (void)last;
  return out;
}

}  // namespace

void create_pct_page(PctPage* page, int32_t lines, int32_t width, int32_t k) {
  page->lines = std::max(1, lines);
  page->width = std::max(1, width);
  page->cells = std::max(1, k);
  // Cells of 1/k of the page, two lines apart.
  const double f = 1.0 / page->cells;
  page->cell_height = static_cast<int32_t>(std::floor(f * page->lines - (1 - f) * 2 + kMantissaOffset));
  page->next_cell = 0;
  page->holds_output = false;
  page->buffer.assign(static_cast<size_t>(page->lines) * static_cast<size_t>(page->width), ' ');
}

int32_t setup_pct_plot_grid(PctPlot* p, PctPage* page, int32_t page_lines, int32_t line_width,
                            const PlotAxisLabels& hlabels, PlotAxis* haxis, const PlotAxisLabels& vlabels,
                            PlotAxis* vaxis) {
  char option[64] = {};
  int64_t length = 0;
  std::memset(p->frame, ' ', sizeof p->frame);
  if (host_get_option_text("FORMCHAR", 8, option, sizeof option - 1, &length) == 0)
    std::memcpy(p->frame, option, static_cast<size_t>(std::clamp<int64_t>(length, 0, 12)));
  PctPlot::Axis& v = p->axis[0];
  PctPlot::Axis& h = p->axis[1];
  // Geometry: the cell of the page, or a grid of its own.
  const int32_t lines = page ? page->cell_height : page_lines;
  v.total = lines - 2;
  if (vlabels.title.empty() && !(vaxis->flags & (kAxisOppositeSide | kAxisBox))) v.reserved = -1;
  else v.reserved = 1;
  v.length = v.total - 2 - std::max(v.reserved, 0) - (v.total > 15 ? 2 : 1);
  h.total = page ? page->width : line_width;
  if (v.length < 2 || h.total < 8) return -1;
  p->rows = v.total;
  p->stride = h.total;
  if (page) {
    if (page->next_cell >= page->cells) return -1;
    const int32_t top = page->next_cell * (page->cell_height + 2);
    p->grid = page->buffer.data() + static_cast<size_t>(top) * static_cast<size_t>(page->width);
    ++page->next_cell;
    page->holds_output = true;
    haxis->flags |= kAxisSharedPage;
  } else {
    p->own.assign(static_cast<size_t>(p->rows) * static_cast<size_t>(p->stride), ' ');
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
  if (at(p, p->origin_row - row, p->origin_col + column) == ' ') put(p, p->origin_row - row, p->origin_col + column, symbol);
}

std::vector<std::string> pct_plot_lines(const PctPlot& p) { return grid_lines(p.grid, p.rows, p.stride); }

std::vector<std::string> flush_pct_page(PctPage* page) {
  std::vector<std::string> out;
  if (page->holds_output) out = grid_lines(page->buffer.data(), page->lines, page->width);
  std::fill(page->buffer.begin(), page->buffer.end(), ' ');
  page->next_cell = 0;
  page->holds_output = false;
  return out;
}
