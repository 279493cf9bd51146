// funceval.cpp - running code in the stopped target: one function
// evaluation at a time on the stopped thread, every other thread held, a
// deadline, and an abort past it.
//
// The command thread starts an evaluation and resumes the process; the
// runtime answers on its callback thread with EvalComplete or EvalException,
// which hand the result over through fe_on_complete and leave the process
// stopped again. While an evaluation runs, the callbacks answer every other
// stopping event with Continue (fe_busy), so a breakpoint inside a getter is
// not reported.
//
// Nothing here waits on the runtime without a bound: a call past its
// deadline gets two abort rounds, each behind a Stop that may itself never
// return (a thread looping where the runtime cannot suspend it); such a Stop
// is left to its own thread and never asked again. A call that could not be
// aborted is abandoned: the stop keeps its own frames, and its thread takes
// no further evaluation until the call has really ended.
#include "render/render.h"

#include <memory>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex g_femu;
std::condition_variable g_fecv;
ICorDebugEval *g_pending;      // the evaluation waited for (guarded by g_femu)
int g_done;                    // it completed (guarded by g_femu)
int g_threw;                   // it completed with an exception (guarded by g_femu)
int g_gone;                    // the process exited meanwhile (guarded by g_femu)
// A call that could not be aborted, and its thread (guarded by g_femu):
// cleared when the runtime reports its end.
ICorDebugEval *g_abandoned;
ICorDebugThread *g_abandoned_thread;
// A Stop asked of the runtime has not returned: its own thread still waits
// in it. Every other call that needs the process stopped is refused until
// it returns (the runtime then holds the process stopped, as after any Stop).
std::atomic<int> g_stop_hung;
// The other threads of the process stay suspended from one call to the next
// of a stop: suspending them and letting them run again around every call
// is three round trips to the runtime, a third of a getter. The runtime
// keeps a thread's debug state until it is set again, so they stay held
// through every call of the stop; whatever lets the program run gives them
// back first (threads_give_back, from fe_set_thread and fe_release_threads).
// Threads found suspended before the first call (by another client of the
// runtime, never by tavrin) are suspended again when the rest run.
// Guarded by g_heldmu (a detach gives them back from another thread).
struct HeldThreads {
  ICorDebugProcess *proc;                // a reference; null when nothing is held
  ICorDebugThread *runner;               // the thread left to run the calls (a reference)
  std::vector<ICorDebugThread *> kept;   // suspended before we came (references)
};
std::mutex g_heldmu;
HeldThreads g_held;
// A thread started while the others were held (it runs unless suspended
// too): the next call suspends the others again.
std::atomic<int> g_thread_started;
// The program exited during an evaluation since the front end last asked.
std::atomic<int> g_exited_in_eval;
int (*g_exit_code)(void);
int (*g_thread_number)(uint32_t);
std::atomic<int> g_busy;

ICorDebugProcess *g_feproc;   // the thread's process (tracked)
ICorDebugThread *g_fethread;   // the stopped thread; tracked by the stop record
// The one thread that may start evaluations: the serving loop's, claimed by
// fe_claim_owner before its first command. Every other thread (the
// runtime's callback thread above all) is refused with FE_DEFER.
std::thread::id g_feowner;

void (*g_before_call)(void);
void (*g_refresh)(int completed);
std::atomic<int> g_deferred;   // an evaluation was refused as FE_DEFER
uint64_t g_count;

int g_enabled = 1;
int g_timeout_ms = 5000;
int g_cancelled;  // guarded by g_femu

// A function that ran past its deadline may never return, and the runtime
// cannot always stop a thread that loops without a safe point, so the abort
// of a second such call can hang: what display texts and views call on
// their own is not called again once it timed out (in the whole session),
// and no such call starts in a stop where one timed out.
struct FunctionId {
  void *module;
  uint32_t token;
};
constexpr int TIMED_OUT_CAP = 64;
FunctionId g_timed_out[TIMED_OUT_CAP];
int g_ntimed_out;
int g_stop_timed_out;
int g_implicit;

