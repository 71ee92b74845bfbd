// Uniform random numbers by the multiplicative congruential generator with
// modulus 2^31 - 1 and multiplier 397204094, and seed initialization.
#include "module/numeric/random.h"

#include <cmath>

#include "module/frame/host_access.h"

namespace {

constexpr uint64_t kModulus = 2147483647u;  // 2^31 - 1
constexpr uint64_t kMultiplier = 397204094u;

bool valid_seed(int32_t s) { return s >= 1 && s <= 2147483646; }

}  // namespace

double draw_lehmer_uniform(int32_t* seed) {
  const uint64_t m = static_cast<uint64_t>(static_cast<uint32_t>(*seed)) * kMultiplier;
  // m mod (2^31 - 1) by folding the bits above 31 onto the low ones; the
  // final remainder also covers seeds outside the valid range.
  uint64_t r = (m >> 31) + (m & kModulus);
  r %= kModulus;
  *seed = static_cast<int32_t>(r);
  return static_cast<double>(r) / static_cast<double>(kModulus);
}

int32_t init_random_seed(int32_t* seed, int32_t mode) {
  void* table = nullptr;
  if (mode != kSeedNoMacro) table = host_get_symbol_table(g_service_vector->task->environment);
  if (mode == kSeedSetEnd) return host_set_macro_number(table, "SYSRANEND", 9, static_cast<double>(*seed), 70, 0);
  if (!valid_seed(*seed)) {
    // The fraction of the current second, as an integer in [1, 1e9].
    const double t = static_cast<double>(host_get_clock_ms()) * 0.001;
    const double f = t - std::floor(t);
    *seed = static_cast<int32_t>(std::floor(f * 1e9)) + 1;
  }
  if (mode == kSeedSetStart) return host_set_macro_number(table, "SYSRANDOM", 9, static_cast<double>(*seed), 70, 0);
  return *seed;
}
