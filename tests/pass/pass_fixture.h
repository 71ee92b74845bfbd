// Test support of the data-pass tests: a procedure context over a CSV data
// set opened through the host's data layer, with the model specification
// and design built by the design code (as the step's set-up would), the
// output manager, the step pools and the spill file. Each BY group is run
// as the procedure entry runs it: a fresh group pool, the data pass, then
// the clean-up.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/output/output.h"
#include "module/frame/context.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"

namespace pass_test {

struct Model {
  std::string response;                          // single-trial response (a CLASS variable)
  std::string events, trials;                    // events/trials syntax
  std::vector<std::string> classes;              // explanatory CLASS variables
  std::vector<std::string> continuous;           // continuous variables
  std::vector<std::vector<std::string>> effects; // each: crossed variables of one effect
  std::string freq, weight, offset;
  std::vector<std::string> by;
  int32_t param = 2;                             // CLASS coding (2 reference, 0 effect)
  bool descending = false;                       // response order
  bool noint = false;
};

class PassRun {
 public:
  // `csv` is the text of the data set (written to a fresh WORK directory).
  PassRun(const std::string& csv, const Model& model);
  ~PassRun();
  PassRun(const PassRun&) = delete;
  PassRun& operator=(const PassRun&) = delete;

  ProcedureContext* c() { return c_; }
  // Moves to the next BY group (the whole data set when there are no BY
  // variables, once); false after the last.
  bool next_group();
  // Runs the data pass of the current group in a fresh group pool; the
  // result, or the stop code (negative) when the step stopped.
  int32_t pass();
  // The clean-up of the group (fit work arrays, then the group's resources).
  void end_group();
  // Every stored record of the group through the context's reader pair
  // (calling the first reader `restarts` + 1 times).
  std::vector<std::vector<double>> records(int32_t restarts = 0);

 private:
  void build_specification();
  ProcedureContext* c_ = nullptr;
  DataSetObject* ds_ = nullptr;
  std::string work_;
  Model model_;
  bool by_started_ = false, single_done_ = false;
  alignas(8) unsigned char area_[64] = {};
  // Records of the parsed specification (the master is copied from it).
  std::deque<ModelVariableInfo> infos_;
  std::deque<std::string> names_;
  std::vector<DesignVariable> classes_, others_;
  std::deque<std::vector<int32_t>> lists_;
  std::vector<std::string> function_names_;
  std::vector<DesignFunction> functions_;
  std::vector<FunctionRowEntry> row_states_;
  DesignSpec specs_[2] = {};
  DesignDataAccess access_{};
  DesignVariable response_{}, frequency_{}, weight_{};
  DesignValueSlot trials_{}, offset_{};
};

// The last emitted table (or note) of the given name; null when none.
const host::output::Block* last_block(const std::string& name);
std::vector<const host::output::Block*> blocks(const std::string& name);
// Column index by name (-1 when absent).
int32_t column(const host::output::Block& block, const std::string& name);
std::vector<std::string> log_texts();

}  // namespace pass_test
