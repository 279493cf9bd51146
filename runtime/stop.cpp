// stop.cpp - the stop protocol: the hand-over between the runtime's callback
// thread, which records a stop, and the thread that owns commands, which
// settles it, reads it and resumes the target.
//
// A callback either resumes the target at once or records a stop and returns
// without resuming; the target then stays stopped until tv_run continues it.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "eval/eval.h"
#include "modules/modules.h"
#include "render/render.h"
#include "runtime/runtime.h"
#include "runtime/runtime_internal.h"
#include "support/support.h"

ICorDebugProcess *g_proc;
uint32_t g_pid;
volatile int g_exited;
std::atomic<bool> g_running;
volatile uint32_t g_event_count;
volatile int g_detached;
volatile int g_attaching;

static char g_err[512];
// Guards the run state and the stop record's hand-over; g_cv tells of a stop.
static std::mutex g_mu;
static std::condition_variable g_cv;

void set_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(g_err, sizeof g_err, fmt, ap);
  va_end(ap);
}

const char *tv_error(void) { return g_err; }

// --- resuming and stopping ----------------------------------------------------

HRESULT event_continue(ICorDebugController *c) {
  g_event_count = g_event_count + 1;
  ICorDebugController *target = g_proc ? (ICorDebugController *)g_proc : c;
  return target ? target->Continue(FALSE) : 0;
}

// The system id of the thread of the last stop reported, 0 before the first.
static uint32_t g_last_stop_thread;
static bool g_same_flow;  // see stop_same_flow

void stop_same_flow(void) { g_same_flow = true; }

// Numbers the stopped thread and notes a change of thread. The name is read
// only for a change, the one banner that shows it: reading it means reading
// the Thread object's class, which costs the metadata of CoreLib.
static void stop_thread_note(ICorDebugThread *thread) {
  DWORD id = 0;
  g_stop.thread_id = 0;
  g_stop.thread_number = 0;
  g_stop.thread_name[0] = 0;
  g_stop.switched = 0;
  if (!thread || thread->GetID(&id) < 0) return;
  g_stop.thread_id = id;
  g_stop.thread_number = thread_number(id);
  g_stop.switched = g_last_stop_thread != 0 && g_last_stop_thread != id && !g_same_flow;
  if (g_stop.switched) thread_name(thread, g_stop.thread_name, sizeof g_stop.thread_name);
  g_same_flow = false;
  g_last_stop_thread = id;
}

// With g_mu held. A callback still running when the target died may not
// turn the end into a stop.
static void record_stop(int kind, ICorDebugThread *thread) {
  if (g_exited) return;
  stop_thread_note(thread);
  g_stop.kind = kind;
  if (thread) {
    thread->AddRef();
    com_track(thread);
  }
  g_stop.thread = thread;
  // An exception stop has chosen the frame it shows; the others show the first with source.
  if (kind != STOP_EXCEPTION || !frames_valid(g_stop.frame)) g_stop.frame = frames_first_shown();
  g_stop.serial++;
  g_running = false;
  g_cv.notify_all();
}

// What a stop recorded: cleared while the target runs, filled by the
// handler that stops it.
static void stop_facts_clear(void) {
  g_stop.kind = STOP_NONE;
  g_stop.thread = nullptr;
  g_stop.frame = -1;
  g_stop.nhit_ids = 0;
  g_stop.in_handler = 0;
  g_stop.retval = nullptr;
  g_stop.catch_kind = 0;
  g_stop.exception_type[0] = 0;
  g_stop.has_message = 0;
  g_stop.message_units = g_stop.message_length = 0;
  g_stop.has_thrown_at = 0;
}

void signal_stop(int kind, ICorDebugThread *thread) {
  async_clear();
  std::lock_guard<std::mutex> lock(g_mu);
  record_stop(kind, thread);
}

void signal_pause(ICorDebugThread *thread) {
  dedupe_disarm();
  async_clear();
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_running) record_stop(STOP_PAUSE, thread);
}

bool tv_is_running(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_running;
}

