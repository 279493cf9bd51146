// Attaching to a .NET program that is already running.
//
// The runtime accepts a debugger at any time through its transport pipes. On
// attach it sends made-up events for what is already there (the process, its
// app domain, every assembly, module and thread), each answered as usual by
// the callbacks, so that pending breakpoints bind to the loaded modules. Once
// those events have stopped coming, the target is paused as by Ctrl-C: at the
// thread running user code, the main thread among equals.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/modules.h"
#include "render/render.h"
#include "runtime/runtime.h"
#include "runtime/runtime_internal.h"
#include "support/support.h"

typedef HRESULT (*EnumerateCLRsFn)(DWORD pid, void ***handles, WCHAR ***paths, DWORD *count);
typedef HRESULT (*CloseCLREnumerationFn)(void **handles, WCHAR **paths, DWORD count);
typedef HRESULT (*CreateVersionStringFromModuleFn)(DWORD pid, const WCHAR *module, WCHAR *buffer,
                                                    DWORD length, DWORD *needed);
typedef HRESULT (*CreateDebuggingInterfaceFromVersionExFn)(int version, const WCHAR *version_string,
                                                           IUnknown **cordb);

// The runtime's HRESULTs an attach can meet.
static constexpr HRESULT CORDBG_E_TIMEOUT = (HRESULT)0x80131C08;
static constexpr HRESULT CORDBG_E_DEBUGGER_ALREADY_ATTACHED = (HRESULT)0x8013132E;
static constexpr HRESULT CORDBG_E_PROCESS_TERMINATED = (HRESULT)0x80131301;
static constexpr int CORDEBUG_VERSION_2_0 = 3;

// How often the end of the made-up attach events is looked for, the quiet
// that ends them when the runtime cannot say, and the bound of the wait.
static constexpr int POLL_MS = 5;
static constexpr int QUIET_MS = 150;
static constexpr int EVENTS_WAIT_MS = 10000;

int g_attached;

// --- what /proc tells of a process ---------------------------------------------

static bool read_small_file(const char *path, Buf *out) {
  buf_reset(out);
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0 && out->len < (1u << 20)) buf_catn(out, chunk, (size_t)n);
  close(fd);
  return n >= 0;
}

// The value of NAME in a NUL-separated environment block, or null.
static const char *env_value(const Buf *env, const char *name) {
  size_t nl = strlen(name);
  for (size_t i = 0; i < env->len;) {
    const char *entry = env->data + i;
    size_t len = strnlen(entry, env->len - i);
    if (len > nl && strncmp(entry, name, nl) == 0 && entry[nl] == '=') return entry + nl + 1;
    i += len + 1;
  }
  return nullptr;
}

// The runtime reads these settings as hexadecimal numbers; "0" turns them off.
static bool setting_off(const Buf *env, const char *setting) {
  static const char *const PREFIXES[] = {"DOTNET_", "COMPlus_"};
  char name[64];
  for (const char *prefix : PREFIXES) {
    snprintf(name, sizeof name, "%s%s", prefix, setting);
    const char *v = env_value(env, name);
    if (v && *v && strtoul(v, nullptr, 16) == 0) return true;
  }
  return false;
}

static unsigned process_uid(uint32_t pid, bool *known) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/status", (unsigned)pid);
  Buf text{};
  buf_init(&text);
  unsigned uid = 0;
  *known = false;
  if (read_small_file(path, &text)) {
    const char *at = strstr(text.data, "\nUid:");
    if (at && sscanf(at + 5, "%u", &uid) == 1) *known = true;
  }
  buf_free(&text);
  return uid;
}

// The directory the runtime makes its pipes in, for a TMPDIR value.
static void temp_dir(const char *tmpdir, char *out, size_t cap) {
  if (!tmpdir || !*tmpdir) tmpdir = "/tmp/";
  size_t n = strlen(tmpdir);
  snprintf(out, cap, "%s%s", tmpdir, tmpdir[n - 1] == '/' ? "" : "/");
}

