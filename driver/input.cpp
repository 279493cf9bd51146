// The command-input thread: reads standard input byte by byte, ends the
// whole program on "quit" (even while the target runs), and queues every
// other line for the main thread. At the end of input, and at "quit", the
// lines of a script all run to their replies first; input that ends while
// nothing read is left to answer (the user waited on a running target)
// ends it at once.
#include <errno.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "driver/driver.h"
#include "runtime/runtime.h"
#include "support/support.h"

// Lines typed while the target runs wait here, however many there are.
// The line that comes while the main thread waits at the prompt was typed
// by someone who waits for its answer; the others came ahead of their
// prompt, as a script's do, and all run before the end of input ends it.
struct QueuedLine {
  char *text;
  bool ahead;
};
static std::deque<QueuedLine> g_q;
static std::mutex g_qmu;
static std::condition_variable g_qcv;
static bool g_input_ended;  // the reader saw the end of input; what is queued still runs
static bool g_main_waiting;  // the main thread waits for a line at the prompt
static bool g_running_ahead;  // the line the main thread runs came ahead of its prompt
static bool g_batch;

void tv_set_batch(void) { g_batch = true; }
bool tv_batch(void) { return g_batch; }

// Ends the process at once, with no further output: standard output stays
// locked, so a reply the main thread would print once the target is gone
// ("Program finished") never appears. Replies are flushed as they are
// printed, so nothing already said is lost.
[[noreturn]] static void end_program(void) {
  // An attached program runs on without us; a launched one ends with us.
  if (g_attached) {
    // A reply the main thread is making reads the target's objects, which
    // the detach releases: it finishes that reply first (or is waiting).
    tv_target_hold();
    // The main thread has let go of it already ("detach", or a script's
    // "quit"): it says so and leaves by itself.
    if (g_detached) {
      tv_target_release();
      for (int i = 0; i < 100; i++) usleep(50 * 1000);
      _exit(tv_cli_status());
    }
    flockfile(stdout);
    int status = tv_cli_status();
    if (tv_detach() == 0) {
      fprintf(stdout, "Detached from process %u\n", (unsigned)g_pid);
    } else {
      fprintf(stdout, "error: %s\n", tv_error());
      if (status == 0) status = 1;
    }
    fflush(stdout);
    _exit(status);
  }
  flockfile(stdout);
  // The session's status stands as it is now: a failure already said (a
  // start-up that stalled) or, in --batch, the program's code. It is read
  // before the program is ended: the main thread, waiting for the program,
  // takes the end we bring about for a launch that failed (status 1).
  int status = tv_cli_status();
  tv_terminate();
  _exit(status);
}

void tv_end_session(const char *why) {
  fprintf(stderr, "tavrin: %s: ending the session\n", why);
  end_program();
}

// Under g_qmu: no line of a script is waiting to run or running.
static bool nothing_to_answer(void) {
  if (g_running_ahead) return false;
  for (const QueuedLine &l : g_q)
    if (l.ahead) return false;
  return true;
}

static void stdin_thread(void) {
  Buf line{};
  buf_init(&line);
  for (;;) {
    char c;
    ssize_t n = read(g_in_fd >= 0 ? g_in_fd : 0, &c, 1);
    if (n <= 0) {
      fprintf(stderr, "tavrin: command stream closed (read=%zd errno=%d)\n", n, errno);
      // Every line read still runs to its reply; with none left, and the
      // main thread not busy with one of a script, there is nothing to wait for.
      std::unique_lock<std::mutex> lock(g_qmu);
      if (!g_batch && nothing_to_answer()) {
        lock.unlock();
        end_program();
      }
      g_input_ended = true;
      g_qcv.notify_one();
      return;
    }
    if (c != '\n') {
      buf_catn(&line, &c, 1);
      continue;
    }
    {
      std::unique_lock<std::mutex> lock(g_qmu);
      // "quit" ends at once, even while the target runs, unless lines of a
      // script before it are still to run: then it takes its turn.
      if (!g_batch && cli_is_quit(line.data) && nothing_to_answer()) {
        lock.unlock();
        end_program();
      }
      char *copy = xdup(line.data);
      // Only the one line the prompt waits for is typed at it; more behind it came ahead.
      if (copy) g_q.push_back({copy, !(g_main_waiting && g_q.empty())});
      g_qcv.notify_one();
    }
    buf_reset(&line);
  }
}

static bool g_terminal;

bool tv_at_terminal(void) { return g_terminal; }

// At a terminal the line editor reads on the main thread, only at the
// prompt; otherwise the reader thread takes every byte as it comes.
void tv_start_stdin(void) {
  static bool started;
  if (started) return;
  started = true;
  if (g_in_fd < 0) stdin_move_aside();
  if (!g_batch && isatty(g_in_fd) && editor_open(g_in_fd)) {
    g_terminal = true;
    return;
  }
  std::thread(stdin_thread).detach();
}

char *tv_prompt(const char *reply, const char *prompt) {
  if (g_batch || g_terminal) tv_say(reply ? reply : "");
  if (g_batch) {
    char *line = tv_readline();
    if (line) return line;
    int status = tv_cli_status();
    if (tv_leave() != 0) {
      fprintf(stdout, "error: %s\n", tv_error());
      if (status == 0) status = 1;
    }
    fflush(stdout);
    _exit(status);
  }
  if (!g_terminal) {
    // Waiting from before the prompt shows: a line sent on seeing it is one typed at it.
    {
      std::lock_guard<std::mutex> lock(g_qmu);
      g_main_waiting = true;
    }
    flockfile(stdout);
    esc_fputs(reply ? reply : "", stdout);
    tv_say(prompt);
    funlockfile(stdout);
    char *line = tv_readline();
    if (line) return line;
    end_program();
  }
  tv_target_release();
  char *line = editor_read(prompt);
  tv_target_hold();
  if (line) return line;
  // End of input at the terminal (Ctrl-D, or the terminal went away).
  tv_say("\n");
  end_program();
}

char *tv_readline(void) {
  std::unique_lock<std::mutex> lock(g_qmu);
  g_main_waiting = true;
  // The session may end from the reader thread while this one waits.
  tv_target_release();
  g_qcv.wait(lock, [] { return !g_q.empty() || g_input_ended; });
  lock.unlock();
  tv_target_hold();
  lock.lock();
  g_main_waiting = false;
  if (g_q.empty()) return nullptr;
  QueuedLine line = g_q.front();
  g_q.pop_front();
  g_running_ahead = line.ahead;
  return line.text;
}
