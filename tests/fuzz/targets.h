// Fuzz targets: each takes arbitrary bytes and feeds them to one reader of
// outside input. Any input must end in a message or a result, never in a
// crash, a sanitizer report or a hang. The same functions run under
// libFuzzer (libfuzzer_main.cpp, built with -DQOR_FUZZ=ON and clang) and
// replay the seed and regression corpora in the ordinary test suite
// (replay_test.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

namespace qor_fuzz {

// A program: the runner's statement reader, then the statement parser over
// the module's grammar for each PROC step (over a stub data set).
int parse_program(const uint8_t* data, size_t size);

// A CSV data set and its sidecar: the bytes before a line "--meta--" are
// the CSV file, the bytes after it the sidecar.
int read_data_set(const uint8_t* data, size_t size);

// A stored model (CSV and sidecar, split as above) read back by a step with
// INMODEL=.
int read_stored_model(const uint8_t* data, size_t size);

// An item store (the post-fitting model store that STORE writes) read back
// by the post-fitting bridge's loader.
int read_item_store(const uint8_t* data, size_t size);

}  // namespace qor_fuzz
