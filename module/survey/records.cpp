// Parameter counts and record reading of the survey passes (see records.h).
#include "module/survey/records.h"

#include <cstring>

#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"

// Turns the procedure context into parameter counts, kernel-to-model slots and one contiguous
// block of records. model_slot needs the counts that survey_counts returns. With R=2, s=3 and
// noint, glogit gives P=8 and q=6, the other case P=5 and q=4.
SurveyCounts survey_counts(const ProcedureContext* c) {
  SurveyCounts n{};
  n.R = c->intercept_count;
  n.s = c->slope_column_count;
  n.glogit = c->nominal_response != 0;
  n.noint = c->noint != 0;
  if (n.glogit) {
    n.P = n.R * (n.s + 1);
    n.q = n.noint ? n.R * n.s : n.P;
  } else {
    n.P = n.s + n.R;
    n.q = n.noint ? n.P - 1 : n.P;
  }
  n.p = n.P;
  for (int32_t i = 0; i < n.P && c->parameter_status; ++i) n.p -= c->parameter_status[i] == '0';
  return n;
}

// Glogit kernel order finishes one logit before the next, while model order groups the logits by
// column. With R=2, s=3 and intercepts, k=5 gives 5/4 + 2*(5%4) = 3.
int32_t model_slot(const SurveyCounts& n, int32_t k) {
  if (n.glogit) {
    if (!n.noint) return k / (n.s + 1) + n.R * (k % (n.s + 1));
    return k / n.s + n.R * (k % n.s + 1);
  }
  return n.noint ? k + 1 : k;
}

SurveyRecords read_survey_records(ProcedureContext* c) {
  SurveyRecords out{nullptr, 0, c->record_doubles};
  const int32_t width = c->record_doubles;
  auto* buffer = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * (static_cast<int64_t>(width) + 8)));
  int64_t capacity = 64;
  double* data = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * capacity * width));
  for (int32_t r = c->read_first(c, buffer, c->fit->response_values); r >= 0;
       r = c->read_next(c, buffer, c->fit->response_values)) {
    // A positive code skips this record; a negative one ends the loop.
    if (r > 0) continue;
    if (out.count == capacity) {
      // The first growth goes from 64 to 128 records, keeping the stored rows contiguous for at().
      auto* bigger = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * 2 * capacity * width));
      std::memcpy(bigger, data, sizeof(double) * static_cast<size_t>(capacity * width));
      capacity *= 2;
      data = bigger;
    }
    std::memcpy(data + out.count * width, buffer, sizeof(double) * static_cast<size_t>(width));
    ++out.count;
  }
  out.data = data;
  return out;
}
