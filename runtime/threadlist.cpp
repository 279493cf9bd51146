// The target's managed threads while it is stopped, each with its number,
// name and innermost user frame, and switching the thread that frames,
// variables and evaluation follow. Names are read from the Thread object's
// field, without running code in the target.
#include <algorithm>
#include <cstring>

#include "render/render.h"
#include "runtime/runtime.h"
#include "support/support.h"

ThreadEntry *tv_threads(int *count) {
  *count = 0;
  ICorDebugThreadEnum *threads = nullptr;
  if (!g_proc || g_proc->EnumerateThreads(&threads) < 0 || !threads) return nullptr;
  com_track(threads);
  ThreadEntry *list = nullptr;
  int n = 0, cap = 0;
  ICorDebugThread *before = frames_thread() ? frames_thread() : g_stop.thread;
  for (;;) {
    ICorDebugThread *t = nullptr;
    ULONG got = 0;
    if (threads->Next(1, &t, &got) < 0 || got == 0 || !t) break;
    com_track(t);
    if (n == cap) {
      cap = cap ? cap * 2 : 8;
      auto *grown = (ThreadEntry *)kel_realloc(list, sizeof(ThreadEntry) * (size_t)cap);
      if (!grown) break;
      list = grown;
    }
    ThreadEntry &e = list[n++];
    memset(&e, 0, sizeof e);
    e.thread = t;
    DWORD id = 0;
    t->GetID(&id);
    e.os_id = id;
    e.number = thread_number(id);
    e.current = t == g_stop.thread;
    thread_name(t, e.name, sizeof e.name);
    frames_build(t);
    if (g_ndisp > 0) {
      const FrameInfo &f = g_frames[g_disp[0]];
      snprintf(e.frame, sizeof e.frame, "%s", frame_name(&f));
      snprintf(e.file, sizeof e.file, "%s", f.file);
      e.line = f.line;
    } else if (g_nframes > 0) {
      snprintf(e.frame, sizeof e.frame, "%s", frame_name(&g_frames[0]));
    }
  }
  std::sort(list, list + n, [](const ThreadEntry &a, const ThreadEntry &b) { return a.number < b.number; });
  // The listing walked every thread's frames; the ones read before come back
  // (the same records, so a selection among them still holds).
  frames_build(before);
  *count = n;
  return list;
}

int tv_select_thread(ICorDebugThread *t) {
  if (tv_capture_thread(t) != 0) return -1;
  g_stop.thread = t;
  DWORD id = 0;
  t->GetID(&id);
  g_stop.thread_id = id;
  g_stop.thread_number = thread_number(id);
  thread_name(t, g_stop.thread_name, sizeof g_stop.thread_name);
  g_stop.frame = frames_first_shown();
  g_stop.serial++;
  return 0;
}

int tv_capture_thread(ICorDebugThread *t) {
  if (!t) return -1;
  t->AddRef();
  com_track(t);
  frames_build(t);
  fe_set_thread(t);
  return 0;
}

ICorDebugThread *tv_thread_by_id(uint32_t os_id) {
  ICorDebugThread *t = nullptr;
  if (!g_proc || !os_id || g_proc->GetThread(os_id, &t) < 0 || !t) return nullptr;
  com_track(t);
  return t;
}
