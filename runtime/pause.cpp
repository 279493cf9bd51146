// Pausing a running target on request (Ctrl-C at the prompt, a script's
// SIGINT, an editor's pause): the process is stopped with
// ICorDebugController::Stop and the stop is recorded as a pause of the thread
// that was running user code.
//
// Stop nests with the runtime's own stops: while an event is being handled
// the process is already synchronized and Stop only adds to its stop count,
// and the handler's Continue then leaves the process stopped. So after Stop
// returns, the handler that may still be running is waited for; if it
// recorded a stop of its own, that stop stands and one Continue gives the
// extra stop back.
#include <unistd.h>

#include <mutex>

#include "runtime/runtime.h"
#include "support/support.h"

static std::mutex g_pause_mu;  // one pause at a time

// 2 when the innermost frame is user code, 1 when some frame is, 0 otherwise.
static int user_code_score(void) {
  if (g_nframes > 0 && g_frames[0].file[0] && !g_frames[0].hidden) return 2;
  return g_ndisp > 0 ? 1 : 0;
}

// The thread that was running user code; among equals the main thread (the
// one whose id is the process id), else the first one. Tracked, or null.
static ICorDebugThread *pick_thread(void) {
  ICorDebugThreadEnum *threads = nullptr;
  if (!g_proc || g_proc->EnumerateThreads(&threads) < 0 || !threads) return nullptr;
  com_track(threads);
  ICorDebugThread *best = nullptr;
  int best_score = -1;
  bool best_main = false;
  for (;;) {
    ICorDebugThread *t = nullptr;
    ULONG got = 0;
    if (threads->Next(1, &t, &got) < 0 || got == 0 || !t) break;
    com_track(t);
    DWORD tid = 0;
    t->GetID(&tid);
    bool is_main = tid == g_pid;
    frames_build(t);
    int score = user_code_score();
    if (score > best_score || (score == best_score && is_main && !best_main)) {
      best = t;
      best_score = score;
      best_main = is_main;
    }
  }
  return best;
}

int tv_pause(void) {
  std::lock_guard<std::mutex> one(g_pause_mu);
  if (!tv_is_running()) return 0;
  if (!g_proc) {
    set_error("the program has not started yet");
    return -1;
  }
  HRESULT hr = g_proc->Stop(0);
  if (hr < 0) {
    if (!tv_is_running()) return 0;
    set_error("Stop failed 0x%x", (unsigned)hr);
    return -1;
  }
  // A handler that was already running when Stop returned finishes first.
  for (int i = 0; i < 5000 && callbacks_in_flight() > 0; i++) usleep(1000);
  if (!tv_is_running()) {
    if (!g_exited) g_proc->Continue(FALSE);
    return 0;
  }
  deactivate_stepper();
  ICorDebugThread *thread = pick_thread();
  if (thread) frames_build(thread);
  else frames_clear();
  signal_pause(thread);
  return 0;
}
