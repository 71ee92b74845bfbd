// Address-space limits: whatever a step does when the memory runs out (the
// fit's cross-products, LS-means, effect plots, influence statistics, ROC
// curves, selection), it ends within a minute, either normally or with the
// out-of-memory stop (status 1016) and an ERROR saying so; never a hang, an
// abort or a failure without a message. The limit is set in the child's own
// shell; a run still going after 60 s is killed and counts as a failure.
// An allocation that fails at a chosen point of the host (the test-only
// switch QOR_TEST_FAIL_ALLOCATION) ends the same way, wherever it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_reliability::by_groups_csv;
using qor_reliability::by_groups_program;
using qor_reliability::contains;
using qor_reliability::run_shell;
using qor_reliability::TempDir;
using qor_test::read_file;
using qor_test::write_file;

// Uniform numbers in [0, 1) from a fixed seed (a 64-bit linear
// congruential generator), so that the data are the same everywhere.
struct Uniform {
  uint64_t state;
  double operator()() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

// 40,000 rows: id with 20,000 levels, a binary y that follows x, c with 10
// levels and g with 50 values.
[[maybe_unused]] std::string ids_csv(int rows) {
  std::string csv = "id,y,x,c,g\n";
  Uniform next{12345};
  for (int i = 0; i < rows; ++i) {
    const double x = (next() + next() + next() - 1.5) * 2.0;
    const int y = next() < 1.0 / (1.0 + std::exp(-x)) ? 1 : 0;
    const char c = static_cast<char>('a' + static_cast<int>(next() * 10));
    csv += "L" + std::to_string(i / 2) + "," + std::to_string(y) + "," + std::to_string(x) + "," + c + "," +
           std::to_string(i % 50) + "\n";
  }
  return csv;
}

struct LimitCase {
  const char* name;
  const char* data;  // "ids" (40,000 rows) or "ids2k" (4,000 rows)
  const char* statements;
  int limit_kb;
};

TEST(AddressSpaceLimit, EveryStepEndsWithinAMinuteAndEveryMemoryStopSaysWhy) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  TempDir dir;
  const std::string csv = ids_csv(40000);
  write_file(dir.path + "/ids.csv", csv);
  write_file(dir.path + "/ids2k.csv", csv.substr(0, csv.find("L2000,")));
  const LimitCase cases[] = {
      {"lsmeans", "ids2k", "class c id; model y(event='1')=c x; lsmeans c / diff adjust=tukey cl; oddsratio c;", 120000},
      {"slicefit", "ids", "class c id; model y(event='1')=x c; effectplot slicefit(x=x sliceby=c) / clm;", 120000},
      {"slicefit", "ids", "class c id; model y(event='1')=x c; effectplot slicefit(x=x sliceby=c) / clm;", 250000},
      {"influence", "ids", "class c; model y(event='1')=x c g / influence; output out=oi p=p dfbetas=_all_ h=h;",
       250000},
      {"roc", "ids",
       "class c; model y(event='1')=x c g / outroc=r1 ctable pprob=(0 to 1 by 0.0001); roc; roc 'g' g; roccontrast;",
       220000},
      {"selection", "ids", "class c; model y(event='1')=x c g x*c g*c x*g / selection=stepwise slentry=1 slstay=1;",
       120000},
  };
  int stopped = 0;
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.limit_kb) + " kB");
    write_file(dir.path + "/p.vrel",
               std::string("proc pelkanor data=") + c.data + ";\n  " + c.statements + "\nrun;\n");
    auto r = run_shell(dir.path, "rm -f r.json\n(ulimit -v " + std::to_string(c.limit_kb) +
                                     "; exec timeout -s KILL 60 \"$VREL\" --work . --json r.json p.vrel >/dev/null)");
    ASSERT_TRUE(r.exit_status == 0 || r.exit_status == 1 || r.exit_status == 2)
        << "exit " << r.exit_status << " (137: still running after 60 s; above 128: a signal)\n"
        << r.err;
    const auto report = nlohmann::json::parse(read_file(dir.path + "/r.json"));
    ASSERT_EQ(report["steps"].size(), 1u);
    if (report["steps"][0]["status"] == 1016) {
      ++stopped;
      EXPECT_EQ(r.exit_status, 2);
      EXPECT_TRUE(contains(r.err, "ERROR: Out of memory")) << r.err;
    } else {
      EXPECT_FALSE(contains(r.err, "ERROR")) << r.err;
    }
  }
  // The limits are low enough that some of the steps meet the stop.
  EXPECT_GT(stopped, 0);
