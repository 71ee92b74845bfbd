// Work files of a step: the step's temporary directory (made on first use,
// removed when the step ends, failed or not) and the utility files in it.
#pragma once
#include <string>

#include "platform/dataset.h"

namespace host::data {

// The step's temporary directory, created on first use; empty on failure.
std::string step_temp_dir();
// A new utility file in that directory (null with an ERROR on failure).
UtilityFile* create_utility_file(const char member_type[8], uint32_t flags);
void close_utility_file(UtilityFile* file);
// Closes every utility file and removes the directory.
void close_step_files();

}  // namespace host::data
