// floor.cpp - tavrin-floor: the least a debugger can do. It launches the
// target through our libdbgshim.so, attaches once the runtime has started and
// answers every event with Continue, reading no metadata and no symbols.
// What it costs is the floor that the runtime's debugging services set, and
// bench/run shows tavrin's figures beside it.
//
//   tavrin-floor [--break MODULE TOKEN OFFSET] [--lines A-B,C-D,...]
//                [--exit pidfd] -- program args...
//
// With --break it plants one breakpoint at IL OFFSET of method TOKEN (hex or
// decimal) in the first module whose file name ends in MODULE. At every stop
// it reads the top frame (its function token and IL offset: the least a
// debugger shows of a stop), prints "stopped TOKEN OFFSET" and reads one
// command from its input:
//
//   next    step over the line that holds the IL offset: the runtime's
//           stepper over that one range of --lines (IL offsets, end exclusive)
//   finish  the runtime's step out of the top frame
//   cont    continue to the next breakpoint
//   walk    walk the stopped thread's whole stack (every chain, every IL
//           frame's function and IP) and print "walked FRAMES"
//   eval TOKEN SLOT...
//           for each SLOT in turn, call method TOKEN of the top frame's
//           module with that local of the top frame as its one argument
//           (this of an instance method), wait for the call and read its
//           result (a string's text, else its bytes); then print
//           "evaluated N". A local is read once a stop, from the top frame,
//           and held through a strong handle: a call invalidates the frames
//           and values read before it, and the first stack walk after one
//           costs milliseconds.
//
// and at the end of its input it continues for good. It prints "exited" when
// the runtime reports the end of the process, or with --exit pidfd as soon as
// the process has gone (watched through a pidfd, as tavrin watches it), then
// ends. The shim is the one beside the executable, or TAVRIN_SHIM.
#include <dlfcn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/cordebug.h"

typedef void (*StartupCallback)(IUnknown *cordb, void *parameter, HRESULT hr);
typedef HRESULT (*CreateProcessForLaunchFn)(WCHAR *cmdline, BOOL suspend, void *env, const WCHAR *cwd,
                                            DWORD *pid, void **resume);
typedef HRESULT (*RegisterForRuntimeStartupFn)(DWORD pid, StartupCallback cb, void *param, void **token);
typedef HRESULT (*ResumeProcessFn)(void *resume);

static const char *g_break_module;
static mdMethodDef g_break_token;
static ULONG32 g_break_offset;
static bool g_planted;
static std::vector<COR_DEBUG_STEP_RANGE> g_lines;  // --lines
static ICorDebug *g_cordb;
static std::mutex g_mu;
static std::condition_variable g_cv;
static int g_done;  // 1 exited, -1 failed

static void finish(int how) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_done = how;
  g_cv.notify_all();
}

// --- the callbacks: every handler continues ---------------------------------

static HRESULT qi(void *, const GUID &, void **ppv);
static ULONG addref(void *) { return 2; }
static ULONG release(void *) { return 1; }

static HRESULT resume(void *, ICorDebugController *c) { return c ? c->Continue(FALSE) : S_OK; }

// The top frame of the stopped thread: its function token and IL offset.
static bool top_frame(ICorDebugThread *thread, mdMethodDef *token, ULONG32 *il) {
  ICorDebugFrame *frame = nullptr;
  void *ilframe = nullptr;
  *token = 0;
  *il = 0;
  CorDebugMappingResult mapping;
  bool ok = thread && thread->GetActiveFrame(&frame) >= 0 && frame && frame->GetFunctionToken(token) >= 0 &&
            frame->QueryInterface(IID_ICorDebugILFrame, &ilframe) >= 0 && ilframe &&
            ((ICorDebugILFrame *)ilframe)->GetIP(il, &mapping) >= 0;
  if (ilframe) ((ICorDebugILFrame *)ilframe)->Release();
  if (frame) frame->Release();
  return ok;
}

// The stepper of the last step, until the next step or a breakpoint ends it.
// A breakpoint and the step's completion can come in one stop; the step's
// event is then delivered at the next Continue, and must not count as the
// end of the step that follows.
static ICorDebugStepper *g_stepper;

static void stepper_end(void) {
  if (!g_stepper) return;
  g_stepper->Deactivate();
  g_stepper->Release();
  g_stepper = nullptr;
}

