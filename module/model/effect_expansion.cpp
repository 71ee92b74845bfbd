// Per-BY-group expansion of the constructed effects and their value vectors:
// the passes over the group's observations that gather percentiles, moment
// sums and lag tables; the union levels of multimember effects; the knots
// and basis sizes of splines; polynomial centres and scales; then, per
// observation, the value vector of each effect that the design row crosses
// into its columns.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/model/avl_tree.h"
#include "module/model/coding.h"
#include "module/model/constructed_effects.h"
#include "module/model/design_row.h"
#include "module/model/naming_support.h"
#include "module/model/spline_options.h"
#include "module/numeric/bspline.h"
#include "module/numeric/expow.h"

namespace {

// Sizes the constructed effects of a BY group and then fills their columns one observation at a
// time. expand_constructed_effects reads the observations in separate passes, stores knots,
// centres, scales, level maps and lag tables in the design records, and allocates the value
// vectors. compute_effect_vector works from those records and from the current numeric values and
// level indexes, so it needs a successful expansion first. Effects that are single columns of one
// statement share the vector of their master effect, and its computed mark saves doing the work
// again. A status of 0 means success; any other value ends the expansion.
constexpr int32_t kCatalogue = 174;
// About 500 times the spacing of doubles at 1. It is the tolerance for whole ranks in
// percentile_knot and the first step tried in boundary_point.
constexpr double kFuzz = 1.110223024625157e-13;
// The values of SplineOptions::knot_method. With kList the list has just the interior knots; with
// kListWithBoundary it is the complete knot vector.
enum : uint8_t { kEqual = 1, kMultiscale = 2, kList = 3, kRangeFractions = 4, kPercentiles = 5, kListWithBoundary = 6 };

// Infinities count as missing too, not just NaN-coded missing values.
bool missing(double x) { return !std::isfinite(x); }
bool present(double x) { return std::isfinite(x); }

template <typename T>
T* take(DesignObject* design, int64_t count) {
  // Gives null for a count of 0, so callers that need an address ask for at least 1. The memory
  // belongs to the design and is not freed here.
  return count > 0 ? static_cast<T*>(design_alloc(design, checked_bytes(count, sizeof(T)), true)) : nullptr;
}

const DesignVariable& other(const DesignSpec* spec, int32_t k) { return spec->others[k]; }

// (x - knot)^p when x > knot, else 0.
double truncated_power(double x, double knot, int32_t p) {
  // Written as a negated test so that a NaN in x gives 0 as well.
  if (!(x > knot)) return 0.0;
  uint32_t status = 0;
  return compute_power_with_status(x - knot, p, &status);
}

}  // namespace

// Sorted values (and floored frequencies) of one percentile variable.
struct PercentileData {
  std::vector<int32_t> position;               // per other variable, -1 when none
  // One list per gathered variable, of value and frequency pairs; position says which list belongs
  // to a variable.
  std::vector<std::vector<std::pair<double, double>>> sorted;
  // usable counts observations and total_frequency adds up their floored frequencies; percentiles
  // are ranked against the second when there is a frequency variable.
  double usable = 0;
  double total_frequency = 0;
  bool has_frequency = false;
};