#endif
}

// PNG graphs are drawn by a renderer of their own process, whose font and
// drawing libraries end it when memory runs out: under an address-space or
// data-size limit the run ends normally or with an ERROR naming a graph
// file or "Out of memory", never by a signal, and leaves nothing in WORK or
// TMPDIR. A renderer that crashes (the test-only QOR_TEST_RENDERER_CRASH
// names a part of the graph file it ends by SIGSEGV on, each time, the
// second renderer for it too) fails that graph file alone: the other
// graphs, the data set and the second step are made.
// One case a limit, and one for the renderer made to crash (no limit).
struct PngLimit {
  const char* name;
  const char* kind;  // "-v", "-d", or "" for the crash hook
  int kb;
};

class PngUnderALimit : public ::testing::TestWithParam<PngLimit> {};

TEST_P(PngUnderALimit, PngGraphsEndWithAnErrorNeverASignal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  const PngLimit& l = GetParam();
  TempDir dir;
  write_file(dir.path + "/p.vrel",
             "proc pelkanor data=pima plots=all; model diabetic(event='1') = glu bmi ped age / lackfit influence iplots;\n"
             "  roc 'glucose' glu; roc 'gb' glu bmi; roccontrast reference('Model') / estimate e;\n"
             "  output out=o p=p; run;\n"
             "proc pelkanor data=birthwt plots=(effect oddsratio roc calibration); class race;\n"
             "  model low(event='1') = lwt age race / gof clodds=wald; run;\n");
  const std::string setup = "cp " + std::string(QOR_SOURCE_DIR) + "/examples/pima.csv " + QOR_SOURCE_DIR +
                            "/examples/birthwt.csv .\nrm -rf g tmp r.json o.csv o.csv.meta\nmkdir tmp\nexport TMPDIR=$PWD/tmp\n";
  const std::string run = "timeout -s KILL 60 \"$VREL\" --work . -o GRAPHFORMAT=PNG --graphs g "
                          "--json r.json p.vrel >/dev/null";
  auto leftovers = [&dir] {
    std::string names;
    for (const char* folder : {"", "/g", "/tmp"}) {
      if (!std::filesystem::exists(dir.path + folder)) continue;
      for (const auto& e : std::filesystem::directory_iterator(dir.path + folder)) {
        const std::string name = e.path().filename().string();
        if (contains(name, ".tmp") || contains(name, ".old") || std::string(folder) == "/tmp") names += name + " ";
      }
    }
    return names;
  };
  if (*l.kind) {
    auto r = run_shell(dir.path, setup + "(ulimit " + l.kind + " " + std::to_string(l.kb) + "; exec " + run + ")");
    ASSERT_TRUE(r.exit_status == 0 || r.exit_status == 2)
        << "exit " << r.exit_status << " (137: still running after 60 s; above 128: a signal)\n"
        << r.err;
    if (r.exit_status == 2) {
      EXPECT_TRUE(contains(r.err, "ERROR: The graph file \"g/") || contains(r.err, "ERROR: Out of memory")) << r.err;
    } else {
      // A run that ends well has drawn every graph as PNG too.
      size_t svg = 0, png = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir.path + "/g")) {
        svg += e.path().extension() == ".svg";
        png += e.path().extension() == ".png";
      }
      EXPECT_GT(svg, 10u);
      EXPECT_EQ(png, svg);
    }
    EXPECT_EQ(leftovers(), "");
    return;
  }
  auto r = run_shell(dir.path, setup + "QOR_TEST_RENDERER_CRASH=0002- " + run + " 2>err.txt\nstatus=$?\n"
                                       "ls g > graphs.txt\nexit $status");
  EXPECT_EQ(r.exit_status, 2) << r.err;
  const std::string err = read_file(dir.path + "/err.txt"), graphs = read_file(dir.path + "/graphs.txt");
  // One ERROR, for that graph file; its SVG and every other PNG written.
  EXPECT_TRUE(contains(err, "ERROR: The graph file \"g/0002-")) << err;
  EXPECT_TRUE(contains(err, ".png\" could not be written: the renderer ended by signal SIGSEGV (WARNING **: the renderer is "
                            "ended for a test on g/0002-"))
      << err;
  EXPECT_EQ(err.find("ERROR"), err.rfind("ERROR")) << err;
  auto count = [&graphs](const std::string& suffix) {
    size_t n = 0;
    for (size_t at = 0; (at = graphs.find(suffix + "\n", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  const size_t second = graphs.find("0002-");
  ASSERT_NE(second, std::string::npos) << graphs;
  EXPECT_FALSE(contains(graphs, graphs.substr(second, graphs.find(".svg", second) - second) + ".png")) << graphs;
  EXPECT_GT(count(".svg"), 10u);
  EXPECT_EQ(count(".png"), count(".svg") - 1) << graphs;
  EXPECT_TRUE(contains(read_file(dir.path + "/o.csv"), "diabetic"));
  const auto report = nlohmann::json::parse(read_file(dir.path + "/r.json"));
  ASSERT_EQ(report["steps"].size(), 2u);
  EXPECT_EQ(leftovers(), "");
#endif
}


INSTANTIATE_TEST_SUITE_P(Limits, PngUnderALimit,
                         ::testing::Values(PngLimit{"v120MB", "-v", 120 * 1024}, PngLimit{"v130MB", "-v", 130 * 1024},
                                           PngLimit{"v150MB", "-v", 150 * 1024}, PngLimit{"v266MB", "-v", 266 * 1024},
                                           PngLimit{"d20MB", "-d", 20 * 1024}, PngLimit{"d30MB", "-d", 30 * 1024},
                                           PngLimit{"renderer_crash", "", 0}),
                         [](const ::testing::TestParamInfo<PngLimit>& i) { return std::string(i.param.name); });

// The renderer keeps its threads to one malloc arena: each arena of the
// font library's threads reserved 64 MB of address space, and under a limit
// the next thread could not be made, which ends the renderer. The limit
// here is the renderer's own peak address space in an unlimited run with
// one arena (MALLOC_ARENA_MAX=1 in its environment, whatever the renderer
// sets itself; the test-only QOR_TEST_RENDERER_PEAK reports the peak) plus
// 20 MB: the peak was 92, 100 or 108 MB here (one 8 MB thread stack more
// or less, as the font library's threads overlap; vrel's own about 60 MB),
// and a renderer that leaves the arenas as they are (its unlimited peak
// 280 MB) lost graphs, even on a second try, in 24 of 24 runs at 108 to
// 120 MB (drawing at most 2 of 19) and in 4 of 6 at 124 MB (all drawn from
// 132 MB).
// Three runs at the limit each draw every graph, the same bytes as
// unlimited.
TEST(AddressSpaceLimit, TheRendererDrawsEveryGraphAboveItsUnlimitedPeak) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  TempDir dir;
  write_file(dir.path + "/p.vrel",
             "proc pelkanor data=pima plots=all; model diabetic(event='1') = glu bmi ped age / lackfit influence iplots;\n"
             "  roc 'glucose' glu; roc 'gb' glu bmi; roccontrast reference('Model') / estimate e; run;\n"
             "proc pelkanor data=birthwt plots=(effect oddsratio roc calibration); class race;\n"
             "  model low(event='1') = lwt age race / gof clodds=wald; run;\n");
  const std::string run = "timeout -s KILL 60 \"$VREL\" --work . -o GRAPHFORMAT=PNG --graphs ";
  auto unlimited = run_shell(dir.path, "cp " + std::string(QOR_SOURCE_DIR) + "/examples/pima.csv " + QOR_SOURCE_DIR +
                                           "/examples/birthwt.csv .\nMALLOC_ARENA_MAX=1 QOR_TEST_RENDERER_PEAK=$PWD/peak.txt " + run +
                                           "ref p.vrel >/dev/null");
  ASSERT_EQ(unlimited.exit_status, 0) << unlimited.err;
  const std::string peak = read_file(dir.path + "/peak.txt");
  ASSERT_EQ(peak.rfind("VmPeak:", 0), 0u) << peak;
  const long peak_kb = std::atol(peak.c_str() + 7);
  ASSERT_GT(peak_kb, 0) << peak;
  const long limit_kb = peak_kb + 20 * 1024;
  std::vector<std::string> graphs;
  for (const auto& e : std::filesystem::directory_iterator(dir.path + "/ref"))
    if (e.path().extension() == ".png") graphs.push_back(e.path().filename().string());
  ASSERT_EQ(graphs.size(), 19u);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("run " + std::to_string(k + 1) + " at " + std::to_string(limit_kb) + " kB");
    auto r = run_shell(dir.path, "rm -rf g\nunset MALLOC_ARENA_MAX\n(ulimit -v " + std::to_string(limit_kb) + "; exec " + run +
                                     "g p.vrel >/dev/null)");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    for (const std::string& g : graphs) EXPECT_EQ(read_file(dir.path + "/g/" + g), read_file(dir.path + "/ref/" + g)) << g;
  }
#endif
}

// Just below the renderer's need (80 to 100 MB, by 2 MB) the font library
// may fail to open a face and fall back to one without the glyphs, or of
// another style: every PNG written is the unlimited run's, byte for byte,
// and every one missing is named in an ERROR. The graphs hold bold titles,
// regular labels and the odds-ratio plot's italic heading.
TEST(AddressSpaceLimit, EveryPngIsTheUnlimitedOneOrNamedInAnError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  TempDir dir;
  write_file(dir.path + "/p.vrel",
             "proc pelkanor data=birthwt plots(only)=(oddsratio(type=verticalblock) effect roc dpc(type=bubble));\n"
             "  class race smoke;\n  model low(event='1') = lwt age race smoke / clodds=wald;\nrun;\n");
  const std::string run = "timeout -s KILL 300 \"$VREL\" --work . -o GRAPHFORMAT=PNG --graphs ";
  auto unlimited = run_shell(dir.path, "cp " + std::string(QOR_SOURCE_DIR) + "/examples/birthwt.csv .\n" + run +
                                           "ref p.vrel >/dev/null");
  ASSERT_EQ(unlimited.exit_status, 0) << unlimited.err;
  std::vector<std::string> graphs;
  for (const auto& e : std::filesystem::directory_iterator(dir.path + "/ref"))
    if (e.path().extension() == ".png") graphs.push_back(e.path().filename().string());
  ASSERT_GE(graphs.size(), 4u);
  for (int mb = 80; mb <= 100; mb += 2) {
    SCOPED_TRACE(std::to_string(mb) + " MB");
    auto r = run_shell(dir.path, "rm -rf g\n(ulimit -v " + std::to_string(mb * 1024) + "; exec " + run +
                                     "g p.vrel >/dev/null)");
    ASSERT_TRUE(r.exit_status == 0 || r.exit_status == 2) << "exit " << r.exit_status << "\n" << r.err;
    for (const auto& e : std::filesystem::directory_iterator(dir.path + "/g")) {
      if (e.path().extension() != ".png") continue;
      EXPECT_NE(std::find(graphs.begin(), graphs.end(), e.path().filename().string()), graphs.end()) << e.path();
    }
    for (const std::string& g : graphs) {
      if (std::filesystem::exists(dir.path + "/g/" + g)) {
        EXPECT_TRUE(read_file(dir.path + "/g/" + g) == read_file(dir.path + "/ref/" + g)) << g << " differs\n" << r.err;
      } else {
        EXPECT_TRUE(contains(r.err, "ERROR: The graph file \"g/" + g + "\" could not be written: ")) << g << "\n" << r.err;
      }
    }
  }
#endif
}

// 5,000 rows: x1, x2, c1 (5 levels), a binary y2 and an ordered y3 (3
// levels) that follow them; and 1,000 strata of 4 rows with one case each.
[[maybe_unused]] std::string optimizer_csv() {
  std::string csv = "y2,y3,x1,x2,c1\n";
  Uniform next{777};
  for (int i = 0; i < 5000; ++i) {
    const double x1 = (next() + next() + next() - 1.5) * 2.0, x2 = (next() + next() + next() - 1.5) * 2.0;
    const int c1 = 1 + static_cast<int>(next() * 5);
    const double eta = 0.5 * x1 - 0.3 * x2 + 0.2 * c1 - 0.7;
    const int y2 = next() < 1.0 / (1.0 + std::exp(-eta)) ? 1 : 0;
    const double u = std::min(std::max(next(), 1e-12), 1 - 1e-12), latent = eta + std::log(u / (1 - u));
    const int y3 = latent < -0.5 ? 1 : latent < 1.0 ? 2 : 3;
    csv += std::to_string(y2) + "," + std::to_string(y3) + "," + std::to_string(x1) + "," + std::to_string(x2) + "," +
           std::to_string(c1) + "\n";
  }
  return csv;
}

[[maybe_unused]] std::string strata_csv() {
  std::string csv = "st,case,x1,x2,c1\n";
  Uniform next{4242};
  for (int st = 0; st < 1000; ++st) {
    const int chosen = static_cast<int>(next() * 4);
    for (int i = 0; i < 4; ++i) {
      const double x1 = next() * 2 - 1 + (i == chosen ? 0.7 : 0.0), x2 = next() * 2 - 1;
      csv += std::to_string(st) + "," + (i == chosen ? "1," : "0,") + std::to_string(x1) + "," + std::to_string(x2) +
             "," + static_cast<char>('a' + static_cast<int>(next() * 3)) + "\n";
    }
  }
  return csv;
}

// Fits through the optimisation bridge (unequal and partial slopes,
// adjacent-category logits, a conditional fit, a forced NLO fit) under an
// address-space limit far below their need end normally, with the listing
// of a run without the limit: the bridge's linear algebra takes no memory
// the system can refuse for ever, and its results do not depend on the
// limit.
TEST(AddressSpaceLimit, OptimizerFitsEndAndMatchTheUnlimitedListing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  TempDir dir;
  write_file(dir.path + "/s.csv", optimizer_csv());
  write_file(dir.path + "/st.csv", strata_csv());
  const char* programs[] = {
      "proc pelkanor data=s; class c1; model y3 = x1 x2 c1 / unequalslopes=x1; run;",
      "proc pelkanor data=s; model y3 = x1 x2 / unequalslopes; run;",
      "proc pelkanor data=s; model y3 = x1 x2 / unequalslopes equalslopes=x2; run;",
      "proc pelkanor data=s; model y3 = x1 x2 / link=alogit; run;",
      "proc pelkanor data=st; strata st; class c1; model case(event='1') = x1 x2 c1; run;",
      "proc pelkanor data=s; model y2(event='1') = x1 x2 / nlo; run;",
  };
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    write_file(dir.path + "/p.vrel", std::string(program) + "\n");
    auto r = run_shell(dir.path, "\"$VREL\" --work . p.vrel > free.lst || exit 9\n"
                                 "(ulimit -v 200000; exec timeout -s KILL 20 \"$VREL\" --work . p.vrel > limited.lst)");
    EXPECT_EQ(r.exit_status, 0) << "(137: still running after 20 s; 9: the run without a limit failed)\n" << r.err;
    EXPECT_FALSE(contains(r.err, "ERROR")) << r.err;
    const std::string listing = read_file(dir.path + "/free.lst");
    EXPECT_TRUE(contains(listing, "Maximum Likelihood Estimates")) << listing;
    EXPECT_EQ(read_file(dir.path + "/limited.lst"), listing);
  }
#endif
}

