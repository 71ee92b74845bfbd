// The stand-in host's public face for the runner and the tests: set-up, the
// service vector, running a procedure step, and the step's outcome.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_vector.h"

namespace host {

// Thrown by the stop service after the step's clean-up has run; caught only
// by the step runner.
struct StepStop {
  int32_t code;
};

// Settings the runner hands to the host before the first step.
struct Settings {
  std::string work_dir = ".";
  std::string registry_file;    // empty: no registry
  bool log_to_stderr = true;
  // Tests only: before each step the run creates this file and waits (up to
  // a minute, or until a file of its name with ".release" added exists), so
  // that a test can act on a run known to be inside its steps.
  std::string pause_file;
  // Tests only: where the run pauses: "step" (before each step),
  // "work-directory" (once the step's work directory has been made),
  // "store" (before a model store is renamed into place), the steps of a
  // data set's commit ("commit-start" before its first rename, "commit"
  // between its renames, "commit-end" after its second), "open" (a reader
  // holding its folder's lock, before it opens a data set), "read" (a
  // data set opened, before it is read) or "lock-wait" (the first time a
  // folder's lock is found taken, before the wait for it starts).
  std::string pause_point = "step";
  // Tests only: how long a writer waits for a folder's lock, in
  // milliseconds (0: the default).
  long long writer_lock_wait_ms = 0;
  // Tests only: an allocation made at the named point fails as under an
  // address-space limit: "start-up" (setting up the host), "writer" (the
  // text of an output data set), "reader" (a thread of the chunked CSV
  // reader) or "worker" (a worker of a thread pool).
  std::string failing_allocation;
};

// Builds the service vector once (idempotent) and applies the settings.
void initialize(const Settings& settings);
HostServiceVector* service_vector();

// Procedure entry as the module record names it.
using ProcedureEntry = void (*)(void*, void*, void*, void*);

// Runs one procedure step: prepares the task and procedure records, calls the
// entry, catches the stop, runs the clean-up if the entry did not stop.
// Returns the step's status code.
struct StepSource {
  std::string procedure;        // upper case, e.g. "PELKANOR"
  std::string text;             // the step's statements, from the PROC statement on
  int32_t first_line = 1;       // line of the PROC statement in the program
  int32_t first_column = 0;     // its column (0: found from the program file)
  std::string program_file;
};
int32_t run_step(ProcedureEntry entry, const StepSource& source);
void set_pause_file(const std::string& path, const std::string& point = "step");
// The test-only pause at the named point, when the settings ask for it.
void pause_for_test(const char* point);

// The test-only allocation failure (see Settings::failing_allocation):
// throws std::bad_alloc at the point the settings name.
void set_failing_allocation(const std::string& point);
void fail_allocation_for_test(const char* point);

// Whether the calling thread is the one running the current step.
bool on_step_thread();
// A service of the step's thread could not get memory: logs the out-of-memory
// ERROR and stops the step with status 1016 (does not return).
[[noreturn]] void stop_out_of_memory();
// True the first time in a step: the out-of-memory ERROR without a size is
// logged once, however many places see the shortage while the step ends.
bool first_out_of_memory_report();

// The step being run (for the parser and the data layer).
const StepSource* current_step();

// Status of the last finished step and the worst over the run.
int32_t worst_status();

}  // namespace host
