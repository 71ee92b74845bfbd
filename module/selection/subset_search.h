// Branch-and-bound search for the best subsets of candidate columns by the
// score chi-square u_T' G_TT^-1 u_T, kept per subset size.
#pragma once
#include <cstdint>
#include <vector>

struct SubsetSearchInput {
  int32_t candidates = 0;     // w
  std::vector<double> g;      // w x w information of the candidates (intercepts swept out)
  std::vector<double> u;      // w score values
  int32_t best = 1;           // subsets kept per size
  int32_t forced = 0;         // the first that many candidates are in every subset
  int32_t smallest = 1;       // START=
  int32_t largest = 1;        // STOP=
};

struct KeptSubset {
  double chisq;
  std::vector<int32_t> set;   // candidate positions
};

struct SubsetSearchResult {
  std::vector<std::vector<KeptSubset>> kept;  // per size, best first
  double forced_chisq = 0;
  int64_t evaluated = 0;      // subsets whose chi-square was computed
};

// Score chi-square of one subset; NaN when its columns are singular.
double subset_score_chisq(const std::vector<double>& g, const std::vector<double>& u, int32_t w,
                          const std::vector<int32_t>& subset);
SubsetSearchResult search_best_subsets(const SubsetSearchInput& input);
