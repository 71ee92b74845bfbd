// Test support for the naming tests: a small model specification built by
// hand (CLASS and continuous variables with their levels, constructed
// effects, design functions with full-rank column tables), a design object
// around it, and a way to change the host's longest variable name.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/log/log.h"
#include "host/options/options.h"
#include "module/frame/host_access.h"
#include "module/model/design_object.h"
#include "tests/support/host_fixture.h"

namespace names_test {

struct ClassDef {
  ClassDef(std::string name_, std::vector<std::string> levels_, int32_t width_ = 0, int32_t param_ = kParamEffect,
           int32_t ref_ = kRefLast, std::string label_ = "")
      : name(std::move(name_)), levels(std::move(levels_)), width(width_), param(param_), ref(ref_),
        label(std::move(label_)) {}
  std::string name;
  std::vector<std::string> levels;
  int32_t width = 0;              // formatted width; 0 = longest level
  int32_t param = kParamEffect;
  int32_t ref = kRefLast;
  std::string label;
  int32_t format_width = 0;       // 0 = no format attached
  int32_t cprefix = -1;
  int32_t lprefix = -1;
};

struct FunctionDef {
  FunctionDef(std::vector<int32_t> crossed_ = {}, std::vector<int32_t> nesting_ = {},
              std::vector<int32_t> continuous_ = {}, std::vector<int32_t> effects_ = {})
      : crossed(std::move(crossed_)), nesting(std::move(nesting_)), continuous(std::move(continuous_)),
        effects(std::move(effects_)) {}
  std::vector<int32_t> crossed;
  std::vector<int32_t> nesting;
  std::vector<int32_t> continuous;
  std::vector<int32_t> effects;
};

// Owns every array the specification points to.
class SpecFixture {
 public:
  DesignSpec spec{};
  DesignObject design{};

  int32_t add_class(const ClassDef& def);
  int32_t add_other(const std::string& name, const std::string& label = "");
  // An effect of `kind` over the given variables with `columns` columns.
  int32_t add_effect(const std::string& name, int32_t kind, int32_t columns, std::vector<int32_t> continuous = {},
                     std::vector<int32_t> classes = {});
  DesignEffect& effect(int32_t i) { return effects_[static_cast<size_t>(i)]; }
  int32_t add_intercept();
  int32_t add_function(const FunctionDef& def);
  // Fixes the arrays and flags, numbers the columns and builds the
  // full-rank column tables (reference level skipped for EFFECT, REFERENCE
  // and ORDINAL coding; with `full_rank` false every level is a cell).
  void finish(bool full_rank, bool no_intercept = false);

 private:
  std::deque<ModelVariableInfo> infos_;
  std::deque<std::string> texts_;
  std::deque<std::vector<char*>> text_lists_;
  std::deque<std::vector<int32_t>> int_lists_;
  std::vector<DesignVariable> classes_;
  std::vector<DesignVariable> others_;
  std::vector<DesignEffect> effects_;
  std::vector<DesignFunction> functions_;
  std::vector<FunctionDef> defs_;

  char* keep(const std::string& s);
  int32_t* keep_ints(std::vector<int32_t> v);
  ModelVariableInfo* info(const std::string& name, const std::string& label, int32_t format_width);
};

// The host's longest variable name, changed for one test.
class MaxNameLength {
 public:
  explicit MaxNameLength(int32_t n);
  ~MaxNameLength();

 private:
  HostServiceSlot saved_;
};

// Base fixture: host installed, log cleared, options reset afterwards.
class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::log::clear_entries();
    host::options::reset_to_defaults();
  }
  void TearDown() override { host::options::reset_to_defaults(); }
};

std::vector<std::string> column_names(const DesignSpec& spec);
std::vector<std::string> column_labels(const DesignSpec& spec);

}  // namespace names_test