namespace {

// Observation reading through the design's callbacks.
struct Reader {
  DesignObject* design;
  std::vector<double> responses;
  double weight = 1, frequency = 1;
  // Building a Reader starts the observations from the beginning, so each pass makes a new one.
  // The response buffer has at least one element even without responses.
  explicit Reader(DesignObject* d) : design(d), responses(static_cast<size_t>(std::max(d->response_count, 1))) {
    design->start_callback(design);
  }
  bool next(int32_t* flags) {
    if (design->next_callback(design) == 0) return false;
    // Set back before each observation, so that a design without weight or frequency works with 1.
    weight = 1;
    frequency = 1;
    *flags = map_observation_levels(design, responses.data(), &weight, &frequency);
    return true;
  }
};

// The name of the EFFECT statement an effect comes from (a split member's
// own name is that of its column block).
const char* statement_name(const DesignEffect& e) { return e.group_name != nullptr ? e.group_name : e.name; }
int32_t statement_name_length(const DesignEffect& e) {
  return e.group_name != nullptr ? e.group_name_length : e.name_length;
}

// The group of the current observation's WITHIN levels among the sorted
// keys of a lag group record; -1 when a level is absent or the combination
// was not seen.
int32_t find_lag_group_keys(const DesignObject* design, const LagOptions* lag, const int32_t* keys, int32_t count) {
  // Binary search over count keys of w levels each. The keys must be in ascending lexicographic
  // order, which build_keyed_lag_tables gets from its std::set.
  const int32_t w = lag->within_count;
  for (int32_t j = 0; j < w; ++j)
    if (design->level_indexes[lag->within[j]] < 0) return -1;
  // Sign of (group key k) - (the observation's levels), lexicographically.
  auto compare = [&](int32_t k) {
    const int32_t* key = keys + static_cast<int64_t>(k) * w;
    for (int32_t j = 0; j < w; ++j) {
      const int32_t level = design->level_indexes[lag->within[j]];
      if (key[j] != level) return key[j] < level ? -1 : 1;
    }
    return 0;
  };
  int32_t lo = 0, hi = count;
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    // lo ends at the first key that is not below the observation's levels, so one more comparison
    // decides. Among (0,1), (1,0), (1,2), the levels (1,0) are found at 1, while (1,1) ends at 2
    // and gives -1.
    if (compare(mid) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo < count && compare(lo) == 0 ? lo : -1;
}

// p is a fraction, not a percentage, and W the total it refers to. x must be sorted by value.
double percentile_knot(const std::vector<std::pair<double, double>>& x, double p, double W, bool has_frequency) {
  const double t = p * W;
  // The small addition keeps a product such as 2.9999999999999996 from being floored to 2.
  const double k = std::floor(t + kFuzz);
  const bool integral = std::fabs(t - k) <= kFuzz;
  const int64_t N = static_cast<int64_t>(x.size());
  if (N == 0) return missing_dot();
  if (!has_frequency) {
    const int64_t ki = static_cast<int64_t>(k);
    // Ranks below the first or at the last value and beyond give the smallest or largest value,
    // which also keeps the two indexes below in range.
    if (ki - 1 < 0) return x[0].first;
    if (ki >= N) return x[static_cast<size_t>(N - 1)].first;
    // On a whole rank the two neighbouring values are averaged, otherwise the next value is taken.
    // For 10, 20, 30, 40, p = 0.5 has rank 2 and gives 25; p = 0.3 has rank 1.2 and gives 20.
    return integral ? (x[static_cast<size_t>(ki - 1)].first + x[static_cast<size_t>(ki)].first) / 2
                    : x[static_cast<size_t>(ki)].first;
  }
  double running = 0, current = missing_dot(), previous = missing_dot(), current_frequency = 0;
  size_t i = 0;
  while (running < k && i < x.size()) {
    previous = current;
    current = x[i].first;
    current_frequency = x[i].second;
    running += x[i].second;
    ++i;
  }
  const double w = missing(previous) || current_frequency > 1 ? current : previous;
  return integral ? (w + current) / 2 : current;
}

// Appends the interior knots of one variable to out. A result of 1 means that they could not be
// placed, and the callers give up the effect.
int32_t interior_knots(DesignEffect* e, const SplineOptions* o, const DesignSpec* spec, int32_t variable,
                       double min, double max, int32_t n, const PercentileData* pd, std::vector<double>* out) {
  const DesignVariable& v = other(spec, variable);
  switch (o->knot_method) {
    case kEqual:
    case kMultiscale:
      // Splits the range into n + 1 equal parts: 0 to 10 with n = 4 gives 2, 4, 6 and 8.
      for (int32_t k = 1; k <= n; ++k) out->push_back(min + k * (max - min) / (n + 1));
      return 0;
    case kList:
      // Compares just the first and last entries with the range, so it relies on an ascending
      // list.
      if (o->knot_count > 0 && (o->knot_list[0] < min || o->knot_list[o->knot_count - 1] > max)) {
        host_issue_message(kCatalogue, 63, v.descriptor->name_length, v.descriptor->name);
        raise_spec_code(const_cast<DesignSpec*>(spec), 112);
        return 1;
      }
      out->insert(out->end(), o->knot_list, o->knot_list + o->knot_count);
      return 0;
    case kRangeFractions:
      // The list holds fractions of the range: 0.25 on a range from 0 to 8 puts a knot at 2.
      for (int32_t k = 0; k < o->knot_count; ++k) out->push_back(min + o->knot_list[k] * (max - min));
      return 0;
    case kPercentiles: {
      // Percentiles need the values gathered at the start of expand_constructed_effects; a
      // variable without a list there makes the placement fail.
      const int32_t at = pd != nullptr ? pd->position[static_cast<size_t>(variable)] : -1;
      if (at < 0) return 1;
      const double W = pd->has_frequency ? pd->total_frequency : pd->usable;
      for (int32_t j = 1; j <= o->knot_count; ++j) {
        // Form 2 spreads the knots evenly, so 3 knots fall at 0.25, 0.5 and 0.75; otherwise the
        // list gives percentages.
        const double p = o->percentile_form == 2 ? static_cast<double>(j) / (o->knot_count + 1)
                                                 : o->percentile_list[j - 1] / 100;
        out->push_back(percentile_knot(pd->sorted[static_cast<size_t>(at)], p, W, pd->has_frequency));
      }
      return 0;
    }
    default:
      (void)e;
      return 0;
  }
}

// Moves an end of the range slightly outward, so that the extreme observations lie strictly inside
// the boundary knots. direction is -1 or 1, and the edge has to be finite.
double boundary_point(double edge, int32_t m, double direction) {
  double e = kFuzz;
  // Higher degrees start from a larger step. Up to degree 11 the condition fails and the step
  // stays at kFuzz; at degree 12 it is raised once, by a factor of 100.
  if (m > 0 && -708.3964185322641 / (2 * m) > -29.829045290694964)
    while (std::log(e) < -708.3964185322641 / (2 * m)) e *= 100;
  double point = edge + direction * e;
  // Beside a large edge the step can vanish in rounding. At 1e6 neighbouring doubles are about
  // 1.2e-10 apart, so the step has to grow tenfold three times before the point differs from the
  // edge.
  while (point == edge) {
    e *= 10;
    point = edge + direction * e;
  }
  return point;
}

// Truncated power splines have no boundary knots: the interior knots are stored as they come, in
// memory of the design. Returns 1 when a variable's knots cannot be placed.
int32_t place_tpf_knots(DesignObject* design, DesignEffect* e, DesignSpec* spec, PercentileData* pd) {
  SplineOptions* o = e->spline;
  const int32_t V = e->continuous_count;
  const int32_t n = o->knot_count;
  o->total_knots = 0;
  for (int32_t i = 0; i < V; ++i) {
    const DesignVariable& v = other(spec, e->continuous[i]);
    const double min = v.centre - v.half_range, max = v.centre + v.half_range;
    std::vector<double> knots;
    if (interior_knots(e, o, spec, e->continuous[i], min, max, n, pd, &knots) != 0) return 1;
    // The natural cubic terms divide by differences between knots, so equal knots are refused.
    // With two knots or fewer no such terms are formed and the test is not needed.
    if (o->natural_cubic && knots.size() > 2)
      for (size_t k = 1; k < knots.size(); ++k)
        if (knots[k] == knots[k - 1]) {
          host_issue_message(kCatalogue, 89);
          return 1;
        }
    o->knot_counts[i] = static_cast<int32_t>(knots.size());
    // At least one element, so that the pointer is set even without knots.
    o->knots[i] = take<double>(design, std::max<int64_t>(static_cast<int64_t>(knots.size()), 1));
    std::copy(knots.begin(), knots.end(), o->knots[i]);
    o->total_knots += o->knot_counts[i];
  }
  const int32_t t = o->tpf_terms;
  // Columns for one variable. With the constant and the powers, a natural spline with 5 knots has
  // 3 + 1 + 1 = 5, and a plain one of degree 3 with 3 knots has 3 + 3 + 1 = 7.
  int32_t basis = o->natural_cubic ? std::max(n - 2, 0) + (t >= 1 ? 1 : 0) + (t == 2 ? 1 : 0)
                                   : n + (t >= 1 ? o->degree : 0) + (t == 2 ? 1 : 0);
  o->basis_per_variable = basis;
  o->basis_work = take<double>(design, std::max(basis, 1));
  e->column_count = basis * V;
  return 0;
}

}  // namespace

// Builds the complete knot vector of each variable: m knots at or below the minimum, the interior
// knots, and u at or above the maximum. A null pool means the global one. Returns 1 when the knots
// cannot be placed.
int32_t place_spline_knots(DesignEffect* e, DesignSpec* spec, MemoryPool* pool, PercentileData* pd) {
  if (pool == nullptr) pool = g_service_vector->global_pool;
  SplineOptions* o = e->spline;
  const int32_t m = o->degree;
  // Degree 0 still needs one knot at the upper end, though none at the lower.
  const int32_t u = std::max(m, 1);
  const int32_t V = e->continuous_count;
  // A scale s has 2^s interior knots: 1 at scale 0 and 8 at scale 3.
  const int32_t n = o->knot_method == kMultiscale ? (1 << (o->scale ? o->scale[0] : 0)) : o->knot_count;
  // Evenly spaced interior knots are continued with the same spacing beyond the range, unless
  // data_boundary asks for boundary knots at the ends of the data.
  const bool grid = (o->knot_method == kEqual || o->knot_method == kMultiscale) && !o->data_boundary;
  o->total_knots = 0;
  for (int32_t i = 0; i < V; ++i) {
    const DesignVariable& v = other(spec, e->continuous[i]);
    const double min = v.centre - v.half_range, max = v.centre + v.half_range;
    const double s = (max - min) / (n + 1);
    std::vector<double> knots;
    if (o->knot_method == kListWithBoundary) {
      // The first m and last u entries of the list act as boundary knots. The range of the data
      // must take in the first and last entries between them.
      if (min > o->knot_list[m] || max < o->knot_list[o->knot_count - u - 1]) {
        host_issue_message(kCatalogue, 91, v.descriptor->name_length, v.descriptor->name);
        raise_spec_code(spec, 112);
        return 1;
      }
      knots.assign(o->knot_list, o->knot_list + o->knot_count);
    } else {
      const double lo = boundary_point(min, m, -1), hi = boundary_point(max, m, 1);
      // With degree 0 there are no knots on the left, and the first basis column is open on that
      // side.
      if (m > 0) {
        if (present(o->knot_min) && o->knot_min < lo) {
          // Spreads the m knots evenly from knot_min to lo, both included: m = 3 with knot_min =
          // -1 and lo near 0 gives -1, -0.5 and lo. Degree 1 is handled apart because the divisor
          // m - 1 would be 0.
          for (int32_t k = 0; k < m; ++k) knots.push_back(m == 1 ? o->knot_min : o->knot_min + k * (lo - o->knot_min) / (m - 1));
        } else if (grid) {
          // Runs from the outermost knot inward to keep the vector ascending. For the range 0 to
          // 10 with n = 4 and m = 3 the spacing is 2, giving -4, -2 and lo.
          for (int32_t k = m - 1; k >= 1; --k) knots.push_back(min - k * s);
          knots.push_back(lo);
        } else {
          // Otherwise all m knots coincide at the point just below the minimum.
          knots.insert(knots.end(), static_cast<size_t>(m), lo);
        }
      }
      std::vector<double> interior;
      if (o->knot_method == kMultiscale) {
        for (int32_t k = 1; k <= n; ++k) interior.push_back(min + k * s);
      } else if (interior_knots(e, o, spec, e->continuous[i], min, max, n, pd, &interior) != 0) {
        return 1;
      }
      knots.insert(knots.end(), interior.begin(), interior.end());
      if (present(o->knot_max) && o->knot_max > hi) {
        // Mirrors the left side, running from hi up to knot_max; below degree 2 the single knot is
        // knot_max itself.
        if (m >= 2) for (int32_t k = 0; k < m; ++k) knots.push_back(hi + k * (o->knot_max - hi) / (m - 1));
        else knots.push_back(o->knot_max);
      } else if (grid) {
        knots.push_back(hi);
        // Together with hi this makes u knots; in the example above they are hi, 12 and 14.
        for (int32_t k = 1; k < u; ++k) knots.push_back(max + k * s);
      } else {
        knots.insert(knots.end(), static_cast<size_t>(u), hi);
      }
    }
    o->knot_counts[i] = static_cast<int32_t>(knots.size());
    o->knots[i] = static_cast<double*>(pool_alloc_or_stop(pool,
                                                          checked_bytes(static_cast<int64_t>(knots.size()), 8), true));
    std::copy(knots.begin(), knots.end(), o->knots[i]);
    o->total_knots += o->knot_counts[i];
  }
  const int32_t count = V > 0 ? o->knot_counts[0] : 0;
  // Variable 0 stands for all of them, since the number of knots depends on the options and not on
  // the data. Degree 3 with 5 interior knots has 11 knots and 9 columns.
  o->basis_per_variable = m > 0 ? count + 1 - m : count;
  // At one point no more than m + 1 basis functions differ from zero, and this buffer holds just
  // those.
  o->basis_work = static_cast<double*>(pool_alloc_or_stop(pool, 8 * (m + 1), true));
  // Two halves of m values; compute_effect_vector passes the second half as boundary_work +
  // degree.
  o->boundary_work = static_cast<double*>(pool_alloc_or_stop(pool, 8 * std::max(2 * m, 1), true));
  e->column_count = o->basis_per_variable * V;
  return 0;
}

namespace {

// Lag tables of a lag effect with several WITHIN variables or a design-role
// variable: a first pass collects the observed combinations of WITHIN
// levels (groups, in key order) of the observations of nonzero design role
// (the primary record) and of design role 0 (the secondary record); a
// second pass puts each observation's lagged level into its group's row at
// its period. 0, or 5 after a message.
int32_t build_keyed_lag_tables(DesignObject* design, DesignEffect& e) {
  DesignSpec* spec = design->spec;
  LagOptions* lag = e.lag;
  const int32_t w = lag->within_count;
  const bool role = lag->design_role >= 0;
  std::string role_name;
  if (role) {
    const DesignVariable& v = spec->others[lag->design_role];
    if (v.descriptor != nullptr) role_name.assign(v.descriptor->name, static_cast<size_t>(v.descriptor->name_length));
  }
  const auto role_length = static_cast<int32_t>(role_name.size());
  // Record of the current observation: 0 primary, 1 secondary, -1 none.
  auto record_of = [&]() {
    // Without a design role everything belongs to the primary record. With one, a missing role
    // takes the observation out of both passes.
    if (!role) return 0;
    const double v = design->numeric_values[lag->design_role];
    if (missing(v)) return -1;
    return v == 0 ? 1 : 0;
  };
  // The set drops repeated combinations and keeps the rest in the order that the search in
  // find_lag_group_keys depends on.
  std::set<std::vector<int32_t>> groups[2];
  {
    Reader r(design);
    int32_t flags = 0;
    while (r.next(&flags)) {
      const int32_t record = record_of();
      if (record < 0) continue;
      std::vector<int32_t> key(static_cast<size_t>(w));
      bool absent = false;
      for (int32_t j = 0; j < w; ++j) {
        key[static_cast<size_t>(j)] = design->level_indexes[lag->within[j]];
        absent = absent || key[static_cast<size_t>(j)] < 0;
      }
      // A combination with an absent level forms no group, so observations having one find no
      // group in the second pass and are skipped.
      if (!absent) groups[record].insert(std::move(key));
    }
  }
  // Without a primary group there is nothing to lag from; an empty secondary record is accepted.
  if (groups[0].empty()) {
    if (role) host_issue_message(kCatalogue, 83, e.name_length, e.name, role_length, role_name.data());
    else host_issue_message(kCatalogue, 82, e.name_length, e.name);
    return 5;
  }
  // Lays the keys out one after another, w levels per group, so level j of group g is at g * w +
  // j.
  auto keys_of = [&](const std::set<std::vector<int32_t>>& set) {
    int32_t* keys = take<int32_t>(design, static_cast<int64_t>(set.size()) * w);
    int64_t at = 0;
    for (const auto& key : set)
      for (int32_t v : key) keys[at++] = v;
    return keys;
  };
  const int32_t periods = lag->period_levels;
  lag->group_count = static_cast<int32_t>(groups[0].size());
  lag->group_keys = keys_of(groups[0]);
  // One row per group and one column per period. The cells must start at 0, which stands for an
  // empty cell.
  lag->lag_table = take<int32_t>(design, std::max<int64_t>(int64_t{lag->group_count} * periods, 1));
  if (role) {
    lag->secondary_count = static_cast<int32_t>(groups[1].size());
    lag->secondary_keys = keys_of(groups[1]);
    lag->secondary_table = take<int32_t>(design, std::max<int64_t>(int64_t{lag->secondary_count} * periods, 1));
  }
  Reader r(design);
  int32_t flags = 0;
  while (r.next(&flags)) {
    const int32_t t = design->level_indexes[lag->period];
    if (t < 0) continue;
    const int32_t record = record_of();
    if (record < 0) continue;
    if (record == 1) {
      // An observation of role 0 must have at least one missing response; if none is missing, the
      // build stops with a message.
      bool response_missing = false;
      for (double v : r.responses) response_missing = response_missing || missing(v);
      if (!response_missing) {
        host_issue_message(kCatalogue, 92, e.name_length, e.name, role_length, role_name.data());
        return 5;
      }
    }
    const int32_t* keys = record == 0 ? lag->group_keys : lag->secondary_keys;
    const int32_t count = record == 0 ? lag->group_count : lag->secondary_count;
    const int32_t g = find_lag_group_keys(design, lag, keys, count);
    if (g < 0) continue;
    int32_t& cell = (record == 0 ? lag->lag_table : lag->secondary_table)[static_cast<int64_t>(g) * periods + t];
    // A cell that is already filled means two observations for the same group and period. The
    // lagged value would then be ambiguous, so the build stops.
    if (cell != 0) {
      if (!role) host_issue_message(kCatalogue, 77, e.name_length, e.name);
      else host_issue_message(kCatalogue, record == 0 ? 78 : 79, e.name_length, e.name, role_length, role_name.data());
      return 5;
    }
    // The level is stored plus one to keep 0 for an empty cell; an absent level, index -1,
    // therefore also reads as empty.
    cell = design->level_indexes[lag->lagged] + 1;
  }
  return 0;
}

}  // namespace

// The gathering passes come first because the loop over the effects uses their results:
// percentiles for spline knots and moments for polynomial centres. Failures return 3 for
// percentiles and splines, 4 for polynomials and 5 for lag effects.
int32_t expand_constructed_effects(DesignObject* design) {
  DesignSpec* spec = design->spec;
  const bool full_rank = (spec->flags & kSpecFullRank) != 0;

  // 1. Percentiles of the variables of percentile-knot splines.
  PercentileData pd;
  pd.position.assign(static_cast<size_t>(spec->other_count), -1);
  pd.has_frequency = design->frequency != nullptr;
  int32_t percentile_variables = 0;
  for (int32_t i = 0; i < spec->effect_count; ++i) {
    const DesignEffect& e = spec->effects[i];
    // Later columns are passed over, as the knots are placed once, with the first effect of their
    // statement.
    if (e.kind != kEffectSpline || e.later_column || e.spline == nullptr || e.spline->knot_method != kPercentiles) continue;
    for (int32_t k = 0; k < e.continuous_count; ++k)
      if (pd.position[static_cast<size_t>(e.continuous[k])] < 0) pd.position[static_cast<size_t>(e.continuous[k])] = 0;
  }
  // Turns the marks into list numbers: positions -1, 0, 0 become -1, 0, 1. Each entry is visited
  // once, so the first variable may keep its 0.
  for (auto& p : pd.position)
    if (p == 0) p = percentile_variables++;
  // Renumber in index order (positions were marked with 0 above).
  if (percentile_variables > 0) {
    pd.sorted.resize(static_cast<size_t>(percentile_variables));
    Reader r(design);
    int32_t flags = 0;
    while (r.next(&flags)) {
      // Any flag excludes the observation here, which is stricter than the moment pass below,
      // where just kObsUnusable counts.
      if (flags != 0) continue;
      // The negated test drops a NaN weight along with zero and negative ones.
      if (design->weights != nullptr && !(r.weight > 0)) continue;
      double f = 1;
      if (pd.has_frequency) {
        // Frequencies are cut to whole numbers, so 2.7 counts as 2 and anything below 1 drops the
        // observation.
        f = std::floor(r.frequency);
        if (missing(r.frequency) || !(f > 0)) continue;
      }
      pd.usable += 1;
      pd.total_frequency += f;
      for (int32_t k = 0; k < spec->other_count; ++k) {
        const int32_t at = pd.position[static_cast<size_t>(k)];
        if (at >= 0) pd.sorted[static_cast<size_t>(at)].emplace_back(design->numeric_values[k], f);
      }
    }
    if (pd.usable == 0) return 3;
    // percentile_knot looks values up by rank, so the lists have to be in ascending order.
    for (auto& list : pd.sorted)
      std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // 2. Moment sums.
  if (spec->moments != nullptr || spec->weighted_moments != nullptr) {
    for (MomentSums* m : {spec->moments, spec->weighted_moments}) {
      if (m == nullptr) continue;
      // The sums are added to below, so what an earlier build left in them has to be cleared.
      for (int32_t k = 0; k < spec->other_count; ++k) m->sums[k] = m->sums_of_squares[k] = 0;
      m->frequency_sum = m->observation_count = m->factor_sum = 0;
    }
    Reader r(design);
    int32_t flags = 0;
    while (r.next(&flags)) {
      if ((flags & kObsUnusable) != 0) continue;
      if (design->weights != nullptr && !(r.weight > 0)) continue;
      double f = 1;
      if (design->frequency != nullptr) {
        if (!(r.frequency >= 1)) continue;
        f = std::floor(r.frequency);
      }
      const double w = design->weights != nullptr ? r.weight : 1;
      for (int32_t pass = 0; pass < 2; ++pass) {
        MomentSums* m = pass == 0 ? spec->moments : spec->weighted_moments;
        if (m == nullptr) continue;
        // The plain moments count an observation by its frequency, the weighted ones by frequency
        // times weight. frequency_sum takes the frequency in both, because the divisor of the
        // variance needs it.
        const double factor = pass == 0 ? f : f * w;
        m->observation_count += 1;
        m->frequency_sum += f;
        m->factor_sum += factor;
        for (int32_t j = 0; j < m->variable_count; ++j) {
          const int32_t k = m->variables[j];
          // Deviations from the middle of the range are summed instead of raw values, which keeps
          // digits when the values are large beside their spread. Users of the sums must add the
          // centre back.
          const double c = design->numeric_values[k] - spec->others[k].centre;
          m->sums[k] += factor * c;
          m->sums_of_squares[k] += factor * c * c;
        }
      }
    }
  }

  // 4. Each effect by kind.
  bool lag_effects = false;
  for (int32_t i = 0; i < spec->effect_count; ++i) {
    DesignEffect& e = spec->effects[i];
    switch (e.kind) {
      case kEffectMultimember: {
        // The union of the levels: every level text, padded with blanks to
        // the widest format, goes once into a byte-keyed threaded tree; the
        // walk in key order numbers the union levels.
        int32_t w = 0;
        // The widest format sets the key length, so that texts of different variables can be
        // compared byte by byte.
        for (int32_t j = 0; j < e.class_count; ++j) w = std::max(w, spec->classes[e.classes[j]].formatted_width);
        // header has to come first, because nodes are cast to and from ThreadedAvlNode. The text
        // follows the structure at kTextOffset.
        struct UnionNode {
          ThreadedAvlNode header;
          int32_t index;
        };
        constexpr int32_t kTextOffset = static_cast<int32_t>(sizeof(UnionNode));
        // Adds at least one byte of text and rounds up to a multiple of 8, so 45 bytes would
        // become 48.
        const int64_t node_size = (kTextOffset + std::max(w, 1) + 7) / 8 * 8;
        MemoryPool* pool = create_pool_or_stop(0x1002);
        auto new_node = [&](const DesignVariable& v, int32_t l) {
          auto* node = static_cast<unsigned char*>(alloc_or_stop(pool, node_size, kPoolZeroed));
          // Blank padding makes the same text from a narrow and a wide format equal as keys.
          std::memset(node + kTextOffset, ' ', static_cast<size_t>(w));
          std::memcpy(node + kTextOffset, v.level_texts[l], static_cast<size_t>(std::min(v.formatted_width, w)));
          return node;
        };
        ThreadedAvlNode* root = nullptr;
        for (int32_t j = 0; j < e.class_count; ++j) {
          const DesignVariable& v = spec->classes[e.classes[j]];
          for (int32_t l = 0; l < v.level_count; ++l)
            insert_avl_by_bytes(&root, reinterpret_cast<ThreadedAvlNode*>(new_node(v, l)), kTextOffset, w);
        }
        int32_t count = 0;
        // The tree is walked twice, first to count the levels so that the arrays can be sized,
        // then to number and copy them.
        for (ThreadedAvlNode* n = first_avl_node(root); n != nullptr; n = next_avl_node(n)) ++count;
        e.column_count = e.value_count = count;
        e.labels = take<char*>(design, count);
        e.label_lengths = take<int32_t>(design, count);
        e.longest_label = 0;
        int32_t c = 0;
        for (ThreadedAvlNode* n = first_avl_node(root); n != nullptr; n = next_avl_node(n), ++c) {
          reinterpret_cast<UnionNode*>(n)->index = c;
          const char* text = reinterpret_cast<const char*>(n) + kTextOffset;
          // Takes the padding off again, so the label ends at its last nonblank character.
          int32_t length = w;
          while (length > 0 && text[length - 1] == ' ') --length;
          e.labels[c] = take<char>(design, static_cast<int64_t>(length) + 1);
          std::memcpy(e.labels[c], text, static_cast<size_t>(length));
          e.label_lengths[c] = length;
          e.longest_label = std::max(e.longest_label, length);
        }
        std::vector<unsigned char> key(static_cast<size_t>(std::max(w, 1)));
        for (int32_t j = 0; j < e.class_count; ++j) {
          const DesignVariable& v = spec->classes[e.classes[j]];
          // Maps each level of this variable to its union column, for compute_effect_vector to add
          // to. Variables with levels a, b and b, c share the columns a, b, c, and their maps are
          // 0, 1 and 1, 2.
          auto* map = take<int32_t>(design, std::max(v.level_count, 1));
          for (int32_t l = 0; l < v.level_count; ++l) {
            std::memset(key.data(), ' ', static_cast<size_t>(w));
            std::memcpy(key.data(), v.level_texts[l], static_cast<size_t>(std::min(v.formatted_width, w)));
            const ThreadedAvlNode* n = find_avl_by_bytes(root, key.data(), kTextOffset, w);
            map[l] = n != nullptr ? reinterpret_cast<const UnionNode*>(n)->index : 0;
          }
          e.member_table[j] = map;
        }
        // The nodes are needed until the last lookup above. The labels and maps were copied into
        // memory of the design and outlive the pool.
        host_destroy_pool(pool);
        e.values = take<double>(design, count);
        break;
      }
      case kEffectCollection: {
        // One column per continuous variable and one per CLASS level, less one per CLASS variable
        // at full rank. Two continuous variables and a CLASS variable with 4 levels make 6
        // columns, or 5.
        int64_t count = e.continuous_count;
        for (int32_t j = 0; j < e.class_count; ++j)
          count += spec->classes[e.classes[j]].level_count - (full_rank ? 1 : 0);
        e.column_count = e.value_count = static_cast<int32_t>(checked_bytes(count, 1));
        e.values = take<double>(design, count);
        break;
      }
      case kEffectSpline: {
        if (e.later_column) {
          DesignEffect& head = spec->effects[e.master];
          e.column_count = 1;
          e.value_count = 0;
          // Points into the master's vector at this effect's own column, so the master must
          // already have been expanded, that is, stand earlier in the array.
          e.values = head.values + (i - e.master);
          break;
        }
        const int32_t result = e.spline->basis == 1 ? place_spline_knots(&e, spec, design->access ? design->access->pool : nullptr, &pd)
                                                    : place_tpf_knots(design, &e, spec, &pd);
        if (result != 0) return 3;
        e.values = take<double>(design, e.column_count);
        e.value_count = e.column_count;
        // A split effect stands for one column itself, while value_count keeps the size of the
        // whole basis. This has to follow the allocation above, which uses the full column count.
        if (e.spline->split) e.column_count = 1;
        break;
      }
      case kEffectPolynomial: {
        if (e.later_column) break;
        PolynomialOptions* p = e.polynomial;
        // Without standardization there are no centres or scales to work out.
        if (p == nullptr || p->standardization == 0) break;
        const MomentSums* S = p->method == 1 ? spec->moments : p->method == 2 ? spec->weighted_moments : nullptr;
        for (int32_t j = 0; j < p->variable_count; ++j) {
          const int32_t k = p->monomial_variables[j];
          const DesignVariable& v = spec->others[k];
          if (S != nullptr) {
            if (p->centres != nullptr) {
              if (S->factor_sum == 0) {
                host_issue_message(kCatalogue, 70, statement_name_length(e), statement_name(e));
                return 4;
              }
              // The mean deviation is moved back by the range centre. Values 1, 1, 3 about 2 have
              // the sum -1 over 3, giving 2 - 1/3, about 1.67.
              p->centres[j] = S->sums[k] / S->factor_sum + v.centre;
            }
            if (p->scales != nullptr) {
              // The standard deviation divides by the frequency sum less one, so a sum of at least
              // 2 is required.
              if (S->frequency_sum < 2) {
                host_issue_message(kCatalogue, 71, statement_name_length(e), statement_name(e));
                return 4;
              }
              // Takes the squared mean deviation out of the sum about the range centre. For the
              // same three values this is (3 - 1/3) / 2, about 1.33, with a root of about 1.15.
              p->scales[j] = std::sqrt((S->sums_of_squares[k] - S->sums[k] * S->sums[k] / S->factor_sum) /
                                       (S->frequency_sum - 1));
            }
          } else {
            // Without moments the range is used, which maps the variable to the interval from -1
            // to 1.
            if (p->centres != nullptr) p->centres[j] = v.centre;
            if (p->scales != nullptr) p->scales[j] = v.half_range;
          }
          // A constant variable has a scale of 0; 1 is put in its place so that
          // compute_effect_vector does not divide by zero.
          if (p->scales != nullptr && p->scales[j] == 0) p->scales[j] = 1;
        }
        break;
      }
      case kEffectLag: {
        LagOptions* lag = e.lag;
        const DesignVariable& lagged = spec->classes[lag->lagged];
        e.column_count = e.value_count = lagged.level_count - (full_rank ? 1 : 0);
        e.values = take<double>(design, e.column_count);
        lag->period_levels = spec->classes[lag->period].level_count;
        // -1 means that no position has been set, and compute_effect_vector then looks it up
        // itself.
        lag->position = -1;
        // The step-wide build made under BY reads every group; the lag
        // tables belong to each group and are made by the group's build.
        if (spec->flags & kSpecRequestReading) break;
        // Several WITHIN variables or a design role need the groups that occur in the data; the
        // simple case below takes every level of its one variable as a group.
        if (lag->within_count >= 2 || lag->design_role >= 0) {
          const int32_t status = build_keyed_lag_tables(design, e);
          if (status != 0) return status;
          lag_effects = true;
          break;
        }
        lag->group_count = spec->classes[lag->within[0]].level_count;
        if (lag->group_count == 0) {
          host_issue_message(kCatalogue, 82, e.name_length, e.name);
          return 5;
        }
        const int64_t cells = static_cast<int64_t>(lag->group_count) * lag->period_levels;
        lag->lag_table = take<int32_t>(design, std::max<int64_t>(cells, 1));
        Reader r(design);
        int32_t flags = 0;
        while (r.next(&flags)) {
          const int32_t t = design->level_indexes[lag->period];
          const int32_t g = design->level_indexes[lag->within[0]];
          if (t < 0 || g < 0) continue;
          // The cells follow the same rules as in build_keyed_lag_tables: level plus one, 0 for
          // empty, and a second value for a cell is an error.
          int32_t& cell = lag->lag_table[static_cast<int64_t>(g) * lag->period_levels + t];
          if (cell != 0) {
            host_issue_message(kCatalogue, 77, e.name_length, e.name);
            return 5;
          }
          cell = design->level_indexes[lag->lagged] + 1;
        }
        lag_effects = true;
        break;
      }
      default:
        break;
    }
  }
  // Set after the loop, so it is reached just when no effect has failed.
  if (lag_effects) spec->lag_tables_built = 1;
  return 0;
}

// Finds the lagged level for the current observation. The result is a level index, -1 when it
// cannot be determined, or -2 when the lag reaches back before the first period.
int32_t lag_position(const DesignObject* design, LagOptions* lag) {
  const int32_t* table = lag->lag_table;
  const int32_t* keys = lag->group_keys;
  int32_t count = lag->group_count;
  if (lag->design_role >= 0) {
    const double role = design->numeric_values[lag->design_role];
    if (missing(role)) return -1;
    // The record is chosen as in build_keyed_lag_tables: role 0 reads the secondary table, any
    // other value the primary one.
    if (role == 0) {
      table = lag->secondary_table;
      keys = lag->secondary_keys;
      count = lag->secondary_count;
    }
  }
  // Tables built for a single WITHIN variable have no keys, and its level index is the row.
  const int32_t g = keys != nullptr ? find_lag_group_keys(design, lag, keys, count) : design->level_indexes[lag->within[0]];
  const int32_t t = design->level_indexes[lag->period];
  if (g < 0 || t < 0 || g >= count || table == nullptr) return -1;
  if (t < lag->lag) return -2;
  // Undoes the plus one of the stored level, so an empty cell turns into -1. In group 3 with 5
  // periods, period index 2 and lag 1 read cell 16.
  return table[static_cast<int64_t>(g) * lag->period_levels + (t - lag->lag)] - 1;
}

void compute_effect_vector(DesignObject* design, DesignEffect* effect) {
  DesignSpec* spec = design->spec;
  DesignEffect* M = effect;
  // A later column has the master's whole vector filled, unless that has been done for this
  // observation. The mark is not cleared here, so it has to be cleared between observations.
  if (effect->later_column) {
    M = &spec->effects[effect->master];
    if (M->computed) return;
  }
  if (M->kind == 0 || M->values == nullptr) return;
  // column_count is 1 for a split spline, so the larger of the two counts is used to cover the
  // whole vector.
  const int32_t count = M->kind == kEffectPolynomial && M->polynomial ? M->polynomial->monomial_count
                        : std::max(M->value_count, M->column_count);
  double* out = M->values;
  // Several of the branches below write just the nonzero entries and rely on this clearing.
  for (int32_t k = 0; k < count; ++k) out[k] = 0.0;
  const double* x = design->numeric_values;
  const int32_t* levels = design->level_indexes;
  switch (M->kind) {
    case kEffectMultimember: {
      double sum = 0;
      for (int32_t k = 0; k < M->class_count; ++k) {
        const int32_t l = levels[M->classes[k]];
        // An absent level adds neither to a column nor to the sum of weights.
        if (l < 0) continue;
        const double w = M->continuous_count > 0 ? x[M->continuous[k]] : 1.0;
        // Adds instead of assigning, because two variables may have the same level: weights 1 and
        // 2 on one level give 3 in its column.
        out[static_cast<const int32_t*>(M->member_table[k])[l]] += w;
        sum += w;
      }
      M->weight_sum = sum;
      if (M->standardized_weights && sum != 0) {
        // Divides by the sum so that the weights add up to 1; 1 and 3 become 0.25 and 0.75. When
        // positive and negative weights nearly cancel, the columns are set to 0 instead of being
        // blown up.
        if (std::fabs(sum) > 1.110223024625157e-12) {
          for (int32_t k = 0; k < count; ++k) out[k] *= 1.0 / sum;
        } else {
          for (int32_t k = 0; k < count; ++k) out[k] = 0;
        }
      }
      // A missing weight makes the sum missing, and the observation then gets zeros in all the
      // columns.
      if (missing(sum)) for (int32_t k = 0; k < count; ++k) out[k] = 0;
      break;
    }
    case kEffectCollection: {
      const bool full_rank = (spec->flags & kSpecFullRank) != 0;
      int32_t at = 0;
      for (int32_t k = 0; k < M->continuous_count; ++k) out[at++] = x[M->continuous[k]];
      for (int32_t k = 0; k < M->class_count; ++k) {
        const DesignVariable& v = spec->classes[M->classes[k]];
        const int32_t l = levels[M->classes[k]];
        const int32_t width = v.level_count - (full_rank ? 1 : 0);
        // An absent level leaves this variable's block at 0; at still moves on, which keeps the
        // following variables in their columns.
        if (l >= 0) {
          if (full_rank) code_class_level(&v, out + at, l, width, 1.0);
          else out[at + l] = 1.0;
        }
        at += width;
      }
      break;
    }
    case kEffectSpline: {
      SplineOptions* o = M->spline;
      const int32_t per = o->basis_per_variable;
      for (int32_t k = 0; k < M->continuous_count; ++k) {
        const double xv = x[M->continuous[k]];
        double* block = out + static_cast<int64_t>(k) * per;
        const double* knots = o->knots[k];
        const int32_t K = o->knot_counts[k];
        // A missing value makes the variable's whole block missing, while the blocks of the other
        // variables are still computed.
        if (missing(xv)) {
          for (int32_t j = 0; j < per; ++j) block[j] = missing_dot();
          continue;
        }
        if (o->basis == 1) {
          const int32_t d = o->degree;
          int32_t index = d;
          eval_bspline_basis(xv, d, K, &index, knots, o->basis_work, o->boundary_work, o->boundary_work + d);
          for (int32_t j = 0; j <= d; ++j) {
            // The evaluation gives d + 1 values that end at column index: for degree 3 and index 5
            // they go to columns 2 to 5. Positions outside the block are dropped.
            const int32_t position = index - d + j;
            if (position >= 0 && position < per) block[position] = o->basis_work[j];
          }
        } else if (o->natural_cubic) {
          int32_t at = 0;
          if (o->tpf_terms >= 2) block[at++] = 1.0;
          if (o->tpf_terms >= 1) block[at++] = xv;
          if (K > 2) {
            // a and b belong to the last two knots and are the same for all terms. Subtracting
            // them cancels the cubic and quadratic parts beyond the last knot, so each term goes
            // on as a straight line there.
            const double a = truncated_power(xv, knots[K - 1], 3);
            const double b = (truncated_power(xv, knots[K - 2], 3) - a) / (knots[K - 1] - knots[K - 2]);
            int32_t p = 3;
            for (int32_t l = 0; l < K - 2; ++l) {
              p = l > 0 && knots[l] == knots[l - 1] ? std::max(p - 1, 0) : 3;
              block[at++] = (truncated_power(xv, knots[l], p) - a) / (knots[K - 1] - knots[l]) - b;
            }
          }
        } else {
          int32_t at = 0;
          const int32_t d = o->degree;
          if (o->tpf_terms >= 2) block[at++] = 1.0;
          if (o->tpf_terms >= 1)
            for (int32_t j = 1; j <= d; ++j) block[at++] = std::pow(xv, j);
          int32_t p = d;
          for (int32_t l = 0; l < K; ++l) {
            // Repeated knots step the power down, since equal powers at the same knot would give
            // identical columns. The details table shows its powers by the same rule.
            p = l > 0 && knots[l] == knots[l - 1] ? std::max(p - 1, 0) : d;
            block[at++] = truncated_power(xv, knots[l], p);
          }
        }
      }
      break;
    }
    case kEffectPolynomial: {
      PolynomialOptions* p = M->polynomial;
      const int32_t n = p->variable_count;
      double* s = p->work;
      for (int32_t k = 0; k < n; ++k) {
        double v = x[p->monomial_variables[k]];
        if (!missing(v)) {
          // Centring has to come before scaling, because the scale applies to the deviation from
          // the centre.
          if (p->standardization & 1) v -= p->centres[k];
          if (p->standardization & 2) v /= p->scales[k];
        }
        s[k] = v;
        // The first n columns are the variables themselves, and the products of higher degree are
        // built from them.
        out[k] = v;
      }
      int32_t at = n;
      // Each round multiplies the variables by terms of the degree before. first_term sets where a
      // variable starts, which avoids repeats: with two variables and starts 0 and 1, the second
      // degree is x1*x1, x1*x2, x2*x2. end is fixed before the round, so terms added in it are not
      // read back.
      for (int32_t i = 1; i < p->degree; ++i) {
        const int32_t end = p->degree_start[i];
        for (int32_t k = 0; k < n; ++k)
          for (int32_t j = p->first_term[(i - 1) * n + k]; j < end; ++j)
            out[at++] = missing(s[k]) || missing(out[j]) ? missing_dot() : s[k] * out[j];
      }
      break;
    }
    case kEffectLag: {
      LagOptions* lag = M->lag;
      int32_t e = lag->position;
      if (e == -1) e = lag_position(design, lag);
      // A position set from outside holds for one observation; resetting it here makes the next
      // call look it up again.
      lag->position = -1;
      // There is no earlier period to take a value from, so the columns stay 0, unlike an
      // undetermined value, which makes them missing.
      if (e == -2) break;
      const DesignVariable& v = spec->classes[lag->lagged];
      if (e >= 0) {
        if ((spec->flags & kSpecFullRank) != 0) code_class_level(&v, out, e, v.level_count - 1, 1.0);
        else out[e] = 1.0;
      } else {
        for (int32_t k = 0; k < count; ++k) out[k] = missing_dot();
      }
      break;
    }
    default:
      break;
  }
  // Lets the other columns of the same statement reuse this vector for the current observation.
  if (effect->later_column || M->split_member) M->computed = 1;
}

// The two entry points are handed out through this record. A const object at namespace scope is
// local to its file by default, so extern is needed to make it visible elsewhere.
extern const ConstructedEffectStage kConstructedEffectStage{&expand_constructed_effects, &compute_effect_vector};
