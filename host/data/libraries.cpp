// Library references.
#include "host/data/libraries.h"
#include "host/text.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

namespace host {
namespace {

// Library names map to directories in one process-wide table, keyed by upper-case name and
// starting with WORK as the current directory. Assignment checks the name, then the directory, and
// stores last, so a refused assignment leaves any earlier entry in place; lookups and the
// file-name hint read the same table.
std::map<std::string, std::string>& libs() {
  static std::map<std::string, std::string> m{{"WORK", "."}};
  return m;
}

using host::text::upper;

}  // namespace

// The directory is not checked here, unlike in assign_library; an empty one falls back to the
// current directory.
void set_work_dir(const std::string& dir) { libs()["WORK"] = dir.empty() ? "." : dir; }

// why is written on every refusal, so it must not be null; success leaves it untouched.
bool assign_library(const std::string& name, const std::string& dir, std::string* why) {
  // A library name is a name of 1 to 8 characters: letters, digits, underscore,
  // not starting with a digit.
  if (name.empty() || name.size() > 8 || std::isdigit(static_cast<unsigned char>(name[0]))) {
    *why = "The library name \"" + host::text::cut_for_message(name) + "\" is not valid.";
    return false;
  }
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      *why = "The library name \"" + host::text::cut_for_message(name) + "\" is not valid.";
      return false;
    }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    // A separate error code keeps the reason from is_directory in ec, which the message below
    // still reads.
    std::error_code exists_ec;
    const bool exists = std::filesystem::exists(dir, exists_ec);
    // Paths are often long; only a path far longer than a real one is cut.
    *why = "The library " + upper(name) + " directory \"" + host::text::cut_for_message(dir, 256) + "\" " +
           (exists ? "is not a directory." : ec && ec != std::errc::no_such_file_or_directory ? "cannot be used (" + ec.message() + ")." : "does not exist.");
    return false;
  }
  // The upper-case key makes "mylib" and "MYLIB" one library, and assigning it again replaces its
  // directory.
  libs()[upper(name)] = dir;
  return true;
}

std::optional<std::string> library_dir(const std::string& name) {
  auto it = libs().find(upper(name));
  if (it == libs().end()) return std::nullopt;
  return it->second;
}

std::string file_name_hint(const std::string& file, const std::string& option, bool output) {
  const size_t slash = file.find_last_of("/\\");
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  // "data/mroz.CSV" gives "mroz", while a bare ".csv" is too short to be cut and fails the name
  // check below.
  if (name.size() > 4 && upper(name.substr(name.size() - 4)) == ".CSV") name.resize(name.size() - 4);
  const bool valid = !name.empty() && name.size() <= 32 && !std::isdigit(static_cast<unsigned char>(name[0])) &&
                     std::all_of(name.begin(), name.end(),
                                 [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
  // A file such as "my-file.csv" cannot be a plain name, so the hint shows the pattern with "name"
  // instead.
  if (!valid) name = "name";
  return option + "=" + name + (output ? " writes the file " : " reads the file ") + name +
         (output ? ".csv in" : ".csv from") + " the WORK directory, which is \"" + libs()["WORK"] +
         "\" here (vrel --work DIR sets it): name the data set without quotes and without \".csv\".";
}

}  // namespace host
