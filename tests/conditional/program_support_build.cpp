// Builds the end-to-end helpers of tests/programs into this test executable.

#include "tests/programs/program_support.cpp"
