// Records far in a tail of the link after a Fisher-scoring fit that
// stopped short of the maximum. A record whose observed category has a
// probability below exp(-kLogCap) (the records whose likelihood terms are
// formed on the log scale) gets next to no weight in the expected
// information: its density is far smaller still. Under the logit link and
// the lower tail of the complementary log-log the record's negative log
// probability is nearly straight there, so nothing is lost; under the
// probit link (and the complementary log-log's upper tail) it keeps a
// curvature of ordinary size, which the observed information of
// Newton-Raphson takes and the expected information leaves out. With a
// large gradient from that record and no curvature to temper it, the
// scoring steps overshoot and the fit ends at the iteration limit or
// without an acceptable step.
#include "module/fit/tail_records.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "module/data/fit_fields.h"
#include "module/data/input_readers.h"
#include "module/data/pass_fields.h"
#include "module/fit/cumulative_terms.h"
#include "module/fit/history.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/numeric/links.h"
#include "platform/dataset.h"

namespace {

// The far-tail warning when exactly one more observation lies far out.
constexpr int32_t kOneMoreFarObservation = 5200;

// A far term whose negative log probability bends less than this lies on
// one of the nearly straight tails (its curvature there is below
// exp(-532)); the probit's curvature there is about 1.
constexpr double kCurvatureFloor = 1e-3;

// The term of a callback mode at args lies beyond the cap and bends.
bool far_and_curved(const ProcedureContext* c, int32_t mode, const double* args) {
  double neg_log = 0;
  if (c->link_callback(mode, args, nullptr, &neg_log) != 0 || !(neg_log >= cumulative::kLogCap)) return false;
  double derivatives[5] = {0, 0, 0, 0, 0};
  if (c->link_derivative(mode, args, nullptr, derivatives) != 0) return false;
  return derivatives[1] > kCurvatureFloor;
}

// The record's observed terms at the estimates: binary (one intercept,
// events and non-events of events/trials) or cumulative with common slopes.
bool record_is_far(const ProcedureContext* c, const double* rec) {
  const FitFields& f = *c->fit;
  const int32_t k = c->intercept_count, m = c->slope_column_count;
  const double* a = c->estimates;
  // A binary model keeps the intercept's place under NOINT.
  const double* slopes = a + std::max(k, 1);
  double s = 0;
  for (int32_t j = 0; j < m; ++j) s += slopes[j] * rec[j];
  s += f.offset_slot >= 0 ? rec[f.offset_slot] : c->pass->constant_offset;
  if (k <= 1) {
    const double eta[1] = {(c->noint ? 0.0 : a[0]) + s};
    if (c->events_trials) {
      const double events = rec[f.response_slot];
      const double nonevents = f.trials_slot >= 0 ? rec[f.trials_slot] - events : 0.0;
      return (events > 0 && far_and_curved(c, kLinkLowerTail, eta)) ||
             (nonevents > 0 && far_and_curved(c, kLinkUpperTail, eta));
    }
    const auto level = static_cast<int32_t>(std::floor(rec[f.response_slot] + 0.5));
    if (level < 0 || level >= f.level_count) return false;
    const bool event = (f.category_map != nullptr ? f.category_map[level] : level) == 0;
    return far_and_curved(c, event ? kLinkLowerTail : kLinkUpperTail, eta);
  }
  const auto cat = static_cast<int32_t>(std::floor(rec[f.response_slot] + 0.5));
  if (cat < 0 || cat > k) return false;
  if (cat == 0 || cat == k) {
    const double eta[1] = {a[cat == 0 ? 0 : k - 1] + s};
    return far_and_curved(c, cat == 0 ? kLinkLowerTail : kLinkUpperTail, eta);
  }
  const double interval[2] = {(a[cat - 1] + a[cat]) / 2 + s, (a[cat] - a[cat - 1]) / 2};
  return far_and_curved(c, kLinkInterval, interval);
}

// The ordinal ending of n in English ("st" for 1, 21, ..., "th" for 11).
const char* ordinal_ending(int64_t n) {
  const int64_t tens = n % 100;
  if (tens >= 11 && tens <= 13) return "th";
  switch (n % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

// The observation at `position` among the rows the fit read (those of the
// BY group) named as the data set counts it, with its line in the file and,
// under BY, its place in the group: "Observation 804 (line 805 of ./d.csv;
// the 27th of BY group g=b)". Without the host's answer, the position alone.
HostString* observation_place(ProcedureContext* c, int64_t position) {
  DataSetObservationPlace place{};
  place.position = position;
  DataSetObject* data = input_data_set(c);
  if (data == nullptr || host_ds_attribute(data, kDsAttrObservationPlace, &place) != 0)
    return host_make_message_string(372, 4919, static_cast<long long>(position));
  const auto observation = static_cast<long long>(place.observation);
  const auto line = static_cast<long long>(place.line);
  const char* file = place.file ? place.file : "";
  const char* group = place.by_group ? place.by_group : "";
  const auto n = static_cast<long long>(position);
  if (*group != '\0')
    return line > 0 ? host_make_message_string(372, 4916, observation, line, file, n, ordinal_ending(n), group)
                    : host_make_message_string(372, 4918, observation, n, ordinal_ending(n), group);
  return line > 0 ? host_make_message_string(372, 4917, observation, line, file)
                  : host_make_message_string(372, 4919, observation);
}

}  // namespace

void warn_far_tail_records(ProcedureContext* c) {
  FitFields& f = *c->fit;
  if (f.far_tail_warned || !c->offset_given || c->newton_raphson || c->optimizer_fit || c->firth == 1 ||
      c->conditional || c->unequal_slopes || c->nominal_response || c->model_code >= 4 ||
      c->link_callback == nullptr || c->link_derivative == nullptr || c->pass == nullptr)
    return;
  int64_t row = 0, first = 0, count = 0;
  double first_offset = 0;
  {
    ObservationRereading rereading(f);
    double* rec = f.record_block + 1;
    for (int32_t status = read_first_observation(c, rec, f.response_values); status >= 0;
         status = read_next_observation(c, rec, f.response_values)) {
      ++row;
      if (status != 0 || !(rec[f.weight_slot] > 0) || !record_is_far(c, rec)) continue;
      if (count++ == 0) {
        first = row;
        first_offset = f.offset_slot >= 0 ? rec[f.offset_slot] : c->pass->constant_offset;
      }
    }
  }
  if (count == 0) return;
  f.far_tail_warned = 1;
  HostString* place = observation_place(c, first);
  const auto others = static_cast<int32_t>(std::min<int64_t>(count - 1, INT32_MAX));
  const int32_t message = others == 0 ? 4871 : others == 1 ? kOneMoreFarObservation : 4872;
  if (!c->noprint)
    emit_fit_note(c, "WARNING4871", host_make_message_string(372, message, place, first_offset, others), 1);
  host_issue_message(372, message, place, first_offset, others);
  raise_worst_status(c, 4);
}
