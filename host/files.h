// Files the host itself reads and writes: where its data files (message
// catalogues, output templates) live, and whole-file writes that a reader
// never sees half done.
#pragma once
#include <string>

namespace host::files {

// The directory holding host/log/catalogues and host/output/templates:
// $QOR_DATA_DIR when set, else the source tree the host was built from.
std::string data_dir();

// Writes the text to a temporary file next to path, then renames it into
// place. False on failure, with the reason in *error when error is given;
// the temporary file does not survive a failure.
bool write_atomically(const std::string& path, const std::string& text, std::string* error = nullptr);

}  // namespace host::files
