// The report tests reuse the fit harness (in-memory observations behind the
// context's readers) and the hand-built model specification of the naming
// tests.
#include "tests/fit/fit_harness.cpp"
#include "tests/names/model_fixture.cpp"
