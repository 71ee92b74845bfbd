// Set-up shared by the fuzz targets: the host installed once with a quiet
// log and listing, a WORK directory, and the split of one input into a CSV
// file and its sidecar.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qor_fuzz {

// The WORK directory (made once); the host and the module are installed.
const std::string& work_dir();

// Writes the input as <WORK>/<member>.csv and, when it holds a line
// "--meta--", the rest as <WORK>/<member>.csv.meta (else no sidecar).
void write_data_set(const std::string& member, const uint8_t* data, size_t size);

// Forgets the log lines of the last input, so that memory stays flat.
void forget_log();

}  // namespace qor_fuzz