// One stepper on the top frame: over the line that holds il, or out of it.
static bool step(ICorDebugThread *thread, bool out, ULONG32 il) {
  stepper_end();
  ICorDebugFrame *frame = nullptr;
  ICorDebugStepper *stepper = nullptr;
  bool ok = thread->GetActiveFrame(&frame) >= 0 && frame && frame->CreateStepper(&stepper) >= 0 && stepper;
  if (ok) {
    stepper->SetInterceptMask(INTERCEPT_NONE);
    stepper->SetUnmappedStopMask(UNMAPPED_STOP_NONE);
    if (out) {
      ok = stepper->StepOut() >= 0;
    } else {
      COR_DEBUG_STEP_RANGE range = {il, il + 1};
      for (const COR_DEBUG_STEP_RANGE &line : g_lines)
        if (line.startOffset <= il && il < line.endOffset) range = line;
      stepper->SetRangeIL(TRUE);
      ok = stepper->StepRange(FALSE, &range, 1) >= 0;
    }
  }
  if (ok) g_stepper = stepper;
  else if (stepper) stepper->Release();
  if (frame) frame->Release();
  return ok;
}

static bool g_input_done;

// --- evaluation -------------------------------------------------------------

// The eval command running: the function, the locals still to pass, the
// results read so far. Only the callback thread touches it.
static struct {
  mdMethodDef token;
  std::vector<DWORD> slots;
  size_t next;
  size_t results;
} g_eval;

// The top frame's module and the locals held in this stop, by slot.
static ICorDebugModule *g_stop_module;
static std::vector<ICorDebugHandleValue *> g_held;

static void stop_forget(void) {
  for (ICorDebugHandleValue *&h : g_held) {
    if (h) {
      h->Dispose();
      h->Release();
    }
    h = nullptr;
  }
  if (g_stop_module) g_stop_module->Release();
  g_stop_module = nullptr;
}

// Local slot of t's top frame, held; reads the frame the first time.
static ICorDebugValue *held_local(ICorDebugThread *t, DWORD slot) {
  if (slot < g_held.size() && g_held[slot]) return g_held[slot];
  ICorDebugFrame *frame = nullptr;
  void *il = nullptr, *heap = nullptr;
  ICorDebugFunction *here = nullptr;
  ICorDebugValue *local = nullptr, *object = nullptr;
  ICorDebugHandleValue *handle = nullptr;
  if (t->GetActiveFrame(&frame) >= 0 && frame && frame->QueryInterface(IID_ICorDebugILFrame, &il) >= 0 && il &&
      ((ICorDebugILFrame *)il)->GetLocalVariable(slot, &local) >= 0 && local) {
    void *ref = nullptr;
    if (local->QueryInterface(IID_ICorDebugReferenceValue, &ref) >= 0 && ref) {
      ((ICorDebugReferenceValue *)ref)->Dereference(&object);
      ((ICorDebugReferenceValue *)ref)->Release();
    }
    if (object && object->QueryInterface(IID_ICorDebugHeapValue2, &heap) >= 0 && heap)
      ((ICorDebugHeapValue2 *)heap)->CreateHandle(HANDLE_STRONG, &handle);
    if (!g_stop_module && frame->GetFunction(&here) >= 0 && here) here->GetModule(&g_stop_module);
  }
  if (heap) ((ICorDebugHeapValue2 *)heap)->Release();
  if (object) object->Release();
  if (local) local->Release();
  if (here) here->Release();
  if (il) ((ICorDebugILFrame *)il)->Release();
  if (frame) frame->Release();
  if (!handle) return nullptr;
  if (slot >= g_held.size()) g_held.resize(slot + 1);
  g_held[slot] = handle;
  return handle;
}

// Starts the call of g_eval's function on local slot of t's top frame.
static bool eval_start(ICorDebugThread *t, DWORD slot) {
  ICorDebugValue *arg = held_local(t, slot);
  ICorDebugFunction *fn = nullptr;
  ICorDebugEval *eval = nullptr;
  bool ok = arg && g_stop_module && g_stop_module->GetFunctionFromToken(g_eval.token, &fn) >= 0 && fn &&
            t->CreateEval(&eval) >= 0 && eval && eval->CallFunction(fn, 1, &arg) >= 0;
  if (eval) eval->Release();  // the runtime keeps it until it completes
  if (fn) fn->Release();
  return ok;
}

