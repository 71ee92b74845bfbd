// End-to-end tests of what the MODEL order decides in effect selection and
// of the NOTEs that say so: candidates whose score tests tie at entry (the
// one written first enters, and the predictions of an empty cell follow the
// model it makes), and an effect that forward selection keeps with 0 DF.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/programs/selection_checks.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;
namespace fs = std::filesystem;

namespace {

// Runs a program of tests/programs in a fresh WORK holding copies of the
// given data sets of tests/programs/data; the output data sets are read
// before the directory goes.
struct TempRun {
  Report report;
  std::vector<qor_test::CsvData> outputs;
};

TempRun run_in_temp(const std::string& program, const std::vector<std::string>& data,
                const std::vector<std::string>& outputs, const std::string& extra_name = "",
                const std::string& extra_content = "") {
  const std::string root = QOR_SOURCE_DIR;
  const std::string work = qor_test::make_temp_dir();
  for (const std::string& name : data) fs::copy_file(root + "/tests/programs/data/" + name, work + "/" + name);
  if (!extra_name.empty()) qor_test::write_file(work + "/" + extra_name, extra_content);
  TempRun r;
  r.report = run_with_report(root + "/tests/programs/" + program, work, work + "/report.json");
  for (const std::string& name : outputs) {
    const std::string path = work + "/" + name + ".csv";
    r.outputs.push_back(fs::exists(path) ? qor_test::read_csv(path) : qor_test::CsvData{});
  }
  fs::remove_all(work);
  return r;
}

// The log lines of one message in one program step.
std::vector<std::string> messages_in_step(const Report& r, int number, int step) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < r.json["log"].size(); ++i) {
    const qor_json::Value& line = r.json["log"][i];
    if (line["catalogue"].number == 372 && line["number"].number == number && line["step"].number == step)
      texts.push_back(line["text"].text);
  }
  return texts;
}

// The fields of the output row with id `id`; empty when absent.
std::vector<std::string> row_of(const qor_test::CsvData& data, const std::string& id) {
  const int at = data.column("id");
  for (const auto& row : data.rows)
    if (at >= 0 && static_cast<size_t>(at) < row.size() && row[static_cast<size_t>(at)] == id) return row;
  return {};
}

// Predicted probabilities of tests/reference/selection_entry_tie_reference.out
// for id 1 (histol=h2 x instit=i2, the empty cell) and id 2 (h1 x i1), by
// the model the selection chose. Binary rows hold P(rel_e=1) only.
struct Prediction {
  double id1[4];
  double id2[4];
};
// ## cumulative y ~ agey + i1 + h1 (polr)
constexpr Prediction kCumulativeHistol = {
    {0.219204817741, 0.254851911437, 0.325733608679, 0.200209662142},
    {0.369426918352, 0.283462383164, 0.240001429703, 0.107109268781}};
// ## cumulative y ~ agey + i1 + h1i1 (polr)
constexpr Prediction kCumulativeInteraction = {
    {0.214340714807, 0.252578586956, 0.328244005982, 0.204836692255},
    {0.369426919212, 0.283462382887, 0.240001429446, 0.107109268454}};
// ## binary rel_e ~ agey + h1 + i1 and rel_e ~ agey + h1 + h1i1 (glm)
constexpr Prediction kBinaryInstit = {{0.293941950079}, {0.108130690457}};
constexpr Prediction kBinaryInteraction = {{0.279824970363}, {0.108130690457}};
// ## glogit y ~ agey + i1 + h1 and y ~ agey + i1 + h1i1 (multinom)
constexpr Prediction kGlogitHistol = {
    {0.305566158269, 0.195116379770, 0.226637857646, 0.272679604315},
    {0.356270094637, 0.286146581176, 0.245829884623, 0.111753439564}};
constexpr Prediction kGlogitInteraction = {
    {0.304035322331, 0.175459045240, 0.253840784550, 0.266664847879},
    {0.356270099111, 0.286146574106, 0.245829884744, 0.111753442040}};