// A handler that decides not to stop leaves nothing behind for the main thread.
HRESULT event_pass(ICorDebugController *c) {
  com_release_tracked();
  frames_clear();
  return event_continue(c);
}

// Lets the stopped target run: what the stop handed out is released first.
// STOP_NONE once resumed, STOP_FINISHED when it has exited, STOP_ERROR.
static int resume(void) {
  fe_set_thread(nullptr);
  com_release_tracked();
  frames_clear();
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_exited) return STOP_FINISHED;
    g_running = true;
    stop_facts_clear();
  }
  HRESULT hr = g_proc ? resumer_continue() : E_FAIL;
  if (hr < 0) {
    set_error("Continue failed 0x%x", (unsigned)hr);
    g_running = false;
    return STOP_ERROR;
  }
  return STOP_NONE;
}

// A program that is no .NET program (or has not started its runtime yet)
// would otherwise be waited for in silence.
static constexpr auto NO_RUNTIME_NOTICE = std::chrono::seconds(3);

// Once a launched target's runtime has started, its first events (the
// process's creation, then its first module) come within a second even on a
// loaded machine. A start-up that stalls for good before them (as one did
// under heavy load, its main thread serving as the runtime's debugger thread
// while holding a lock the real one waited for, until the shim waited for
// the target to settle before attaching) ends the session with what the
// target was doing rather than hanging.
static constexpr auto FIRST_EVENT_DEADLINE = std::chrono::seconds(15);

char process_state(uint32_t pid) {
  char path[64], text[512];
  snprintf(path, sizeof path, "/proc/%u/stat", (unsigned)pid);
  FILE *f = fopen(path, "r");
  if (!f) return '?';
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  const char *close = strrchr(text, ')');
  return close && close[1] == ' ' ? close[2] : '?';
}

void process_describe(uint32_t pid, Buf *out) {
  char path[64], text[4096];
  auto slurp = [&](const char *what) -> const char * {
    snprintf(path, sizeof path, "/proc/%u/%s", (unsigned)pid, what);
    FILE *f = fopen(path, "re");
    size_t n = f ? fread(text, 1, sizeof text - 1, f) : 0;
    if (f) fclose(f);
    text[n] = 0;
    return text;
  };
  const char *stat = strrchr(slurp("stat"), ')');
  char state = stat && stat[1] == ' ' ? stat[2] : '?';
  const char *threads = strstr(slurp("status"), "Threads:");
  int nthreads = threads ? atoi(threads + 8) : 0;
  slurp("wchan");
  buf_printf(out, "state %c, %d threads, the main thread waiting in %s", state, nthreads,
             text[0] && strcmp(text, "0") != 0 ? esc(text) : "user space");
}

int tv_wait_recorded(void) {
  static bool noticed;
  std::unique_lock<std::mutex> lock(g_mu);
  if (!noticed && !g_cordb && g_pid != 0 &&
      !g_cv.wait_for(lock, NO_RUNTIME_NOTICE, [] { return !g_running || g_cordb; })) {
    noticed = true;
    if (!g_cordb)
      fprintf(stderr, "tavrin: no .NET runtime has started in process %u yet; still waiting for one\n",
              (unsigned)g_pid);
  }
  // The runtime of a launched target is up (or coming up) and has not yet
  // told of its first module: each event it sends restarts the deadline.
  // After its first modules and before its first stop, a target that a
  // signal holds stopped (state T) can send nothing either; the same
  // deadline runs while it stays so.
  std::chrono::steady_clock::time_point up{};
  uint32_t events = g_event_count;
  while (g_running && tv_launched() && (g_nmods == 0 || g_stop.serial == 0)) {
    if (g_cv.wait_for(lock, std::chrono::milliseconds(100), [] { return !g_running; })) break;
    bool held = g_nmods > 0 && process_state(g_pid) == 'T';
    if (g_nmods > 0 && !held) {
      up = {};
      continue;
    }
    // Up: its debugger pipe is there (it posts to us right after making it),
    // or our start-up callback has run.
    char pipe[1200];
    if (!held && !g_cordb && !(attach_pipe_path(g_pid, getenv("TMPDIR"), pipe, sizeof pipe) && access(pipe, F_OK) == 0))
      continue;
    auto now = std::chrono::steady_clock::now();
    if (up == std::chrono::steady_clock::time_point{} || (!held && g_event_count != events)) {
      up = now;
      events = g_event_count;
    }
    if (now - up < FIRST_EVENT_DEADLINE) continue;
    lock.unlock();
    Buf what{};
    buf_init(&what);
    process_describe(g_pid, &what);
    // Said after the kill: a start-up callback that fails once the target
    // is gone must not put its own text in place of this one.
    tv_kill();
    set_error("the runtime of process %u started but stalled: %s event within %d s (%s); the program was ended",
              (unsigned)g_pid, events ? "no further" : "no first",
              (int)std::chrono::duration_cast<std::chrono::seconds>(FIRST_EVENT_DEADLINE).count(), what.data);
    buf_free(&what);
    return STOP_ERROR;
  }
  g_cv.wait(lock, [] { return !g_running; });
  return g_stop.kind;
}

