// Host sort call: wrappers around the caller's routines for the sort's
// duration; the sort itself, its standard routines and its work files are
// the host's.
#include "module/frame/sort_call.h"

#include "module/frame/host_access.h"

int32_t wrap_sort_exit_routines(SortRequest* request) {
  void* start = request->wrapped_exits[0];
  request->wrapped_exits[0] = nullptr;
  int32_t result = start ? reinterpret_cast<SortStartFn>(start)(request) : 0;
  // The start routine may still have filled or changed the exit slots.
  for (int32_t i = 0; i < kSortExitSlots; ++i)
    if (request->exit_routines[i]) request->wrapped_exits[i] = host_wrap_callback(request->exit_routines[i], g_module_word);
  return result;
}

int32_t run_host_sort(SortRequest* request) {
  request->wrapped_exits[0] = request->start_routine;
  request->wrapped_start = host_wrap_callback(reinterpret_cast<void*>(&wrap_sort_exit_routines), g_module_word);
  if (request->second_routine) request->wrapped_second = host_wrap_callback(request->second_routine, g_module_word);
  int32_t status = host_sort(request);
  for (int32_t i = kSortExitSlots - 1; i >= 0; --i)
    if (request->wrapped_exits[i]) {
      host_release_callback(request->wrapped_exits[i]);
      request->wrapped_exits[i] = nullptr;
    }
  if (request->wrapped_second) {
    host_release_callback(request->wrapped_second);
    request->wrapped_second = nullptr;
  }
  if (request->wrapped_start) {
    host_release_callback(request->wrapped_start);
    request->wrapped_start = nullptr;
  }
  return status;
}
