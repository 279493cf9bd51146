// launch.cpp - the launch request's arguments as a command line, working
// directory and environment; starting the target with its standard output
// and error piped into output events.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "dap/dap.h"
#include "dap/dap_internal.h"
#include "project/project.h"
#include "runtime/runtime.h"
#include "support/support.h"

namespace {

// Follows symbolic links, so a link to a directory passes; a path that stat cannot read counts as
// no directory.
bool is_directory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The case is ignored, and a bare ".dll" with no name before it does not count.
bool ends_with_dll(const std::string &s) {
  return s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".dll") == 0;
}

// "error: ...\n" as the project layer words it, without the prefix and line end.
std::string project_message(const char *text) {
  std::string s = text ? text : "";
  if (s.compare(0, 7, "error: ") == 0) s.erase(0, 7);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  // Covers a null text as well as one that held nothing but the prefix and line ends.
  return s.empty() ? "the project could not be built" : s;
}

// Output forwarding: one thread per pipe; the session waits for both to
// reach the end before it reports the exit.
std::mutex g_out_mu;
std::condition_variable g_out_cv;
// Readers still at work, guarded by g_out_mu: launch_start sets it to 2 and each forward thread
// takes one off. It stays 0 when no pipes were made, as with a terminal.
int g_open_pipes;

// Runs on a detached thread of its own and owns fd. A character split between two reads is held
// back in carry: if a chunk ends in C3, the first byte of a two-byte character, that byte waits
// until the next read brings A9, and both go out in one event.
void forward(int fd, const char *category) {
  char chunk[8192];
  std::string carry;
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // 0 means that every write end is closed; a read error ends the forwarding in the same way.
    if (n <= 0) break;
    carry.append(chunk, (size_t)n);
    std::string text;
    size_t keep = dap_utf8_complete(carry.data(), carry.size(), &text);
    // Leaves just the last keep bytes: with 5 bytes and keep 1, the first 4 go.
    carry.erase(0, carry.size() - keep);
    if (!text.empty()) dap_console(text, category);
  }
  // The output ended inside a character; the fragment is still sent, and dap_send turns its bad
  // bytes into U+FFFD.
  if (!carry.empty()) dap_console(carry, category);
  close(fd);
  // Counted down only after the last dap_console, so once launch_drain_output sees 0, all output
  // has gone out ahead of the exited event.
  std::lock_guard<std::mutex> lock(g_out_mu);
  g_open_pipes--;
  g_out_cv.notify_all();
}

}  // namespace

// Why a variable of "env" cannot be given to the program, or "": a NUL
// would cut a name or value short on its way there, and a name with '='
// would set another variable than the one it names.
static std::string env_refusal(const std::string &name, const std::string &value) {
  // The first test that matches words the refusal, so a name with several faults is reported for
  // one of them.
  const char *why = name.empty()                         ? "is no variable name"
                    : name.find('=') != std::string::npos  ? "holds '=' in its name"
                    : name.find('\0') != std::string::npos ? "holds a NUL character in its name"
                    : value.find('\0') != std::string::npos ? "holds a NUL character in its value"
                                                            : nullptr;
  if (!why) return "";
  Buf named{};
  buf_init(&named);
  buf_cat(&named, "env \"");
  // Passed with its length because the name may itself hold a NUL, where a C string would end.
  buf_cat_escaped(&named, name.data(), name.size(), false);
  buf_printf(&named, "\" %s", why);
  std::string text = named.data;
  buf_free(&named);
  return text;
}

