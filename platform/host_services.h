// The host services, declared once. Every services/*.def file lists services as
//   QOR_SERVICE(ret, name, table, slot, (params), (args))
//   QOR_SERVICE_VA(ret, name, table, slot, (params), (args), last)
// A _VA service takes the listed parameters followed by "..." in the module's
// wrapper; its slot routine receives them followed by a va_list.
//
// Slot ranges are split by area so that files never collide (see all.def).
// The host fills its tables from the same lists (host/vector), so a service
// declared here and not implemented by the host fails to link.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "platform/host_vector.h"
#include "platform/grammar.h"
#include "platform/host_string.h"
#include "platform/dataset.h"
#include "platform/ztree.h"

extern "C" {
// Clean-up routine registered for a step; the host passes its own three words.
using HostCleanupFn = void (*)(void* a, void* b, void* c);
}

// Every service list, for code that expands all of them:
//   #define QOR_SERVICE(...) ...  #define QOR_SERVICE_VA(...) ...
//   #include "platform/services/all.def"
