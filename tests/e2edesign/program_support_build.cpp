// Builds the end-to-end helpers of tests/programs (running vrel with --json
// and reading its report) into this test executable as well.

#include "tests/programs/program_support.cpp"
