// The PNG renderer (vrelpng, a child process of vrel): none outlives the
// run, however it ends (the test process is the subreaper of the run, so
// that a renderer left behind becomes its child and is seen); a graph whose
// renderer ended is drawn again in a new renderer, one that timed out is
// not, and two graphs in a row lost give up the renderer for the run; the
// ERROR quotes the renderer's last message without a process number or a
// time, cut at a character's boundary; and the time limit is the system
// option GRAPHWAIT=. The renderer's test-only hooks (QOR_TEST_RENDERER_*)
// end or stop it on a chosen graph, so no timing decides what is drawn: a
// time limit is generous for every graph but the one stopped. A graph whose
// texts the fonts at hand cannot draw as asked is refused and named.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_reliability::contains;
using qor_reliability::run_shell;
using qor_reliability::TempDir;
using qor_test::read_file;
using qor_test::write_file;

// Four graphs of one step (0001-ORPlot, 0002-ROCCurve, 0003-LeveragePlots,
// 0004-EffectPlot).
const char* kGraphs = "proc pelkanor data=beetles plots=(oddsratio roc effect leverage);\n  model killed/n = dose;\nrun;\n";

std::string setup() { return "cp " + std::string(QOR_SOURCE_DIR) + "/examples/beetles.csv .\n"; }

// The graph files of the folder, in order.
std::string graph_files(const std::string& dir) {
  std::vector<std::string> names;
  if (std::filesystem::exists(dir))
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& n : names) all += n + " ";
  return all;
}

// The ERROR lines of a run's standard error, from their "ERROR", in order.
std::vector<std::string> error_lines(const std::string& err) {
  std::vector<std::string> errors;
  for (size_t at = 0; (at = err.find("ERROR", at)) != std::string::npos; ++at)
    errors.push_back(err.substr(at, err.find('\n', at) - at));
  return errors;
}

const std::string kAllDrawn =
    "0001-ORPlot.png 0001-ORPlot.svg 0002-ROCCurve.png 0002-ROCCurve.svg 0003-LeveragePlots.png 0003-LeveragePlots.svg "
    "0004-EffectPlot.png 0004-EffectPlot.svg ";

// The children of this process (number, state), zombies among them. Other
// processes of the machine come and go meanwhile: one whose file cannot be
// read (it has ended) is passed over.
std::vector<std::pair<pid_t, char>> children() {
  std::vector<std::pair<pid_t, char>> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    if (pid <= 0) continue;
    const int fd = ::open(("/proc/" + std::string(e->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) continue;
    const std::string stat(buffer, static_cast<size_t>(n));
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 4 > stat.size()) continue;
    char state = stat[name_end + 2];
    if (std::atol(stat.c_str() + name_end + 4) == ::getpid()) found.emplace_back(pid, state);
  }
  ::closedir(proc);
  return found;
}

