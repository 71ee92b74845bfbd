// Inversion of a monotone distribution function given as a callback: finds x
// where the callback's probability (p, log P or log Q) meets a target. The
// search brackets the root by multiplying x and then takes secant steps on
// the logit of the probability, so that far-tail targets are found with the
// same relative accuracy as central ones.
#pragma once
#include <cstdint>

struct CdfRootRequest;
using CdfRootCallback = int32_t (*)(CdfRootRequest* request);

// Caller-owned and zeroed by the caller.
struct CdfRootRequest {
  int32_t target_kind;   // 0 p, 1 log of a lower tail, 2 log of an upper tail
  int32_t step_mode;     // 1 additive (any real x), 2 multiplicative (x > 0)
  int32_t reason;        // out: 0 solved, 1 no bracket or no convergence, 12345677 invalid start
  int32_t bracket_given;
  double tolerance;
  double second_tolerance;
  double* value_cell;    // the target on entry; the callback's value at the current x
  double current_value;
  double value_below, value_above;
  double current_logit;
  double logit_below, logit_above;
  double target_logit;
  double target;
  double expansion_factor, contraction_factor;
  double x_below;
  double current_x;      // where the callback evaluates; the answer on return
  double x_above;
  double start_value;
  double minimum_start;
  void* user_record;
  uint8_t converged;
  CdfRootCallback start_callback;
  CdfRootCallback cdf_callback;
  uint8_t midpoint_switch;
};

inline constexpr int32_t kCdfRootInvalidStart = 12345677;

// Status 0 with the answer in current_x, or 1 (reason says why).
int32_t solve_cdf_root(CdfRootRequest* request);

// Log tails at x of a distribution whose quantile is sought; false on failure.
using LogTailsFn = bool (*)(double x, void* record, double* log_p, double* log_q);
// Quantile of the lower-tail probability p for x > 0: from x0, x is
// multiplied by `expand` or `contract` until log P crosses log p (at most
// 50 steps), then secant steps on log x against the logit log P - log Q (at
// most 70), accepted when x moves by less than 1.053671212772351e-8 times
// max(|x|, floor) or the logit meets the target to that relative tolerance.
bool solve_logit_secant(double p, double x0, double expand, double contract, double floor, LogTailsFn tails,
                        void* record, double* answer);

// A request for the upper quantile of a distribution of x > 0: target kind 2
// (the log of q in *log_q_cell), multiplicative steps, tolerances
// 1.053671212772351e-8 and 1e-13, minimum start 0.
CdfRootRequest make_upper_quantile_request(double* log_q_cell, void* record, CdfRootCallback start,
                                           CdfRootCallback cdf);
