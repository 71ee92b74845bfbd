// The design object and its observation readers: record layouts bound to a
// fake data set, scattering by letters (weights, frequency, formatted and raw
// CLASS values), the truncation warning, the default callbacks, the reset of
// a BY group's design and the mapping of responses to CLASS levels.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "host/host.h"
#include "host/log/log.h"
#include "module/frame/host_access.h"
#include "module/model/design_object.h"
#include "tests/support/host_fixture.h"

namespace {

using Value = std::variant<double, std::string>;

// Rows of a data set keyed by variable number.
struct FakeBinding;
// Stands in for the data set behind the row callbacks. The cursor, current, rests at -1 before the
// first row, and each step increments it before testing it, so the first step lands on row 0. The
// set also owns every binding it hands out, so the raw pointers kept by the design stay valid for
// the whole test, even after a test overwrites them with null.
struct FakeRows {
  std::vector<std::map<int32_t, Value>> rows;
  std::vector<std::unique_ptr<FakeBinding>> bindings;
  int64_t current = -1;
  int bindings_created = 0;
  int rewinds = 0;
};
// One add-column call as the reader made it. The offset is a byte position in the record being
// filled, and kind 4 asks for formatted text instead of the stored value.
struct Column {
  int32_t number;
  int64_t offset;
  int32_t width;
  int32_t kind;
};
struct FakeBinding {
  std::vector<Column> columns;
};
// The callbacks below are lambdas without captures, so they cannot carry the fixture with them.
// They ignore their DataSetObject argument and find the rows through this pointer, which must be
// set before any callback runs.
FakeRows* g_rows = nullptr;

// Holds two ways to walk the same cursor. The first step returns 1 while it stands on a row and 0
// at the end; the second returns 0 on a row and 1 at the end. Mixing up the two conventions would
// end a pass on its first row.
const DesignRowAccess kRowAccess = {
    [](DataSetObject*, int32_t) -> void* {
      ++g_rows->bindings_created;
      g_rows->bindings.push_back(std::make_unique<FakeBinding>());
      return g_rows->bindings.back().get();
    },
    [](void* b, int32_t number, int64_t offset, int32_t width, int32_t kind) -> int32_t {
      static_cast<FakeBinding*>(b)->columns.push_back({number, offset, width, kind});
      return 0;
    },
    [](void*) -> int32_t { return 0; },
    [](void* b, uint8_t* record) -> int32_t {
      // at() throws when the cursor is still at -1 or past the last row, so a read without a
      // successful step fails the test and never uses a wrong row.
      const auto& row = g_rows->rows.at(static_cast<size_t>(g_rows->current));
      for (const Column& c : static_cast<FakeBinding*>(b)->columns) {
        auto it = row.find(c.number);
        // A variable missing from the row leaves its bytes in the record untouched. The second row
        // of the fixture has no value for variable 8.
        if (it == row.end()) continue;
        if (c.kind == 4) {  // formatted text, left-aligned and blank-padded
          // Numbers are cut to whole numbers before they become text, so 42.0 gives "42". The
          // resize then pads or cuts to the column width: at width 3 that is "42 ", and 123456
          // becomes "123".
          std::string text = std::holds_alternative<double>(it->second) ? std::to_string(static_cast<int>(std::get<double>(it->second)))
                                                                        : std::get<std::string>(it->second);
          text.resize(static_cast<size_t>(c.width), ' ');
          std::memcpy(record + c.offset, text.data(), static_cast<size_t>(c.width));
        } else if (std::holds_alternative<double>(it->second)) {
          const double v = std::get<double>(it->second);
          // Copied as bytes because the offset need not be a multiple of 8: a double may directly
          // follow a 3-byte character value in the record.
          std::memcpy(record + c.offset, &v, 8);
        } else {
          std::string text = std::get<std::string>(it->second);
          text.resize(static_cast<size_t>(c.width), ' ');
          std::memcpy(record + c.offset, text.data(), static_cast<size_t>(c.width));
        }
      }
      return 0;
    },
    [](DataSetObject*) -> int32_t {
      ++g_rows->rewinds;
      g_rows->current = -1;
      return 0;
    },
    [](DataSetObject*) -> int32_t { return ++g_rows->current < static_cast<int64_t>(g_rows->rows.size()) ? 1 : 0; },
    [](DataSetObject*) -> int32_t {
      g_rows->current = -1;
      return 0;
    },
    [](DataSetObject*) -> int32_t { return ++g_rows->current < static_cast<int64_t>(g_rows->rows.size()) ? 0 : 1; },
    nullptr,  // no value lengths: the reader finds each value's end itself
    nullptr,  // no reading by row index
    nullptr,
};

const ModelDataAccess kNoFormats = {nullptr, [](void*, int32_t, const int32_t*, int32_t) { return 0; }, nullptr, nullptr};

// Builds a descriptor with type 1 for numeric and 2 for character. A format width of 0 means the
// variable has no format, as has_format is set only for a positive width.
ModelVariableInfo info(int32_t number, const char* name, int32_t type = 1, int32_t length = 8, int32_t format = 0) {
  ModelVariableInfo i{};
  i.name = name;
  i.name_length = static_cast<int32_t>(std::strlen(name));
  i.type = type;
  i.length = length;
  i.has_format = format > 0;
  i.format_width = format;
  i.number = number;
  return i;
}

// Each test gets a new fixture, so the cursor, the counters and the design start fresh. The design
// points to the spec, the spec to the variable arrays, and those to entries of infos; tests change
// one of these members in place and the readers see it through the pointers.
class Design : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::log::clear_entries();
    g_rows = &rows;
    install_design_row_access(&kRowAccess);
    install_model_data_access(&kNoFormats);
    // Variables: 1 x, 2 y, 3 A (char 3), 4 G (numeric CLASS), 5 w1, 6 w2, 7 f, 8 r (char response).
    infos = {info(1, "x"), info(2, "y"), info(3, "A", 2, 3), info(4, "G", 1, 8, 8), info(5, "w1"), info(6, "w2"),
             info(7, "f"), info(8, "r", 2, 4)};
    // The descriptors are addresses inside infos, so the vector must be complete before this
    // point. Adding an entry later could move its storage and leave every descriptor dangling.
    others[0].descriptor = &infos[0];
    classes[0].descriptor = &infos[2];
    classes[0].formatted_width = 3;
    classes[1].descriptor = &infos[3];
    classes[1].formatted_width = 3;  // narrower than its format: truncated
    spec.other_count = 1;
    spec.others = others;
    spec.class_count = 2;
    spec.classes = classes;
    responses[0].descriptor = &infos[1];
    responses[1].descriptor = &infos[7];
    weights[0].descriptor = &infos[4];
    weights[1].descriptor = &infos[5];
    frequency.descriptor = &infos[6];
    access.pool = g_service_vector->global_pool;
    access.data_set = reinterpret_cast<DataSetObject*>(&rows);  // any non-null data set
    design.access = &access;
    design.spec = &spec;
    design.response_count = 1;
    design.responses = responses;
    // The first row is complete. The second has a missing first weight and no value for r, which
    // gives the tests a case for missing input.
    rows.rows = {{{1, 1.5}, {2, 1.0}, {3, std::string("ab")}, {4, 42.0}, {5, 2.0}, {6, 4.0}, {7, 3.0}, {8, std::string("zz")}},
                 {{1, 2.5}, {2, 0.0}, {3, std::string("cd")}, {4, 7.0}, {5, NAN}, {6, 4.0}, {7, 1.0}}};
  }
  FakeRows rows;
  std::vector<ModelVariableInfo> infos;
  DesignVariable others[1]{}, classes[2]{}, responses[2]{}, weights[2]{}, frequency{};
  DesignSpec spec{};
  DesignDataAccess access{};
  DesignObject design{};
};