FunctionId function_id(ICorDebugFunction *fn) {
  FunctionId id{nullptr, 0};
  ICorDebugModule *m = nullptr;
  mdMethodDef token = 0;
  if (fn && SUCCEEDED(fn->GetModule(&m)) && m) {
    com_track(m);
    id.module = m;
    if (SUCCEEDED(fn->GetToken(&token))) id.token = token;
  }
  return id;
}

bool timed_out_before(FunctionId id) {
  for (int k = 0; k < g_ntimed_out; k++)
    if (g_timed_out[k].token == id.token && g_timed_out[k].module == id.module) return true;
  return false;
}

void note_timeout(FunctionId id) {
  g_stop_timed_out = 1;
  if (id.token && !timed_out_before(id) && g_ntimed_out < TIMED_OUT_CAP) g_timed_out[g_ntimed_out++] = id;
}

// Past the deadline, Abort and then RudeAbort each get this long to end the call.
constexpr int ABORT_GRACE_MS = 1000;
// How long a Stop of the process may take before it is given up: a loaded
// machine stops a process in milliseconds; one that does not stop within
// this has a thread the runtime cannot suspend.
constexpr int STOP_BOUND_MS = 2000;

constexpr HRESULT CORDBG_S_FUNC_EVAL_HAS_NO_RESULT = 0x00131316;

// The runtime's reasons for refusing to start an evaluation, as the user reads them.
struct Refusal {
  HRESULT hr;
  const char *text;
};
constexpr Refusal REFUSALS[] = {
    {HRESULT(0x80131313u), "the thread is not at a point where functions can be called"},
    {HRESULT(0x80131315u), "an earlier evaluation on this thread has not finished"},
    {HRESULT(0x8013132Du), "the thread is in a state where functions cannot be called"},
    {HRESULT(0x80131C00u), "the thread is not scheduled"},
    {HRESULT(0x80131C21u), "functions cannot be called after a stack overflow"},
    {HRESULT(0x80131C23u), "the thread is not at a safe point for calling functions"},
    {HRESULT(0x80131C24u), "functions cannot be called in a method prologue"},
    {HRESULT(0x80131C25u), "functions cannot be called while the thread is in native code"},
    {HRESULT(0x80131C26u), "functions cannot be called in optimized code"},
    {HRESULT(0x8013134Fu), "the value is no longer valid"},
    {HRESULT(0x80131302u), "the process is not stopped"},
};

void refusal_text(HRESULT hr, Buf *err) {
  for (const Refusal &r : REFUSALS) {
    if (r.hr == hr) {
      buf_cat(err, r.text);
      return;
    }
  }
  buf_printf(err, "the runtime refused the evaluation (0x%x)", unsigned(hr));
}

// Whether the evaluation ended (or the process) within ms; with
// cancellable, a cancel ends the wait early with false.
bool wait_done(int ms, bool cancellable = false) {
  std::unique_lock<std::mutex> lock(g_femu);
  g_fecv.wait_for(lock, std::chrono::milliseconds(ms),
                  [cancellable] { return g_done || g_gone || (cancellable && g_cancelled); });
  return g_done || g_gone;
}

bool cancelled(void) {
  std::lock_guard<std::mutex> lock(g_femu);
  return g_cancelled != 0;
}