// Reads a call's result the least a debugger shows of it: a string's text,
// else the value's bytes.
static bool read_result(ICorDebugEval *eval) {
  ICorDebugValue *v = nullptr;
  if (eval->GetResult(&v) < 0 || !v) return false;
  bool ok = false;
  void *ref = nullptr, *generic = nullptr;
  if (v->QueryInterface(IID_ICorDebugReferenceValue, &ref) >= 0 && ref) {
    ICorDebugValue *target = nullptr;
    void *str = nullptr;
    if (((ICorDebugReferenceValue *)ref)->Dereference(&target) >= 0 && target &&
        target->QueryInterface(IID_ICorDebugStringValue, &str) >= 0 && str) {
      WCHAR text[256];
      ULONG32 got = 0;
      ok = ((ICorDebugStringValue *)str)->GetString(256, &got, text) >= 0;
      ((ICorDebugStringValue *)str)->Release();
    }
    if (target) target->Release();
    ((ICorDebugReferenceValue *)ref)->Release();
  } else if (v->QueryInterface(IID_ICorDebugGenericValue, &generic) >= 0 && generic) {
    unsigned char bytes[64];
    ULONG32 size = 0;
    ok = v->GetSize(&size) >= 0 && size <= sizeof bytes && ((ICorDebugGenericValue *)generic)->GetValue(bytes) >= 0;
    ((ICorDebugGenericValue *)generic)->Release();
  }
  v->Release();
  return ok;
}

// Walks the whole stack as a debugger does to show it; the IL frames seen.
static int walk(ICorDebugThread *t) {
  int n = 0;
  ICorDebugChainEnum *chains = nullptr;
  if (t->EnumerateChains(&chains) < 0 || !chains) return 0;
  ICorDebugChain *chain = nullptr;
  ULONG got = 0;
  while (chains->Next(1, &chain, &got) >= 0 && got == 1 && chain) {
    ICorDebugFrameEnum *frames = nullptr;
    if (chain->EnumerateFrames(&frames) >= 0 && frames) {
      ICorDebugFrame *frame = nullptr;
      while (frames->Next(1, &frame, &got) >= 0 && got == 1 && frame) {
        void *il = nullptr;
        mdMethodDef token;
        ULONG32 ip;
        CorDebugMappingResult mapping;
        if (frame->QueryInterface(IID_ICorDebugILFrame, &il) >= 0 && il) {
          if (frame->GetFunctionToken(&token) >= 0 && ((ICorDebugILFrame *)il)->GetIP(&ip, &mapping) >= 0) n++;
          ((ICorDebugILFrame *)il)->Release();
        }
        frame->Release();
      }
      frames->Release();
    }
    chain->Release();
  }
  chains->Release();
  return n;
}

// The IL offset of the stop, for next.
static ULONG32 g_stop_il;

// Does what the next lines of input ask at a stop, until one resumes.
static HRESULT commands(ICorDebugController *c, ICorDebugThread *thread) {
  char line[512];
  while (!g_input_done && fgets(line, sizeof line, stdin)) {
    if (!strcmp(line, "next\n") || !strcmp(line, "finish\n")) {
      if (step(thread, line[0] == 'f', g_stop_il)) break;
      fprintf(stderr, "tavrin-floor: cannot step\n");
      continue;
    }
    if (!strcmp(line, "cont\n")) break;
    if (!strcmp(line, "walk\n")) {
      printf("walked %d\n", walk(thread));
      fflush(stdout);
      continue;
    }
    if (!strncmp(line, "eval ", 5)) {
      char *p = line + 5;
      g_eval.token = (mdMethodDef)strtoul(p, &p, 0);
      g_eval.slots.clear();
      for (;;) {
        char *end = nullptr;
        unsigned long slot = strtoul(p, &end, 0);
        if (end == p) break;
        g_eval.slots.push_back((DWORD)slot);
        p = end;
      }
      g_eval.next = 0;
      g_eval.results = 0;
      // The call runs once the process is let go; its end comes as EvalComplete.
      if (!g_eval.slots.empty() && eval_start(thread, g_eval.slots[g_eval.next++])) return c->Continue(FALSE);
      fprintf(stderr, "tavrin-floor: cannot evaluate\n");
      printf("evaluated 0\n");
      fflush(stdout);
      continue;
    }
    fprintf(stderr, "tavrin-floor: unknown command %s", line);
  }
  if (feof(stdin)) g_input_done = true;
  return c->Continue(FALSE);
}