// Each letter of the request takes the next pointer argument, so the letters and the arguments
// must stay in the same order. The letter c takes an array with one text buffer per CLASS
// variable.
TEST_F(Design, ScattersModelResponseWeightAndFrequency) {
  design.weights = weights;
  design.weight_count = 2;
  design.frequency = &frequency;
  install_observation_readers(&design);
  ASSERT_EQ(design.start_callback(&design), 0);
  ASSERT_EQ(design.next_callback(&design), 1);
  double z = 0, y = 0, w = -1, f = 0;
  // Each buffer is exactly formatted_width bytes and has no terminator, which is why the checks
  // build strings with an explicit length of 3.
  char a[3], g[3];
  char* c[2] = {a, g};
  EXPECT_EQ(design.reader(&design, "zcywf", &z, c, &y, &w, &f), 1);
  EXPECT_EQ(z, 1.5);
  EXPECT_EQ(y, 1.0);
  EXPECT_EQ(w, 3.0);  // mean of 2 and 4
  EXPECT_EQ(f, 3.0);
  EXPECT_EQ(std::string(a, 3), "ab ");
  EXPECT_EQ(std::string(g, 3), "42 ");
  ASSERT_EQ(design.next_callback(&design), 1);
  read_design_observation(&design, "w", &w);
  // Compared as bits because a NaN is unequal even to itself, and because the exact missing value
  // matters here, not just that the result is some NaN.
  EXPECT_EQ(std::bit_cast<uint64_t>(w), 0xFFFFD10000000000ull);  // one weight missing
  EXPECT_EQ(design.next_callback(&design), 0);
}

