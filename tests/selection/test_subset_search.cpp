// The branch-and-bound subset search against exhaustive enumeration: on
// random information matrices with up to twelve candidates, every size's
// kept list holds the same subsets as the enumeration's best, for several
// BEST=, INCLUDE= and START=/STOP= settings, while far fewer subsets are
// evaluated than exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "module/selection/subset_search.h"

namespace {

// The information and score of w candidate columns over 60 random rows;
// `shape` may rewrite a row's columns before they are used.
template <typename Shape>
SubsetSearchInput random_input(int32_t w, uint32_t seed, Shape shape) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  const int32_t n = 60;
  std::vector<double> x(static_cast<size_t>(n) * w), r(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const double common = z(gen);
    for (int32_t j = 0; j < w; ++j) x[static_cast<size_t>(i) * w + j] = 0.6 * common + z(gen);
    shape(&x[static_cast<size_t>(i) * w]);
    r[static_cast<size_t>(i)] = 0.5 * x[static_cast<size_t>(i) * w] - 0.3 * x[static_cast<size_t>(i) * w + (w > 2 ? 2 : 0)] + z(gen);
  }
  SubsetSearchInput in;
  in.candidates = w;
  in.g.assign(static_cast<size_t>(w) * w, 0.0);
  in.u.assign(static_cast<size_t>(w), 0.0);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t a = 0; a < w; ++a) {
      in.u[static_cast<size_t>(a)] += x[static_cast<size_t>(i) * w + a] * r[static_cast<size_t>(i)] / n;
      for (int32_t b = 0; b < w; ++b)
        in.g[static_cast<size_t>(a) * w + b] += x[static_cast<size_t>(i) * w + a] * x[static_cast<size_t>(i) * w + b] / n;
    }
  in.largest = w;
  return in;
}

SubsetSearchInput random_input(int32_t w, uint32_t seed) {
  return random_input(w, seed, [](double*) {});
}

// Best `best` chi-squares of each size over every subset holding the forced candidates.
std::vector<std::vector<double>> enumerate(const SubsetSearchInput& in) {
  const int32_t w = in.candidates;
  std::vector<std::vector<double>> by_size(static_cast<size_t>(w + 1));
  for (uint32_t mask = 1; mask < (1u << w); ++mask) {
    std::vector<int32_t> set;
    for (int32_t j = 0; j < w; ++j)
      if (mask & (1u << j)) set.push_back(j);
    bool forced = true;
    for (int32_t j = 0; j < in.forced; ++j) forced = forced && (mask & (1u << j));
    const int32_t size = static_cast<int32_t>(set.size());
    if (!forced || size < in.smallest || size > in.largest) continue;
    if (subset_min_tolerance(in.g, w, set) < in.singular) continue;  // nearly collinear: never shown
    by_size[static_cast<size_t>(size)].push_back(subset_score_chisq(in.g, in.u, w, set));
  }
  for (auto& list : by_size) {
    std::sort(list.rbegin(), list.rend());
    if (static_cast<int32_t>(list.size()) > in.best) list.resize(static_cast<size_t>(in.best));
  }
  return by_size;
}

}  // namespace

TEST(SubsetSearch, BranchAndBoundKeepsWhatEnumerationFinds) {
  struct Case {
    int32_t w, best, forced, smallest, largest;
  };
  const Case kCases[] = {{1, 1, 0, 1, 1},   {5, 10, 0, 1, 5},  {8, 2, 0, 1, 8},   {12, 1, 0, 1, 12},
                         {12, 3, 2, 1, 12}, {12, 4, 0, 3, 4},  {16, 2, 0, 1, 16}, {16, 5, 0, 7, 7},
                         {16, 1, 3, 5, 12}, {3, 4, 1, 1, 3}};
  for (const Case& k : kCases) {
    SubsetSearchInput in = random_input(k.w, 17u + static_cast<uint32_t>(k.w));
    in.best = k.best;
    in.forced = k.forced;
    in.smallest = k.smallest;
    in.largest = k.largest;
    const SubsetSearchResult found = search_best_subsets(in);
    const auto expected = enumerate(in);
    for (int32_t s = 1; s <= k.w; ++s) {
      const auto& kept = found.kept[static_cast<size_t>(s)];
      const auto& want = expected[static_cast<size_t>(s)];
      if (s == k.forced && k.forced > 0) continue;  // the forced part is reported on its own
      ASSERT_EQ(kept.size(), want.size()) << "w " << k.w << " size " << s;
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(kept[i].chisq, want[i], 1e-12 * (1 + want[i])) << "w " << k.w << " size " << s;
        EXPECT_EQ(kept[i].set.size(), static_cast<size_t>(s));
        EXPECT_NEAR(subset_score_chisq(in.g, in.u, k.w, kept[i].set), kept[i].chisq, 1e-12);
      }
    }
    // The bound prunes: with BEST=1 over twelve candidates far fewer than
    // the 4095 subsets are evaluated (about 400 here).
    if (k.w == 12 && k.best == 1) {
      EXPECT_LT(found.evaluated, 1000) << found.evaluated;
    }
    // Sixteen candidates: 65535 subsets, of which a small part is scored.
    if (k.w == 16) {
      EXPECT_LT(found.evaluated, 12000) << found.evaluated;
    }
  }
}