// Shows the stop and does what the input asks.
static HRESULT on_stop(ICorDebugController *c, ICorDebugThread *thread) {
  stop_forget();
  mdMethodDef token;
  if (!top_frame(thread, &token, &g_stop_il)) fprintf(stderr, "tavrin-floor: cannot read the top frame\n");
  printf("stopped 0x%08x %u\n", (unsigned)token, (unsigned)g_stop_il);
  fflush(stdout);
  return commands(c, thread);
}

// A call of the eval command ended (threw: with an exception): the next one
// starts, or the command's reply is printed and the input read again.
static HRESULT on_eval_done(ICorDebugAppDomain *ad, ICorDebugThread *thread, ICorDebugEval *eval) {
  if (read_result(eval)) g_eval.results++;
  if (g_eval.next < g_eval.slots.size()) {
    if (eval_start(thread, g_eval.slots[g_eval.next++])) return ad->Continue(FALSE);
    fprintf(stderr, "tavrin-floor: cannot evaluate\n");
  }
  printf("evaluated %zu\n", g_eval.results);
  fflush(stdout);
  return commands(ad, thread);
}

static HRESULT on_eval_complete(void *, ICorDebugAppDomain *ad, ICorDebugThread *thread, ICorDebugEval *eval) {
  return on_eval_done(ad, thread, eval);
}

static HRESULT on_breakpoint(void *, ICorDebugAppDomain *ad, ICorDebugThread *thread, void *) {
  stepper_end();
  return on_stop(ad, thread);
}

static HRESULT on_step_complete(void *, ICorDebugAppDomain *ad, ICorDebugThread *thread, ICorDebugStepper *stepper,
                                int) {
  if (!stepper || stepper != g_stepper) return ad->Continue(FALSE);
  stepper_end();
  return on_stop(ad, thread);
}

static HRESULT on_exit_process(void *, ICorDebugProcess *) {
  fputs("exited\n", stdout);
  fflush(stdout);
  finish(1);
  return S_OK;
}

static bool ends_with(const std::u16string &name, const char *suffix) {
  size_t n = strlen(suffix);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; i++)
    if (name[name.size() - n + i] != (char16_t)(unsigned char)suffix[i]) return false;
  return true;
}

static HRESULT on_load_module(void *, ICorDebugAppDomain *ad, ICorDebugModule *module) {
  if (g_break_module && !g_planted) {
    WCHAR name[1024];
    ULONG32 got = 0;
    if (module->GetName(1024, &got, name) >= 0 && got > 0 && ends_with(std::u16string(name, got - 1), g_break_module)) {
      g_planted = true;
      ICorDebugFunction *fn = nullptr;
      ICorDebugCode *code = nullptr;
      ICorDebugFunctionBreakpoint *bp = nullptr;
      if (module->GetFunctionFromToken(g_break_token, &fn) >= 0 && fn && fn->GetILCode(&code) >= 0 && code &&
          code->CreateBreakpoint(g_break_offset, &bp) >= 0 && bp)
        bp->Activate(TRUE);  // kept for the whole run
      else
        fprintf(stderr, "tavrin-floor: cannot plant the breakpoint\n");
      if (code) code->Release();
      if (fn) fn->Release();
    }
  }
  return ad->Continue(FALSE);
}

static const void *cb1[29];
static const void *cb2[11];
struct CallbackObject { const void *const *vtbl; };
static CallbackObject cb1o = {cb1};
static CallbackObject cb2o = {cb2};