// Checks the arguments before launch_plan_build, so a bad one is refused before a project is
// built. A null argument counts as absent, and the arg_ readers leave their target untouched
// unless they return ARG_OK, which is how defaults survive.
std::string launch_plan(const json &args, DapPlan *plan) {
  LaunchRequest request;
  std::string program;
  int has_program = arg_string(args, "program", &program);
  int has_project = arg_string(args, "project", &request.project);
  int has_test = arg_string(args, "test", &request.test);
  if (has_program == ARG_WRONG) return arg_problem(ARG_WRONG, "program", "a path");
  if (has_project == ARG_WRONG) return arg_problem(ARG_WRONG, "project", "a path");
  if (has_test == ARG_WRONG) return arg_problem(ARG_WRONG, "test", "a test name");
  if (has_program == ARG_OK && has_project == ARG_OK) return "give either 'program' or 'project', not both";
  if (has_program != ARG_OK && has_project != ARG_OK)
    return "missing argument 'program' (an assembly or executable) or 'project' (a C# project)";
  if (has_test == ARG_OK && has_project != ARG_OK) return "'test' needs 'project'";
  if (arg_string(args, "launchProfile", &request.profile) == ARG_WRONG)
    return arg_problem(ARG_WRONG, "launchProfile", "a profile name");
  if (arg_bool(args, "noLaunchProfile", &request.no_profile) == ARG_WRONG)
    return arg_problem(ARG_WRONG, "noLaunchProfile", "true or false");
  // Tests the values, not their presence: an empty launchProfile or a false noLaunchProfile passes
  // without a project.
  if (has_project != ARG_OK && (!request.profile.empty() || request.no_profile))
    return "'launchProfile' and 'noLaunchProfile' need 'project'";

  const json *list = nullptr;
  // Kept apart from the request because the two kinds of launch place them differently: in
  // request.args for a project, at the end of request.command for a program.
  std::vector<std::string> program_args;
  if (arg_value(args, "args", &list) == ARG_OK) {
    if (!list->is_array()) return arg_problem(ARG_WRONG, "args", "an array of strings");
    for (const json &a : *list) {
      if (!a.is_string()) return arg_problem(ARG_WRONG, "args", "an array of strings");
      program_args.push_back(a.get_ref<const std::string &>());
    }
  }
  int has_cwd = arg_string(args, "cwd", &request.cwd);
  if (has_cwd == ARG_WRONG) return arg_problem(ARG_WRONG, "cwd", "a directory");
  if (has_cwd == ARG_OK && !is_directory(request.cwd)) return "cwd '" + request.cwd + "' is not a directory";
  request.cwd_over_project = true;
  const json *env = nullptr;
  if (arg_value(args, "env", &env) == ARG_OK) {
    if (!env->is_object()) return arg_problem(ARG_WRONG, "env", "an object of strings");
    for (auto it = env->begin(); it != env->end(); ++it) {
      if (!it->is_string() && !it->is_null()) return "env '" + it.key() + "' must be a string or null";
      std::string value = it->is_null() ? "" : it->get<std::string>();
      std::string refused = env_refusal(it.key(), value);
      if (!refused.empty()) return refused;
      // The last member tells null from an empty string: {"A": null} gives ("A", "", true), {"A":
      // ""} gives ("A", "", false).
      request.env.push_back(EnvChange{it.key(), value, it->is_null()});
    }
  }
  int has_stdin = arg_string(args, "stdin", &request.stdin_path);
  if (has_stdin == ARG_WRONG) return arg_problem(ARG_WRONG, "stdin", "a file to read");
  // Only an early check; req_configuration_done opens the file later and reports a failure of its
  // own.
  if (has_stdin == ARG_OK && access(request.stdin_path.c_str(), R_OK) != 0)
    return "stdin '" + request.stdin_path + "' cannot be read";
  if (arg_bool(args, "stopAtEntry", &plan->stop_at_entry) == ARG_WRONG)
    return arg_problem(ARG_WRONG, "stopAtEntry", "true or false");
  if (arg_bool(args, "justMyCode", &plan->just_my_code) == ARG_WRONG)
    return arg_problem(ARG_WRONG, "justMyCode", "true or false");

  if (has_project == ARG_OK) {
    request.args = program_args;
  } else {
    if (program.empty()) return "argument 'program' is empty";
    // Only a program with a '/' is looked for here; a bare name goes on unchecked. F_OK asks for
    // existence alone, not for the right to execute.
    if (program.find('/') != std::string::npos && access(program.c_str(), F_OK) != 0)
      return "program '" + program + "' does not exist";
    // For example, program "bin/App.dll" with args ["x"] becomes dotnet, bin/App.dll, x; any other
    // program is run under its own name.
    if (ends_with_dll(program)) request.command.push_back("dotnet");
    request.command.push_back(program);
    request.command.insert(request.command.end(), program_args.begin(), program_args.end());
  }
  Buf reply{};
  buf_init(&reply);
  int rc = launch_plan_build(&request, plan, &reply);
  std::string message = rc != 0 ? project_message(reply.data) : "";
  buf_free(&reply);
  if (rc != 0) return message;
  // Can be asked only now, since the test filter and framework are read from the finished plan.
  if (!plan->test_filter.empty())
    return std::string("debugging ") + tests_framework_name((TestFramework)plan->test_framework) +
           " tests is only supported from the command line (tavrin --project ... --test NAME)";
  // Joined with plain spaces and no quoting, so it is for display only: the argument "a b" looks
  // like two. Needs a plan with at least one argv entry.
  plan->program_line = plan->argv[0];
  for (size_t i = 1; i < plan->argv.size(); i++) plan->program_line += " " + plan->argv[i];
  return "";
}

