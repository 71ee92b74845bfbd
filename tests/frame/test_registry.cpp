// Registry readers against a registry loaded from text: missing key and value,
// integer and boolean conversions with their messages, wrong types, and values
// that name no usable number or truth value.
#include <gtest/gtest.h>

#include <string>

#include "host/log/log.h"
#include "host/registry/registry.h"
#include "module/frame/registry.h"
#include "tests/support/host_fixture.h"

namespace {

// Loads a small registry from text and runs the integer, boolean and string readers against it,
// checking the return code, the stored value and the log lines. The fixture installs the host,
// loads the text and empties the log before a test starts, and clears the registry afterwards. The
// two read helpers put -999 into value and pass the defaults 42 and 7, so a result of 42 or 7
// shows that the reader stored its default and did not merely leave the variable alone.
const char kRegistryText[] = R"(
[\PRODUCTS\VREL\PELKANOR]
SIGNED = int:-17
BIGSIGNED = int:2147483647
UNSIGNED = uint:4000000000
UMAX = uint:4294967295
USMALL = uint:1
D3 = double:3.0
D35 = double:3.5
DNEG = double:-2147483647
DLOW = double:-2147483648
DINF = double:inf
DNAN = double:nan
D1 = double:1.0
D05 = double:0.5
D0 = double:0
Y = string:y
YES = string: Yes
TRUEX = string:TRUEX
NO = string:no
F = string:F
ONE = string:1
ZERO = string:0
TWO = string:2
TEN = string:10
MAYBE = string:maybe
EMPTY = string:
BLANKS = string:
BLOB = binary:0A0B
NAMEISH = string:ab-c_9 x
INT0 = int:0
INT2 = int:2
)";

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    // The copy takes two edits that the literal does not hold. The count 16 below is the length of
    // the searched text, and that line must stay in the literal: find would otherwise return npos
    // and replace would throw.
    std::string text = kRegistryText;
    // A value of blanks only (the loader drops the one blank after the colon).
    text.replace(text.find("BLANKS = string:"), 16, "BLANKS = string:    ");
    // Longer than the readers' 256-byte buffer; cut short it would read as YES.
    text += "LONG = string:" + std::string(300, 'Y') + "\n";
    std::string error;
    ASSERT_TRUE(host::registry::load_text(text, &error)) << error;
    // Drops whatever installing and loading logged, so that log() holds reader messages only.
    host::log::clear_entries();
  }
  void TearDown() override { host::registry::clear(); }

  // With severity 0 a missing value is silent, while a wrong type or range is still logged as an
  // error.
  int32_t read_int(const std::string& name, int32_t severity = 0) {
    value = -999;
    return get_registry_int(kRegistryKey, kRegistryKeyLength, name.data(), static_cast<int32_t>(name.size()), 42,
                            severity, &value);
  }
  int32_t read_bool(const std::string& name, int32_t severity = 0) {
    value = -999;
    return get_registry_bool(kRegistryKey, kRegistryKeyLength, name.data(), static_cast<int32_t>(name.size()), 7,
                             severity, &value);
  }
  // The log lines written since SetUp, as "SEVERITY text".
  std::string log() const {
    // The severity digit leads each line, so an exact comparison with log() also pins the number
    // and order of the messages.
    std::string all;
    for (const auto& e : host::log::entries()) all += std::to_string(e.severity) + " " + e.text + "\n";
    return all;
  }

  int32_t value = 0;
};

// A missing key stays silent even at severity 2, whereas a missing value is logged at the severity
// passed in. Both store the caller's default.
TEST_F(Registry, MissingKeyAndValue) {
  const char other[] = "\\PRODUCTS\\VREL\\OTHER";
  EXPECT_EQ(get_registry_int(other, sizeof other - 1, "SEED", 4, 5, 2, &value), kRegistryNoKey);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(log(), "");

  EXPECT_EQ(read_int("SEED", 0), kRegistryNoValue);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(read_bool("MULTIPASS", 2), kRegistryNoValue);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(log(), "2 The value name \"MULTIPASS\" was not found in the QOR registry key \"\\PRODUCTS\\VREL\\PELKANOR\".\n");
}

// Code 12 stands for a number that is fractional or out of range, code 11 for a type that is not
// numeric. The range is symmetric: DNEG at -2147483647 passes and DLOW, one lower, is refused. A
// double such as 3.0 passes because it is integral.
TEST_F(Registry, IntegerReader) {
  struct { const char* name; int32_t code; int32_t value; const char* message; } cases[] = {
      {"SIGNED", 0, -17, ""},
      {"BIGSIGNED", 0, 2147483647, ""},
      {"USMALL", 0, 1, ""},
      {"D3", 0, 3, ""},
      {"DNEG", 0, -2147483647, ""},
      {"D35", 12, 42, "requires an integer datum in the range -2147483647 to 2147483647, but the datum is 3.5"},
      {"UMAX", 12, 42, "but the datum is 4.29497e+09"},
      {"UNSIGNED", 12, 42, "but the datum is 4e+09"},
      {"DLOW", 12, 42, "but the datum is -2.14748e+09"},
      // Not finite: skipped without a message, the default stays.
      {"DINF", 0, 42, ""},
      {"DNAN", 0, 42, ""},
      {"YES", 11, 42, "requires a long, unsigned long, or double datum."},
      {"BLOB", 11, 42, "requires a long, unsigned long, or double datum."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for every row, so that the entry count below belongs to this case alone.
    host::log::clear_entries();
    EXPECT_EQ(read_int(c.name), c.code);
    EXPECT_EQ(value, c.value);
    const auto& entries = host::log::entries();
    // An empty message in the table means that the log must stay empty. Otherwise the ASSERT on
    // the count guards the access to entries[0].
    if (*c.message) {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].severity, host::log::kError);
      EXPECT_NE(entries[0].text.find(std::string("The value name \"") + c.name +
                                     "\" in the QOR registry key \"\\PRODUCTS\\VREL\\PELKANOR\""),
                std::string::npos)
          << entries[0].text;
      EXPECT_NE(entries[0].text.find(c.message), std::string::npos) << entries[0].text;
    } else {
      EXPECT_TRUE(entries.empty()) << log();
    }
  }
}