// A limit on the address space, even one far above the need, changes no
// byte of the results: the data sets written at full precision (an
// events/trials logit, a probit fit whose information is summed in blocks,
// a Newton-Raphson fit) are the same as without a limit.
TEST(AddressSpaceLimit, ResultsAreTheSameBytesUnderALimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  TempDir dir;
  write_file(dir.path + "/ids2k.csv", ids_csv(4000));
  write_file(dir.path + "/p.vrel",
             "proc pelkanor data=beetles outest=e1; model killed/n=dose; output out=o1 p=p xbeta=xb; run;\n"
             "proc pelkanor data=ids2k outest=e2 covout; class c; model y(event='1')=x c g / link=probit;\n"
             "  output out=o2 p=p h=h; run;\n"
             "proc pelkanor data=ids2k outest=e3; class c; model y(event='1')=x c / technique=newton; run;\n");
  auto r = run_shell(dir.path, "cp " + std::string(QOR_SOURCE_DIR) +
                                   "/examples/beetles.csv .\n"
                                   "\"$VREL\" --work . p.vrel >/dev/null || exit 9\n"
                                   "mkdir free && cp e1.csv e2.csv e3.csv o1.csv o2.csv free/\n"
                                   "(ulimit -v 8000000; exec \"$VREL\" --work . p.vrel >/dev/null)");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const char* name : {"e1.csv", "e2.csv", "e3.csv", "o1.csv", "o2.csv"}) {
    SCOPED_TRACE(name);
    const std::string limited = read_file(dir.path + "/" + name);
    EXPECT_GT(limited.size(), 100u);
    EXPECT_EQ(limited, read_file(dir.path + "/free/" + name));
  }