TEST(SubsetSearch, EqualCandidatesAreNotBothInASubset) {
  // Two identical columns: a subset holding both is singular and never kept.
  SubsetSearchInput in = random_input(4, 5);
  for (int32_t j = 0; j < 4; ++j) in.g[static_cast<size_t>(j) * 4 + 1] = in.g[static_cast<size_t>(j) * 4 + 0];
  for (int32_t j = 0; j < 4; ++j) in.g[4 + static_cast<size_t>(j)] = in.g[static_cast<size_t>(j)];
  in.u[1] = in.u[0];
  in.best = 6;
  const SubsetSearchResult found = search_best_subsets(in);
  for (const auto& list : found.kept)
    for (const KeptSubset& k : list)
      EXPECT_FALSE(std::find(k.set.begin(), k.set.end(), 0) != k.set.end() &&
                   std::find(k.set.begin(), k.set.end(), 1) != k.set.end());
}

TEST(SubsetSearch, NearlyCollinearCandidatesAreNotKeptTogether) {
  // Candidate 1 is candidate 0 plus 1e-5 times candidate 2: its tolerance
  // beside them is about 1e-10, below SINGULAR=1e-7.
  SubsetSearchInput in = random_input(6, 9, [](double* row) { row[1] = row[0] + 1e-5 * row[2]; });
  in.best = 3;
  const SubsetSearchResult found = search_best_subsets(in);
  ASSERT_EQ(found.code, kSubsetsDone);
  EXPECT_FALSE(found.all_ordered);
  const auto expected = enumerate(in);
  for (int32_t size = 1; size <= 6; ++size) {
    const auto& kept = found.kept[static_cast<size_t>(size)];
    ASSERT_EQ(kept.size(), expected[static_cast<size_t>(size)].size()) << size;
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_NEAR(kept[i].chisq, expected[static_cast<size_t>(size)][i], 1e-12) << size;
      EXPECT_GE(subset_min_tolerance(in.g, 6, kept[i].set), in.singular);
    }
  }
  EXPECT_TRUE(found.kept[6].empty());
  // Two columns of correlation rho have tolerance 1 - rho^2.
  const std::vector<double> g = {4, 1.2, 1.2, 1};  // rho = 1.2 / 2 = 0.6
  EXPECT_NEAR(subset_min_tolerance(g, 2, {0, 1}), 1 - 0.36, 1e-15);
}

TEST(SubsetSearch, RefusedSearchesGiveTheirCodes) {
  // A candidate without information.
  SubsetSearchInput flat = random_input(4, 3);
  for (int32_t j = 0; j < 4; ++j) flat.g[static_cast<size_t>(j) * 4 + 2] = flat.g[8 + static_cast<size_t>(j)] = 0;
  EXPECT_EQ(search_best_subsets(flat).code, kSubsetsNoVariance);
  // INCLUDE=2 and the only free candidate is their sum: nothing can enter.
  SubsetSearchInput spanned = random_input(3, 4, [](double* row) { row[2] = row[0] + row[1]; });
  spanned.forced = 2;
  EXPECT_EQ(search_best_subsets(spanned).code, kSubsetsNoEntry);
  // BEST= beyond what memory can hold is refused, not attempted.
  SubsetSearchInput huge = random_input(4, 5);
  huge.best = 1000000000;
  const SubsetSearchResult refused = search_best_subsets(huge);
  EXPECT_EQ(refused.code, kSubsetsNoMemory);
  EXPECT_GT(refused.memory, 1e10);
}

