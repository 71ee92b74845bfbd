// Library references: WORK and the names given by --lib and LIBNAME, each a
// directory of CSV data sets.
#pragma once
#include <optional>
#include <string>

namespace host {

void set_work_dir(const std::string& dir);
// Assigns a library; returns false with a reason when the name or the
// directory is unusable.
bool assign_library(const std::string& name, const std::string& dir, std::string* why);
std::optional<std::string> library_dir(const std::string& name);

}  // namespace host
