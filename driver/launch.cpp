// Launching a program to its first stop: its command line (a program, a
// project's assembly with its launch profile, or one xunit.v3 test), its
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

static constexpr int MAX_LAUNCH_ARGS = 258;

static std::string g_env_block;  // the launch keeps a pointer into it

// Our environment with each NAME=VALUE of adds put in (a later one wins),
// as the "NAME=value\0...\0\0" block the launch takes.
static void build_environment(const std::vector<std::string> &adds) {
  std::vector<std::string> vars;
  for (char **e = environ; e && *e; e++) vars.push_back(*e);
  for (const std::string &add : adds) {
    size_t eq = add.find('=');
    std::string key = add.substr(0, eq == std::string::npos ? add.size() : eq + 1);
    bool replaced = false;
    for (std::string &v : vars)
      if (v.compare(0, key.size(), key) == 0) {
        v = add;
        replaced = true;
      }
    if (!replaced) vars.push_back(add);
  }
  g_env_block.clear();
  for (const std::string &v : vars) {
    g_env_block += v;
    g_env_block += '\0';
  }
  g_env_block += '\0';
}

// Why path is no directory to run in, or null when it is one.
static const char *not_a_directory(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return strerror(errno);
  return S_ISDIR(st.st_mode) ? nullptr : "Not a directory";
}

LaunchEnd launch_to_first_stop(const CliOptions *o, const char *const *rest, int nrest, Buf *out) {
  const char *argv[MAX_LAUNCH_ARGS];
  int argc = 0;
  const char *project = o->project, *test = o->test, *cwd = o->cwd;
  LaunchProfile profile{};
  std::vector<std::string> env_adds;
  if (project) {
    if (project_prepare(project, out)) return LAUNCH_FAILED;
    argv[argc++] = "dotnet";
    argv[argc++] = g_dll;
    if (test) {
      if (!project_is_xunit_v3(project)) {
        buf_cat(out, "error: debugging tests is only supported for xunit.v3 projects\n");
        return LAUNCH_FAILED;
      }
      argv[argc++] = "-method";
      argv[argc++] = test;
      argv[argc++] = "-noColor";
    }
    cwd = g_proj_dir;
    if (!test && !o->no_profile) {
      if (launch_profile_read(g_proj_dir, o->profile, &profile, out) != 0) return LAUNCH_FAILED;
      env_adds = profile.env;
      if (!profile.cwd.empty()) cwd = profile.cwd.c_str();
      // Arguments after "--" take the place of the profile's, as with dotnet run.
      if (nrest == 0)
        for (const std::string &a : profile.args)
          if (argc < MAX_LAUNCH_ARGS) argv[argc++] = a.c_str();
    }
  }
  for (int i = 0; i < nrest && argc < MAX_LAUNCH_ARGS; i++) argv[argc++] = rest[i];
  for (int k = 0; k < o->nenvs; k++) env_adds.push_back(o->envs[k]);
  if (!env_adds.empty()) {
    build_environment(env_adds);
    tv_launch_environment(g_env_block.c_str());
  }
  if (o->stdin_path) {
    int fd = open(o->stdin_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      buf_printf(out, "error: cannot open %s: %s\n", o->stdin_path, strerror(errno));
      return LAUNCH_FAILED;
    }
    tv_launch_input(fd);
  }

  // The target would otherwise start in our own directory.
  if (const char *why = cwd && *cwd ? not_a_directory(cwd) : nullptr) {
    buf_printf(out, "error: cannot use %s as the working directory: %s\n", cwd, why);
    return LAUNCH_FAILED;
  }

  const char *shim = find_shim();
  if (!shim) {
    buf_cat(out, "error: could not obtain dbgshim (set TAVRIN_SHIM or check the network)\n");
    return LAUNCH_FAILED;
  }
  if (tv_init(shim) != 0) {
    buf_printf(out, "error: %s\n", tv_error());
    return LAUNCH_FAILED;
  }
  sources_start(project ? g_proj_dir : nullptr);
  if (tv_launch(argc, argv, cwd) != 0) {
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
