/* Preloaded (LD_PRELOAD) into vrel by the reliability tests: link() and
   linkat() fail with EPERM, as on a file system without hard links; with
   QOR_SHIM_FAIL_SIDECAR set, a rename onto a path ending in ".meta" (a data
   set's sidecar) fails with EIO. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

int link(const char* from, const char* to) {
  (void)from;
  (void)to;
  errno = EPERM;
  return -1;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  (void)from_dir;
  (void)from;
  (void)to_dir;
  (void)to;
  (void)flags;
  errno = EPERM;
  return -1;
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*) = 0;
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const size_t n = strlen(to);
  const char* fail = getenv("QOR_SHIM_FAIL_SIDECAR");
  if (fail && *fail && n > 5 && strcmp(to + n - 5, ".meta") == 0) {
    errno = EIO;
    return -1;
  }
  return real(from, to);
}
