// Response-level rules of a BY group: the category maps (reference level
// last), the reference level after dropping a level, the event level of
// EVENT=, the lookup view in byte order, and the parameter layout of the
// group after a level is dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/pool/pool.h"
#include "module/data/level_maps.h"
#include "module/frame/host_access.h"
#include "tests/pass/pass_fixture.h"
#include "tests/support/host_fixture.h"
#include "module/data/pass_fields.h"
#include "module/data/fit_fields.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "module/model/levelize.h"
#include "tests/support/test_context.h"

namespace {

TEST(PassLevels, CategoryMapsPutTheReferenceLast) {
  qor_test::install_host();
  struct Case {
    int32_t levels, reference;
    bool events_trials;
    std::vector<int32_t> map, inverse;
  };
  const Case cases[] = {
      {2, 0, false, {1, 0}, {1, 0}},
      {4, 1, false, {0, 3, 1, 2}, {0, 2, 3, 1}},
      {3, 2, false, {0, 1, 2}, {0, 1, 2}},
      {1, 0, false, {0, 1}, {0, 1}},  // one level: two entries, reference 1
      {0, 0, true, {0, 1}, {0, 1}},   // events/trials
  };
  for (const Case& k : cases) {
    auto* c = new_test_context();
    MemoryPool* pool = host_create_pool(0, 1024, 2);
    DesignVariable v{};
    v.level_count = k.levels;
    v.ref_index = k.reference;
    c->response_variable = &v;
    c->events_trials = k.events_trials;
    build_response_level_maps(c, pool);
    const int32_t n = c->fit->level_count;
    EXPECT_EQ(std::vector<int32_t>(c->fit->category_map, c->fit->category_map + n), k.map) << k.levels;
    EXPECT_EQ(std::vector<int32_t>(c->fit->category_inverse, c->fit->category_inverse + n), k.inverse) << k.levels;
    EXPECT_EQ(std::vector<int32_t>(c->fit->category_inverse_copy, c->fit->category_inverse_copy + n), k.inverse);
    host_destroy_pool(pool);
    std::free(c);
  }
}

// Three levels B, a, C of which the first has no usable observation.
const char* kThree = "y,x,w\nB,1,0\na,2,1\nC,3,1\na,4,1\nC,5,1\nB,6,0\n";

pass_test::Model three_model() {
  pass_test::Model m;
  m.response = "y";
  m.continuous = {"x"};
  m.effects = {{"x"}};
  m.weight = "w";
  return m;
}

TEST(PassLevels, DroppingTheFirstLevelMovesTheReference) {
  // A nominal model whose REF=FIRST level has no observations: the former
  // second level becomes the reference; a REF= text level that is dropped
  // ends the group with 112.
  for (int32_t ref : {-1, -3}) {
    pass_test::PassRun run(kThree, three_model());
    ProcedureContext* c = run.c();
    c->nominal_response = 1;
    c->model_code = 4;
    c->response_ref_code = ref;
    char text[] = "B";
    c->response_ref_text = text;
    c->specifications[0].classes[0].ref_index = 0;
    ASSERT_TRUE(run.next_group());
    c->design->spec->classes[0].ref_index = 0;
    const int32_t result = run.pass();
    if (ref == -1) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(c->response_variable->ref_index, 0);
      EXPECT_EQ(c->response_variable->level_count, 2);
      EXPECT_EQ(c->intercept_count, 1);
      EXPECT_EQ(c->pass->level_index_map[3], 0);  // the reference before settling
    } else {
      EXPECT_EQ(result, 112);
      bool message = false;
      for (const auto& t : pass_test::log_texts()) message |= t.find("REF= level B") != std::string::npos;
      EXPECT_TRUE(message);
    }
  }
}