static HRESULT qi(void *, const GUID &riid, void **ppv) {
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

template <typename F> static const void *slot(F f) { return reinterpret_cast<const void *>(f); }

// Every event's first argument is a controller (an app domain or the
// process), so one resuming handler serves every slot but the named ones.
static void init_callbacks(void) {
  for (auto &s : cb1) s = slot(resume);
  for (auto &s : cb2) s = slot(resume);
  cb1[0] = cb2[0] = slot(qi);
  cb1[1] = cb2[1] = slot(addref);
  cb1[2] = cb2[2] = slot(release);
  cb1[3] = slot(on_breakpoint);
  cb1[4] = slot(on_step_complete);
  cb1[7] = cb1[8] = slot(on_eval_complete);
  cb1[10] = slot(on_exit_process);
  cb1[13] = slot(on_load_module);
}

static void on_startup(IUnknown *unk, void *parameter, HRESULT hr) {
  void *cordb = nullptr;
  if (hr >= 0 && unk) {
    hr = unk->QueryInterface(IID_ICorDebug, &cordb);
    unk->Release();
  }
  if (hr >= 0 && cordb) {
    g_cordb = (ICorDebug *)cordb;
    hr = g_cordb->Initialize();
    if (hr >= 0) hr = g_cordb->SetManagedHandler((ICorDebugManagedCallback *)&cb1o);
    ICorDebugProcess *proc = nullptr;
    if (hr >= 0) hr = g_cordb->DebugActiveProcess((DWORD)(uintptr_t)parameter, FALSE, &proc);
  }
  if (hr < 0 || !cordb) {
    fprintf(stderr, "tavrin-floor: attach failed 0x%x\n", (unsigned)hr);
    finish(-1);
  }
}

static std::u16string widen(const std::string &s) { return std::u16string(s.begin(), s.end()); }

static std::string shim_path(void) {
  if (const char *env = getenv("TAVRIN_SHIM")) return env;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "libdbgshim.so";
  exe[n] = 0;
  std::string dir(exe);
  return dir.substr(0, dir.rfind('/') + 1) + "libdbgshim.so";
}

int main(int argc, char **argv) {
  int i = 1;
  bool pidfd = false;
  for (;;) {
    if (i + 3 < argc && !strcmp(argv[i], "--break")) {
      g_break_module = argv[i + 1];
      g_break_token = (mdMethodDef)strtoul(argv[i + 2], nullptr, 0);
      g_break_offset = (ULONG32)strtoul(argv[i + 3], nullptr, 0);
      i += 4;
    } else if (i + 1 < argc && !strcmp(argv[i], "--lines")) {
      for (const char *p = argv[i + 1]; *p;) {
        char *end = nullptr;
        COR_DEBUG_STEP_RANGE r;
        r.startOffset = (ULONG32)strtoul(p, &end, 0);
        if (*end != '-') break;
        r.endOffset = (ULONG32)strtoul(end + 1, &end, 0);
        g_lines.push_back(r);
        p = *end == ',' ? end + 1 : end;
      }
      i += 2;
    } else if (i + 1 < argc && !strcmp(argv[i], "--exit") && !strcmp(argv[i + 1], "pidfd")) {
      pidfd = true;
      i += 2;
    } else {
      break;
    }
  }
  if (i >= argc || strcmp(argv[i], "--") != 0 || i + 1 >= argc) {
    fprintf(stderr, "usage: tavrin-floor [--break MODULE TOKEN OFFSET] [--lines A-B,...] [--exit pidfd] -- program args...\n");
    return 2;
  }
  // The bench's programs take plain arguments: no quoting needed.
  std::string cmd;
  for (int k = i + 1; k < argc; k++) cmd += (k > i + 1 ? " " : "") + std::string(argv[k]);

  std::string path = shim_path();
  void *shim = dlopen(path.c_str(), RTLD_NOW);
  if (!shim) {
    fprintf(stderr, "tavrin-floor: cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  auto create = (CreateProcessForLaunchFn)dlsym(shim, "CreateProcessForLaunch");
  auto reg = (RegisterForRuntimeStartupFn)dlsym(shim, "RegisterForRuntimeStartup");
  auto res = (ResumeProcessFn)dlsym(shim, "ResumeProcess");
  if (!create || !reg || !res) {
    fprintf(stderr, "tavrin-floor: the shim lacks its entry points\n");
    return 1;
  }
  init_callbacks();

  std::u16string wcmd = widen(cmd);
  DWORD pid = 0;
  void *handle = nullptr, *token = nullptr;
  if (create(wcmd.data(), TRUE, nullptr, nullptr, &pid, &handle) < 0 ||
      reg(pid, on_startup, (void *)(uintptr_t)pid, &token) < 0 || res(handle) < 0) {
    fprintf(stderr, "tavrin-floor: launch failed\n");
    return 1;
  }
  if (pidfd) {
    int fd = (int)syscall(SYS_pidfd_open, (pid_t)pid, 0);
    if (fd < 0) {
      fprintf(stderr, "tavrin-floor: pidfd_open failed\n");
      return 1;
    }
    std::thread([fd] {
      pollfd p = {fd, POLLIN, 0};
      while (poll(&p, 1, -1) < 0) {
      }
      fputs("exited\n", stdout);
      fflush(stdout);
      finish(1);
    }).detach();
  }
  std::unique_lock<std::mutex> lock(g_mu);
  g_cv.wait(lock, [] { return g_done != 0; });
  // The runtime's library is not torn down: the process ends here, as a
  // debugger's does once its target has gone.
  _exit(g_done > 0 ? 0 : 1);
}