// Hands the descriptors and environment to the runtime layer, launches, then withdraws them. Given
// stdio, no pipes or reader threads are made; otherwise two forward threads carry the output.
std::string launch_start(const LaunchPlan &plan, const int *stdio) {
  const char *shim = find_shim();
  if (!shim) return SHIM_MISSING;
  if (tv_init(shim) != 0) return tv_error();

  if (stdio) {
    // A terminal of its own: the target reads and writes it directly.
    tv_launch_input(stdio[0]);
    tv_launch_output(stdio[1], stdio[2]);
    tv_launch_environment(plan.env_block.empty() ? nullptr : plan.env_block.data());
    std::vector<const char *> argv;
    // These pointers borrow from plan.argv, which must stay unchanged until tv_launch returns.
    for (const std::string &a : plan.argv) argv.push_back(a.c_str());
    int rc = tv_launch((int)argv.size(), argv.data(), plan.cwd.empty() ? nullptr : plan.cwd.c_str());
    // Withdrawn before the descriptors are closed below, so that no later launch is given a closed
    // number or a pointer into this plan.
    tv_launch_input(-1);
    tv_launch_output(-1, -1);
    tv_launch_environment(nullptr);
    // Closed whether or not the launch worked; the caller must not use them afterwards.
    for (int i = 0; i < 3; i++) close(stdio[i]);
    return rc != 0 ? tv_error() : "";
  }
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  // Close-on-exec keeps stray copies of the write ends out of other programs started from here;
  // such a copy would keep the readers from seeing the end.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return "cannot create the output pipes";
  // Input is not set here: req_configuration_done has already passed on the stdin file, if there
  // is one.
  tv_launch_output(out[1], err[1]);
  tv_launch_environment(plan.env_block.empty() ? nullptr : plan.env_block.data());

  std::vector<const char *> argv;
  for (const std::string &a : plan.argv) argv.push_back(a.c_str());
  int rc = tv_launch((int)argv.size(), argv.data(), plan.cwd.empty() ? nullptr : plan.cwd.c_str());
  tv_launch_output(-1, -1);
  tv_launch_environment(nullptr);
  // Only the target keeps the write ends, so the readers end with it.
  close(out[1]);
  close(err[1]);
  {
    // Set before the readers start; otherwise a quick one could count down first and be
    // overwritten, leaving launch_drain_output to wait out its full time.
    std::lock_guard<std::mutex> lock(g_out_mu);
    g_open_pipes = 2;
  }
  // Started even after a failed launch: with the write ends closed, the readers meet the end and
  // close the read ends themselves.
  std::thread(forward, out[0], "stdout").detach();
  std::thread(forward, err[0], "stderr").detach();
  if (rc != 0) return tv_error();
  return "";
}

void launch_drain_output(void) {
  std::unique_lock<std::mutex> lock(g_out_mu);
  // A child of the target may still hold the pipes; its output is not waited for.
  g_out_cv.wait_for(lock, std::chrono::seconds(2), [] { return g_open_pipes <= 0; });
}
