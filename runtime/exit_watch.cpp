// Learning of the target's end directly, without waiting for the runtime.
//
// The target is our child (the shim forks it), so its end is known the
// moment it becomes a zombie. The runtime's debugging library reaps the same
// child itself (it polls wait4(pid, WNOHANG) on threads of its own), so the
// watcher waits with WNOWAIT: it reads the status and leaves the child
// waitable, and neither side steals the other's status. A pidfd makes the
// wait immune to the pid being reused once the runtime has reaped it.
//
// When the target ends, the runtime's leftovers of exactly this process are
// removed by name: the startup semaphores, the transport FIFOs and the
// diagnostic server's socket.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "runtime/runtime.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

static std::atomic<int> g_exit_code{-1};
static std::atomic<int> g_exit_signal{0};
static std::mutex g_gone_mu;
static std::condition_variable g_gone_cv;
static bool g_gone;
static uint64_t g_start_key;
static uint32_t g_watched_pid;
static int g_pidfd = -1;  // under g_gone_mu; closed once the end is seen

int tv_exit_code(void) { return g_exit_code.load(); }
int tv_exit_signal(void) { return g_exit_signal.load(); }

// Field number field (from 2, after the name) of /proc/<pid>/stat, 0 when unreadable.
static uint64_t stat_field(uint32_t pid, int field) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/stat", (unsigned)pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  // The name in parentheses may hold blanks and parentheses; fields count
  // from the last ')', which ends field 2.
  const char *p = strrchr(text, ')');
  if (!p) return 0;
  for (int at = 2; at < field; at++) {
    p = strchr(p + 1, ' ');
    if (!p) return 0;
  }
  return strtoull(p + 1, nullptr, 10);
}

// The start time is field 22.
uint64_t proc_start_key(uint32_t pid) { return stat_field(pid, 22); }

// The watched process is our child (launched, not attached to): only then
// does a reaper in our process take its status.
static bool g_watched_child;

// The names the shim and the runtime give this process's handshake
// semaphores and debugger transport.
static void remove_leftovers(uint32_t pid, uint64_t key) {
  char name[96];
  snprintf(name, sizeof name, "/clrst%08x%016llx", (unsigned)pid, (unsigned long long)key);
  sem_unlink(name);
  snprintf(name, sizeof name, "/clrco%08x%016llx", (unsigned)pid, (unsigned long long)key);
  sem_unlink(name);
  const char *tmp = getenv("TMPDIR");
  if (!tmp || !*tmp) tmp = "/tmp";
  size_t len = strlen(tmp);
  const char *sep = tmp[len - 1] == '/' ? "" : "/";
  static const char *const ends[] = {"in", "out"};
  for (const char *end : ends) {
    char path[4096];
    int w = snprintf(path, sizeof path, "%s%sclr-debug-pipe-%d-%llu-%s", tmp, sep, (int)pid,
                     (unsigned long long)key, end);
    if (w > 0 && (size_t)w < sizeof path) unlink(path);
  }
  // The runtime's diagnostic server socket, named with the same key.
  char path[4096];
  int w = snprintf(path, sizeof path, "%s%sdotnet-diagnostic-%d-%llu-socket", tmp, sep, (int)pid,
                   (unsigned long long)key);
  if (w > 0 && (size_t)w < sizeof path) unlink(path);
}

static void record_status(const siginfo_t &si) {
  if (si.si_code == CLD_EXITED) {
    g_exit_code.store(si.si_status);
  } else if (si.si_code == CLD_KILLED || si.si_code == CLD_DUMPED) {
    g_exit_signal.store(si.si_status);
  }
}

// A reaper in our process that took the child first (reap.cpp) records its
// status a moment after the kernel has let the child go; on a busy machine
// that moment can come after the watcher has seen the end.
static std::mutex g_status_mu;
static std::condition_variable g_status_cv;

static bool status_known(void) { return g_exit_code.load() >= 0 || g_exit_signal.load() > 0; }

void exit_watch_reaped(uint32_t pid, int wstatus) {
  if (pid == 0 || pid != g_watched_pid) return;
  if (WIFEXITED(wstatus)) g_exit_code.store(WEXITSTATUS(wstatus));
  else if (WIFSIGNALED(wstatus)) g_exit_signal.store(WTERMSIG(wstatus));
  { std::lock_guard<std::mutex> lock(g_status_mu); }
  g_status_cv.notify_all();
}

static void watch(uint32_t pid, int pidfd) {
  siginfo_t si;
  for (;;) {
    memset(&si, 0, sizeof si);
    int rc = pidfd >= 0 ? (int)syscall(SYS_waitid, P_PIDFD, pidfd, &si, WEXITED | WNOWAIT, nullptr)
                        : waitid(P_PID, (id_t)pid, &si, WEXITED | WNOWAIT);
    if (rc == 0 && si.si_pid == (pid_t)pid) {
      record_status(si);
      break;
    }
    if (rc < 0 && errno == EINTR) continue;
    // Not (or no longer) our child: the runtime reaped it first, or the
    // process was attached to. A pidfd still tells of its end.
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      while (poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
    }
    // The end is told once its reaper has recorded the status, or after a
    // bound for a reaper that does not go through ours.
    if (g_watched_child) {
      std::unique_lock<std::mutex> lock(g_status_mu);
      g_status_cv.wait_for(lock, std::chrono::seconds(2), status_known);
    }
    break;
  }
  remove_leftovers(pid, g_start_key);
  {
    std::lock_guard<std::mutex> lock(g_gone_mu);
    g_gone = true;
    if (g_pidfd >= 0) close(g_pidfd);
    g_pidfd = -1;
  }
  g_gone_cv.notify_all();
  target_ended();
}

void exit_watch_start(uint32_t pid) {
  g_watched_pid = pid;
  g_start_key = proc_start_key(pid);
  g_watched_child = stat_field(pid, 4) == (uint64_t)getpid();
  int pidfd = (int)syscall(SYS_pidfd_open, (pid_t)pid, 0);
  if (pidfd >= 0) fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  g_pidfd = pidfd;
  std::thread(watch, pid, pidfd).detach();
}

bool exit_watch_active(void) { return g_watched_pid != 0; }

// Through the pidfd while it is open: once the runtime has reaped the
// child, its pid may belong to someone else.
void exit_watch_kill(void) {
  std::lock_guard<std::mutex> lock(g_gone_mu);
  if (g_gone) return;
  if (g_pidfd >= 0) syscall(SYS_pidfd_send_signal, g_pidfd, SIGKILL, nullptr, 0);
  else kill((pid_t)g_watched_pid, SIGKILL);
}

void exit_watch_remove_leftovers(void) {
  if (g_watched_pid) remove_leftovers(g_watched_pid, g_start_key);
}

bool tv_wait_gone(int ms) {
  if (g_watched_pid == 0) return true;
  std::unique_lock<std::mutex> lock(g_gone_mu);
  return g_gone_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_gone; });
}
