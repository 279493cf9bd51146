// launch_plan.cpp - what to start and how, built in one place from the line
// front end's options or an editor's launch request: the command line (a
// program as given, or a project's assembly with its launch profile, or the
// tests a name picks), the working directory, the environment and standard input.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "project/project.h"
#include "support/support.h"

extern char **environ;

static bool ends_with_dll(const std::string &s) {
  return s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".dll") == 0;
}

// Our environment with changes applied in order (a later one wins), as the
// "NAME=value\0...\0\0" block the launch takes. Our own order is kept; new
// names come after it.
static std::string environment_block(const std::vector<EnvChange> &changes) {
  std::vector<std::string> vars;
  for (char **e = environ; e && *e; e++) vars.push_back(*e);
  for (const EnvChange &c : changes) {
    std::string key = c.name + "=";
    bool found = false;
    for (auto it = vars.begin(); it != vars.end();) {
      if (it->compare(0, key.size(), key) != 0) {
        ++it;
        continue;
      }
      found = true;
      if (c.remove) {
        it = vars.erase(it);
      } else {
        *it = key + c.value;
        ++it;
      }
    }
    if (!found && !c.remove) vars.push_back(key + c.value);
  }
  std::string block;
  for (const std::string &v : vars) {
    block += v;
    block += '\0';
  }
  block += '\0';
  return block;
}

int launch_plan_build(const LaunchRequest *r, LaunchPlan *plan, Buf *err) {
  *plan = LaunchPlan{};
  std::vector<EnvChange> env;
  if (!r->project.empty()) {
    if (project_prepare(r->project.c_str(), err, !r->test.empty())) return -1;
    plan->project_dir = g_proj_dir;
    plan->assembly = g_dll;
    plan->argv = {"dotnet", g_dll};
    TestPlan tests{};
    if (tests_plan(g_dll, g_proj_file, r->test.empty() ? nullptr : r->test.c_str(), &tests, err) != 0) return -1;
    plan->test = r->test;
    plan->test_framework = tests.framework;
    plan->test_filter = tests.filter;
    plan->note = tests.note;
    plan->argv.insert(plan->argv.end(), tests.args.begin(), tests.args.end());
    plan->cwd = g_proj_dir;
    // The launch profile, as dotnet run applies it; a test runs without one.
    if (r->test.empty() && !r->no_profile) {
      LaunchProfile profile{};
      if (launch_profile_read(g_proj_dir, r->profile.empty() ? nullptr : r->profile.c_str(), &profile, err) != 0)
        return -1;
      for (const std::string &e : profile.env) {
        size_t eq = e.find('=');
        env.push_back(EnvChange{e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1), false});
      }
      if (!profile.cwd.empty()) plan->cwd = profile.cwd;
      // Arguments given take the place of the profile's, as with dotnet run.
      if (r->args.empty()) plan->argv.insert(plan->argv.end(), profile.args.begin(), profile.args.end());
    }
    plan->argv.insert(plan->argv.end(), r->args.begin(), r->args.end());
    if (r->cwd_over_project && !r->cwd.empty()) plan->cwd = r->cwd;
  } else {
    if (r->command.empty() || r->command[0].empty()) {
      buf_cat(err, "error: no program to start\n");
      return -1;
    }
    plan->argv = r->command;
    plan->cwd = r->cwd;
    // The program's own assembly: the one dotnet runs, or the one beside an apphost.
    const std::string &first = plan->argv[0];
    if (plan->argv.size() > 1 && (first == "dotnet" || ends_with_dll(plan->argv[1]))) plan->assembly = plan->argv[1];
    else plan->assembly = ends_with_dll(first) ? first : first + ".dll";
  }
  env.insert(env.end(), r->env.begin(), r->env.end());
  if (!env.empty()) plan->env_block = environment_block(env);
  plan->stdin_path = r->stdin_path;
  return 0;
}
