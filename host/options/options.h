// System options: set by the OPTIONS statement and by -o NAME=VALUE, read by
// name through the option services.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace host::options {

void set(const std::string& name, const std::string& value);
// Sets an option the user gave (OPTIONS statement, -o). An unknown name or a
// value the option cannot take leaves the options as they were; the result
// is then the WARNING text to log, else empty.
std::string set_checked(const std::string& name, const std::string& value);
bool is_known(const std::string& name);
std::optional<std::string> get(const std::string& name);
void reset_to_defaults();

// The step's memory budget (option STEPMEMORY=) in kilobytes; -1 when the
// value is not a size. A size is a whole number of bytes or one followed by
// K, M or G; the default is half of the machine's physical memory.
int64_t step_memory_kilobytes();

}  // namespace host::options