// Reads CLASS variables by their stored values: u receives the numeric G and b the character A. No
// letter here asks for formatted text, so only the plain binding may come into being.
TEST_F(Design, RawClassValuesAndLayouts) {
  ASSERT_EQ(design.next_callback == nullptr, true);
  install_observation_readers(&design);
  design.start_callback(&design);
  design.next_callback(&design);
  double u = 0, w = -7;
  char raw[3];
  // One entry is enough because A is the only character CLASS variable of the specification.
  struct {
    char* buffer;
    int64_t reserved;
  } b[1] = {{raw, 0}};
  read_design_observation(&design, "ubw", &u, b, &w);
  EXPECT_EQ(u, 42.0);
  EXPECT_EQ(std::string(raw, 2), "ab");
  EXPECT_EQ(w, -7);  // no weight variable: left as it was
  EXPECT_EQ(access.formatted_binding, nullptr);
  EXPECT_NE(access.plain_binding, nullptr);
  // Plain: x, y, weight slot, frequency slot, A raw (3), G internal (8).
  EXPECT_EQ(observation_record_size(&design, false), 8 + 8 + 8 + 8 + 3 + 8);
  // The plain record takes 43 bytes. The formatted one adds the 3-byte texts of A and G and comes
  // to 49.
  EXPECT_EQ(observation_record_size(&design, true), 8 + 8 + 3 + 3 + 8 + 8 + 3 + 8);
}

// With a frequency variable set, one formatted read leaves both bindings defined. The two later
// reads of f must then reuse the plain one.
TEST_F(Design, FrequencyAloneDefinesThePlainLayoutOnce) {
  design.frequency = &frequency;
  install_observation_readers(&design);
  design.start_callback(&design);
  design.next_callback(&design);
  char a[3], g[3];
  char* c[2] = {a, g};
  read_design_observation(&design, "c", c);
  EXPECT_NE(access.formatted_binding, nullptr);
  EXPECT_NE(access.plain_binding, nullptr);
  // Taken after the first read, so any binding made by the f reads would raise the counter above
  // it.
  const int created = rows.bindings_created;
  double f = 0;
  read_design_observation(&design, "f", &f);
  read_design_observation(&design, "f", &f);
  EXPECT_EQ(f, 3.0);
  EXPECT_EQ(rows.bindings_created, created);
}