// While it lives, this process is the subreaper of what it runs: a process
// whose parent ends becomes its child. Afterwards any such child is killed
// and collected.
struct Subreaper {
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (const auto& [pid, state] : children()) ::kill(pid, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
};

// How the run ends while (or after) its renderer draws.
struct RunEnd {
  const char* name;
  const char* program;  // after the graphs step
  const char* script;   // runs vrel as $pid with the renderer stopped on graph 2 ("": a plain run)
  int exit_status;
};

class NoRendererOutlivesTheRun : public ::testing::TestWithParam<RunEnd> {};

TEST_P(NoRendererOutlivesTheRun, WhenItEnds) {
  const RunEnd& c = GetParam();
  TempDir dir;
  write_file(dir.path + "/p.vrel", std::string(kGraphs) + c.program);
  Subreaper subreaper;
  const std::string run = "\"$VREL\" --work . -o GRAPHFORMAT=PNG --graphs g p.vrel >/dev/null 2>err.txt";
  std::string script = setup();
  if (*c.script) {
    script += "QOR_TEST_RENDERER_STOP_ONCE=0002- QOR_TEST_RENDERER_MARK=$PWD/mark " + run +
              " &\npid=$!\n"
              // The renderer stopped within graph 2.
              "while ! r=$(pgrep -P $pid -x vrelpng) || [ \"$(cut -d' ' -f3 /proc/$r/stat)\" != T ]; do sleep 0.02; done\n"
              "echo $r > renderer.pid\n" +
              c.script;
  } else {
    script += run;
  }
  auto r = run_shell(dir.path, script);
  EXPECT_EQ(r.exit_status, c.exit_status) << r.err << read_file(dir.path + "/err.txt");
  std::vector<std::pair<pid_t, char>> left = children();
  if (std::string(c.name) == "vrel_killed") {
    // Killed with its parent (its parent-death signal): a zombie of the
    // subreaper at once, or soon (within a minute however busy the machine).
    const pid_t renderer = static_cast<pid_t>(std::atol(read_file(dir.path + "/renderer.pid").c_str()));
    int status = 0;
    pid_t got = 0;
    for (int i = 0; i < 6000 && (got = ::waitpid(renderer, &status, WNOHANG)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(got, renderer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    left = children();
  }
  std::string listed;
  for (const auto& [pid, state] : left) listed += std::to_string(pid) + ":" + state + " ";
  EXPECT_EQ(listed, "");
}

INSTANTIATE_TEST_SUITE_P(
    Renderer, NoRendererOutlivesTheRun,
    ::testing::Values(RunEnd{"normal_end", "", "", 0},
                      // A later step fails: exit 2, with the renderer kept for the run.
                      RunEnd{"error_exit", "proc pelkanor data=nosuchdata;\n  model y = x;\nrun;\n", "", 2},
                      RunEnd{"sigterm_during_a_render", "", "kill -TERM $pid\nwait $pid", 128 + 15},
                      RunEnd{"vrel_killed", "", "kill -KILL $pid\nwait $pid", 128 + 9}),
    [](const ::testing::TestParamInfo<RunEnd>& info) { return std::string(info.param.name); });

// What the run draws when its renderer ends or hangs on a graph.
struct RendererEnd {
  const char* name;
  const char* environment;  // for vrel (MARK names a file of the test's folder)
  const char* options;      // of vrel
  int exit_status;
  const char* drawn;        // the graph files left
  std::vector<std::string> errors;  // each ERROR line's start, in order
  size_t given_up = 0;      // ERROR lines saying that no renderer is started again
};

class RendererEnds : public ::testing::TestWithParam<RendererEnd> {};

TEST_P(RendererEnds, OnAGraph) {
  const RendererEnd& c = GetParam();
  TempDir dir;
  write_file(dir.path + "/p.vrel", kGraphs);
  auto r = run_shell(dir.path, setup() + "QOR_TEST_RENDERER_MARK=$PWD/mark " + c.environment +
                                   " \"$VREL\" --work . -o GRAPHFORMAT=PNG " + c.options + " --graphs g p.vrel >/dev/null 2>err.txt");
  const std::string err = read_file(dir.path + "/err.txt");
  EXPECT_EQ(r.exit_status, c.exit_status) << err;
  EXPECT_EQ(graph_files(dir.path + "/g"), c.drawn);
  const std::vector<std::string> errors = error_lines(err);
  ASSERT_EQ(errors.size(), c.errors.size()) << err;
  for (size_t k = 0; k < errors.size(); ++k) {
    EXPECT_EQ(errors[k].substr(0, c.errors[k].size()), c.errors[k]);
    // The renderer's message quoted whole characters: valid UTF-8 to the end.
    size_t i = 0;
    while (i < errors[k].size()) {
      const unsigned char lead = static_cast<unsigned char>(errors[k][i]);
      const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
      ASSERT_NE(length, 0u) << errors[k];
      ASSERT_LE(i + length, errors[k].size()) << errors[k];
      for (size_t j = 1; j < length; ++j)
        ASSERT_EQ(static_cast<unsigned char>(errors[k][i + j]) >> 6, 2) << errors[k];
      i += length;
    }
  }
  size_t given_up = 0;
  for (const std::string& e : errors)
    given_up += e.ends_with(". The renderer is not started again: two graphs in a row were lost to it.");
  EXPECT_EQ(given_up, c.given_up) << err;
  EXPECT_EQ(std::filesystem::exists(dir.path + "/mark"), contains(c.environment, "ONCE"));
}

const std::string kWarning = "WARNING **: the renderer is ended for a test on g/";

INSTANTIATE_TEST_SUITE_P(
    Renderer, RendererEnds,
    ::testing::Values(
        // Killed the first time it meets graph 2: graph 2 is drawn by a new
        // renderer, and so is graph 3.
        RendererEnd{"killed_once", "QOR_TEST_RENDERER_KILL_ONCE=0002-", "", 0, kAllDrawn.c_str(), {}},
        // Hung on graph 2 past GRAPHWAIT=15: lost without a second try (a
        // second renderer would have drawn it); graph 3 drawn. The limit
        // leaves the other graphs, and the renderer's start, room on a busy
        // machine.
        RendererEnd{"timed_out",
                    "QOR_TEST_RENDERER_STOP_ONCE=0002-",
                    "-o GRAPHWAIT=15",
                    2,
                    "0001-ORPlot.png 0001-ORPlot.svg 0002-ROCCurve.svg 0003-LeveragePlots.png 0003-LeveragePlots.svg "
                    "0004-EffectPlot.png 0004-EffectPlot.svg ",
                    {"ERROR: The graph file \"g/0002-ROCCurve.png\" could not be written: the renderer did not answer "
                     "within 15 s (system option GRAPHWAIT=)."}},
        // Every renderer crashes: graphs 1 and 2 are lost, each after its
        // second renderer, quoting the renderer's warning (cut, whole
        // characters); no renderer is started for graphs 3 and 4.
        RendererEnd{"crashes_always",
                    "QOR_TEST_RENDERER_CRASH=-",
                    "",
                    2,
                    "0001-ORPlot.svg 0002-ROCCurve.svg 0003-LeveragePlots.svg 0004-EffectPlot.svg ",
                    {"ERROR: The graph file \"g/0001-ORPlot.png\" could not be written: the renderer ended by signal "
                     "SIGSEGV (" + kWarning + "0001-ORPlot.png: \u00e9\u00e9",
                     "ERROR: The graph file \"g/0002-ROCCurve.png\" could not be written: the renderer ended by signal "
                     "SIGSEGV (" + kWarning + "0002-ROCCurve.png: \u00e9\u00e9",
                     "ERROR: The graph file \"g/0003-LeveragePlots.png\" could not be written: the renderer ended by "
                     "signal SIGSEGV (" + kWarning + "0002-ROCCurve.png: \u00e9\u00e9",
                     "ERROR: The graph file \"g/0004-EffectPlot.png\" could not be written: the renderer ended by "
                     "signal SIGSEGV (" + kWarning + "0002-ROCCurve.png: \u00e9\u00e9"},
                    2}),
    [](const ::testing::TestParamInfo<RendererEnd>& info) { return std::string(info.param.name); });

// Fonts set up without a face the graphs ask for (FONTCONFIG_FILE names a
// folder holding some of the machine's own sans-serif faces): a graph with
// a text in that face is refused with an ERROR naming it, and its PNG is
// not written; the other graphs are drawn. The odds-ratio plot's heading
// "Comparison" is italic, every graph's title bold.
struct FontSetUp {
  const char* name;
  const char* faces;   // fontconfig patterns of the faces in the folder
  const char* drawn;   // the graph files left
  std::vector<std::string> errors;  // each ERROR line's start, in order
  const char* reason = "";          // in each of them
};

class FontsLacking : public ::testing::TestWithParam<FontSetUp> {};

TEST_P(FontsLacking, RefuseTheGraphsThatNeedTheFace) {
  const FontSetUp& c = GetParam();
  TempDir dir;
  write_file(dir.path + "/p.vrel", "proc pelkanor data=birthwt plots(only)=(oddsratio(type=verticalblock) roc);\n"
                                   "  class race smoke;\n  model low(event='1') = lwt age race smoke / clodds=wald;\nrun;\n");
  write_file(dir.path + "/fonts.conf", "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                                       "<fontconfig><dir>" + dir.path + "/fonts</dir><cachedir>" + dir.path +
                                       "/cache</cachedir></fontconfig>\n");
  auto r = run_shell(dir.path, "cp " + std::string(QOR_SOURCE_DIR) + "/examples/birthwt.csv .\nmkdir fonts\n"
                               "for face in " + c.faces + "; do ln -sf \"$(fc-match -f '%{file}' \"$face\")\" fonts/ || exit 9; done\n"
                               "FONTCONFIG_FILE=$PWD/fonts.conf \"$VREL\" --work . -o GRAPHFORMAT=PNG --graphs g p.vrel >/dev/null "
                               "2>err.txt");
  const std::string err = read_file(dir.path + "/err.txt");
  EXPECT_EQ(r.exit_status, c.errors.empty() ? 0 : 2) << r.err << err;
  EXPECT_EQ(graph_files(dir.path + "/g"), c.drawn);
  const std::vector<std::string> errors = error_lines(err);
  ASSERT_EQ(errors.size(), c.errors.size()) << err;
  for (size_t k = 0; k < errors.size(); ++k) {
    EXPECT_EQ(errors[k].substr(0, c.errors[k].size()), c.errors[k]);
    EXPECT_TRUE(contains(errors[k], c.reason)) << errors[k];
  }
}

const std::string kBothDrawn = "0001-ROCCurve.png 0001-ROCCurve.svg 0002-ORPlot.png 0002-ORPlot.svg ";
const std::string kNeither = "0001-ROCCurve.svg 0002-ORPlot.svg ";

INSTANTIATE_TEST_SUITE_P(
    Renderer, FontsLacking,
    ::testing::Values(
        FontSetUp{"every_face", "sans-serif sans-serif:bold sans-serif:italic", kBothDrawn.c_str(), {}},
        FontSetUp{"no_italic_face",
                  "sans-serif sans-serif:bold",
                  "0001-ROCCurve.png 0001-ROCCurve.svg 0002-ORPlot.svg ",
                  {"ERROR: The graph file \"g/0002-ORPlot.png\" could not be written: its text \"Comparison\" needs an "
                   "italic face, which the font library did not give"}},
        // Every title is bold.
        FontSetUp{"no_bold_face",
                  "sans-serif sans-serif:italic",
                  kNeither.c_str(),
                  {"ERROR: The graph file \"g/0001-ROCCurve.png\" could not be written: its text \"",
                   "ERROR: The graph file \"g/0002-ORPlot.png\" could not be written: its text \""},
                  "needs a bold face, which the font library did not give"},
        FontSetUp{"no_face",
                  "",
                  kNeither.c_str(),
                  {"ERROR: The graph file \"g/0001-ROCCurve.png\" could not be written: its text \"",
                   "ERROR: The graph file \"g/0002-ORPlot.png\" could not be written: its text \""},
                  "would be drawn as boxes: no font the font library could open has its characters."}),
    [](const ::testing::TestParamInfo<FontSetUp>& info) { return std::string(info.param.name); });

// The time limit is GRAPHWAIT= seconds, a whole number from 0 to 86400
// (a day); 0 sets none: a renderer stopped on graph 1 for longer than a
// second, then continued, draws it. Other values are refused and leave it.
TEST(Renderer, GraphwaitIsTheTimeLimitAndZeroSetsNone) {
  TempDir dir;
  write_file(dir.path + "/p.vrel", kGraphs);
  auto r = run_shell(dir.path, setup() + "QOR_TEST_RENDERER_STOP_ONCE=0001- QOR_TEST_RENDERER_MARK=$PWD/mark \"$VREL\" "
                                         "--work . -o GRAPHFORMAT=PNG -o GRAPHWAIT=1 -o GRAPHWAIT=0 --graphs g p.vrel "
                                         ">/dev/null 2>err.txt &\npid=$!\n"
                                         "while ! r=$(pgrep -P $pid -x vrelpng) || [ \"$(cut -d' ' -f3 /proc/$r/stat)\" != T ]; "
                                         "do sleep 0.02; done\nsleep 1.5\nkill -CONT $r\nwait $pid");
  EXPECT_EQ(r.exit_status, 0) << read_file(dir.path + "/err.txt");
  EXPECT_EQ(graph_files(dir.path + "/g"), kAllDrawn);
  write_file(dir.path + "/q.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\nrun;\n");
  for (const char* value : {"-1", "86401", "2s", "1.5"}) {
    SCOPED_TRACE(value);
    auto refused = run_shell(dir.path, std::string("\"$VREL\" --work . -o GRAPHWAIT=") + value + " q.vrel >/dev/null");
    EXPECT_EQ(refused.exit_status, 1) << refused.err;
    EXPECT_TRUE(contains(refused.err, "WARNING: The value \"" + std::string(value) +
                                          "\" of option GRAPHWAIT is not valid (it must be a whole number of seconds "
                                          "from 0 (no limit) to 86400); it is ignored."))
        << refused.err;
  }
  auto top = run_shell(dir.path, "\"$VREL\" --work . -o GRAPHWAIT=86400 q.vrel >/dev/null");
  EXPECT_EQ(top.exit_status, 0) << top.err;
}

}  // namespace
