// terminal.cpp - a program launched in the editor's terminal.
//
// The client runs `tavrin --dap-terminal SOCKET` in a terminal (the
// runInTerminal request); that relay hands its standard input, output and
// error over the socket and waits. tavrin then launches the program itself,
// under the debugger as always, with those three descriptors: it reads and
// writes the terminal directly. When the program has ended the socket is
// closed and the relay ends, which lets the terminal go.
//
// The socket lives in a directory of its own that only we can enter, and a
// relay of another user is refused.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dap/dap.h"
#include "dap/dap_internal.h"

namespace {

constexpr int RELAY_WAIT_MS = 30000;  // for the client to start the terminal and the relay to call

int g_relay = -1;  // the relay's connection, open while the program runs

// The client's answer to our runInTerminal request (input thread).
std::mutex g_answer_mu;
int64_t g_request_seq;
bool g_answered;
bool g_refused;
std::string g_refusal;

std::string self_path(void) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = 0;
  return path;
}

// Receives the three descriptors the relay sends; false when it sent no such thing.
bool receive_fds(int conn, int fds[3]) {
  char byte = 0;
  iovec iov = {&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = recvmsg(conn, &msg, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got != 1 || (msg.msg_flags & MSG_CTRUNC)) return false;
  cmsghdr *c = CMSG_FIRSTHDR(&msg);
  if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(3 * sizeof(int)))
    return false;
  memcpy(fds, CMSG_DATA(c), 3 * sizeof(int));
  return true;
}

bool same_user(int conn) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

}  // namespace

void terminal_answer(const json &response) {
  int64_t seq = 0;
  if (arg_int(response, "request_seq", &seq) != ARG_OK) return;
  std::lock_guard<std::mutex> lock(g_answer_mu);
  if (seq != g_request_seq) return;
  bool success = false;
  arg_bool(response, "success", &success);
  g_answered = true;
  g_refused = !success;
  if (!success) arg_string(response, "message", &g_refusal);
}

std::string terminal_open(const std::string &kind, const std::string &title, const std::string &cwd, int fds[3]) {
  std::string self = self_path();
  if (self.empty()) return "cannot find tavrin's own executable";
  char dir[] = "/tmp/tavrin-terminal-XXXXXX";
  if (!mkdtemp(dir)) return std::string("cannot make a directory for the terminal's socket: ") + strerror(errno);
  std::string path = std::string(dir) + "/socket";
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  std::string problem;
  if (listener < 0 || bind(listener, (sockaddr *)&addr, sizeof addr) != 0 || listen(listener, 1) != 0)
    problem = std::string("cannot open the terminal's socket: ") + strerror(errno);

  char here[PATH_MAX];
  std::string dir_of_program = !cwd.empty() ? cwd : getcwd(here, sizeof here) ? here : "/";
  json args = {{"kind", kind == "externalTerminal" ? "external" : "integrated"},
               {"title", title},
               {"cwd", dir_of_program},
               {"args", json::array({self, "--dap-terminal", path})}};
  if (problem.empty()) {
    std::lock_guard<std::mutex> lock(g_answer_mu);
    g_answered = g_refused = false;
    g_refusal.clear();
    g_request_seq = dap_send({{"type", "request"}, {"command", "runInTerminal"}, {"arguments", args}});
  }
  int conn = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RELAY_WAIT_MS);
  while (problem.empty() && conn < 0) {
    {
      std::lock_guard<std::mutex> lock(g_answer_mu);
      if (g_refused) problem = "the client could not run the terminal: " + (g_refusal.empty() ? "no reason given" : g_refusal);
    }
    if (!problem.empty()) break;
    if (std::chrono::steady_clock::now() > deadline) {
      problem = "the terminal's relay did not call within 30 seconds";
      break;
    }
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    if (!same_user(c) || !receive_fds(c, fds)) {
      close(c);
      continue;
    }
    conn = c;
  }
  if (listener >= 0) close(listener);
  unlink(path.c_str());
  rmdir(dir);
  if (!problem.empty()) return problem;
  g_relay = conn;
  return "";
}

void terminal_close(void) {
  if (g_relay >= 0) close(g_relay);
  g_relay = -1;
}

int dap_terminal_relay(const char *socket_path) {
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (strlen(socket_path) >= sizeof addr.sun_path) return 2;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path);
  if (s < 0 || connect(s, (sockaddr *)&addr, sizeof addr) != 0) {
    fprintf(stderr, "tavrin: cannot reach the debugger at %s: %s\n", socket_path, strerror(errno));
    return 1;
  }
  int fds[3] = {0, 1, 2};
  char byte = 't';
  iovec iov = {&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr *c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof fds);
  memcpy(CMSG_DATA(c), fds, sizeof fds);
  if (sendmsg(s, &msg, MSG_NOSIGNAL) != 1) {
    fprintf(stderr, "tavrin: cannot hand the terminal over: %s\n", strerror(errno));
    return 1;
  }
  // The program has the terminal now; wait for its end (the debugger closes
  // the connection then, or ends).
  char sink[64];
  for (;;) {
    ssize_t n = read(s, sink, sizeof sink);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return 0;
  }
}
