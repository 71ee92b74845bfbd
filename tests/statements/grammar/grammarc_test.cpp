// The grammar compiler's checks: LL(1) conflicts with their source lines,
// slots beyond a statement's highest slot and flags beyond the flag bytes
// stop the build with a message.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

// Runs the built grammarc tool as a separate process on small grammars and checks its exit status
// and error text. A valid grammar must give status 0; conflicts, undefined rules and slots or
// flags out of bounds must give another status and name their place.
struct Compiled {
  int status;
  std::string err;
};

Compiled compile(const std::string& grammar) {
  std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/g.grm", grammar);
  // The tool is found relative to the directory that holds QOR_MODULE, so it must be built there
  // before the tests run.
  std::string tool = (std::filesystem::path(QOR_MODULE).parent_path() / "tools" / "grammarc" / "grammarc").string();
  std::string cmd = tool + " -o " + dir + "/t.cpp -m " + dir + "/m.map " + dir + "/g.grm 2>" + dir + "/err";
  int rc = std::system(cmd.c_str());
  // A tool ended by a signal has no exit status and is given -1, which also counts as not 0. The
  // error file is read here, before its directory is removed.
  Compiled c{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, qor_test::read_file(dir + "/err")};
  std::filesystem::remove_all(dir);
  return c;
}

TEST(Grammarc, AcceptsASmallGrammar) {
  Compiled c = compile(
      "start := PROC procstmt ;\n"
      "statement procstmt PELKANOR max 3 := PELKANOR @node(3) opts ';' @end ;\n"
      "options opts node PELKANOR context \"PROC PELKANOR %;\" := A @flag(1) | B '=' @num(2,0,1) ;\n");
  EXPECT_EQ(c.status, 0) << c.err;
}

TEST(Grammarc, ReportsConflictsAndBoundsWithTheirLines) {
  struct Case {
    const char* body;
    std::vector<const char*> messages;
  } cases[] = {
      {"  A @flag(1)\n  | A @flag(2) ;\n", {"LL(1) conflict in rule opts_item on A:", "/g.grm:4 and ", "/g.grm:5 both apply"}},
      {"  A @set(4,1) ;\n", {"/g.grm:4: slot 4 is beyond the highest slot 3 of PELKANOR"}},
      {"  A @flag(320) ;\n", {"/g.grm:4: flag 320 of PELKANOR is beyond the node's flag bytes"}},
      {"  A undefined_rule ;\n", {"rule 'undefined_rule' is not defined"}},
  };
  for (const Case& k : cases) {
    Compiled c = compile(std::string("start := PROC procstmt ;\n"
                                     "statement procstmt PELKANOR max 3 := PELKANOR @node(3) opts ';' @end ;\n"
                                     "options opts :=\n") + k.body);
    EXPECT_NE(c.status, 0) << k.body;
    for (const char* m : k.messages) EXPECT_NE(c.err.find(m), std::string::npos) << k.body << "\n" << c.err;
  }
}

}  // namespace
