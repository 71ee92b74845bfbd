// Test support for the design tests: an in-memory data set served through
// the row-access and data-access tables the model code reads, with values
// formatted as the host formats them (unformatted numbers as their shortest
// text, right-aligned in the bound width; "." for missing), and a builder of
// model specifications and design objects over it.
#pragma once
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "module/model/design_object.h"

namespace design_test {

using Value = std::variant<double, std::string>;

struct FakeColumn {
  FakeColumn(std::string column_name, int32_t column_type = 1, int32_t column_length = 8)
      : name(std::move(column_name)), type(column_type), length(column_length) {}
  std::string name;
  int32_t type = 1;     // 1 numeric, 2 character
  int32_t length = 8;
  // A format: the formatted text of a value (before padding); none means the
  // host's default (shortest numeric text right-aligned, character as is).
  std::function<std::string(const Value&)> format;
  int32_t format_width = 0;
  bool right_aligned_format = true;
};

struct FakeDataSet {
  std::vector<FakeColumn> columns;  // variable number = position + 1
  std::vector<std::vector<Value>> rows;
  int64_t current = -1;
  int32_t number(const std::string& name) const;
};

// The host's shortest text of a number (missing values as ".").
std::string shortest_text(double x);
// The formatted value of one cell in a field of `width` bytes.
std::string formatted_value(const FakeColumn& column, const Value& value, int32_t width);

// Installs the fake data layer tables for `data` (the current data set).
void install_fake_data(FakeDataSet* data);

constexpr double kMissing = NAN;

// Builds a specification and a design object over a fake data set.
class ModelBuilder {
 public:
  explicit ModelBuilder(FakeDataSet* data);
  ~ModelBuilder();
  ModelBuilder(const ModelBuilder&) = delete;
  ModelBuilder& operator=(const ModelBuilder&) = delete;

  // Adds a CLASS variable (by column name); returns its position.
  int32_t add_class(const std::string& name, int32_t param = kParamEffect, int32_t order = 'M',
                    int32_t ref = kRefLast);
  DesignVariable& class_variable(int32_t position) { return classes_[static_cast<size_t>(position)]; }
  // Adds a continuous variable; returns its position.
  int32_t add_continuous(const std::string& name);
  // Adds a design function (indexes of continuous, crossed and nesting
  // variables); an empty one is the intercept.
  void add_function(const std::string& name, std::vector<int32_t> continuous, std::vector<int32_t> crossed,
                    std::vector<int32_t> nesting = {}, std::vector<int32_t> effects = {});
  // Adds a constructed effect of `columns` columns (its value vector is owned
  // by the builder); returns its index.
  int32_t add_effect(int32_t kind, std::vector<int32_t> continuous, std::vector<int32_t> classes, int32_t columns);
  void set_frequency(const std::string& name);
  void set_weight(const std::string& name);
  void set_response(const std::string& name);

  // Finishes the records; the specification and the design object then stay fixed.
  DesignObject& design();
  DesignSpec& spec() { return spec_; }

 private:
  ModelVariableInfo* info_for(const std::string& name);
  FakeDataSet* data_;
  std::deque<ModelVariableInfo> infos_;
  std::deque<std::string> names_;
  std::vector<DesignVariable> classes_, others_;
  std::vector<std::vector<int32_t>> continuous_lists_, class_blocks_, effect_lists_;
  std::deque<std::vector<int32_t>> effect_variable_lists_;
  std::deque<std::vector<double>> effect_values_;
  std::vector<DesignEffect> effects_;
  std::vector<std::string> function_names_;
  std::vector<DesignFunction> functions_;
  std::vector<FunctionRowEntry> row_states_;
  DesignVariable frequency_{}, weight_{}, response_{};
  bool has_frequency_ = false, has_weight_ = false, has_response_ = false;
  DesignSpec spec_{};
  DesignDataAccess access_{};
  DesignObject design_{};
  bool finished_ = false;
};

}  // namespace design_test
