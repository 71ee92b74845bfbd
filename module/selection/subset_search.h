// Leaps-and-bounds search for the best subsets of candidate columns by the
// score chi-square u_T' G_TT^-1 u_T, kept per subset size.
#pragma once
#include <cstdint>
#include <vector>

// The inclusions a search makes at most unless its input gives another
// limit: a search over many effects that its bounds cannot prune (pure
// noise, 60 effects and more) would otherwise run for hours; this one ends
// within seconds to minutes with result 11.
constexpr double kBestSubsetNodeLimit = 1e7;

struct SubsetSearchInput {
  int32_t candidates = 0;     // w
  std::vector<double> g;      // w x w information of the candidates (intercepts swept out)
  std::vector<double> u;      // w score values
  int32_t best = 1;           // subsets kept per size
  int32_t forced = 0;         // the first that many candidates are in every subset
  int32_t smallest = 1;       // START=
  int32_t largest = 1;        // STOP=
  double singular = 1e-7;     // SINGULAR=
  std::vector<double> tolerances;  // per candidate, the sweep tolerance of its column (empty: 1)
  double node_limit = 0;      // inclusions the search may make; 0 or less: kBestSubsetNodeLimit
  bool v132score = false;     // V132SCORE: the forward variant where it applies
  // Called once before the search with the projected inclusions and the
  // node limit in force, so that the caller can say early that the search
  // will likely stop at the limit.
  void (*projected)(void* context, double inclusions, double limit) = nullptr;
  void* projected_context = nullptr;
};

// Result codes of the search.
enum : int32_t {
  kSubsetsDone = 0,
  kSubsetsNoMemory = 1,       // the kept lists of BEST= entries do not fit in memory
  kSubsetsTooMany = 6,        // at least 671089 candidates
  kSubsetsNoEntry = 7,        // no free candidate can enter beside the forced ones
  kSubsetsNodeLimit = 11,     // the search reached its node limit; what it found is not shown
  kSubsetsNoVariance = 12,    // a candidate's information is (numerically) zero
};

struct KeptSubset {
  double chisq;
  std::vector<int32_t> set;   // candidate positions
};

struct SubsetSearchResult {
  int32_t code = kSubsetsDone;
  std::vector<std::vector<KeptSubset>> kept;  // per size, best first
  double forced_chisq = 0;
  int64_t evaluated = 0;      // subsets whose chi-square was computed
  double memory = 0;          // bytes asked for, with kSubsetsNoMemory
  // The candidates ordered one by one by their score increment while each
  // could enter with a tolerance of at least the effective tolerance: when
  // some could not, or the smallest tolerance of the ordered set is below
  // the singularity criterion, subsets holding near-collinear candidates
  // are left out (notes of the caller).
  bool all_ordered = true;
  double smallest_tolerance = 1;
  double criterion = 1e-7;    // the effective singularity criterion
  bool forced_collinear = false;  // a forced candidate was too collinear to be swept
  std::vector<int32_t> forced_set;  // the forced candidates swept in (those of the forced row)
  double nodes = 0;           // inclusions made by the search
  double projected = 0;       // inclusions projected before the search
  double node_limit = 0;      // the node limit in force
  // V132SCORE: fewer than four candidates were ordered beyond the forced
  // ones, or the ordering stopped while a candidate left out still had a
  // tolerance above a thousandth of the entry tolerance; in the second case
  // (`variant_note`) the table carries a note. The variant goes down by
  // forward steps; the tree search below serves it, as it offers every
  // admissible subset either way.
  bool forward_variant = false;
  bool variant_note = false;
};

// Smallest tolerance of the subset's columns scaled to unit variance: for
// each column 1 - R^2 of its regression on the others of the subset, that
// is 1 / (the column's diagonal of the inverse); 0 when singular.
double subset_min_tolerance(const std::vector<double>& g, int32_t w, const std::vector<int32_t>& subset);

// Score chi-square of one subset; NaN when its columns are singular.
double subset_score_chisq(const std::vector<double>& g, const std::vector<double>& u, int32_t w,
                          const std::vector<int32_t>& subset);
SubsetSearchResult search_best_subsets(const SubsetSearchInput& input);
