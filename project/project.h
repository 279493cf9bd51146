// project.h - building a C# project before debugging it, preparing an
// xunit.v3 test host, and finding (or fetching) the debugging shim.
//
// Calls support/ and metadata/. Everything here runs on the main thread
// during startup, before the target is launched, but for the relay of a test
// runner's output (testhost_*), which goes on while the tests run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/support.h"

// Path of the built assembly as the build system reports it (set by a
// successful project_prepare; valid for the rest of the program).
extern char g_dll[1024];
// Directory of the project file; the target's working directory with --project.
extern char g_proj_dir[1024];
// The project file itself.
extern char g_proj_file[1024];

// Finds, builds and inspects the project at path (a .csproj file, a directory
// or any path inside a project, or a solution). Returns null on success (g_dll and
// g_proj_dir set); on failure appends "error: ...\n" to reply and returns
// reply->data.
// A solution (a .sln or .slnx file, or a directory that holds one and no
// project) stands for its one startable project: an executable, or with
// for_tests its test project; the solution is built whole.
const char *project_prepare(const char *path, Buf *reply, bool for_tests = false);

// True when path names a solution file (.sln or .slnx).
bool is_solution_name(const char *path);
// The byte-wise first solution file in dir; false when it holds none.
bool find_solution_in(const char *dir, char *out, size_t size);
// The one startable project of solution (an executable project that is no
// test project, or with for_tests a test project), its path into out. 0, or
// -1 with "error: ..." appended to err: no such project, or several (listed).
int solution_pick(const char *solution, bool for_tests, char *out, size_t size, Buf *err);

// Looks for a ".csproj" file from start upwards (12 directory levels at most,
// the byte-wise first name in a directory). Returns 1 and writes the path into
// out (cut to size), or 0 when there is none or start does not exist.
int find_csproj(const char *start, char *out, size_t size);

// Appends text to b as one single-quoted word for a POSIX shell.
void sh_quote(Buf *b, const char *text);

// Runs cmd with /bin/sh and returns everything it wrote on standard output
// (empty when the shell cannot be started). Heap text, kel_free by caller.
char *run_capture(const char *cmd);

// Runs argv[0] (looked up in PATH) with argv in dir (null: ours), standard
// input from /dev/null, and returns what it wrote on standard output and
// error followed by the line "[exit:N]" (N its exit status, 128 + signal when
// killed, -1 when it could not be started). Heap text, kel_free by caller.
char *run_capture_argv(const char *const *argv, const char *dir);

// True when path can be stat()ed, whatever it names.
bool file_exists(const char *path);

// Path of a usable libdbgshim: $TAVRIN_SHIM, the copy installed beside the
// tavrin executable, the per-user cache, or a verified download into that
// cache. Static buffer valid for the rest of the program; null when none.
const char *find_shim(void);
// What to say when find_shim found none (one line, no "error: " and no line end).
extern const char SHIM_MISSING[];

// The launch profile of a project (Properties/launchSettings.json).
struct LaunchProfile {
  bool found;
  std::string name;
  std::vector<std::string> env;   // "NAME=value", later entries win
  std::vector<std::string> args;  // commandLineArgs, split
  std::string cwd;                // workingDirectory made absolute, or empty
};
// Reads profile name (null: the first with commandName "Project") of the
// project in proj_dir. 0 (lp->found says whether there was one), or -1 with
// "error: ...\n" appended to err when the named profile or a readable file is missing.
int launch_profile_read(const char *proj_dir, const char *name, LaunchProfile *lp, Buf *err);
// --- the launch plan (launch_plan.cpp) ------------------------------------------------

// One change of the target's environment.
struct EnvChange {
  std::string name;
  std::string value;
  bool remove;  // the variable is taken out instead
};

// What a front end asks to start: its options (--project, --test,
// --launch-profile, --env, --stdin, --cwd, the program after "--") or the
// arguments of an editor's launch request mean the same through this.
struct LaunchRequest {
  std::string project;               // a C# project to build and run, or "" for command
  std::string test;                  // with project: the tests this name picks
  std::string profile;               // with project: this launch profile ("": the default one)
  bool no_profile = false;           // with project: no launch profile
  std::vector<std::string> command;  // without project: the program and its arguments, as run
  std::vector<std::string> args;     // with project: its arguments (they replace the profile's)
  std::string cwd;                   // "": ours (a project runs in its folder or its profile's)
  bool cwd_over_project = false;     // cwd also wins over a project's folder (an editor's request)
  std::vector<EnvChange> env;        // applied in order, after the profile's
  std::string stdin_path;            // "": /dev/null
};

