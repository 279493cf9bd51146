// testhost.cpp - running tests of the test platform's frameworks (xunit v2,
// NUnit, MSTest) as "dotnet test" does, with its test host waiting for us.
//
// "dotnet test" builds nothing here (the project is built already), starts
// the test host and drives it over its own protocol; with VSTEST_HOST_DEBUG
// set the host first says its process id and waits until a debugger is
// attached (VSTEST_DEBUG_NOBP: without breaking into it then). We read that
// id from the runner's output and attach; the runner's report of the run
// (passed, failed, the failure's message) goes on to standard output.
#include "project/project.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

extern char **environ;

static pid_t g_runner;
static pid_t g_host;  // the test host, once the runner said its id
static int g_runner_out = -1;
static std::thread g_relay;
static std::string g_pending;  // output read before the host's id, not yet relayed

static long long now_ms(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Lines of the runner that only speak to a person attaching by hand.
static bool attach_invitation(const std::string &line) {
  return line.starts_with("Host debugging is enabled.") || line.starts_with("Process Id: ");
}

static void relay_text(const std::string &text) {
  if (text.empty()) return;
  esc_fputs(text.c_str(), stdout);
  fflush(stdout);
}

static void relay_rest(int fd) {
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    relay_text(std::string(chunk, (size_t)n));
  }
}

// The process id in "Process Id: 1234, Name: dotnet", or 0.
static uint32_t host_pid_in(const std::string &line) {
  static constexpr std::string_view key = "Process Id: ";
  if (!line.starts_with(key)) return 0;
  unsigned long pid = strtoul(line.c_str() + key.size(), nullptr, 10);
  return pid > 0 && pid <= 0x7FFFFFFF ? (uint32_t)pid : 0;
}

uint32_t testhost_start(const char *proj, const std::string &filter, const std::string &env_block, Buf *err) {
  std::string_view path(proj);
  size_t slash = path.rfind('/');
  std::string dir(slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash ? slash : 1));
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  std::vector<std::string> vars;
  if (env_block.empty()) {
    for (char **e = environ; e && *e; e++) vars.push_back(*e);
  } else {
    for (const char *e = env_block.c_str(); *e; e += strlen(e) + 1) vars.push_back(e);
  }
  for (const std::string add : {"VSTEST_HOST_DEBUG=1", "VSTEST_DEBUG_NOBP=1"}) {
    std::string key = add.substr(0, add.find('=') + 1);
    std::erase_if(vars, [&](const std::string &v) { return v.starts_with(key); });
    vars.push_back(add);
  }
  std::vector<char *> envp;
  for (std::string &v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  const char *argv[] = {"dotnet", "test", name.c_str(), "--no-build", "--nologo", "--filter", filter.c_str(), nullptr};

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    buf_printf(err, "error: cannot start the test runner: %s\n", strerror(errno));
    return 0;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The runner and its host end with us.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execvpe(argv[0], (char *const *)argv, envp.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    buf_printf(err, "error: cannot start the test runner: %s\n", strerror(errno));
    return 0;
  }
  g_runner = pid;
  g_runner_out = fds[0];

  // The runner restores nothing and builds nothing, so the host says its id
  // within seconds; a minute covers a loaded machine.
  long long deadline = now_ms() + 60000;
  std::string line, said;
  uint32_t host = 0;
  while (!host) {
    long long left = deadline - now_ms();
    pollfd p = {fds[0], POLLIN, 0};
    if (left <= 0 || (poll(&p, 1, (int)left) < 0 && errno != EINTR)) break;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    host = host_pid_in(line);
    if (!attach_invitation(line)) said += line + "\n";
    line.clear();
  }
  if (!host) {
    said += line;
    buf_cat(err, "error: the test runner did not start a test host");
    if (!said.empty()) {
      buf_cat(err, ":\n");
      buf_cat_escaped(err, said.c_str(), said.size(), true);
      if (said.back() != '\n') buf_cat(err, "\n");
    } else {
      buf_cat(err, "\n");
    }
    testhost_finish(5000);
    return 0;
  }
  g_pending = said;
  g_host = (pid_t)host;
  return host;
}

bool testhost_active(void) { return g_runner > 0; }

// Relays what came before the host's id and everything after, until the
// runner's output ends; started once the debugger has the host.
static void start_relay(void) {
  if (g_relay.joinable() || g_runner_out < 0) return;
  relay_text(g_pending);
  g_pending.clear();
  int fd = g_runner_out;
  g_relay = std::thread([fd] { relay_rest(fd); });
}

void testhost_relay(void) { start_relay(); }

int testhost_finish(int ms) {
  if (g_runner <= 0) return -1;
  start_relay();
  long long deadline = now_ms() + ms;
  int status = 0;
  pid_t got = 0;
  while ((got = waitpid(g_runner, &status, WNOHANG)) == 0 && now_ms() < deadline) usleep(20000);
  if (got == 0) {
    // The host holds the runner's output open too.
    if (g_host > 0) kill(g_host, SIGKILL);
    kill(g_runner, SIGKILL);
    while (waitpid(g_runner, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (g_relay.joinable()) g_relay.join();
  close(g_runner_out);
  g_runner_out = -1;
  g_runner = 0;
  g_host = 0;
  if (got <= 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
