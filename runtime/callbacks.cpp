// The two managed-callback objects and the hand-over between the runtime's
// callback thread and the main thread.
//
// A callback either resumes the target at once or records a stop and returns
// without resuming; the target then stays stopped until tv_run continues it.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "eval/eval.h"
#include "modules/modules.h"
#include "render/render.h"
#include "runtime/runtime.h"
#include "support/support.h"

ICorDebugProcess *g_proc;
uint32_t g_pid;
volatile int g_exited;
std::atomic<bool> g_running;
volatile uint32_t g_event_count;
volatile int g_detached;
volatile int g_attaching;

static char g_err[512];
static std::mutex g_mu;
static std::condition_variable g_cv;

// Where the last step stopped; swallows one breakpoint event at exactly that
// place (same method, IL offset and stack depth).
struct StepDedupe { int32_t armed; uint32_t method_token; uint32_t il_offset; int32_t depth; };
static StepDedupe g_dedupe;

// Breakpoints (table positions) whose conditions wait for the command
// thread, and whether nothing else made the stop.
static constexpr int MAX_LATER = 16;
static int g_later[MAX_LATER];
static int g_nlater;
static bool g_later_only;

static NoteHook g_note_hook;

void tv_set_note_hook(NoteHook hook) { g_note_hook = hook; }

static void note(const RuntimeNote &n) {
  if (g_note_hook) g_note_hook(&n);
}

void set_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(g_err, sizeof g_err, fmt, ap);
  va_end(ap);
}

const char *tv_error(void) { return g_err; }

// --- resuming and stopping ----------------------------------------------------

static HRESULT cont(ICorDebugController *c) {
  g_event_count = g_event_count + 1;
  ICorDebugController *target = g_proc ? (ICorDebugController *)g_proc : c;
  return target ? target->Continue(FALSE) : 0;
}

// The system id of the thread of the last stop reported, 0 before the first.
static uint32_t g_last_stop_thread;
// The next stop continues the async method being stepped: a change of thread
// is what the user asked to follow, not a surprise to announce.
static bool g_same_flow;

// Numbers and names the stopped thread, and notes a change of thread.
static void stop_thread_note(ICorDebugThread *thread) {
  DWORD id = 0;
  g_stop.thread_id = 0;
  g_stop.thread_number = 0;
  g_stop.thread_name[0] = 0;
  g_stop.switched = 0;
  if (!thread || thread->GetID(&id) < 0) return;
  g_stop.thread_id = id;
  g_stop.thread_number = thread_number(id);
  thread_name(thread, g_stop.thread_name, sizeof g_stop.thread_name);
  g_stop.switched = g_last_stop_thread != 0 && g_last_stop_thread != id && !g_same_flow;
  g_same_flow = false;
  g_last_stop_thread = id;
}

// The runtime's Continue can block for good when the target dies during it
// (seen after FailFast: the debugging library waits on a lock of its own).
// It runs on a thread of its own; once the target is known to be gone the
// wait ends and that thread is left to the runtime.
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

static HRESULT continue_or_end(void) {
  static std::once_flag started;
  std::call_once(started, [] { std::thread(resumer).detach(); });
  std::unique_lock<std::mutex> lock(g_resume_mu);
  uint64_t ticket = ++g_resume_asked;
  g_resume_cv.notify_all();
  while (!g_resume_cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return g_resume_done >= ticket; }))
    if (g_exited) return S_OK;  // the wait for the stop finds the end
  return g_resume_hr;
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
  g_dedupe.armed = 0;
  async_clear();
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_running) record_stop(STOP_PAUSE, thread);
}

bool tv_is_running(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_running;
}

// A handler that decides not to stop leaves nothing behind for the main thread.
static HRESULT run_on(ICorDebugController *c) {
  com_release_tracked();
  g_nframes = 0;
  g_ndisp = 0;
  return cont(c);
}

static void tracepoint_hit(const Breakpoint *bp);

// Lets the stopped target run: what the stop handed out is released first.
// STOP_NONE once resumed, STOP_FINISHED when it has exited, STOP_ERROR.
static int resume(void) {
  fe_set_thread(nullptr);
  com_release_tracked();
  g_nframes = 0;
  g_ndisp = 0;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_exited) return STOP_FINISHED;
    g_running = true;
    stop_facts_clear();
  }
  HRESULT hr = g_proc ? continue_or_end() : E_FAIL;
  if (hr < 0) {
    set_error("Continue failed 0x%x", (unsigned)hr);
    g_running = false;
    return STOP_ERROR;
  }
  return STOP_NONE;
}

