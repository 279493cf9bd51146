// detach.cpp - letting go of a program tavrin attached to, so that it runs
// on intact, and the end of a session.
//
// Every way an attached session ends (detach, quit, the end of input,
// SIGTERM or SIGHUP, an editor's disconnect) comes here, from whichever
// thread, one at a time. A thread of the target that has hit a breakpoint
// is held inside the runtime until its event has been answered; the event
// may be queued behind the one being served, or on its way while the target
// is stopped. Detaching then lets the runtime tear down its breakpoint
// bookkeeping under a thread that still stands on it, and the program dies
// soon after (SIGSEGV or SIGILL). So the target is stopped, every step and
// breakpoint is taken out, and the events already on their way are
// answered unseen (each handler passes while g_detaching is set) until none
// is left; only then Detach, again while the runtime says it cannot yet.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "modules/modules.h"
#include "render/render.h"
#include "runtime/runtime.h"
#include "runtime/runtime_internal.h"
#include "support/support.h"

volatile int g_detaching;

// What Detach answers while something of the session is still in the
// target: a step, a breakpoint, an evaluation, or events not yet answered.
static constexpr HRESULT CORDBG_E_PROCESS_NOT_SYNCHRONIZED = (HRESULT)0x80131302;
static constexpr HRESULT CORDBG_E_DETACH_FAILED_OUTSTANDING_EVALS = (HRESULT)0x80131C18;
static constexpr HRESULT CORDBG_E_DETACH_FAILED_OUTSTANDING_STEPPERS = (HRESULT)0x80131C19;
static constexpr HRESULT CORDBG_E_DETACH_FAILED_OUTSTANDING_BREAKPOINTS = (HRESULT)0x80131C21;

// The whole detach is bounded: a stop that does not come within STOP_MS, or
// a runtime that still refuses after DETACH_MS, fails it.
static constexpr int STOP_MS = 5000;
static constexpr int DETACH_MS = 10000;
static constexpr int POLL_MS = 2;

static bool detach_retryable(HRESULT hr) {
  return hr == CORDBG_E_PROCESS_NOT_SYNCHRONIZED || hr == CORDBG_E_DETACH_FAILED_OUTSTANDING_EVALS ||
         hr == CORDBG_E_DETACH_FAILED_OUTSTANDING_STEPPERS || hr == CORDBG_E_DETACH_FAILED_OUTSTANDING_BREAKPOINTS;
}

// ICorDebugController::Stop ignores its timeout and can wait for good (a
// target stuck in the runtime); it runs on a thread of its own, waited for
// at most ms. A Stop that has not returned by then is left to the runtime,
// and nothing further is asked of it.
static HRESULT stop_bounded(int ms, bool *timed_out) {
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    HRESULT hr = E_FAIL;
  };
  auto wait = std::make_shared<Wait>();
  ICorDebugProcess *proc = g_proc;
  std::thread([wait, proc] {
    HRESULT hr = proc->Stop(0);
    std::lock_guard<std::mutex> lock(wait->mu);
    wait->hr = hr;
    wait->done = true;
    wait->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(wait->mu);
  *timed_out = !wait->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return wait->done; });
  return *timed_out ? E_FAIL : wait->hr;
}

// The handler that was running when the target stopped finishes first.
static void wait_handlers(int ms) {
  for (int waited = 0; waited < ms && callbacks_in_flight() > 0; waited += POLL_MS) usleep(POLL_MS * 1000);
}

static bool events_queued(void) {
  BOOL queued = FALSE;
  return g_proc->HasQueuedCallbacks(nullptr, &queued) >= 0 && queued;
}

// Takes out every stepper and breakpoint the runtime has for the target,
// ours by name and whatever else its app domains still list.
static void deactivate_everything(void) {
  deactivate_stepper();
  async_clear();
  bp_deactivate_all();
  ICorDebugAppDomainEnum *domains = nullptr;
  if (g_proc->EnumerateAppDomains(&domains) < 0 || !domains) return;
  ICorDebugAppDomain *ad = nullptr;
  ULONG got = 0;
  while (domains->Next(1, &ad, &got) >= 0 && got == 1 && ad) {
    ICorDebugStepperEnum *steppers = nullptr;
    if (ad->EnumerateSteppers(&steppers) >= 0 && steppers) {
      ICorDebugStepper *st = nullptr;
      while (steppers->Next(1, &st, &got) >= 0 && got == 1 && st) {
        st->Deactivate();
        st->Release();
      }
      steppers->Release();
    }
    ICorDebugBreakpointEnum *bps = nullptr;
    if (ad->EnumerateBreakpoints(&bps) >= 0 && bps) {
      ICorDebugBreakpoint *bp = nullptr;
      while (bps->Next(1, &bp, &got) >= 0 && got == 1 && bp) {
        bp->Activate(FALSE);
        bp->Release();
      }
      bps->Release();
    }
    ad->Release();
  }
  domains->Release();
}