// One Stop of the process, on a thread of its own so that it can be given
// up: true when the process is stopped within STOP_BOUND_MS. A Stop given
// up stays with its thread (holding a reference of the process) and marks
// g_stop_hung until it returns.
struct StopCall {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

bool stop_bounded(void) {
  if (g_stop_hung.load()) return false;
  auto call = std::make_shared<StopCall>();
  ICorDebugProcess *proc = g_feproc;
  proc->AddRef();
  std::thread([call, proc] {
    proc->Stop(0);
    proc->Release();
    std::lock_guard<std::mutex> lock(call->mu);
    call->done = true;
    g_stop_hung.store(0);
    call->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(call->mu);
  if (call->cv.wait_for(lock, std::chrono::milliseconds(STOP_BOUND_MS), [&call] { return call->done; })) return true;
  g_stop_hung.store(1);
  return false;
}

// Stops the running process to ask for an abort of e (rude: RudeAbort), then
// lets it run again; true when the evaluation ended within the grace period.
bool abort_round(ICorDebugEval *e, bool rude) {
  if (!stop_bounded()) return false;
  {
    std::lock_guard<std::mutex> lock(g_femu);
    if (g_done || g_gone) {
      // It completed while we stopped; our own Stop still needs its Continue.
      if (!g_gone) g_feproc->Continue(FALSE);
      return true;
    }
  }
  if (rude) {
    if (auto *e2 = static_cast<ICorDebugEval2 *>(com_qi(e, IID_ICorDebugEval2))) e2->RudeAbort();
  } else {
    e->Abort();
  }
  g_feproc->Continue(FALSE);
  return wait_done(ABORT_GRACE_MS);
}

// The runtime's shutdown waits for its finalizer thread (Environment.Exit
// in a called function would otherwise wait for good with every other
// thread suspended), so that thread runs during a call. It is known by the
// name the runtime gives it.
// The finalizer thread found last (by its process): reading every thread's
// name costs a file read per thread.
DWORD g_finalizer_pid, g_finalizer_tid;

bool is_finalizer(DWORD pid, DWORD tid) {
  if (pid == g_finalizer_pid && g_finalizer_tid) return tid == g_finalizer_tid;
  char path[96], name[32] = "";
  snprintf(path, sizeof path, "/proc/%u/task/%u/comm", unsigned(pid), unsigned(tid));
  if (FILE *f = fopen(path, "re")) {
    if (!fgets(name, sizeof name, f)) name[0] = 0;
    fclose(f);
  }
  return !strcmp(name, ".NET Finalizer\n");
}

// With g_heldmu held: lets the held threads run again, those found
// suspended staying so. Not while a Stop of ours has not returned: the
// call may still be running, and the others stay held until it ends.
void threads_give_back(void) {
  if (!g_held.proc || g_stop_hung.load()) return;
  g_held.proc->SetAllThreadsDebugState(THREAD_RUN, nullptr);
  for (ICorDebugThread *t : g_held.kept) {
    t->SetDebugState(THREAD_SUSPEND);
    t->Release();
  }
  g_held.kept.clear();
  g_held.runner->Release();
  g_held.runner = nullptr;
  g_held.proc->Release();
  g_held.proc = nullptr;
}

// Suspends every thread of the process but the one that runs calls and
// the finalizer, unless they are held so already for this thread.
void threads_hold(void) {
  std::lock_guard<std::mutex> lock(g_heldmu);
  bool started = g_thread_started.exchange(0) != 0;
  if (g_held.proc == g_feproc && g_held.runner == g_fethread && !started) return;
  threads_give_back();
  if (g_held.proc) return;  // a Stop of ours still hangs; no call starts then
  DWORD pid = 0;
  if (FAILED(g_feproc->GetID(&pid))) pid = 0;
  if (pid != g_finalizer_pid) {
    g_finalizer_pid = pid;
    g_finalizer_tid = 0;
  }
  ICorDebugThread *finalizer = nullptr;
  bool runner_suspended = false;
  ICorDebugThreadEnum *threads = nullptr;
  if (SUCCEEDED(g_feproc->EnumerateThreads(&threads)) && threads) {
    com_track(threads);
    ICorDebugThread *t = nullptr;
    ULONG got = 0;
    while (SUCCEEDED(threads->Next(1, &t, &got)) && got == 1 && t) {
      com_track(t);
      CorDebugThreadState state = THREAD_RUN;
      if (SUCCEEDED(t->GetDebugState(&state)) && state == THREAD_SUSPEND) {
        t->AddRef();
        g_held.kept.push_back(t);
        if (t == g_fethread) runner_suspended = true;
      }
      DWORD tid = 0;
      if (t != g_fethread && !finalizer && SUCCEEDED(t->GetID(&tid)) && is_finalizer(pid, tid)) {
        finalizer = t;
        g_finalizer_tid = tid;
      }
      t = nullptr;
    }
  }
  g_feproc->SetAllThreadsDebugState(THREAD_SUSPEND, g_fethread);
  if (runner_suspended) g_fethread->SetDebugState(THREAD_RUN);
  if (finalizer) finalizer->SetDebugState(THREAD_RUN);
  g_feproc->AddRef();
  g_held.proc = g_feproc;
  g_fethread->AddRef();
  g_held.runner = g_fethread;
}

// Appends why a call cannot start on the current thread because of an
// earlier call that could not be aborted; false when nothing stands in the way.
bool abandoned_refusal(Buf *err) {
  if (g_stop_hung.load()) {
    buf_cat(err, "the program did not stop after an evaluation that could not be aborted");
    return true;
  }
  std::lock_guard<std::mutex> lock(g_femu);
  if (!g_abandoned || g_abandoned_thread != g_fethread) return false;
  DWORD id = 0;
  int number = g_fethread->GetID(&id) >= 0 && g_thread_number ? g_thread_number(id) : 0;
  if (number > 0) buf_printf(err, "thread %d is still running an evaluation that could not be aborted", number);
  else buf_cat(err, "this thread is still running an evaluation that could not be aborted");
  return true;
}

int message_getter_cb(void *state, const MethodRef *m) {
  if (!m->has_this || m->nparams != 0) return 0;
  *static_cast<MethodRef *>(state) = *m;
  return 1;
}

// Appends "Type: Message" of an exception the called code threw, its
// message as its Message property gives it (an argument exception adds the
// parameter's name); the message field when the property cannot be read.
void exception_text(ICorDebugValue *exc, Buf *err) {
  int is_null = 0;
  ICorDebugValue *d = deref(exc, &is_null);
  MethodRef getter{};
  Buf type{};
  buf_init(&type);
  ICorDebugType *t = d ? exact_type(d) : nullptr;
  ICorDebugClass *c = nullptr;
  ClassInfo ci{};
  if (t && SUCCEEDED(t->GetClass(&c)) && c) {
    com_track(c);
    if (class_info(c, &ci)) {
      char name[512];
      md_type_name(&ci.module->pe, ci.type_row, name, sizeof name);
      buf_cat(&type, name);
    }
  }
  ICorDebugFunction *fn = nullptr;
  ICorDebugValue *text = nullptr;
  if (type.len && t && each_method(t, "get_Message", message_getter_cb, &getter)) fn = method_function(&getter);
  if (fn) {
    ICorDebugType *types[16];
    int ntypes = type_args(getter.owner, types, 16);
    Buf ignored{};
    buf_init(&ignored);
    if (fe_call(fn, uint32_t(ntypes), types, 1, &exc, &text, &ignored) != FE_OK) text = nullptr;
    buf_free(&ignored);
  }
  ICorDebugValue *s = text ? deref(text, &is_null) : nullptr;
  auto *sv = s ? static_cast<ICorDebugStringValue *>(com_qi(s, IID_ICorDebugStringValue)) : nullptr;
  if (sv) {
    buf_printf(err, "%s: ", type.data);
    fmt_string(sv, err, 0);
  } else {
    fmt_exception_value(exc, err);
  }
  buf_free(&type);
}

}  // namespace

void fe_claim_owner(void) { g_feowner = std::this_thread::get_id(); }

void fe_assert_owner(void) {
  // A front end serving commands from a thread other than the one that
  // claimed them would find evaluation refused; say so where it starts.
  if (g_feowner != std::thread::id() && std::this_thread::get_id() != g_feowner) {
    fprintf(stderr, "tavrin: internal error: the target is driven from a thread that does not own commands\n");
    abort();
  }
}

void fe_set_thread(ICorDebugThread *t) {
  fe_assert_owner();
  fe_release_threads();
  // The values held for one stop's views end with it.
  view_release_held();
  g_stop_timed_out = 0;
  g_fethread = t;
  g_feproc = nullptr;
  if (t && SUCCEEDED(t->GetProcess(&g_feproc)) && g_feproc) com_track(g_feproc);
}

ICorDebugThread *fe_thread(void) { return g_fethread; }

void fe_release_threads(void) {
  std::lock_guard<std::mutex> lock(g_heldmu);
  threads_give_back();
}

void fe_thread_started(void) { g_thread_started.store(1); }

int fe_busy(void) { return g_busy.load(); }

int fe_timed_out_in_stop(void) { return g_stop_timed_out; }

void fe_set_implicit(int on) { g_implicit = on; }

uint64_t fe_count(void) { return g_count; }

int fe_take_deferred(void) { return g_deferred.exchange(0); }

void fe_set_refresh(void (*before)(void), void (*after)(int completed)) {
  g_before_call = before;
  g_refresh = after;
}

int fe_enabled(void) { return g_enabled; }
void fe_set_enabled(int on) { g_enabled = on ? 1 : 0; }
void fe_set_cancelled(int on) {
  std::lock_guard<std::mutex> lock(g_femu);
  g_cancelled = on ? 1 : 0;
  g_fecv.notify_all();
}

int fe_timeout_ms(void) { return g_timeout_ms; }
void fe_set_timeout_ms(int ms) { g_timeout_ms = ms > 0 ? ms : 1; }

int fe_on_complete(ICorDebugEval *e, int threw) {
  std::lock_guard<std::mutex> lock(g_femu);
  if (e && e == g_abandoned) {
    // The abandoned call has ended at last (the program ran on); the event is the caller's to resume.
    g_abandoned->Release();
    g_abandoned = nullptr;
    g_abandoned_thread->Release();
    g_abandoned_thread = nullptr;
    return 0;
  }
  if (!g_busy.load() || !e || e != g_pending) return 0;
  g_done = 1;
  g_threw = threw;
  g_fecv.notify_all();
  return 1;
}

void fe_on_exit(void) {
  std::lock_guard<std::mutex> lock(g_femu);
  g_gone = 1;
  g_fecv.notify_all();
}

void fe_set_exit_code(int (*code)(void)) { g_exit_code = code; }
void fe_set_thread_number(int (*number)(uint32_t)) { g_thread_number = number; }
int fe_take_exited(void) { return g_exited_in_eval.exchange(0); }
int fe_stop_hung(void) { return g_stop_hung.load(); }

int fe_can_start(Buf *err) {
  if (!g_enabled) {
    buf_cat(err, "function evaluation is turned off (set eval on)");
    return FE_OFF;
  }
  if (std::this_thread::get_id() != g_feowner) {
    buf_cat(err, "functions cannot be called from here");
    g_deferred = 1;
    return FE_DEFER;
  }
  if (!g_feproc || !g_fethread) {
    buf_cat(err, "no thread to run the evaluation on");
    return FE_REFUSED;
  }
  {
    std::lock_guard<std::mutex> lock(g_femu);
    if (g_gone) {
      buf_cat(err, "the program has exited");
      return FE_EXITED;
    }
    if (g_cancelled) {
      buf_cat(err, "evaluation cancelled");
      return FE_CANCELLED;
    }
  }
  if (abandoned_refusal(err)) return FE_REFUSED;
  return FE_OK;
}

ICorDebugEval *fe_new_eval(Buf *err) {
  ICorDebugEval *e = nullptr;
  HRESULT hr = g_fethread ? g_fethread->CreateEval(&e) : E_FAIL;
  if (FAILED(hr) || !e) {
    refusal_text(hr, err);
    return nullptr;
  }
  com_track(e);
  return e;
}

// Lets the process run the evaluation already set up on e and waits for it.
int fe_run(ICorDebugEval *e, ICorDebugValue **result, Buf *err) {
  *result = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_femu);
    g_pending = e;
    g_done = 0;
    g_threw = 0;
  }
  if (g_before_call) g_before_call();
  g_busy.store(1);
  g_count++;
  threads_hold();
  HRESULT hr = g_feproc->Continue(FALSE);
  int rc = FE_OK;
  bool stopped = true;  // the process is stopped again (by the call's end or by us)
  if (FAILED(hr)) {
    buf_printf(err, "cannot run the evaluation (0x%x)", unsigned(hr));
    rc = FE_REFUSED;
  } else if (!wait_done(g_timeout_ms, true)) {
    rc = cancelled() ? FE_CANCELLED : FE_TIMEOUT;
    bool ended = abort_round(e, false) || abort_round(e, true);
    // The call is stuck beyond both aborts: keep the process stopped so the
    // session stays usable; the call ends, if ever, after the next resume.
    if (!ended) {
      std::lock_guard<std::mutex> lock(g_femu);
      if (!g_done && !g_gone) {
        e->AddRef();
        g_fethread->AddRef();
        g_abandoned = e;
        g_abandoned_thread = g_fethread;
      }
    }
    if (!ended && !wait_done(0)) stopped = stop_bounded();
  }
  int threw, gone;
  {
    std::lock_guard<std::mutex> lock(g_femu);
    threw = g_threw;
    gone = g_gone;
    g_pending = nullptr;
  }
  g_busy.store(0);
  if (gone) {
    buf_cat(err, "the program exited during the evaluation");
    int code = g_exit_code ? g_exit_code() : -1;
    if (code >= 0) buf_printf(err, " (exit code %d)", code);
    g_exited_in_eval.store(1);
    return FE_EXITED;
  }
  if (!stopped) {
    // The process may still be running the call; nothing that needs it
    // stopped is asked of it until the Stop returns.
    buf_cat(err, rc == FE_CANCELLED ? "evaluation cancelled" : "evaluation timed out");
    buf_cat(err, "; the program did not stop again");
    if (g_refresh) g_refresh(0);
    return rc;
  }
  if (g_refresh) g_refresh(rc == FE_OK);
  if (rc == FE_TIMEOUT) buf_cat(err, "evaluation timed out");
  if (rc == FE_CANCELLED) buf_cat(err, "evaluation cancelled");
  if (rc != FE_OK) return rc;
  ICorDebugValue *v = nullptr;
  hr = e->GetResult(&v);
  if (v) com_track(v);
  if (threw) {
    if (v) exception_text(v, err);
    else buf_cat(err, "exception");
    *result = v;
    return FE_EXCEPTION;
  }
  if (FAILED(hr)) {
    buf_printf(err, "cannot read the result of the evaluation (0x%x)", unsigned(hr));
    return FE_REFUSED;
  }
  *result = v;  // null for a method without a result
  return FE_OK;
}

