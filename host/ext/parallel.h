// The host's parallel-loop extension "vqepdl": pools of worker threads that
// run a worker routine once per enqueued item, event objects that a pool
// signals when its queue has drained, and the core services that load the
// extension, make events and give the processor count.
#pragma once

struct HostCoreServices;

namespace host::parallel {

// Fills the core-services entries of the extension (done at start-up).
void install_core_services(HostCoreServices* core);
// Tests: when false, loading the extension fails (as on a host without it);
// a pool whose creation is refused gives a null pool.
void set_extension_available(bool available);
void set_pool_creation_available(bool available);
// Whether a pool's worker ran out of memory (and left its item unfinished)
// since the last call.
bool worker_ran_out_of_memory();

}  // namespace host::parallel
