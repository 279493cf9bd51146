// Preloaded into a fault case's target: the process stops itself (SIGSTOP)
// the moment its runtime has made the second of its debugger pipes, before
// the debugger can have connected. Stopping it from outside, once the pipe
// is seen, raced the runtime under load: by the time the stop came, the
// program could already be at its first breakpoint.
#include <dlfcn.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

namespace {

bool is_last_debug_pipe(const char *path) {
  // The runtime makes "clr-debug-pipe-PID-KEY-in", then "...-out".
  size_t n = strlen(path);
  return strstr(path, "clr-debug-pipe-") && n > 4 && strcmp(path + n - 4, "-out") == 0;
}

}  // namespace

extern "C" int mkfifo(const char *path, mode_t mode) {
  using MkfifoFn = int (*)(const char *, mode_t);
  static MkfifoFn real = reinterpret_cast<MkfifoFn>(dlsym(RTLD_NEXT, "mkfifo"));
  if (!real)
    return -1;
  int rc = real(path, mode);
  if (rc == 0 && is_last_debug_pipe(path))
    raise(SIGSTOP);
  return rc;
}
