// CLASS levels and observed cells found by worker threads equal the ones
// found on one thread: character, numeric and formatted CLASS values (two
// internal values formatting alike), a FREQ variable, every ORDER= and a
// less-than-full-rank design with crossed and nested cells; the block size
// taken from the observation count; a worker that runs out of memory,
// after which the pass is repeated on one thread with the messages; and one
// whose work throws for want of memory, which stops the step.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/ext/random.h"
#include "host/options/options.h"
#include "module/model/design_records.h"
#include "module/model/threaded_levelize.h"
#include "tests/e2edesign/e2e_support.h"

namespace {

// 3000 rows; F has format 4.0, so 1.2 and 1.4 both show as "1".
std::string make_csv() {
  std::mt19937 rng(35);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "", "eps"};
  const double fvalues[] = {1.2, 1.4, 2.0, 3.7, 4.2};
  std::ostringstream out;
  out << "y,x,A,B,F,n\n";
  for (int i = 0; i < 3000; ++i) {
    out << rng() % 2 << ',' << (rng() % 1000) / 100.0 << ',' << words[rng() % 6] << ',' << (rng() % 7) * 10 << ','
        << fvalues[rng() % 5] << ',' << 1 + rng() % 3 << '\n';
  }
  return out.str();
}

struct Snapshot {
  std::vector<std::vector<std::string>> levels;
  std::vector<std::vector<double>> values;
  std::vector<std::vector<int32_t>> cells;
  std::vector<std::string> names;
  int32_t workers = 0;
  int32_t rows_per_block = 0;
  int32_t threaded = 0;
  bool operator==(const Snapshot& o) const { return levels == o.levels && values == o.values && cells == o.cells; }
};

Snapshot run(const std::string& csv, const std::string& options, int threaded, e2e::StepRun* step_out = nullptr) {
  host::set_macro_number("_testthreadzlev", threaded);
  Snapshot snap;
  const std::string step = "proc pelkanor data=d; freq n; " + options + " model y = x A B F A*B B(A) x*F;";
  e2e::StepRun step_run = e2e::run_setup(
      {{"d.csv", csv}, {"d.csv.meta", "var.F.format=4.0\n"}}, step, [&](ProcedureContext* context, ParseState*) {
        DesignObject* d = context->design;
        const DesignSpec* s = d->spec;
        for (int32_t i = 0; i < s->class_count; ++i) {
          const DesignVariable& v = s->classes[i];
          std::vector<std::string> texts;
          std::vector<double> values;
          for (int32_t l = 0; l < v.level_count; ++l) {
            texts.emplace_back(v.level_texts[l], static_cast<size_t>(v.formatted_width));
            values.push_back(v.descriptor->type == 2 ? v.levels[l].raw_length : v.levels[l].value);
            if (v.descriptor->type == 2) texts.back() += std::string(v.levels[l].raw, static_cast<size_t>(v.levels[l].raw_length));
          }
          snap.levels.push_back(texts);
          snap.names.push_back(e2e::variable_name(v));
          snap.values.push_back(values);
        }
        for (int32_t f = 0; f < s->function_count; ++f) {
          const DesignFunction& fn = s->functions[f];
          snap.cells.emplace_back(fn.observed_cells,
                                  fn.observed_cells + int64_t{fn.observed_cell_count} * fn.class_count);
        }
        snap.threaded = d->threaded;
        if (d->levelize != nullptr) {
          snap.workers = d->levelize->workers;
          snap.rows_per_block = d->levelize->rows_per_block;
        }
      });
  host::set_macro_number("_testthreadzlev", 0);
  EXPECT_TRUE(step_run.inspected) << step_run.dump();
  if (step_out != nullptr) *step_out = step_run;
  return snap;
}

TEST(ThreadedLevels, EqualTheSingleThreadPassUnderEveryOrder) {
  host::options::set("CPUCOUNT", "2");
  const std::string csv = make_csv();
  for (const char* options :
       {"class A B F / param=glm;", "class A(order=data) B(order=freq) F(order=internal) / param=glm;",
        "class A(order=freq descending) B(order=data) F(order=formatted) / param=glm;",
        "class A(order=internal) B(order=freq) F(order=freq) / param=glm missing;"}) {
    const Snapshot one = run(csv, options, 0);
    const Snapshot many = run(csv, options, 1);
    EXPECT_EQ(many.threaded, 1) << options;
    EXPECT_EQ(many.workers, 4) << options;
    EXPECT_EQ(many.rows_per_block, 3000 / 8) << options;  // n / (2 x workers)
    ASSERT_FALSE(one.levels.empty());
    EXPECT_TRUE(one == many) << options;
  }
  // F's level "1" keeps the smaller internal value.
  const Snapshot s = run(csv, "class A B F(order=internal) / param=glm;", 1);
  for (size_t i = 0; i < s.names.size(); ++i)
    if (s.names[i] == "F") {
      EXPECT_EQ(s.values[i].front(), 1.2);
    }
  EXPECT_NE(std::find(s.names.begin(), s.names.end(), "F"), s.names.end());
  host::options::reset_to_defaults();
}

