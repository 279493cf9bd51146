// resumer.cpp - the thread that continues the target.
//
// The runtime's Continue can block for good when the target dies during it
// (seen after FailFast: the debugging library waits on a lock of its own).
// It runs on a thread of its own; once the target is known to be gone the
// wait ends and that thread is left to the runtime.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "runtime/runtime.h"
#include "runtime/runtime_internal.h"

static std::mutex g_resume_mu;
static std::condition_variable g_resume_cv;
static uint64_t g_resume_asked, g_resume_done;  // under g_resume_mu
static HRESULT g_resume_hr;

static void resumer(void) {
  std::unique_lock<std::mutex> lock(g_resume_mu);
  for (;;) {
    g_resume_cv.wait(lock, [] { return g_resume_asked > g_resume_done; });
    lock.unlock();
    HRESULT hr = g_proc->Continue(FALSE);
    lock.lock();
    g_resume_hr = hr;
    g_resume_done++;
    g_resume_cv.notify_all();
  }
}

HRESULT resumer_continue(void) {
  static std::once_flag started;
  std::call_once(started, [] { std::thread(resumer).detach(); });
  std::unique_lock<std::mutex> lock(g_resume_mu);
  uint64_t ticket = ++g_resume_asked;
  g_resume_cv.notify_all();
  while (!g_resume_cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return g_resume_done >= ticket; }))
    if (g_exited) return S_OK;  // the wait for the stop finds the end
  return g_resume_hr;
}

