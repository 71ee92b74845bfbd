// Observation counts with the reasons for the unused observations, the
// response profile, the skip notes and the class-level tables of one pass,
// for single-trial and events/trials responses, with FREQ and WEIGHT.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "module/data/input_readers.h"
#include "tests/pass/pass_fixture.h"
#include "module/data/pass_fields.h"
#include "module/data/fit_fields.h"

namespace {

using host::output::Block;
using pass_test::column;
using pass_test::last_block;

double number(const Block& b, size_t row, const std::string& name) {
  return b.rows.at(row).at(static_cast<size_t>(column(b, name))).as_number().value_or(NAN);
}
std::string text(const Block& b, size_t row, const std::string& name) {
  return b.rows.at(row).at(static_cast<size_t>(column(b, name))).as_text();
}
// NObs rows as (label, N).
std::vector<std::pair<std::string, double>> nobs() {
  std::vector<std::pair<std::string, double>> out;
  const Block* b = last_block("NObs");
  for (size_t r = 0; b != nullptr && r < b->rows.size(); ++r) out.emplace_back(text(*b, r, "Label"), number(*b, r, "N"));
  return out;
}
// A note line with the text (the key names the note kind; the host keeps
// only the text).
bool has_note(const std::string&, const std::string& fragment) {
  for (const Block& b : host::output::emitted_blocks())
    if (b.kind == Block::kNote && b.text.find(fragment) != std::string::npos) return true;
  return false;
}

// Ten rows: two with missing values (response, covariate), three with an
// unusable frequency or weight (0, 0, negative), one frequency 2.7.
const char* kSingle =
    "y,x,g,f,w\n"
    "a,1,p,1,1\n"
    "b,2,q,2,1\n"
    "a,3,p,1,2\n"
    ",4,q,1,1\n"
    "b,.,p,1,1\n"
    "a,5,q,0,1\n"
    "b,6,p,1,0\n"
    "c,7,q,1,1\n"
    "a,8,p,2.7,1\n"
    "b,9,q,1,-1\n";

pass_test::Model single_model() {
  pass_test::Model m;
  m.response = "y";
  m.classes = {"g"};
  m.continuous = {"x"};
  m.effects = {{"x"}, {"g"}};
  m.freq = "f";
  m.weight = "w";
  return m;
}

TEST(PassCounts, SingleTrialWithFreqAndWeight) {
  pass_test::PassRun run(kSingle, single_model());
  run.c()->simple = 1;
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  using Row = std::pair<std::string, double>;
  EXPECT_EQ(nobs(), (std::vector<Row>{{"Number of Observations Read", 10},
                                      {"Number of Observations Used", 5},
                                      {"Sum of Frequencies Read", 11},
                                      {"Sum of Frequencies Used", 7},
                                      {"Sum of Weights Read", 10},
                                      {"Sum of Weights Used", 8}}));
  const DataPassFields& d = *run.c()->pass;
  EXPECT_EQ(d.missing_skips, 2);
  EXPECT_EQ(d.low_frequency_skips, 3);
  EXPECT_TRUE(has_note("NOTE0498", "2 observations were deleted"));
  EXPECT_TRUE(has_note("NOTE0667", "3 observations having nonpositive"));

  const Block* p = last_block("ResponseProfile");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->rows.size(), 3u);
  const std::vector<std::string> values = {"a", "b", "c"};
  const std::vector<double> freq = {4, 2, 1}, weight = {5, 2, 1};
  for (size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(number(*p, r, "OrderedValue"), static_cast<double>(r + 1));
    EXPECT_EQ(text(*p, r, "Outcome").substr(0, 1), values[r]);
    EXPECT_EQ(number(*p, r, "Count"), freq[r]);
    EXPECT_EQ(number(*p, r, "TotalWeight"), weight[r]);
  }
  // Class levels by response: g = p has a (rows 1, 3, and 9 with frequency
  // 2) only; q has b (row 2, frequency 2) and c (row 8).
  const Block* cf = last_block("ClassFreq");
  ASSERT_NE(cf, nullptr);
  ASSERT_EQ(cf->rows.size(), 2u);
  EXPECT_EQ(number(*cf, 0, "a"), 4);
  EXPECT_EQ(number(*cf, 0, "b"), 0);
  EXPECT_EQ(number(*cf, 0, "Total"), 4);
  EXPECT_EQ(number(*cf, 1, "a"), 0);
  EXPECT_EQ(number(*cf, 1, "b"), 2);
  EXPECT_EQ(number(*cf, 1, "c"), 1);
  const Block* cw = last_block("ClassWgt");
  ASSERT_NE(cw, nullptr);
  EXPECT_EQ(number(*cw, 0, "a"), 5);  // weights 1, 2 and 1 x 2
  // The stored records: frequency 2.7 kept as 2, weight slot weight x frequency.
  auto records = run.records();
  ASSERT_EQ(records.size(), 5u);
  const FitFields& f = *run.c()->fit;
  EXPECT_EQ(records[4][static_cast<size_t>(f.frequency_slot)], 2);
  EXPECT_EQ(records[4][static_cast<size_t>(f.weight_slot)], 2);
  EXPECT_EQ(records[2][static_cast<size_t>(f.weight_slot)], 2);
  EXPECT_EQ(records[3][static_cast<size_t>(f.response_slot)], 2);  // level c
}

