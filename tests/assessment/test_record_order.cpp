// The order of the association records: decreasing probability, then
// decreasing case number, a missing probability (and -infinity) last, as the
// comparison that defines it gives it, over inputs that exercise the
// byte-by-byte buckets (many records, probabilities sharing their leading
// bytes, long runs of equal probabilities, zeros of both signs).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "module/assessment/assessment.h"
#include "module/assessment/assessment_fields.h"

namespace {

bool precedes(const RocProbRecord& x, const RocProbRecord& y) {
  auto key = [](double p) { return std::isnan(p) ? -HUGE_VAL : p; };
  if (key(x.probability) != key(y.probability)) return key(x.probability) > key(y.probability);
  return x.case_number > y.case_number;
}

TEST(AssociationRecordOrder, MatchesTheComparisonOrder) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double missing = std::bit_cast<double>(uint64_t{0xFFFFD10000000000});
  struct Case {
    const char* name;
    int count;
    int distinct;  // 0: continuous probabilities
    bool specials;
  } cases[] = {{"one record", 1, 0, false},     {"few records", 50, 0, true},   {"continuous", 20000, 0, true},
               {"eight values", 20000, 8, true}, {"one value", 3000, 1, false}, {"narrow range", 5000, -1, false}};
  for (const Case& k : cases) {
    std::vector<RocProbRecord> records(static_cast<size_t>(k.count));
    for (int i = 0; i < k.count; ++i) {
      double p = u(rng);
      if (k.distinct > 0) p = std::floor(p * k.distinct) / k.distinct;
      if (k.distinct < 0) p = 0.5 + 1e-12 * std::floor(p * 300);  // the leading bytes all equal
      if (k.specials && i % 97 == 3) p = missing;
      if (k.specials && i % 101 == 7) p = -0.0;
      if (k.specials && i % 103 == 11) p = 0.0;
      if (k.specials && i % 107 == 13) p = -HUGE_VAL;
      if (k.specials && i % 109 == 17) p = 1.0;
      records[static_cast<size_t>(i)] = {static_cast<double>(i % 2), p, 1.0, static_cast<double>(i + 1)};
    }
    std::vector<RocProbRecord> expected = records;
    std::sort(expected.begin(), expected.end(), precedes);
    sort_association_records(records.data(), static_cast<int64_t>(records.size()));
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < records.size(); ++i) {
      ASSERT_EQ(records[i].case_number, expected[i].case_number) << k.name << " position " << i;
      ASSERT_EQ(std::bit_cast<uint64_t>(records[i].probability), std::bit_cast<uint64_t>(expected[i].probability))
          << k.name << " position " << i;
    }
  }
}

}  // namespace
