// Library references.
#include "host/data/libraries.h"
#include "host/text.h"

#include <cctype>
#include <filesystem>
#include <map>

namespace host {
namespace {

std::map<std::string, std::string>& libs() {
  static std::map<std::string, std::string> m{{"WORK", "."}};
  return m;
}

using host::text::upper;

}  // namespace

void set_work_dir(const std::string& dir) { libs()["WORK"] = dir.empty() ? "." : dir; }

bool assign_library(const std::string& name, const std::string& dir, std::string* why) {
  // A library name is a name of 1 to 8 characters: letters, digits, underscore,
  // not starting with a digit.
  if (name.empty() || name.size() > 8 || std::isdigit(static_cast<unsigned char>(name[0]))) {
    *why = "The library name \"" + name + "\" is not valid.";
    return false;
  }
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      *why = "The library name \"" + name + "\" is not valid.";
      return false;
    }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::error_code exists_ec;
    const bool exists = std::filesystem::exists(dir, exists_ec);
    *why = "The library " + upper(name) + " directory \"" + dir + "\" " +
           (exists ? "is not a directory." : ec && ec != std::errc::no_such_file_or_directory ? "cannot be used (" + ec.message() + ")." : "does not exist.");
    return false;
  }
  libs()[upper(name)] = dir;
  return true;
}

std::optional<std::string> library_dir(const std::string& name) {
  auto it = libs().find(upper(name));
  if (it == libs().end()) return std::nullopt;
  return it->second;
}

}  // namespace host
