// Loading the shim, launching the target suspended and attaching to its
// runtime once the shim reports that the runtime has started.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "render/render.h"
#include "runtime/runtime.h"
#include "runtime/runtime_internal.h"
#include "support/support.h"

// Shim entry points, with the C signatures the shim exports.
typedef void (*StartupCallback)(IUnknown *cordb, void *parameter, HRESULT hr);
typedef HRESULT (*CreateProcessForLaunchFn)(WCHAR *cmdline, BOOL suspend, void *env,
                                            const WCHAR *cwd, DWORD *pid, void **resume);
typedef HRESULT (*RegisterForRuntimeStartupFn)(DWORD pid, StartupCallback cb, void *param,
                                               void **token);
typedef HRESULT (*ResumeProcessFn)(void *resume);
typedef HRESULT (*CloseResumeHandleFn)(void *resume);

static void *g_shim;
static CreateProcessForLaunchFn p_CreateProcessForLaunch;
static RegisterForRuntimeStartupFn p_RegisterForRuntimeStartup;
static ResumeProcessFn p_ResumeProcess;
static CloseResumeHandleFn p_CloseResumeHandle;

int g_in_fd = -1;
ICorDebug *g_cordb;
static bool g_launched;  // g_pid is a child we started

bool tv_launched(void) { return g_launched; }

int tv_init(const char *shim_path) {
  g_shim = dlopen(shim_path, RTLD_NOW);
  if (!g_shim) {
    set_error("cannot load %s: %s", shim_path, dlerror());
    return -1;
  }
  p_CreateProcessForLaunch = (CreateProcessForLaunchFn)dlsym(g_shim, "CreateProcessForLaunch");
  p_RegisterForRuntimeStartup =
      (RegisterForRuntimeStartupFn)dlsym(g_shim, "RegisterForRuntimeStartup");
  p_ResumeProcess = (ResumeProcessFn)dlsym(g_shim, "ResumeProcess");
  p_CloseResumeHandle = (CloseResumeHandleFn)dlsym(g_shim, "CloseResumeHandle");
  if (!p_CreateProcessForLaunch || !p_RegisterForRuntimeStartup || !p_ResumeProcess) {
    set_error("dbgshim is missing exports");
    return -2;
  }
  init_callbacks();
  return 0;
}

static int g_target_in = -1;

void tv_launch_input(int fd) { g_target_in = fd; }

void stdin_move_aside(void) {
  if (g_in_fd < 0) g_in_fd = dup(0);
  if (g_target_in >= 0) {
    dup2(g_target_in, 0);
    return;
  }
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    if (null_fd != 0) close(null_fd);
  }
}

// Any isspace() character separates arguments in the shim's split, so every
// one of them (and a quote) makes an entry quoted.
static bool needs_quotes(const char *s) { return !*s || strpbrk(s, " \t\n\v\f\r\"'") != nullptr; }

// Inside quotes, n backslashes before a quote (or before the closing quote)
// become 2n (2n+1 before a literal quote), the rule the shim splits by;
// backslashes elsewhere are literal. An empty entry is written as "".
static void append_quoted(Buf *b, const char *a) {
  buf_cat(b, "\"");
  for (const char *p = a;; p++) {
    size_t slashes = 0;
    while (p[slashes] == '\\') slashes++;
    if (p[slashes] == 0 || p[slashes] == '"') {
      for (size_t k = 0; k < 2 * slashes; k++) buf_cat(b, "\\");
      p += slashes;
      if (*p == 0) break;
      buf_cat(b, "\\\"");
    } else {
      buf_catn(b, p, slashes + 1);
      p += slashes;
    }
  }
  buf_cat(b, "\"");
}

// The program's name is read by its own rule (up to a blank, or within
// quotes up to the next quote, with no escapes), so a name that needs quotes
// cannot hold a quote or end in a backslash: such a name gives null.
char *launch_command_line(int argc, const char *const *argv) {
  Buf b{};
  buf_init(&b);
  for (int i = 0; i < argc; i++) {
    if (i > 0) buf_cat(&b, " ");
    const char *a = argv[i] ? argv[i] : "";
    if (!needs_quotes(a)) {
      buf_cat(&b, a);
    } else if (i > 0) {
      append_quoted(&b, a);
    } else if (strchr(a, '"') || (*a && a[strlen(a) - 1] == '\\')) {
      buf_free(&b);
      return nullptr;
    } else {
      buf_cat(&b, "\"");
      buf_cat(&b, a);
      buf_cat(&b, "\"");
    }
  }
  return b.data;
}

