// Test support: hands the stand-in host's service vector to the module (as
// the runner does after loading it) and runs vrel as a child process.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct OutputObject;

namespace qor_test {

// Builds the host vector once and calls mcn_main with it.
void install_host();

// Runs the vrel runner with the given arguments (a shell-quoted string)
// in the source tree; returns its exit status and captures its output.
struct RunResult {
  int exit_status = -1;
  std::string out;
  std::string err;
};
RunResult run_vrel(const std::string& args);

// Initialises an output context in `area` (64 bytes, 8-aligned) and creates
// the procedure output manager in it, as the procedure does; gives the
// manager, or null when the host refused (the status goes to *status).
OutputObject* create_output_manager(void* area, int32_t* status = nullptr);

// While it lives, vrel runs a copy of the module in a directory of its own,
// where no bridge library lies beside it: every bridge fails to load.
class WithoutBridges {
 public:
  WithoutBridges();
  ~WithoutBridges();
  WithoutBridges(const WithoutBridges&) = delete;
  WithoutBridges& operator=(const WithoutBridges&) = delete;

 private:
  std::string dir_, saved_;
  bool had_ = false;
};

// A fresh temporary directory, removed by the caller.
// A seeded xorshift* generator for the rows of generated test data: the
// same numbers on every machine, which the standard distributions do not
// promise.
class Xorshift {
 public:
  explicit Xorshift(uint64_t seed) : state_(seed) {}
  uint64_t operator()() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return (state_ * 2685821657736338717ull) >> 11;
  }

 private:
  uint64_t state_;
};

std::string make_temp_dir();
// A test name made of a case's description: its letters and digits.
std::string param_name(const std::string& description);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
// The fields of one CSV line as the host writes it (double quotes around a
// field with a comma or a quote, a doubled quote inside).
std::vector<std::string> split_csv_line(const std::string& line);
// A CSV data set as the host writes it: the first line's fields, then the
// fields of every further non-empty line.
struct CsvData {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // Position of the header field `name` (exact); -1 when absent.
  int column(const std::string& name) const;
};
CsvData parse_csv(const std::string& text);
CsvData read_csv(const std::string& path);

}  // namespace qor_test
