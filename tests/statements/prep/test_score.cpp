// SCORE statement requests through the real parser: which data set is
// scored and whether it is the input data set, the BY-variable checks of
// the scored and PRIOR= data sets, ALPHA= limits and CUMULATIVE.
#include "host/data/datasets.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/statements/prepare_variables.h"
#include "module/statements/score_requests.h"
#include "tests/statements/prep/prep_fixture.h"

namespace {

using prep_test::PrepTest;

class ScoreRequests : public PrepTest {
 protected:
  void SetUp() override {
    PrepTest::SetUp();
    write("in.csv", "g,y,x\n1,0,1\n1,1,2\n2,0,3\n");
    write("new.csv", "g,x\n1,5\n2,6\n");
    write("other.csv", "k,x\n1,5\n");
    write("wide.csv", "g,x\nlong text,5\n");
    ctx->data = open("in");
    ASSERT_NE(ctx->data, nullptr);
    ctx->alpha = 0.05;
  }
  void use_by_variable() {
    ASSERT_TRUE(host::data::set_by_variables(ctx->data, {{"g", false}}, false));
    ctx->by_count = 1;
    ctx->by_variable_numbers = by_numbers_;
  }
  // Adds the requests of every SCORE statement of the step; the result of
  // the last one.
  int32_t add_all(const std::string& step) {
    parse(step);
    int32_t dropped = 0;
    for (int i = 0; StatementNode* n = node("SCORE", i); ++i) dropped = add_score_request(ctx, n, ctx->alpha);
    return dropped;
  }
  std::vector<ScoreStatement*> requests() const {
    std::vector<ScoreStatement*> v;
    for (ScoreStatement* r = ctx->score_head; r; r = r->next) v.push_back(r);
    return v;
  }
  int32_t by_numbers_[1] = {1};
};

TEST_F(ScoreRequests, ScoredDataSetAndWhetherItIsTheInput) {
  use_by_variable();
  add_all("PROC PELKANOR DATA=in; BY g; MODEL y = x; SCORE DATA=in OUT=s1; SCORE DATA=new; SCORE;");
  auto r = requests();
  ASSERT_EQ(r.size(), 3u);
  // DATA= naming the input data set: marked, and the request takes the
  // input's own object.
  EXPECT_EQ(r[0]->scores_input, 1);
  EXPECT_EQ(r[0]->scored, ctx->data);
  EXPECT_NE(r[0]->out, nullptr);
  EXPECT_EQ(r[1]->scores_input, 0);
  EXPECT_NE(r[1]->scored, ctx->data);
  EXPECT_EQ(r[1]->data_conflict, 0);
  // No DATA=: the input data set, without a BY check.
  EXPECT_EQ(r[2]->scores_input, 1);
  EXPECT_EQ(r[2]->scored, ctx->data);
  EXPECT_EQ(ctx->score_tail, r[2]);
  for (ScoreStatement* s : r) {
    EXPECT_EQ(s->alpha, 0.05);
    EXPECT_EQ(s->roc_eps, kDefaultRocEps);
    EXPECT_TRUE(is_missing_value(s->prior_event));
  }
  EXPECT_TRUE(errors().empty()) << log_text();
}

TEST_F(ScoreRequests, AnotherDataSetWithTheSameRowsIsNotTheInput) {
  write("same.csv", "g,y,x\n1,0,1\n1,1,2\n2,0,3\n");
  add_all("PROC PELKANOR DATA=in; MODEL y = x; SCORE DATA=same;");
  EXPECT_EQ(requests()[0]->scores_input, 0);
}

TEST_F(ScoreRequests, ByConflictStopsAfterAnError) {
  use_by_variable();
  EXPECT_EQ(stop_code([&] { add_all("PROC PELKANOR DATA=in; BY g; MODEL y = x; SCORE DATA=other;"); }),
            kStopStatementError);
  EXPECT_NE(errors().find("The DATA= data set WORK.OTHER cannot be matched to the BY groups"), std::string::npos)
      << log_text();

  EXPECT_EQ(stop_code([&] { add_all("PROC PELKANOR DATA=in; BY g; MODEL y = x; SCORE PRIOR=other;"); }),
            kStopStatementError);
  EXPECT_NE(errors().find("The PRIOR= data set WORK.OTHER cannot be matched to the BY groups"), std::string::npos)
      << log_text();
}

TEST_F(ScoreRequests, ByVariableOfAnotherTypeIsAConflictAndTheSecondCheckReportsIt) {
  use_by_variable();
  // A character BY variable against a numeric one: conflict.
  EXPECT_EQ(stop_code([&] { add_all("PROC PELKANOR DATA=in; BY g; MODEL y = x; SCORE DATA=wide;"); }),
            kStopStatementError);
  // The preparation repeats the check of recorded requests: a conflict
  // found there stops the step the same way.
  ScoreStatement request{};
  request.scored = open("other");
  ctx->score_head = ctx->score_tail = &request;
  EXPECT_EQ(stop_code([&] { check_score_data_sets(ctx); }), kStopStatementError);
  EXPECT_NE(errors().find("WORK.OTHER cannot be matched"), std::string::npos) << log_text();
}

TEST_F(ScoreRequests, RecordedRequestsAreCheckedAndTheByValuesBound) {
  write("cin.csv", "g,y\na,0\nb,1\n");
  write("clong.csv", "g,x\nabc,1\n");
  ctx->data = open("cin");
  ASSERT_TRUE(host::data::set_by_variables(ctx->data, {{"g", false}}, false));
  ctx->by_count = 1;
  ctx->by_variable_numbers = by_numbers_;
  add_class("y", 2, 2);
  finish_spec();
  DesignSpec pair[2] = {spec, {}};
  ctx->specifications = pair;
  ScoreStatement request{};
  request.scored = open("clong");
  request.out = create("scored");
  ctx->score_head = ctx->score_tail = &request;
  // A BY variable of another length is no conflict: the groups are
  // matched by value.
  check_score_data_sets(ctx);
  EXPECT_EQ(request.data_conflict, 0);
  EXPECT_TRUE(messages().empty());
  // A SCORE OUT= data set carries the BY values: they are bound here, and
  // each BY group starts from an unchanged copy of the specification.
  ASSERT_NE(ctx->by_binding, nullptr);
  ASSERT_NE(ctx->by_values, nullptr);
  EXPECT_EQ(pair[1].class_count, 1);
  EXPECT_NE(pair[1].classes, pair[0].classes);
}

TEST_F(ScoreRequests, AlphaLimitsAndCumulative) {
  struct Case {
    const char* options;
    double alpha;
    std::vector<std::string> messages;
  } cases[] = {
      {"ALPHA=0.00005", 0.0001, {"372/798"}},
      {"ALPHA=1", 0.9999, {"372/799"}},
      {"ALPHA=0.1", 0.1, {}},
  };
  for (const Case& c : cases) {
    ctx->score_head = ctx->score_tail = nullptr;
    first_entry_ = host::log::entries().size();
    add_all(std::string("PROC PELKANOR DATA=in; MODEL y = x; SCORE ") + c.options + ";");
    EXPECT_EQ(requests()[0]->alpha, c.alpha) << c.options;
    EXPECT_EQ(messages(), c.messages) << c.options;
  }
  // CUMULATIVE is dropped for a binary or nominal model, kept for an ordinal
  // one and under INMODEL=.
  ctx->ordinal_response = 0;
  EXPECT_EQ(add_all("PROC PELKANOR DATA=in; MODEL y = x; SCORE CUMULATIVE CLM FITSTAT;"), 1);
  EXPECT_EQ(ctx->score_tail->cumulative, 0);
  EXPECT_EQ(ctx->score_tail->clm, 1);
  EXPECT_EQ(ctx->score_tail->fitstat, 1);
  ctx->ordinal_response = 1;
  EXPECT_EQ(add_all("PROC PELKANOR DATA=in; MODEL y = x; SCORE CUMULATIVE;"), 0);
  EXPECT_EQ(ctx->score_tail->cumulative, 1);
}

TEST_F(ScoreRequests, EmptyScoredDataSetIsNoted) {
  write("empty.csv", "g,x\n");
  add_all("PROC PELKANOR DATA=in; MODEL y = x; SCORE DATA=empty;");
  EXPECT_EQ(messages(), std::vector<std::string>{"372/797"});
}

}  // namespace
