// The SCALE= / GOF request record, which the MODEL set-up makes and the data
// pass, model fitting and fit assessment read.
#pragma once
#include <cmath>
#include <cstdint>

// The model set-up fills the request; the goodness of fit of each BY group
// writes its statistics after it.
struct ScaleRecord {
  uint8_t williams_weight_given;
  int32_t kind;                  // -1 none, -2 fixed, -3 deviance, -4 Pearson, -5 Williams
  int32_t aggregation;           // 0 on, 1 off, 2 AGGREGATE=NONE
  double williams_tolerance;     // 1e-4 for Williams
  double value;                  // fixed scale squared, or the Williams weight
  // Written by the goodness of fit of each BY group.
  int32_t profiles;              // covariate profiles
  double pearson;                // Pearson chi-square
  double deviance;               // deviance
  double scale;                  // factor applied to the covariance; missing when none
  // The covariance as the fit left it, kept before the scaling for the
  // observation diagnostics; valid only for the group that scaled.
  double* unscaled_covariance;
  int64_t unscaled_capacity;     // doubles allocated
  uint8_t unscaled_valid;
};

// The factor SCALE= applies to the covariance, by which the likelihood
// statistics (and the profile likelihood) are divided: 1 when no scale is in
// force or its value is missing, as under WILLIAMS, whose weights enter the
// likelihood itself.
inline double scale_factor_in_force(const ScaleRecord* s, int32_t scale_given) {
  return scale_given != 0 && s != nullptr && std::isfinite(s->scale) && s->scale != 0 ? s->scale : 1.0;
}
