// The end-to-end tests' JSON reader, compiled into this test program too.
#include "tests/programs/json_reader.cpp"