TEST(PassCounts, EventsTrials) {
  // 3 events in 2 trials and 0 in 0 are invalid; a missing count is missing.
  pass_test::Model m;
  m.events = "r";
  m.trials = "n";
  m.continuous = {"x"};
  m.effects = {{"x"}};
  pass_test::PassRun run("r,n,x\n1,3,1\n3,2,2\n.,4,3\n2,5,4\n0,0,5\n", m);
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  const DataPassFields& d = *run.c()->pass;
  EXPECT_EQ(d.observations_read, 5);
  EXPECT_EQ(d.observations_accepted, 2);
  EXPECT_EQ(d.invalid_events_skips, 2);
  EXPECT_EQ(d.missing_skips, 1);
  EXPECT_TRUE(has_note("NOTE0671", "2 observations with invalid"));
  EXPECT_TRUE(has_note("NOTE0496", "1 observation was deleted"));
  const Block* p = last_block("ResponseProfile");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->rows.size(), 2u);
  EXPECT_EQ(number(*p, 0, "Count"), 3);  // events
  EXPECT_EQ(number(*p, 1, "Count"), 5);  // nonevents
  // Frequencies read add the trials of the skipped observation that has
  // positive events (3 in 2 trials counts its 3 events).
  using Row = std::pair<std::string, double>;
  auto rows = nobs();
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[2], (Row{"Sum of Frequencies Read", 11}));
  EXPECT_EQ(rows[3], (Row{"Sum of Frequencies Used", 8}));
}

// Groups that the data make unusable end the pass with 108 and a message.
TEST(PassCounts, UnusableGroupsEndWith108) {
  struct Case {
    const char* data;
    bool events_trials, noint;
    const char* message;
  };
  const Case cases[] = {
      {"y,x,g,f,w\na,1,p,1,0\nb,2,q,1,0\n", false, false, "No valid observations"},
      {"r,n,x\n2,2,1\n3,3,2\n", true, false, "events or the nonevents have a total weight of zero"},
      {"y,x,g,f,w\na,1,p,1,1\nb,.,q,1,1\n", false, true, "only one valid observation"},
  };
  for (const Case& k : cases) {
    pass_test::Model m = single_model();
    if (k.events_trials) {
      m = pass_test::Model{};
      m.events = "r";
      m.trials = "n";
      m.continuous = {"x"};
      m.effects = {{"x"}};
    }
    m.noint = k.noint;
    pass_test::PassRun run(k.data, m);
    ASSERT_TRUE(run.next_group());
    EXPECT_EQ(run.pass(), 108) << k.message;
    EXPECT_GE(run.c()->worst_status, 108);
    bool found = false;
    for (const auto& t : pass_test::log_texts()) found |= t.find(k.message) != std::string::npos;
    EXPECT_TRUE(found) << k.message;
  }
}

}  // namespace