int fe_call(ICorDebugFunction *fn, uint32_t ntypes, ICorDebugType **types, uint32_t nargs,
            ICorDebugValue **args, ICorDebugValue **result, Buf *err) {
  *result = nullptr;
  int rc = fe_can_start(err);
  if (rc != FE_OK) return rc;
  FunctionId id = function_id(fn);
  if (g_implicit && timed_out_before(id)) {
    buf_cat(err, "evaluation timed out before");
    return FE_TIMEOUT;
  }
  ICorDebugEval *e = fe_new_eval(err);
  if (!e) return FE_REFUSED;
  auto *e2 = static_cast<ICorDebugEval2 *>(com_qi(e, IID_ICorDebugEval2));
  HRESULT hr = e2 ? e2->CallParameterizedFunction(fn, ntypes, types, nargs, args)
                  : e->CallFunction(fn, nargs, args);
  if (FAILED(hr)) {
    refusal_text(hr, err);
    return FE_REFUSED;
  }
  rc = fe_run(e, result, err);
  if (rc == FE_TIMEOUT) note_timeout(id);
  return rc;
}

int fe_new_object(ICorDebugFunction *ctor, uint32_t ntypes, ICorDebugType **types, uint32_t nargs,
                  ICorDebugValue **args, ICorDebugValue **result, Buf *err) {
  *result = nullptr;
  int rc = fe_can_start(err);
  if (rc != FE_OK) return rc;
  ICorDebugEval *e = fe_new_eval(err);
  if (!e) return FE_REFUSED;
  auto *e2 = static_cast<ICorDebugEval2 *>(com_qi(e, IID_ICorDebugEval2));
  HRESULT hr = e2 ? e2->NewParameterizedObject(ctor, ntypes, types, nargs, args) : e->NewObject(ctor, nargs, args);
  if (FAILED(hr)) {
    refusal_text(hr, err);
    return FE_REFUSED;
  }
  return fe_run(e, result, err);
}

