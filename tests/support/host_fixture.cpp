// Test support implementation.
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/host.h"
#include "module/frame/exports.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"

namespace qor_test {

OutputObject* create_output_manager(void* area, int32_t* status) {
  // The attribute array is both input and output: the third entry goes in with a null object and
  // is read back as the new manager. Its position must therefore stay in step with the return
  // below. The message is sent only after the context initialised, so a failed initialisation
  // reports its own status.
  int32_t rc = host_init_output_context(area, 0);
  OutputAttribute it[5];
  item_counted_text(&it[0], ATTR_FAMILY, "ulk", 3);
  item_counted_text(&it[1], ATTR_KIND, "manager", 7);
  item_object(&it[2], ATTR_NEW_OBJECT, nullptr);
  item_int(&it[3], 383, 372);
  item_object(&it[4], 384, nullptr);
  if (rc == 0) rc = invoke_object_method(static_cast<OutputObject*>(area), nullptr, MSG_CREATE_OBJECT, 5, it);
  if (status) *status = rc;
  return rc == 0 ? it[2].value.object : nullptr;
}

void install_host() { mcn_main(host::service_vector(), reinterpret_cast<void*>(1)); }

std::string make_temp_dir() {
  // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
  // pointer to a literal. A failure gives the caller an empty string.
  char tmpl[] = "/tmp/qortest.XXXXXX";
  char* d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string();
}

std::vector<std::string> split_csv_line(const std::string& line) {
  // Starting with one empty field means an empty line yields one empty field, and "a,," yields
  // three.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // The doubled quote must be tested before the closing one. In "b,""c""" the comma is kept,
      // two pairs each shrink to one quote, and the last quote ends the field, giving b,"c".
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') fields.back() += '"', ++i;
      else if (c == '"') quoted = false;
      else fields.back() += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

int CsvData::column(const std::string& name) const {
  for (size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return static_cast<int>(i);
  return -1;
}

CsvData parse_csv(const std::string& text) {
  CsvData t;
  std::istringstream in(text);
  std::string line;
  if (std::getline(in, line)) t.header = split_csv_line(line);
  // Blank lines are dropped, so a row's index need not match its line in the text.
  while (std::getline(in, line))
    if (!line.empty()) t.rows.push_back(split_csv_line(line));
  return t;
}

CsvData read_csv(const std::string& path) { return parse_csv(read_file(path)); }

std::string param_name(const std::string& description) {
  std::string name;
  // Descriptions that differ only in punctuation collapse to the same name: "a-b" and "ab" both
  // give "ab". The cast is needed because isalnum is undefined for negative char values.
  for (const char ch : description)
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  return name;
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string, with no error raised.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

WithoutBridges::WithoutBridges() : dir_(make_temp_dir()) {
  std::filesystem::copy_file(QOR_MODULE, dir_ + "/libqorpelka.so");
  if (const char* old = std::getenv("QOR_MODULE")) {
    had_ = true;
    // Copied before the setenv below, which may invalidate the pointer getenv returned.
    saved_ = old;
  }
  setenv("QOR_MODULE", (dir_ + "/libqorpelka.so").c_str(), 1);
}

WithoutBridges::~WithoutBridges() {
  if (had_) setenv("QOR_MODULE", saved_.c_str(), 1);
  else unsetenv("QOR_MODULE");
  std::filesystem::remove_all(dir_);
}

RunResult run_vrel(const std::string& args) {
  RunResult r;
  std::string dir = make_temp_dir();
  std::string cmd = std::string("cd ") + QOR_SOURCE_DIR + " && " + QOR_VREL + " " + args + " >" + dir + "/out 2>" +
                    dir + "/err";
  int rc = std::system(cmd.c_str());
  // A shell that did not exit normally gives -1, outside the 0 to 255 range of real exit codes.
  r.exit_status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_file(dir + "/out");
  r.err = read_file(dir + "/err");
  std::error_code gone;
  std::filesystem::remove_all(dir, gone);
  // Every run checks that an ERROR in the log never comes with exit 0: a
  // failure must not be reported as success.
  if (r.exit_status == 0 && (r.err.rfind("ERROR", 0) == 0 || r.err.find("\nERROR") != std::string::npos))
    ADD_FAILURE() << "exit 0 with an ERROR in the log of vrel " << args << "\n" << r.err;
  return r;
}

}  // namespace qor_test