namespace {

// The data-set readers' reason bits and record slots row by row.
TEST(PassReaders, ReasonBitsAndSlots) {
  pass_test::PassRun run(kSingle, single_model());
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  ProcedureContext* c = run.c();
  // A blank response is missing, not a value outside the levels.
  for (const Block& b : host::output::emitted_blocks())
    EXPECT_EQ(b.text.find("outside the response levels"), std::string::npos);
  c->read_first = read_first_observation;
  c->read_next = read_next_observation;
  c->fit->weight_times_frequency = 1;
  c->fit->reader_mode = 0;
  std::vector<int32_t> reasons;
  std::vector<double> weights;
  double* record = c->fit->record_block + 1;
  for (int32_t r = c->read_first(c, record, c->fit->response_values); r >= 0;
       r = c->read_next(c, record, c->fit->response_values)) {
    reasons.push_back(r);
    weights.push_back(record[c->fit->weight_slot]);
  }
  EXPECT_EQ(reasons, (std::vector<int32_t>{0, 0, 0, kReasonResponse,
                                           kReasonExplanatory | kReasonContinuousMissing | kReasonConstructed,
                                           kReasonFrequencyWeight, kReasonFrequencyWeight, 0, 0,
                                           kReasonFrequencyWeight}));
  // (The design marks a missing factor of an effect with 0x20 as well.)
  // Weight x frequency, except for an unusable frequency or weight.
  EXPECT_EQ(weights[1], 2);
  EXPECT_EQ(weights[5], 1);
  EXPECT_EQ(weights[8], 2);
  EXPECT_EQ(c->pass->observation_counter, 10);
}

TEST(PassReaders, EventsTrialsSlots) {
  pass_test::Model m;
  m.events = "r";
  m.trials = "n";
  m.continuous = {"x"};
  m.effects = {{"x"}};
  pass_test::PassRun run("r,n,x\n1,3,1\n3,2,2\n.,4,3\n2,5,4\n0,0,5\n", m);
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  ProcedureContext* c = run.c();
  c->read_first = read_first_observation;
  c->read_next = read_next_observation;
  std::vector<int32_t> reasons;
  std::vector<std::vector<double>> records;
  double* record = c->fit->record_block + 1;
  for (int32_t r = c->read_first(c, record, c->fit->response_values); r >= 0;
       r = c->read_next(c, record, c->fit->response_values)) {
    reasons.push_back(r);
    records.emplace_back(record, record + c->record_doubles);
  }
  const int32_t invalid = kReasonResponse | kReasonEventsTrials;
  EXPECT_EQ(reasons, (std::vector<int32_t>{0, invalid, kReasonResponse, 0, invalid}));
  const FitFields& f = *c->fit;
  EXPECT_EQ(records[0][static_cast<size_t>(f.response_slot)], 1);
  EXPECT_EQ(records[0][static_cast<size_t>(f.trials_slot)], 3);
  // Missing events: the weight and frequency slots hold the missing value.
  EXPECT_TRUE(std::isnan(records[2][static_cast<size_t>(f.weight_slot)]));
  EXPECT_TRUE(std::isnan(records[2][static_cast<size_t>(f.frequency_slot)]));
  // The stored records hold the two usable rows.
  c->read_first = nullptr;
  EXPECT_EQ(c->pass->stored, 2);
}

}  // namespace

namespace {

// Events/trials on examples/beetles.csv: the response profile totals and
// the binomial constant against R (sum(lchoose(n, killed))).
TEST(PassCounts, BeetlesEventsTrialsAgainstR) {
  std::ifstream in(std::string(QOR_SOURCE_DIR) + "/examples/beetles.csv");
  std::stringstream csv;
  csv << in.rdbuf();
  pass_test::Model m;
  m.events = "killed";
  m.trials = "n";
  m.continuous = {"dose"};
  m.effects = {{"dose"}};
  pass_test::PassRun run(csv.str(), m);
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  const Block* p = last_block("ResponseProfile");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(number(*p, 0, "Count"), 291);
  EXPECT_EQ(number(*p, 1, "Count"), 190);
  EXPECT_EQ(text(*p, 0, "Outcome").substr(0, 5), "Event");
  EXPECT_NEAR(run.c()->pass->binomial_constant, 167.52026861451247, 1e-9);
  EXPECT_EQ(run.c()->pass->stored, 8);
}

}  // namespace

namespace {

// With a nonzero reader mode, an observation with a missing covariate gets
// a partial design row: the blocks of the effects that use the covariate
// are missing, the others computed; the next row sees its own values.
TEST(PassReaders, PartialRowForMissingCovariate) {
  pass_test::PassRun run(kSingle, single_model());
  ASSERT_TRUE(run.next_group());
  ASSERT_EQ(run.pass(), 0);
  ProcedureContext* c = run.c();
  c->read_first = read_first_observation;
  c->read_next = read_next_observation;
  c->fit->reader_mode = 1;
  std::vector<std::vector<double>> rows;
  double* record = c->fit->record_block + 1;
  for (int32_t r = c->read_first(c, record, c->fit->response_values); r >= 0;
       r = c->read_next(c, record, c->fit->response_values))
    rows.emplace_back(record, record + 2);
  ASSERT_EQ(rows.size(), 10u);
  // Columns: x, then g = p (reference coding, q the reference).
  EXPECT_TRUE(std::isnan(rows[4][0]));
  EXPECT_EQ(rows[4][1], 1);
  EXPECT_EQ(rows[5][0], 5);
  EXPECT_EQ(rows[5][1], 0);
  // A missing response alone still gets its full row in this mode.
  EXPECT_EQ(rows[3][0], 4);
}

}  // namespace
