// Connects the statement parser to the data layer: data sets that statements
// name (DATA=, OUT=, INMODEL=, ...) are opened here, and name lists expand
// over the real variables of the opened data set; the BY statement's
// variables are set on the input data set.
#include <filesystem>
#include <map>

#include "host/data/datasets.h"
#include "host/data/model.h"
#include "host/files.h"
#include "host/parser/parser.h"
#include "host/text.h"

namespace host::data {

void install_parser_hooks() {
  host::parser::DataSetHooks hooks;
  hooks.open = [](const std::string& name, const std::string& options, bool output, std::string* why) -> void* {
    if (!options.empty()) {
      // Data-set options would change what is read or written; none is
      // supported, so refuse rather than ignore them.
      *why = "Data set options are not supported: " + host::text::cut_for_message(name) + "(" +
             host::text::cut_for_message(options) + ").";
      return nullptr;
    }
    DataSetObject* ds = output ? open_output(name) : open_input(name);
    if (!ds) *why = "The data set " + host::text::cut_for_message(name) + " could not be opened.";
    return ds;
  };
  hooks.variables_of = [](void* handle) {
    std::vector<host::parser::VarInfo> vars;
    const DataSet* ds = handle ? state(static_cast<const DataSetObject*>(handle)) : nullptr;
    if (!ds) return vars;
    for (const Variable& v : ds->variables) vars.push_back({v.name, v.type == kVarNumeric});
    return vars;
  };
  hooks.name_of = [](void* handle) {
    return handle ? display_name(static_cast<const DataSetObject*>(handle)) : std::string();
  };
  hooks.file_of = [](void* handle) {
    const DataSet* ds = handle ? state(static_cast<const DataSetObject*>(handle)) : nullptr;
    if (!ds) return std::string();
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(ds->path, ec);
    if (ec) return ds->path;
    const auto resolved = std::filesystem::weakly_canonical(absolute, ec);
    // One place (its directory's device and inode, and the name) is always
    // shown by the path it was first seen under, so that two paths of one
    // directory (a link, a bind mount) give one name to compare.
    static std::map<std::string, std::string> shown;
    return shown.emplace(host::files::place_of(ds->path), ec ? absolute.string() : resolved.string()).first->second;
  };
  hooks.set_by = [](void* handle, const std::vector<int32_t>& numbers, bool notsorted) {
    const DataSet* ds = handle ? state(static_cast<const DataSetObject*>(handle)) : nullptr;
    if (!ds) return false;
    std::vector<ByVariable> by;
    for (int32_t n : numbers) {
      const size_t i = static_cast<size_t>(n < 0 ? -n : n) - 1;
      if (i >= ds->variables.size()) return false;
      by.push_back({ds->variables[i].name, n < 0});
    }
    return set_by_variables(static_cast<DataSetObject*>(handle), by, notsorted);
  };
  host::parser::set_data_set_hooks(std::move(hooks));
}

}  // namespace host::data
