// Options, startup and the command table.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "eval/eval.h"
#include "inspect/inspect.h"
#include "modules/modules.h"
#include "project/project.h"
#include "runtime/runtime.h"
#include "support/support.h"

static constexpr int MAX_SAVED_ARGS = 256;
static constexpr int MAX_LAUNCH_ARGS = 258;

static const char *g_cargs[MAX_SAVED_ARGS];
static int g_ncargs;
static Buf g_cout;
static int g_alive = 1;
static int g_temp_bp;

static const char *const USAGE =
    "usage: tavrin [--break file:line]... [--run-to file:line] [--cwd dir] "
    "(--project path [--test name] | -- program [args...])\n";

const char *tv_cli_arg(const char *s) {
  if (g_ncargs >= MAX_SAVED_ARGS) return s;
  char *copy = xdup(s);
  if (!copy) return s;
  g_cargs[g_ncargs++] = copy;
  return copy;
}

int tv_cli_alive(void) { return g_alive; }

void tv_say(const char *s) {
  fputs(s, stdout);
  fflush(stdout);
}

bool starts(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Optional blanks, an optional sign and decimal digits; no digits reads as 0.
static int read_number(const char *s) {
  while (*s == ' ' || *s == '\t') s++;
  int sign = 1;
  if (*s == '+' || *s == '-') sign = *s++ == '-' ? -1 : 1;
  long long v = 0;
  while (*s >= '0' && *s <= '9') {
    if (v < 10000000000LL) v = v * 10 + (*s - '0');
    s++;
  }
  v *= sign;
  if (v > 2147483647LL) v = 2147483647LL;
  if (v < -2147483648LL) v = -2147483648LL;
  return (int)v;
}

char *split_spec(char *s, char **cond) {
  char *at = strstr(s, " if ");
  *cond = nullptr;
  if (!at) return nullptr;
  *at = 0;
  *cond = at + 4;
  return at;
}

int add_spec(const char *spec, const char *label, Buf *reply) {
  char *copy = xdup(spec);
  if (!copy) return -1;
  char *cond = nullptr;
  split_spec(copy, &cond);
  char *colon = strrchr(copy, ':');
  int n = -1;
  if (!colon) {
    buf_printf(reply, "%s: expected file:line\n", label);
  } else {
    *colon = 0;
    n = tv_bp_add(copy, read_number(colon + 1), cond);
  }
  kel_free(copy);
  return n;
}

static bool file_mentions_xunit_v3(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  Buf text{};
  buf_init(&text);
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) buf_catn(&text, chunk, n);
  fclose(f);
  bool found = memmem(text.data, text.len, "xunit.v3", 8) != nullptr;
  buf_free(&text);
  return found;
}

// Ends the program after this reply.
static const char *finish_with(const char *fmt, const char *arg) {
  if (fmt) buf_printf(&g_cout, fmt, arg);
  g_alive = 0;
  return g_cout.data;
}

