// Running a procedure step: the stop service, the registered clean-up and the
// step runner that catches the stop.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include <unistd.h>

#include "host/data/datasets.h"
#include "host/ext/parallel.h"
#include "host/files.h"
#include "host/host.h"
#include "host/log/log.h"
#include "host/parser/parser.h"
#include "host/pool/pool.h"
#include "host/vector/services.h"

namespace host {
HostProcedureRecord* procedure_record();

namespace {

struct StepState {
  const StepSource* source = nullptr;
  HostCleanupFn cleanup = nullptr;
  HostProcedureRecord* cleanup_record = nullptr;
  bool cleanup_ran = false;
  std::thread::id thread;
  bool out_of_memory_reported = false;
};

StepState g_step;
// The stop of a step that ran out of memory.
constexpr int32_t kStatusOutOfMemory = 1016;
// The status of a step whose output data set could not be written.
constexpr int32_t kStatusDataSetError = 3000;
constexpr int32_t kStatusWarning = 4;
int32_t g_worst = 0;

void run_cleanup_once() {
  if (g_step.cleanup && !g_step.cleanup_ran) {
    g_step.cleanup_ran = true;
    g_step.cleanup(g_step.cleanup_record, nullptr, nullptr);
  }
}

}  // namespace

const StepSource* current_step() { return g_step.source; }

bool on_step_thread() { return g_step.source != nullptr && std::this_thread::get_id() == g_step.thread; }

bool first_out_of_memory_report() {
  if (g_step.out_of_memory_reported) return false;
  g_step.out_of_memory_reported = true;
  return true;
}

void stop_out_of_memory() {
  hostimpl::host_report_alloc_failure(0);
  hostimpl::host_stop_procedure(kStatusOutOfMemory, 0);
  __builtin_unreachable();
}

int32_t worst_status() { return g_worst; }

namespace {
std::string g_pause_file;
std::string g_pause_point = "step";
}  // namespace

// The test-only pause (see Settings::pause_file).
void pause_for_test(const char* point) {
  if (g_pause_file.empty() || g_pause_point != point) return;
  if (FILE* f = std::fopen(g_pause_file.c_str(), "w")) {
    std::fputs("paused\n", f);
    std::fclose(f);
  }
  // A termination signal held back by a commit ends the wait: the commit
  // then completes and the signal takes effect. So does a file named as
  // the pause file with ".release" added: the run goes on.
  const std::string release = g_pause_file + ".release";
  for (int i = 0; i < 6000 && !files::termination_deferred() && ::access(release.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

namespace {
std::string g_failing_allocation;
}  // namespace

void set_failing_allocation(const std::string& point) { g_failing_allocation = point; }

void fail_allocation_for_test(const char* point) {
  if (!g_failing_allocation.empty() && g_failing_allocation == point) throw std::bad_alloc();
}

void set_pause_file(const std::string& path, const std::string& point) {
  g_pause_file = path;
  g_pause_point = point;
}

int32_t run_step(ProcedureEntry entry, const StepSource& source) {
  pause_for_test("step");
  g_step = StepState{};
  g_step.source = &source;
  g_step.thread = std::this_thread::get_id();
  // The previous step's statement nodes are no longer read by anyone.
  parser::release_step_memory();
  HostProcedureRecord* record = procedure_record();
  std::memset(record, 0, sizeof *record);
  pool::keep_reserve();
  const int64_t errors_before = log::lines_of(log::kError), warnings_before = log::lines_of(log::kWarning);
  int32_t status = 0;
  try {
    entry(record, nullptr, nullptr, nullptr);
    // An entry that returns without handing back its status still gets its
    // clean-up.
    run_cleanup_once();
  } catch (const StepStop& stop) {
    status = stop.code;
  } catch (const std::bad_alloc&) {
    // Memory ran out where neither a service nor the procedure caught it:
    // the step fails with the out-of-memory stop rather than ending the
    // run. Its clean-up is not run, since the frame it reads is gone.
    hostimpl::host_report_alloc_failure(0);
    status = kStatusOutOfMemory;
  }
  // Data sets still open are closed (outputs kept only when the step did not
  // fail) and the step's work files removed, whatever the outcome. An output
  // data set that could not be written fails the step, even though the
  // procedure itself ran on.
  // A step that logged a warning ends with at least a warning's status.
  if (status < kStatusWarning && log::lines_of(log::kWarning) > warnings_before) status = kStatusWarning;
  // A pool's worker that ran out of memory left its item unfinished: the
  // step's results are incomplete, whether or not a wait saw it.
  if (parallel::worker_ran_out_of_memory() && status < kStatusOutOfMemory) {
    hostimpl::host_report_alloc_failure(0);
    status = kStatusOutOfMemory;
  }
  bool out_of_memory = false;
  if (!data::end_step(status, &out_of_memory) && status < kStatusDataSetError)
    status = out_of_memory ? std::max(status, kStatusOutOfMemory) : kStatusDataSetError;
  // A step stopped for memory always says why: when no ERROR could be
  // written at the time (the memory was gone), the out-of-memory message is
  // written now that the step's memory is free.
  if (status == kStatusOutOfMemory) {
    if (log::lines_of(log::kError) == errors_before) {
      pool::release_reserve();
      static const char kText[] = "Out of memory: the step needed more memory than the system could give.";
      try {
        log::write(log::kError, 0, 0, kText);
      } catch (const std::bad_alloc&) {
        // Not even the log can grow: the line goes out unkept.
        log::write_unkept(log::kError, kText);
      }
    }
  }
  g_step.source = nullptr;
  g_step.cleanup = nullptr;
  if (status > g_worst) g_worst = status;
  return status;
}

}  // namespace host

namespace hostimpl {

void host_stop_procedure(int32_t code, int32_t flags) {
  (void)flags;
  // The clean-up runs while the procedure's frame is still alive, then the
  // stack unwinds to the step runner.
  host::run_cleanup_once();
  throw host::StepStop{code};
}

int32_t host_register_cleanup(HostCleanupFn routine, HostProcedureRecord* procedure) {
  host::g_step.cleanup = routine;
  host::g_step.cleanup_record = procedure;
  host::g_step.cleanup_ran = false;
  return 0;
}

}  // namespace hostimpl
