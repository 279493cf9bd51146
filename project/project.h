// project.h - building a C# project before debugging it, preparing an
// xunit.v3 test host, and finding (or fetching) the debugging shim.
//
// Calls only support/. Everything here runs once, on the main thread, during
// startup and before the target is launched.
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

// Finds, builds and inspects the project at path (a .csproj file, a directory
// or any path inside a project). Returns null on success (g_dll and
// g_proj_dir set); on failure appends "error: ...\n" to reply and returns
// reply->data.
const char *project_prepare(const char *path, Buf *reply);

// Looks for a ".csproj" file from start upwards (12 directory levels at most,
// the byte-wise first name in a directory). Returns 1 and writes the path into
// out (cut to size), or 0 when there is none or start does not exist.
int find_csproj(const char *start, char *out, size_t size);

// True when the project file found from path mentions "xunit.v3" (a project
// that cannot be found or read does not).
bool project_is_xunit_v3(const char *path);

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
  std::string test;                  // with project: only this xunit.v3 test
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
  std::string test;                  // the one test it runs, "" for none
  std::string project_dir;           // the project's folder, "" for a program
};

// Builds the plan for r (building the project when there is one): 0, or -1
// with "error: ...\n" appended to err.
int launch_plan_build(const LaunchRequest *r, LaunchPlan *plan, Buf *err);

// Splits a command line at blanks outside double quotes.
void split_arguments(const char *text, std::vector<std::string> *out);
