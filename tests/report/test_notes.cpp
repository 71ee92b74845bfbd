// The note listing the effects in the model.
#include <gtest/gtest.h>

#include <string>

#include "module/frame/context.h"
#include "module/model/design_records.h"
#include "module/report/report.h"
#include "tests/report/report_fixture.h"
#include "module/data/fit_fields.h"

namespace {

using namespace report_test;

std::string last_note() {
  std::string text = "<none>";
  for (const auto& b : host::output::emitted_blocks())
    if (b.kind == host::output::Block::kNote) text = b.text;
  return text;
}

TEST(EffectsNote, EqualAndLessListsAndTheirLengths) {
  BirthWeight bw;
  ProcedureContext* c = bw.c();
  char status[5] = "1X21";
  c->fit->effect_status = status;
  print_effects_in_model_note(c, "LESS", '2');
  EXPECT_EQ(last_note(), "Intercept  age  smoke  ");  // X and 2 are not below 2
  print_effects_in_model_note(c, "EQUAL", 'X');
  EXPECT_EQ(last_note(), "lwt  ");
  // No effect matches, yet an empty note is emitted; otherwise last_note() would still return "lwt
  // ".
  print_effects_in_model_note(c, "EQUAL", '9');
  EXPECT_EQ(last_note(), "");
  c->noint = 1;
  print_effects_in_model_note(c, "LESS", '2');
  EXPECT_EQ(last_note(), "age  smoke  ");
}

TEST(EffectsNote, ALongListEndsInDotsAt499Characters) {
  BirthWeight bw;
  ProcedureContext* c = bw.c();
  static std::string long_name(200, 'a');
  // With two spaces after each name, two names end at 11 + 2 x 202 = 415 characters and a third
  // passes the limit.
  for (int32_t i = 0; i < c->design->spec->function_count; ++i)
    c->design->spec->functions[i].name = const_cast<char*>(long_name.c_str());
  print_effects_in_model_note(c, "LESS", '2');
  const std::string note = last_note();
  ASSERT_EQ(note.size(), 499u);
  EXPECT_EQ(note.substr(496), "...");
  EXPECT_EQ(note.substr(0, 11), "Intercept  ");
}

}  // namespace