const char *tv_cli_start(void) {
  buf_reset(&g_cout);
  const char *project = nullptr, *test = nullptr, *cwd = nullptr, *attach = nullptr;
  for (int k = 0; k < g_ncargs && strcmp(g_cargs[k], "--") != 0; k++)
    if (strcmp(g_cargs[k], "--list") == 0 || strcmp(g_cargs[k], "ps") == 0) {
      attach_list(&g_cout);
      return finish_with(nullptr, nullptr);
    }
  int i = 0;
  for (; i < g_ncargs && strcmp(g_cargs[i], "--") != 0; i++) {
    const char *opt = g_cargs[i];
    if (i + 1 >= g_ncargs) break;
    const char *value = g_cargs[i + 1];
    if (strcmp(opt, "--project") == 0) project = value;
    else if (strcmp(opt, "--test") == 0) test = value;
    else if (strcmp(opt, "--break") == 0) add_spec(value, "--break", &g_cout);
    else if (strcmp(opt, "--run-to") == 0) g_temp_bp = add_spec(value, "--run-to", &g_cout);
    else if (strcmp(opt, "--cwd") == 0) cwd = value;
    else if (strcmp(opt, "--attach") == 0 || strcmp(opt, "-p") == 0) attach = value;
    else continue;
    i++;
  }
  if (attach) {
    int started = attach_start(attach, &g_cout);
    if (started < 0) cli_fail();
    else if (started > 0) cli_end();
    return g_cout.data;
  }
  bool saw_dashes = i < g_ncargs && strcmp(g_cargs[i], "--") == 0;
  if (!saw_dashes && !project) {
    buf_cat(&g_cout, USAGE);
    return finish_with(nullptr, nullptr);
  }
  if (saw_dashes) i++;

  const char *argv[MAX_LAUNCH_ARGS];
  int argc = 0;
  if (project) {
    if (project_prepare(project, &g_cout)) return finish_with(nullptr, nullptr);
    argv[argc++] = "dotnet";
    argv[argc++] = g_dll;
    if (test) {
      char csproj[1024];
      if (!find_csproj(project, csproj, sizeof csproj) || !file_mentions_xunit_v3(csproj))
        return finish_with("%s", "error: debugging tests is only supported for xunit.v3 projects\n");
      argv[argc++] = "-method";
      argv[argc++] = test;
      argv[argc++] = "-noColor";
    }
    cwd = g_proj_dir;
  }
  for (; i < g_ncargs && argc < MAX_LAUNCH_ARGS; i++) argv[argc++] = g_cargs[i];

  const char *shim = find_shim();
  if (!shim)
    return finish_with("%s",
                       "error: could not obtain dbgshim (set TAVRIN_SHIM or check the network)\n");
  if (tv_init(shim) != 0) return finish_with("error: %s\n", tv_error());
  if (tv_launch(argc, argv, cwd) != 0) return finish_with("error: %s\n", tv_error());
  tv_start_stdin();
  int kind = tv_wait();
  if (kind == STOP_FINISHED) {
    finish_with("%s", "Program finished\n");
    tv_terminate();
    return g_cout.data;
  }
  if (kind == STOP_ERROR) return finish_with("error: %s\n", tv_error());
  if (g_temp_bp > 0) {
    tv_bp_delete(g_temp_bp);
    g_temp_bp = 0;
  }
  buf_cat(&g_cout, tv_stop_banner());
  return g_cout.data;
}

void cli_run(int mode, Buf *out) {
  int kind = tv_run(mode);
  if (kind == STOP_FINISHED) {
    buf_cat(out, "Program finished\n");
    g_alive = 0;
    tv_terminate();
  } else if (kind == STOP_ERROR) {
    buf_printf(out, "error: %s\n", tv_error());
    g_alive = 0;
  } else if (kind == STOP_NONE) {
    buf_printf(out, "%s\n", tv_error());  // refused without resuming
  } else {
    buf_cat(out, tv_stop_banner());
  }
}

void cli_end(void) { g_alive = 0; }

// tavrin's own failures (not the target's) end it with status 1.
static int g_status;
void cli_fail(void) {
  g_status = 1;
  g_alive = 0;
}
int tv_cli_status(void) { return g_status; }

static void cmd_continue(const char *, Buf *out) { cli_run(RUN_CONTINUE, out); }
static void cmd_next(const char *, Buf *out) { cli_run(RUN_NEXT, out); }
static void cmd_step(const char *, Buf *out) { cli_run(RUN_STEP, out); }
static void cmd_finish(const char *, Buf *out) { cli_run(RUN_FINISH, out); }
static void cmd_bt(const char *, Buf *out) { buf_cat(out, tv_backtrace()); }
static void cmd_locals(const char *, Buf *out) { buf_cat(out, tv_locals()); }
static void cmd_frame(const char *arg, Buf *out) { buf_cat(out, tv_frame(read_number(arg))); }
static void cmd_tree(const char *arg, Buf *out) { buf_cat(out, tv_tree(arg)); }
static void cmd_info_bp(const char *, Buf *out) { buf_cat(out, tv_bp_info()); }
static void cmd_info_wp(const char *, Buf *out) { buf_cat(out, "  (no watchpoints)\n"); }