// The blocks are sized against the step's memory limit: under a small
// STEPMEMORY= the rows per block shrink below the count's share (n / (2 x
// workers)) and the levels and cells stay those of one thread.
TEST(ThreadedLevels, ASmallMemoryLimitGivesSmallerBlocks) {
  host::options::set("CPUCOUNT", "2");
  const std::string csv = make_csv();
  const char* options = "class A B F / param=glm;";
  const Snapshot one = run(csv, options, 0);
  host::options::set("STEPMEMORY", "1M");
  const Snapshot small = run(csv, options, 1);
  host::options::reset_to_defaults();
  EXPECT_EQ(small.threaded, 1);
  EXPECT_EQ(small.workers, 4);
  EXPECT_LT(small.rows_per_block, 3000 / 8);
  EXPECT_GE(small.rows_per_block, 1);
  ASSERT_FALSE(one.levels.empty());
  EXPECT_TRUE(one == small);
}

TEST(ThreadedLevels, AWorkerWithoutMemoryFallsBackToOneThread) {
  host::options::set("CPUCOUNT", "2");
  const std::string csv = make_csv();
  const Snapshot one = run(csv, "class A B F / param=glm;", 0);
  g_levelize_fail_allocation.store(1);
  e2e::StepRun step;
  const Snapshot again = run(csv, "class A B F / param=glm;", 1, &step);
  g_levelize_fail_allocation.store(0);
  EXPECT_TRUE(one == again);
  EXPECT_EQ(step.count(174, 66), 1) << step.dump();
  EXPECT_EQ(step.count(174, 56), 1) << step.dump();
  EXPECT_EQ(again.workers, 0);  // the cells were then collected on one thread too
  host::options::reset_to_defaults();
}

// A worker whose work throws for want of memory part way (the levels are
// found by the workers, not on the calling thread, so this runs in process):
// the step stops with the out-of-memory status and message, not repeating
// the pass on one thread nor waiting for the worker's block for ever.
TEST(ThreadedLevels, AWorkerThatThrowsForMemoryStopsTheStep) {
  // A step that waits for ever fails the test within five minutes (a
  // bound, however busy the machine, not a timing).
  std::promise<void> ended;
  std::thread watchdog([done = ended.get_future()] {
    if (done.wait_for(std::chrono::seconds(300)) == std::future_status::ready) return;
    std::fputs("ThreadedLevels: the step did not end\n", stderr);
    std::_Exit(1);
  });
  host::options::set("CPUCOUNT", "2");
  setenv("QOR_TEST_FAIL_ALLOCATION", "worker-levels", 1);
  host::set_macro_number("_testthreadzlev", 1);
  const e2e::StepRun step = e2e::run_setup({{"d.csv", make_csv()}}, "proc pelkanor data=d; class A B F / param=glm; model y = x A B F;",
                                           [](ProcedureContext*, ParseState*) {});
  host::set_macro_number("_testthreadzlev", 0);
  unsetenv("QOR_TEST_FAIL_ALLOCATION");
  ended.set_value();
  watchdog.join();
  EXPECT_EQ(step.status, 1016) << step.dump();
  EXPECT_FALSE(step.inspected);
  EXPECT_EQ(step.count(174, 66), 0) << step.dump();
  int told = 0;
  for (const auto& e : step.log)
    told += e.severity == "ERROR" && e.text == "Out of memory: the step needed more memory than the system could give.";
  EXPECT_EQ(told, 1) << step.dump();
  host::options::reset_to_defaults();
}

// The union levels of a multimember effect over a character and a numeric
// CLASS variable (kept once each in a byte-keyed threaded tree, numbered in
// byte order) are the same whether the levels were found by worker threads
// or on one thread.
TEST(ThreadedLevels, MultimemberUnionEqualsTheSingleThreadOne) {
  host::options::set("CPUCOUNT", "2");
  const std::string csv = make_csv();
  struct Union {
    std::vector<std::string> labels;
    std::vector<std::vector<int32_t>> maps;
    bool operator==(const Union& o) const { return labels == o.labels && maps == o.maps; }
  };
  auto run_union = [&](int threaded) {
    host::set_macro_number("_testthreadzlev", threaded);
    Union u;
    const e2e::StepRun step = e2e::run_setup(
        {{"d.csv", csv}}, "proc pelkanor data=d; class A B / param=glm; effect m = mm(A B); model y = x m;",
        [&](ProcedureContext* context, ParseState*) {
          const DesignSpec* s = context->design->spec;
          for (int32_t i = 0; i < s->effect_count; ++i) {
            const DesignEffect& e = s->effects[i];
            if (e.kind != kEffectMultimember) continue;
            for (int32_t c = 0; c < e.column_count; ++c) u.labels.emplace_back(e.labels[c], static_cast<size_t>(e.label_lengths[c]));
            for (int32_t j = 0; j < e.class_count; ++j) {
              const auto* map = static_cast<const int32_t*>(e.member_table[j]);
              u.maps.emplace_back(map, map + s->classes[e.classes[j]].level_count);
            }
          }
        });
    host::set_macro_number("_testthreadzlev", 0);
    EXPECT_TRUE(step.inspected) << step.dump();
    return u;
  };
  const Union one = run_union(0), many = run_union(1);
  // A: "" (missing, not a level), alpha beta delta eps gamma; B: 0 10 ... 60;
  // the numbers sort before the words.
  const std::vector<std::string> want = {"0", "10", "20", "30", "40", "50", "60", "alpha", "beta", "delta", "eps", "gamma"};
  EXPECT_EQ(one.labels, want);
  ASSERT_EQ(one.maps.size(), 2u);
  EXPECT_EQ(one.maps[0], (std::vector<int32_t>{7, 8, 9, 10, 11}));
  EXPECT_TRUE(one == many);
  host::options::reset_to_defaults();
}

}  // namespace
