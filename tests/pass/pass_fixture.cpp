// The data-pass test support: the design's row and variable access over the
// host's data-set services, and a context set up as the step's set-up and
// the procedure entry would leave it.
#include "tests/pass/pass_fixture.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "host/data/datasets.h"
#include "host/data/libraries.h"
#include "host/host.h"
#include "host/log/log.h"
#include "host/output/report.h"
#include "module/data/data_pass.h"
#include "module/data/group_cleanup.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "module/model/design_build.h"
#include "module/model/post_parse.h"
#include "module/numeric/links.h"
#include "module/fit/link_functions.h"
#include "platform/dataset.h"
#include "tests/support/host_fixture.h"
#include "module/data/fit_fields.h"
#include "tests/support/test_context.h"

namespace pass_test {
namespace {

// Success is judged by current_row after the read, not by the call's status: 1 means a row is
// there, 0 means there is none.
int32_t fetch(DataSetObject* ds) {
  DataSetReadRequest request{};
  request.data_set = ds;
  request.operation = kReadOpNext;
  host_ds_read_next(&request);
  return ds->current_row != nullptr ? 1 : 0;
}

// The entries are positional and must follow the member order of DesignRowAccess. Two of them read
// a row through fetch but report it in opposite ways: the first gives 1 for a row, the second
// gives 0 for a row and 1 at the end. Both rewinds go back to the start of the current group, not
// of the whole data set.
const DesignRowAccess kRowAccess = {
    [](DataSetObject* ds, int32_t capacity) -> void* {
      // A binding that could not be created is reported as null, whatever status the host gave.
      InputBinding* binding = nullptr;
      return host_ds_create_binding(ds, capacity, &binding) == 0 ? binding : nullptr;
    },
    [](void* b, int32_t number, int64_t offset, int32_t width, int32_t kind) -> int32_t {
      return host_ds_bind_variable(static_cast<InputBinding*>(b), number, offset, nullptr, width, kind, 0, 0);
    },
    [](void* b) -> int32_t { return host_ds_finish_binding(static_cast<InputBinding*>(b)); },
    [](void* b, uint8_t* record) -> int32_t { return host_ds_load_bound_values(static_cast<InputBinding*>(b), record); },
    [](DataSetObject* ds) -> int32_t { return host_ds_control(ds, kDsControlRewindGroup); },
    [](DataSetObject* ds) -> int32_t { return fetch(ds); },
    [](DataSetObject* ds) -> int32_t { return host_ds_control(ds, kDsControlRewindGroup); },
    [](DataSetObject* ds) -> int32_t { return fetch(ds) ? 0 : 1; },
    [](void* b, int32_t number, int64_t offset) -> int32_t {
      // Width and kind are fixed here, so the caller passes only the variable number and the
      // offset where the four-byte length goes.
      return host_ds_bind_variable(static_cast<InputBinding*>(b), number, offset, nullptr, 4, kBindValueLength, 0, 0);
    },
    nullptr,  // no reading by row index
    nullptr,
};

const ModelDataAccess kDataAccess = {
    nullptr,
    [](void* ds, int32_t mode, const int32_t* numbers, int32_t count) -> int32_t {
      return host_prepare_formats(static_cast<DataSetObject*>(ds), mode, numbers, count);
    },
    [](void* ds, const char* name, int32_t length) -> int32_t {
      // The status of the lookup is dropped; a number still at 0 afterwards is what tells the
      // caller that no variable was found.
      int32_t number = 0;
      host_ds_find_variable(static_cast<DataSetObject*>(ds), name, length, &number, 0);
      return number;
    },
    nullptr,
};

}  // namespace

// The order matters: the CSV must be in the work directory before the input is opened, the BY
// variables are set on the open data set, and the context needs its pools and option fields before
// build_specification uses them. An unreadable input throws.
PassRun::PassRun(const std::string& csv, const Model& model) : model_(model) {
  qor_test::install_host();
  host::output::reset_run();
  host::output::set_listing_enabled(false);
  host::log::clear_entries();
  work_ = qor_test::make_temp_dir();
  host::set_work_dir(work_);
  qor_test::write_file(work_ + "/input.csv", csv);
  ds_ = host::data::open_input("input");
  if (ds_ == nullptr) throw std::runtime_error("input not readable");
  if (!model.by.empty()) {
    std::vector<host::data::ByVariable> by;
    for (const auto& name : model.by) by.push_back({name, false});
    host::data::set_by_variables(ds_, by, false);
  }
  // Both tables are static, so the installed pointers stay valid after this object is gone.
  install_design_row_access(&kRowAccess);
  install_model_data_access(&kDataAccess);

  c_ = new_test_context();
  ProcedureContext* c = c_;
  c->concordance_bins = -1;  // the MODEL statement's default: binning as needed
  // Eight characters are copied without a terminator; readers have to go by procedure_name_length.
  std::memcpy(c->procedure_name, "PELKANOR", 8);
  c->procedure_name_length = 8;
  OutputObject* manager = qor_test::create_output_manager(area_);
  c->root_output = manager;
  c->step_pool = host_create_pool(0, 1024, 0x1002);
  c->step_pool2 = host_create_pool(0, 1024, 0x1004);
  UtilityFileDescription description{};
  // These fixed-width fields are padded with blanks, so the zeros from the initializer are
  // overwritten; the member type likewise fills its eight characters with a trailing blank.
  std::memset(description.library, ' ', sizeof description.library);
  std::memset(description.name, ' ', sizeof description.name);
  std::memcpy(description.member_type, "UTILITY ", 8);
  description.flags = 0x80000008u;
  host_util_create(&c->spill_file, &description);

  c->max_response_levels = 100;
  c->singular = 1e-8;
  c->alpha = 0.05;
  c->maxiter = 25;
  c->gconv = 1e-8;
  c->xconv = 1e-4;
  c->halfmax = 50;
  c->ridging = 1;
  c->nocheck = '0';
  c->estimability_check = '1';
  c->link_code = 0;
  c->model_code = 1;
  // The three callbacks all have to belong to the same link, here the logit.
  c->link_callback = logit_link_logprob;
  c->link_derivative = logit_link_derivs;
  c->inverse_link = inverse_logit;
  c->coding = 0;
  c->noint = model.noint;
  c->events_trials = !model.events.empty();
  // With a single response, build_specification puts it first among the class variables, hence
  // index 0. In the events/trials form it is not a class variable at all, hence -1.
  c->response_index = c->events_trials ? -1 : 0;
  c->offset_given = !model.offset.empty();
  c->freq_given = !model.freq.empty();
  c->weight_given = !model.weight.empty();
  c->by_count = static_cast<int32_t>(model.by.size());
  c->first_group = 1;
  c->data = ds_;
  build_specification();
}

// Teardown runs from the inside out: an open group first, while the context and the step pools
// still exist, then the spill file, the pools and the context itself. The step is ended before the
// directory holding its input is deleted.
PassRun::~PassRun() {
  ProcedureContext* c = c_;
  if (c->by_pool != nullptr || c->fit_pool != nullptr) end_group();
  host_util_close(c->spill_file, kUtilCloseDelete);
  host_destroy_pool(c->step_pool);
  host_destroy_pool(c->step_pool2);
  std::free(c);
  host::data::end_step(0);
  std::filesystem::remove_all(work_);
  host::output::reset_run();
}

// Turns the model's names into the specification the design builder reads. Most of it is raw
// pointers into this object's containers, so the containers must outlive the context and must not
// be resized once their addresses have been handed out.
void PassRun::build_specification() {
  // The pointers returned here are kept in the specification while later calls append more
  // entries, so names_ and infos_ must not move their elements as they grow. The name is copied
  // because the descriptor it comes from is a local.
  auto info_for = [&](const std::string& name) {
    int32_t number = 0;
    host_ds_find_variable(ds_, name.c_str(), static_cast<int64_t>(name.size()), &number, 0);
    if (number == 0) throw std::runtime_error("no variable " + name);
    VariableDescriptor d{};
    host_ds_get_variable_info(ds_, number, &d);
    names_.push_back(std::string(d.name, static_cast<size_t>(d.name_length)));
    ModelVariableInfo info{};
    info.name = names_.back().c_str();
    info.name_length = d.name_length;
    info.type = d.type;
    info.length = d.length;
    info.has_format = d.has_format;
    info.format_width = d.format_width;
    info.number = number;
    infos_.push_back(info);
    return &infos_.back();
  };
  // Slot 1 holds the specification as parsed; slot 0 receives the master copy further down.
  DesignSpec& parsed = specs_[1];
  parsed.width_setting = -1;
  parsed.default_order = 'M';
  parsed.flags = kSpecFullRank | kSpecRawContinuous;
  std::vector<std::string> class_names;
  // The response takes index 0, which moves the model's class variables up by one. With classes
  // {sex}, sex is number 1, but 0 in the events/trials form.
  if (!c_->events_trials) class_names.push_back(model_.response);
  for (const auto& n : model_.classes) class_names.push_back(n);
  for (size_t i = 0; i < class_names.size(); ++i) {
    DesignVariable v{};
    v.descriptor = info_for(class_names[i]);
    v.formatted_width = formatted_width_for(parsed.width_setting, v.descriptor);
    // The response is coded with kParamGlm whatever parameterization the model asks for; only the
    // other class variables follow model_.param.
    v.param = i == 0 && !c_->events_trials ? kParamGlm : model_.param;
    v.order = 'M';
    v.ref_index = kRefLast;
    v.descending = i == 0 && !c_->events_trials && model_.descending;
    v.response = i == 0 && !c_->events_trials;
    classes_.push_back(v);
  }
  for (const auto& n : model_.continuous) {
    DesignVariable v{};
    v.descriptor = info_for(n);
    others_.push_back(v);
  }
  auto add_function = [&](const std::string& name, std::vector<int32_t> continuous, std::vector<int32_t> crossed) {
    DesignFunction f{};
    function_names_.push_back(name);
    f.continuous_count = static_cast<int32_t>(continuous.size());
    f.crossed_count = static_cast<int32_t>(crossed.size());
    f.class_count = f.crossed_count;
    std::vector<int32_t> block = crossed;
    // One block serves both lists: the crossed class numbers, then zeros for the nesting part and
    // one spare. Crossed {1, 2} becomes {1, 2, 0, 0, 0}, with nesting starting at the third
    // element. An effect without classes still gets one element.
    block.resize(2 * block.size() + 1, 0);
    // The pointer is to the inner vector's buffer, which stays where it is when lists_ itself
    // grows.
    f.continuous = lists_.emplace_back(std::move(continuous)).data();
    f.all_classes = lists_.emplace_back(std::move(block)).data();
    f.crossed = f.all_classes;
    f.nesting = f.all_classes + f.crossed_count;
    f.effects = lists_.emplace_back().data();
    functions_.push_back(f);
  };
  // The intercept is always function 0, even for a model without one; that choice is carried by
  // the context's noint flag.
  add_function("Intercept", {}, {});
  for (const auto& effect : model_.effects) {
    std::vector<int32_t> continuous, crossed;
    std::string name;
    for (const auto& v : effect) {
      name += (name.empty() ? "" : "*") + v;
      // Class variables are searched before continuous ones, ignoring case, and the first match
      // ends both searches. A name in neither list throws.
      bool found = false;
      for (size_t i = 0; i < class_names.size() && !found; ++i)
        if (strcasecmp(class_names[i].c_str(), v.c_str()) == 0) crossed.push_back(static_cast<int32_t>(i)), found = true;
      for (size_t i = 0; i < model_.continuous.size() && !found; ++i)
        if (strcasecmp(model_.continuous[i].c_str(), v.c_str()) == 0)
          continuous.push_back(static_cast<int32_t>(i)), found = true;
      if (!found) throw std::runtime_error("effect variable " + v);
    }
    add_function(name, continuous, crossed);
  }
  // Names are linked only after all functions are added, because a short string's characters can
  // move when function_names_ grows.
  for (size_t i = 0; i < functions_.size(); ++i) {
    functions_[i].name = function_names_[i].data();
    functions_[i].spec = &parsed;
  }
  row_states_.resize(functions_.size());
  parsed.class_count = static_cast<int32_t>(classes_.size());
  parsed.classes = classes_.data();
  parsed.other_count = static_cast<int32_t>(others_.size());
  parsed.others = others_.data();
  parsed.function_count = static_cast<int32_t>(functions_.size());
  parsed.functions = functions_.data();
  parsed.row_states = row_states_.data();

  DesignObject& design = *c_->design;
  access_.data_set = ds_;
  access_.pool = c_->step_pool;
  design.access = &access_;
  if (!c_->events_trials) {
    // The response shares the descriptor of class variable 0, so both refer to the same input
    // variable.
    response_.descriptor = classes_[0].descriptor;
  } else {
    response_.descriptor = info_for(model_.events);
    trials_.descriptor = info_for(model_.trials);
    design.trials = &trials_;
  }
  design.responses = &response_;
  design.response_count = 1;
  if (!model_.freq.empty()) {
    frequency_.descriptor = info_for(model_.freq);
    design.frequency = &frequency_;
  }
  if (!model_.weight.empty()) {
    weight_.descriptor = info_for(model_.weight);
    design.weights = &weight_;
    design.weight_count = 1;
  }
  if (!model_.offset.empty()) {
    offset_.descriptor = info_for(model_.offset);
    design.offset = &offset_;
  }
  // The master specification: built once on the whole input.
  copy_model_design(&parsed, &specs_[0]);
  // Set after the copy, so that only the master carries this flag and the parsed specification
  // stays as it was.
  specs_[0].flags |= kSpecMaster;
  design.spec = &specs_[0];
  c_->specifications = specs_;
  if (build_design(&design) != 0) throw std::runtime_error("master design not built");
  drop_intercept_from_effect_list(c_);
}

// Without BY variables the whole input counts as one group: the first call returns true and later
// ones false.
bool PassRun::next_group() {
  if (model_.by.empty()) {
    if (single_done_) return false;
    single_done_ = true;
    return true;
  }
  // BY processing is switched on at the first call, not in the constructor, which needs the input
  // ungrouped to build the master design.
  if (!by_started_) {
    by_started_ = true;
    host_ds_control(ds_, kDsControlByGroups);
  }
  return host_ds_next_by_group(ds_) != 0;
}

// Creates a new BY pool on each call, so end_group must run between two passes or the earlier
// pool's pointer is overwritten. A stop raised by the host comes back as a negative number, for
// example -3000 for code 3000, and the group still has to be ended.
int32_t PassRun::pass() {
  c_->by_pool = host_create_pool(0, 1024, 2);
  try {
    return process_by_group_data(c_);
  } catch (const host::StepStop& stop) {
    return -stop.code;
  }
}

void PassRun::end_group() {
  // The fit pool may not exist if the pass stopped early. Its work arrays go before the BY group's
  // resources.
  if (c_->fit_pool != nullptr) release_fit_work_arrays(c_);
  release_by_group_resources(c_);
}

// Reads the data restarts + 1 times and returns only the last reading, so a test can check that
// starting over gives the same records. It needs the fit that pass() sets up.
std::vector<std::vector<double>> PassRun::records(int32_t restarts) {
  std::vector<std::vector<double>> out;
  double* record = c_->fit->record_block + 1;
  for (int32_t pass = 0; pass <= restarts; ++pass) {
    out.clear();
    // A negative result ends the reading, 0 is a record to keep, and a positive result is passed
    // over while reading goes on. Each record is copied because the next read fills the same
    // buffer.
    for (int32_t r = c_->read_first(c_, record, c_->fit->response_values); r >= 0;
         r = c_->read_next(c_, record, c_->fit->response_values)) {
      if (r == 0) out.emplace_back(record, record + c_->record_doubles);
    }
  }
  return out;
}

// Runs through the whole list without stopping, so the latest block of that name wins; null means
// there was none. The pointer refers to the run's own list, which the PassRun destructor resets.
const host::output::Block* last_block(const std::string& name) {
  const host::output::Block* found = nullptr;
  for (const auto& b : host::output::emitted_blocks())
    if (b.name == name) found = &b;
  return found;
}

std::vector<const host::output::Block*> blocks(const std::string& name) {
  std::vector<const host::output::Block*> out;
  for (const auto& b : host::output::emitted_blocks())
    if (b.name == name) out.push_back(&b);
  return out;
}

// Gives the index of the first column with exactly this name, or -1, which must be checked before
// it is used to index a row.
int32_t column(const host::output::Block& block, const std::string& name) {
  for (size_t i = 0; i < block.columns.size(); ++i)
    if (block.columns[i].name == name) return static_cast<int32_t>(i);
  return -1;
}

// Copies the texts, so the result survives the clearing of the log that the next PassRun does.
std::vector<std::string> log_texts() {
  std::vector<std::string> out;
  for (const auto& e : host::log::entries()) out.push_back(e.text);
  return out;
}

}  // namespace pass_test
