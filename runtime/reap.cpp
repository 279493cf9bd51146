// The runtime's libraries in our process reap the target themselves
// (waitpid on threads of their own), and a busy machine can let them do it
// before the exit watcher has read the status. So waitpid and wait4 are
// ours: they pass through to the C library and keep what they saw of the
// target. The tavrin executable exports both, so that the libraries loaded
// into it bind to them.
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "runtime/runtime.h"

extern "C" pid_t waitpid(pid_t pid, int *status, int options) {
  using Fn = pid_t (*)(pid_t, int *, int);
  static Fn real = (Fn)dlsym(RTLD_NEXT, "waitpid");
  int seen = 0;
  pid_t r = real ? real(pid, &seen, options) : -1;
  if (r > 0) exit_watch_reaped((uint32_t)r, seen);
  if (status) *status = seen;
  return r;
}

extern "C" pid_t wait4(pid_t pid, int *status, int options, struct rusage *usage) {
  using Fn = pid_t (*)(pid_t, int *, int, struct rusage *);
  static Fn real = (Fn)dlsym(RTLD_NEXT, "wait4");
  int seen = 0;
  pid_t r = real ? real(pid, &seen, options, usage) : -1;
  if (r > 0) exit_watch_reaped((uint32_t)r, seen);
  if (status) *status = seen;
  return r;
}
