// callbacks.cpp - the two managed-callback objects (tables laid out like the
// runtime's interfaces) and their handlers: each decides whether an event
// stops the target (recorded through stop.cpp) or lets it go on.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "eval/eval.h"
#include "modules/modules.h"
#include "render/render.h"
#include "runtime/runtime.h"
#include "runtime/runtime_internal.h"
#include "support/support.h"

// Where the last step stopped; swallows one breakpoint event at exactly that
// place (same method, IL offset and stack depth).
struct StepDedupe { int32_t armed; uint32_t method_token; uint32_t il_offset; int32_t depth; };
static StepDedupe g_dedupe;

void dedupe_disarm(void) { g_dedupe.armed = 0; }

static NoteHook g_note_hook;

void tv_set_note_hook(NoteHook hook) { g_note_hook = hook; }

void runtime_note(const RuntimeNote &n) {
  if (g_note_hook) g_note_hook(&n);
}

bool runtime_note_hooked(void) { return g_note_hook != nullptr; }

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
  if (g_detaching) return event_continue(ad);
  if (g_attaching) return g_proc ? g_proc->Continue(FALSE) : event_continue(ad);
  if (fe_busy()) return event_continue(ad);  // inside a function evaluation: not reported
  // A step in progress (maybe on another thread) goes on unless this event stops.
  frames_build(thread);
  const FrameInfo *top = g_nframes > 0 ? &g_frames[0] : nullptr;
  bool resumed = false;
  bool at_async = async_hit(top, &resumed);
  if (g_dedupe.armed) {
    g_dedupe.armed = 0;
    if (top && top->method_token == g_dedupe.method_token &&
        top->il_offset == g_dedupe.il_offset && g_nframes == g_dedupe.depth)
      return event_pass(ad);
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
          int holds = cond_check(bp->cond, !g_stepper && later_room());
          if (holds == COND_LATER) {
            later_add(b);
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
  bool later_only = later_count() > 0 && !hit && !at_async;
  later_only_set(later_only);
  // Only a condition left for later: a breakpoint stop until it is decided.
  if (later_only) hit = true;
  if (!hit && !at_async && later_count() == 0) return event_pass(ad);
  deactivate_stepper();
  if (at_async) arm_dedupe();
  if (hit) {
    signal_stop(STOP_BREAKPOINT, thread);
  } else {
    stop_same_flow();
    // The stepped async method returned into the one awaiting it.
    if (resumed) g_stop.retval = awaited_result(top);
    signal_stop(STOP_STEP, thread);
  }
  return 0;
}

static HRESULT cb_StepComplete(void *, ICorDebugAppDomain *ad, ICorDebugThread *thread,
                               ICorDebugStepper *stepper, CorDebugStepReason reason) {
  if (g_detaching) return event_continue(ad);
  if (fe_busy()) return event_continue(ad);
  if (!g_stepper || stepper != g_stepper) return event_continue(ad);
  deactivate_stepper();
  frames_build(thread);
  g_dedupe.armed = 0;
  const FrameInfo *top = g_nframes > 0 ? &g_frames[0] : nullptr;
  // Left the state machine (typically at an await): the planted resumption
  // breakpoints will report the continuation. A step into a call from it
  // still has the state machine below the callee.
  if (g_async.count > 0 && !async_on_stack()) return event_pass(ad);
  bool handler = reason == STEP_EXCEPTION_HANDLER;
  // A finally or catch inside the frame being finished runs on the way out.
  if (handler && g_step_mode == RUN_FINISH && step_in_origin(thread)) {
    setup_stepper_range();
    if (g_stepper) return event_pass(ad);
  }
  if (top && g_step_mode != RUN_FINISH && g_step_budget > 0 && (!top->file[0] || top->hidden)) {
    g_step_budget--;
    setup_stepper_range();
    if (g_stepper) return event_pass(ad);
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
  if (g_detaching) return event_continue(ad);
  if (fe_busy()) return event_continue(ad);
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
  return event_continue(proc);
}

// The runtime must not be continued after the exit event: the process is gone.
static HRESULT cb_ExitProcess(void *, ICorDebugProcess *) {
  stop_exit_seen();
  return 0;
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
  if (g_detaching) return event_continue(ad);  // no breakpoint may bind now
  Module *m = (Module *)xcalloc(1, sizeof(Module));
  if (!m || !com) {
    kel_free(m);
    return event_continue(ad);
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
    return event_continue(ad);
  }
  if (Module *ahead = mod_prefetched(m->path)) {
    ahead->com = m->com;
    ahead->base = m->base;
    kel_free(m);
    m = ahead;
  }
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    mod_register(m);
    mod_pdb(m);
    mod_jmc_mark(m);
    RuntimeNote loaded{};
    loaded.kind = NOTE_MODULE;
    loaded.module = m;
    runtime_note(loaded);
    if (m->has_source)
      for (int b = 0; b < g_nbps; b++) {
        bool pending = g_bps[b].nlocs == 0;
        bp_resolve(&g_bps[b], m);
        if (pending && g_bps[b].nlocs > 0) {
          RuntimeNote bound{};
          bound.kind = NOTE_BREAKPOINT;
          bound.breakpoint = &g_bps[b];
          runtime_note(bound);
        }
      }
  }
  // A module loaded by a function evaluation: the command thread still holds
  // what it tracked during the stop.
  if (!fe_busy()) com_release_tracked();
  return event_continue(ad);
}

static void note_thread(int32_t kind, ICorDebugThread *thread) {
  DWORD id = 0;
  if (!g_note_hook || !thread || thread->GetID(&id) < 0) return;
  RuntimeNote n{};
  n.kind = kind;
  n.thread_id = id;
  runtime_note(n);
}

static HRESULT cb_CreateThread(void *, ICorDebugAppDomain *ad, ICorDebugThread *thread) {
  DWORD id = 0;
  if (thread && thread->GetID(&id) >= 0) thread_number(id);
  fe_thread_started();
  note_thread(NOTE_THREAD_STARTED, thread);
  return event_continue(ad);
}

static HRESULT cb_ExitThread(void *, ICorDebugAppDomain *ad, ICorDebugThread *thread) {
  note_thread(NOTE_THREAD_EXITED, thread);
  return event_continue(ad);
}

// A collectible assembly went away: its breakpoint locations with it.
static HRESULT cb_UnloadModule(void *, ICorDebugAppDomain *ad, ICorDebugModule *com) {
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    mod_unload(mod_by_com(com));
  }
  return event_continue(ad);
}

