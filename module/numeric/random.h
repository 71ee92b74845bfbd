// Random numbers: a multiplicative congruential uniform generator on a
// caller-held seed, and the seed initialization that draws a seed from the
// clock when none was given and publishes it in a host macro variable.
#pragma once
#include <cstdint>

// Next uniform number in (0, 1); the seed (in [1, 2147483646]) is updated.
double draw_lehmer_uniform(int32_t* seed);

// Modes of init_random_seed.
enum : int32_t {
  kSeedNoMacro = 0,
  kSeedSetStart = 1,  // set SYSRANDOM to the seed the run starts with
  kSeedSetEnd = 2,    // set SYSRANEND to the current seed
};

// Keeps a valid seed or draws one from the clock; returns the host's result
// of setting the macro variable, or the seed when none is set.
int32_t init_random_seed(int32_t* seed, int32_t mode);
