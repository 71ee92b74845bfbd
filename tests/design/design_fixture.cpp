// The in-memory data set and the specification builder of the design tests.
#include "tests/design/design_fixture.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "module/frame/host_access.h"

namespace design_test {
namespace {

// Serves one in-memory data set through the row-access and data-access tables, and assembles model
// records over it. install_fake_data sets g_data and registers both tables; the table functions
// ignore the data set handle they receive and read g_data, so the set installed last answers the
// reads. A reader binds columns, rewinds, steps to a row and then has it copied into its record.
// ModelBuilder gathers variables, functions and effects in its own containers, and design() links
// them by pointer once no more are to be added.
FakeDataSet* g_data = nullptr;

// One column a reader has bound: number counts from 1, offset is in bytes from the start of the
// record, and kind 4 asks for formatted text while other kinds copy by column type.
struct BoundColumn {
  int32_t number;
  int64_t offset;
  int32_t width;
  int32_t kind;
};
struct Binding {
  std::vector<BoundColumn> columns;
};
// A deque, because the address of each binding is handed out as its handle and must survive later
// emplace_back calls.
std::deque<Binding> g_bindings;

const DesignRowAccess kRowAccess = {
    [](DataSetObject*, int32_t) -> void* { return &g_bindings.emplace_back(); },
    [](void* b, int32_t number, int64_t offset, int32_t width, int32_t kind) -> int32_t {
      static_cast<Binding*>(b)->columns.push_back({number, offset, width, kind});
      return 0;
    },
    [](void*) -> int32_t { return 0; },
    [](void* b, uint8_t* record) -> int32_t {
      // at() throws for row -1, so a reader must step to a row before it copies one.
      const auto& row = g_data->rows.at(static_cast<size_t>(g_data->current));
      for (const BoundColumn& c : static_cast<Binding*>(b)->columns) {
        const FakeColumn& column = g_data->columns.at(static_cast<size_t>(c.number - 1));
        const Value& value = row.at(static_cast<size_t>(c.number - 1));
        if (c.kind == 4) {
          const std::string text = formatted_value(column, value, c.width);
          std::memcpy(record + c.offset, text.data(), static_cast<size_t>(c.width));
        } else if (column.type == 1) {
          // The bound width plays no part here: a numeric cell takes 8 bytes, and a missing value
          // is copied as its NaN.
          const double v = std::get<double>(value);
          std::memcpy(record + c.offset, &v, 8);
        } else {
          std::string text = std::get<std::string>(value);
          // resize pads or cuts in one step: at width 3 "lo" gains one blank, at width 2 "mid"
          // becomes "mi".
          text.resize(static_cast<size_t>(c.width), ' ');
          std::memcpy(record + c.offset, text.data(), static_cast<size_t>(c.width));
        }
      }
      return 0;
    },
    [](DataSetObject*) -> int32_t {
      // -1 stands before the first row, so the first step increments to row 0.
      g_data->current = -1;
      return 0;
    },
    [](DataSetObject*) -> int32_t { return ++g_data->current < static_cast<int64_t>(g_data->rows.size()) ? 1 : 0; },
    [](DataSetObject*) -> int32_t {
      // This scan shares its row counter with the one above, so the two cannot be interleaved; its
      // step returns 0 for a row and 1 at the end, the reverse of the other.
      g_data->current = -1;
      return 0;
    },
    [](DataSetObject*) -> int32_t { return ++g_data->current < static_cast<int64_t>(g_data->rows.size()) ? 0 : 1; },
    nullptr,  // no value lengths: the reader finds each value's end itself
    nullptr,  // no reading by row index
    nullptr,
};

const ModelDataAccess kDataAccess = {
    nullptr,
    [](void*, int32_t, const int32_t*, int32_t) -> int32_t { return 0; },
    [](void*, const char* name, int32_t length) -> int32_t {
      return g_data->number(std::string(name, static_cast<size_t>(length)));
    },
    nullptr,
};

}  // namespace

// Matches without regard to case; the first of two equal names wins, and 0 can mean "not found"
// because numbers start at 1.
int32_t FakeDataSet::number(const std::string& name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (strcasecmp(columns[i].name.c_str(), name.c_str()) == 0) return static_cast<int32_t>(i + 1);
  return 0;
}

std::string shortest_text(double x) {
  if (std::isnan(x)) return ".";
  char buffer[64];
  // Without this branch 100 would come out as 1e+02, which already reads back as 100 at precision
  // 1.
  if (x == std::floor(x) && std::fabs(x) < 1e12) {
    std::snprintf(buffer, sizeof buffer, "%.0f", x);
    return buffer;
  }
  // Raises the precision until the text reads back as the same double: 2.25 fails as 2 and as 2.2,
  // then stops at 2.25. 17 significant digits suffice for a double.
  for (int p = 1; p <= 17; ++p) {
    std::snprintf(buffer, sizeof buffer, "%.*g", p, x);
    if (std::strtod(buffer, nullptr) == x) break;
  }
  return buffer;
}

std::string formatted_value(const FakeColumn& column, const Value& value, int32_t width) {
  std::string text;
  bool right = column.type == 1;
  if (column.format) {
    text = column.format(value);
    right = column.right_aligned_format;
  } else if (column.type == 1) {
    text = shortest_text(std::get<double>(value));
  } else {
    text = std::get<std::string>(value);
  }
  // Cutting first keeps width minus size from wrapping around as an unsigned number in the next
  // line.
  if (static_cast<int32_t>(text.size()) > width) text.resize(static_cast<size_t>(width));
  const std::string pad(static_cast<size_t>(width) - text.size(), ' ');
  return right ? pad + text : text + pad;
}

void install_fake_data(FakeDataSet* data) {
  g_data = data;
  install_design_row_access(&kRowAccess);
  install_model_data_access(&kDataAccess);
}

ModelBuilder::ModelBuilder(FakeDataSet* data) : data_(data) {
  install_fake_data(data);
  access_.data_set = reinterpret_cast<DataSetObject*>(data);
  access_.pool = host_create_pool(0, 1024, 2);
  spec_.width_setting = -1;
  spec_.default_order = 'M';
  spec_.flags = kSpecFullRank | kSpecRawContinuous;
}

ModelBuilder::~ModelBuilder() { host_destroy_pool(access_.pool); }

// Makes a fresh record on each call, even for a column used before, and throws on an unknown name.
// Both deques keep earlier elements in place, so the returned pointer and the name pointer inside
// the record stay good as more are added.
ModelVariableInfo* ModelBuilder::info_for(const std::string& name) {
  const int32_t number = data_->number(name);
  if (number == 0) throw std::runtime_error("no column " + name);
  const FakeColumn& c = data_->columns[static_cast<size_t>(number - 1)];
  names_.push_back(c.name);
  ModelVariableInfo info{};
  info.name = names_.back().c_str();
  info.name_length = static_cast<int32_t>(c.name.size());
  info.type = c.type;
  info.length = c.length;
  info.has_format = c.format ? 1 : 0;
  info.format_width = c.format_width;
  info.number = number;
  infos_.push_back(info);
  return &infos_.back();
}

int32_t ModelBuilder::add_class(const std::string& name, int32_t param, int32_t order, int32_t ref) {
  DesignVariable v{};
  v.descriptor = info_for(name);
  v.formatted_width = formatted_width_for(spec_.width_setting, v.descriptor);
  v.param = param;
  v.order = order;
  v.ref_index = ref;
  classes_.push_back(v);
  return static_cast<int32_t>(classes_.size() - 1);
}

int32_t ModelBuilder::add_continuous(const std::string& name) {
  DesignVariable v{};
  v.descriptor = info_for(name);
  others_.push_back(v);
  return static_cast<int32_t>(others_.size() - 1);
}

void ModelBuilder::add_function(const std::string& name, std::vector<int32_t> continuous,
                                std::vector<int32_t> crossed, std::vector<int32_t> nesting,
                                std::vector<int32_t> effects) {
  function_names_.push_back(name);
  DesignFunction f{};
  f.continuous_count = static_cast<int32_t>(continuous.size());
  f.crossed_count = static_cast<int32_t>(crossed.size());
  f.nesting_count = static_cast<int32_t>(nesting.size());
  f.class_count = f.crossed_count + f.nesting_count;
  std::vector<int32_t> block = crossed;
  block.insert(block.end(), nesting.begin(), nesting.end());
  // The block holds the crossed positions, then the nesting ones, then zeros up to 2n + 1 entries:
  // crossed {0} and nesting {1} give {0, 1, 0, 0, 0}. With no class variables one entry remains.
  block.resize(2 * block.size() + 1, 0);
  f.effect_count = static_cast<int32_t>(effects.size());
  effect_lists_.push_back(std::move(effects));
  continuous_lists_.push_back(std::move(continuous));
  class_blocks_.push_back(std::move(block));
  functions_.push_back(f);
}

int32_t ModelBuilder::add_effect(int32_t kind, std::vector<int32_t> continuous, std::vector<int32_t> classes,
                                 int32_t columns) {
  DesignEffect e{};
  e.kind = kind;
  e.continuous_count = static_cast<int32_t>(continuous.size());
  // This pointer can be taken at once: the deque leaves its earlier vectors in place, and their
  // buffers are not resized again.
  e.continuous = effect_variable_lists_.emplace_back(std::move(continuous)).data();
  e.class_count = static_cast<int32_t>(classes.size());
  e.classes = effect_variable_lists_.emplace_back(std::move(classes)).data();
  e.column_count = columns;
  e.value_count = columns;
  e.values = effect_values_.emplace_back(static_cast<size_t>(columns), 0.0).data();
  effects_.push_back(e);
  return static_cast<int32_t>(effects_.size() - 1);
}

void ModelBuilder::set_frequency(const std::string& name) {
  frequency_.descriptor = info_for(name);
  has_frequency_ = true;
}
void ModelBuilder::set_weight(const std::string& name) {
  weight_.descriptor = info_for(name);
  has_weight_ = true;
}
void ModelBuilder::set_response(const std::string& name) {
  response_.descriptor = info_for(name);
  has_response_ = true;
}

// Pointers into the vectors are taken here and not earlier, because adding an element can
// reallocate them. Later calls return the same object without linking again, so the add and set
// calls belong before the first one.
DesignObject& ModelBuilder::design() {
  if (finished_) return design_;
  finished_ = true;
  for (size_t i = 0; i < functions_.size(); ++i) {
    DesignFunction& f = functions_[i];
    f.name = function_names_[i].data();
    f.continuous = continuous_lists_[i].data();
    f.all_classes = class_blocks_[i].data();
    f.crossed = f.all_classes;
    f.nesting = f.all_classes + f.crossed_count;
    f.effects = effect_lists_[i].data();
    f.spec = &spec_;
  }
  row_states_.resize(functions_.size());
  spec_.class_count = static_cast<int32_t>(classes_.size());
  spec_.classes = classes_.data();
  spec_.other_count = static_cast<int32_t>(others_.size());
  spec_.others = others_.data();
  spec_.function_count = static_cast<int32_t>(functions_.size());
  spec_.functions = functions_.data();
  spec_.row_states = row_states_.data();
  spec_.effect_count = static_cast<int32_t>(effects_.size());
  spec_.effects = effects_.data();
  design_.access = &access_;
  design_.spec = &spec_;
  if (has_frequency_) design_.frequency = &frequency_;
  if (has_weight_) {
    design_.weights = &weight_;
    design_.weight_count = 1;
  }
  if (has_response_) {
    design_.responses = &response_;
    design_.response_count = 1;
  }
  return design_;
}

}  // namespace design_test
