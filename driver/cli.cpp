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
  const char *project = nullptr, *test = nullptr, *cwd = nullptr;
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
    else continue;
    i++;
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
  buf_cat(&g_cout, tv_banner());
  return g_cout.data;
}

static void run_command(int mode) {
  int kind = tv_run(mode);
  if (kind == STOP_FINISHED) {
    buf_cat(&g_cout, "Program finished\n");
    g_alive = 0;
    tv_terminate();
  } else if (kind == STOP_ERROR) {
    buf_printf(&g_cout, "error: %s\n", tv_error());
    g_alive = 0;
  } else {
    buf_cat(&g_cout, tv_banner());
  }
}

static void cmd_break(const char *arg) {
  int n = add_spec(arg, "break", &g_cout);
  if (n > 0) buf_printf(&g_cout, "  Breakpoint %d at %s\n", n, tv_bp_describe(n));
}

static void cmd_condition(const char *arg) {
  int n = read_number(arg);
  const char *blank = strchr(arg, ' ');
  const char *cond = blank ? blank + 1 : "";
  if (tv_bp_condition(n, cond) != 0) buf_printf(&g_cout, "  No breakpoint %d\n", n);
  else if (*cond) buf_printf(&g_cout, "  Condition set on breakpoint %d: %s\n", n, cond);
  else buf_printf(&g_cout, "  Condition cleared on breakpoint %d\n", n);
}

static void cmd_delete(const char *arg) {
  int n = read_number(arg);
  if (tv_bp_delete(n) == 0) buf_printf(&g_cout, "  Deleted breakpoint %d\n", n);
  else buf_printf(&g_cout, "  No breakpoint %d\n", n);
}

// The command table, walked in order; the first matching rule decides.
enum Match { EXACT, PREFIX };
enum Action {
  A_CONTINUE, A_NEXT, A_STEP, A_FINISH, A_BT, A_LOCALS, A_PRINT, A_TREE, A_FRAME, A_BREAK,
  A_CONDITION, A_DELETE, A_INFO_BP, A_INFO_WP, A_NO_DATA_BP, A_EMPTY
};
struct Command { Match match; const char *text; Action action; };

static constexpr Command COMMANDS[] = {
    {EXACT, "continue", A_CONTINUE}, {EXACT, "c", A_CONTINUE},
    {EXACT, "next", A_NEXT},         {EXACT, "n", A_NEXT},
    {EXACT, "step", A_STEP},         {EXACT, "s", A_STEP},
    {EXACT, "finish", A_FINISH},
    {EXACT, "bt", A_BT},             {EXACT, "backtrace", A_BT}, {EXACT, "where", A_BT},
    {EXACT, "locals", A_LOCALS},
    {PREFIX, "print ", A_PRINT},     {PREFIX, "p ", A_PRINT},
    {PREFIX, "tree ", A_TREE},
    {PREFIX, "frame ", A_FRAME},
    {PREFIX, "break ", A_BREAK},     {PREFIX, "b ", A_BREAK},
    {PREFIX, "condition ", A_CONDITION},
    {PREFIX, "delete ", A_DELETE},
    {EXACT, "info breakpoints", A_INFO_BP},
    {EXACT, "info watchpoints", A_INFO_WP},
    {PREFIX, "watchpoint ", A_NO_DATA_BP}, {PREFIX, "wcondition ", A_NO_DATA_BP},
    {EXACT, "clear watchpoints", A_NO_DATA_BP},
    {EXACT, "", A_EMPTY},
};

const char *tv_cli_exec(const char *line) {
  buf_reset(&g_cout);
  for (const Command &c : COMMANDS) {
    bool hit = c.match == EXACT ? strcmp(line, c.text) == 0 : starts(line, c.text);
    if (!hit) continue;
    const char *rest = line + strlen(c.text);
    const char *after_blank = strchr(line, ' ') ? strchr(line, ' ') + 1 : rest;
    switch (c.action) {
      case A_CONTINUE: run_command(RUN_CONTINUE); break;
      case A_NEXT: run_command(RUN_NEXT); break;
      case A_STEP: run_command(RUN_STEP); break;
      case A_FINISH: run_command(RUN_FINISH); break;
      case A_BT: buf_cat(&g_cout, tv_backtrace()); break;
      case A_LOCALS: buf_cat(&g_cout, tv_locals()); break;
      case A_PRINT: buf_cat(&g_cout, tv_print(after_blank)); buf_cat(&g_cout, "\n"); break;
      case A_TREE: buf_cat(&g_cout, tv_tree(rest)); break;
      case A_FRAME: buf_cat(&g_cout, tv_frame(read_number(rest))); break;
      case A_BREAK: cmd_break(after_blank); break;
      case A_CONDITION: cmd_condition(rest); break;
      case A_DELETE: cmd_delete(rest); break;
      case A_INFO_BP: buf_cat(&g_cout, tv_bp_info()); break;
      case A_INFO_WP: buf_cat(&g_cout, "  (no watchpoints)\n"); break;
      case A_NO_DATA_BP: buf_cat(&g_cout, "  Data breakpoints are not supported for .NET yet\n"); break;
      case A_EMPTY: break;
    }
    return g_cout.data;
  }
  buf_printf(&g_cout, "  Unknown command: %s\n", line);
  return g_cout.data;
}
