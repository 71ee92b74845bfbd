// CSV data sets: round trips with special missing values and the sidecar,
// type inference, formatted values, and every kind of bad input reported by
// file, line and column.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>

#include "host/data/model.h"
#include "tests/data/data_fixture.h"

namespace {

std::string fixture(const std::string& name) {
  return qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/tests/data/fixtures/" + name);
}

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// Gives the output data set one numeric variable x, bound to *value.
OutputBinding* bind_x(DataSetObject* out, double* value) {
  OutputBinding* b = nullptr;
  host_ds_create_output_binding(out, 1, 32, &b);
  VariableDescriptor d;
  host_ds_init_descriptor(&d);
  d.name = "x";
  d.name_length = 1;
  d.type = kVarNumeric;
  d.length = 8;
  host_ds_define_variable(b, &d, 0, value);
  host_ds_finish_output_binding(b);
  return b;
}

// Copies every row of `in` to a new data set `out_name` through an output
// binding that copies the input's definitions, as the procedure's output
// data sets carry input variables.
void copy_data_set(DataSetObject* in, DataSetObject* out) {
  OutputBinding* binding = nullptr;
  ASSERT_EQ(host_ds_create_output_binding(out, host_ds_get_variable_count(in), 32, &binding), 0);
  ASSERT_EQ(host_ds_copy_definitions(binding, in, nullptr, 0, 0), 0);
  ASSERT_EQ(host_ds_finish_output_binding(binding), 0);
  ASSERT_EQ(host_ds_control(in, kDsControlRewindGroup), 0);
  for (;;) {
    DataSetReadRequest request{};
    request.data_set = in;
    request.operation = kReadOpNext;
    if (in->operations->fetch(&request) != 0) break;
    ASSERT_EQ(host_ds_store_bound_values(binding, nullptr), 0);
    ASSERT_EQ(out->operations->write(out), 0);
  }
}

TEST_F(DataTest, RoundTripKeepsValuesMissingClassesAndSidecar) {
  write("mixed.csv", fixture("mixed.csv"));
  write("mixed.csv.meta", fixture("mixed.csv.meta"));
  DataSetObject* in = open("mixed");
  ASSERT_NE(in, nullptr) << errors();
  EXPECT_EQ(host_ds_get_variable_count(in), 4);

  // Values and missing-value payloads as read.
  ASSERT_TRUE(next(in));
  EXPECT_EQ(num(in, "x"), 1.5);
  EXPECT_EQ(bits(num(in, "y")), 0xFFFFD10000000000ull);
  EXPECT_EQ(text(in, "name", 6), "alpha ");
  ASSERT_TRUE(next(in));
  EXPECT_EQ(bits(num(in, "y")), 0xFFFFD20000000000ull);
  EXPECT_EQ(text(in, "NAME", 12), "beta, two   ");
  ASSERT_TRUE(next(in));
  EXPECT_EQ(num(in, "x"), 1e-7);
  EXPECT_EQ(bits(num(in, "y")), 0xFFFFBE0000000000ull);   // .A: byte 5 = ~'A'
  ASSERT_TRUE(next(in));
  EXPECT_EQ(bits(num(in, "y")), 0xFFFFA50000000000ull);   // .Z
  EXPECT_FALSE(next(in));
  EXPECT_EQ(in->row_count, 4);

  // Sidecar attributes as the variable information gives them.
  VariableDescriptor d;
  ASSERT_EQ(host_ds_get_variable_info(in, number_of(in, "x"), &d), 0);
  EXPECT_EQ(d.type, kVarNumeric);
  EXPECT_EQ(d.has_format, 1);
  EXPECT_EQ(d.format_width, 8);
  EXPECT_EQ(d.format_decimals, 3);
  EXPECT_EQ(std::string(d.label, static_cast<size_t>(d.label_length)), "The x value");
  ASSERT_EQ(host_ds_get_variable_info(in, number_of(in, "name"), &d), 0);
  EXPECT_EQ(d.type, kVarCharacter);
  EXPECT_EQ(d.length, 12);
  EXPECT_EQ(std::string(d.name, static_cast<size_t>(d.name_length)), "name");

  DataSetObject* out = create("copy");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(host_ds_attribute(out, kDsAttrSetMemberType, const_cast<char*>("PELKAMOD")), 0);
  struct {
    uint16_t length = 12;
    char text[12] = {'M', 'i', 'x', 'e', 'd', ' ', 'v', 'a', 'l', 'u', 'e', 's'};
  } label;
  ASSERT_EQ(host_ds_attribute(out, kDsAttrSetLabel, &label), 0);
  copy_data_set(in, out);
  ASSERT_EQ(host_ds_close(out, 1), 0) << errors();

  // The sidecar as read, with the creation date-time the writer records.
  auto without_created = [](std::string meta) {
    const std::regex created("(^|\n)created=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(meta, m, created)) << meta;
    if (m.empty()) return meta;
    const auto at = static_cast<size_t>(m.position(0) + m.length(1));
    return meta.erase(at, static_cast<size_t>(m.length(0) - m.length(1)));
  };
  EXPECT_EQ(read("copy.csv"), fixture("mixed.csv"));
  EXPECT_EQ(without_created(read("copy.csv.meta")), fixture("mixed.csv.meta"));

  // And once more from the written copy: nothing drifts.
  DataSetObject* again = open("copy");
  ASSERT_NE(again, nullptr) << errors();
  char member_type[8];
  ASSERT_EQ(host_ds_attribute(again, kDsAttrMemberType, member_type), 0);
  EXPECT_EQ(std::string(member_type, 8), "PELKAMOD");
  DataSetObject* out2 = create("copy2");
  ASSERT_EQ(host_ds_attribute(out2, kDsAttrSetMemberType, const_cast<char*>("PELKAMOD")), 0);
  ASSERT_EQ(host_ds_attribute(out2, kDsAttrSetLabel, &label), 0);
  copy_data_set(again, out2);
  ASSERT_EQ(host_ds_close(out2, 1), 0);
  EXPECT_EQ(read("copy2.csv"), fixture("mixed.csv"));
  EXPECT_EQ(without_created(read("copy2.csv.meta")), fixture("mixed.csv.meta"));
}

TEST_F(DataTest, AttributesTheProcedureReads) {
  write("a.csv", "x,y\n1,2\n3,4\n");
  write("e.csv", "x\n");
  DataSetObject* a = open("a");
  DataSetObject* e = open("e");
  int64_t rows = 0;
  int32_t count = 0, has_rows = -1;
  ASSERT_EQ(host_ds_attribute(a, kDsAttrObservations, &rows), 0);
  EXPECT_EQ(rows, 2);
  ASSERT_EQ(host_ds_attribute(a, kDsAttrVariableCount, &count), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(host_ds_attribute(a, kDsAttrHasRows, &has_rows), 0);
  EXPECT_EQ(has_rows, 1);
  ASSERT_EQ(host_ds_attribute(e, kDsAttrHasRows, &has_rows), 0);
  EXPECT_EQ(has_rows, 0);
  char name[2 + 96];
  ASSERT_EQ(host_ds_attribute(a, kDsAttrName, name), 0);
  uint16_t length;
  std::memcpy(&length, name, 2);
  EXPECT_EQ(std::string(name + 2, length), "WORK.A");
  char member_type[8];
  ASSERT_EQ(host_ds_attribute(a, kDsAttrMemberType, member_type), 0);
  EXPECT_EQ(std::string(member_type, 8), "DATA    ");
  int32_t answer[4] = {};
  ASSERT_EQ(host_ds_attribute(a, kDsAttrMultipass, answer), 0);
  EXPECT_NE(answer[3], 0);
  EXPECT_NE(host_ds_attribute(a, 9999, answer), 0);
}

TEST_F(DataTest, ColumnTypesFollowTheValues) {
  // Quoted numbers are numbers; blank lines between and after rows are ignored.
  write("t.csv", "n,c,m,q\n1,1,.,\"2\"\n\n2,x,,3\r\n\n\n");
  DataSetObject* ds = open("t");
  ASSERT_NE(ds, nullptr) << errors();
  const struct {
    const char* name;
    uint8_t type;
  } cases[] = {{"n", kVarNumeric}, {"c", kVarCharacter}, {"m", kVarNumeric}, {"q", kVarNumeric}};
  for (const auto& c : cases) {
    VariableDescriptor d;
    ASSERT_EQ(host_ds_get_variable_info(ds, number_of(ds, c.name), &d), 0);
    EXPECT_EQ(d.type, c.type) << c.name;
  }
  int64_t rows = 0;
  host_ds_attribute(ds, kDsAttrObservations, &rows);
  EXPECT_EQ(rows, 2);
  // With one column a blank line is a missing value.
  write("one.csv", "v\n1\n\n3\n");
  DataSetObject* one = open("one");
  host_ds_attribute(one, kDsAttrObservations, &rows);
  EXPECT_EQ(rows, 3);
  int32_t n = -1;
  EXPECT_EQ(host_ds_find_variable(ds, "nope    ", 8, &n, 0), kDsNoSuchVariable);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(host_ds_find_variable(ds, "C       ", 8, &n, 0), 0);   // blank-padded, any case
  EXPECT_EQ(n, 2);
}

TEST_F(DataTest, BoundAndFormattedValues) {
  write("f.csv", "a,b,c,s\n1.5,0.333333333333333,1234567890123,abcdefg\n.,.A,-2,x\n");
  write("f.csv.meta", "var.b.format=8.3\nvar.s.format=$5.\n");
  DataSetObject* ds = open("f");
  ASSERT_NE(ds, nullptr) << errors();
  int32_t numbers[] = {1, 2, 3, 4};
  ASSERT_EQ(host_prepare_formats(ds, 70, numbers, 4), 0);
  VariableDescriptor d;
  host_ds_get_variable_info(ds, 1, &d);
  EXPECT_EQ(d.formatted_width, 12);   // an unformatted number
  host_ds_get_variable_info(ds, 2, &d);
  EXPECT_EQ(d.formatted_width, 8);
  host_ds_get_variable_info(ds, 4, &d);
  EXPECT_EQ(d.formatted_width, 5);

  InputBinding* binding = nullptr;
  ASSERT_EQ(host_ds_create_binding(ds, 5, &binding), 0);
  char buffer[12 + 8 + 12 + 5 + 8] = {};
  ASSERT_EQ(host_ds_bind_variable(binding, 1, 0, nullptr, 12, kBindFormatted, 0, 0), 0);
  ASSERT_EQ(host_ds_bind_variable(binding, 2, 12, nullptr, 8, kBindFormatted, 0, 0), 0);
  ASSERT_EQ(host_ds_bind_variable(binding, 3, 20, nullptr, 12, kBindFormatted, 0, 0), 0);
  ASSERT_EQ(host_ds_bind_variable(binding, 4, 32, nullptr, 5, kBindFormatted, 0, 0), 0);
  ASSERT_EQ(host_ds_bind_variable(binding, 3, 37, nullptr, 8, kBindRaw, 0, 0), 0);
  ASSERT_EQ(host_ds_finish_binding(binding), 0);
  EXPECT_NE(host_ds_bind_variable(binding, 1, 0, nullptr, 8, kBindRaw, 0, 0), 0);   // beyond the capacity

  const struct {
    const char* formatted;
    double raw;
  } rows[] = {{"         1.5   0.3331.2345679E12abcde", 1234567890123.0}, {"           .       A          -2x    ", -2.0}};
  for (const auto& row : rows) {
    ASSERT_TRUE(next(ds));
    ASSERT_EQ(host_ds_load_bound_values(binding, buffer), 0);
    EXPECT_EQ(std::string(buffer, 37), row.formatted);
    double raw;
    std::memcpy(&raw, buffer + 37, 8);
    EXPECT_EQ(raw, row.raw);
    char one[8];
    ASSERT_EQ(host_ds_get_formatted(ds, 2, 8, one), 0);
    EXPECT_EQ(std::string(one, 8), std::string(row.formatted + 12, 8));
  }
}

// Bound formatted values come from a table of values met before: with more
// distinct values than its slots, met again in another order, every row's
// field must still be the value formatted on its own.
TEST_F(DataTest, BoundFormattedValuesMatchTheValueFormattedAlone) {
  std::string csv = "v\n";
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 700; ++i) {
      const int k = pass == 0 ? i : 699 - (i * 7) % 700;
      csv += k % 97 == 0 ? std::string(".") : std::to_string(k * 0.25 - 37.0);
      csv += "\n";
    }
  write("many.csv", csv);
  DataSetObject* ds = open("many");
  ASSERT_NE(ds, nullptr) << errors();
  InputBinding* binding = nullptr;
  ASSERT_EQ(host_ds_create_binding(ds, 3, &binding), 0);
  // Widths below, within and above the short-field copy.
  ASSERT_EQ(host_ds_bind_variable(binding, 1, 0, nullptr, 5, kBindFormatted, 0, 0), 0);
  ASSERT_EQ(host_ds_bind_variable(binding, 1, 5, nullptr, 12, kBindFormatted, 0, 0), 0);
  ASSERT_EQ(host_ds_bind_variable(binding, 1, 17, nullptr, 20, kBindFormatted, 0, 0), 0);
  ASSERT_EQ(host_ds_finish_binding(binding), 0);
  char buffer[37];
  int rows = 0;
  while (next(ds)) {
    ASSERT_EQ(host_ds_load_bound_values(binding, buffer), 0);
    char alone[20];
    int offset = 0;
    for (int width : {5, 12, 20}) {
      ASSERT_EQ(host_ds_get_formatted(ds, 1, width, alone), 0);
      ASSERT_EQ(std::string(buffer + offset, width), std::string(alone, width)) << "row " << rows << " width " << width;
      offset += width;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 1400);
}

// Items are written in the order they were bound: where two share bytes the
// later one wins, as when each is written on its own.
TEST_F(DataTest, OverlappingBoundValuesAreWrittenInBindingOrder) {
  write("o.csv", "a,b\n1.5,7\n-2,30\n");
  DataSetObject* ds = open("o");
  ASSERT_NE(ds, nullptr) << errors();
  InputBinding* binding = nullptr;
  ASSERT_EQ(host_ds_create_binding(ds, 3, &binding), 0);
  ASSERT_EQ(host_ds_bind_variable(binding, 2, 0, nullptr, 12, kBindFormatted, 0, 0), 0);
  ASSERT_EQ(host_ds_bind_variable(binding, 1, 8, nullptr, 8, kBindRaw, 0, 0), 0);   // over the text's end
  ASSERT_EQ(host_ds_bind_variable(binding, 2, 16, nullptr, 8, kBindRaw, 0, 0), 0);
  ASSERT_EQ(host_ds_finish_binding(binding), 0);
  const struct {
    double a, b;
    const char* text;
  } rows[] = {{1.5, 7, "           7"}, {-2, 30, "          30"}};
  for (const auto& row : rows) {
    ASSERT_TRUE(next(ds));
    char buffer[24];
    std::memset(buffer, 0, sizeof buffer);
    ASSERT_EQ(host_ds_load_bound_values(binding, buffer), 0);
    EXPECT_EQ(std::string(buffer, 8), std::string(row.text, 8));
    double a, b;
    std::memcpy(&a, buffer + 8, 8);
    EXPECT_EQ(a, row.a);
    std::memcpy(&b, buffer + 16, 8);
    EXPECT_EQ(b, row.b);
  }
}

TEST_F(DataTest, BestTextIsTheShortestThatFits) {
  const struct {
    double value;
    int32_t width;
    const char* text;
  } cases[] = {
      {0.1, 12, "0.1"},          {1.0 / 3, 12, "0.3333333333"}, {-2.5, 12, "-2.5"},
      {1e20, 12, "1E20"},        {123456, 4, "1E5"},            {1e-7, 12, "1E-7"},
      {99999, 5, "99999"},       {123456, 2, "**"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::data::best_text(c.value, c.width), c.text) << c.value;
}

TEST_F(DataTest, FormatTextWritesWithinItsSize) {
  const struct {
    int64_t size;
    std::string expected;
    int which;
  } cases[] = {
      {9, "3.14    ", 0},      // left-justified in a star width, star decimals
      {7, "2.5000", 1},        // as many decimals as fit: the text is cut at size - 1
      {20, "U_abc", 2},        // counted text
      {20, "   -2", 3},        // right-justified star width
      {20, "    A", 4},        // a missing value as its class, in the width
      {20, ".", 5},            // an infinity is no number either
  };
  for (const auto& c : cases) {
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    int32_t n = 0;
    switch (c.which) {
      case 0: n = host_format_text(buffer, c.size, "%-*.*f", 8, 2, 3.14159); break;
      case 1: n = host_format_text(buffer, c.size, "%-*.99f", 6, 2.5); break;
      case 2: n = host_format_text(buffer, c.size, "U_%*s", 3, "abcdef"); break;
      case 3: n = host_format_text(buffer, c.size, "%*i", 5, -2); break;
      case 4: n = host_format_text(buffer, c.size, "%5.2f", host::data::missing_value('A')); break;
      case 5: n = host_format_text(buffer, c.size, "%g", HUGE_VAL); break;
    }
    EXPECT_EQ(std::string(buffer), c.expected);
    EXPECT_EQ(n, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(buffer[c.size], 'x');   // nothing written beyond the size
  }
}

TEST_F(DataTest, BadInputIsAnErrorNamingFileLineAndColumn) {
  const struct {
    const char* what;
    const char* csv;        // null: no file at all
    const char* meta;       // null: no sidecar
    const char* message;
  } cases[] = {
      {"missing file", nullptr, nullptr, "does not exist"},
      {"empty file", "", nullptr, "is empty: it has no header row"},
      {"ragged row", "a,b\n1,2\n3\n", nullptr, "line 3, column 2: the row has 1 fields; the header has 2"},
      {"long row", "a,b\n1,2,3\n", nullptr, "line 2, column 3: the row has 3 fields; the header has 2"},
      {"unterminated quote", "a,b\n1,\"x\n2,3\n", nullptr, "line 2, column 2: a quoted field is not terminated"},
      {"duplicate name", "a,b,A\n1,2,3\n", nullptr, "line 1, column 3: the variable name A appears twice"},
      {"empty name", "a,,b\n1,2,3\n", nullptr, "line 1, column 2: the header has an empty variable name"},
      {"text in a declared numeric column", "a,b\n1,2\n3,x\n", "var.b.type=num\n",
       "line 3, column 2: variable b is declared numeric but the value \"x\" is not a number"},
      {"not a text file", "a,b\n1,\x01\x02\n", nullptr, "line 2, column 2: the file is not a text file"},
      {"bad sidecar type", "a\n1\n", "var.a.type=float\n", "line 1: the type of A must be num or char"},
      {"sidecar names an absent variable", "a\n1\n", "var.zz.type=num\n", "variable ZZ is not in the data set"},
      {"value longer than declared", "s\nabcdef\n", "var.s.length=3\n", "line 2, column 1: the value of s is longer"},
      {"format width beyond an int", "a\n1\n", "var.a.format=99999999999.2\n", "\"99999999999.2\" is not a format"},
      {"sidecar is a directory", "a\n1\n", nullptr, "bad.csv.meta is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = host::log::entries().size();
    std::filesystem::remove(path("bad.csv"));
    std::filesystem::remove_all(path("bad.csv.meta"));
    if (std::string(c.what) == "sidecar is a directory") std::filesystem::create_directory(path("bad.csv.meta"));
    if (c.csv) write("bad.csv", std::string(c.csv, std::strlen(c.csv)));
    if (c.meta) write("bad.csv.meta", c.meta);
    EXPECT_EQ(open("bad"), nullptr);
    ASSERT_GT(host::log::entries().size(), before);
    const auto& e = host::log::entries().back();
    EXPECT_EQ(e.severity, host::log::kError);
    EXPECT_NE(e.text.find("bad.csv"), std::string::npos) << e.text;
    EXPECT_NE(e.text.find(c.message), std::string::npos) << e.text;
  }
}

TEST_F(DataTest, NothingIsWrittenForAFailedOutput) {
  double value = 1;
  auto define_x = [&](DataSetObject* out) {
    host_ds_store_bound_values(bind_x(out, &value), nullptr);
    out->operations->write(out);
  };
  // A row that could not be written marks the data set failed.
  DataSetObject* out = create("failed");
  define_x(out);
  DataSetReadRequest request{};
  request.data_set = out;
  host_ds_report_io(&request, -5, 4, out);
  EXPECT_NE(host_ds_close(out, 1), 0);
  EXPECT_FALSE(std::filesystem::exists(path("failed.csv")));
  // An output still open when the step fails is not written either.
  define_x(create("unfinished"));
  host::data::end_step(3000);
  EXPECT_FALSE(std::filesystem::exists(path("unfinished.csv")));
  EXPECT_FALSE(std::filesystem::exists(path("unfinished.csv.meta")));
  // The same at the end of a good step is written.
  define_x(create("finished"));
  host::data::end_step(0);
  EXPECT_EQ(read("finished.csv"), "x\n1\n");
  // The sidecar records when the data set was created (UTC, to the second).
  const std::string meta = read("finished.csv.meta");
  EXPECT_TRUE(std::regex_match(meta, std::regex("memtype=DATA\ncreated=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n"
                                                "var\\.x\\.type=num\nvar\\.x\\.length=8\n")))
      << meta;
  // An output that never got a variable leaves no file behind.
  EXPECT_EQ(host_ds_close(create("novars"), 1), 0);
  EXPECT_FALSE(std::filesystem::exists(path("novars.csv")));
}

// A BY group whose analysis was abandoned: the rows every output data set
// got since the group's results began are dropped (all of them for a data
// set made since then); the rows before the mark and after the drop stay.
TEST_F(DataTest, AnAbandonedGroupsOutputRowsAreDropped) {
  write("in.csv", "g\n1\n");
  DataSetObject* in = open("in");
  ASSERT_NE(in, nullptr);
  double value = 0;
  auto put = [&](DataSetObject* out, OutputBinding* b, double x) {
    value = x;
    host_ds_store_bound_values(b, nullptr);
    out->operations->write(out);
  };
  DataSetObject* kept = create("kept");
  OutputBinding* k = bind_x(kept, &value);
  put(kept, k, 1);
  put(kept, k, 2);
  ASSERT_EQ(host_ds_control(in, kDsControlMarkGroupResults), 0);
  put(kept, k, 3);
  DataSetObject* late = create("late");
  OutputBinding* l = bind_x(late, &value);
  put(late, l, 4);
  put(kept, k, 5);
  ASSERT_EQ(host_ds_control(in, kDsControlDropGroupResults), 0);
  put(kept, k, 6);
  host::data::end_step(0);
  EXPECT_EQ(read("kept.csv"), "x\n1\n2\n6\n");
  EXPECT_EQ(read("late.csv"), "x\n");
}

TEST_F(DataTest, LibraryReferencesAndTheDefaultInput) {
  std::string lib = work_ + "/lib";
  std::filesystem::create_directory(lib);
  std::string why;
  ASSERT_TRUE(host::assign_library("mylib", lib, &why)) << why;
  qor_test::write_file(lib + "/d.csv", "v\n7\n");
  DataSetObject* ds = open("MyLib.D");
  ASSERT_NE(ds, nullptr) << errors();
  EXPECT_EQ(host::data::display_name(ds), "MYLIB.D");
  EXPECT_EQ(ds->name.length, 7);
  EXPECT_EQ(open("nolib.d"), nullptr);
  EXPECT_NE(errors().find("Library NOLIB is not assigned"), std::string::npos);

  // The default-input request opens the data set written last.
  DataSetObject* out = create("mylib.made");
  OutputBinding* b = nullptr;
  host_ds_create_output_binding(out, 1, 32, &b);
  host_ds_copy_definitions(b, ds, nullptr, 0, 0);
  host_ds_finish_output_binding(b);
  ASSERT_EQ(host_ds_close(out, 1), 0);
  DataSetOpenRequest request{};
  request.mode = kOpenInput;
  request.selector = -1;
  request.flags = kOpenDefaultFlags;
  DataSetObject* last = nullptr;
  ASSERT_EQ(host_ds_open(&last, &request), 0);
  EXPECT_EQ(host::data::display_name(last), "MYLIB.MADE");
}

}  // namespace

// A large plain file is read in parallel chunks; the same file with one
// quoted field is read serially. Both give the same rows, values and row
// lines (blank lines and CRLF line ends included), and an error far into a
// large file is named by the same line and column.
TEST_F(DataTest, LargeFilesReadInChunksGiveWhatTheSerialReaderGives) {
  std::string plain = "id,x,y\n";
  plain.reserve(20 << 16);
  int64_t rows = 0;
  for (int64_t i = 0; plain.size() < (18 << 16); ++i) {
    const char* ends[] = {"\n", "\r\n"};
    plain += std::to_string(i) + "," + (i % 97 == 0 ? std::string(".A") : std::to_string(i * 0.37 - 5e3)) + "," +
             (i % 89 == 0 ? std::string("") : std::to_string(1.0 / (i + 1))) + ends[i % 7 == 0];
    if (i % 1001 == 0) plain += "\n";   // a blank line is not a row
    ++rows;
  }
  std::string quoted = plain;
  quoted.replace(quoted.find("\n1,") + 1, 1, "\"1\"");
  write("plain.csv", plain);
  write("quoted.csv", quoted);
  DataSetObject* a = open("plain");
  DataSetObject* b = open("quoted");
  ASSERT_NE(a, nullptr) << errors();
  ASSERT_NE(b, nullptr) << errors();
  int64_t ra = 0, rb = 0;
  host_ds_attribute(a, kDsAttrObservations, &ra);
  host_ds_attribute(b, kDsAttrObservations, &rb);
  EXPECT_EQ(ra, rows);
  EXPECT_EQ(rb, rows);
  int64_t differing = 0;
  while (next(a) && next(b))
    for (const char* v : {"id", "x", "y"})
      differing += std::bit_cast<uint64_t>(num(a, v)) != std::bit_cast<uint64_t>(num(b, v));
  EXPECT_EQ(differing, 0);
  int64_t other_lines = 0;
  for (size_t r = 0; r < static_cast<size_t>(rows); ++r)
    other_lines += host::data::row_line(*host::data::state(a), r) != host::data::row_line(*host::data::state(b), r);
  EXPECT_EQ(other_lines, 0);
  EXPECT_EQ(host::data::row_line(*host::data::state(a), 0), 2);
  EXPECT_EQ(host::data::row_line(*host::data::state(a), static_cast<size_t>(rows - 1)),
            std::count(plain.begin(), plain.end(), '\n') - ((rows - 1) % 1001 == 0 ? 1 : 0));
  // The chunked reader first gives the rows the room it guesses; records
  // that outrun it are counted and the file read again into room for all,
  // also when a late value sends a scaled column back to numbers (the
  // extra row's x has ten decimals) in the same read.
  // A quoted field in the second row sends a file to the serial reader.
  auto serial_twin = [](std::string text) { return text.replace(text.find("\n1,") + 1, 1, "\"1\""); };
  const std::string late = plain + "-1,0.1234567891,2\n";
  write("late.csv", late);
  write("late_quoted.csv", serial_twin(late));
  DataSetObject* serial_late = open("late_quoted");
  ASSERT_NE(serial_late, nullptr) << errors();
  // Without blank lines the rows' lines need no list; with one blank line
  // in the middle only the chunks from it on keep theirs.
  std::string unbroken = plain;
  for (size_t at; (at = unbroken.find("\n\n")) != std::string::npos;) unbroken.erase(at, 1);
  std::string one_blank = unbroken;
  one_blank.insert(one_blank.find('\n', one_blank.size() / 2) + 1, "\n");
  write("unbroken.csv", unbroken);
  write("one_blank.csv", one_blank);
  write("unbroken_quoted.csv", serial_twin(unbroken));
  write("one_blank_quoted.csv", serial_twin(one_blank));
  DataSetObject* serial_unbroken = open("unbroken_quoted");
  DataSetObject* serial_one_blank = open("one_blank_quoted");
  ASSERT_NE(serial_unbroken, nullptr) << errors();
  ASSERT_NE(serial_one_blank, nullptr) << errors();
  EXPECT_TRUE(host::data::state(serial_unbroken)->row_lines.empty());
  struct Room {
    const char* what;
    size_t guess;
    const char* file;
    DataSetObject* serial;
  };
  const size_t records = static_cast<size_t>(std::count(plain.begin(), plain.end(), '\n'));
  for (const Room& room : {Room{"far too little", 1000, "plain", b}, Room{"one record short", records - 1, "plain", b},
                           Room{"exactly enough", records, "plain", b},
                           Room{"too little, late decimals", 1000, "late", serial_late},
                           Room{"no blank line", 0, "unbroken", serial_unbroken},
                           Room{"one blank line", 0, "one_blank", serial_one_blank}}) {
    SCOPED_TRACE(room.what);
    host::data::csv_room_guess_for_testing = room.guess;
    const std::string copy = std::string(room.file) + "_room";
    std::filesystem::copy_file(path(std::string(room.file) + ".csv"), path(copy + ".csv"),
                               std::filesystem::copy_options::overwrite_existing);
    DataSetObject* chunked = open(copy);
    host::data::csv_room_guess_for_testing = 0;
    ASSERT_NE(chunked, nullptr) << errors();
    const host::data::DataSet& x = *host::data::state(chunked);
    const host::data::DataSet& y = *host::data::state(room.serial);
    ASSERT_EQ(x.row_count, y.row_count);
    EXPECT_EQ(x.row_lines.empty(), y.row_lines.empty());
    int64_t other = 0;
    for (size_t r = 0; r < x.row_count; ++r) {
      other += host::data::row_line(x, r) != host::data::row_line(y, r);
      for (size_t c = 0; c < 3; ++c)
        other += std::bit_cast<uint64_t>(host::data::number_at(x, r, c)) !=
                 std::bit_cast<uint64_t>(host::data::number_at(y, r, c));
    }
    EXPECT_EQ(other, 0);
  }
  // A short row near the end: the same message either way.
  for (std::string* text : {&plain, &quoted}) text->append("7,8\n");
  write("plain_bad.csv", plain);
  write("quoted_bad.csv", quoted);
  EXPECT_EQ(open("plain_bad"), nullptr);
  EXPECT_EQ(open("quoted_bad"), nullptr);
  const std::string e = errors();
  const auto lines = std::count(plain.begin(), plain.end(), '\n');
  const std::string where = ", line " + std::to_string(lines) + ", column 3: the row has 2 fields";
  EXPECT_NE(e.find("plain_bad.csv" + where), std::string::npos) << e.substr(0, 2000);
  EXPECT_NE(e.find("quoted_bad.csv" + where), std::string::npos) << e.substr(0, 2000);
}

// The chunked reader's threads take chunks in turn and place each after
// the one before: whatever the room first given to the rows (enough, or too
// little, so that the records are counted and the file read again), the
// same columns and lines come out. Run under ThreadSanitizer too.
TEST_F(DataTest, ChunkedReadingGivesOneResultForAnyRoom) {
  std::string text = "a,b\n";
  text.reserve(18 << 16);
  for (int64_t i = 0; text.size() < (17 << 16); ++i) {
    text += std::to_string(i % 1000) + "." + std::to_string(i % 7) + "," + std::to_string(i) + "\n";
    if (i % 50000 == 49999) text += "\n";
  }
  write("rooms.csv", text);
  std::vector<std::vector<uint64_t>> results;
  for (const size_t room : {size_t{0}, size_t{1000}, size_t{1} << 20}) {
    host::data::csv_room_guess_for_testing = room;
    const std::string name = "rooms" + std::to_string(room);
    std::filesystem::copy_file(path("rooms.csv"), path(name + ".csv"));
    DataSetObject* ds = open(name);
    host::data::csv_room_guess_for_testing = 0;
    ASSERT_NE(ds, nullptr) << errors();
    const host::data::DataSet& d = *host::data::state(ds);
    EXPECT_GE(d.columns[0].decimals, 0);
    std::vector<uint64_t> all;
    for (size_t r = 0; r < d.row_count; ++r) {
      all.push_back(std::bit_cast<uint64_t>(host::data::number_at(d, r, 0)));
      all.push_back(std::bit_cast<uint64_t>(host::data::number_at(d, r, 1)));
      all.push_back(static_cast<uint64_t>(host::data::row_line(d, r)));
    }
    results.push_back(std::move(all));
  }
  ASSERT_FALSE(results[0].empty());
  EXPECT_TRUE(results[0] == results[1]);
  EXPECT_TRUE(results[0] == results[2]);
  // The last row's line counts the blank lines before it.
  EXPECT_EQ(results[0].back(), static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')));
}

namespace {

// What std::from_chars gives for a field as the reader sees it: blanks and
// tabs around it dropped, and one leading plus sign.
uint64_t from_chars_bits(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double d = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == t.data() + t.size()) << t;
  return std::bit_cast<uint64_t>(d);
}

}  // namespace

// Every number reads to the double std::from_chars gives for its text, in
// the chunked reader and the serial one alike: awkward texts (signs, zeros,
// points at either end, exponents, mantissas at and past 2^53 and past 19
// digits, the ends of the range, subnormals, blanks around) and random
// values written in full and in short forms.
TEST_F(DataTest, NumbersReadBitForBitAsFromCharsGivesThem) {
  const std::vector<std::string> awkward = {
      "0", "-0", "+0", "0.0", "-0.000", "00001.2500", "1", "+1.5", "-1.5", ".5", "-.5", "+.5", "5.", "-5.",
      "1e5", "1E5", "1e+5", "1e-5", "1.5e22", "1e22", "1e-22", "1e23", "1e-23", "-9.999999999999999e22",
      "9007199254740991", "9007199254740992", "9007199254740993", "-9007199254740993", "1234567890123456789",
      "12345678901234567890", "100000000000000000000000", "123456789012345678901234567890",
      "0.000000000000000000000000000001", "0.1", "0.2", "0.3", "0.30000000000000004", "3.141592653589793",
      "2.718281828459045235360287471352662497757", "4.9e-324", "1e-310", "2.2250738585072014e-308",
      "1.7976931348623157e308", "8.988465674311579e307", "1e0000", "1e00001", "0e999", "123.456e-3", "  2.5",
      "2.5\t", " -7 ", "1e-7", "7.0e+000"};
  std::mt19937_64 random(64);
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  std::uniform_int_distribution<int> power(-30, 30);
  const char* forms[] = {"%.17g", "%.15g", "%.6f", "%g", "%.3e", "%.0f", "%.9f"};
  std::vector<std::string> texts;
  std::string plain = "id,x\n";
  plain.reserve(20 << 16);
  while (plain.size() < (17 << 16)) {
    const size_t i = texts.size();
    std::string t;
    if (i % 3 == 0) {
      t = awkward[(i / 3) % awkward.size()];
    } else {
      const double v = (random() & 1 ? -1 : 1) * unit(random) * std::pow(10.0, power(random));
      char text[64];
      std::snprintf(text, sizeof text, forms[i % 7], v);
      t = text;
    }
    plain += std::to_string(i) + "," + t + (i % 5 == 0 ? "\r\n" : "\n");
    texts.push_back(std::move(t));
  }
  std::string quoted = plain;
  quoted.replace(quoted.find("\n0,") + 1, 1, "\"0\"");
  write("plain.csv", plain);
  write("quoted.csv", quoted);
  for (const char* name : {"plain", "quoted"}) {
    DataSetObject* ds = open(name);
    ASSERT_NE(ds, nullptr) << errors();
    size_t row = 0, differing = 0;
    std::string first;
    while (next(ds) && row < texts.size()) {
      if (std::bit_cast<uint64_t>(num(ds, "x")) != from_chars_bits(texts[row]) && differing++ == 0) first = texts[row];
      ++row;
    }
    EXPECT_EQ(row, texts.size()) << name;
    EXPECT_EQ(differing, 0u) << name << ": first at \"" << first << "\"";
    EXPECT_EQ(host::data::row_line(*host::data::state(ds), texts.size() - 1), static_cast<int64_t>(texts.size()) + 1);
  }
}

// The chunked reader keeps a column of decimals as scaled integers: the
// values are the bits the serial reader gives, whether the decimals grow
// within a chunk or from one chunk to the next, with negative zeros and
// every missing value among them; a column whose values do not fit that
// form (too many decimals, too large at the column's decimals) is kept as
// numbers, with the same bits.
TEST_F(DataTest, ChunkedColumnsOfDecimalsKeepEveryValuesBits) {
  const std::vector<std::string> missing = {".", "._", ".A", ".z", ".Z", "NA", ""};
  std::string plain = "id,grow,odd,wide,long,edge,cross\n";
  plain.reserve(24 << 16);
  const int64_t rows = 22500;
  for (int64_t i = 0; i < rows; ++i) {
    char text[200];
    // grow: integers in the first third, then 1 to 9 decimals, more every
    // so often within each chunk and more in later chunks than in the first.
    const int decimals = i < rows / 3 ? 0 : static_cast<int>(1 + (i - rows / 3) / 1250 % 9);
    const double g = (i % 2 ? -1.0 : 1.0) * static_cast<double>(i % 1000) / 7000.0;
    const char* short_forms[] = {"+3.25", ".5", "-.5", "5.", "-5.", "1e2", "-2.5E-1", "007.25"};
    const std::string odd = i % 11 == 0   ? missing[(i / 11) % missing.size()]
                            : i % 13 == 0 ? (i % 2 ? "-0" : "-0.000")
                            : i % 17 == 0 ? short_forms[(i / 17) % 8]
                                          : std::to_string(i % 5000 - 2500) + ".25";
    // wide: 0.25 beside a value that fits only with fewer decimals; cross:
    // a value that fits only with none in the first chunk, decimals only in
    // the last.
    // (on a row whose edge value is short: a row of short fields is read
    // in one go)
    const std::string wide = i == rows / 2 + 779 ? "99999999" : "0.25";
    const char* cross = i < rows / 4 ? "2000000000" : i < 3 * rows / 4 ? "3" : "1.5";
    std::snprintf(text, sizeof text, "%lld,%.*f,%s,%s,%.10f,%s,%s\n", static_cast<long long>(i), decimals, g,
                  odd.c_str(), wide.c_str(), 1.0 / static_cast<double>(i + 3),
                  i % 3 == 0 ? "2147483600" : i % 3 == 1 ? "-2147483600" : "0", cross);
    plain += text;
  }
  ASSERT_GT(plain.size(), size_t{17} << 16);
  std::string quoted = plain;
  quoted.replace(quoted.find("\n1,") + 1, 1, "\"1\"");
  write("plain.csv", plain);
  write("quoted.csv", quoted);
  DataSetObject* a = open("plain");
  DataSetObject* b = open("quoted");
  ASSERT_NE(a, nullptr) << errors();
  ASSERT_NE(b, nullptr) << errors();
  const char* names[] = {"id", "grow", "odd", "wide", "long", "edge", "cross"};
  const int32_t scaled_decimals[] = {0, 9, 2, -1, -1, 0, -1};   // -1: kept as numbers
  const host::data::DataSet& parallel = *host::data::state(a);
  for (size_t c = 0; c < 7; ++c) EXPECT_EQ(parallel.columns[c].decimals, scaled_decimals[c]) << names[c];
  int64_t read = 0, differing = 0, missing_seen = 0, negative_zeros = 0;
  while (next(a) && next(b)) {
    ++read;
    for (const char* v : names) {
      const double x = num(a, v);
      differing += std::bit_cast<uint64_t>(x) != std::bit_cast<uint64_t>(num(b, v));
      missing_seen += host::data::is_missing(x);
      negative_zeros += x == 0 && std::signbit(x);
    }
  }
  EXPECT_EQ(read, rows);
  EXPECT_EQ(differing, 0);
  EXPECT_GT(missing_seen, 0);
  EXPECT_GT(negative_zeros, 0);

  // The columns that stay scaled on their own, and wide: every column of
  // the file scaled at first, so rows are read a whole row at a time
  // wherever they can be, until wide's large value sends it to numbers.
  auto scaled_only = [](const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
      const size_t eol = text.find('\n', at);
      std::vector<std::string> f;
      for (size_t b = at;;) {
        const size_t comma = text.find(',', b);
        if (comma == std::string::npos || comma > eol) {
          f.push_back(text.substr(b, eol - b));
          break;
        }
        f.push_back(text.substr(b, comma - b));
        b = comma + 1;
      }
      out += f[0] + "," + f[1] + "," + f[2] + "," + f[3] + "," + f[5] + "\n";
      at = eol + 1;
    }
    return out;
  };
  // Twice over, to be large enough for the chunked reader.
  auto twice = [](const std::string& text) { return text + text.substr(text.find('\n') + 1); };
  write("plain4.csv", twice(scaled_only(plain)));
  write("quoted4.csv", twice(scaled_only(quoted)));
  DataSetObject* a4 = open("plain4");
  DataSetObject* b4 = open("quoted4");
  ASSERT_NE(a4, nullptr) << errors();
  ASSERT_NE(b4, nullptr) << errors();
  const host::data::DataSet& x = *host::data::state(a4);
  const host::data::DataSet& y = *host::data::state(b4);
  ASSERT_EQ(x.row_count, static_cast<size_t>(2 * rows));
  ASSERT_EQ(y.row_count, static_cast<size_t>(2 * rows));
  for (size_t c = 0; c < 5; ++c) EXPECT_EQ(x.columns[c].decimals, scaled_decimals[c < 4 ? c : 5]) << c;
  differing = 0;
  for (size_t r = 0; r < x.row_count; ++r)
    for (size_t c = 0; c < 5; ++c)
      differing += std::bit_cast<uint64_t>(host::data::number_at(x, r, c)) !=
                   std::bit_cast<uint64_t>(host::data::number_at(y, r, c));
  EXPECT_EQ(differing, 0);

  // Bound raw numbers come from the columns in batches: in one run of
  // doubles and scattered among other fields, they are the values' bits.
  ASSERT_EQ(host_ds_control(a, kDsControlRewindGroup), 0);
  InputBinding* run = nullptr;
  InputBinding* scattered = nullptr;
  ASSERT_EQ(host_ds_create_binding(a, 7, &run), 0);
  ASSERT_EQ(host_ds_create_binding(a, 8, &scattered), 0);
  for (int32_t c = 0; c < 7; ++c) {
    ASSERT_EQ(host_ds_bind_variable(run, c + 1, 8 * c, nullptr, 8, kBindRaw, 0, 0), 0);
    ASSERT_EQ(host_ds_bind_variable(scattered, 7 - c, 12 * c + 4, nullptr, 8, kBindRaw, 0, 0), 0);
  }
  ASSERT_EQ(host_ds_bind_variable(scattered, 1, 100, nullptr, 12, kBindFormatted, 0, 0), 0);
  ASSERT_EQ(host_ds_finish_binding(run), 0);
  ASSERT_EQ(host_ds_finish_binding(scattered), 0);
  read = differing = 0;
  while (next(a)) {
    ++read;
    alignas(8) char in_run[56];
    char in_scattered[112];
    ASSERT_EQ(host_ds_load_bound_values(run, in_run), 0);
    ASSERT_EQ(host_ds_load_bound_values(scattered, in_scattered), 0);
    for (int32_t c = 0; c < 7; ++c) {
      const uint64_t expected = bits(num(a, names[c]));
      uint64_t from_run, from_scattered;
      std::memcpy(&from_run, in_run + 8 * c, 8);
      std::memcpy(&from_scattered, in_scattered + 12 * (6 - c) + 4, 8);
      differing += (from_run != expected) + (from_scattered != expected);
    }
  }
  EXPECT_EQ(read, rows);
  EXPECT_EQ(differing, 0);
}

// The values of a row of scaled columns, converted several at a time, have
// the bits of each code converted on its own: negative zero, every missing
// code, the largest codes of either sign and every number of decimals, in
// rows long enough for the batches and their remainders.
TEST_F(DataTest, ScaledRowValuesKeepEachCodesBits) {
  using namespace host::data;
  std::vector<int32_t> codes = {0, 1, -1, 7, -123456789, 999999999, kScaledLargest, -kScaledLargest,
                                kScaledLargest - 1, -kScaledLargest + 1, INT32_MAX, kScaledNegativeZero};
  for (int32_t k = 0; k < 28; ++k) codes.push_back(kScaledMissing + k);   // ".", "._", ".A" to ".Z"
  std::mt19937 random(17);
  for (int i = 0; i < 200; ++i)
    codes.push_back(static_cast<int32_t>(static_cast<int64_t>(random() % (2u * kScaledLargest + 1)) - kScaledLargest));
  for (size_t n = 1; n <= 13; ++n) {
    for (size_t start = 0; start < codes.size(); ++start) {
      std::vector<const int32_t*> columns(n);
      std::vector<double> divisors(n), values(n);
      std::vector<int32_t> decimals(n);
      for (size_t k = 0; k < n; ++k) {
        columns[k] = &codes[(start + 5 * k) % codes.size()];
        decimals[k] = static_cast<int32_t>((start + k) % (kScaledMostDecimals + 1));
        divisors[k] = kExactPowersOfTen[decimals[k]];
      }
      scaled_row_values(columns.data(), 0, divisors.data(), n, values.data());
      for (size_t k = 0; k < n; ++k)
        ASSERT_EQ(bits(values[k]), bits(scaled_value(*columns[k], decimals[k])))
            << "code " << *columns[k] << " decimals " << decimals[k] << " of " << n;
    }
  }
  // The special codes are what the reader stores for those values.
  EXPECT_EQ(bits(scaled_value(kScaledNegativeZero, 3)), bits(-0.0));
  EXPECT_EQ(bits(scaled_value(kScaledMissing, 0)), bits(missing_value('.')));
  EXPECT_EQ(bits(scaled_value(kScaledMissing + 1, 5)), bits(missing_value('_')));
  EXPECT_EQ(bits(scaled_value(kScaledMissing + 27, 9)), bits(missing_value('Z')));
}

// A text that starts like a number is not one, in a small file and
// wherever it stands in a large one: the column is character, with the
// note that names where.
TEST_F(DataTest, TextsThatStartLikeNumbersTurnTheColumnCharacter) {
  const std::vector<std::string> texts = {"1e", "1e+", "-", "+", "0x10", "--1", "-+1", "+-1", "++1", "+-.5", "1.5e", "e5", "1e5e"};
  std::string header, values;
  for (size_t c = 0; c < texts.size(); ++c) {
    header += (c ? ",x" : "x") + std::to_string(c);
    values += (c ? "," : "") + texts[c];
  }
  std::string small = header + "\n";
  for (size_t c = 0; c < texts.size(); ++c) small += c ? ",1" : "1";
  write("small.csv", small + "\n" + values + "\n");
  DataSetObject* one = open("small");
  ASSERT_NE(one, nullptr) << errors();
  for (size_t c = 0; c < texts.size(); ++c) {
    VariableDescriptor d;
    ASSERT_EQ(host_ds_get_variable_info(one, number_of(one, ("x" + std::to_string(c)).c_str()), &d), 0);
    EXPECT_EQ(d.type, kVarCharacter) << texts[c];
  }
  host::data::end_step(0);
  std::string plain = "id,x,z\n";
  plain.reserve(20 << 16);
  for (int64_t i = 0; plain.size() < (17 << 16); ++i)
    plain += std::to_string(i) + ",1." + std::to_string(i % 977) + ",7\n";
  const size_t middle = plain.find('\n', plain.size() / 2 + 12345) + 1;
  const size_t comma = plain.find(',', middle);
  const size_t field_end = plain.find(',', comma + 1);
  const int64_t line = std::count(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(middle), '\n') + 1;
  for (const char* bad : {"1.5x", "1.2.3", "2 3", "1\r\r", "+-1"}) {
    std::string text = plain;
    text.replace(comma + 1, field_end - comma - 1, bad);
    write("bad.csv", text);
    DataSetObject* ds = open("bad");
    ASSERT_NE(ds, nullptr) << bad << errors();
    VariableDescriptor d;
    ASSERT_EQ(host_ds_get_variable_info(ds, number_of(ds, "x"), &d), 0);
    EXPECT_EQ(d.type, kVarCharacter) << bad;
    const auto& entries = host::log::entries();
    EXPECT_NE(entries.back().text.find("line " + std::to_string(line) + ", column 2: variable x is read as character"),
              std::string::npos)
        << bad << ": " << entries.back().text;
    host::data::end_step(0);
  }
  // A number run into the next field without its comma leaves the row a
  // field short.
  std::string text = plain;
  text.replace(comma + 1, field_end - comma, "1.5;");
  write("short.csv", text);
  EXPECT_EQ(open("short"), nullptr);
  EXPECT_NE(errors().find("line " + std::to_string(line) + ", column 3: the row has 2 fields; the header has 3."),
            std::string::npos)
      << errors();
}

// A quoted field anywhere in a large file (the first row, the middle, the
// very end of the last line) sends the file to the serial reader: in a
// column declared character the quotes are not part of the text, and a
// quoted comma and line end stay in it; the rows after it keep their
// places and lines.
TEST_F(DataTest, AQuoteAnywhereInALargeFileIsReadAsQuoted) {
  std::string plain = "id,x,s\n";
  plain.reserve(20 << 16);
  int64_t rows = 0;
  for (; plain.size() < (17 << 16); ++rows)
    plain += std::to_string(rows) + "," + std::to_string(rows % 1000) + ".5,t" + std::to_string(rows % 7) + "\n";
  struct Case {
    const char* what;
    int64_t row;         // the row whose text is quoted
    const char* quoted;  // as written
    const char* text;    // as read
  };
  for (const Case& c : {Case{"first row", 0, "\"ab\"", "ab"}, Case{"middle", rows / 2, "\"ab\"", "ab"},
                        Case{"last row", rows - 1, "\"ab\"", "ab"}, Case{"first row, two lines", 0, "\"a,\nb\"", "a,\nb"},
                        Case{"last row, two lines", rows - 1, "\"a,\nb\"", "a,\nb"}}) {
    SCOPED_TRACE(c.what);
    std::string text = plain;
    const std::string field = "t" + std::to_string(c.row % 7) + "\n";
    const size_t at = c.row == 0 ? text.find('\n') + 1 : text.find("\n" + std::to_string(c.row) + ",") + 1;
    text.replace(text.find(field, at), field.size() - 1, c.quoted);
    const std::string name = "quote_" + std::to_string(c.row) + "_" + std::to_string(std::strlen(c.text));
    write(name + ".csv", text);
    write(name + ".csv.meta", "var.s.type=char\n");
    DataSetObject* ds = open(name);
    ASSERT_NE(ds, nullptr) << errors();
    const host::data::DataSet& d = *host::data::state(ds);
    ASSERT_EQ(d.row_count, static_cast<size_t>(rows));
    const size_t r = static_cast<size_t>(c.row);
    const int64_t extra_line = std::strchr(c.text, '\n') != nullptr;
    EXPECT_EQ(host::data::text_at(d, r, 2), c.text);
    EXPECT_EQ(host::data::number_at(d, r, 1), static_cast<double>(c.row % 1000) + 0.5);
    EXPECT_EQ(host::data::row_line(d, r), c.row + 2);
    if (r + 1 < d.row_count) {
      EXPECT_EQ(host::data::text_at(d, r + 1, 2), "t" + std::to_string((c.row + 1) % 7));
      EXPECT_EQ(host::data::row_line(d, r + 1), c.row + 3 + extra_line);
    }
    EXPECT_EQ(host::data::row_line(d, d.row_count - 1), rows + 1 + (r + 1 < d.row_count ? extra_line : 0));
  }
}

// Columns of decimals held as scaled codes, with every split of up to nine
// digits around the point a column's decimals allow: no point, a point
// with nothing after it, nothing before it, leading zeros, signs, CRLF line
// ends and missing values among them. Every value is the double
// std::from_chars gives for its text, and each column keeps its decimals.
TEST_F(DataTest, ScaledColumnsReadEverySplitOfDigitsAroundThePoint) {
  constexpr int kColumns = 9;   // column k has up to k decimals
  std::mt19937_64 random(9);
  const char* missing[] = {".", "NA", ".A", "._"};
  std::string text = "id";
  for (int k = 0; k < kColumns; ++k) text += ",d" + std::to_string(k);
  text += "\n";
  text.reserve(20 << 16);
  std::vector<std::string> fields;
  for (int64_t i = 0; text.size() < (17 << 16); ++i) {
    text += std::to_string(i);
    for (int k = 0; k < kColumns; ++k) {
      // Digits before and after the point: whole + k fits a scaled code.
      const int most_whole = std::min(8, 9 - k);
      const int fraction = static_cast<int>((i + k) % (k + 1));
      int whole = static_cast<int>((i / 3 + k) % (most_whole + 1));
      if (whole + fraction == 0) whole = 1;
      std::string t = i % 5 == 0 ? "-" : "";
      for (int d = 0; d < whole; ++d) t += static_cast<char>('0' + (d == 0 && i % 4 == 1 ? 0 : random() % 10));
      if (fraction > 0 || i % 11 == 0) t += ".";
      for (int d = 0; d < fraction; ++d) t += static_cast<char>('0' + random() % 10);
      if (i % 97 == k) t = missing[i % 4];
      text += "," + t;
      fields.push_back(std::move(t));
    }
    text += i % 13 == 0 ? "\r\n" : "\n";
  }
  write("splits.csv", text);
  DataSetObject* ds = open("splits");
  ASSERT_NE(ds, nullptr) << errors();
  const host::data::DataSet& d = *host::data::state(ds);
  ASSERT_EQ(d.row_count * kColumns, fields.size());
  for (int k = 0; k < kColumns; ++k) EXPECT_EQ(d.columns[k + 1].decimals, k) << k;
  size_t differing = 0;
  std::string first;
  for (size_t r = 0; r < d.row_count; ++r)
    for (int k = 0; k < kColumns; ++k) {
      const std::string& t = fields[r * kColumns + k];
      const double v = host::data::number_at(d, r, k + 1);
      const bool is_missing = std::find(std::begin(missing), std::end(missing), t) != std::end(missing);
      const bool same = is_missing ? bits(v) == bits(host::data::missing_value(t == "NA" ? '.' : t.back()))
                                   : bits(v) == from_chars_bits(t);
      if (!same && differing++ == 0) first = t;
    }
  EXPECT_EQ(differing, 0u) << "first at \"" << first << "\"";
}
