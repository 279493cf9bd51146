// Holding a running target still for a moment, so that breakpoints can be
// planted or removed while it runs (an editor changes them at any time).
//
// Stop and Continue nest while an event is being handled: a handler that
// records a stop meanwhile keeps the target stopped after the hold's
// Continue, as with tv_pause.
#include <unistd.h>

#include "runtime/runtime.h"

// Only a running target is held: a Stop and Continue around a target that
// stopped at an event (and is not being dispatched) would let it run.
int tv_hold(void) {
  if (!g_proc || g_exited || !tv_is_running()) return 0;
  if (g_proc->Stop(0) < 0) return -1;
  // The module lock may still be held by a handler that was running.
  for (int i = 0; i < 5000 && callbacks_in_flight() > 0; i++) usleep(1000);
  return 1;
}

void tv_release(void) {
  if (g_proc && !g_exited) g_proc->Continue(FALSE);
}