// Decides the conditions left to the command thread: true when the stop
// stands, false when every one of them is false and the target goes on.
static bool later_conditions_stop(void) {
  bool stops = !g_later_only;
  for (int k = 0; k < g_nlater; k++) {
    if (g_later[k] >= g_nbps) continue;
    Breakpoint *bp = &g_bps[g_later[k]];
    if (!cond_true(bp->cond)) continue;
    bp->hits++;
    if (!bp_hit_stops(bp) || !bp_crossing_stops(bp)) continue;
    if (bp->log[0]) {
      tracepoint_hit(bp);
    } else {
      stops = true;
      stop_add_hit(&g_stop, bp->id);
    }
  }
  g_nlater = 0;
  return stops;
}

// A program that is no .NET program (or has not started its runtime yet)
// would otherwise be waited for in silence.
static constexpr auto NO_RUNTIME_NOTICE = std::chrono::seconds(3);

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
  g_cv.wait(lock, [] { return !g_running; });
  return g_stop.kind;
}

int tv_settle(int kind) {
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
  } else if (g_nlater == 0 || (kind != STOP_BREAKPOINT && kind != STOP_STEP) || later_conditions_stop() ||
             g_exited) {
    g_nlater = 0;
    return kind;
  }
  return resume();
}

int tv_wait(void) {
  for (;;) {
    int rc = tv_settle(tv_wait_recorded());
    if (rc != STOP_NONE) return rc;
  }
}

void tv_claim_commands(void) { fe_claim_owner(); }

int tv_run(int mode, RunScope scope) {
  int rc = tv_resume(mode, scope);
  if (rc == -1) return STOP_NONE;
  return rc == STOP_NONE ? tv_wait() : rc;
}

