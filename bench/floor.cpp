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

// One stepper on the top frame: over the line that holds il, or out of it.
static bool step(ICorDebugThread *thread, bool out, ULONG32 il) {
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
  if (stepper) stepper->Release();
  if (frame) frame->Release();
  return ok;
}

static bool g_input_done;

// Shows the stop and does what the next line of input asks.
static HRESULT on_stop(ICorDebugController *c, ICorDebugThread *thread) {
  mdMethodDef token;
  ULONG32 il;
  if (!top_frame(thread, &token, &il)) fprintf(stderr, "tavrin-floor: cannot read the top frame\n");
  printf("stopped 0x%08x %u\n", (unsigned)token, (unsigned)il);
  fflush(stdout);
  char line[64];
  while (!g_input_done && fgets(line, sizeof line, stdin)) {
    if (!strcmp(line, "next\n") || !strcmp(line, "finish\n")) {
      if (step(thread, line[0] == 'f', il)) break;
      fprintf(stderr, "tavrin-floor: cannot step\n");
      continue;
    }
    if (!strcmp(line, "cont\n")) break;
    fprintf(stderr, "tavrin-floor: unknown command %s", line);
  }
  if (feof(stdin)) g_input_done = true;
  return c->Continue(FALSE);
}

static HRESULT on_breakpoint(void *, ICorDebugAppDomain *ad, ICorDebugThread *thread, void *) {
  return on_stop(ad, thread);
}

static HRESULT on_step_complete(void *, ICorDebugAppDomain *ad, ICorDebugThread *thread, void *, int) {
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