// G is formatted to 3 characters although its format is 8 wide: a value
// that fits raises nothing, the first value that is cut raises the warning
// once, however many rows follow.
TEST_F(Design, TruncationIsReportedOnceAndOnlyWhenAValueIsCut) {
  // The pass without cuts has to come first, because the second pass overwrites the rows for good.
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    host::log::clear_entries();
    // Both passes share one fixture, so the flag that silences a repeated warning and the two
    // bindings are cleared by hand. Without this the second pass would start from the state the
    // first one left.
    classes[1].truncation_reported = 0;
    access.formatted_binding = nullptr;
    access.plain_binding = nullptr;
    if (cut) {
      rows.rows[0][4] = 123456.0;
      rows.rows[1][4] = 987654.0;
    }
    install_observation_readers(&design);
    design.start_callback(&design);
    std::string first;
    while (design.next_callback(&design)) {
      char a[3], g[3];
      char* c[2] = {a, g};
      double u;
      read_design_observation(&design, "cu", c, &u);
      // Keeps the text of the first row only; later rows find the string filled.
      if (first.empty()) first.assign(g, 3);
    }
    int reported = 0;
    for (const auto& e : host::log::entries())
      if (e.catalogue == 172 && e.number == 14) ++reported;
    EXPECT_EQ(reported, cut ? 1 : 0);
    EXPECT_EQ(classes[1].truncation_reported, cut ? 1 : 0);
    // A holds two characters in a width of 3, so its own flag stays clear: the flag belongs to one
    // variable, not to the design.
    EXPECT_EQ(classes[0].truncation_reported, 0);
    EXPECT_EQ(first, cut ? "123" : "42 ");  // the record still holds the truncated value
  }
}

// The second response, r, is a character variable. Both results start at -1, so the 0 in y[1]
// proves that the reader wrote it and did not just skip the entry.
TEST_F(Design, CharacterResponseReadsAsZero) {
  design.response_count = 2;
  install_observation_readers(&design);
  design.start_callback(&design);
  design.next_callback(&design);
  double y[2] = {-1, -1};
  read_design_observation(&design, "y", y);
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(y[1], 0.0);
}

// With no CLASS variables the letter u has nothing to deliver, and its target keeps the -1. The
// formatted record shrinks to x, y and the weight and frequency slots, 32 bytes.
TEST_F(Design, SpecificationWithoutClassVariables) {
  spec.class_count = 0;
  spec.classes = nullptr;
  install_observation_readers(&design);
  design.start_callback(&design);
  design.next_callback(&design);
  double z = 0, u = -1;
  read_design_observation(&design, "zu", &z, &u);
  EXPECT_EQ(z, 1.5);
  EXPECT_EQ(u, -1);
  EXPECT_EQ(observation_record_size(&design, true), 8 + 8 + 8 + 8);
}

TEST_F(Design, RequestReadingFlagSelectsTheRequestCallbacks) {
  spec.flags = kSpecRequestReading;
  install_observation_readers(&design);
  EXPECT_EQ(design.start_callback, &request_input_start);
  EXPECT_EQ(design.next_callback, &request_input_observation);
  design.start_callback(&design);
  // The fake holds two rows, so the third call reports the end.
  EXPECT_EQ(design.next_callback(&design), 1);
  EXPECT_EQ(design.next_callback(&design), 1);
  EXPECT_EQ(design.next_callback(&design), 0);
  // Slots that are already filled are kept.
  spec.flags = 0;
  install_observation_readers(&design);
  EXPECT_EQ(design.start_callback, &request_input_start);
}

TEST_F(Design, MapResponseVariablesPointsIntoLevelIndexes) {
  int32_t levels[2] = {0, 0};
  int32_t* slots[2] = {nullptr, nullptr};
  design.level_indexes = levels;
  design.response_level_slots = slots;
  design.response_count = 2;
  // The descriptor of the second response points at this entry, so changing the number here is
  // enough to make the response match G. G is the second CLASS variable, hence the slot for level
  // index 1; y matches none and its slot stays null.
  infos[7].number = 4;  // the second response is the CLASS variable G
  map_response_variables(&design);
  EXPECT_EQ(slots[0], nullptr);
  EXPECT_EQ(slots[1], &levels[1]);
}

