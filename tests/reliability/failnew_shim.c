/* Preloaded (LD_PRELOAD) into vrel by the reliability tests: memory that
   runs out, at a chosen point and at every size. operator new (and new[])
   pass requests on until QOR_SHIM_FAIL_AFTER requests have been made; from
   then on the first QOR_SHIM_FAIL_COUNT (default 1) requests of each size
   throw std::bad_alloc, as an allocator that is just short of memory would,
   whatever the size the program asks for next. With QOR_SHIM_COUNT_TO set,
   the number of requests made is written to that file at exit (by a
   process that made any: not by a C program such as timeout). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

extern void* __cxa_allocate_exception(size_t);
extern void __cxa_throw(void*, void*, void (*)(void*));
extern char _ZTISt9bad_alloc[];         /* typeinfo for std::bad_alloc */
extern char _ZTVSt9bad_alloc[];         /* its vtable */
extern void _ZNSt9bad_allocD1Ev(void*); /* its destructor */

static long long g_after = -1, g_made = 0;
static int g_count = 1, g_ready = 0;
/* Sizes refused so far and how often (open addressing; a full table
   refuses nothing more). */
#define SLOTS 4096
static size_t g_size[SLOTS];
static int g_refused[SLOTS];

static void setup(void) {
  if (g_ready) return;
  g_ready = 1;
  const char* after = getenv("QOR_SHIM_FAIL_AFTER");
  const char* count = getenv("QOR_SHIM_FAIL_COUNT");
  g_after = after && *after ? atoll(after) : -1;
  g_count = count && *count ? atoi(count) : 1;
}

static int refuse(size_t n) {
  setup();
  const long long made = __atomic_fetch_add(&g_made, 1, __ATOMIC_RELAXED);
  if (g_after < 0 || made < g_after) return 0;
  for (size_t i = (n * 2654435761u) % SLOTS, tries = 0; tries < SLOTS; i = (i + 1) % SLOTS, ++tries) {
    if (g_refused[i] == 0 || g_size[i] == n) {
      g_size[i] = n;
      if (g_refused[i] >= g_count) return 0;
      ++g_refused[i];
      return 1;
    }
  }
  return 0;
}

static void throw_bad_alloc(void) {
  void** e = (void**)__cxa_allocate_exception(sizeof(void*));
  *e = _ZTVSt9bad_alloc + 2 * sizeof(void*);
  __cxa_throw(e, _ZTISt9bad_alloc, _ZNSt9bad_allocD1Ev);
}

void* _Znwm(size_t n) {
  static void* (*real)(size_t) = 0;
  if (!real) real = (void* (*)(size_t))dlsym(RTLD_NEXT, "_Znwm");
  if (refuse(n)) throw_bad_alloc();
  return real(n);
}

void* _Znam(size_t n) {
  static void* (*real)(size_t) = 0;
  if (!real) real = (void* (*)(size_t))dlsym(RTLD_NEXT, "_Znam");
  if (refuse(n)) throw_bad_alloc();
  return real(n);
}

__attribute__((destructor)) static void count_requests(void) {
  const char* to = getenv("QOR_SHIM_COUNT_TO");
  if (!to || !*to || g_made == 0) return;
  FILE* f = fopen(to, "w");
  if (!f) return;
  fprintf(f, "%lld\n", g_made);
  fclose(f);
}
