// The command-line options: one row each, with the text of "--help".
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "support/support.h"

// The setters that take a value store the pointer, not a copy, so the argument strings must
// outlive the CliOptions. When a single-valued option is repeated, the last one wins.
static void set_project(CliOptions *o, const char *v) { o->project = v; }
static void set_test(CliOptions *o, const char *v) { o->test = v; }
// Options without a value share the setter signature; options_parse hands them null, which they
// must not read.
static void set_list_tests(CliOptions *o, const char *) { o->list_tests = true; }
static void set_cwd(CliOptions *o, const char *v) { o->cwd = v; }
static void set_attach(CliOptions *o, const char *v) { o->attach = v; }
static void set_list(CliOptions *o, const char *) { o->list = true; }
static void set_stdin(CliOptions *o, const char *v) { o->stdin_path = v; }
static void set_profile(CliOptions *o, const char *v) { o->profile = v; }
static void set_no_profile(CliOptions *o, const char *) { o->no_profile = true; }
static void set_batch(CliOptions *o, const char *) { o->batch = true; }
static void set_version(CliOptions *o, const char *) { o->version = true; }
static void set_help(CliOptions *o, const char *) { o->help = true; }
static void set_dap(CliOptions *o, const char *) { o->dap = true; }

// A full list keeps its entries and its count; the new value is not stored.
static void add_to(const char **list, int *n, int cap, const char *v) {
  if (*n < cap) list[(*n)++] = v;
}
static void set_break(CliOptions *o, const char *v) {
  // The flag goes in before add_to raises nbreaks, so both arrays use the same index. "--break a:1
  // --run-to b:2" gives breaks {a:1, b:2} and run_to {false, true}. The bound matches the one in
  // add_to.
  if (o->nbreaks < MAX_OPTION_LIST) o->run_to[o->nbreaks] = false;
  add_to(o->breaks, &o->nbreaks, MAX_OPTION_LIST, v);
}
// In the order given, with --break: the numbers follow the command line.
static void set_run_to(CliOptions *o, const char *v) {
  if (o->nbreaks < MAX_OPTION_LIST) o->run_to[o->nbreaks] = true;
  add_to(o->breaks, &o->nbreaks, MAX_OPTION_LIST, v);
}
// Stored whole; launch_to_first_stop splits it at the first '=', so a value may contain further
// ones.
static void set_env(CliOptions *o, const char *v) { add_to(o->envs, &o->nenvs, MAX_OPTION_LIST, v); }
static void set_command(CliOptions *o, const char *v) { add_to(o->scripts, &o->nscripts, MAX_OPTION_LIST, v); }

// Options come before "--"; a value is the next argument.
const CliOption g_options[] = {
    {"--break", nullptr, "FILE:LINE", set_break, "stop at FILE:LINE (repeatable)"},
    {"--run-to", nullptr, "FILE:LINE", set_run_to, "stop at FILE:LINE once, before any other command"},
    {"--project", nullptr, "PATH", set_project, "build the C# project at PATH and debug it"},
    {"--test", nullptr, "NAME", set_test,
     "with --project: run the tests NAME names (full, Class.Method, method, class or a '*' pattern)"},
    {"--list-tests", nullptr, nullptr, set_list_tests, "with --project: list the project's tests and exit"},
    {"--launch-profile", nullptr, "NAME", set_profile,
     "with --project: apply this profile of Properties/launchSettings.json"},
    {"--no-launch-profile", nullptr, nullptr, set_no_profile, "with --project: apply no launch profile"},
    {"--cwd", nullptr, "DIR", set_cwd, "start the program in DIR"},
    {"--source-map", nullptr, "FROM=TO", opt_source_map,
     "look for sources recorded under FROM under TO instead (repeatable)"},
    {"--source-dir", nullptr, "DIR", opt_source_dir,
     "look for sources of deterministic builds (/_/...) under DIR too (repeatable)"},
    {"--stdin", nullptr, "FILE", set_stdin, "give the program FILE as its standard input"},
    {"--env", nullptr, "NAME=VALUE", set_env, "add NAME=VALUE to the program's environment (repeatable)"},
    {"--attach", "-p", "PID|NAME", set_attach, "attach to a running .NET process"},
    {"--list", "ps", nullptr, set_list, "list the .NET processes one can attach to"},
    {"--command", "-x", "FILE", set_command, "run the commands in FILE after the first stop"},
    {"--batch", nullptr, nullptr, set_batch,
     "run the commands of standard input and -x files, then end after the last reply"},
    {"--dap", nullptr, nullptr, set_dap,
     "serve the Debug Adapter Protocol on standard input and output (given alone)"},
    {"--version", nullptr, nullptr, set_version, "show the version and the runtime found, then exit"},
    {"--help", "-h", nullptr, set_help, "show this text and exit"},
};
// Counted from the table, so a new row reaches both the parser and the help text without another
// change.
const int g_noptions = (int)(sizeof g_options / sizeof g_options[0]);

// Names and aliases must match in full: there are no abbreviations, and "--cwd=DIR" is an unknown
// option.
static const CliOption *find_option(const char *arg) {
  for (int i = 0; i < g_noptions; i++)
    if (strcmp(arg, g_options[i].name) == 0 || (g_options[i].alias && strcmp(arg, g_options[i].alias) == 0))
      return &g_options[i];
  return nullptr;
}

// Returns the index of the first argument after the options, or -1 with a message in out. For
// "--cwd /tmp -- app" that is 3. A word that is no option is an error, so a program must come
// after "--". Options before a faulty one have already been applied to o.
int options_parse(const char *const *args, int n, CliOptions *o, Buf *out) {
  int i = 0;
  for (; i < n; i++) {
    const char *arg = args[i];
    if (strcmp(arg, "--") == 0) {
      // The return value alone cannot tell a trailing "--" from none at all, since both give n;
      // this flag does.
      o->dashes = true;
      return i + 1;
    }
    const CliOption *opt = find_option(arg);
    if (!opt) {
      buf_printf(out, "tavrin: unknown option '%s'\n", arg);
      return -1;
    }
    const char *value = nullptr;
    if (opt->value) {
      if (i + 1 >= n) {
        buf_printf(out, "tavrin: option '%s' needs a value (%s)\n", arg, opt->value);
        return -1;
      }
      // The next argument is taken as it stands, even one that begins with a dash, so "--cwd --"
      // makes "--" the directory. Advancing i keeps the loop from reading the value as an option.
      value = args[++i];
    }
    opt->set(o, value);
  }
  return i;
}

// Prints the rows in table order, so the order of g_options is the order of the help text.
void options_help(Buf *out) {
  for (int i = 0; i < g_noptions; i++) {
    const CliOption &o = g_options[i];
    char left[64];
    // Joins alias, name and value into one string so that the padding below can line up the help
    // column, as in "-p, --attach PID|NAME". A left part wider than 28 characters would push its
    // help text to the right, not be cut to the column.
    snprintf(left, sizeof left, "%s%s%s%s%s", o.alias ? o.alias : "", o.alias ? ", " : "", o.name,
             o.value ? " " : "", o.value ? o.value : "");
    buf_printf(out, "  %-28s %s\n", left, o.help);
  }
}
