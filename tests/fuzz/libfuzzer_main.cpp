// The libFuzzer entry of one fuzz target, chosen at compile time by
// QOR_FUZZ_TARGET (parse_program, read_data_set, read_stored_model or read_item_store).
#include "tests/fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return qor_fuzz::QOR_FUZZ_TARGET(data, size); }
