// floor.cpp - tavrin-floor: the least a debugger can do. It launches the
// target through our libdbgshim.so, attaches once the runtime has started and
// answers every event with Continue, reading no metadata and no symbols.
// What it costs is the floor that the runtime's debugging services set, and
// bench/run shows tavrin's figures beside it.
//
//   tavrin-floor [--break MODULE TOKEN OFFSET] -- program args...
//
// With --break it plants one breakpoint at IL OFFSET of method TOKEN (hex or
// decimal) in the first module whose file name ends in MODULE, and prints
// "stopped" when it is hit. It prints "exited" when the runtime reports the
// end of the process, then ends. The shim is the one beside the executable,
// or TAVRIN_SHIM.
#include <dlfcn.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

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

static HRESULT on_breakpoint(void *, ICorDebugController *c) {
  fputs("stopped\n", stdout);
  fflush(stdout);
  return c->Continue(FALSE);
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
  if (i + 3 < argc && !strcmp(argv[i], "--break")) {
    g_break_module = argv[i + 1];
    g_break_token = (mdMethodDef)strtoul(argv[i + 2], nullptr, 0);
    g_break_offset = (ULONG32)strtoul(argv[i + 3], nullptr, 0);
    i += 4;
  }
  if (i >= argc || strcmp(argv[i], "--") != 0 || i + 1 >= argc) {
    fprintf(stderr, "usage: tavrin-floor [--break MODULE TOKEN OFFSET] -- program args...\n");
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
  std::unique_lock<std::mutex> lock(g_mu);
  g_cv.wait(lock, [] { return g_done != 0; });
  // The runtime's library is not torn down: the process ends here, as a
  // debugger's does once its target has gone.
  _exit(g_done > 0 ? 0 : 1);
}
