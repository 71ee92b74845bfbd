// Support of the reliability tests (see shell_run.h).
#include "tests/reliability/shell_run.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/host_fixture.h"

namespace qor_reliability {

ShellRun run_shell(const std::string& dir, const std::string& script) {
  // Sidecars that separate runs write compare equal: the creation time
  // they record is fixed.
  qor_test::write_file(dir + "/.script.sh", "VREL=" + std::string(QOR_VREL) +
                                                "\nexport QOR_TEST_CREATED=2026-01-01T00:00:00Z\ncd " + dir + "\n" +
                                                script + "\n");
  // A bound for a script that hangs, far above what one takes on a busy
  // machine (a test's own limits, such as GRAPHWAIT=, stay below it).
  const std::string cmd = "timeout 300 bash " + dir + "/.script.sh >" + dir + "/.out 2>" + dir + "/.err";
  const int rc = std::system(cmd.c_str());
  ShellRun r;
  r.exit_status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = qor_test::read_file(dir + "/.out");
  r.err = qor_test::read_file(dir + "/.err");
  return r;
}

std::string leftovers(const std::string& dir) {
  std::string names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (contains(name, ".tmp") || contains(name, ".old")) names += name + " ";
  }
  return names;
}

TempDir::TempDir() : path(qor_test::make_temp_dir()) {}
TempDir::~TempDir() { std::system(("chmod -R u+w " + path + " 2>/dev/null; rm -rf " + path).c_str()); }

std::string logistic_csv(int levels, int rows_per_level) {
  std::string csv = "y,x,g\n";
  for (int i = 0; i < rows_per_level * levels; ++i) {
    const int g = i % levels;
    const double x = (i * 37 % 101) / 10.0;
    const int y = (i * 7 + g) % 3 == 0 || i == 0 ? 1 : i % 2;
    csv += std::to_string(y) + "," + std::to_string(x) + ",g" + std::to_string(g) + "\n";
  }
  return csv;
}

std::string by_groups_csv(int groups) {
  std::string csv = "g,y,x\n";
  for (int g = 0; g < groups; ++g)
    for (const char* row : {",0,0\n", ",1,1\n", ",0,2\n", ",1,3\n"}) csv += std::to_string(g) + row;
  return csv;
}

std::string by_groups_program(const std::string& data) {
  return "proc pelkanor data=" + data + " noprint;\n  by g;\n  model y(event='1') = x;\n  output out=o p=p;\nrun;\n";
}

}  // namespace qor_reliability