int tv_resume(int mode, RunScope scope) {
  fe_assert_owner();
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
  g_step_mode = mode;
  g_step_budget = 40;
  async_clear();
  g_step_from = mode == RUN_FINISH && frames_valid(scope.frame) ? scope.frame : 0;
  step_origin_record();
  int plan = mode == RUN_FINISH ? finish_plan() : 0;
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

// Waits a moment for the end to be seen, so that the runtime's files of this
// process are removed before we leave.
void tv_terminate(void) {
  if (g_proc && !g_exited) g_proc->Terminate(0);
  if (g_pid == 0) return;
  if (!exit_watch_active()) {
    if (!g_exited) kill((pid_t)g_pid, SIGKILL);
    return;
  }
  // A target that announced its exit gets a moment to finish it; either way
  // it would die with us, as it was started to.
  if (!g_exited || !tv_wait_gone(2000)) exit_watch_kill();
  if (!tv_wait_gone(2000)) exit_watch_remove_leftovers();
}

int cond_check(const char *cond, bool may_defer) {
  if (!cond || !*cond) return COND_TRUE;
  Buf out{};
  buf_init(&out);
  int truth = 0;
  int holds;
  fe_take_deferred();
  if (eval_expr(cond, frames_first_shown(), &out, &truth) < 0) {
    if (fe_take_deferred() && may_defer) {
      holds = COND_LATER;
    } else {
      fprintf(stderr, "[tavrin] breakpoint condition '%s': %s (stopping)\n", esc(cond), esc(out.data));
      holds = COND_TRUE;
    }
  } else {
    holds = truth != 0 ? COND_TRUE : COND_FALSE;
  }
  buf_free(&out);
  return holds;
}

bool cond_true(const char *cond) { return cond_check(cond, false) != COND_FALSE; }


void tracepoint_text(const char *message, Buf *out) {
  Buf expr{}, value{};
  buf_init(&expr);
  buf_init(&value);
  for (const char *p = message; *p; p++) {
    if ((p[0] == '{' && p[1] == '{') || (p[0] == '}' && p[1] == '}')) {
      buf_catn(out, p++, 1);
      continue;
    }
    const char *close = p[0] == '{' ? strchr(p, '}') : nullptr;
    if (!close) {
      buf_catn(out, p, 1);
      continue;
    }
    buf_reset(&expr);
    buf_catn(&expr, p + 1, (size_t)(close - p - 1));
    buf_reset(&value);
    if (eval_expr(expr.data, frames_first_shown(), &value, nullptr) < 0) buf_printf(out, "<error: %s>", value.data);
    else buf_catn(out, value.data, value.len);
    p = close;
  }
  buf_free(&expr);
  buf_free(&value);
}

// A tracepoint's hit: its message, and the target goes on.
static void tracepoint_hit(const Breakpoint *bp) {
  Buf text{};
  buf_init(&text);
  tracepoint_text(bp->log, &text);
  buf_cat(&text, "\n");
  if (g_note_hook) {
    RuntimeNote n{};
    n.kind = NOTE_LOG;
    n.text = text.data;
    note(n);
  } else {
    esc_fputs(text.data, stdout);
    fflush(stdout);
  }
  buf_free(&text);
}

static void arm_dedupe(void) {
  g_dedupe.armed = 1;
  g_dedupe.method_token = g_frames[0].method_token;
  g_dedupe.il_offset = g_frames[0].il_offset;
  g_dedupe.depth = g_nframes;
}

// --- the handlers of ICorDebugManagedCallback ----------------------------------

static HRESULT q_qi(void *self, const GUID &riid, void **ppv);
static ULONG q_addref(void *) { return 2; }
static ULONG q_rel(void *) { return 1; }

static HRESULT cb_Breakpoint(void *, ICorDebugAppDomain *ad, ICorDebugThread *thread,
                             ICorDebugBreakpoint *) {
  if (g_attaching) return g_proc ? g_proc->Continue(FALSE) : cont(ad);
  if (fe_busy()) return cont(ad);  // inside a function evaluation: not reported
  // A step in progress (maybe on another thread) goes on unless this event stops.
  frames_build(thread);
  const FrameInfo *top = g_nframes > 0 ? &g_frames[0] : nullptr;
  bool resumed = false;
  bool at_async = async_hit(top, &resumed);
  if (g_dedupe.armed) {
    g_dedupe.armed = 0;
    if (top && top->method_token == g_dedupe.method_token &&
        top->il_offset == g_dedupe.il_offset && g_nframes == g_dedupe.depth)
      return run_on(ad);
  }
  bool hit = false;
  if (!top) {
    hit = true;
  } else {
    std::lock_guard<std::mutex> lock(g_modmu);
    for (int b = 0; b < g_nbps; b++) {
      Breakpoint *bp = &g_bps[b];
      for (int l = 0; l < bp->nlocs; l++) {
        const BpLocation *loc = &bp->locs[l];
        if (loc->module == top->module && loc->token == top->method_token &&
            loc->il_offset == top->il_offset) {
          if (bp->disabled) break;
          int holds = cond_check(bp->cond, !g_stepper && g_nlater < MAX_LATER);
          if (holds == COND_LATER) {
            g_later[g_nlater++] = b;
            break;
          }
          if (holds == COND_TRUE) {
            bp->hits++;
            if (!bp_hit_stops(bp) || !bp_crossing_stops(bp)) break;
            if (bp->log[0]) {
              tracepoint_hit(bp);
            } else {
              hit = true;
              stop_add_hit(&g_stop, bp->id);
            }
          }
          break;
        }
      }
    }
  }
  g_later_only = g_nlater > 0 && !hit && !at_async;
  // Only a condition left for later: a breakpoint stop until it is decided.
  if (g_later_only) hit = true;
  if (!hit && !at_async && g_nlater == 0) return run_on(ad);
  deactivate_stepper();
  if (at_async) arm_dedupe();
  if (hit) {
    signal_stop(STOP_BREAKPOINT, thread);
  } else {
    g_same_flow = true;
    // The stepped async method returned into the one awaiting it.
    if (resumed) g_stop.retval = awaited_result(top);
    signal_stop(STOP_STEP, thread);
  }
  return 0;
}

static HRESULT cb_StepComplete(void *, ICorDebugAppDomain *ad, ICorDebugThread *thread,
                               ICorDebugStepper *stepper, CorDebugStepReason reason) {
  if (fe_busy()) return cont(ad);
  if (!g_stepper || stepper != g_stepper) return cont(ad);
  deactivate_stepper();
  frames_build(thread);
  g_dedupe.armed = 0;
  const FrameInfo *top = g_nframes > 0 ? &g_frames[0] : nullptr;
  // Left the state machine (typically at an await): the planted resumption
  // breakpoints will report the continuation. A step into a call from it
  // still has the state machine below the callee.
  if (g_async.count > 0 && !async_on_stack()) return run_on(ad);
  bool handler = reason == STEP_EXCEPTION_HANDLER;
  // A finally or catch inside the frame being finished runs on the way out.
  if (handler && g_step_mode == RUN_FINISH && step_in_origin(thread)) {
    setup_stepper_range();
    if (g_stepper) return run_on(ad);
  }
  if (top && g_step_mode != RUN_FINISH && g_step_budget > 0 && (!top->file[0] || top->hidden)) {
    g_step_budget--;
    setup_stepper_range();
    if (g_stepper) return run_on(ad);
  }
  if (top) arm_dedupe();
  if (handler && !step_in_origin(thread)) {
    g_stop.in_handler = 1;
    signal_stop(STOP_STEP, thread);
    return 0;
  }
  // What an iterator's or async method's MoveNext returns is not the method's value.
  if (top && step_left_origin(thread) && !step_origin_is_machine()) g_stop.retval = step_return_value(top);
  signal_stop(STOP_STEP, thread);
  return 0;
}

static HRESULT cb_Break(void *, ICorDebugAppDomain *ad, ICorDebugThread *thread) {
  if (fe_busy()) return cont(ad);
  g_dedupe.armed = 0;
  deactivate_stepper();
  frames_build(thread);
  signal_stop(STOP_PAUSE, thread);
  return 0;
}

static HRESULT cb_CreateProcess(void *, ICorDebugProcess *proc) {
  if (!g_proc && proc) {
    proc->AddRef();
    g_proc = proc;
    render_use_process(g_proc);
  }
  return cont(proc);
}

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

// The runtime must not be continued after the exit event: the process is gone.
static HRESULT cb_ExitProcess(void *, ICorDebugProcess *) {
  fe_on_exit();
  std::lock_guard<std::mutex> lock(g_mu);
  mark_exited();
  return 0;
}

// The process ended (the exit watcher saw it). Before the runtime was
// attached, the shim's startup callback reports the end itself (as a failed
// start); it is given a moment to do so.
void target_ended(void) {
  std::unique_lock<std::mutex> lock(g_mu);
  if (!g_proc)
    g_cv.wait_for(lock, std::chrono::seconds(2), [] { return !g_running || g_proc; });
  mark_exited();
}

// Module names arrive as UTF-16 and are kept as UTF-8, so that files under
// any directory name can be opened; an unpaired surrogate becomes '?'.
void utf16_to_utf8(const WCHAR *name, uint32_t count, char *out, size_t cap) {
  size_t n = 0;
  for (uint32_t i = 0; i < count && name[i]; i++) {
    uint32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = '?';
    }
    unsigned char bytes[4];
    int len;
    if (c < 0x80) {
      bytes[0] = (unsigned char)c;
      len = 1;
    } else if (c < 0x800) {
      bytes[0] = (unsigned char)(0xC0 | c >> 6);
      bytes[1] = (unsigned char)(0x80 | (c & 0x3F));
      len = 2;
    } else if (c < 0x10000) {
      bytes[0] = (unsigned char)(0xE0 | c >> 12);
      bytes[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = (unsigned char)(0x80 | (c & 0x3F));
      len = 3;
    } else {
      bytes[0] = (unsigned char)(0xF0 | c >> 18);
      bytes[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = (unsigned char)(0x80 | (c & 0x3F));
      len = 4;
    }
    if (n + (size_t)len + 1 > cap) break;
    memcpy(out + n, bytes, (size_t)len);
    n += (size_t)len;
  }
  out[n] = 0;
}

static HRESULT cb_LoadModule(void *, ICorDebugAppDomain *ad, ICorDebugModule *com) {
  Module *m = (Module *)xcalloc(1, sizeof(Module));
  if (!m || !com) {
    kel_free(m);
    return cont(ad);
  }
  com->AddRef();
  m->com = com;
  com->GetBaseAddress(&m->base);
  WCHAR name[1024];
  ULONG32 got = 0;
  if (com->GetName(1024, &got, name) >= 0) utf16_to_utf8(name, got, m->path, sizeof m->path);
  if (!m->path[0]) {
    com->Release();
    kel_free(m);
    return cont(ad);
  }
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    mod_register(m);
    mod_pdb(m);
    mod_jmc_mark(m);
    RuntimeNote loaded{};
    loaded.kind = NOTE_MODULE;
    loaded.module = m;
    note(loaded);
    if (m->has_source)
      for (int b = 0; b < g_nbps; b++) {
        bool pending = g_bps[b].nlocs == 0;
        bp_resolve(&g_bps[b], m);
        if (pending && g_bps[b].nlocs > 0) {
          RuntimeNote bound{};
          bound.kind = NOTE_BREAKPOINT;
          bound.breakpoint = &g_bps[b];
          note(bound);
        }
      }
  }
  // A module loaded by a function evaluation: the command thread still holds
  // what it tracked during the stop.
  if (!fe_busy()) com_release_tracked();
  return cont(ad);
}

static void note_thread(int32_t kind, ICorDebugThread *thread) {
  DWORD id = 0;
  if (!g_note_hook || !thread || thread->GetID(&id) < 0) return;
  RuntimeNote n{};
  n.kind = kind;
  n.thread_id = id;
  note(n);
}

static HRESULT cb_CreateThread(void *, ICorDebugAppDomain *ad, ICorDebugThread *thread) {
  DWORD id = 0;
  if (thread && thread->GetID(&id) >= 0) thread_number(id);
  note_thread(NOTE_THREAD_STARTED, thread);
  return cont(ad);
}

static HRESULT cb_ExitThread(void *, ICorDebugAppDomain *ad, ICorDebugThread *thread) {
  note_thread(NOTE_THREAD_EXITED, thread);
  return cont(ad);
}

// A collectible assembly went away: its breakpoint locations with it.
static HRESULT cb_UnloadModule(void *, ICorDebugAppDomain *ad, ICorDebugModule *com) {
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    mod_unload(mod_by_com(com));
  }
  return cont(ad);
}

