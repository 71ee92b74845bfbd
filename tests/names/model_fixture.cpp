// Test support for the naming tests (see model_fixture.h).
#include "tests/names/model_fixture.h"

#include <algorithm>

namespace names_test {

namespace {
// Kept at file level because the host slot takes a plain function pointer, which cannot carry a
// value of its own.
int32_t g_test_max_name = 32;
int32_t test_max_name_length() { return g_test_max_name; }
}  // namespace

// Puts a test function into the host's live service table. The change reaches every caller of that
// slot until the object is destroyed, so it belongs in a local variable of one test.
MaxNameLength::MaxNameLength(int32_t n) {
  g_test_max_name = n;
  // The old slot has to be saved before the next line overwrites it, since the destructor has
  // nothing else to restore from.
  saved_ = g_service_vector->tables[kTableLanguage][431];
  g_service_vector->tables[kTableLanguage][431] = reinterpret_cast<HostServiceSlot>(&test_max_name_length);
}
MaxNameLength::~MaxNameLength() { g_service_vector->tables[kTableLanguage][431] = saved_; }

// Returns a pointer that stays valid while the fixture lives: push_back on a deque does not move
// existing elements. In a vector, growth would move short strings, whose characters lie inside the
// string object.
char* SpecFixture::keep(const std::string& s) {
  texts_.push_back(s);
  return texts_.back().data();
}

// An empty list becomes a null pointer, which goes with a count of 0 in the records. Stored lists
// keep their address for the same reason as the texts.
int32_t* SpecFixture::keep_ints(std::vector<int32_t> v) {
  if (v.empty()) return nullptr;
  int_lists_.push_back(std::move(v));
  return int_lists_.back().data();
}

ModelVariableInfo* SpecFixture::info(const std::string& name, const std::string& label, int32_t format_width) {
  ModelVariableInfo i{};
  i.name = keep(name);
  i.name_length = static_cast<int32_t>(name.size());
  i.label = label.empty() ? nullptr : keep(label);
  i.label_length = static_cast<int32_t>(label.size());
  i.type = 1;
  i.length = 8;
  i.has_format = format_width > 0;
  i.format_width = format_width;
  // Numbers start at 1 and run through CLASS and continuous variables together, in the order they
  // were added.
  i.number = static_cast<int32_t>(infos_.size()) + 1;
  infos_.push_back(i);
  return &infos_.back();
}

// Returns the index that function definitions use in their crossed and nesting lists. It counts
// CLASS variables only; add_other has its own count from 0.
int32_t SpecFixture::add_class(const ClassDef& def) {
  DesignVariable v{};
  v.descriptor = info(def.name, def.label, def.format_width);
  int32_t width = def.width;
  // The given width is only a minimum. Levels "lo" and "mid" with width 0 give 3, and "lo" is then
  // stored as "lo" plus one blank, so padding never cuts a text.
  for (const auto& l : def.levels) width = std::max(width, static_cast<int32_t>(l.size()));
  v.formatted_width = width;
  v.level_count = static_cast<int32_t>(def.levels.size());
  std::vector<char*> texts;
  for (const auto& l : def.levels) {
    std::string padded = l;
    padded.resize(static_cast<size_t>(width), ' ');
    texts.push_back(keep(padded));
  }
  text_lists_.push_back(std::move(texts));
  // The address is taken from the stored list, after the move, because the local vector no longer
  // holds the pointers.
  v.level_texts = text_lists_.back().data();
  v.param = def.param;
  v.ref_index = def.ref;
  v.cprefix = def.cprefix;
  v.lprefix = def.lprefix;
  classes_.push_back(v);
  return static_cast<int32_t>(classes_.size()) - 1;
}

int32_t SpecFixture::add_other(const std::string& name, const std::string& label) {
  DesignVariable v{};
  v.descriptor = info(name, label, 0);
  others_.push_back(v);
  return static_cast<int32_t>(others_.size()) - 1;
}

int32_t SpecFixture::add_effect(const std::string& name, int32_t kind, int32_t columns, std::vector<int32_t> continuous,
                                std::vector<int32_t> classes) {
  DesignEffect e{};
  e.name = keep(name);
  e.name_length = static_cast<int32_t>(name.size());
  e.kind = kind;
  e.column_count = columns;
  // The count is read before the list is moved into keep_ints, after which its size could not be
  // relied on.
  e.continuous_count = static_cast<int32_t>(continuous.size());
  e.continuous = keep_ints(std::move(continuous));
  e.class_count = static_cast<int32_t>(classes.size());
  e.classes = keep_ints(std::move(classes));
  effects_.push_back(e);
  return static_cast<int32_t>(effects_.size()) - 1;
}

// An intercept is simply a function with four empty lists. The tests add it first, so it becomes
// function 0.
int32_t SpecFixture::add_intercept() { return add_function({}); }

int32_t SpecFixture::add_function(const FunctionDef& def) {
  DesignFunction f{};
  f.crossed_count = static_cast<int32_t>(def.crossed.size());
  f.crossed = keep_ints(def.crossed);
  f.nesting_count = static_cast<int32_t>(def.nesting.size());
  f.nesting = keep_ints(def.nesting);
  f.continuous_count = static_cast<int32_t>(def.continuous.size());
  f.continuous = keep_ints(def.continuous);
  f.effect_count = static_cast<int32_t>(def.effects.size());
  f.effects = keep_ints(def.effects);
  f.class_count = f.crossed_count + f.nesting_count;
  functions_.push_back(f);
  // defs_ and functions_ must stay in step, because finish() reads entry i of both.
  defs_.push_back(def);
  return static_cast<int32_t>(functions_.size()) - 1;
}

// Call it after the last add: the records live in vectors, and a later add could reallocate them
// and leave the specification with dangling pointers.
void SpecFixture::finish(bool full_rank, bool no_intercept) {
  spec.classes = classes_.empty() ? nullptr : classes_.data();
  spec.class_count = static_cast<int32_t>(classes_.size());
  spec.others = others_.empty() ? nullptr : others_.data();
  spec.other_count = static_cast<int32_t>(others_.size());
  spec.effects = effects_.empty() ? nullptr : effects_.data();
  spec.effect_count = static_cast<int32_t>(effects_.size());
  spec.functions = functions_.empty() ? nullptr : functions_.data();
  spec.function_count = static_cast<int32_t>(functions_.size());
  spec.flags = static_cast<uint8_t>((full_rank ? kSpecFullRank : 0) | (no_intercept ? kSpecNoIntercept : 0));
  for (const auto& v : classes_) spec.largest_width = std::max(spec.largest_width, v.formatted_width);
  int32_t column = 0;
  for (size_t i = 0; i < functions_.size(); ++i) {
    DesignFunction& f = functions_[i];
    const FunctionDef& def = defs_[i];
    // Digits of each CLASS variable: the coded levels (crossed) or every level.
    std::vector<std::vector<int32_t>> digits;
    for (int32_t v : def.crossed) {
      const DesignVariable& var = classes_[static_cast<size_t>(v)];
      std::vector<int32_t> d;
      // kRefFirst means level 0, a non-negative value is the level itself, and any other value
      // means the last level.
      const int32_t ref = var.ref_index == kRefFirst ? 0 : var.ref_index >= 0 ? var.ref_index : var.level_count - 1;
      // Only these codings leave out the chosen reference. Others drop the last level whatever the
      // reference: with 3 levels and kRefFirst, effect coding keeps 1 and 2, polynomial coding
      // keeps 0 and 1.
      const bool skip = var.param == kParamEffect || var.param == kParamReference || var.param == kParamOrdinal;
      for (int32_t k = 0; k < var.level_count; ++k)
        if (!full_rank || (skip ? k != ref : k < var.level_count - 1)) d.push_back(k);
      digits.push_back(d);
    }
    // Nesting variables keep every level even with full rank, since the crossed part is repeated
    // within each of them.
    for (int32_t v : def.nesting) {
      std::vector<int32_t> d;
      for (int32_t k = 0; k < classes_[static_cast<size_t>(v)].level_count; ++k) d.push_back(k);
      digits.push_back(d);
    }
    // Cells: nesting outer, crossed inner, last variable fastest.
    std::vector<std::vector<int32_t>> cells{{}};
    const size_t nc = def.crossed.size();
    std::vector<size_t> order;
    for (size_t k = nc; k < digits.size(); ++k) order.push_back(k);
    for (size_t k = 0; k < nc; ++k) order.push_back(k);
    // Starts with one empty row, so a function without CLASS variables still ends up with one
    // cell. Starting with no rows would make every product empty.
    std::vector<std::vector<int32_t>> keyed{{}};
    for (size_t k : order) {
      std::vector<std::vector<int32_t>> next;
      for (const auto& prefix : keyed)
        for (int32_t d : digits[k]) {
          auto row = prefix;
          row.push_back(d);
          next.push_back(row);
        }
      keyed = next;
    }
    cells.clear();
    for (const auto& key : keyed) {
      std::vector<int32_t> row(digits.size());
      // Puts the digits back in crossed-then-nesting order. For A(N) with two coded levels each,
      // the keys run (N,A) = 00, 01, 10, 11 and the stored rows (A,N) are 00, 10, 01, 11.
      for (size_t k = 0; k < order.size(); ++k) row[order[k]] = key[k];
      cells.push_back(row);
    }
    int32_t effect_columns = 1;
    for (int32_t e : def.effects) effect_columns *= effects_[static_cast<size_t>(e)].column_count;
    const int32_t cell_count = static_cast<int32_t>(cells.size());
    f.cell_count = cell_count;
    f.first_column = column;
    f.column_count = cell_count * effect_columns;
    if (def.crossed.empty() && def.nesting.empty() && def.effects.empty() && def.continuous.empty()) f.column_count = 1;
    const int32_t m = static_cast<int32_t>(def.effects.size());
    f.column_row_width = m + f.class_count;
    std::vector<int32_t> table;
    for (int32_t c = 0; c < f.column_count; ++c) {
      // Splits the column number like a mixed-radix number: the cell changes fastest, then the
      // last effect. With 2 cells and effects of 2 and 3 columns, column 7 is cell 1, last effect
      // 7/2 % 3 = 0, first effect 7/6 % 2 = 1.
      int32_t stride = cell_count;
      std::vector<int32_t> entries(static_cast<size_t>(m));
      for (int32_t k = m - 1; k >= 0; --k) {
        const int32_t cols = effects_[static_cast<size_t>(def.effects[static_cast<size_t>(k)])].column_count;
        entries[static_cast<size_t>(k)] = (c / stride) % cols;
        stride *= cols;
      }
      for (int32_t v : entries) table.push_back(v);
      for (int32_t v : cells[static_cast<size_t>(c % std::max(cell_count, 1))]) table.push_back(v);
    }
    // Null for a function with neither effects nor CLASS variables, whose rows have width 0.
    f.column_table = keep_ints(table);
    column += f.column_count;
  }
  spec.total_columns = column;
  // Points into this same fixture, so a copied fixture would still refer to the original
  // specification.
  design.spec = &spec;
}

// finish() does not name columns, so the code under test must have filled column_names before this
// is called.
std::vector<std::string> column_names(const DesignSpec& spec) {
  std::vector<std::string> out;
  for (int32_t c = 0; c < spec.total_columns; ++c) out.emplace_back(spec.column_names[c]);
  return out;
}

std::vector<std::string> column_labels(const DesignSpec& spec) {
  std::vector<std::string> out;
  for (int32_t c = 0; c < spec.total_columns; ++c) out.emplace_back(spec.column_labels[c]);
  return out;
}

}  // namespace names_test