#endif
}

// Memory refused at one point of the host: while an output data set's text
// is written (the earlier pair stays), on a thread of the chunked CSV
// reader, on a pool's worker, and while the host is set up; or part way
// through the module's work on a pool's worker: converting records, or a
// chunk of the likelihood pass (more chunks than workers, so a chunk that
// kept its slot would leave the next one waiting for ever). A step ends
// with the out-of-memory stop, its ERROR, exit 2 and every report written;
// the set-up with a "vrel:" line and exit 3. Nothing is left behind.
TEST(OutOfMemory, AnAllocationRefusedAnywhereInTheHostEndsWithTheMessage) {
  TempDir dir;
  // 18 MB of two columns reach the chunked reader; 20,000 rows the
  // threaded records of the pool's workers.
  std::string block;
  for (int i = 0; i < 1000; ++i) block += std::to_string(i % 2) + "," + std::to_string(i % 97) + ".5\n";
  std::string huge = "y,x\n";
  while (huge.size() < (size_t{18} << 20)) huge += block;
  write_file(dir.path + "/huge.csv", huge);
  write_file(dir.path + "/many.csv", huge.substr(0, huge.find('\n', 20000 * 7)) + "\n");
  // 65,536 rows: four chunks of the likelihood pass.
  size_t end = 0;
  for (int i = 0; i <= 65536; ++i) end = huge.find('\n', end) + 1;
  write_file(dir.path + "/big.csv", huge.substr(0, end));
  struct Case {
    const char* point;
    const char* data;
    const char* options;
    int exit_status;
    const char* message;
  } cases[] = {
      {"writer", "many", "", 2,
       "ERROR: Out of memory: the text of file ./o.csv could not be made. Data set WORK.O was not written; the previous "
       "one, if any, is unchanged."},
      {"reader", "huge", "", 2, "ERROR: Out of memory: the step needed more memory than the system could give."},
      {"worker", "many", "-o THREADS=YES -o CPUCOUNT=4", 2,
       "ERROR: Out of memory: the step needed more memory than the system could give."},
      {"worker-records", "many", "-o THREADS=YES -o CPUCOUNT=4", 2,
       "ERROR: Out of memory: the step needed more memory than the system could give."},
      {"worker-fit", "big", "-o THREADS=YES -o CPUCOUNT=2", 2,
       "ERROR: Out of memory: the step needed more memory than the system could give."},
      {"start-up", "many", "", 3, "vrel: Out of memory: the host could not be set up."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    if (std::string(c.point) == "reader" && std::thread::hardware_concurrency() < 2) continue;  // read serially
    write_file(dir.path + "/p.vrel", std::string("proc pelkanor data=") + c.data +
                                         ";\n  model y(event='1') = x;\n  output out=o p=p;\nrun;\n");
    auto r = run_shell(dir.path, "rm -f r.json r.log; echo previous > o.csv; echo previous > o.csv.meta\n"
                                 "QOR_TEST_FAIL_ALLOCATION=" + std::string(c.point) + " timeout -s KILL 60 \"$VREL\" --work . " +
                                     c.options + " --json r.json --log r.log p.vrel >/dev/null");
    EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(read_file(dir.path + "/o.csv"), "previous\n");
    EXPECT_EQ(read_file(dir.path + "/o.csv.meta"), "previous\n");
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
      EXPECT_FALSE(contains(e.path().filename().string(), ".tmp") || contains(e.path().filename().string(), ".old"))
          << e.path();
    if (c.exit_status == 3) {
      EXPECT_FALSE(std::filesystem::exists(dir.path + "/r.json"));
      continue;
    }
    const auto report = nlohmann::json::parse(read_file(dir.path + "/r.json"));
    ASSERT_EQ(report["steps"].size(), 1u);
    EXPECT_EQ(report["steps"][0]["status"], 1016);
    EXPECT_TRUE(contains(read_file(dir.path + "/r.log"), c.message)) << read_file(dir.path + "/r.log");
  }
}

// A post-fitting statement whose simulated adjustment runs out of memory
// is refused alone, and its ERROR names what was asked for (the simulated
// maxima), not the size of another of its arrays.
TEST(OutOfMemory, ASimulatedAdjustmentNamesWhatItAskedFor) {
  TempDir dir;
  write_file(dir.path + "/d.csv", qor_reliability::logistic_csv(3, 10));
  write_file(dir.path + "/p.vrel", "proc pelkanor data=d;\n  class g;\n  model y(event='1') = g x;\n"
                                   "  lsmeans g / diff adjust=simulate(nsamp=1000) seed=1;\nrun;\n");
  auto r = run_shell(dir.path, "QOR_TEST_FAIL_ALLOCATION=adjust-simulate \"$VREL\" --work . p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "ADJUST=SIMULATE is out of memory: its 1000 simulated maxima need 8000 bytes")) << r.err;
  EXPECT_FALSE(contains(r.err, "covariance")) << r.err;
}

// Memory that runs out anywhere from a point of a run of many log lines
// on, once, twice or three times at every size asked for next (the log's
// lists and counts growing, the out-of-memory ERROR itself, the step's
// own memory, what follows it): the run ends with "Out of memory" on
// standard error and exit 2, the previous o whole and no temporary left
// (the --log file's neither); never an abort, a write past a list (the
// sanitizers' report) or a failure without a message. The points are
// spread over the run by its count of requests.
TEST(OutOfMemory, RequestsRefusedFromAnyPointOnEndWithTheMessage) {
  TempDir dir;
  write_file(dir.path + "/by.csv", by_groups_csv(400));
  write_file(dir.path + "/p.vrel", by_groups_program("by"));
  // The sanitizer runtime would refuse to start behind a preloaded library.
  // Where every request of a size is refused from some point on, the
  // out-of-memory stop can also be met while the step closes its files, and
  // the run then ends without releasing the pools of the step it was in: the
  // leak check would report those blocks at exit. What is checked here is how
  // the run ends, what it says and what it leaves; the heap checks stay on.
  const std::string asan = "export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0\n";
  const std::string run = "LD_PRELOAD=" QOR_FAILNEW_SHIM " timeout -s KILL 60 \"$VREL\" -o THREADS=NO --work . --log r.log "
                          "p.vrel >/dev/null";
  auto counted = run_shell(dir.path, asan + "QOR_SHIM_COUNT_TO=count.txt " + run);
  ASSERT_EQ(counted.exit_status, 0) << counted.err;
  const long long requests = std::atoll(read_file(dir.path + "/count.txt").c_str());
  ASSERT_GT(requests, 10000);
  for (int eighth = 1; eighth <= 7; eighth += 2)
    for (int count = 1; count <= 3; ++count) {
      const long long after = requests * eighth / 8;
      SCOPED_TRACE("refused from request " + std::to_string(after) + ", " + std::to_string(count) + " time(s) a size");
      auto r = run_shell(dir.path, asan + "echo previous > o.csv; echo previous > o.csv.meta\nQOR_SHIM_FAIL_AFTER=" +
                                       std::to_string(after) + " QOR_SHIM_FAIL_COUNT=" + std::to_string(count) + " " + run +
                                       "\nstatus=$?\nls > after.ls\nexit $status");
      const std::string tail = r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
      EXPECT_EQ(r.exit_status, 2) << tail;
      EXPECT_TRUE(contains(r.err, "ERROR: Out of memory")) << tail;
      EXPECT_FALSE(contains(r.err, "Sanitizer") || contains(r.err, "runtime error")) << r.err;
      EXPECT_EQ(read_file(dir.path + "/o.csv"), "previous\n");
      EXPECT_FALSE(contains(read_file(dir.path + "/after.ls"), "tmp")) << read_file(dir.path + "/after.ls");
    }
}

// Many log lines under address-space limits that stop the step part way
// through its BY groups, or not: each run ends whole (every group's lines
// and the data set's NOTE) or with the out-of-memory ERROR and exit 2, the
// previous o whole; never a signal and never exit 2 without the ERROR.
TEST(AddressSpaceLimit, ManyLogLinesEndWholeOrWithTheMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  TempDir dir;
  write_file(dir.path + "/by.csv", by_groups_csv(20000));
  write_file(dir.path + "/p.vrel", by_groups_program("by"));
  int stopped = 0;
  for (int mb = 52; mb <= 80; mb += 4) {
    SCOPED_TRACE(std::to_string(mb) + " MB");
    auto r = run_shell(dir.path, "echo previous > o.csv; echo previous > o.csv.meta\n(ulimit -v " +
                                     std::to_string(mb * 1024) + "; exec timeout -s KILL 60 \"$VREL\" --work . p.vrel >/dev/null)");
    const std::string tail = r.err.substr(r.err.size() > 1000 ? r.err.size() - 1000 : 0);
    if (r.exit_status == 0) {
      EXPECT_FALSE(contains(r.err, "ERROR")) << tail;
      EXPECT_TRUE(contains(r.err, "-- BY group g=19999 --") &&
                  contains(r.err, "NOTE: The data set WORK.O has 80000 observations and 5 variables."))
          << tail;
      continue;
    }
    ++stopped;
    EXPECT_EQ(r.exit_status, 2) << tail;
    EXPECT_TRUE(contains(r.err, "ERROR: Out of memory")) << tail;
    EXPECT_EQ(read_file(dir.path + "/o.csv"), "previous\n");
  }
  EXPECT_GT(stopped, 0);
#endif
}

}  // namespace
