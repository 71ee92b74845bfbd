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
// The NOTE for a file name written where a data-set name belongs
// (DATA='mroz.csv', DATA=mroz.csv): the name to write instead and where
// the file is read from, or written to for an output data set.
std::string file_name_hint(const std::string& file, const std::string& option = "DATA", bool output = false);

}  // namespace host
