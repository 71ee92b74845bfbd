// Separation check: one pass over the BY group's observations predicting
// each observation's most probable level (complete separation when every
// observation is predicted correctly), then, once the predicted
// probabilities approach 0 or 1, a test of the estimated parameters'
// variances on the scale of their design columns (quasi-complete separation).
#include "module/fit/separation.h"

#include <cmath>
#include <cstring>

#include "module/fit/prediction.h"
#include "module/frame/context.h"
#include "module/data/fit_fields.h"

namespace {
constexpr double kLog5000 = 8.517193191416238;

// Design column of slope parameter i (intercepts first).
int32_t column_of(const ProcedureContext* c, int32_t i) {
  const int32_t k = c->intercept_count;
  return c->unequal_slopes ? (i - k) / k : i - k;
}

bool variance_exploded(const ProcedureContext* c, const double* cov, int32_t i) {
  const double v = cov[static_cast<int64_t>(i) * (i + 3) / 2];
  const double s = c->fit->column_std ? c->fit->column_std[column_of(c, i)] : 0.0;
  return v > 0 && s > 0 && std::log(v) + 2 * std::log(s) > kLog5000;
}
}  // namespace

int32_t check_data_separation(ProcedureContext* c, const double* estimates, const double* covariance) {
  FitFields* f = c->fit;
  const int32_t k = c->intercept_count;
  const int32_t p = c->parameter_count;
  double* counts = f->level_work;
  double* probs = f->level_work + (k + 1);
  std::memset(counts, 0, sizeof(double) * static_cast<size_t>(k + 1));
  f->zero_fill = 1;
  f->weight_times_frequency = 1;

  PredictionRequest r = context_prediction_request(c, estimates, covariance);
  r.individual_probs = probs;
  r.work = f->prediction_work;
  double* rec = f->record_block + 1;
  r.design_row = rec;
  double zero = 0;
  r.offset = c->offset_given ? nullptr : &zero;
  double t = 0;
  for (int32_t rr = c->read_first(c, rec, f->response_values); rr >= 0;
       rr = c->read_next(c, rec, f->response_values)) {
    if (rr > 0) continue;
    if (c->offset_given) r.offset = rec + f->offset_slot;
    const bool several = c->model_code >= 4 && c->model_code <= 6;
    int32_t l = several ? predict_one_observation_multi(&r) : predict_one_observation(&r);
    const double freq = rec[f->frequency_slot];
    if (l == -2) {
      probs[1] = 1 - probs[0];
      l = probs[0] > probs[1] ? 0 : 1;
    }
    if (c->events_trials) {
      t = std::fmax(t, std::fmax(probs[0], probs[1]));
      const double events = rec[f->response_slot];
      if (l == 0) counts[0] += freq * events;
      else counts[1] += freq * (rec[f->trials_slot] - events);
    } else {
      const int32_t o = static_cast<int32_t>(rec[f->response_slot]);
      t = std::fmax(t, probs[l]);
      if (l == o) counts[l] += freq;
    }
  }
  bool complete = true;
  for (int32_t i = k; i >= 0; --i)
    if (counts[i] != f->level_frequency_totals[i]) complete = false;
  if (complete) return 6;
  if (t > f->separation_threshold) f->separation_threshold = t;
  else if (!(t > 0.95)) return 0;
  if (f->effect_count > 0 && f->effect_status && f->effect_first_parameter) {
    for (int32_t fn = 0; fn < f->effect_count; ++fn) {
      if (f->effect_status[fn] >= '2') continue;
      for (int32_t q = 0; q < f->effect_parameter_count[fn]; ++q) {
        const int32_t i = f->effect_first_parameter[fn] + q;
        if (c->parameter_status[i] == '0') continue;
        if (variance_exploded(c, covariance, i)) return 5;
      }
    }
  } else {
    for (int32_t i = k; i < p; ++i) {
      if (c->parameter_status[i] == '0') continue;
      if (variance_exploded(c, covariance, i)) return 5;
    }
  }
  return -1;
}
