// vrel: runs a program's steps with the stand-in host and the procedure
// module, which it loads from libqorpelka.so.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/program.h"
#include "host/data/libraries.h"
#include "host/files.h"
#include "host/host.h"
#include "host/log/log.h"
#include "host/options/options.h"
#include "host/output/report.h"
#include "host/parser/parser.h"
#include "host/pool/pool.h"
#include "host/registry/registry.h"
#include "host/text.h"
#include "module/frame/exports.h"
#include "platform/edit_distance.h"

namespace {

// Exit statuses: 0 every step ended cleanly, 1 the worst was a warning,
// 2 a step failed, 3 the run could not start.
constexpr int kExitWarning = 1;
constexpr int kExitFailed = 2;
constexpr int kExitCannotRun = 3;

void usage(FILE* f) {
  std::fputs(
      "usage: vrel [options] program.vrel\n"
      "       vrel --version\n"
      "options:\n"
      "  --work DIR        the WORK library (default: the current directory)\n"
      "  --lib NAME=DIR    assign a library\n"
      "  --registry FILE   host registry values\n"
      "  -o NAME=VALUE     set a system option\n"
      "  --html FILE       write an HTML report\n"
      "  --json FILE       write every table as JSON\n"
      "  --graphs DIR      write graph files\n"
      "  --log FILE        copy the log to FILE\n"
      "  --dump-statements print each parsed statement node\n",
      f);
}

using host::text::upper;

std::string module_path() {
  if (const char* env = std::getenv("QOR_MODULE"); env && *env) return env;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libqorpelka.so";
  return (exe.parent_path() / "libqorpelka.so").string();
}

struct LoadedModule {
  void* handle = nullptr;
  McnMainFn mcn_main = nullptr;
  VqvercnFn vqvercn1 = nullptr;
  const ImageInformationBlock* image = nullptr;
  host::ProcedureEntry entry = nullptr;
};

// Loads the module and checks the image-information block it hands back.
bool load_module(LoadedModule* m, std::string* why) {
  std::string path = module_path();
  m->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m->handle) {
    *why = "The procedure module \"" + path + "\" could not be loaded: " + dlerror();
    return false;
  }
  m->mcn_main = reinterpret_cast<McnMainFn>(dlsym(m->handle, "mcn_main"));
  m->vqvercn1 = reinterpret_cast<VqvercnFn>(dlsym(m->handle, "vqvercn1"));
  if (!m->mcn_main || !m->vqvercn1) {
    *why = "The procedure module \"" + path + "\" does not export mcn_main and vqvercn1.";
    return false;
  }
  m->image = m->mcn_main(host::service_vector(), reinterpret_cast<void*>(1));
  const ImageInformationBlock* b = m->image;
  if (!b || std::strncmp(b->marker, "QOR_Image_Information=", sizeof b->marker) != 0 ||
      b->marker_word != kImageMarkerWord) {
    *why = "The procedure module \"" + path + "\" has no valid image-information block.";
    return false;
  }
  // The module list must hold exactly one record, named "qorpelka".
  const ModuleRecord* const* list = static_cast<const ModuleRecord* const*>(b->module_list);
  if (!list || !list[0] || list[1] || std::memcmp(list[0]->name, "qorpelka", 8) != 0 || !list[0]->entry) {
    *why = "The procedure module \"" + path + "\" does not list the PELKANOR procedure.";
    return false;
  }
  m->entry = list[0]->entry;
  return true;
}

int print_version(const LoadedModule& m) {
  VersionBlock v{};
  if (m.vqvercn1(&v) != 0) {
    std::fputs("vrel: the module's version block could not be read\n", stderr);
    return kExitCannotRun;
  }
  std::printf("%s %s (revision %s)\n", v.component, v.release_id, v.revision6);
  std::printf("built %s from %s\n", v.build_stamp, v.build_tree);
  std::printf("image %s, release %s, built %s\n", m.image->release_id, m.image->host_release, m.image->build_date);
  return 0;
}

// Splits "NAME=VALUE"; false when there is no "=" or no name.
bool split_assignment(const std::string& s, std::string* name, std::string* value) {
  size_t eq = s.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *name = s.substr(0, eq);
  *value = s.substr(eq + 1);
  return true;
}