static HRESULT cb_DebuggerError(void *, ICorDebugProcess *proc, HRESULT err, DWORD code) {
  set_error("debugger error 0x%x (code %u)", (unsigned)err, (unsigned)code);
  return cont(proc);
}

static HRESULT cb2_Exception(void *, ICorDebugAppDomain *ad, ICorDebugThread *thread,
                             ICorDebugFrame *frame, ULONG32 offset, CorDebugExceptionCallbackType type,
                             DWORD) {
  if (fe_busy()) return cont(ad);
  if (!exception_event(thread, frame, offset, type, &g_stop)) return run_on(ad);
  // A condition left to the command thread may still let a step go on.
  if (!exception_later_pending()) {
    g_dedupe.armed = 0;
    deactivate_stepper();
  }
  signal_stop(STOP_EXCEPTION, thread);
  return 0;
}

// The end of a function evaluation leaves the process stopped for the
// command thread, which waits for it.
static HRESULT cb_EvalComplete(void *, ICorDebugAppDomain *ad, ICorDebugThread *, ICorDebugEval *e) {
  return fe_on_complete(e, 0) ? 0 : cont(ad);
}

static HRESULT cb_EvalException(void *, ICorDebugAppDomain *ad, ICorDebugThread *, ICorDebugEval *e) {
  return fe_on_complete(e, 1) ? 0 : cont(ad);
}

