// Extension libraries: the bridge libraries the module loads by name. They
// live beside the module, so the directory is that of the caller's shared
// object; the handle stays open for the rest of the process (bridges keep
// method tables that the module calls until the step's clean-up). Also the
// files of library members that a bridge writes (a model store).
#include <dlfcn.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host/data/libraries.h"
#include "host/files.h"
#include "host/host.h"

#include "host/log/log.h"
#include "host/vector/services.h"

namespace hostimpl {

namespace {
// Asks the dynamic linker which loaded object contains the address and cuts the file name off its
// path: /opt/m/libx.so gives /opt/m. An unknown address or a path without a slash gives the
// current directory.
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
  // The return address has to be taken in this function itself: inside a helper it would point
  // into the host, not into the module that called.
  const std::string path = caller_directory(__builtin_return_address(0)) + "/lib" + name + ".so";
  // RTLD_NOW resolves every function symbol here, so a missing one fails the load with a message
  // instead of ending the process at a later call.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // Reading dlerror also clears it, so it is called once and its result kept.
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

namespace hostimpl {

namespace {
// Letters, digits and underscores, 1 to 32 of them and no leading digit. With no slash or dot
// allowed, a name cannot add a folder to the path built from it.
bool plain_name(std::string_view s) {
  if (s.empty() || s.size() > 32 || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}
}  // namespace

// Returns 0 with a null-terminated path in out, or 1 with out untouched. Member MODEL1 with
// extension .bin becomes model1.bin in the library's directory.
int32_t host_member_path(const char* library, int64_t library_length, const char* member, int64_t member_length,
                         const char* extension, char* out, int64_t capacity) {
  if (!member || member_length <= 0 || !out || capacity <= 0) return 1;
  const std::string lib = library && library_length > 0 ? std::string(library, static_cast<size_t>(library_length)) : "WORK";
  std::string name(member, static_cast<size_t>(member_length));
  if (!plain_name(lib) || !plain_name(name)) return 1;
  const std::string ext = extension ? extension : "";
  for (char c : ext)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') return 1;
  const auto dir = host::library_dir(lib);
  if (!dir) return 1;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string path = *dir + "/" + name + ext;
  // Equality fails too, because the terminating null needs a byte: a path of 10 characters needs a
  // capacity of 11.
  if (static_cast<int64_t>(path.size()) >= capacity) return 1;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 0;
}

// The data goes to a temporary beside the target, which the rename then replaces in one step, so a
// failure before that leaves the old file as it was.
int32_t host_replace_member_file(const char* path, const char* data, int64_t length, char* why, int64_t capacity) {
  auto fail = [&](const std::string& reason) {
    if (why != nullptr && capacity > 0) {
      // A long reason is cut to leave room for the null: capacity 8 keeps 7 characters.
      const size_t n = std::min(reason.size(), static_cast<size_t>(capacity - 1));
      std::memcpy(why, reason.data(), n);
      why[n] = '\0';
    }
    return 1;
  };
  if (path == nullptr || *path == '\0' || length < 0 || (data == nullptr && length > 0)) return fail("cannot be written");
  const std::string target = path;
  const std::string temp = host::files::temporary_name(target);
  const int fd = host::files::create_temporary(temp);
  if (fd < 0) return fail("cannot be written (" + std::string(std::strerror(errno)) + ")");
  int err = 0;
  {
    host::files::TextSink sink(fd);
    sink.put(std::string_view(data != nullptr ? data : "", static_cast<size_t>(length)));
    if (!sink.flush()) err = sink.error();
  }
  // Synced before the rename, so that a crash cannot leave the target's name on data that never
  // reached the disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // Closed even after a failure, but its error counts only when no earlier one is held.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    host::files::discard_temporary(temp);
    return fail("cannot be written completely (" + std::string(std::strerror(err)) + ")");
  }
  host::pause_for_test("store");
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first, since discarding the temporary makes system calls that can change errno.
    err = errno;
    host::files::discard_temporary(temp);
    return fail("cannot be replaced (" + std::string(std::strerror(err)) + ")");
  }
  // The temporary's name is gone after the rename; only its lock is left to drop.
  host::files::release_temporary(temp);
  return 0;
}

}  // namespace hostimpl
