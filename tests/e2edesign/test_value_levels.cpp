// Numeric CLASS values mapped to their levels by value: every row still gets
// the level its formatted text names. Values that share a text (1 and
// 1.00000000001 under the default width, 0.01 and 0.04 under format 3.1,
// -0 and 0), every ORDER=, reference levels moved last, a character
// variable, missing values with and without MISSING, and levels found on
// one thread or by the worker threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ext/random.h"
#include "module/model/design_records.h"
#include "module/model/design_row.h"
#include "tests/e2edesign/e2e_support.h"

namespace {

std::string trimmed(const char* text, int32_t width) {
  std::string t(text, static_cast<size_t>(width));
  t.erase(t.find_last_not_of(' ') + 1);
  return t.erase(0, t.find_first_not_of(' ') == std::string::npos ? t.size() : t.find_first_not_of(' '));
}

const DesignVariable* find_class(const DesignSpec* s, const std::string& name, int32_t* index) {
  for (int32_t i = 0; i < s->class_count; ++i)
    if (e2e::variable_name(s->classes[i]) == name) {
      *index = i;
      return &s->classes[i];
    }
  return nullptr;
}

std::vector<std::string> level_list(const DesignVariable& v) {
  std::vector<std::string> out;
  for (int32_t l = 0; l < v.level_count; ++l) out.push_back(trimmed(v.level_texts[l], v.formatted_width));
  return out;
}

// The text of the level each row was mapped to ("" for none), and the
// row's flags.
struct Mapped {
  std::vector<std::vector<std::string>> texts;  // per variable asked for
  std::vector<int32_t> flags;
};

Mapped map_rows(DesignObject* d, const std::vector<std::string>& names) {
  Mapped out;
  out.texts.resize(names.size());
  d->start_callback(d);
  while (d->next_callback(d)) {
    out.flags.push_back(map_observation_levels(d, nullptr, nullptr, nullptr));
    for (size_t k = 0; k < names.size(); ++k) {
      int32_t j = -1;
      const DesignVariable* v = find_class(d->spec, names[k], &j);
      const int32_t level = v != nullptr ? d->level_indexes[j] : -1;
      out.texts[k].push_back(level >= 0 && level < v->level_count ? trimmed(v->level_texts[level], v->formatted_width)
                                                                  : "");
    }
  }
  return out;
}

// G: plain numbers (the default width of 12), with -0 before 0 and 1 before
// 1.00000000001 ("1" at that width); H: format 3.1, where 0.01 and 0.04
// both show as 0.0 and 0.06 and 0.1 as 0.1; C: character.
// W: weights whose values are values of G's levels.
const char* kCsv =
    "y,x,G,H,C,W\n"
    "1,1,1,0.04,b,2\n0,2,-0,0.01,a,1\n1,3,1.00000000001,0.06,b,2\n0,1,0,0.01,a,1\n1,2,2,0.04,c,1\n"
    "0,3,2,0.1,a,1\n1,2,2,0.06,b,2\n0,1,2,0.04,c,2\n1,2,0,0.01,a,1\n0,3,-1,0.04,b,2\n";
const std::vector<std::string> kG = {"1", "0", "1", "0", "2", "2", "2", "2", "0", "-1"};
const std::vector<std::string> kH = {"0.0", "0.0", "0.1", "0.0", "0.0", "0.1", "0.1", "0.0", "0.0", "0.0"};
const std::vector<std::string> kC = {"b", "a", "b", "a", "c", "a", "b", "c", "a", "b"};
const std::vector<std::string> kY = {"1", "0", "1", "0", "1", "0", "1", "0", "1", "0"};

TEST(ValueLevels, EveryRowGetsTheLevelItsTextNames) {
  struct Case {
    const char* classes;
    std::vector<std::string> g_levels;
    bool numbers_only = false;  // G and y alone: no text is read where the values tell the levels
  };
  // G's counts: 2 four times, 0 three, 1 twice, -1 once; first seen 1, 0,
  // 2, -1. Numbers without a format are in formatted order by value.
  const Case cases[] = {
      {"class G H C;", {"-1", "0", "1", "2"}},
      {"class G(order=internal) H C;", {"-1", "0", "1", "2"}},
      {"class G(order=formatted) H C;", {"-1", "0", "1", "2"}},
      {"class G(order=data) H C;", {"1", "0", "2", "-1"}},
      {"class G(order=freq) H C;", {"2", "0", "1", "-1"}},
      {"class G(descending) H C;", {"2", "1", "0", "-1"}},
      // Less than full rank: the reference level (first here) goes last.
      {"class G(ref=first) H C / param=glm;", {"0", "1", "2", "-1"}},
      {"class G;", {"-1", "0", "1", "2"}, true},
      {"class G(order=freq);", {"2", "0", "1", "-1"}, true},
  };
  for (const int threaded : {0, 1}) {
    for (const Case& c : cases) {
      host::set_macro_number("_testthreadzlev", threaded);
      const std::string step =
          std::string("proc pelkanor data=d; ") + c.classes + (c.numbers_only ? " weight W; model y = x G;" : " model y = x G H C;");
      const e2e::StepRun run = e2e::run_setup(
          {{"d.csv", kCsv}, {"d.csv.meta", "var.H.format=3.1\n"}}, step, [&](ProcedureContext* context, ParseState*) {
            DesignObject* d = context->design;
            int32_t j = -1;
            const DesignVariable* g = find_class(d->spec, "G", &j);
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(level_list(*g), c.g_levels) << c.classes;
            if (c.numbers_only) {
              const Mapped m = map_rows(d, {"G", "y"});
              EXPECT_EQ(m.texts[0], kG) << c.classes << " threaded " << threaded;
              EXPECT_EQ(m.texts[1], kY) << c.classes << " threaded " << threaded;
              EXPECT_EQ(m.flags, std::vector<int32_t>(10, 0)) << c.classes;
              return;
            }
            const DesignVariable* h = find_class(d->spec, "H", &j);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(level_list(*h), (std::vector<std::string>{"0.0", "0.1"})) << c.classes;
            const Mapped m = map_rows(d, {"G", "H", "C", "y"});
            EXPECT_EQ(m.texts[0], kG) << c.classes << " threaded " << threaded;
            EXPECT_EQ(m.texts[1], kH) << c.classes << " threaded " << threaded;
            EXPECT_EQ(m.texts[2], kC) << c.classes << " threaded " << threaded;
            EXPECT_EQ(m.texts[3], kY) << c.classes << " threaded " << threaded;
            EXPECT_EQ(m.flags, std::vector<int32_t>(10, 0)) << c.classes;
          });
      EXPECT_TRUE(run.inspected) << c.classes << run.dump();
    }
  }
  host::set_macro_number("_testthreadzlev", 0);
}

// Missing CLASS values: without MISSING they have no level (the row is
// flagged: an explanatory value missing, not a level, a used value
// missing); with it . .A and ._ are levels of their own, and each row maps
// to its own.
TEST(ValueLevels, MissingValuesMapToTheirOwnLevelsOnlyWithMissing) {
  const char* csv = "y,x,G\n1,1,1\n1,2,.\n1,3,.A\n0,1,._\n1,2,2\n0,3,.A\n0,1,1\n0,2,.\n";
  const std::vector<std::string> texts = {"1", ".", "A", "_", "2", "A", "1", "."};
  for (const bool with_missing : {false, true}) {
    const std::string step =
        std::string("proc pelkanor data=d; class G") + (with_missing ? " / missing" : "") + "; model y = x G;";
    const e2e::StepRun run = e2e::run_setup({{"d.csv", csv}}, step, [&](ProcedureContext* context, ParseState*) {
      DesignObject* d = context->design;
      int32_t j = -1;
      const DesignVariable* g = find_class(d->spec, "G", &j);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->level_count, with_missing ? 5 : 2);
      const Mapped m = map_rows(d, {"G"});
      ASSERT_EQ(m.flags.size(), texts.size());
      for (size_t r = 0; r < texts.size(); ++r) {
        const bool present = texts[r] == "1" || texts[r] == "2";
        EXPECT_EQ(m.texts[0][r], present || with_missing ? texts[r] : "") << "row " << r << " missing " << with_missing;
        EXPECT_EQ(m.flags[r], present || with_missing ? 0 : 0x2A) << "row " << r << " missing " << with_missing;
      }
    });
    EXPECT_TRUE(run.inspected) << run.dump();
  }
}

}  // namespace
