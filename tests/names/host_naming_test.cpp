// The host's naming services: the legal form of generated names under each
// VALIDVARNAME rule, and yes/no options.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/options/options.h"
#include "module/frame/host_access.h"
#include "tests/names/model_fixture.h"

namespace {

class HostNaming : public names_test::NamesTest {};

TEST_F(HostNaming, LegalNamesUnderEachRule) {
  struct Case {
    const char* rule;
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"V7", "A1.5", "A1_5"}, Case{"V7", "x y", "x_y"}, Case{"V7", "7up", "_7up"},
                        Case{"ANY", "A1.5", "A1.5"}, Case{"V6", "ab_1", "AB_1"}, Case{"UPCASE", "a.b", "A_B"}}) {
    host::options::set("VALIDVARNAME", c.rule);
    char field[16];
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, c.in, std::strlen(c.in));
    const int32_t n = host_legalize_name(0, field, sizeof field);
    EXPECT_EQ(std::string(field, static_cast<size_t>(n)), c.out) << c.rule << " " << c.in;
    EXPECT_EQ(field[15], ' ');  // the padding stays
  }
  // A full field gives up its last character for the leading underscore.
  host::options::set("VALIDVARNAME", "V7");
  char full[3] = {'1', '2', '3'};
  EXPECT_EQ(host_legalize_name(0, full, 3), 3);
  EXPECT_EQ(std::string(full, 3), "_12");
}

TEST_F(HostNaming, OptionFlags) {
  int32_t on = -1;
  EXPECT_EQ(host_get_option_flag("MSGCASE", -1, &on), 0);
  EXPECT_EQ(on, 0);
  for (const char* value : {"YES", "on", "1"}) {
    host::options::set("MSGCASE", value);
    ASSERT_EQ(host_get_option_flag("MSGCASE", -1, &on), 0);
    EXPECT_EQ(on, 1) << value;
  }
  EXPECT_EQ(host_get_option_flag("NOSUCHOPTION", -1, &on), -1);
  EXPECT_EQ(host_get_max_name_length(), 32);
}

}  // namespace