// Default handlers: resume only. The first argument of every event is a
// controller (an app domain or the process).
#define RESUME_ONLY(prefix, name, ...) \
  static HRESULT prefix##name(void *, ICorDebugController *c, __VA_ARGS__) { return cont(c); }
#define RESUME_ONLY0(prefix, name) \
  static HRESULT prefix##name(void *, ICorDebugController *c) { return cont(c); }

RESUME_ONLY(d1_, Exception, void *, BOOL)
RESUME_ONLY(d1_, LoadClass, void *)
RESUME_ONLY(d1_, UnloadClass, void *)
RESUME_ONLY(d1_, LogMessage, void *, LONG, void *, void *)
RESUME_ONLY(d1_, LogSwitch, void *, LONG, ULONG, void *, void *)
RESUME_ONLY(d1_, CreateAppDomain, void *)
RESUME_ONLY(d1_, ExitAppDomain, void *)
RESUME_ONLY(d1_, LoadAssembly, void *)
RESUME_ONLY(d1_, UnloadAssembly, void *)
RESUME_ONLY0(d1_, ControlCTrap)
RESUME_ONLY(d1_, NameChange, void *)
RESUME_ONLY(d1_, UpdateModuleSymbols, void *, void *)
RESUME_ONLY(d1_, EditAndContinueRemap, void *, void *, BOOL)
RESUME_ONLY(d1_, BreakpointSetError, void *, void *, DWORD)
RESUME_ONLY(d2_, FunctionRemapOpportunity, void *, void *, void *, ULONG32)
RESUME_ONLY(d2_, CreateConnection, CONNID, void *)
RESUME_ONLY(d2_, ChangeConnection, CONNID)
RESUME_ONLY(d2_, DestroyConnection, CONNID)
RESUME_ONLY(d2_, ExceptionUnwind, void *, int32_t, DWORD)
RESUME_ONLY(d2_, FunctionRemapComplete, void *, void *)
RESUME_ONLY(d2_, MDANotification, void *, void *)

