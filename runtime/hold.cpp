// Holding a running target still for a moment, so that breakpoints can be
// planted or removed while it runs (an editor changes them at any time).
//
// Stop and Continue nest: each Stop adds to the process's stop count and
// each Continue takes one away, so a hold taken while an event is being
// handled, or while the target is already stopped, leaves that stop as it
// was once it is given back.
#include <unistd.h>

#include "runtime/runtime.h"

int tv_hold(void) {
  if (!g_proc || g_exited) return 0;
  if (g_proc->Stop(0) < 0) return -1;
  // The module lock may still be held by a handler that was running.
  for (int i = 0; i < 5000 && callbacks_in_flight() > 0; i++) usleep(1000);
  return 1;
}

void tv_release(void) {
  if (g_proc && !g_exited) g_proc->Continue(FALSE);
}
