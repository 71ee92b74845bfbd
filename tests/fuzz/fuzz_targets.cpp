// The fuzz targets (see targets.h).
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bridges/postfit/postfit.h"
#include "cli/program.h"
#include "host/data/datasets.h"
#include "host/host.h"
#include "host/output/report.h"
#include "host/parser/parser.h"
#include "module/frame/exports.h"
#include "module/statements/parse_state.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/targets.h"

namespace qor_fuzz {
namespace {

// The stub data set every DATA= and INMODEL= name opens in the parser
// target: numeric x1 x2 y n w, character s.
struct StubDataSet {
  std::string name;
};

host::parser::DataSetHooks stub_hooks() {
  host::parser::DataSetHooks h;
  h.open = [](const std::string& name, const std::string&, bool, std::string*) -> void* {
    static std::vector<std::unique_ptr<StubDataSet>> sets;
    if (sets.size() > 64) sets.erase(sets.begin(), sets.begin() + 32);
    sets.push_back(std::make_unique<StubDataSet>(StubDataSet{name}));
    return sets.back().get();
  };
  h.variables_of = [](void* ds) {
    static const std::vector<host::parser::VarInfo> v = {{"x1", true}, {"x2", true}, {"y", true},
                                                         {"n", true},  {"w", true},  {"s", false}};
    return ds ? v : std::vector<host::parser::VarInfo>{};
  };
  h.name_of = [](void* ds) { return static_cast<StubDataSet*>(ds)->name; };
  return h;
}

}  // namespace

int parse_program(const uint8_t* data, size_t size) {
  work_dir();
  const std::string program(reinterpret_cast<const char*>(data), size);
  std::vector<vrel::Statement> statements;
  std::string why;
  if (!vrel::split_statements(program, &statements, &why)) return 0;
  host::parser::set_data_set_hooks(stub_hooks());
  // Each PROC step as the runner cuts it: from PROC up to RUN, QUIT or the
  // next PROC.
  for (size_t k = 0; k < statements.size(); ++k) {
    if (statements[k].keyword != "PROC") continue;
    size_t last = k;
    while (last + 1 < statements.size() && statements[last + 1].keyword != "RUN" &&
           statements[last + 1].keyword != "QUIT" && statements[last + 1].keyword != "PROC")
      ++last;
    const std::string text = program.substr(statements[k].offset, statements[last].end - statements[k].offset);
    static StubDataSet default_set{"WORK.DEFAULT"};
    ParseState state{};
    state.input_data_set = &default_set;
    host::parser::run_on_text(build_grammar_descriptor(), &state, 0, nullptr, text);
    host::parser::release_step_memory();
    k = last;
  }
  host::parser::reset_data_set_hooks();
  forget_log();
  return 0;
}

int read_data_set(const uint8_t* data, size_t size) {
  work_dir();
  write_data_set("f", data, size);
  host::data::open_input("f");
  host::data::end_step(0);
  forget_log();
  return 0;
}

int read_stored_model(const uint8_t* data, size_t size) {
  work_dir();
  // The data sets of the step are the host's own, whatever target ran
  // before (the parser target leaves the parser's stand-in records).
  host::data::install_parser_hooks();
  write_data_set("m", data, size);
  host::StepSource source;
  source.procedure = "PELKANOR";
  // The SCORE request makes the step read the stored model, rebuild it and
  // bind the scored data set to it.
  source.text = "proc pelkanor inmodel=m;\nscore data=m out=s;\nrun;\n";
  host::output::begin_step("PELKANOR");
  host::output::end_step(host::run_step(run_procedure, source));
  host::output::reset_run();
  forget_log();
  return 0;
}

int read_item_store(const uint8_t* data, size_t size) {
  const std::string path = work_dir() + "/item.qorstore";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::vector<postfit::Model> groups;
  std::string label;
  postfit::read_store(path, &groups, &label);
  return 0;
}

}  // namespace qor_fuzz