// Length of the valid UTF-8 sequence at s and its code point, or 0 when the
// bytes there are no valid sequence (overlong forms and surrogates included).
static int utf8_sequence(const unsigned char *s, uint32_t *cp) {
  unsigned char c = s[0];
  int n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (c >= 0xF5 || n == 0) return 0;
  uint32_t v = c & (0x7F >> n);
  for (int i = 1; i < n; i++) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i] & 0x3F);
  }
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
      (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  *cp = v;
  return n;
}

// UTF-8 to UTF-16, NUL included. A byte that starts no valid sequence
// becomes the lone surrogate U+DC00 + byte, which the shim turns back into
// that byte, so arguments and paths that are not UTF-8 arrive unchanged.
WCHAR *utf8_to_utf16(const char *s) {
  size_t n = strlen(s);
  WCHAR *w = (WCHAR *)xcalloc(n + 1, sizeof(WCHAR));
  if (!w) return nullptr;
  const unsigned char *p = (const unsigned char *)s;
  size_t k = 0;
  while (*p) {
    uint32_t cp = 0;
    int len = *p < 0x80 ? 0 : utf8_sequence(p, &cp);
    if (len == 0) {
      w[k] = (WCHAR)(*p < 0x80 ? *p : 0xDC00 + *p);
      k++;
      p++;
      continue;
    }
    p += len;
    if (cp >= 0x10000) {
      w[k++] = (WCHAR)(0xD800 + ((cp - 0x10000) >> 10));
      w[k++] = (WCHAR)(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      w[k++] = (WCHAR)cp;
    }
  }
  w[k] = 0;
  return w;
}

void *tv_shim_handle(void) { return g_shim; }

// The create-process event may already have stored the process.
void tv_adopt_process(ICorDebugProcess *proc) {
  if (!proc) return;
  if (!g_proc) {
    g_proc = proc;
    render_use_process(g_proc);
  } else {
    proc->Release();
  }
}

static void on_startup(IUnknown *unk, void *parameter, HRESULT hr) {
  if (hr < 0 || !unk) {
    set_error("runtime startup failed 0x%x", (unsigned)hr);
    signal_stop(STOP_ERROR, nullptr);
    return;
  }
  void *cordb = nullptr;
  hr = unk->QueryInterface(IID_ICorDebug, &cordb);
  unk->Release();
  if (hr >= 0 && cordb) {
    g_cordb = (ICorDebug *)cordb;
    hr = g_cordb->Initialize();
    if (hr >= 0) hr = g_cordb->SetManagedHandler((ICorDebugManagedCallback *)g_callback1);
    if (hr >= 0) {
      ICorDebugProcess *proc = nullptr;
      hr = g_cordb->DebugActiveProcess((DWORD)(uintptr_t)parameter, FALSE, &proc);
      if (hr >= 0) tv_adopt_process(proc);
    }
  } else if (hr >= 0) {
    hr = E_NOINTERFACE;
  }
  if (hr == (HRESULT)0x80131C08) {  // CORDBG_E_TIMEOUT: the runtime never answered
    Buf what{};
    buf_init(&what);
    process_describe((uint32_t)(uintptr_t)parameter, &what);
    set_error("the runtime of process %u started but stalled: no answer to the debugger's attach (%s); "
              "the program was ended", (unsigned)(uintptr_t)parameter, what.data);
    buf_free(&what);
    signal_stop(STOP_ERROR, nullptr);
  } else if (hr < 0) {
    set_error("attach failed 0x%x", (unsigned)hr);
    signal_stop(STOP_ERROR, nullptr);
  }
}


static int g_target_out = -1, g_target_err = -1;
static const char *g_target_env;

void tv_launch_output(int out_fd, int err_fd) {
  g_target_out = out_fd;
  g_target_err = err_fd;
}

void tv_launch_environment(const char *block) { g_target_env = block; }

// The shim's launch hands the target our standard descriptors, so the ones
// asked for stand in for ours while it forks. Our own messages written to
// them from other threads in that moment would reach the target's streams.
struct StdioSwap {
  int saved[2] = {-1, -1};
  void begin(void) {
    const int wanted[2] = {g_target_out, g_target_err};
    for (int i = 0; i < 2; i++) {
      if (wanted[i] < 0) continue;
      fflush(i == 0 ? stdout : stderr);
      saved[i] = dup(i + 1);
      if (saved[i] >= 0) dup2(wanted[i], i + 1);
    }
  }
  void end(void) {
    for (int i = 0; i < 2; i++) {
      if (saved[i] < 0) continue;
      dup2(saved[i], i + 1);
      close(saved[i]);
      saved[i] = -1;
    }
  }
};

// The folder of the program's own assemblies: that of the first argument
// naming a .dll after the host (dotnet [exec ...] app.dll), or of an apphost
// given by its path; "" when neither.
static void program_folder(int argc, const char *const *argv, const char *cwd, char *out, size_t size) {
  out[0] = 0;
  if (argc < 1) return;
  const char *app = strchr(argv[0], '/') ? argv[0] : nullptr;
  if (strcmp(base_name(argv[0]), "dotnet") == 0) {
    app = nullptr;
    for (int i = 1; i < argc && !app; i++) {
      size_t n = strlen(argv[i]);
      if (n > 4 && strcmp(argv[i] + n - 4, ".dll") == 0) app = argv[i];
    }
  }
  if (!app) return;
  char dir[4096];
  const char *slash = strrchr(app, '/');
  int len = slash ? (int)(slash - app) : 0;
  if (app[0] == '/') snprintf(dir, sizeof dir, "%.*s", len, app);
  else snprintf(dir, sizeof dir, "%s/%.*s", cwd && *cwd ? cwd : ".", len, app);
  char real[PATH_MAX];
  if (realpath(dir, real) && strlen(real) < size) snprintf(out, size, "%s", real);
}

int tv_launch(int argc, const char *const *argv, const char *cwd) {
  char *cmd = launch_command_line(argc, argv);
  if (!cmd) {
    set_error("cannot launch %s: a program name with blanks may not hold a quote or end in a backslash",
              argc > 0 ? argv[0] : "");
    return -1;
  }
  WCHAR *wcmd = utf8_to_utf16(cmd);
  WCHAR *wcwd = (cwd && *cwd) ? utf8_to_utf16(cwd) : nullptr;
  stdin_move_aside();
  g_running = true;

  DWORD pid = 0;
  void *resume = nullptr;
  // The target shares our terminal's process group, so Ctrl-C reaches it as
  // well; started with SIGINT ignored, the runtime leaves it ignored, and
  // Ctrl-C pauses the program instead of ending it.
  struct sigaction ignore{}, before{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &before);
  StdioSwap swap;
  swap.begin();
  HRESULT hr = wcmd ? p_CreateProcessForLaunch(wcmd, TRUE, (void *)g_target_env, wcwd, &pid, &resume)
                    : E_OUTOFMEMORY;
  swap.end();
  sigaction(SIGINT, &before, nullptr);
  kel_free(wcmd);
  kel_free(wcwd);
  kel_free(cmd);
  if (hr < 0) {
    set_error("CreateProcessForLaunch failed 0x%x", (unsigned)hr);
    return -1;
  }
  g_pid = pid;
  g_launched = true;
  exit_watch_start(pid);

  void *token = nullptr;
  hr = p_RegisterForRuntimeStartup(pid, on_startup, (void *)(uintptr_t)pid, &token);
  if (hr < 0) {
    set_error("RegisterForRuntimeStartup failed 0x%x", (unsigned)hr);
    return -2;
  }
  hr = p_ResumeProcess(resume);
  if (p_CloseResumeHandle) p_CloseResumeHandle(resume);
  if (hr < 0) {
    set_error("ResumeProcess failed 0x%x", (unsigned)hr);
    return -3;
  }
  // Read while the runtime starts, instead of while each load waits.
  char folder[1024];
  program_folder(argc, argv, cwd, folder, sizeof folder);
  mod_prefetch_start(folder);
  // The target's runtime takes far longer to start than this set-up, which
  // the first banner would otherwise pay for.
  src_checksums_ready();
  return 0;
}