TEST(SubsetSearch, NodeLimitStopsTheSearch) {
  SubsetSearchInput in = random_input(10, 21);
  in.best = 2;
  const SubsetSearchResult whole = search_best_subsets(in);
  ASSERT_EQ(whole.code, kSubsetsDone);
  EXPECT_GT(whole.nodes, 3);
  // Any limit at or below what the search needs stops it with code 11.
  for (double limit : {1.0, 3.0, whole.nodes}) {
    in.node_limit = limit;
    const SubsetSearchResult cut = search_best_subsets(in);
    EXPECT_EQ(cut.code, kSubsetsNodeLimit) << limit;
    EXPECT_LE(cut.nodes, limit);
  }
  in.node_limit = whole.nodes + 1;
  EXPECT_EQ(search_best_subsets(in).code, kSubsetsDone);
  // Without a limit of its own a search stops after ten million inclusions,
  // not after 2^52.
  EXPECT_EQ(whole.node_limit, 1e7);
}

// Before the search, the caller hears of the projected inclusions: the
// exact count when the search ends within a thousandth of its limit, and a
// count beyond the limit for a search that the limit will stop.
TEST(SubsetSearch, ProjectsItsInclusionsBeforeTheSearch) {
  struct Heard {
    int calls = 0;
    double inclusions = 0, limit = 0;
  } heard;
  auto listen = [](void* context, double inclusions, double limit) {
    auto* h = static_cast<Heard*>(context);
    ++h->calls;
    h->inclusions = inclusions;
    h->limit = limit;
  };
  // Twenty candidates that explain nothing: bounds prune little.
  SubsetSearchInput in = random_input(20, 33);
  std::mt19937 gen(5);
  std::normal_distribution<double> z(0.0, 0.1);
  for (double& u : in.u) u = z(gen);
  in.projected = listen;
  in.projected_context = &heard;
  const SubsetSearchResult whole = search_best_subsets(in);
  ASSERT_EQ(whole.code, kSubsetsDone);
  ASSERT_GT(whole.nodes, 100);
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(heard.inclusions, whole.nodes);
  EXPECT_EQ(whole.projected, whole.nodes);
  for (double limit : {whole.nodes / 20, whole.nodes / 4}) {
    heard = Heard{};
    in.node_limit = std::floor(limit);
    const SubsetSearchResult cut = search_best_subsets(in);
    EXPECT_EQ(cut.code, kSubsetsNodeLimit) << limit;
    EXPECT_EQ(heard.calls, 1);
    EXPECT_EQ(heard.limit, std::floor(limit));
    EXPECT_GT(heard.inclusions, heard.limit) << limit;
  }
}

TEST(SubsetSearch, V132ScoreChoosesTheForwardVariant) {
  // Plenty of well-conditioned candidates: the tree search proper.
  SubsetSearchInput in = random_input(8, 2);
  in.v132score = true;
  SubsetSearchResult found = search_best_subsets(in);
  EXPECT_FALSE(found.forward_variant);
  EXPECT_FALSE(found.variant_note);
  // Three candidates: fewer than four ordered, the variant without the note.
  SubsetSearchInput few = random_input(3, 2);
  few.v132score = true;
  found = search_best_subsets(few);
  EXPECT_TRUE(found.forward_variant);
  EXPECT_FALSE(found.variant_note);
  // A candidate nearly collinear with the others (candidate 0 plus a small
  // term outside their span: tolerance about 1e-8, below the entry
  // tolerance t0 = 6/2^26 but above a thousandth of it): the ordering stops
  // early, the variant runs with its note, and the subsets are still those
  // of the enumeration.
  SubsetSearchInput near = random_input(6, 9, [](double* row) { row[1] = row[0] + 1e-4 * row[2] * row[3]; });
  near.v132score = true;
  near.best = 3;
  found = search_best_subsets(near);
  ASSERT_EQ(found.code, kSubsetsDone);
  EXPECT_FALSE(found.all_ordered);
  EXPECT_TRUE(found.forward_variant);
  EXPECT_TRUE(found.variant_note);
  const auto expected = enumerate(near);
  for (int32_t size = 1; size <= 6; ++size) {
    const auto& kept = found.kept[static_cast<size_t>(size)];
    ASSERT_EQ(kept.size(), expected[static_cast<size_t>(size)].size()) << size;
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_NEAR(kept[i].chisq, expected[static_cast<size_t>(size)][i], 1e-9) << size;
  }
}