// What is started: built by launch_plan_build, read by both front ends.
struct LaunchPlan {
  std::vector<std::string> argv;
  std::string cwd;                   // "" inherits ours
  std::string env_block;             // "" inherits ours, else NAME=value\0...\0\0
  std::string stdin_path;            // "": /dev/null
  std::string assembly;              // the program's own assembly (its entry point), "" when unknown
  std::string test;                  // the test name given, "" for none
  int test_framework = 0;            // TestFramework of a test project, TF_NONE otherwise
  std::string test_filter;           // not "": the tests run through testhost_start instead
  std::string note;                  // a line for standard error, or ""
  std::string project_dir;           // the project's folder, "" for a program
};

// Builds the plan for r (building the project when there is one): 0, or -1
// with "error: ...\n" appended to err.
int launch_plan_build(const LaunchRequest *r, LaunchPlan *plan, Buf *err);

// Splits a command line at blanks outside double quotes.
void split_arguments(const char *text, std::vector<std::string> *out);

// --- tests -------------------------------------------------------------------

enum TestFramework : int { TF_NONE = 0, TF_XUNIT_V3, TF_XUNIT_V2, TF_NUNIT, TF_MSTEST };

// One test method: "Namespace.Class.Method", its class and its own name.
struct TestMethod {
  std::string full, cls, method;
  std::string runner_name;  // the full name as the runners write it ("Outer+Inner.Method")
  bool data;  // a theory: it runs once per data row
};
struct TestSuite {
  TestFramework framework;  // of the first test found
  std::vector<TestMethod> tests;  // in metadata order
};

// "xunit.v3", "NUnit", ... ("no test framework" for TF_NONE).
const char *tests_framework_name(TestFramework f);
// Reads the test methods of the built assembly dll from its metadata. 0, or
// -1 with "error: ...\n" appended to err when it cannot be read.
int tests_discover(const char *dll, TestSuite *suite, Buf *err);
// Resolves name (a full name, Class.Method, a method, a class, or a pattern
// with '*' and '?') into indexes of suite->tests. 0 with at least one hit, or
// -1 with "error: ..." appended to err: no name, only a wildcard, or no match
// (then with the closest names).
int tests_resolve(const TestSuite *suite, const char *name, std::vector<size_t> *hits, Buf *err);
// The tests one a line and a count, as --list-tests prints them.
void tests_list(const TestSuite *suite, Buf *out);
// The test platform's filter that selects exactly the tests hits.
std::string tests_filter(const TestSuite *suite, const std::vector<size_t> &hits);

// What running the tests of a built project takes.
struct TestPlan {
  TestFramework framework;         // TF_NONE: no test project
  std::vector<std::string> names;  // the tests chosen, full names
  std::vector<std::string> args;   // xunit.v3: the arguments after the assembly
  std::string filter;              // the test platform's frameworks: run through testhost_start
  std::string note;                // a line for standard error, or empty
};
// The tests name picks in the built assembly dll of project file proj (name
// null: none was asked for). 0, or -1 with "error: ..." appended to err: a
// name that resolves to nothing, a project without tests, or a test project
// of the test platform started without a name (its program runs no test).
int tests_plan(const char *dll, const char *proj, const char *name, TestPlan *plan, Buf *err);

// Starts "dotnet test" on the built project proj (its file) for filter, with
// the test host told to wait for a debugger, in env_block ("NAME=value\0...\0\0";
// empty: ours). Returns the test host's process id once the runner has
// said it, with everything the runner writes afterwards relayed to standard
// output; 0 with "error: ...\n" appended to err.
uint32_t testhost_start(const char *proj, const std::string &filter, const std::string &env_block, Buf *err);
// Starts relaying the runner's output (once the debugger holds the host).
void testhost_relay(void);
// True while a runner started by testhost_start has not been waited for.
bool testhost_active(void);
// Waits (at most ms milliseconds, then ends it) for the runner to finish,
// its output relayed; its exit status, or -1 when it was killed.
int testhost_finish(int ms);