TEST(PassLevels, LookupViewInByteOrderAfterDropping) {
  // Levels B, C, a in formatted (byte) order; B is dropped, and the lookup
  // view of the kept levels C and a stays in byte order.
  pass_test::PassRun run(kThree, three_model());
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  const DesignVariable* v = run.c()->response_variable;
  ASSERT_EQ(v->level_count, 2);
  EXPECT_EQ(v->lookup_texts[0][0], 'C');
  EXPECT_EQ(v->lookup_texts[1][0], 'a');
  EXPECT_EQ(v->lookup_index[0], 0);
  EXPECT_EQ(v->level_texts[1][0], 'a');
  // Values map to the new level numbers, through the hash table refilled
  // for the kept levels; the dropped level is no level.
  ASSERT_NE(v->lookup_hash, nullptr);
  const struct { const char* value; int32_t level; } kFound[] = {{"a", 1}, {"C", 0}, {"B", -1}};
  for (const auto& k : kFound) {
    std::string text(static_cast<size_t>(v->formatted_width), ' ');
    text.replace(0, std::strlen(k.value), k.value);
    EXPECT_EQ(find_level_index(nullptr, v, text.data()), k.level) << k.value;
  }
  // The stored records carry the new numbers: a is 1, C is 0.
  auto records = run.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].back(), 1);
  EXPECT_EQ(records[1].back(), 0);
}

TEST(PassLevels, EventLevel) {
  // A binary model: EVENT= naming the second level makes it the event
  // (reference 0); a value that is not a level ends the group with 112.
  struct Case {
    const char* text;
    int32_t result, reference;
  };
  for (const Case& k : {Case{"b", 0, 0}, Case{"a", 0, 1}, Case{"zz", 112, -9}}) {
    pass_test::Model m;
    m.response = "y";
    m.continuous = {"x"};
    m.effects = {{"x"}};
    pass_test::PassRun run("y,x\na,1\nb,2\na,3\nb,5\na,4\n", m);
    ProcedureContext* c = run.c();
    char text[8] = {};
    std::strcpy(text, k.text);
    c->response_event_code = -3;
    c->response_event_text = text;
    ASSERT_TRUE(run.next_group());
    EXPECT_EQ(run.pass(), k.result) << k.text;
    if (k.result == 0) {
      EXPECT_EQ(c->response_variable->ref_index, k.reference);
      EXPECT_EQ(c->fit->reference_level, k.reference);
      // Event observations count the event level's observations.
      EXPECT_EQ(c->pass->event_observations, k.reference == 0 ? 2 : 3);
    }
  }
}

}  // namespace

namespace {

// Selection: INCLUDE=1 START=2 of four effects puts the first in for good,
// the second in the starting model and marks the parameters of the others
// as outside the model.
TEST(PassLevels, SelectionStatesOfEffectsAndParameters) {
  pass_test::Model m;
  m.response = "y";
  m.classes = {"g"};
  m.continuous = {"x", "z"};
  m.effects = {{"x"}, {"z"}, {"g"}, {"x", "g"}};
  pass_test::PassRun run("y,x,z,g\na,1,2,p\nb,2,1,q\na,3,5,r\nb,4,4,p\na,5,2,q\nb,6,9,r\n", m);
  ProcedureContext* c = run.c();
  c->selection = 1;
  c->include = 1;
  c->start = 2;
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  EXPECT_EQ(std::string(c->pass->effect_state, 4), "0122");
  // Parameters: intercept, x, z, g (2 columns), x*g (2 columns).
  ASSERT_EQ(c->parameter_count, 7);
  EXPECT_EQ(std::string(c->fit->flag_strings, 7), "0002222");
  EXPECT_EQ(c->fit->effects_in_model, 2);
}

}  // namespace

namespace {

// A CLASS level whose observations are all unusable: it is listed as empty
// and, under full-rank coding, the parameter of its column is fixed at 0.
TEST(PassLevels, EmptyClassLevelFixesItsParameter) {
  pass_test::Model m;
  m.response = "y";
  m.classes = {"g"};
  m.continuous = {"x"};
  m.effects = {{"x"}, {"g"}};
  m.weight = "w";
  pass_test::PassRun run("y,x,g,w\na,1,p,0\nb,2,q,1\na,3,r,1\nb,4,p,0\na,5,q,1\nb,6,r,1\na,7,q,1\n", m);
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  const ProcedureContext* c = run.c();
  const EmptyLevelNode* node = c->pass->empty_levels;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->variable, 1);
  ASSERT_EQ(node->count, 1);
  EXPECT_EQ(node->levels[0], 0);
  EXPECT_EQ(node->reference, 2);
  EXPECT_EQ(node->next, nullptr);
  // Intercept, x, g = p, g = q.
  ASSERT_EQ(c->parameter_count, 4);
  EXPECT_EQ(std::string(c->fit->group_parameter_chars, 4), "1101");
  ASSERT_NE(c->pass->zero_columns, nullptr);
  EXPECT_EQ(c->pass->zero_columns->column, 1);
}

}  // namespace