static void cmd_print(const char *arg, Buf *out) {
  buf_cat(out, tv_print(arg));
  buf_cat(out, "\n");
}

static void cmd_quit(const char *, Buf *out) {
  if (g_attached && !g_detached) {
    cmd_detach("", out);
    return;
  }
  tv_terminate();
  g_alive = 0;
}

static void cmd_no_data_bp(const char *, Buf *out) {
  buf_cat(out, "  Data breakpoints are not supported for .NET yet\n");
}

static void cmd_break(const char *arg, Buf *out) {
  int n = add_spec(arg, "break", out);
  if (n > 0) buf_printf(out, "  Breakpoint %d at %s\n", n, tv_bp_describe(n));
}

static void cmd_condition(const char *arg, Buf *out) {
  int n = read_number(arg);
  const char *blank = strchr(arg, ' ');
  const char *cond = blank ? blank + 1 : "";
  if (tv_bp_condition(n, cond) != 0) buf_printf(out, "  No breakpoint %d\n", n);
  else if (*cond) buf_printf(out, "  Condition set on breakpoint %d: %s\n", n, cond);
  else buf_printf(out, "  Condition cleared on breakpoint %d\n", n);
}

static void cmd_delete(const char *arg, Buf *out) {
  int n = read_number(arg);
  if (tv_bp_delete(n) == 0) buf_printf(out, "  Deleted breakpoint %d\n", n);
  else buf_printf(out, "  No breakpoint %d\n", n);
}

// The command table, walked in order; the first row with a matching name or
// alias decides. A row is matched by the whole line ("bt") or by its name and
// a blank ("print x"); its ArgUse says which of the two it accepts. A command
// of its own gets one row here and its handler in a file of its own.
const Command g_commands[] = {
    {"continue", {"c"}, NO_ARG, cmd_continue, "continue",
     "Resume the program until the next stop.", nullptr, "continue"},
    {"next", {"n"}, NO_ARG, cmd_next, "next",
     "Run to the next source line, stepping over calls.", nullptr, "next"},
    {"step", {"s"}, NO_ARG, cmd_step, "step",
     "Run to the next source line, stepping into calls.", nullptr, "step"},
    {"finish", {}, NO_ARG, cmd_finish, "finish",
     "Run until the selected method returns.", nullptr},
    {"bt", {"backtrace", "where"}, NO_ARG, cmd_bt, "bt",
     "Show the call stack, innermost frame first.", nullptr},
    {"locals", {}, NO_ARG, cmd_locals, "locals",
     "Show this, the arguments and the locals of the selected frame.", nullptr},
    {"print", {"p"}, NEEDS_ARG, cmd_print, "print EXPR",
     "Evaluate a C# expression in the selected frame and show its value.", nullptr},
    {"tree", {}, NEEDS_ARG, cmd_tree, "tree EXPR",
     "Show a value with its fields and elements as an indented tree.", nullptr},
    {"frame", {}, NEEDS_ARG, cmd_frame, "frame N",
     "Select frame N of the backtrace and show it.", nullptr},
    {"break", {"b"}, NEEDS_ARG, cmd_break, "break FILE:LINE [if COND]",
     "Set a breakpoint, stopping only when COND holds.",
     "  FILE may be a base name or a path ending; the breakpoint stays pending\n"
     "  until a module with that file loads.\n"},
    {"condition", {}, NEEDS_ARG, cmd_condition, "condition N [COND]",
     "Set or clear the condition of breakpoint N.", nullptr},
    {"delete", {}, NEEDS_ARG, cmd_delete, "delete N",
     "Delete breakpoint N.", nullptr},
    {"info breakpoints", {}, NO_ARG, cmd_info_bp, "info breakpoints",
     "List the breakpoints with their conditions and hit counts.", nullptr},
    {"info watchpoints", {}, NO_ARG, cmd_info_wp, "info watchpoints",
     "List the data breakpoints (there are none for .NET).", nullptr},
    {"watchpoint", {}, NEEDS_ARG, cmd_no_data_bp, "watchpoint EXPR",
     "Data breakpoints are not supported for .NET yet.", nullptr},
    {"wcondition", {}, NEEDS_ARG, cmd_no_data_bp, "wcondition N COND",
     "Data breakpoints are not supported for .NET yet.", nullptr},
    {"clear watchpoints", {}, NO_ARG, cmd_no_data_bp, "clear watchpoints",
     "Data breakpoints are not supported for .NET yet.", nullptr},
    {"set var", {"set variable"}, NEEDS_ARG, cmd_set_var, "set var NAME = EXPR",
     "Assign to a variable, field or element and show its new value.", nullptr},
    {"set eval", {}, NEEDS_ARG, cmd_set_eval, "set eval on|off",
     "Allow or forbid running code in the program (getters, calls, ToString).", nullptr},
    {"set eval-timeout", {}, NEEDS_ARG, cmd_set_eval_timeout, "set eval-timeout MS",
     "Abort a call into the program after MS milliseconds (default 5000).", nullptr},
    {"help", {"h"}, MAY_ARG, cmd_help, "help [CMD]",
     "List the commands, or explain one.", nullptr},
    {"quit", {"q"}, NO_ARG, cmd_quit, "quit",
     "End the program being debugged and leave (detach from an attached one).", nullptr},
    {"detach", {}, NO_ARG, cmd_detach, "detach",
     "Let an attached program run on without tavrin, and leave.",
     "  Breakpoints and steps are removed first; the program goes on as if\n"
     "  tavrin had never attached. Only for programs attached with --attach.\n"},
    {"kill", {}, NO_ARG, cmd_kill, "kill",
     "End the program being debugged, attached or not, and leave.", nullptr},
};
const int g_ncommands = (int)(sizeof g_commands / sizeof g_commands[0]);

