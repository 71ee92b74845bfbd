// Applying the runner's settings to the host.
#include <cstdio>

#include "host/data/datasets.h"
#include "host/files.h"
#include "host/host.h"
#include "host/log/log.h"
#include "host/registry/registry.h"

namespace host {

// Hands the runner's settings to the parts of the host that keep them, building the service vector
// on the way.
void set_work_dir(const std::string& dir);

void initialize(const Settings& settings) {
  set_failing_allocation(settings.failing_allocation);
  // Throws std::bad_alloc if the point just set is "start-up", before the service vector is built.
  fail_allocation_for_test("start-up");
  service_vector();
  log::set_stderr(settings.log_to_stderr);
  set_work_dir(settings.work_dir);
  data::install_parser_hooks();
  set_pause_file(settings.pause_file, settings.pause_point);
  files::set_writer_lock_wait(std::chrono::milliseconds(settings.writer_lock_wait_ms));
}

}  // namespace host