// Where a RUN_UNTIL started; it goes on stepping until the stop leaves it.
static struct {
  bool active;
  Module *module;
  uint32_t method_token;
  int32_t depth;
  int32_t line;
} g_until;
static bool g_until_again;  // tv_settle is stepping it on

static int settle_once(int kind);

// A step of RUN_UNTIL that is still in the starting frame at or above the
// starting line steps again.
static bool until_goes_on(int kind) {
  if (!g_until.active) return false;
  bool on = kind == STOP_STEP && g_nframes == g_until.depth && g_nframes > 0 &&
            g_frames[0].module == g_until.module && g_frames[0].method_token == g_until.method_token &&
            g_frames[0].line <= g_until.line;
  if (!on) g_until.active = false;
  return on;
}

int tv_settle(int kind) {
  kind = settle_once(kind);
  if (kind == STOP_NONE || !until_goes_on(kind)) return kind;
  g_until_again = true;
  int rc = tv_resume(RUN_NEXT, RunScope{g_stop.thread, 0});
  g_until_again = false;
  if (rc == -1) {
    g_until.active = false;
    return kind;
  }
  return rc;
}

static int settle_once(int kind) {
  fe_assert_owner();
  if (kind != STOP_FINISHED && kind != STOP_ERROR && g_stop.thread && g_nframes == 0) {
    frames_build(g_stop.thread);
    if (kind != STOP_EXCEPTION || !frames_valid(g_stop.frame)) g_stop.frame = frames_first_shown();
  }
  if (kind != STOP_FINISHED && kind != STOP_ERROR) fe_set_thread(g_stop.thread);
  if (kind == STOP_EXCEPTION && exception_later_pending()) {
    if (exception_later_stop() || g_exited) {
      deactivate_stepper();
      return kind;
    }
  } else if (later_count() == 0 || (kind != STOP_BREAKPOINT && kind != STOP_STEP) || later_decide() ||
             g_exited) {
    later_clear();
    return kind;
  }
  return resume();
}

static std::mutex g_target_mu;
static thread_local bool t_target_held;

void tv_target_hold(void) {
  if (t_target_held) return;
  g_target_mu.lock();
  t_target_held = true;
}

void tv_target_release(void) {
  if (!t_target_held) return;
  t_target_held = false;
  g_target_mu.unlock();
}

int tv_wait(void) {
  for (;;) {
    tv_target_release();
    int kind = tv_wait_recorded();
    tv_target_hold();
    int rc = tv_settle(kind);
    if (rc != STOP_NONE) return rc;
  }
}

void tv_claim_commands(void) {
  fe_claim_owner();
  tv_target_hold();
}

int tv_run(int mode, RunScope scope) {
  int rc = tv_resume(mode, scope);
  if (rc == -1) return STOP_NONE;
  return rc == STOP_NONE ? tv_wait() : rc;
}

static char g_run_note[512];

const char *tv_run_note(void) { return g_run_note; }

