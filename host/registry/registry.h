// The host registry: a plain text file of keys and typed values, given to the
// runner with --registry.
//
//   # comment
//   [\PRODUCTS\VREL\PELKANOR]
//   MULTIPASS = string:YES
//   SEED = int:12345
//   LIMIT = uint:4294967295
//   SCALE = double:3.5
//   BLOB = binary:0A0B
//
// Key paths and value names compare without regard to case.
#pragma once
#include <string>

namespace host::registry {

// Loads the file; on a syntax error returns false and sets *error to
// "file:line: reason".
bool load(const std::string& path, std::string* error);
bool load_text(const std::string& text, std::string* error);
void clear();


}  // namespace host::registry