// The argument of line for command word w: the text after "w " or "" for
// the bare word; null when the line is not this command.
static const char *command_arg(const char *line, const char *w, ArgUse use) {
  size_t n = strlen(w);
  if (strncmp(line, w, n) != 0) return nullptr;
  if (line[n] == 0) return use == NEEDS_ARG ? nullptr : line + n;
  if (line[n] == ' ') return use == NO_ARG ? nullptr : line + n + 1;
  return nullptr;
}

const Command *cli_find(const char *line, const char **arg) {
  for (int i = 0; i < g_ncommands; i++) {
    const Command &c = g_commands[i];
    const char *a = command_arg(line, c.name, c.arg);
    for (int k = 0; !a && k < MAX_ALIASES && c.aliases[k]; k++)
      a = command_arg(line, c.aliases[k], c.arg);
    if (!a) continue;
    *arg = a;
    return &c;
  }
  return nullptr;
}

const char *cli_repeat(const char *line) {
  static char *last;
  if (!*line) return last ? last : line;
  const char *arg = nullptr;
  const Command *c = cli_find(line, &arg);
  if (c) {
    kel_free(last);
    last = c->repeat ? xdup(c->repeat) : nullptr;
  }
  return line;
}

bool cli_is_quit(const char *line) {
  const char *arg = nullptr;
  const Command *c = cli_find(line, &arg);
  return c && c->run == cmd_quit;
}

const char *tv_cli_exec(const char *line) {
  buf_reset(&g_cout);
  if (!*line) return g_cout.data;
  const char *arg = nullptr;
  const Command *c = cli_find(line, &arg);
  if (c) c->run(arg, &g_cout);
  else buf_printf(&g_cout, "  Unknown command: %s\n", line);
  return g_cout.data;
}
