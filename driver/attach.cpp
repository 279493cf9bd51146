// Attach mode: "--attach PID|NAME" (or "-p"), "--list", and the commands
// "detach" and "kill".
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "inspect/inspect.h"
#include "project/project.h"
#include "runtime/runtime.h"
#include "support/support.h"

// A process the user may attach to.
struct DotnetProcess {
  uint32_t pid;
  char version[64];   // the runtime's version, from its directory name
  bool debuggable;    // its debugger pipe exists
  Buf cmdline;        // blank-separated, control characters escaped
  char name[256];     // what --attach NAME matches
};

// Fills out with the raw bytes, NULs included, so callers must go by out->len. No new chunk is
// read once 65536 bytes are held. False means only that the file could not be opened.
static bool read_proc(uint32_t pid, const char *what, Buf *out) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/%s", (unsigned)pid, what);
  buf_reset(out);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0 && out->len < 65536) buf_catn(out, chunk, (size_t)n);
  close(fd);
  return true;
}

// The name a process answers to: the program's base name, or for
// "dotnet app.dll" the assembly's name without ".dll".
static void process_name(const Buf *argv, char *out, size_t cap) {
  const char *arg0 = argv->data;
  // The arguments are NUL-separated. For "dotnet", "app.dll" the length is 15, more than 6 + 1, so
  // arg1 starts at offset 7; "dotnet" alone has length 7 and gives "".
  const char *arg1 = argv->len > strlen(arg0) + 1 ? arg0 + strlen(arg0) + 1 : "";
  const char *name = base_name(arg0);
  if (strcmp(name, "dotnet") == 0 && *arg1) {
    const char *dll = base_name(arg1);
    size_t n = strlen(dll);
    // "app.dll" has n = 7 and is cut to "app". The n > 4 test keeps a file named just ".dll" from
    // ending up with an empty name.
    if (n > 4 && strcmp(dll + n - 4, ".dll") == 0) n -= 4;
    snprintf(out, cap, "%.*s", (int)n, dll);
  } else {
    snprintf(out, cap, "%s", name);
  }
}

// On false, p->cmdline has not been set up, so the caller has nothing to free; on true the caller
// owns it. tavrin's own process is left out.
static bool describe(uint32_t pid, DotnetProcess *p) {
  char dir[1024];
  if (pid == (uint32_t)getpid() || !attach_runtime_dir(pid, dir, sizeof dir)) return false;
  p->pid = pid;
  snprintf(p->version, sizeof p->version, "%s", base_name(dir));
  char pipe[1200];
  // A process without the pipe is still described, so that the list can show it as having
  // debugging turned off.
  p->debuggable = attach_pipe_path(pid, nullptr, pipe, sizeof pipe) && file_exists(pipe);
  Buf argv{};
  buf_init(&argv);
  read_proc(pid, "cmdline", &argv);
  process_name(&argv, p->name, sizeof p->name);
  buf_init(&p->cmdline);
  // Turns the NULs into blanks: for "dotnet", "app.dll" i goes 0, 7, 15 and stops. strnlen bounds
  // the last argument, which has no NUL of its own when the read was cut short.
  for (size_t i = 0; i < argv.len;) {
    size_t n = strnlen(argv.data + i, argv.len - i);
    if (i > 0) buf_cat(&p->cmdline, " ");
    buf_cat_escaped(&p->cmdline, argv.data + i, n, false);
    i += n + 1;
  }
  buf_free(&argv);
  return true;
}

// Every .NET process whose maps we may read, in pid order; kel_free the array
// after freeing each cmdline.
static DotnetProcess *dotnet_processes(int *count) {
  *count = 0;
  DIR *d = opendir("/proc");
  if (!d) return nullptr;
  DotnetProcess *list = nullptr;
  int cap = 0;
  while (struct dirent *e = readdir(d)) {
    char *end = nullptr;
    unsigned long pid = strtoul(e->d_name, &end, 10);
    // Only entries whose whole name is a number are processes; "self" leaves *end set and is
    // skipped.
    if (!*e->d_name || *end || pid == 0 || pid > 0xFFFFFFFFul) continue;
    DotnetProcess p{};
    if (!describe((uint32_t)pid, &p)) continue;
    // The array grows to 16, 32, 64 and so on.
    if (*count == cap) {
      cap = cap ? cap * 2 : 16;
      auto *grown = (DotnetProcess *)kel_realloc(list, (size_t)cap * sizeof *list);
      // Out of memory ends the scan with the processes found so far. p never got into the list, so
      // its cmdline is freed here.
      if (!grown) {
        buf_free(&p.cmdline);
        break;
      }
      list = grown;
    }
    // The list entry takes over p's cmdline, which free_processes releases later.
    list[(*count)++] = p;
  }
  closedir(d);
  qsort(list, (size_t)*count, sizeof *list, [](const void *a, const void *b) {
    uint32_t x = ((const DotnetProcess *)a)->pid, y = ((const DotnetProcess *)b)->pid;
    // Compared rather than subtracted, since the difference of two unsigned pids would wrap.
    return x < y ? -1 : x > y;
  });
  return list;
}

