// Connects the statement parser to the data layer: data sets named in
// statements are opened as real data sets (input or output), their variables
// are listed from the data set itself, and the BY statement's variables are
// set on the input data set.
#include "host/data/datasets.h"
#include "host/data/model.h"
#include "host/parser/parser.h"

namespace host::data {

void link_parser() {
  parser::DataSetHooks h;
  h.open = [](const std::string& name, const std::string&, bool output, std::string* why) -> void* {
    DataSetObject* ds = output ? open_output(name) : open_input(name);
    if (!ds && why) *why = "see the message above";
    return ds;
  };
  h.variables_of = [](void* ds) {
    std::vector<parser::VarInfo> out;
    if (const DataSet* d = state(static_cast<const DataSetObject*>(ds)))
      for (const Variable& v : d->variables) out.push_back({v.name, v.type == kVarNumeric});
    return out;
  };
  h.name_of = [](void* ds) { return display_name(static_cast<const DataSetObject*>(ds)); };
  h.set_by = [](void* ds, const std::vector<int32_t>& numbers, bool notsorted) {
    const DataSet* d = state(static_cast<const DataSetObject*>(ds));
    if (!d) return false;
    std::vector<ByVariable> by;
    for (int32_t n : numbers) {
      const size_t i = static_cast<size_t>(n < 0 ? -n : n) - 1;
      if (i >= d->variables.size()) return false;
      by.push_back({d->variables[i].name, n < 0});
    }
    return set_by_variables(static_cast<DataSetObject*>(ds), by, notsorted);
  };
  parser::set_data_set_hooks(std::move(h));
}

}  // namespace host::data