struct TieCase {
  const char* what;
  const char* entered;      // the effect column of the tied step's summary row
  const char* note;         // the NOTE of that step
  const Prediction* model;  // R's fit of the chosen model
  bool empty_cell_missing;  // the empty cell is not predicted (.A)
  bool binary;
};

// Steps of selection_entry_tie.vrel, in order.
const TieCase kTieCases[] = {
    {"cumulative, histol first, NONE", "histol",
     "Effects histol and histol*instit tie (score chi-square 0.0300576); histol, written first, enters.",
     &kCumulativeHistol, false, false},
    {"cumulative, interaction first, NONE", "histol*instit",
     "Effects histol*instit and histol tie (score chi-square 0.0300576); histol*instit, written first, enters.",
     &kCumulativeInteraction, false, false},
    {"cumulative, histol first, MULTIPLE", "histol",
     "Effects histol and histol*instit tie (score chi-square 0.0300576); histol, written first, enters.",
     &kCumulativeHistol, false, false},
    {"cumulative, interaction first, MULTIPLE", "<= histol*instit",
     "Effects histol*instit and histol tie (score chi-square 0.0300576); histol*instit, written first, enters.",
     &kCumulativeHistol, true, false},
    {"cumulative, interaction first, STEPWISE", "histol*instit",
     "Effects histol*instit and histol tie (score chi-square 0.0300576); histol*instit, written first, enters.",
     &kCumulativeInteraction, false, false},
    {"binary, instit first", "instit",
     "Effects instit and histol*instit tie (score chi-square 0.0363353); instit, written first, enters.",
     &kBinaryInstit, false, true},
    {"binary, interaction first", "histol*instit",
     "Effects histol*instit and instit tie (score chi-square 0.0363353); histol*instit, written first, enters.",
     &kBinaryInteraction, false, true},
    {"glogit, histol first", "histol",
     "Effects histol and histol*instit tie (score chi-square 0.758209); histol, written first, enters.",
     &kGlogitHistol, false, false},
    {"glogit, interaction first", "histol*instit",
     "Effects histol*instit and histol tie (score chi-square 0.758209); histol*instit, written first, enters.",
     &kGlogitInteraction, false, false},
};

}  // namespace