// Words of a global statement: names, NAME=VALUE pairs, quoted strings.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::string w;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
      char c = text[i];
      if (c == '\'' || c == '"') {
        size_t j = i + 1;
        while (j < text.size()) {
          if (text[j] == c) {
            if (j + 1 < text.size() && text[j + 1] == c) {
              w += c;
              j += 2;
              continue;
            }
            break;
          }
          w += text[j++];
        }
        i = j + 1;
        continue;
      }
      w += c;
      ++i;
    }
    words.push_back(w);
  }
  return words;
}

// The text log's heading of a step: its number, line and PROC statement
// (blanks collapsed, long statements cut).
std::string step_heading(int number, const vrel::Statement& st) {
  std::string text;
  for (const char c : st.text) {
    const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (blank && (text.empty() || text.back() == ' ')) continue;
    text += blank ? ' ' : c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return "Step " + std::to_string(number) + ", line " + std::to_string(st.line) + ": " + text + ";";
}

// The procedure name nearest to a misspelled one (at most two edits away),
// or empty; none for a name longer than any name can be.
std::string nearest_procedure(const std::string& name) {
  if (name.size() > 32) return "";
  std::string best;
  size_t best_distance = 3;
  for (const char* known : {"PELKANOR", "PELKAN", "TPELKANOR"}) {
    const size_t d = edit_distance(name, known);
    if (d < best_distance) {
      best = known;
      best_distance = d;
    }
  }
  return best;
}

void error_at(const std::string& file, const vrel::Statement& st, const std::string& text) {
  host::log::write(host::log::kError, 0, 0,
                   text + " (" + file + ", line " + std::to_string(st.line) + ", column " +
                       std::to_string(st.column) + ")");
}

// Text between RUN (or QUIT) and its ";" does nothing; it is named, so that
// options written there are not taken to have worked.
bool warn_text_after_step_end(const std::string& file, const vrel::Statement& st) {
  std::string rest = st.text.substr(std::min(st.keyword.size(), st.text.size()));
  const size_t b = rest.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  rest = rest.substr(b);
  for (char& c : rest)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  if (rest.size() > 60) rest = rest.substr(0, 57) + "...";
  host::log::write(host::log::kWarning, 0, 0,
                   "The text \"" + rest + "\" after " + st.keyword + " is ignored: the " + st.keyword +
                       " statement takes no options (" + file + ", line " + std::to_string(st.line) + ", column " +
                       std::to_string(st.column) + ").");
  return true;
}

// A closed standard stream gets a descriptor that refuses writes, so that no
// file opened later takes its number (and the listing or log) by accident;
// writing to it then fails and is reported.
void reserve_standard_streams() {
  for (int fd : {1, 2})
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      int spare = ::open("/dev/null", O_RDONLY);
      if (spare >= 0 && spare != fd) {
        ::dup2(spare, fd);
        ::close(spare);
      }
    }
}

// Whether two report options name one file: the same existing file (through
// links too), or the same place for a file still to be made. A character
// device (such as /dev/null) takes any number of writers.
bool same_report_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  const bool a_exists = ::stat(a.c_str(), &sa) == 0, b_exists = ::stat(b.c_str(), &sb) == 0;
  if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && !S_ISCHR(sa.st_mode);
  if (a_exists != b_exists) return false;
  return host::files::place_of(a) == host::files::place_of(b);
}