// A thread that was let go from a breakpoint steps the breakpoint's
// instruction in a copy of it, one instruction with the trap flag set; the
// trap brings it back. Detached in between, the trap is no longer the
// runtime's to handle and the thread runs on through the rest of the copy
// into whatever follows (seen as SIGSEGV and SIGILL at the copy's address,
// the trap flag set in the thread's context at the moment of the detach).
// Such a thread shows in its context as the trap flag (x86-64: EFlags bit 8).
static bool single_step_in_flight(void) {
#if defined(__x86_64__)
  static constexpr size_t CONTEXT_SIZE = 0x4d0, CONTEXT_FLAGS_AT = 0x30, EFLAGS_AT = 0x44;
  static constexpr uint32_t CONTEXT_AMD64_CONTROL = 0x100001, TRAP_FLAG = 0x100;
  ICorDebugThreadEnum *threads = nullptr;
  if (g_proc->EnumerateThreads(&threads) < 0 || !threads) return false;
  bool stepping = false;
  ICorDebugThread *t = nullptr;
  ULONG got = 0;
  while (!stepping && threads->Next(1, &t, &got) >= 0 && got == 1 && t) {
    DWORD id = 0;
    alignas(16) unsigned char context[CONTEXT_SIZE] = {};
    uint32_t flags = CONTEXT_AMD64_CONTROL, eflags = 0;
    memcpy(context + CONTEXT_FLAGS_AT, &flags, sizeof flags);
    // A thread outside managed code has no context to give (it is stepping nothing of ours).
    if (t->GetID(&id) >= 0 && g_proc->GetThreadContext(id, sizeof context, context) >= 0) {
      memcpy(&eflags, context + EFLAGS_AT, sizeof eflags);
      stepping = (eflags & TRAP_FLAG) != 0;
    }
    t->Release();
  }
  threads->Release();
  return stepping;
#else
  return false;  // the moment the target runs after deactivating is all there is
#endif
}

static std::mutex g_detach_mu;  // one detach at a time; the others find it done

// Stops the target for the detach (bounded); false with the reason in tv_error.
static bool stop_for_detach(void) {
  bool timed_out = false;
  HRESULT hr = stop_bounded(STOP_MS, &timed_out);
  if (hr >= 0) {
    wait_handlers(STOP_MS);
    return true;
  }
  if (timed_out)
    set_error("cannot detach from process %u: it did not stop within %d s; it is left as it is", (unsigned)g_pid,
              STOP_MS / 1000);
  else
    set_error("cannot detach from process %u: it cannot be stopped (0x%x); it is left as it is", (unsigned)g_pid,
              (unsigned)hr);
  return false;
}

// With the target stopped by us, and also held by the stop the session
// recorded when held: answers the events on their way until none is left,
// then detaches. On failure the target is as the session last saw it
// (stopped at its stop, or running), without breakpoints.
static int detach_stopped(bool held) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DETACH_MS);
  int holds = held ? 2 : 1;  // Continues owed: ours, and the recorded stop's
  HRESULT hr = S_OK;
  for (;;) {
    deactivate_everything();
    bool stepping = single_step_in_flight();
    if (!events_queued() && callbacks_in_flight() == 0 && !stepping) {
      hr = g_proc->Detach();
      if (hr >= 0) return 0;
      if (!detach_retryable(hr)) break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    // Let it run: the events on their way are dispatched, and each handler
    // answers its own at once. Then stop it again and look once more.
    for (; holds > 0 && !g_exited; holds--) g_proc->Continue(FALSE);
    for (int waited = 0; waited < STOP_MS && !g_exited && (events_queued() || callbacks_in_flight() > 0);
         waited += POLL_MS)
      usleep(POLL_MS * 1000);
    usleep(10 * 1000);
    if (g_exited) {
      set_error("the program ended during the detach");
      return -1;
    }
    if (!stop_for_detach()) return -1;
    holds = 1;
  }
  set_error("cannot detach from process %u: the runtime refused (0x%x); it is left as it was, without breakpoints",
            (unsigned)g_pid, (unsigned)hr);
  for (; holds > (held ? 1 : 0); holds--) g_proc->Continue(FALSE);
  return -1;
}

int tv_detach(void) {
  std::lock_guard<std::mutex> one(g_detach_mu);
  if (g_detached) return 0;
  // A process that is gone (or going) cannot be stopped: Stop would wait on it.
  if (!g_proc || g_exited || tv_wait_gone(0) || kill((pid_t)g_pid, 0) != 0) {
    set_error("the program is not running");
    return -1;
  }
  // Stopped by a signal (or a tracer), its runtime cannot answer a Stop;
  // one sent now would be served once it goes on, and would hold it for a
  // debugger that has left by then.
  char state = process_state(g_pid);
  if (state == 'T' || state == 't') {
    set_error("cannot detach from process %u: it is stopped (by a signal or a tracer); resume it (kill -CONT %u) "
              "and detach again; it is left as it is", (unsigned)g_pid, (unsigned)g_pid);
    return -1;
  }
  g_detaching = 1;
  if (!stop_for_detach()) {
    g_detaching = 0;
    return -1;
  }
  // A stop recorded and not yet resumed holds the target too; the threads
  // its calls kept suspended run on after us.
  bool held = !tv_is_running();
  fe_release_threads();
  com_release_tracked();
  if (detach_stopped(held) != 0) {
    g_detaching = 0;
    return -1;
  }
  g_detached = 1;  // and an event still on its way is passed on
  return 0;
}

int tv_leave(void) {
  if (g_attached) return tv_detach();
  tv_terminate();
  return 0;
}