int tv_resume(int mode, RunScope scope) {
  fe_assert_owner();
  g_run_note[0] = 0;
  if (g_exited) return STOP_FINISHED;
  // A step acts on its own thread's frames, whatever was read last.
  ICorDebugThread *thread = scope.thread ? scope.thread : g_stop.thread;
  if (thread && thread != g_stop.thread) {
    tv_select_thread(thread);
  } else if (thread && frames_thread() != thread) {
    frames_build(thread);
    fe_set_thread(thread);
  }
  frames_sync(nullptr);
  if (mode == RUN_UNTIL) {
    if (g_nframes == 0 || !g_frames[0].file[0]) {
      set_error("until: no source line here; use until FILE:LINE");
      return -1;
    }
    g_until = {true, g_frames[0].module, g_frames[0].method_token, g_nframes, g_frames[0].line};
    mode = RUN_NEXT;
  } else if (!g_until_again) {
    g_until.active = false;
  }
  g_step_mode = mode;
  g_step_budget = 40;
  async_clear();
  g_step_from = mode == RUN_FINISH && frames_valid(scope.frame) ? scope.frame : 0;
  step_origin_record();
  int plan = mode == RUN_FINISH ? finish_plan() : 0;
  if (plan < 0 && frames_valid(g_step_from) && g_frames[g_step_from].file[0]) {
    // Only external code called it (a web framework's handler, a thread's
    // first method): stepping out with just my code stops in the next user
    // code that runs.
    snprintf(g_run_note, sizeof g_run_note, "%s() has no caller in user code: running to the next stop in user code",
             frame_name(&g_frames[g_step_from]));
    plan = 0;
  }
  if (plan < 0) {
    async_clear();
    set_error("finish: no caller to return to; use continue");
    return -1;
  }
  if (mode != RUN_CONTINUE && plan == 0) {
    setup_stepper_range();
    if (g_stepper && mode != RUN_FINISH && g_nframes > 0) async_arm(&g_frames[0]);
    if (!g_stepper) set_error("cannot start stepper");
  }
  return resume();
}

// A launched target ends with the session; a process tavrin attached to (or
// failed to attach to) is never ended by it, only by an explicit kill.
void tv_terminate(void) {
  if (tv_launched()) tv_kill();
}

// Waits a moment for the end to be seen, so that the runtime's files of this
// process are removed before we leave. The kill goes through the pidfd (the
// pid may be reused once the runtime has reaped the child); the runtime's
// Terminate is not called, as it takes locks of the debugging library that
// a stuck call (a Stop, an evaluation's abort) may hold, and the input
// thread must not wait on them.
void tv_kill(void) {
  if (g_pid == 0) return;
  if (!exit_watch_active()) {
    if (!g_exited) kill((pid_t)g_pid, SIGKILL);
    return;
  }
  // A target that announced its exit gets a moment to finish it; either way
  // it dies now.
  if (!g_exited || !tv_wait_gone(2000)) exit_watch_kill();
  if (!tv_wait_gone(2000)) exit_watch_remove_leftovers();
}

// --- the target's end ------------------------------------------------------------

// Called with g_mu held. A stop being served stays recorded; the next run
// command finds the target gone.
static void mark_exited(void) {
  if (g_exited) return;
  g_exited = 1;
  if (g_running) {
    g_stop.kind = STOP_FINISHED;
    g_stop.thread = nullptr;
    g_running = false;
  }
  g_cv.notify_all();
}

void stop_exit_seen(void) {
  fe_on_exit();
  std::lock_guard<std::mutex> lock(g_mu);
  mark_exited();
}

// The process ended (the exit watcher saw it). Before the runtime was
// attached, the shim's startup callback reports the end itself (as a failed
// start); it is given a moment to do so.
void target_ended(void) {
  fe_on_exit();  // an evaluation waiting for its call learns of the end here too
  std::unique_lock<std::mutex> lock(g_mu);
  if (!g_proc)
    g_cv.wait_for(lock, std::chrono::seconds(2), [] { return !g_running || g_proc; });
  mark_exited();
}

