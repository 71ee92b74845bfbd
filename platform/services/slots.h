// The table and slot number of every host service as constants, from the
// one list of services: the host fills its vector by them, and the module
// probes a slot and enters it directly by them.
#pragma once
#include <cstdint>

namespace service_slot {
#define QOR_SERVICE(ret, name, t, s, params, args) \
  inline constexpr int32_t name##_table = t;       \
  inline constexpr int32_t name = s;
#define QOR_SERVICE_VA(ret, name, t, s, params, args, last) QOR_SERVICE(ret, name, t, s, params, args)
#include "platform/services/all.def"
#undef QOR_SERVICE
#undef QOR_SERVICE_VA
}  // namespace service_slot
