// Design-based t statistic of one estimate: the estimate over its standard
// error, its two-sided p-value and its confidence limits, all with the
// design's degrees of freedom.
#include "module/survey/survey.h"

#include <cmath>

#include "module/frame/missing.h"
#include "module/numeric/tdist.h"

void compute_survey_t_statistics(SurveyRecord* rec, double a, double b, double alpha) {
  const double df = rec->design_df;
  if (is_missing_value(a) || is_missing_value(b) || b <= 0 || is_missing_value(df) || df <= 0) {
    rec->t_value = rec->t_prob = rec->t_lower = rec->t_upper = missing_dot();
    return;
  }
  rec->t_value = a / b;
  compute_t_two_sided_pvalue(&rec->t_prob, rec->t_value, df);
  double low = 0, high = 0;
  const bool ok = compute_t_quantile(alpha / 2, df, &low) == 0 && compute_t_quantile(1 - alpha / 2, df, &high) == 0;
  rec->t_lower = ok ? a + b * low : missing_dot();
  rec->t_upper = ok ? a + b * high : missing_dot();
}