int fe_new_string(const WCHAR *units, uint32_t count, ICorDebugValue **result, Buf *err) {
  *result = nullptr;
  int rc = fe_can_start(err);
  if (rc != FE_OK) return rc;
  ICorDebugEval *e = fe_new_eval(err);
  if (!e) return FE_REFUSED;
  auto *e2 = static_cast<ICorDebugEval2 *>(com_qi(e, IID_ICorDebugEval2));
  // NewStringWithLength keeps embedded NULs; NewString stops at the first.
  HRESULT hr = e2 ? e2->NewStringWithLength(units, count) : e->NewString(units);
  if (FAILED(hr)) {
    refusal_text(hr, err);
    return FE_REFUSED;
  }
  return fe_run(e, result, err);
}

ICorDebugValue *fe_new_prim(uint32_t elt, const void *raw) {
  Buf ignored{};
  buf_init(&ignored);
  ICorDebugEval *e = fe_new_eval(&ignored);
  buf_free(&ignored);
  if (!e) return nullptr;
  ICorDebugValue *v = nullptr;
  if (FAILED(e->CreateValue(CorElementType(elt), nullptr, &v)) || !v) return nullptr;
  com_track(v);
  if (!raw) return v;  // a null reference
  auto *gv = static_cast<ICorDebugGenericValue *>(com_qi(v, IID_ICorDebugGenericValue));
  if (!gv || FAILED(gv->SetValue(const_cast<void *>(raw)))) return nullptr;
  return v;
}

