// Launching a program to its first stop: its command line (a program, a
// project's assembly with its launch profile, or the tests of a test project), its
// environment, working directory and standard input, then the runtime's
// debugging services and the wait for the first stop.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "project/project.h"
#include "runtime/runtime.h"
#include "support/support.h"

// Why path is no directory to run in, or null when it is one.
static const char *not_a_directory(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return strerror(errno);
  return S_ISDIR(st.st_mode) ? nullptr : "Not a directory";
}

// --list-tests: the tests of the project (of a solution's test project).
static LaunchEnd list_tests(const char *project, Buf *out) {
  if (project_prepare(project, out, true)) return LAUNCH_FAILED;
  TestSuite suite;
  if (tests_discover(g_dll, &suite, out) != 0) return LAUNCH_FAILED;
  tests_list(&suite, out);
  return LAUNCH_FINISHED;
}

// Tests of the test platform's frameworks run in the host that "dotnet
// test" starts; the debugger attaches to it while it waits, before it has
// loaded the tests, and lets it go on. The session is then the launch's:
// quitting ends the host rather than leaving it running.
static int start_test_host(const LaunchPlan &plan, Buf *out) {
  uint32_t pid = testhost_start(g_proj_file, plan.test_filter, plan.env_block, out);
  if (!pid) return -1;
  // The host says its id before its runtime's debugger pipes are there
  // (seen on a busy machine); the attach waits for them.
  char pipe[1200];
  for (int waited = 0; waited < 30000 && attach_pipe_path(pid, nullptr, pipe, sizeof pipe) && !file_exists(pipe);
       waited += 20)
    usleep(20000);
  if (tv_attach(pid) != 0) {
    buf_printf(out, "error: %s\n", tv_error());
    testhost_finish(0);
    return -1;
  }
  g_attached = 0;
  int kind = tv_wait();
  if (kind == STOP_PAUSE) kind = tv_resume(RUN_CONTINUE, RunScope{nullptr, 0});
  if (kind == STOP_ERROR || kind < 0) {
    buf_printf(out, "error: %s\n", tv_error());
    testhost_finish(0);
    return -1;
  }
  testhost_relay();
  return 0;
}

LaunchEnd launch_to_first_stop(const CliOptions *o, const char *const *rest, int nrest, Buf *out) {
  if (o->list_tests && o->project) return list_tests(o->project, out);
  LaunchRequest request;
  std::vector<std::string> after(rest, rest + nrest);
  if (o->project) {
    request.project = o->project;
    request.args = after;
  } else {
    request.command = after;
  }
  if (o->test) request.test = o->test;
  if (o->profile) request.profile = o->profile;
  request.no_profile = o->no_profile;
  if (o->cwd) request.cwd = o->cwd;
  for (int k = 0; k < o->nenvs; k++) {
    const char *eq = strchr(o->envs[k], '=');
    std::string name = eq ? std::string(o->envs[k], (size_t)(eq - o->envs[k])) : o->envs[k];
    request.env.push_back(EnvChange{name, eq ? eq + 1 : "", false});
  }
  if (o->stdin_path) request.stdin_path = o->stdin_path;
  // The plan outlives the launch: the runtime layer keeps pointers into it until tv_launch returns.
  static LaunchPlan plan;
  if (launch_plan_build(&request, &plan, out) != 0) return LAUNCH_FAILED;
  if (!plan.note.empty()) esc_fputs(plan.note.c_str(), stderr);
  if (!plan.env_block.empty()) tv_launch_environment(plan.env_block.c_str());
  if (!plan.stdin_path.empty()) {
    int fd = open(plan.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      buf_printf(out, "error: cannot open %s: %s\n", plan.stdin_path.c_str(), strerror(errno));
      return LAUNCH_FAILED;
    }
    tv_launch_input(fd);
  }
  const char *cwd = plan.cwd.empty() ? nullptr : plan.cwd.c_str();

  // The target would otherwise start in our own directory.
  if (const char *why = cwd && *cwd ? not_a_directory(cwd) : nullptr) {
    buf_printf(out, "error: cannot use %s as the working directory: %s\n", cwd, why);
    return LAUNCH_FAILED;
  }

  const char *shim = find_shim();
  if (!shim) {
    buf_printf(out, "error: %s\n", SHIM_MISSING);
    return LAUNCH_FAILED;
  }
  if (tv_init(shim) != 0) {
    buf_printf(out, "error: %s\n", tv_error());
    return LAUNCH_FAILED;
  }
  sources_start(plan.project_dir.empty() ? nullptr : plan.project_dir.c_str());
  std::vector<const char *> argv;
  for (const std::string &a : plan.argv) argv.push_back(a.c_str());
  if (!plan.test_filter.empty()) {
    if (start_test_host(plan, out) != 0) return LAUNCH_FAILED;
  } else if (tv_launch((int)argv.size(), argv.data(), cwd) != 0) {
    buf_printf(out, "error: %s\n", tv_error());
    return LAUNCH_FAILED;
  }
  tv_start_stdin();
  int kind = tv_wait();
  if (kind == STOP_FINISHED) {
    cli_finished_text(out);
    tv_terminate();
    return LAUNCH_FINISHED;
  }
  if (kind == STOP_ERROR) {
    buf_printf(out, "error: %s\n", tv_error());
    return LAUNCH_FAILED;
  }
  return LAUNCH_STOPPED;
}
