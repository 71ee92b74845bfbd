// Host strings: counted texts made by the host's string services and passed
// back to it (labels, names, dynamic values). The module treats them as opaque
// handles; the host lays them out as below.
#pragma once
#include <cstdint>

extern "C" {
struct HostString {
  uint32_t magic;     // 0x4B535452 ('RTSK'), tells a host string from other pointers
  int32_t reserved;
  int64_t length;     // bytes of text, no terminator counted
  char* text;         // NUL-terminated copy
};
constexpr uint32_t kHostStringMagic = 0x4B535452u;
}
