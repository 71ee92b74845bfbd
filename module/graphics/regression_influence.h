// Influence statistics of a least-squares fit (with an optional weight), one
// observation at a time, for the diagnostics data of linear-model graphs:
// residual, leverage, standard errors of the mean and of an individual
// prediction with their limits, PRESS residual, Cook's D, studentized and
// deleted (RSTUDENT) residuals, DFFITS and COVRATIO; and the fit
// statistics of the diagnostics inset. The procedure's own graphs draw
// logistic fits and do not use them; graphs of linear fits do.
#pragma once
#include <cstdint>

// The statistics record. Inputs are set through set_influence_statistics_*;
// outputs start missing.
struct InfluenceStatistics {
  uint8_t request[3];   // request bits, closed over their dependencies by mode 0
  double error_df;      // df
  double hat_term;      // h0 = x'(X'WX)^- x
  double t_quantile;
  double parameter_count;
  double weight;
  double observed;
  double predicted;
  double mse;
  // Outputs, in this order.
  double residual, leverage, one_minus_leverage, stdp, lclm, uclm, stdi, lcl, ucl, press, cooks_d, stdr, student,
      unused, rstudent, dffits, covratio, rstudent_p;
  double frequency;     // positive, or missing when the observation does not count
};

// Request bits read by the computation (byte, bit).
enum : uint8_t {
  kInflStdpMean = 0x20,        // byte 0: STDP and the mean limits
  kInflStdiIndividual = 0x08,  // byte 0: STDI and the individual limits
  kInflResidualGroup = 0x01,   // byte 0: PRESS, STDR, Cook's D, studentized residual
  kInflLeverage = 0x10,        // byte 1: leverage and what depends on it
  kInflRstudent = 0x04,        // byte 1: RSTUDENT and DFFITS
  kInflCovratio = 0x01,        // byte 1: COVRATIO
  kInflRstudentP = 0x80,       // byte 2: the RSTUDENT p-value
};

// Mode 0: closes the request bits over their dependencies.
void close_influence_requests(InfluenceStatistics* s);
// Mode 1: t quantile, error df and parameter count.
void set_influence_fit(InfluenceStatistics* s, double t, double error_df, double parameter_count);
// Mode 2: hat term, weight and frequency (0 or negative counts as missing).
void set_influence_observation(InfluenceStatistics* s, double hat_term, double weight, double frequency);
// Mode 3: observed and predicted response and the MSE.
void set_influence_response(InfluenceStatistics* s, double observed, double predicted, double mse);
// Fills the outputs from the inputs.
void compute_influence_statistics(InfluenceStatistics* s);

// The fit statistics of the diagnostics inset of a fit with n observations,
// p parameters, error and total sums of squares SSE and SST (corrected),
// the MSE and the error df.
struct InsetFitStatistics {
  double edf, mse, adjrsq, aic, bic, cp, gmsep, jp, pc, rmse, rsquare, sbc, sigmafull, sp, sst;
};
InsetFitStatistics compute_inset_fit_statistics(double n, double p, double sse, double sst, double mse, double edf);
