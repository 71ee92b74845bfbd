// The ./vrel wrapper script, run in a copy of the tree whose build commands
// (scripts/install-deps and cmake on PATH) are stubs: a first run says on
// stderr that it builds once and shows the build's progress there, while
// stdout carries only the runner's listing; a later run builds nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/host_fixture.h"

namespace {

struct Result {
  int exit_status = -1;
  std::string out, err;
};

Result run_wrapper(const std::string& root, const std::string& args) {
  Result r;
  const std::string cmd = "cd " + root + " && PATH=" + root + "/stubs:$PATH ./vrel " + args + " >" + root +
                          "/out.txt 2>" + root + "/err.txt";
  const int rc = std::system(cmd.c_str());
  r.exit_status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = qor_test::read_file(root + "/out.txt");
  r.err = qor_test::read_file(root + "/err.txt");
  return r;
}

void write_script(const std::string& path, const std::string& text) {
  qor_test::write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

TEST(Wrapper, FirstRunSaysItBuildsAndKeepsTheBuildOffStdout) {
  const std::string root = qor_test::make_temp_dir();
  write_script(root + "/vrel", qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/vrel"));
  for (const char* dir : {"/scripts", "/stubs", "/host"}) ::mkdir((root + dir).c_str(), 0755);
  qor_test::write_file(root + "/host/a.cpp", "");
  write_script(root + "/scripts/install-deps", "#!/bin/sh\necho 'deps: all installed'\n");
  // cmake's configure and build print on stdout, as the real ones do; the
  // build leaves a runner that prints a listing.
  write_script(root + "/stubs/cmake",
               "#!/bin/sh\n"
               "if [ \"$1\" = --build ]; then\n"
               "  echo '[1/2] Building CXX object host/a.cpp.o'\n"
               "  echo '[2/2] Linking CXX executable vrel'\n"
               "  printf '#!/bin/sh\\necho \"LISTING $*\"\\n' > \"$2/vrel\"\n"
               "  chmod +x \"$2/vrel\"\n"
               "else\n"
               "  mkdir -p \"$4\"\n"
               "  echo '-- Configuring done'\n"
               "fi\n");
  const Result first = run_wrapper(root, "--work . p.vrel");
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.out, "LISTING --work . p.vrel\n");
  const size_t says = first.err.find("vrel: building the release build once");
  ASSERT_NE(says, std::string::npos) << first.err;
  EXPECT_NE(first.err.find("a few minutes"), std::string::npos) << first.err;
  // The line comes first, then the build's own lines.
  for (const char* progress : {"deps: all installed", "-- Configuring done", "[1/2] Building CXX object", "[2/2] Linking"})
    EXPECT_GT(first.err.find(progress), says) << progress << "\n" << first.err;

  // Built and newer than the sources: nothing is said or built.
  const Result second = run_wrapper(root, "x.vrel");
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(second.out, "LISTING x.vrel\n");
  EXPECT_EQ(second.err, "");

  // A failing build stops with its status, its messages on stderr.
  write_script(root + "/stubs/cmake", "#!/bin/sh\necho 'error: the build failed' >&2\nexit 1\n");
  std::remove((root + "/build/release/vrel").c_str());
  const Result failed = run_wrapper(root, "x.vrel");
  EXPECT_NE(failed.exit_status, 0);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("error: the build failed"), std::string::npos) << failed.err;
  std::system(("rm -rf " + root).c_str());
}

}  // namespace
