// SIGINT: the handler only writes a byte to a pipe; a watcher thread reads
// it and pauses the running target (tv_pause), or, while tavrin waits at the
// prompt, lets the line editor drop the line being typed. tavrin itself never
// ends on SIGINT. SIGTERM and SIGHUP come the same way and end the session.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "driver/driver.h"
#include "runtime/runtime.h"

static int g_sigpipe[2] = {-1, -1};
static void (*g_at_prompt)(void);

// The byte written is the signal's number.
static void on_signal(int sig) {
  int saved = errno;
  char byte = (char)sig;
  if (g_sigpipe[1] >= 0) (void)!write(g_sigpipe[1], &byte, 1);
  errno = saved;
}

static void watch_interrupts(void) {
  for (;;) {
    char byte;
    ssize_t n = read(g_sigpipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // SIGTERM and SIGHUP end the session as the end of input does: a
    // launched target is ended, an attached one detached from, the
    // runtime's files of the target removed.
    if (byte == SIGTERM || byte == SIGHUP) tv_end_session(byte == SIGTERM ? "SIGTERM" : "SIGHUP");
    if (tv_is_running()) {
      if (tv_pause() != 0) fprintf(stderr, "tavrin: cannot pause: %s\n", tv_error());
    } else if (g_at_prompt) {
      g_at_prompt();
    }
  }
}

void interrupt_start(void) {
  if (g_sigpipe[0] >= 0) return;
  if (pipe2(g_sigpipe, O_CLOEXEC) != 0) return;
  // A burst of signals while one pause is under way collapses into one.
  fcntl(g_sigpipe[1], F_SETFL, O_NONBLOCK);
  std::thread(watch_interrupts).detach();
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

void interrupt_at_prompt(void (*hook)(void)) { g_at_prompt = hook; }