TEST(SelectionEntryTies, TheEffectWrittenFirstEntersAndTheStepSaysSo) {
  const std::vector<std::string> outputs = {"tie1", "tie2", "tie3", "tie4", "tie5", "tie6", "tie7", "tie8", "tie9"};
  const TempRun run = run_in_temp("selection_entry_tie.vrel", {"nwt_tie.csv"}, outputs);
  const Report& r = run.report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  ASSERT_EQ(r.json["steps"].size(), std::size(kTieCases)) << r.log;
  for (size_t s = 0; s < std::size(kTieCases); ++s) {
    const TieCase& c = kTieCases[s];
    const int step = static_cast<int>(s);
    // The tie is at the last entry: agey and one of instit/histol come first.
    const auto summaries = in_step(r, "ModelBuildingSummary", step);
    ASSERT_EQ(summaries.size(), 1u) << c.what;
    const qor_json::Value& summary = *summaries[0];
    ASSERT_EQ(summary["rows"].size(), 3u) << c.what;
    EXPECT_EQ(text(summary, 2, "EffectEntered"), c.entered) << c.what;
    // One NOTE, at that step (catalogue path "Step 3").
    const auto notes = messages_in_step(r, 4930, step);
    ASSERT_EQ(notes.size(), 1u) << c.what << "\n" << r.log;
    EXPECT_EQ(notes[0], c.note) << c.what;
    // Every effect that ends with 0 DF in the final joint tests is named:
    // only in the MULTIPLE run that enters histol with the interaction,
    // where instit, histol*instit and histol end at 0 DF (the parameter set
    // to 0 is histol's; instit's is estimated). Where the joint tests are
    // printed, the NOTEs name exactly their 0-DF rows.
    std::vector<std::string> named;
    for (const std::string& note : messages_in_step(r, 4931, step)) {
      const std::string head = "Effect ", tail = " stays in the model selected by FORWARD, but its joint test has 0 DF";
      ASSERT_EQ(note.rfind(head, 0), 0u) << note;
      const size_t end = note.find(tail);
      ASSERT_NE(end, std::string::npos) << note;
      named.push_back(note.substr(head.size(), end - head.size()));
    }
    const std::vector<std::string> expected =
        c.empty_cell_missing ? std::vector<std::string>{"instit", "histol*instit", "histol"} : std::vector<std::string>{};
    EXPECT_EQ(named, expected) << c.what << "\n" << r.log;
    if (const auto joint = in_step(r, "ModelANOVA", step); !joint.empty()) {
      std::vector<std::string> zero_df;
      for (size_t i = 0; i < (*joint.back())["rows"].size(); ++i)
        if (number(*joint.back(), i, "DF") == 0) zero_df.push_back(text(*joint.back(), i, "Effect"));
      EXPECT_EQ(named, zero_df) << c.what;
    }

    const qor_test::CsvData& out = run.outputs[s];
    const std::vector<std::string> id1 = row_of(out, "1"), id2 = row_of(out, "2");
    ASSERT_FALSE(id1.empty()) << c.what;
    ASSERT_FALSE(id2.empty()) << c.what;
    const std::vector<std::string> columns =
        c.binary ? std::vector<std::string>{"IP_1"} : std::vector<std::string>{"IP_1", "IP_2", "IP_3", "IP_4"};
    for (size_t k = 0; k < columns.size(); ++k) {
      const int at = out.column(columns[k]);
      ASSERT_GE(at, 0) << c.what << " " << columns[k];
      const std::string what = std::string(c.what) + " " + columns[k];
      const std::string& empty_cell = id1[static_cast<size_t>(at)];
      if (c.empty_cell_missing) EXPECT_EQ(empty_cell, ".A") << what;
      else expect_close(std::stod(empty_cell), c.model->id1[k], what + " id 1", 1e-6);
      expect_close(std::stod(id2[static_cast<size_t>(at)]), c.model->id2[k], what + " id 2", 1e-6);
    }
  }
  // The tied binary statistics are R's score test of either column
  // (## binary score chi-square at step 3: i1 0.036335297691 h1i1 0.036335297691).
  for (int step : {5, 6}) {
    const qor_json::Value& summary = *in_step(r, "ModelBuildingSummary", step)[0];
    expect_close(number(summary, 2, "ScoreChiSq"), 0.036335297691, "binary step " + std::to_string(step), 1e-6);
  }
}

// Ties that rounding could decide (selection_span_ties.vrel; data and R
// values: tests/reference/selection_span_tie_reference.R). native and
// native*gender add the same column once gender is in: under every coding
// and GCONV= the one written first enters and the NOTE names the tie, with
// R's score statistic of native (14.0129153872; the default GCONV= leaves
// the fit 6e-6 short of it). A near duplicate of yrc with a smaller
// statistic does not tie: yrc, written after it, enters without a NOTE.
// BACKWARD: a and b have equal Wald statistics up to rounding; the one
// written first is removed first.
TEST(SelectionEntryTies, CandidatesAddingTheSameSpaceTieUnderEveryCodingAndGconv) {
  const Report r = run_in_temp("selection_span_ties.vrel", {"gss_tie.csv", "sym_removal.csv"}, {}).report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  ASSERT_EQ(r.json["steps"].size(), 9u) << r.log;
  const char* runs[] = {"REF", "REF GCONV=1e-12", "EFFECT", "EFFECT GCONV=1e-12", "GLM", "GLM GCONV=1e-12"};
  for (int step = 0; step < 6; ++step) {
    const std::string what = runs[step];
    const auto summaries = in_step(r, "ModelBuildingSummary", step);
    ASSERT_EQ(summaries.size(), 1u) << what;
    const qor_json::Value& summary = *summaries[0];
    ASSERT_EQ(summary["rows"].size(), 3u) << what;
    EXPECT_EQ(text(summary, 1, "EffectEntered"), "<= native*gender") << what;
    expect_close(number(summary, 1, "ScoreChiSq"), 14.0129153872, what, step % 2 == 1 ? 1e-8 : 1e-5);
    const auto notes = messages_in_step(r, 4930, step);
    ASSERT_EQ(notes.size(), 1u) << what << "\n" << r.log;
    EXPECT_EQ(notes[0].rfind("Effects native*gender and native tie (score chi-square 14.01", 0), 0u) << notes[0];
    EXPECT_NE(notes[0].find("native*gender, written first, enters."), std::string::npos) << notes[0];
  }
  const qor_json::Value& near = *in_step(r, "ModelBuildingSummary", 6)[0];
  EXPECT_EQ(text(near, 0, "EffectEntered"), "yrc");
  expect_close(number(near, 0, "ScoreChiSq"), 1.1694993274, "yrc", 1e-5);
  EXPECT_TRUE(messages_in_step(r, 4930, 6).empty()) << r.log;
  for (int step : {7, 8}) {
    const qor_json::Value& summary = *in_step(r, "ModelBuildingSummary", step)[0];
    EXPECT_EQ(text(summary, 0, "EffectRemoved"), step == 7 ? "a" : "b") << r.log;
  }
}