int fe_new_boxed(ICorDebugType *type, ICorDebugValue **result, Buf *err) {
  *result = nullptr;
  int rc = fe_can_start(err);
  if (rc != FE_OK) return rc;
  ICorDebugClass *cls = nullptr;
  if (!type || FAILED(type->GetClass(&cls)) || !cls) {
    buf_cat(err, "cannot box the value");
    return FE_REFUSED;
  }
  com_track(cls);
  ICorDebugEval *e = fe_new_eval(err);
  if (!e) return FE_REFUSED;
  auto *e2 = static_cast<ICorDebugEval2 *>(com_qi(e, IID_ICorDebugEval2));
  // A generic struct (Nullable<int>) is made with its type arguments.
  ICorDebugType *args[16];
  int nargs = type_args(type, args, 16);
  HRESULT hr = e2 ? e2->NewParameterizedObjectNoConstructor(cls, ULONG32(nargs), nargs ? args : nullptr) : E_NOINTERFACE;
  if (FAILED(hr)) {
    refusal_text(hr, err);
    return FE_REFUSED;
  }
  return fe_run(e, result, err);
}

int fe_new_array(ICorDebugType *elem, uint32_t count, ICorDebugValue **result, Buf *err) {
  *result = nullptr;
  int rc = fe_can_start(err);
  if (rc != FE_OK) return rc;
  ICorDebugEval *e = fe_new_eval(err);
  if (!e) return FE_REFUSED;
  auto *e2 = static_cast<ICorDebugEval2 *>(com_qi(e, IID_ICorDebugEval2));
  ULONG32 dims[1] = {count}, low[1] = {0};
  HRESULT hr = e2 ? e2->NewParameterizedArray(elem, 1, dims, low) : E_NOINTERFACE;
  if (FAILED(hr)) {
    refusal_text(hr, err);
    return FE_REFUSED;
  }
  return fe_run(e, result, err);
}
