// Extension libraries: the bridge libraries the module loads by name. They
// live beside the module, so the directory is that of the caller's shared
// object; the handle stays open for the rest of the process (bridges keep
// method tables that the module calls until the step's clean-up).
#include <dlfcn.h>

#include <string>

#include "host/log/log.h"
#include "host/vector/services.h"

namespace hostimpl {

namespace {
std::string caller_directory(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}
}  // namespace

int32_t host_load_extension(void** handle, const char* name, int32_t, int32_t, int32_t, int32_t) {
  if (!handle) return 1;
  *handle = nullptr;
  if (!name || !*name) return 1;
  const std::string path = caller_directory(__builtin_return_address(0)) + "/lib" + name + ".so";
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    host::log::write(host::log::kNote, 0, 0, "The library " + path + " cannot be loaded" + (why ? std::string(": ") + why : std::string()) + ".");
    return 1;
  }
  *handle = h;
  return 0;
}

int32_t host_get_extension_entry(void* handle, void** entry) {
  if (!entry) return 1;
  *entry = handle ? dlsym(handle, "qor_bridge_entry") : nullptr;
  return *entry ? 0 : 1;
}

}  // namespace hostimpl
