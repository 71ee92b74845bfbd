// MODEL statement scale, confidence-limit and output options: the scale
// record, confidence-limit requests, ALPHA=, classification cutpoints, the
// plots implied by influence requests, ROCEPS=, BINWIDTH= bins, and the
// exact and conditional conflict levels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/data/datasets.h"
#include "host/data/libraries.h"
#include "module/frame/host_access.h"
#include "tests/support/host_fixture.h"

#include "module/statements/parse_state.h"
#include "tests/statements/stmt_fixture.h"

namespace {

using ms_test::run;

// Runs a whole step with the given MODEL options and returns the result, which owns the context,
// the log and the stop code that the tests inspect. The before callback gets the context after the
// text is parsed and before the options are set up, so a test can preset fields there or even
// change parsed values. Most tests here are tables of option texts, each row run as a step of its
// own, so no state passes from one row to the next.
std::unique_ptr<ms_test::Run> model(const std::string& options,
                                    const std::function<void(ProcedureContext*)>& before = nullptr) {
  return run("PROC PELKANOR; MODEL y = x1 / " + options + ";", before);
}

// The bin count is the whole part of 1 / width: 0.25 gives 4, while 0.3 gives 3.33 and so 3, with
// note 999. 1e-12 would give 1e12 bins, more than an int32_t holds, and is held at 2147483647.
// Without either option the count is -1, which differs from the 0 of BINWIDTH=0.
TEST(OutputOptions, BinWidth) {
  struct Case {
    const char* options;
    int32_t bins;
    std::vector<int32_t> messages;
  } cases[] = {
      {"", -1, {}},
      {"NCONCORDBIN=50", 50, {}},
      {"BINWIDTH=0.25", 4, {}},
      {"BINWIDTH=0.3", 3, {999}},
      {"BINWIDTH=0", 0, {}},
      {"BINWIDTH=1e-12", 2147483647, {999}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    auto r = model(k.options);
    ASSERT_EQ(r->parse_result, 0) << r->log;
    ASSERT_FALSE(r->stopped) << r->log;
    EXPECT_EQ(r->context->concordance_bins, k.bins);
    // The whole list of message numbers is compared, so an unexpected extra message fails the row
    // as well as a missing one.
    EXPECT_EQ(r->numbers(), k.messages) << r->log;
  }
  auto third = model("BINWIDTH=0.3");
  // With 3 bins the width in use is 1/3, and the note has to show that width, not the 0.3 asked
  // for.
  EXPECT_NE(third->log.find("0.333333"), std::string::npos) << third->log;
  // A width of 1 leaves no bin: refused instead of dividing by zero later.
  auto one = model("BINWIDTH=1");
  EXPECT_TRUE(one->stopped);
  EXPECT_EQ(one->stop_code, 3000);
  EXPECT_TRUE(one->has(1002));
}

// A number in SCALE= is stored squared, so SCALE=2 gives 4, while the WILLIAMS weight 0.25 is
// stored as given. The field scale_given tells how the record came about: 1 for a number, 5 for a
// keyword, -1 for GOF alone and -2 for AGGREGATE alone. The field aggregation is 0 when profiles
// are aggregated, 1 when nothing asks for it and 2 for AGGREGATE=NONE; WILLIAMS keeps 1 even with
// AGGREGATE and logs 406.
TEST(OutputOptions, ScaleRecord) {
  struct Case {
    const char* options;
    int32_t kind, aggregation, scale_given;
    double value;
    int weight_given;
    std::vector<int32_t> messages;
  } cases[] = {
      {"SCALE=2", -2, 1, 1, 4, 0, {}},
      {"SCALE=D", -3, 1, 5, 0, 0, {}},
      {"DSCALE", -3, 1, 5, 0, 0, {}},
      {"PSCALE AGGREGATE", -4, 0, 5, 0, 0, {}},
      {"SCALE=PEARSON AGGREGATE=NONE", -4, 2, 5, 0, 0, {}},
      {"SCALE=NONE", -1, 1, 5, 0, 0, {}},
      {"SCALE=WILLIAMS", -5, 1, 5, 0, 0, {}},
      {"SCALE=WILLIAMS AGGREGATE", -5, 1, 5, 0, 0, {406}},
      {"SCALE=WILLIAMS(0.25)", -5, 1, 5, 0.25, 1, {}},
      {"GOF", -1, 0, -1, 0, 0, {}},
      {"GOF SCALE=NONE", -1, 0, 5, 0, 0, {}},
      {"AGGREGATE", -1, 0, -2, 0, 0, {}},
      {"AGGREGATE=NONE", -1, 2, -2, 0, 0, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    auto r = model(k.options);
    ASSERT_EQ(r->parse_result, 0) << r->log;
    ASSERT_FALSE(r->stopped) << r->log;
    const ScaleRecord* s = r->context->scale;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, k.kind);
    EXPECT_EQ(s->aggregation, k.aggregation);
    EXPECT_EQ(r->context->scale_given, k.scale_given);
    EXPECT_EQ(s->value, k.value);
    EXPECT_EQ(s->williams_weight_given, k.weight_given);
    // The tolerance is set for the WILLIAMS kind (-5) only and stays 0 for the other kinds.
    EXPECT_EQ(s->williams_tolerance, k.kind == -5 ? 1e-4 : 0);
    EXPECT_EQ(r->numbers(), k.messages) << r->log;
  }
  // An option that has nothing to do with scale or fit must not create the record, so a null
  // pointer means that none was requested.
  EXPECT_EQ(model("RSQUARE")->context->scale, nullptr);
}

// These texts pass the grammar, as parse_result 0 shows, and are refused by the set-up with the
// same stop code 1012. The message number is what tells the causes apart.
TEST(OutputOptions, ScaleRefusals) {
  struct Case {
    const char* options;
    int32_t message;
  } cases[] = {
      {"SCALE=0", 358},
      {"GOF SCALE=P", 1353},
      {"SCALE=WILLIAMS(1.5)", 404},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    auto r = model(k.options);
    ASSERT_EQ(r->parse_result, 0) << r->log;
    EXPECT_TRUE(r->stopped);
    EXPECT_EQ(r->stop_code, 1012);
    EXPECT_TRUE(r->has(k.message)) << r->log;
  }
  // A negative weight is left to the data pass, which knows the trials.
  auto negative = model("SCALE=WILLIAMS(-0.5)");
  ASSERT_EQ(negative->parse_result, 0) << negative->log;
  EXPECT_FALSE(negative->stopped) << negative->log;
}

TEST(OutputOptions, MultipassAggregationAsksTheInputDataSet) {
  // A real input data set answers whether it can be read again (this host's
  // always can): a note, no stop.
  const std::string work = qor_test::make_temp_dir();
  host::set_work_dir(work);
  qor_test::write_file(work + "/inp.csv", "y,x1\n1,2\n");
  // Handed to model() as the before callback, so each step opens the data set anew. The ASSERT
  // inside returns from the lambda only, leaving data and multipass unset if the open fails.
  auto open_input = [](ProcedureContext* c) {
    DataSetOpenRequest request{};
    request.name = "inp";
    request.name_length = -1;
    request.mode = kOpenInput;
    DataSetObject* ds = nullptr;
    ASSERT_EQ(host_ds_open(&ds, &request), 0);
    c->data = ds;
    c->multipass = 1;
  };
  auto scale = model("SCALE=D AGGREGATE", open_input);
  ASSERT_FALSE(scale->stopped) << scale->log;
  EXPECT_TRUE(scale->has(866)) << scale->log;
  // GOF implies aggregation, so it asks the same question as AGGREGATE but logs its own message,
  // 1350 instead of 866.
  auto gof = model("GOF", open_input);
  ASSERT_FALSE(gof->stopped) << gof->log;
  EXPECT_TRUE(gof->has(1350)) << gof->log;
  // Without aggregation nothing is asked.
  auto plain = model("SCALE=D", open_input);
  EXPECT_FALSE(plain->has(866));
  // The step is ended before the directory goes, since the data sets opened above read a file in
  // it.
  host::data::end_step(0);
  std::filesystem::remove_all(work);
}

// CL and CLPARM= act on the parameter limits, RL and CLODDS= on the odds-ratio limits; PL adds the
// profile kind to what CL asks for. PLCONV= without profile limits is answered with 301. In the
// CLOGLOG row the Wald odds-ratio switch is back to 0 while oddsratio_limits still reads 1, so
// code that needs to know whether such limits are computed must look at the switches by kind.
TEST(OutputOptions, ConfidenceLimits) {
  struct Case {
    const char* options;
    bool record;
    int profile_parms, profile_or, wald_parms, wald_or, parms, odds, profile_any;
    std::vector<int32_t> messages;
  } cases[] = {
      {"CL", true, 0, 0, 1, 0, 1, 0, 0, {}},
      {"CL PL", true, 1, 0, 0, 0, 1, 0, 1, {}},
      {"RL PLCONV=1e-6", true, 0, 0, 0, 1, 0, 1, 0, {301}},
      {"CLPARM=BOTH CLODDS=PL", true, 1, 1, 1, 0, 1, 1, 1, {}},
      // Odds-ratio limits need the logit link: dropped, the record stays for
      // the parameter limits.
      {"LINK=CLOGLOG CLPARM=WALD CLODDS=WALD", true, 0, 0, 1, 0, 1, 1, 0, {313}},
      {"LINK=PROBIT CLODDS=PL", false, 0, 0, 0, 0, 0, 0, 0, {313}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    auto r = model(k.options);
    ASSERT_FALSE(r->stopped) << r->log;
    const ClOptions* cl = r->context->cl_options;
    EXPECT_EQ(r->numbers(), k.messages) << r->log;
    // Fatal on purpose: past this point cl is null exactly in the rows that expect no record, and
    // the next line skips those.
    ASSERT_EQ(cl != nullptr, k.record);
    if (!cl) continue;
    EXPECT_EQ(cl->profile_parameters, k.profile_parms);
    EXPECT_EQ(cl->profile_oddsratios, k.profile_or);
    EXPECT_EQ(cl->wald_parameters, k.wald_parms);
    EXPECT_EQ(cl->wald_oddsratios, k.wald_or);
    EXPECT_EQ(cl->parameter_limits, k.parms);
    EXPECT_EQ(cl->oddsratio_limits, k.odds);
    EXPECT_EQ(cl->profile_any, k.profile_any);
    // No row gives ALPHA=, so the record has to carry the default level.
    EXPECT_EQ(cl->alpha, 0.05);
  }
  auto plconv = model("PLCL PLCONV=1e-6");
  ASSERT_NE(plconv->context->cl_options, nullptr);
  EXPECT_EQ(plconv->context->cl_options->plconv, 1e-6);
}

// Values outside 1e-4 to 1 - 1e-4 are moved to the nearer bound with a note, 353 below and 354
// above: 0.00001 becomes 0.0001. With the probit link and no limits requested, ALPHA= has no use,
// so it is dropped with 301 and the default 0.05 stays; adding CL makes it count again.
TEST(OutputOptions, Alpha) {
  struct Case {
    const char* options;
    double model_alpha;
    std::vector<int32_t> messages;
  } cases[] = {
      {"", 0.05, {}},
      {"ALPHA=0.1", 0.1, {}},
      {"ALPHA=0.00001", 1e-4, {353}},
      {"ALPHA=0.99999", 1 - 1e-4, {354}},
      {"LINK=PROBIT ALPHA=0.1", 0.05, {301}},
      {"LINK=PROBIT CL ALPHA=0.1", 0.1, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    auto r = model(k.options);
    ASSERT_FALSE(r->stopped) << r->log;
    EXPECT_EQ(r->context->model_alpha, k.model_alpha);
    EXPECT_EQ(r->numbers(), k.messages) << r->log;
    // When a confidence-limit record exists it must hold the level after adjustment, not the one
    // typed.
    if (r->context->cl_options) {
      EXPECT_EQ(r->context->cl_options->alpha, k.model_alpha);
    }
  }
}

TEST(OutputOptions, ClassificationCutpoints) {
  auto r = model("CTABLE PPROB=(0.2 1 0.5) PEVENT=(1 0.5)");
  ASSERT_FALSE(r->stopped) << r->log;
  EXPECT_EQ(r->status, 0);
  const ClassificationRequest* q = r->context->classification;
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->pprob_count, 3);
  // Every cutpoint of 1 is moved just above 1, not only the last one.
  EXPECT_EQ(q->pprob[0], 0.2);
  EXPECT_EQ(q->pprob[1], 1.000000000001);
  EXPECT_EQ(q->pprob[2], 0.5);
  ASSERT_EQ(q->pevent_count, 2);
  EXPECT_EQ(q->pevent[0], 1.000000000001);
  EXPECT_EQ(q->pevent[1], 0.5);

  // Cutpoints without CTABLE only log 234. A value out of range sets status 1 with its own
  // message, 217 for PPROB= and 360 for PEVENT=, but the step is not stopped, so callers have to
  // look at status as well.
  struct Case {
    const char* options;
    int32_t status;
    std::vector<int32_t> messages;
  } cases[] = {
      {"PPROB=0.5", 0, {234}},
      {"PEVENT=0.5", 0, {234}},
      {"CTABLE PPROB=(0.2 1.5)", 1, {217}},
      {"CTABLE PEVENT=(-0.1)", 1, {360}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    auto c = model(k.options);
    ASSERT_FALSE(c->stopped) << c->log;
    EXPECT_EQ(c->status, k.status);
    EXPECT_EQ(c->numbers(), k.messages) << c->log;
  }
  // With GOF the event probabilities are kept as given.
  auto gof = model("GOF PEVENT=(0.3 1)");
  ASSERT_FALSE(gof->stopped) << gof->log;
  ASSERT_EQ(gof->context->gof_pevent_count, 2);
  // Here 1 stays exactly 1, unlike under CTABLE above, where it becomes 1.000000000001.
  EXPECT_EQ(gof->context->gof_pevent[1], 1);
}

TEST(OutputOptions, SwitchesAndImpliedPlots) {
  auto r = model("INFLUENCE(STDRES) ORPVALUE FIRTH COVB ITPRINT LACKFIT", [](ProcedureContext* c) {
    c->graphics_enabled = 1;
  });
  ASSERT_FALSE(r->stopped) << r->log;
  const ProcedureContext& c = *r->context;
  EXPECT_EQ(c.influence, 1);
  EXPECT_EQ(c.influence_stdres, 1);
  // All three bits 2, 4 and 8 must be set, hence the comparison with the mask and not just a test
  // for nonzero.
  EXPECT_EQ(c.plot_request & 0xE, 0xE);
  EXPECT_EQ(c.any_plot, 2);
  EXPECT_EQ(c.orpvalue, 0);  // not with FIRTH
  EXPECT_TRUE(r->has(25));
  EXPECT_EQ(c.covb, 1);
  EXPECT_EQ(c.itprint, 1);
  EXPECT_EQ(c.lackfit_request, 1);

  auto iplots = model("IPLOTS", [](ProcedureContext* ctx) { ctx->graphics_enabled = 1; });
  EXPECT_EQ(iplots->context->iplots, 2);
  // IPLOTS alone marks influence with 2, where an INFLUENCE option gives 1, so the two requests
  // can be told apart.
  EXPECT_EQ(iplots->context->influence, 2);

  auto gof = model("GOF", [](ProcedureContext* ctx) { ctx->graphics_enabled = 1; });
  EXPECT_TRUE(gof->context->plot_request & 0x400);
  EXPECT_EQ(gof->context->calib_nbins, 200);
  EXPECT_EQ(gof->context->calib_range_low, -1);
  // GOF switches on the LACKFIT request without the option being written.
  EXPECT_EQ(gof->context->lackfit_request, 1);
}

TEST(OutputOptions, OutrocDataSet) {
  auto r = model("OUTROC=rocdata", [](ProcedureContext* c) { c->graphics_enabled = 1; });
  ASSERT_FALSE(r->stopped) << r->log;
  const ProcedureContext& c = *r->context;
  EXPECT_NE(c.outroc, nullptr);
  // Two bits are checked together: 6 is 2 + 4. The unsigned constant matches the masked value it
  // is compared with.
  EXPECT_EQ(c.roc_options & 6u, 6u);  // the data set, and the ROC plot with graphics
  EXPECT_EQ(c.plot_request & 1, 1);
  EXPECT_EQ(c.roc_output, 1);
}

TEST(OutputOptions, RocTolerance) {
  // Three sources in order of rank: the MODEL option, a value already in the context, and the
  // built-in default when neither is there.
  EXPECT_EQ(model("")->context->roc_eps, 1.053671212772351e-08);
  EXPECT_EQ(model("ROCEPS=0.001")->context->roc_eps, 0.001);
  // A ROCOPTIONS value stays when the MODEL statement gives none.
  EXPECT_EQ(model("", [](ProcedureContext* c) { c->roc_eps = 0.01; })->context->roc_eps, 0.01);
}

// The two levels are independent. COVB conflicts with the exact analysis only; CTABLE blocks the
// conditional one in either case but raises the exact level only under EXACTONLY. A link other
// than the logit can give 2 even without EXACTONLY, as PROBIT does, while GLOGIT leaves it at 0.
// None of these combinations stops the step here.
TEST(OutputOptions, ExactAndConditionalConflicts) {
  struct Case {
    const char* options;
    bool exactonly;
    int32_t exact, conditional;
  } cases[] = {
      {"", true, 0, 0},
      {"CTABLE", true, 1, -1},
      {"COVB", true, 1, 0},
      {"LINK=PROBIT", true, 2, -1},
      {"LINK=PROBIT", false, 2, -1},
      {"CTABLE", false, 0, -1},
      {"PLCL", false, 0, -1},
      {"LINK=GLOGIT", false, 0, -1},
      {"OUTROC=rocdata", true, 1, -1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    auto r = model(k.options, [&](ProcedureContext* c) { c->exactonly = k.exactonly; });
    ASSERT_FALSE(r->stopped) << r->log;
    EXPECT_EQ(r->exact_conflict, k.exact);
    EXPECT_EQ(r->conditional_conflict, k.conditional);
  }
}

}  // namespace

namespace {

// Sets a number slot of the parsed MODEL statement, for values the grammar's
// own range check would refuse before the set-up sees them.
void set_model_number(int32_t slot, double value) {
  // Keywords are padded with blanks, so comparing six bytes with the blank included keeps a longer
  // keyword that begins with MODEL from matching. The function works only inside a before
  // callback, when the parsed nodes exist and have not been used yet.
  for (StatementNode* n = current_parse_state()->first; n != nullptr; n = n->next)
    if (std::string(n->keyword, 6) == "MODEL ") n->slots[slot].value.number = value;
}

// Each text holds a value the grammar accepts, so that the slot is filled and the parse succeeds;
// the callback then replaces it, 0.5 by -0.5 in slot 29 and 0.5 by 2 in slot 61. The stop must
// therefore come from the set-up's own check.
TEST(OutputOptions, ValuesBeyondTheGrammarRangeAreRefusedToo) {
  // A negative ROC tolerance is refused rather than stored.
  auto eps = model("ROCEPS=0.5", [](ProcedureContext*) { set_model_number(29, -0.5); });
  EXPECT_TRUE(eps->stopped);
  EXPECT_EQ(eps->stop_code, 2000);
  EXPECT_TRUE(eps->has(1987)) << eps->log;
  // A width above 1 would give no bin at all and a division by zero later.
  auto width = model("BINWIDTH=0.5", [](ProcedureContext*) { set_model_number(61, 2); });
  EXPECT_TRUE(width->stopped);
  EXPECT_EQ(width->stop_code, 3000);
  EXPECT_TRUE(width->has(1002)) << width->log;
}

}  // namespace
