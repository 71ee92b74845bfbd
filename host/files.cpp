// Host data directory and atomic whole-file writes (see files.h).
#include "host/files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#ifndef QOR_SOURCE_DIR
#define QOR_SOURCE_DIR "."
#endif

namespace host::files {

std::string data_dir() {
  const char* env = std::getenv("QOR_DATA_DIR");
  return env && *env ? std::string(env) : std::string(QOR_SOURCE_DIR);
}

bool write_atomically(const std::string& path, const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail("File " + path + " cannot be written.");
    out << text;
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return fail("File " + path + " could not be written completely.");
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return fail("File " + path + " cannot be replaced.");
  }
  return true;
}

}  // namespace host::files
