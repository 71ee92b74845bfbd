// Set-up shared by the fuzz targets (see fuzz_support.h).
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "host/data/datasets.h"
#include "host/host.h"
#include "host/log/log.h"
#include "host/output/output.h"
#include "host/output/report.h"
#include "module/frame/exports.h"

namespace qor_fuzz {

// Creates a temporary directory, installs the host and the module on it, and writes fuzz inputs
// there as data set files; the static initialiser makes the first call do the set-up and later
// calls just return the path.
const std::string& work_dir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/qorfuzz.XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (d == nullptr) std::abort();
    host::Settings settings;
    settings.work_dir = d;
    settings.log_to_stderr = false;
    host::initialize(settings);
    mcn_main(host::service_vector(), reinterpret_cast<void*>(1));
    host::output::set_listing_enabled(false);
    host::output::set_keep_blocks(false);
    return std::string(d);
  }();
  return dir;
}

// The newline in front of the mark is not written to the CSV file. Without a mark, at is npos and
// substr takes the whole input.
void write_data_set(const std::string& member, const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string mark = "\n--meta--\n";
  const size_t at = text.find(mark);
  const std::string path = work_dir() + "/" + member + ".csv";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text.substr(0, at);
  // Removes the sidecar of an earlier input, which would otherwise apply to this one.
  std::remove((path + ".meta").c_str());
  if (at != std::string::npos) std::ofstream(path + ".meta", std::ios::binary | std::ios::trunc) << text.substr(at + mark.size());
}

void forget_log() { host::log::clear_entries(); }

}  // namespace qor_fuzz
