// Declarations of the host's service routines, one per entry of the service
// lists (platform/services/*.def). Each area of the host defines its own.
#pragma once
#include <cstdarg>

#include "platform/host_services.h"

#define QOR_UNPAREN(...) __VA_ARGS__
namespace hostimpl {
#define QOR_SERVICE(ret, name, t, s, params, args) ret name params;
#define QOR_SERVICE_VA(ret, name, t, s, params, args, last) ret name(QOR_UNPAREN params, va_list ap);
#include "platform/services/all.def"
#undef QOR_SERVICE
#undef QOR_SERVICE_VA
}  // namespace hostimpl