TEST_F(Design, ResetForgetsTheGroupAndKeepsPolynomialLabels) {
  MemoryPool* pool = g_service_vector->global_pool;
  // Allocates the pointer array and each label as separate pool blocks, because a reset that drops
  // the labels has to free them one by one.
  auto labels = [&]() {
    char** l = static_cast<char**>(pool_alloc(pool, 16, kPoolZeroed));
    l[0] = static_cast<char*>(pool_alloc(pool, 4, kPoolZeroed));
    l[1] = static_cast<char*>(pool_alloc(pool, 4, kPoolZeroed));
    return l;
  };
  // Three cases for the labels: a polynomial that is not split keeps them, while a split
  // polynomial member and a spline lose them.
  DesignEffect effects[3]{};
  effects[0].kind = kEffectPolynomial;  // not split: keeps its labels
  effects[1].kind = kEffectPolynomial;
  effects[1].split_member = 1;
  effects[2].kind = kEffectSpline;
  for (auto& e : effects) {
    e.column_count = 2;
    e.labels = labels();
    e.label_lengths = static_cast<int32_t*>(pool_alloc(pool, 8, kPoolZeroed));
  }
  DesignFunction functions[1]{};
  functions[0].full_rank_cells = static_cast<int32_t*>(pool_alloc(pool, 8, kPoolZeroed));
  // Both fields name the same block, so a reset may free it only once and must clear both
  // pointers.
  functions[0].column_table = functions[0].full_rank_cells;
  // This address is not pool memory. The reset may only clear the pointer; freeing or following it
  // would fail.
  functions[0].observed_cells = reinterpret_cast<int32_t*>(0x10);
  spec.effects = effects;
  spec.effect_count = 3;
  spec.functions = functions;
  spec.function_count = 1;
  spec.total_columns = 9;
  classes[0].level_count = 4;
  others[0].level_count = 2;
  design.largest_level_count = 4;
  design.level_indexes = static_cast<int32_t*>(pool_alloc(pool, 8, kPoolZeroed));
  char** kept = effects[0].labels;

  // Level 1 clears counts, cells and labels but keeps the level_indexes block; level 2 below
  // releases that block too.
  reset_design(&design, 1);
  EXPECT_EQ(spec.total_columns, 0);
  EXPECT_EQ(functions[0].observed_cells, nullptr);
  EXPECT_EQ(functions[0].full_rank_cells, nullptr);
  EXPECT_EQ(functions[0].column_table, nullptr);
  EXPECT_EQ(classes[0].level_count, 0);
  EXPECT_EQ(others[0].level_count, 0);
  EXPECT_EQ(effects[0].labels, kept);
  EXPECT_EQ(effects[1].labels, nullptr);
  EXPECT_EQ(effects[2].labels, nullptr);
  EXPECT_EQ(effects[2].label_lengths, nullptr);
  EXPECT_EQ(design.largest_level_count, 0);
  EXPECT_NE(design.level_indexes, nullptr);

  reset_design(&design, 2);
  EXPECT_EQ(design.level_indexes, nullptr);
  reset_design(&design, 2);  // nothing left to free
  EXPECT_EQ(reset_design(nullptr, 3), 0);
}

TEST_F(Design, BindingFailureStopsTheStepWith1012) {
  // A copy of the table with one entry replaced, so the other callbacks still work and the failure
  // can come only from creating the binding. The copy has to outlive the reads, as the installed
  // table is reached through its address.
  DesignRowAccess failing = kRowAccess;
  failing.create_binding = [](DataSetObject*, int32_t) -> void* { return nullptr; };
  install_design_row_access(&failing);
  install_observation_readers(&design);
  design.start_callback(&design);
  design.next_callback(&design);
  double z;
  // Starts at 0, so a read that returns normally fails the comparison with 1012.
  int32_t code = 0;
  try {
    read_design_observation(&design, "z", &z);
  } catch (const host::StepStop& stop) {
    code = stop.code;
  }
  EXPECT_EQ(code, 1012);
  // An ASSERT, because calling back() on an empty list is undefined.
  ASSERT_FALSE(host::log::entries().empty());
  EXPECT_EQ(host::log::entries().back().severity, host::log::kError);
}

}  // namespace