// --- the objects ---------------------------------------------------------------

// Slot layout of ICorDebugManagedCallback (29) and ICorDebugManagedCallback2 (11).
static const void *cb1v[29];
static const void *cb2v[11];
struct CallbackObject { const void *const *vtbl; };
static CallbackObject cb1o = {cb1v};
static CallbackObject cb2o = {cb2v};
void *const g_callback1 = &cb1o;
void *const g_callback2 = &cb2o;

// Every slot runs its handler inside a count of running handlers, which a
// pause from another thread waits on (see pause.cpp).
static std::atomic<int> g_in_flight;
int callbacks_in_flight(void) { return g_in_flight.load(); }

template <auto F> struct Counted;
template <typename R, typename... A, R (*F)(A...)> struct Counted<F> {
  static R call(A... a) {
    g_in_flight++;
    R r = F(a...);
    g_in_flight--;
    return r;
  }
};
#define slot(f) reinterpret_cast<const void *>(&Counted<f>::call)

static HRESULT q_qi(void *, const GUID &riid, void **ppv) {
  if (riid == IID_IUnknown || riid == IID_ICorDebugManagedCallback) {
    *ppv = &cb1o;
    return S_OK;
  }
  if (riid == IID_ICorDebugManagedCallback2) {
    *ppv = &cb2o;
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

void init_callbacks(void) {
  const void *t1[29] = {
      slot(q_qi), slot(q_addref), slot(q_rel),
      slot(cb_Breakpoint), slot(cb_StepComplete), slot(cb_Break), slot(d1_Exception),
      slot(cb_EvalComplete), slot(cb_EvalException), slot(cb_CreateProcess),
      slot(cb_ExitProcess), slot(cb_CreateThread), slot(cb_ExitThread), slot(cb_LoadModule),
      slot(cb_UnloadModule), slot(d1_LoadClass), slot(d1_UnloadClass), slot(cb_DebuggerError),
      slot(d1_LogMessage), slot(d1_LogSwitch), slot(d1_CreateAppDomain), slot(d1_ExitAppDomain),
      slot(d1_LoadAssembly), slot(d1_UnloadAssembly), slot(d1_ControlCTrap),
      slot(d1_NameChange), slot(d1_UpdateModuleSymbols), slot(d1_EditAndContinueRemap),
      slot(d1_BreakpointSetError)};
  const void *t2[11] = {
      slot(q_qi), slot(q_addref), slot(q_rel),
      slot(d2_FunctionRemapOpportunity), slot(d2_CreateConnection), slot(d2_ChangeConnection),
      slot(d2_DestroyConnection), slot(cb2_Exception), slot(d2_ExceptionUnwind),
      slot(d2_FunctionRemapComplete), slot(d2_MDANotification)};
  memcpy(cb1v, t1, sizeof t1);
  fe_set_refresh(frames_refresh);
  memcpy(cb2v, t2, sizeof t2);
}