static HRESULT cb_DebuggerError(void *, ICorDebugProcess *proc, HRESULT err, DWORD code) {
  set_error("debugger error 0x%x (code %u)", (unsigned)err, (unsigned)code);
  return event_continue(proc);
}

static HRESULT cb2_Exception(void *, ICorDebugAppDomain *ad, ICorDebugThread *thread,
                             ICorDebugFrame *frame, ULONG32 offset, CorDebugExceptionCallbackType type,
                             DWORD) {
  if (g_detaching || fe_busy()) return event_continue(ad);
  if (!exception_event(thread, frame, offset, type, &g_stop)) return event_pass(ad);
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
  return fe_on_complete(e, 0) ? 0 : event_continue(ad);
}

static HRESULT cb_EvalException(void *, ICorDebugAppDomain *ad, ICorDebugThread *, ICorDebugEval *e) {
  return fe_on_complete(e, 1) ? 0 : event_continue(ad);
}

// Default handlers: resume only. The first argument of every event is a
// controller (an app domain or the process).
#define RESUME_ONLY(prefix, name, ...) \
  static HRESULT prefix##name(void *, ICorDebugController *c, __VA_ARGS__) { return event_continue(c); }
#define RESUME_ONLY0(prefix, name) \
  static HRESULT prefix##name(void *, ICorDebugController *c) { return event_continue(c); }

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

// The code of a program that exited during an evaluation, once its end is seen.
static int exit_code_after_end(void) {
  tv_wait_gone(2000);
  return tv_exit_code();
}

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
  fe_set_refresh(frames_before_call, frames_refresh);
  fe_set_exit_code(exit_code_after_end);
  fe_set_thread_number(thread_number);
  display_set_evaluator(eval_in_object);
  memcpy(cb2v, t2, sizeof t2);
}