// R: tests/reference/selection_forward_zero_df_reference.R (orig DF = rank
// difference 0 under both codings; hp Wald 8.25775611286 of the full fit).
TEST(SelectionForwardZeroDf, AnEffectKeptWithoutDegreesOfFreedomIsNotedOncePerStep) {
  const std::string root = QOR_SOURCE_DIR;
  const std::string source = qor_test::read_file(root + "/tests/programs/data/cars2.csv");
  // cars2 twice, as BY groups grp=1 and grp=2.
  std::string twice = "grp," + source.substr(0, source.find('\n') + 1);
  const std::string body = source.substr(source.find('\n') + 1);
  for (const char* g : {"1", "2"}) {
    size_t at = 0;
    while (at < body.size()) {
      const size_t end = body.find('\n', at);
      const std::string line = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!line.empty()) twice += std::string(g) + "," + line + "\n";
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  const TempRun run = run_in_temp("selection_forward_zero_df.vrel", {"cars2.csv"}, {}, "cars2_twice.csv", twice);
  const Report& r = run.report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  ASSERT_EQ(r.json["steps"].size(), 4u) << r.log;
  const std::string note =
      "Effect orig stays in the model selected by FORWARD, but its joint test has 0 DF: the other effects of the "
      "model span the hypothesis it tests.";
  for (int step = 0; step < 4; ++step) {
    const std::string what = "step " + std::to_string(step);
    // Every effect entered (two of them forced in the last step), orig with
    // 0 DF in the final joint tests.
    const auto summaries = in_step(r, "ModelBuildingSummary", step);
    ASSERT_FALSE(summaries.empty()) << what;
    EXPECT_EQ((*summaries[0])["rows"].size(), step == 3 ? 2u : 4u) << what;
    const auto joint = in_step(r, "ModelANOVA", step);
    ASSERT_FALSE(joint.empty()) << what;
    const qor_json::Value& t = *joint.front();
    const int orig = find_row(t, "Effect", "orig");
    ASSERT_GE(orig, 0) << what;
    EXPECT_EQ(number(t, static_cast<size_t>(orig), "DF"), 0) << what;
    const int hp = find_row(t, "Effect", "hp");
    ASSERT_GE(hp, 0) << what;
    expect_close(number(t, static_cast<size_t>(hp), "WaldChiSq"), 8.25775611286, what + " hp", 1e-6);
    // One NOTE per step, also over the two BY groups, and also for the orig
    // forced in with 0 DF from the start.
    const auto notes = messages_in_step(r, 4931, step);
    ASSERT_EQ(notes.size(), 1u) << what << "\n" << r.log;
    EXPECT_EQ(notes[0], note) << what;
  }
  EXPECT_EQ(in_step(r, "ModelANOVA", 2).size(), 2u) << "both BY groups are fitted";
}