static void free_processes(DotnetProcess *list, int count) {
  for (int i = 0; i < count; i++) buf_free(&list[i].cmdline);
  kel_free(list);
}

static void list_line(const DotnetProcess *p, Buf *out) {
  buf_printf(out, "  %-8u %-10s %s%s\n", (unsigned)p->pid, p->version, p->cmdline.data,
             p->debuggable ? "" : "  (debugging turned off)");
}

void attach_list(Buf *out) {
  int n = 0;
  DotnetProcess *list = dotnet_processes(&n);
  if (n == 0) {
    buf_cat(out, "  (no .NET processes)\n");
  } else {
    // The columns follow list_line: the pid padded to 8 and the version to 10, each with a blank
    // after it.
    buf_cat(out, "  PID      RUNTIME    COMMAND\n");
    for (int i = 0; i < n; i++) list_line(&list[i], out);
  }
  free_processes(list, n);
}

// A pid, or the one .NET process of that name. 0 with "error: ..." in out.
static uint32_t attach_target(const char *what, Buf *out) {
  if (!*what) {
    buf_cat(out, "error: --attach needs a process id or name\n");
    return 0;
  }
  char *end = nullptr;
  unsigned long pid = strtoul(what, &end, 10);
  // A leading digit settles that a pid is meant, so "12abc" is an error and is not looked up as a
  // name. The upper bound keeps the pid within a signed 32-bit integer and also rejects the value
  // strtoul returns on overflow.
  if (*what >= '0' && *what <= '9') {
    if (*end || pid == 0 || pid > 0x7FFFFFFFul) {
      buf_printf(out, "error: not a process id: %s\n", what);
      return 0;
    }
    return (uint32_t)pid;
  }
  int n = 0, matches = 0;
  uint32_t found = 0;
  DotnetProcess *list = dotnet_processes(&n);
  for (int i = 0; i < n; i++)
    if (strcmp(list[i].name, what) == 0) {
      matches++;
      found = list[i].pid;
    }
  if (matches == 0) buf_printf(out, "error: no .NET process named %s (see tavrin --list)\n", what);
  if (matches > 1) {
    buf_printf(out, "error: %d .NET processes are named %s; attach by process id:\n", matches, what);
    for (int i = 0; i < n; i++)
      if (strcmp(list[i].name, what) == 0) list_line(&list[i], out);
  }
  free_processes(list, n);
  // With several matches found holds just the last one, so it counts only when there was exactly
  // one.
  return matches == 1 ? found : 0;
}

// Returns 0 when the program is stopped and its banner is in out, 1 when it finished before any
// stop, and -1 with the error text in out.
int attach_start(const char *what, Buf *out) {
  uint32_t pid = attach_target(what, out);
  if (pid == 0) return -1;
  const char *shim = find_shim();
  if (!shim) {
    buf_printf(out, "error: %s\n", SHIM_MISSING);
    return -1;
  }
  // The order matters: tv_attach runs only once tv_init has loaded the shim, and tv_error
  // describes whichever of the two failed.
  if (tv_init(shim) != 0 || tv_attach(pid) != 0) {
    buf_printf(out, "error: %s\n", tv_error());
    return -1;
  }
  tv_start_stdin();
  int kind = tv_wait();
  if (kind == STOP_FINISHED) {
    cli_finished_text(out);
    return 1;
  }
  if (kind == STOP_ERROR) {
    buf_printf(out, "error: %s\n", tv_error());
    return -1;
  }
  buf_cat(out, tv_banner(cli_frame()));
  return 0;
}

void cmd_detach(const char *, Buf *out) {
  if (!g_attached) {
    buf_cat(out, "  detach: tavrin started this program, so it ends with tavrin (use quit)\n");
    return;
  }
  // A failed detach returns before cli_end, so the session stays alive and the user can try again;
  // cmd_quit checks g_detached afterwards and leaves anyway.
  if (tv_detach() != 0) {
    buf_printf(out, "error: %s\n", tv_error());
    return;
  }
  buf_printf(out, "Detached from process %u\n", (unsigned)g_pid);
  cli_end();
}

void cmd_kill(const char *, Buf *out) {
  // Copied first, so that the message does not depend on what tv_kill leaves in g_pid.
  uint32_t pid = g_pid;
  g_attached = 0;  // nothing is left to detach from
  tv_kill();
  buf_printf(out, "Killed process %u\n", (unsigned)pid);
  cli_end();
}