bool attach_pipe_path(uint32_t pid, const char *tmpdir, char *out, size_t cap) {
  char dir[1024];
  if (tmpdir) {
    temp_dir(tmpdir, dir, sizeof dir);
  } else {
    // The target's own, or ours when its environment cannot be read.
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/environ", (unsigned)pid);
    Buf env{};
    buf_init(&env);
    temp_dir(read_small_file(path, &env) ? env_value(&env, "TMPDIR") : getenv("TMPDIR"), dir, sizeof dir);
    buf_free(&env);
  }
  int n = snprintf(out, cap, "%sclr-debug-pipe-%u-%llu-in", dir, (unsigned)pid, (unsigned long long)proc_start_key(pid));
  return n > 0 && (size_t)n < cap;
}

bool attach_runtime_dir(uint32_t pid, char *out, size_t cap) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/maps", (unsigned)pid);
  Buf maps{};
  buf_init(&maps);
  bool found = false;
  if (read_small_file(path, &maps)) {
    for (char *line = maps.data; line && *line && !found;) {
      char *eol = strchr(line, '\n');
      if (eol) *eol = 0;
      char *file = strchr(line, '/');
      if (file) {
        const char *base = strrchr(file, '/') + 1;
        if (strcmp(base, "libcoreclr.so") == 0) {
          snprintf(out, cap, "%.*s", (int)(base - 1 - file), file);
          found = true;
        }
      }
      line = eol ? eol + 1 : nullptr;
    }
  }
  buf_free(&maps);
  return found;
}

// Another process than the target that holds the target's debugger pipe
// open: a debugger already attached (0 when none is seen).
static uint32_t pipe_holder(uint32_t pid, const char *pipe) {
  DIR *procs = opendir("/proc");
  if (!procs) return 0;
  uint32_t holder = 0;
  while (struct dirent *e = readdir(procs)) {
    uint32_t other = (uint32_t)strtoul(e->d_name, nullptr, 10);
    if (other == 0 || other == pid || other == (uint32_t)getpid()) continue;
    char dir[64];
    snprintf(dir, sizeof dir, "/proc/%u/fd", (unsigned)other);
    DIR *fds = opendir(dir);
    if (!fds) continue;
    while (struct dirent *f = readdir(fds)) {
      char link[384], target[1200];
      snprintf(link, sizeof link, "%s/%s", dir, f->d_name);
      ssize_t n = readlink(link, target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = 0;
      if (strcmp(target, pipe) == 0) holder = other;
    }
    closedir(fds);
    if (holder) break;
  }
  closedir(procs);
  return holder;
}

// Stopped by a signal (T) or a tracer (t).
static bool process_stopped(uint32_t pid) {
  char state = process_state(pid);
  return state == 'T' || state == 't';
}

// Says why pid cannot be attached to, or returns true when nothing is known
// against it. The checks come in the order a user would fix them.
static bool attach_precheck(uint32_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%u", (unsigned)pid);
  struct stat st;
  if (stat(path, &st) != 0) {
    set_error("no process %u", (unsigned)pid);
    return false;
  }
  if (pid == (uint32_t)getpid()) {
    set_error("process %u is tavrin itself", (unsigned)pid);
    return false;
  }
  // A stopped process cannot answer on its debugger pipe; the attach would
  // only time out.
  if (process_stopped(pid)) {
    set_error("process %u is stopped (by a signal or a tracer); resume it (kill -CONT %u) and attach again",
              (unsigned)pid, (unsigned)pid);
    return false;
  }
  bool known = false;
  unsigned uid = process_uid(pid, &known);
  if (known && geteuid() != 0 && uid != geteuid()) {
    set_error("process %u belongs to another user (uid %u); run tavrin as that user or as root",
              (unsigned)pid, uid);
    return false;
  }
  char dir[1024];
  if (!attach_runtime_dir(pid, dir, sizeof dir)) {
    set_error("process %u is not a .NET program (no .NET runtime is loaded in it)", (unsigned)pid);
    return false;
  }
  Buf env{};
  buf_init(&env);
  snprintf(path, sizeof path, "/proc/%u/environ", (unsigned)pid);
  bool env_known = read_small_file(path, &env);
  bool disabled = env_known && (setting_off(&env, "EnableDiagnostics") ||
                                setting_off(&env, "EnableDiagnostics_Debugger"));
  buf_free(&env);
  if (disabled) {
    set_error("process %u has .NET debugging turned off (DOTNET_EnableDiagnostics=0); "
              "start it without that setting to debug it", (unsigned)pid);
    return false;
  }
  char pipe[1200];
  // The pipes are in the target's temporary directory, whatever ours is
  // (the shim has the debugging library look there too).
  if (attach_pipe_path(pid, nullptr, pipe, sizeof pipe) && stat(pipe, &st) != 0) {
    set_error("process %u has no debugger pipe %s (its diagnostics are turned off, or it is "
              "still starting)", (unsigned)pid, pipe);
    return false;
  }
  if (uint32_t holder = pipe_holder(pid, pipe)) {
    set_error("another debugger (process %u) is attached to process %u", (unsigned)holder, (unsigned)pid);
    return false;
  }
  return true;
}

// Why the kernel refuses us the target's memory, or null when it does not.
static const char *memory_refusal(uint32_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/mem", (unsigned)pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return nullptr;
  }
  if (errno != EACCES && errno != EPERM) return nullptr;
  Buf scope{};
  buf_init(&scope);
  int level = read_small_file("/proc/sys/kernel/yama/ptrace_scope", &scope) ? atoi(scope.data) : 0;
  buf_free(&scope);
  if (level == 1)
    return "the kernel lets only a parent process read another's memory "
           "(kernel.yama.ptrace_scope = 1); run tavrin as root, or set "
           "kernel.yama.ptrace_scope to 0";
  if (level >= 2)
    return "the kernel lets only privileged processes read another's memory "
           "(kernel.yama.ptrace_scope >= 2); run tavrin as root";
  return "the kernel refuses to let tavrin read the process's memory (ptrace access)";
}

