// System options: set by the OPTIONS statement and by -o NAME=VALUE, read by
// name through the option services.
#pragma once
#include <optional>
#include <string>

namespace host::options {

void set(const std::string& name, const std::string& value);
std::optional<std::string> get(const std::string& name);
void reset_to_defaults();

}  // namespace host::options
