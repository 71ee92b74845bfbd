// Profile-likelihood confidence limits of a linear function c'b of the
// parameters: the smallest and largest c'b over the parameter vectors whose
// -log L lies within half the 1-df chi-square quantile of its minimum, found
// from the estimate by a constrained Newton iteration with step halving.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ProcedureContext;

// How the search of one endpoint ended.
enum class ProfileOutcome : int32_t {
  kFound = 0,
  kIterationLimit,  // still approaching the level when the evaluations ran out
  kSingular,        // the information could not be factored where it stopped
  kFlat,            // the likelihood stays within the level far beyond the search's reach
  kNoContrast,      // the contrast is 0 over the free parameters: nothing to move
  kValleys,         // valleys at different points, and the search from the lowest ran out of evaluations
};

struct ProfileSearch {
  int32_t n = 0;                  // free parameters (the search space)
  int32_t iteration_limit = 25;   // evaluations per endpoint
  int32_t evaluations = 0;        // evaluations of the current endpoint
  std::vector<int32_t> free;      // full-vector index of each search coordinate
  std::vector<double> start;      // the estimate reduced to the free parameters
  std::vector<double> contrast;   // c over the search space
  // Equality constraints of the fit (tied intercepts): the search moves
  // within their null space, spanned by the m orthonormal columns of
  // `basis` (n values each); empty when the fit has none.
  int32_t m = 0;
  std::vector<double> basis;
  double lower = 0, upper = 0;    // c'x at both endpoints ("." when not found)
  ProfileOutcome lower_outcome = ProfileOutcome::kFound, upper_outcome = ProfileOutcome::kFound;
  double singular = 1e-8;         // pivot tolerance, relative to the pivot's own diagonal
  double convergence = 1e-4;      // PLCONV=
  double target = 0;              // half of -2 log L at the estimate, over the scale of SCALE=
  double alpha = 0.05;
  // Under FIRTH: the standard errors of the search coordinates, and the
  // direction in which the data are separated over them (empty when they
  // are not), found once per fit by the first search that needs it.
  std::vector<double> standard_errors;
  std::vector<double> separation;
  bool separation_known = false;
  // Under FIRTH: the lowest F (-log L) the searches met below the
  // estimate's own, and the point there (the estimate is then a local
  // maximum); higher_f is the largest double while none was met.
  double higher_f = 1.7976931348623157e308;
  std::vector<double> higher_point;
  // Under FIRTH: points the searches of the fit met inside the region (F
  // below the level), so that a far valley one endpoint's search found
  // serves the others: per search coordinate the point with its largest
  // value (slot 2i) and with its smallest (2i + 1); empty slots unused.
  std::vector<std::vector<double>> region_points;
  // The points where the fit's searches crossed the level (at most 4n), and
  // whether any crossing was not regular (the profile not near quadratic).
  std::vector<std::vector<double>> endpoint_points;
  bool irregular = false;
};

// Sets up the search for the fitted model of the context: the free
// parameters, the start and the target.
void prepare_profile_search(ProcedureContext* context, ProfileSearch* search);

// 0 both endpoints found; 2 at least one reached the iteration limit (its
// value is "."). The contrast is given over all parameters; its entries at
// parameters that are not free are ignored.
int32_t search_profile_limits(ProcedureContext* context, ProfileSearch* search, const double* full_contrast);

// Searches again, from that point, each limit of the contrast (found
// before; "." counts for nothing) beyond which lies a point of the region
// that the fit's later searches met; the limit and its outcome are
// replaced. Gives whether any was searched again.
bool extend_profile_limits(ProcedureContext* context, ProfileSearch* search, const double* full_contrast, double* lower,
                           ProfileOutcome* lower_outcome, double* upper, ProfileOutcome* upper_outcome);

// The limits a table of profile-likelihood limits shows as missing ("."),
// counted by why the search did not find them: one WARNING per table says
// how many there are and why, rather than one per limit.
class MissingProfileLimits {
 public:
  // Which table: its words in the WARNING.
  enum Table : int32_t { kParameters, kOddsRatios, kOddsRatioStatements };
  explicit MissingProfileLimits(Table table) : table_(table) {}
  // One limit the table shows; a limit found counts for nothing. `option`
  // is the option whose iteration limit the search had (MAXITER= or
  // PLMAXITER=); `times` counts the rows that show the limit.
  void add(ProfileOutcome outcome, const char* option, int32_t iteration_limit, int32_t times = 1);
  // The WARNING, when some limit is missing; the counts start again.
  void report();

 private:
  Table table_;
  int32_t total_ = 0;
  int32_t singular_ = 0, flat_ = 0, no_contrast_ = 0;
  std::map<std::pair<std::string, int32_t>, int32_t> iterations_;  // (option, limit) -> limits
  std::map<std::pair<std::string, int32_t>, int32_t> valleys_;     // the same, after valleys at different points
};

// The likelihood-ratio p-value of c'b = 0 by a constrained refit, with the
// constraint stated per standard error of c'b (c divided by sqrt(c'Vc)):
// the same constraint, whose row no longer carries the covariate's units
// into the refit's test of which constraint rows are negligible.
double profile_likelihood_ratio_pvalue(ProcedureContext* context, double target, const double* full_contrast);