TEST(SubsetSearch, TiedSubsetsAreKeptOnceAndInTheOrderFound) {
  // Six orthogonal candidates with equal scores: every subset of size s has
  // the chi-square s exactly, so every kept list is a run of ties.
  const int32_t w = 6;
  SubsetSearchInput in;
  in.candidates = w;
  in.g.assign(static_cast<size_t>(w) * w, 0.0);
  for (int32_t j = 0; j < w; ++j) in.g[static_cast<size_t>(j) * w + j] = 2.0;
  in.u.assign(static_cast<size_t>(w), 1.0);
  in.largest = w;
  const int32_t kChoose[] = {1, 6, 15, 20, 15, 6, 1};
  for (int32_t best : {1, 4, 20}) {
    in.best = best;
    const SubsetSearchResult found = search_best_subsets(in);
    ASSERT_EQ(found.code, kSubsetsDone);
    for (int32_t s = 1; s <= w; ++s) {
      const auto& kept = found.kept[static_cast<size_t>(s)];
      ASSERT_EQ(kept.size(), static_cast<size_t>(std::min(best, kChoose[s]))) << best << " " << s;
      for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_NEAR(kept[i].chisq, s / 2.0, 1e-13);
        for (size_t j = 0; j < i; ++j) EXPECT_NE(kept[i].set, kept[j].set);
      }
    }
  }
}

TEST(SubsetSearch, EdgeSettingsOfTheTree) {
  // One candidate: the single subset, without any tree search.
  SubsetSearchInput one = random_input(1, 8);
  SubsetSearchResult found = search_best_subsets(one);
  ASSERT_EQ(found.kept[1].size(), 1u);
  EXPECT_NEAR(found.kept[1][0].chisq, subset_score_chisq(one.g, one.u, 1, {0}), 1e-14);
  EXPECT_EQ(found.nodes, 0);
  // START= equal to STOP=: only that size is filled.
  SubsetSearchInput in = random_input(10, 12);
  in.best = 3;
  in.smallest = in.largest = 4;
  found = search_best_subsets(in);
  for (int32_t s = 1; s <= 10; ++s) EXPECT_EQ(found.kept[static_cast<size_t>(s)].size(), s == 4 ? 3u : 0u) << s;
  // Two identical candidates: the full set cannot be offered and no subset
  // holds both, yet each appears alone.
  SubsetSearchInput twin = random_input(5, 14, [](double* row) { row[3] = row[1]; });
  twin.best = 10;
  found = search_best_subsets(twin);
  ASSERT_EQ(found.code, kSubsetsDone);
  EXPECT_FALSE(found.all_ordered);
  EXPECT_TRUE(found.kept[5].empty());
  bool alone1 = false, alone3 = false;
  for (const KeptSubset& k : found.kept[1]) {
    alone1 = alone1 || k.set == std::vector<int32_t>{1};
    alone3 = alone3 || k.set == std::vector<int32_t>{3};
  }
  EXPECT_TRUE(alone1 && alone3);
  const auto expected = enumerate(twin);
  for (int32_t s = 1; s <= 5; ++s) ASSERT_EQ(found.kept[static_cast<size_t>(s)].size(), expected[static_cast<size_t>(s)].size()) << s;
  // A forced candidate equal to an earlier forced one is not swept: it is
  // in no subset, and the statistics are those without it.
  SubsetSearchInput forced = random_input(5, 15, [](double* row) { row[1] = row[0]; });
  forced.forced = 2;
  forced.best = 2;
  found = search_best_subsets(forced);
  ASSERT_EQ(found.code, kSubsetsDone);
  EXPECT_TRUE(found.forced_collinear);
  EXPECT_NEAR(found.forced_chisq, subset_score_chisq(forced.g, forced.u, 5, {0}), 1e-12);
  EXPECT_EQ(found.forced_set, std::vector<int32_t>{0});
  EXPECT_TRUE(found.kept[5].empty());
  for (int32_t s = 2; s <= 4; ++s) {
    ASSERT_FALSE(found.kept[static_cast<size_t>(s)].empty()) << s;
    for (const KeptSubset& k : found.kept[static_cast<size_t>(s)]) {
      EXPECT_EQ(k.set[0], 0);
      EXPECT_EQ(std::find(k.set.begin(), k.set.end(), 1), k.set.end());
      EXPECT_NEAR(k.chisq, subset_score_chisq(forced.g, forced.u, 5, k.set), 1e-12);
    }
  }
}