static void attach_failed(uint32_t pid, HRESULT hr) {
  const char *mem = memory_refusal(pid);
  if (hr == CORDBG_E_DEBUGGER_ALREADY_ATTACHED)
    set_error("another debugger is attached to process %u", (unsigned)pid);
  else if (hr == CORDBG_E_PROCESS_TERMINATED || kill((pid_t)pid, 0) != 0)
    set_error("process %u ended during the attach", (unsigned)pid);
  else if (mem)
    set_error("cannot attach to process %u: %s", (unsigned)pid, mem);
  else if (hr == CORDBG_E_TIMEOUT && process_stopped(pid))
    // Stopped while the attach waited (a SIGSTOP sent just before it).
    set_error("process %u is stopped (by a signal or a tracer); resume it (kill -CONT %u) and attach again",
              (unsigned)pid, (unsigned)pid);
  else if (hr == CORDBG_E_TIMEOUT)
    set_error("cannot attach to process %u: its runtime did not answer on the debugger pipe",
              (unsigned)pid);
  else
    set_error("attach failed 0x%x", (unsigned)hr);
}

// --- attach ---------------------------------------------------------------------

// The ICorDebug of the runtime in pid, through the shim's attach exports.
static HRESULT attach_cordb(void *shim, uint32_t pid, IUnknown **out) {
  auto enumerate = (EnumerateCLRsFn)dlsym(shim, "EnumerateCLRs");
  auto close_enum = (CloseCLREnumerationFn)dlsym(shim, "CloseCLREnumeration");
  auto version_of = (CreateVersionStringFromModuleFn)dlsym(shim, "CreateVersionStringFromModule");
  auto create = (CreateDebuggingInterfaceFromVersionExFn)dlsym(shim, "CreateDebuggingInterfaceFromVersionEx");
  *out = nullptr;
  if (!enumerate || !close_enum || !version_of || !create) {
    set_error("dbgshim is missing exports");
    return E_FAIL;
  }
  void **handles = nullptr;
  WCHAR **paths = nullptr;
  DWORD count = 0;
  HRESULT hr = enumerate(pid, &handles, &paths, &count);
  if (hr < 0) return hr;
  if (count == 0) {
    set_error("process %u is not a .NET program (no .NET runtime is loaded in it)", (unsigned)pid);
    return E_FAIL;
  }
  WCHAR version[128];
  DWORD needed = 0;
  hr = version_of(pid, paths[0], version, 128, &needed);
  close_enum(handles, paths, count);
  if (hr < 0) return hr;
  return create(CORDEBUG_VERSION_2_0, version, out);
}