// Why a report file would replace a file the run makes or reads, found
// before the run: a graph file's name (NNNN-name.svg or .png) in the
// --graphs directory, or a data set the program names, or its sidecar.
// Empty when it would not.
std::string report_clash(const std::string& report, const std::string& graphs,
                         const std::vector<vrel::Statement>& statements, const std::string& work_dir) {
  host::files::ReportTarget target;
  std::string why;
  if (!host::files::report_target(report, &target, &why) || target.kind != host::files::ReportTarget::kReplace) return "";
  const std::string place = host::files::place_of(target.path);
  // An existing report file is also compared by device and inode, so that
  // a hard link to a data set is caught as a symbolic link is.
  struct stat report_file {};
  const bool report_exists = ::stat(target.path.c_str(), &report_file) == 0;
  auto is = [&](const std::string& file) {
    struct stat st {};
    if (report_exists && ::stat(file.c_str(), &st) == 0 && st.st_dev == report_file.st_dev && st.st_ino == report_file.st_ino)
      return true;
    return host::files::place_of(file) == place;
  };
  const std::string name = std::filesystem::path(target.path).filename().string();
  if (!graphs.empty() && host::files::place_of(graphs + "/" + name) == place) {
    const size_t digits = name.find_first_not_of("0123456789");
    const size_t dot = name.rfind('.');
    const std::string suffix = dot == std::string::npos ? "" : host::text::lower(name.substr(dot));
    if (digits != std::string::npos && digits >= 4 && name[digits] == '-' && (suffix == ".svg" || suffix == ".png"))
      return "has the name of a graph file of the --graphs directory \"" + graphs + "\"";
  }
  // Libraries as the program assigns them, statement by statement.
  std::map<std::string, std::string> assigned;
  for (const vrel::Statement& st : statements) {
    if (st.keyword == "OPTIONS") continue;
    if (st.keyword == "LIBNAME") {
      const std::vector<std::string> words = words_of(st.text);
      if (words.size() == 3) assigned[upper(words[1])] = words[2];
      continue;
    }
    for (const std::string& data_set : vrel::data_set_names(st.text)) {
      const size_t dot = data_set.find('.');
      const std::string library = dot == std::string::npos ? "WORK" : upper(data_set.substr(0, dot));
      const std::string member = dot == std::string::npos ? data_set : data_set.substr(dot + 1);
      std::optional<std::string> dir;
      if (auto it = assigned.find(library); it != assigned.end()) dir = it->second;
      else if (library == "WORK") dir = work_dir;
      else dir = host::library_dir(library);
      if (!dir) continue;
      // The file as written, or as an input is found in lower or upper case.
      for (const std::string& m : {member, host::text::lower(member), upper(member)}) {
        const std::string file = *dir + "/" + m + ".csv";
        const std::string shown = library + "." + upper(member);
        if (is(file)) return "is the data set " + shown;
        if (is(file + ".meta")) return "is the sidecar of data set " + shown;
      }
    }
  }
  return "";
}

// Memory that ran out outside any step's own handling: the run says so and
// fails; the message itself may need the memory held back for it.
void report_out_of_memory() {
  host::pool::release_reserve();
  try {
    host::log::error("Out of memory: the run needed more memory than the system could give.");
  } catch (const std::bad_alloc&) {
    host::log::write_unkept(host::log::kError, "Out of memory: the run needed more memory than the system could give.");
  }
}

// Standard output and standard error, checked before the reports are
// written: a stream that lost lines (closed, or a full device) is an ERROR
// that reaches the --log file, the JSON and the HTML, where it can still be
// read. Each is said once; false when either lost lines.
bool check_standard_streams() {
  static bool listing_said = false, log_said = false;
  bool ok = true;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (!listing_said) host::log::error("The listing could not be written completely to standard output.");
    listing_said = true;
    ok = false;
  }
  if (host::log::stderr_failed()) {
    if (!log_said) host::log::error("The log could not be written to standard error.");
    log_said = true;
    ok = false;
  }
  return ok;
}

// A line of vrel's own on standard error, spelled out as the log's lines
// are: a path or an argument of the user's (a file name with a line break)
// starts no line of its own.
void say(const std::string& line) {
  const std::string shown = host::text::spelled_out(line) + "\n";
  std::fwrite(shown.data(), 1, shown.size(), stderr);
}

// Flushes the listing and closes the log file; false (after saying why where
// it can still be read) when either lost lines.
bool finish_outputs() {
  bool ok = check_standard_streams();
  if (!host::log::sink_failure().empty()) ok = false;
  std::string why;
  if (!host::log::close_log_file(&why)) {
    // The log file's own failure is said once: as the reason the file was
    // not kept where there is one, else as the line that was lost.
    say("ERROR: " + (why.empty() ? host::log::sink_failure() + "." : why));
    ok = false;
  } else if (!host::log::sink_failure().empty()) {
    say("ERROR: " + host::log::sink_failure() + ".");
  }
  return ok;
}