// Code 13 stands for a readable value that is no truth value. TRUEX counts as true, but a digit
// must stand alone: "1" gives 1 while "10" gives 13. Numeric data must equal 0 or 1 exactly, so
// 0.5 and 2 are refused and the default 7 stays.
TEST_F(Registry, BooleanReader) {
  struct { const char* name; int32_t code; int32_t value; const char* message; } cases[] = {
      {"Y", 0, 1, ""},       {"YES", 0, 1, ""},     {"TRUEX", 0, 1, ""},   {"ONE", 0, 1, ""},
      {"NO", 0, 0, ""},      {"F", 0, 0, ""},       {"ZERO", 0, 0, ""},    {"D1", 0, 1, ""},
      {"D0", 0, 0, ""},      {"INT0", 0, 0, ""},    {"USMALL", 0, 1, ""},
      {"TWO", 13, 7, "but the value is \"2\"."},
      {"TEN", 13, 7, "but the value is \"10\"."},
      {"MAYBE", 13, 7, "requires a value of \"YES\", \"NO\", \"TRUE\", \"FALSE\", 1, or 0, but the value is \"maybe\"."},
      {"D05", 13, 7, "requires a value of 0 or 1, but the value is 0.5."},
      {"INT2", 13, 7, "requires a value of 0 or 1, but the value is 2."},
      {"UMAX", 13, 7, "requires a value of 0 or 1, but the value is 4.29497e+09."},
      // Not finite, empty and blank values set nothing: the default stays.
      {"DINF", 0, 7, ""},    {"DNAN", 0, 7, ""},    {"EMPTY", 0, 7, ""},   {"BLANKS", 0, 7, ""},
      {"BLOB", 11, 7, "is an invalid type."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::log::clear_entries();
    EXPECT_EQ(read_bool(c.name), c.code);
    EXPECT_EQ(value, c.value);
    const auto& entries = host::log::entries();
    if (*c.message) {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].severity, host::log::kError);
      EXPECT_NE(entries[0].text.find(c.message), std::string::npos) << entries[0].text;
    } else {
      EXPECT_TRUE(entries.empty()) << log();
    }
  }
}

// The reader upper-cases letters and drops characters that do not belong in a name: the eight
// characters of "ab-c_9 x" become the six of "ABC_9X". The result is not read as a terminated
// string, so the test builds it from the returned length; the preset 99 shows that the length is
// overwritten.
TEST_F(Registry, StringReaderKeepsUpperCasedNameCharacters) {
  char buffer[8];
  RegistryStringResult out{buffer, 99, sizeof buffer};
  EXPECT_EQ(get_registry_string(kRegistryKey, kRegistryKeyLength, "NAMEISH", 7, 0, &out), 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(out.length)), "ABC_9X");

  // A capacity of 3 cuts the name to "ABC" and still returns 0, so the caller gets no sign of the
  // cut.
  RegistryStringResult small{buffer, 0, 3};
  EXPECT_EQ(get_registry_string(kRegistryKey, kRegistryKeyLength, "NAMEISH", 7, 0, &small), 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(small.length)), "ABC");

  // Return code 1 means that no name character was left. The preset length 5 must come back as 0.
  RegistryStringResult empty{buffer, 5, sizeof buffer};
  EXPECT_EQ(get_registry_string(kRegistryKey, kRegistryKeyLength, "EMPTY", 5, 0, &empty), 1);
  EXPECT_EQ(empty.length, 0);
  EXPECT_EQ(get_registry_string(kRegistryKey, kRegistryKeyLength, "BLOB", 4, 0, &empty), 1);  // no name bytes
  EXPECT_EQ(get_registry_string(kRegistryKey, kRegistryKeyLength, "D3", 2, 0, &empty), kRegistryWrongType);
  EXPECT_NE(log().find("requires a string or binary datum."), std::string::npos);
  EXPECT_EQ(get_registry_string(kRegistryKey, kRegistryKeyLength, "NONE", 4, 0, &empty), kRegistryNoValue);
}

// The 300 letters do not fit the read buffer. The read fails as a whole, keeps the default 7 and
// logs at severity 1 although the call passed 0.
TEST_F(Registry, ValueLargerThanTheReadBufferIsAFailedRead) {
  EXPECT_EQ(read_bool("LONG"), kRegistryHostFailed);
  EXPECT_EQ(value, 7);
  EXPECT_NE(log().find("1 The value name \"LONG\" in the QOR registry key \"\\PRODUCTS\\VREL\\PELKANOR\" could not be read."),
            std::string::npos)
      << log();
}

}  // namespace
