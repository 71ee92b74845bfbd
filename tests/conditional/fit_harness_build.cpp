// Builds the model-fitting harness of tests/fit into this test executable.

#include "tests/fit/fit_harness.cpp"
