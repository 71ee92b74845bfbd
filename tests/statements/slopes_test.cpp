// Equal and unequal slopes: the screening against link and response syntax,
// the split of effects named for both kinds, slopes kinds, requests, and
// the refusals.
#include <gtest/gtest.h>

#include <string>

#include "module/frame/host_access.h"
#include "module/model/effect_term.h"
#include "tests/statements/stmt_fixture.h"
#include "module/model/design_records.h"

namespace {

using ms_test::run;

int request_count(const ProcedureContext& c) {
  int n = 0;
  for (const SlopesRequest* r = c.slopes_requests; r != nullptr; r = r->next) ++n;
  return n;
}

TEST(Slopes, BothBareOptionsSplitEveryEffect) {
  auto r = run("PROC PELKANOR; MODEL y = a b / EQUALSLOPES UNEQUALSLOPES;");
  ASSERT_FALSE(r->stopped) << r->log;
  const ProcedureContext& c = *r->context;
  EXPECT_EQ(r->function_names(), (std::vector<std::string>{"Intercept", "a", "U_a", "b", "U_b"}));
  EXPECT_EQ(r->kinds(), (std::vector<int32_t>{5, 6, 5, 6}));
  // Each unequal part has its own signature whose name is prefixed too.
  ASSERT_NE(r->spec.functions[2].term, nullptr);
  EXPECT_NE(r->spec.functions[2].term, r->spec.functions[1].term);
  EXPECT_EQ(std::string(r->spec.functions[2].term->name, r->spec.functions[2].term->name_length), "U_a");
  ASSERT_EQ(request_count(c), 2);
  EXPECT_EQ(c.slopes_requests->kind, 5);
  EXPECT_EQ(c.slopes_requests->scope, 1);
  EXPECT_EQ(c.slopes_requests->next->kind, 6);
  EXPECT_EQ(c.slopes_requests->next->scope, 1);
  EXPECT_EQ(c.slopes_requests->tolerance, 1.053671212772351e-08);
  EXPECT_EQ(c.common_slopes, 0);
  EXPECT_EQ(c.optimizer_fit, 1);
  EXPECT_EQ(c.unequal_slopes, 1);
  // The split arrays go with the step: they are blocks of the first step pool.
  EXPECT_EQ(free_from_pool(c.step_pool, r->spec.functions[2].name), 0);
  EXPECT_EQ(free_from_pool(c.step_pool, r->spec.functions[2].term), 0);
  EXPECT_EQ(free_from_pool(c.step_pool, r->spec.functions), 0);
  r->spec.functions = nullptr;
  r->spec.function_count = 0;
}

TEST(Slopes, SplitNamesAreCutAtNamelen) {
  auto r = run("PROC PELKANOR; MODEL y = longnameeffectvariable x1 / EQUALSLOPES UNEQUALSLOPES;");
  ASSERT_FALSE(r->stopped) << r->log;
  const auto names = r->function_names();
  ASSERT_EQ(names.size(), 5u);
  // NAMELEN=20: "U_" and 18 characters of the old name.
  EXPECT_EQ(names[2], "U_longnameeffectvari");
  EXPECT_EQ(names[2].size(), 20u);
  EXPECT_EQ(names[4], "U_x1");
  // The signature copy prefixes its whole name (already cut by the effect
  // builder at the name limit).
  EXPECT_EQ(std::string(r->spec.functions[2].term->name, r->spec.functions[2].term->name_length),
            "U_longnameeffectvariab");
}

TEST(Slopes, UnequalListOnACumulativeModel) {
  auto r = run("PROC PELKANOR; MODEL y = a b / UNEQUALSLOPES=a;");
  ASSERT_FALSE(r->stopped) << r->log;
  const ProcedureContext& c = *r->context;
  EXPECT_EQ(r->function_names(), (std::vector<std::string>{"Intercept", "a", "b"}));
  EXPECT_EQ(r->kinds(), (std::vector<int32_t>{2, 1}));
  ASSERT_EQ(request_count(c), 1);
  EXPECT_EQ(c.slopes_requests->kind, 6);
  EXPECT_EQ(c.slopes_requests->scope, 0);
  ASSERT_NE(c.slopes_requests->first, nullptr);
  EXPECT_EQ(c.slopes_requests->first->function, &r->spec.functions[1]);
  EXPECT_EQ(c.slopes_requests->first->next, nullptr);
  EXPECT_EQ(c.unequal_slopes, 1);
  EXPECT_EQ(c.common_slopes, 0);
}

TEST(Slopes, DisjointListsSplitNothing) {
  // No effect is named in both lists: the equal-slopes request of a
  // cumulative model is dropped and only the unequal one remains.
  auto r = run("PROC PELKANOR; MODEL y = a b / EQUALSLOPES=a UNEQUALSLOPES=b;");
  ASSERT_FALSE(r->stopped) << r->log;
  EXPECT_EQ(r->function_names(), (std::vector<std::string>{"Intercept", "a", "b"}));
  EXPECT_EQ(r->kinds(), (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(request_count(*r->context), 1);
  EXPECT_EQ(r->context->slopes_requests->kind, 6);
  // For the generalized logit model it is the unequal request that goes.
  auto g = run("PROC PELKANOR; MODEL y = a b / LINK=GLOGIT EQUALSLOPES=a UNEQUALSLOPES=b;");
  ASSERT_FALSE(g->stopped) << g->log;
  EXPECT_EQ(g->kinds(), (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(request_count(*g->context), 1);
  EXPECT_EQ(g->context->slopes_requests->kind, 5);
}

TEST(Slopes, UnequalValuesGiveTheirKinds) {
  auto r = run("PROC PELKANOR; MODEL y = a b / UNEQUALSLOPES=(a=1 2 _C_=0.5);");
  ASSERT_FALSE(r->stopped) << r->log;
  const ProcedureContext& c = *r->context;
  ASSERT_NE(c.unequal_slopes_values, nullptr);
  EXPECT_EQ(c.unequal_slopes_values->c_index, 1);
  EXPECT_EQ(c.unequal_slopes_values->c_offset, 2);
  EXPECT_EQ(c.unequal_slopes_values->c_count, 1);
  // a has values of its own (3); b is not listed and keeps equal slopes.
  EXPECT_EQ(r->kinds(), (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(c.unequal_slopes_values->entry_of_function[1], 0);
  ASSERT_NE(c.slopes_layout->blocks, nullptr);
}

TEST(Slopes, EqualListWithInterceptIsKept) {
  // Without INTERCEPT the list alone changes nothing for a cumulative model.
  auto dropped = run("PROC PELKANOR; MODEL y = a b / EQUALSLOPES=a;");
  ASSERT_FALSE(dropped->stopped) << dropped->log;
  EXPECT_TRUE(dropped->has(1309));
  EXPECT_EQ(dropped->context->slopes_requests, nullptr);
  EXPECT_EQ(dropped->context->slopes_layout, nullptr);

  auto kept = run("PROC PELKANOR; MODEL y = a b / EQUALSLOPES=(INTERCEPT a);");
  ASSERT_FALSE(kept->stopped) << kept->log;
  EXPECT_FALSE(kept->has(1309));
  const ProcedureContext& c = *kept->context;
  EXPECT_EQ(c.intercepts_in_slopes, 1);
  ASSERT_EQ(request_count(c), 1);
  const SlopesRequest* req = c.slopes_requests;
  EXPECT_EQ(req->kind, 5);
  EXPECT_EQ(req->scope, 0);
  ASSERT_NE(req->first, nullptr);
  ASSERT_NE(req->first->next, nullptr);
  // The INTERCEPT entry is a stub carrying the entry's name; a is the
  // model's function.
  ASSERT_NE(req->first->function, nullptr);
  EXPECT_EQ(std::string(req->first->function->name, 9), "Intercept");
  EXPECT_NE(req->first->function, &kept->spec.functions[0]);
  EXPECT_EQ(req->first->next->function, &kept->spec.functions[1]);
  EXPECT_EQ(kept->kinds(), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(c.common_slopes, 0);
}

TEST(Slopes, ScreeningMessages) {
  struct Case {
    const char* options;
    int32_t message;
  } cases[] = {
      {"LINK=GLOGIT UNEQUALSLOPES", 1309},
      {"EQUALSLOPES", 1309},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    auto r = run(std::string("PROC PELKANOR; MODEL y = a b / ") + k.options + ";");
    ASSERT_FALSE(r->stopped) << r->log;
    EXPECT_TRUE(r->has(k.message)) << r->log;
    EXPECT_EQ(r->context->slopes_requests, nullptr);
  }
  auto et = run("PROC PELKANOR; MODEL ev/tr = a / EQUALSLOPES UNEQUALSLOPES;");
  ASSERT_FALSE(et->stopped) << et->log;
  EXPECT_EQ(et->numbers(), (std::vector<int32_t>{1329, 1329}));
  EXPECT_EQ(et->context->slopes_requests, nullptr);
}

TEST(Slopes, Refusals) {
  struct Case {
    const char* options;
    int32_t message, stop;
  } cases[] = {
      {"LINK=CRLOGIT EQUALSLOPES", 1314, 1012},
      {"NOINT UNEQUALSLOPES", 1330, 1012},
      {"UNEQUALSLOPES=c", 1310, 1012},
      {"UNEQUALSLOPES=(_C_=1 _C_=2)", 1334, 3000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    auto r = run(std::string("PROC PELKANOR; MODEL y = a b / ") + k.options + ";");
    ASSERT_EQ(r->parse_result, 0) << r->log;
    EXPECT_TRUE(r->stopped) << r->log;
    EXPECT_EQ(r->stop_code, k.stop);
    EXPECT_TRUE(r->has(k.message)) << r->log;
  }
}

}  // namespace