// The runtime queues the made-up attach events all at once; they are over
// when none is queued and none is being handled, twice in a row. Should the
// runtime not say, they count as over once none has come for QUIET_MS.
static bool attach_events_over(uint32_t *seen, int *quiet) {
  uint32_t now = g_event_count;
  *quiet = now == *seen ? *quiet + POLL_MS : 0;
  *seen = now;
  BOOL queued = TRUE;
  if (g_proc->HasQueuedCallbacks(nullptr, &queued) < 0) return *quiet >= QUIET_MS;
  return now > 0 && !queued && callbacks_in_flight() == 0;
}

static void wait_for_attach_events(void) {
  uint32_t seen = 0;
  int quiet = 0, over = 0;
  for (int waited = 0; waited < EVENTS_WAIT_MS && !g_exited && g_running; waited += POLL_MS) {
    struct timespec poll = {0, POLL_MS * 1000 * 1000};
    nanosleep(&poll, nullptr);
    over = g_proc && attach_events_over(&seen, &quiet) ? over + 1 : 0;
    if (over == 2) return;
  }
}

// Two tavrins attaching at the same moment both pass the check for a
// debugger holding the pipe, and then both talk on the one transport: the
// session that won hangs in its replies. So an attach holds an exclusive
// lock on the runtime's input FIFO for the session's life. Opened for
// reading and never read, the descriptor takes nothing from the runtime.
static bool attach_lock(uint32_t pid) {
  char pipe[1200];
  if (!attach_pipe_path(pid, getenv("TMPDIR"), pipe, sizeof pipe)) return true;
  int fd = open(pipe, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;  // the attach says what is wrong with the pipe
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    close(fd);
    return true;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    set_error("another debugger is attaching to process %u", (unsigned)pid);
    return false;
  }
  return true;  // kept open, and locked, until tavrin ends
}

// The inode of pid's debugger input pipe, 0 when there is none.
static ino_t pipe_inode(uint32_t pid) {
  char pipe[1200];
  struct stat st;
  if (!attach_pipe_path(pid, nullptr, pipe, sizeof pipe) || stat(pipe, &st) != 0) return 0;
  return st.st_ino;
}

// A fresh ICorDebug of the runtime in pid as g_cordb, connected to it: the
// process in *proc. E_FAIL with the text in tv_error, or the runtime's HRESULT.
static HRESULT attach_connect(uint32_t pid, ICorDebugProcess **proc) {
  IUnknown *unk = nullptr;
  HRESULT hr = attach_cordb(tv_shim_handle(), pid, &unk);
  if (hr < 0) return hr;
  void *cordb = nullptr;
  hr = unk->QueryInterface(IID_ICorDebug, &cordb);
  unk->Release();
  if (hr < 0 || !cordb) {
    set_error("attach failed 0x%x", (unsigned)(hr < 0 ? hr : E_NOINTERFACE));
    return E_FAIL;
  }
  g_cordb = (ICorDebug *)cordb;
  hr = g_cordb->Initialize();
  if (hr >= 0) hr = g_cordb->SetManagedHandler((ICorDebugManagedCallback *)g_callback1);
  if (hr >= 0) hr = g_cordb->DebugActiveProcess(pid, FALSE, proc);
  return hr;
}

int tv_attach(uint32_t pid) {
  if (!attach_precheck(pid) || !attach_lock(pid)) return -1;
  g_pid = pid;
  g_attached = 1;
  stdin_move_aside();
  g_running = true;
  ino_t pipe = pipe_inode(pid);
  ICorDebugProcess *proc = nullptr;
  HRESULT hr = attach_connect(pid, &proc);
  // The runtime makes its debugger pipes anew once the debugger before us
  // has closed them (its end); an attach in between, on the old ones, times
  // out. The new ones are tried once.
  if (hr == CORDBG_E_TIMEOUT && pipe_inode(pid) != 0 && pipe_inode(pid) != pipe && attach_lock(pid)) {
    if (g_cordb) {
      g_cordb->Terminate();
      g_cordb->Release();
      g_cordb = nullptr;
    }
    hr = attach_connect(pid, &proc);
  }
  if (hr < 0) {
    if (hr != E_FAIL) attach_failed(pid, hr);
    g_attached = 0;
    return -1;
  }
  tv_adopt_process(proc);
  exit_watch_start(pid);
  g_attaching = 1;
  wait_for_attach_events();
  g_attaching = 0;
  if (g_exited || !g_running) return 0;
  return tv_pause();
}