int run(int argc, char** argv) {
  host::Settings settings;
  std::string registry_file, program_file, log_file;
  host::output::ReportPaths reports;
  std::vector<std::pair<std::string, std::string>> libs, opts;
  bool want_version = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto need = [&](const char* opt) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vrel: %s needs a value\n", opt);
        std::exit(kExitCannotRun);
      }
      return argv[++i];
    };
    std::string name, value;
    if (a == "--version") want_version = true;
    else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--work") settings.work_dir = need("--work");
    else if (a == "--lib") {
      if (!split_assignment(need("--lib"), &name, &value)) {
        std::fputs("vrel: --lib takes NAME=DIR\n", stderr);
        return kExitCannotRun;
      }
      libs.emplace_back(name, value);
    } else if (a == "--registry") registry_file = need("--registry");
    else if (a == "-o") {
      if (!split_assignment(need("-o"), &name, &value)) {
        std::fputs("vrel: -o takes NAME=VALUE\n", stderr);
        return kExitCannotRun;
      }
      opts.emplace_back(name, value);
    } else if (a == "--html") reports.html = need("--html");
    else if (a == "--json") reports.json = need("--json");
    else if (a == "--graphs") reports.graphs = need("--graphs");
    else if (a == "--log") log_file = need("--log");
    else if (a == "--dump-statements") host::parser::set_dump(true);
    else if (!a.empty() && a[0] == '-') {
      say("vrel: unknown option " + a);
      usage(stderr);
      return kExitCannotRun;
    } else if (program_file.empty()) program_file = a;
    else {
      std::fputs("vrel: only one program file can be run\n", stderr);
      return kExitCannotRun;
    }
  }

  reserve_standard_streams();
  host::files::install_signal_handling();
  if (const char* pause = std::getenv("QOR_TEST_PAUSE_FILE"); pause && *pause) settings.pause_file = pause;
  if (const char* point = std::getenv("QOR_TEST_PAUSE_POINT"); point && *point) settings.pause_point = point;
  if (const char* point = std::getenv("QOR_TEST_FAIL_ALLOCATION"); point && *point) settings.failing_allocation = point;
  if (const char* wait = std::getenv("QOR_TEST_LOCK_WAIT_MS"); wait && *wait)
    settings.writer_lock_wait_ms = std::strtoll(wait, nullptr, 10);
  LoadedModule module;
  std::string why;
  try {
    host::initialize(settings);
    if (!load_module(&module, &why)) {
      say("vrel: " + why);
      return kExitCannotRun;
    }
  } catch (const std::bad_alloc&) {
    // As a module that cannot be loaded: nothing has run.
    std::fputs("vrel: Out of memory: the host could not be set up.\n", stderr);
    return kExitCannotRun;
  }
  if (want_version) return print_version(module);
  if (program_file.empty()) {
    usage(stderr);
    return kExitCannotRun;
  }

  {
    std::error_code ec;
    if (!std::filesystem::is_directory(settings.work_dir, ec)) {
      say("vrel: the WORK directory \"" + settings.work_dir + "\" does not exist or is not a directory");
      return kExitCannotRun;
    }
  }
  int worst_exit = 0;
  auto raise_exit = [&](int e) { worst_exit = std::max(worst_exit, e); };
  for (auto& [n, v] : opts)
    if (std::string warning = host::options::set_checked(n, v); !warning.empty()) {
      host::log::write(host::log::kWarning, 0, 0, warning + " (-o " + host::text::cut_for_message(n) + "=" + host::text::cut_for_message(v) + ")");
      raise_exit(kExitWarning);
    }
  for (auto& [n, d] : libs)
    if (!host::assign_library(n, d, &why)) {
      say("vrel: " + why);
      return kExitCannotRun;
    }
  if (!registry_file.empty() && !host::registry::load(registry_file, &why)) {
    say("vrel: " + why);
    return kExitCannotRun;
  }
  host::output::set_report_paths(reports);
  // Reports are written as the run goes; no block and no log line needs
  // keeping.
  host::output::set_keep_blocks(false);
  host::output::stream_log();

  // The program is read whole before any file is opened for writing; from
  // then on no report or log may replace it.
  std::string program;
  if (!host::files::read_regular_file(program_file, &program, &why)) {
    say("ERROR: The program file \"" + program_file + "\" " + why + ".");
    return kExitCannotRun;
  }
  host::files::protect(program_file, "the program file");
  for (const std::string* report : {&reports.json, &reports.html}) {
    host::files::ReportTarget target;
    if (!report->empty() && !host::files::report_target(*report, &target, &why)) {
      say("vrel: the report file \"" + *report + "\" " + why);
      return kExitCannotRun;
    }
  }
  // Two reports written to one file would leave only the last one.
  {
    const std::pair<const char*, const std::string*> named[] = {
        {"--json", &reports.json}, {"--html", &reports.html}, {"--log", &log_file}};
    for (size_t a = 0; a < 3; ++a)
      for (size_t b = a + 1; b < 3; ++b)
        if (!named[a].second->empty() && !named[b].second->empty() &&
            same_report_file(*named[a].second, *named[b].second)) {
          say("vrel: the report file \"" + *named[b].second + "\" of " + named[b].first + " is the report file of " +
              named[a].first);
          return kExitCannotRun;
        }
  }
  // Editors that save UTF-8 with a byte-order mark put it before the first
  // statement; it is no part of the program.
  if (program.compare(0, 3, "\xEF\xBB\xBF") == 0) program.erase(0, 3);
  std::vector<vrel::Statement> statements;
  std::string split_error;
  const bool split = vrel::split_statements(program, &statements, &split_error);
  // A report that would replace a graph file, or a data set or sidecar the
  // program names, is refused as two reports on one file are.
  if (split) {
    const std::pair<const char*, const std::string*> named[] = {
        {"--json", &reports.json}, {"--html", &reports.html}, {"--log", &log_file}};
    for (const auto& [option, report] : named)
      if (!report->empty())
        if (const std::string clash = report_clash(*report, reports.graphs, statements, settings.work_dir); !clash.empty()) {
          say("vrel: the report file \"" + *report + "\" of " + option + " " + clash);
          return kExitCannotRun;
        }
  }
  if (!log_file.empty() && !host::log::open_log_file(log_file, &why)) {
    say("vrel: " + why);
    return kExitCannotRun;
  }

  if (!split) {
    host::log::write(host::log::kError, 0, 0, split_error + " (" + program_file + ")");
    check_standard_streams();
    host::output::write_reports();
    finish_outputs();
    return kExitFailed;
  }

  // In a program of several steps the text log names each step before its
  // first line.
  const auto steps = std::count_if(statements.begin(), statements.end(),
                                   [](const vrel::Statement& s) { return s.keyword == "PROC"; });
  int step_number = 0;
  size_t k = 0;
  // Memory that runs out outside a step (between steps, in the reports)
  // fails the run with the message, the reports written as far as they can be.
  try {
    while (k < statements.size()) {
      const vrel::Statement& st = statements[k];
      // A null statement (a lone ";") does nothing.
      if (st.text.empty()) {
        ++k;
        continue;
      }
      std::vector<std::string> words = words_of(st.text);
      if (st.keyword == "OPTIONS") {
        for (size_t w = 1; w < words.size(); ++w) {
          std::string n, v;
          if (!split_assignment(words[w], &n, &v)) {
            // NOname turns a flag off, unless NOname is itself an option.
            const bool negated = upper(words[w]).rfind("NO", 0) == 0 && words[w].size() > 2 &&
                                 !host::options::is_known(words[w]) && host::options::is_known(words[w].substr(2));
            n = negated ? words[w].substr(2) : words[w];
            v = negated ? "NO" : "YES";
          }
          if (std::string warning = host::options::set_checked(n, v); !warning.empty()) {
            host::log::write(host::log::kWarning, 0, 0,
                             warning + " (" + program_file + ", line " + std::to_string(st.line) + ", column " +
                                 std::to_string(st.column) + ")");
            raise_exit(kExitWarning);
          }
        }
        ++k;
      } else if (st.keyword == "LIBNAME") {
        if (words.size() != 3) {
          error_at(program_file, st, "A LIBNAME statement is LIBNAME name 'directory';.");
          raise_exit(kExitFailed);
        } else if (!host::assign_library(words[1], words[2], &why)) {
          error_at(program_file, st, why);
          raise_exit(kExitFailed);
        } else {
          host::log::write(host::log::kNote, 0, 0, "Library " + upper(words[1]) + " refers to \"" + words[2] + "\".");
        }
        ++k;
      } else if (st.keyword == "PROC") {
        std::string proc = words.size() > 1 ? upper(words[1]) : "";
        size_t last = k;  // last statement of the step
        size_t next = k + 1;
        const vrel::Statement* step_end = nullptr;
        while (next < statements.size()) {
          const std::string& kw = statements[next].keyword;
          if (kw == "RUN" || kw == "QUIT") {
            step_end = &statements[next];
            ++next;
            break;
          }
          if (kw == "PROC" || kw == "DATA") break;
          last = next++;
        }
        ++step_number;
        if (steps > 1) host::log::set_step_heading(step_heading(step_number, st));
        host::output::begin_step(host::text::cut_for_message(proc));
        host::log::start_step_repeats();
        // The grammar's PROC statement also accepts the PELKAN and TPELKANOR
        // spellings of the procedure.
        if (proc == "PELKANOR" || proc == "PELKAN" || proc == "TPELKANOR") {
          host::StepSource source;
          source.procedure = proc;
          source.text = program.substr(st.offset, statements[last].end - st.offset);
          // Null statements inside the step are blanked out (their ";" only),
          // keeping every line and column where it was.
          for (size_t i = k + 1; i <= last; ++i)
            if (statements[i].text.empty() && statements[i].end > st.offset) source.text[statements[i].end - 1 - st.offset] = ' ';
          source.first_line = st.line;
          source.first_column = st.column;
          source.program_file = program_file;
          int32_t status = host::run_step(module.entry, source);
          host::log::end_step_repeats();
          host::output::end_step(status);
          if (status > 4) raise_exit(kExitFailed);
          else if (status > 0) raise_exit(kExitWarning);
          // A listing that can no longer be written (a file-size limit, a full
          // disk) ends the run: the steps after it would print nothing.
          if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            raise_exit(kExitFailed);
            break;
          }
        } else {
          const std::string nearest = nearest_procedure(proc);
          error_at(program_file, st,
                   "Procedure " + (proc.empty() ? std::string("(none)") : host::text::cut_for_message(proc)) + " not found" +
                       (nearest.empty() ? "." : "; the nearest is " + nearest + "."));
          host::log::end_step_repeats();
          host::output::end_step(3000);
          raise_exit(kExitFailed);
        }
        host::log::set_step_heading("");
        if (step_end && warn_text_after_step_end(program_file, *step_end)) raise_exit(kExitWarning);
        k = next;
      } else if (st.keyword == "RUN" || st.keyword == "QUIT") {
        if (warn_text_after_step_end(program_file, st)) raise_exit(kExitWarning);
        ++k;
      } else if (st.keyword == "DATA") {
        error_at(program_file, st, "DATA steps are not supported by this runner: give data sets as CSV files.");
        raise_exit(kExitFailed);
        ++k;
        while (k < statements.size() && statements[k].keyword != "RUN" && statements[k].keyword != "PROC") ++k;
        if (k < statements.size() && statements[k].keyword == "RUN") ++k;
      } else {
        // A statement that starts with no word (such as "%let") is named by
        // its first characters.
        const std::string name = !st.keyword.empty() ? st.keyword : st.text.substr(0, st.text.find_first_of(" \t\r\n"));
        error_at(program_file, st, "Statement " + host::text::cut_for_message(name) + " is not valid outside a procedure step.");
        // R's and Python's comment runs on to the next ";", taking in the
        // statements up to it (a PROC statement, so that the step's own
        // statements are then refused as well).
        if (name.rfind('#', 0) == 0)
          host::log::write(host::log::kNote, 0, 0,
                           "A comment is written /* ... */, or as a statement * ... ; (\"#\" begins no comment): the "
                           "statement that begins with \"#\" runs on to the next \";\" and takes in the statements up to it.");
        raise_exit(kExitFailed);
        ++k;
      }
    }
  } catch (const std::bad_alloc&) {
    report_out_of_memory();
    raise_exit(kExitFailed);
  }
  try {
    host::log::end_run_repeats();
    if (!check_standard_streams()) raise_exit(kExitFailed);
    if (!host::output::write_reports()) raise_exit(kExitFailed);
  } catch (const std::bad_alloc&) {
    report_out_of_memory();
    raise_exit(kExitFailed);
  }
  try {
    if (!finish_outputs()) raise_exit(kExitFailed);
  } catch (const std::bad_alloc&) {
    std::fputs("ERROR: Out of memory: the run needed more memory than the system could give.\n", stderr);
    raise_exit(kExitFailed);
  }
  return worst_exit;
}

}  // namespace

int main(int argc, char** argv) {
  // Memory refused before the first step (reading the program, setting up
  // the host) ends the run as a module that cannot be loaded does; the
  // steps and the reports catch their own.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("vrel: Out of memory: the run could not start.\n", stderr);
    return kExitCannotRun;
  }
}
