// The command table and its dispatch: finding the row a line names, running
// it, the repeat of an empty line at a terminal, and the state a session
// ends with (alive, exit status). The commands of a few lines have their
// handlers here; the others have files of their own.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "eval/eval.h"
#include "inspect/inspect.h"
#include "project/project.h"
#include "runtime/runtime.h"
#include "support/support.h"

static Buf g_cout;
static int g_alive = 1;
// The exit status; the input thread reads it when the end of input ends
// the session, so it is atomic.
static std::atomic<int> g_status;

int tv_cli_alive(void) { return g_alive; }

// Replies carry names, paths, values and source lines of the target: no
// control character of theirs reaches the terminal (our own lines end in
// line feeds and may hold tabs).
void tv_say(const char *s) {
  esc_fputs(s, stdout);
  fflush(stdout);
}

bool starts(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// "Program finished", with the exit code when the program gave one; a
// signal that ended it counts as 128 plus its number, as shells have it,
// and is named. In --batch that code becomes ours, so that a script sees
// a failing run fail. The exit code of a test run through the test
// platform is its runner's: the host ends with 0 whatever the tests did.
void cli_finished_text(Buf *out) {
  tv_wait_gone(2000);
  bool runner = testhost_active();
  int code = runner ? testhost_finish(60000) : tv_exit_code(), sig = runner ? 0 : tv_exit_signal();
  if (code > 0) {
    buf_printf(out, "Program finished with exit code %d\n", code);
  } else if (sig > 0) {
    const char *name = sigabbrev_np(sig);
    code = 128 + sig;
    if (name) buf_printf(out, "Program finished with exit code %d (SIG%s)\n", code, name);
    else buf_printf(out, "Program finished with exit code %d (signal %d)\n", code, sig);
  } else {
    buf_cat(out, "Program finished\n");
  }
  if (tv_batch() && code > 0 && g_status == 0) g_status = code;
}

void cli_run(int mode, Buf *out) {
  int kind = tv_run(mode, RunScope{nullptr, cli_frame()});
  if (*tv_run_note() && kind != STOP_NONE) buf_printf(out, "  %s\n", esc(tv_run_note()));
  if (kind == STOP_FINISHED) {
    cli_finished_text(out);
    g_alive = 0;
    tv_terminate();
  } else if (kind == STOP_ERROR) {
    buf_printf(out, "error: %s\n", tv_error());
    g_alive = 0;
  } else if (kind == STOP_NONE) {
    buf_printf(out, "%s\n", tv_error());  // refused without resuming
  } else {
    buf_cat(out, tv_stop_banner(cli_frame()));
    tv_bp_sweep_spent();
    displays_show(out);
  }
}

void cli_end(void) { g_alive = 0; }
void cli_end_with(int status) {
  g_status = status;
  g_alive = 0;
}

// tavrin's own failures (not the target's) end it with status 1.
void cli_fail(void) {
  g_status = 1;
  g_alive = 0;
}
int tv_cli_status(void) { return g_status; }

static void cmd_continue(const char *, Buf *out) { cli_run(RUN_CONTINUE, out); }
static void cmd_next(const char *, Buf *out) { cli_run(RUN_NEXT, out); }
static void cmd_step(const char *, Buf *out) { cli_run(RUN_STEP, out); }
static void cmd_finish(const char *, Buf *out) { cli_run(RUN_FINISH, out); }
// Takes word from the front of *arg when it is there as a whole word.
static bool take_word(const char **arg, const char *word) {
  size_t n = strlen(word);
  if (!*arg || strncmp(*arg, word, n) != 0 || ((*arg)[n] != 0 && (*arg)[n] != ' ')) return false;
  *arg += n;
  while (**arg == ' ') (*arg)++;
  return true;
}

// "bt", "bt full", "bt N" (innermost N), "bt -N" (outermost N), "bt full N";
// "bt -all" numbers every frame of this stop, external code included.
static void cmd_bt(const char *arg, Buf *out) {
  int full = 0;
  for (;;) {
    if (take_word(&arg, "full")) full = 1;
    else if (take_word(&arg, "-all")) frames_full_view(true);
    else break;
  }
  int limit = 0;
  if (*arg && !cli_number(arg, "bt", "a number of frames", &limit, out)) return;
  buf_cat(out, tv_backtrace_opts(full, limit, cli_frame()));
}
static void cmd_locals(const char *, Buf *out) { buf_cat(out, tv_locals(cli_frame())); }
static void cmd_frame(const char *arg, Buf *out) {
  int n = 0;
  if (!cli_number(arg, "frame", "a frame number", &n, out)) return;
  if (n < 0 || n >= g_nview) cli_error();
  buf_cat(out, cli_select_frame(n));
}
static void cmd_tree(const char *arg, Buf *out) { buf_cat(out, tv_tree(arg, cli_frame())); }
static void cmd_info_bp(const char *, Buf *out) { buf_cat(out, tv_bp_info()); }
static void cmd_info_wp(const char *, Buf *out) { buf_cat(out, "  (no watchpoints)\n"); }

static void cmd_print(const char *arg, Buf *out) {
  buf_cat(out, tv_print(arg, cli_frame()));
  buf_cat(out, "\n");
}

static void cmd_whatis(const char *arg, Buf *out) {
  const char *reply = tv_whatis(arg, cli_frame());
  buf_cat(out, reply);
  buf_cat(out, "\n");
  if (!strncmp(reply, "error: ", 7)) cli_error();
}

static void cmd_quit(const char *, Buf *out) {
  if (g_attached && !g_detached) {
    cmd_detach("", out);
    // A detach that failed said so; tavrin leaves all the same, and the
    // program stays as it was.
    if (!g_detached) {
      g_attached = 0;
      cli_fail();
    }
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
  else cli_error();
}

void no_breakpoint(int n, Buf *out) {
  buf_printf(out, "  No breakpoint %d\n", n);
  cli_error();
}

static void cmd_condition(const char *arg, Buf *out) {
  const char *blank = strchr(arg, ' ');
  const char *cond = blank ? blank + 1 : "";
  std::string number = blank ? std::string(arg, (size_t)(blank - arg)) : std::string(arg);
  int n = 0;
  if (!cli_number(number.c_str(), "condition", "a breakpoint number", &n, out)) return;
  if (tv_bp_condition(n, cond) != 0) no_breakpoint(n, out);
  else if (*cond) buf_printf(out, "  Condition set on breakpoint %d: %s\n", n, cond);
  else buf_printf(out, "  Condition cleared on breakpoint %d\n", n);
}

// Whether catchpoint n exists.
static bool is_catchpoint(int n) {
  int count = tv_catch_list(nullptr, 0);
  std::vector<Catchpoint> list((size_t)count);
  count = tv_catch_list(list.data(), count);
  for (int i = 0; i < count && i < (int)list.size(); i++)
    if (list[i].number == n) return true;
  return false;
}

// Breakpoints and catchpoints are numbered apart: a number that is only a
// catchpoint's is said to be one rather than deleted.
static void cmd_delete(const char *arg, Buf *out) {
  int n = 0;
  if (!cli_number(arg, "delete", "a breakpoint number", &n, out)) return;
  if (tv_bp_delete(n) == 0) {
    buf_printf(out, "  Deleted breakpoint %d\n", n);
  } else if (is_catchpoint(n)) {
    buf_printf(out, "  No breakpoint %d; catchpoint %d is deleted with \"delete catch %d\"\n", n, n, n);
    cli_error();
  } else {
    no_breakpoint(n, out);
  }
}

// The command table, walked in order; the first row with a matching name or
// alias decides. A row is matched by the whole line ("bt") or by its name and
// a blank ("print x"); its ArgUse says which of the two it accepts. A command
// of its own gets one row here and its handler in a file of its own.
const Command g_commands[] = {
    {"continue", {"c"}, NO_ARG, cmd_continue, "continue",
     "Resume the program until the next stop.", nullptr, "continue", MOVES_RUN, RUN_CONTINUE},
    {"next", {"n"}, NO_ARG, cmd_next, "next",
     "Run to the next source line, stepping over calls.", nullptr, "next", MOVES_RUN, RUN_NEXT},
    {"step", {"s"}, NO_ARG, cmd_step, "step",
     "Run to the next source line, stepping into calls.", nullptr, "step", MOVES_RUN, RUN_STEP},
    {"finish", {}, NO_ARG, cmd_finish, "finish",
     "Run until the selected method returns.",
     "  Stops in the caller and shows the value returned ($returnvalue). From an\n"
     "  async method resumed after an await, stops where the method awaiting it\n"
     "  resumes. An exception leaving the method stops at its handler; with no\n"
     "  caller to return to (a thread's first frame) nothing runs.\n",
     nullptr, MOVES_RUN, RUN_FINISH},
    {"bt", {"backtrace", "where"}, MAY_ARG, cmd_bt, "bt [full] [-all] [N|-N]",
     "Show the call stack with each frame's arguments, innermost frame first.",
     "  full adds each frame's locals; N shows the innermost N frames, -N the\n"
     "  outermost N. A long stack shows both ends and counts the frames between.\n"
     "  Frames without source show as one [External Code] line per run of them;\n"
     "  -all numbers them too, until the program runs again, so that frame N\n"
     "  selects them (set just-my-code off: at every stop). After the frames of\n"
     "  an async method resumed after an await, the methods awaiting it.\n"},
    {"locals", {}, NO_ARG, cmd_locals, "locals",
     "Show this, the arguments and the locals of the selected frame.", nullptr},
    {"print", {"p"}, NEEDS_ARG, cmd_print, "print EXPR",
     "Evaluate a C# expression in the selected frame and show its value.", nullptr},
    {"tree", {}, NEEDS_ARG, cmd_tree, "tree EXPR",
     "Show a value with its fields and elements as an indented tree.", nullptr},
    {"whatis", {}, NEEDS_ARG, cmd_whatis, "whatis EXPR",
     "Show the C# type of an expression's value (an object's runtime type).", nullptr},
    {"frame", {}, NEEDS_ARG, cmd_frame, "frame N",
     "Select frame N of the backtrace and show it.", nullptr},
    {"break", {"b"}, NEEDS_ARG, cmd_break, "break FILE:LINE|METHOD [if COND]",
     "Set a breakpoint, stopping only when COND holds.",
     "  FILE may be a base name or a path ending; the breakpoint stays pending\n"
     "  until a module with that file loads.\n"
     "  METHOD is Method, Type.Method or Namespace.Type.Method (Outer.Inner.Method,\n"
     "  List<T>.Add or List.Add): every overload in every module, on its first line.\n"},
    {"condition", {}, NEEDS_ARG, cmd_condition, "condition N [COND]",
     "Set or clear the condition of breakpoint N.", nullptr},
    {"delete catch", {}, NEEDS_ARG, cmd_delete_catch, "delete catch N",
     "Delete catchpoint N.", nullptr},
    {"delete", {}, NEEDS_ARG, cmd_delete, "delete N",
     "Delete breakpoint N.", nullptr},
    {"info breakpoints", {}, NO_ARG, cmd_info_bp, "info breakpoints",
     "List the breakpoints with their conditions and hit counts.", nullptr},
    {"catch", {}, MAY_ARG, cmd_catch, "catch throw|user-unhandled|unhandled [TYPE...] [if COND]",
     "Stop where exceptions are thrown, leave user code, or go unhandled.",
     "  catch throw [--all] [TYPE...]  stops where an exception is thrown in user\n"
     "    code, or where one thrown by library code first reaches user code;\n"
     "    --all also stops inside library code. TYPE stops only for that type\n"
     "    and the types derived from it; a simple name will do when only one\n"
     "    loaded type has it, and a type not loaded yet stays pending.\n"
     "  catch user-unhandled [TYPE...]  stops where an exception thrown in user\n"
     "    code is about to be caught by library code (a test host, a web\n"
     "    framework), or is handed to a task that only library code awaits.\n"
     "  catch unhandled  stops when nothing catches it (on from the start).\n"
     "  catch off  deletes every catchpoint, the unhandled one included.\n"
     "  COND may use $exception. An exception stops once, where it is first\n"
     "  thrown: rethrowing it (throw;) or an await that hands it on does not\n"
     "  stop again; continue lets it go on to its handler. $exception and\n"
     "  tree $exception show it at the stop.\n"},
    {"info catch", {}, NO_ARG, cmd_info_catch, "info catch",
     "List the catchpoints with their conditions and hit counts.", nullptr},
    {"info modules", {"info sharedlibrary"}, NO_ARG, cmd_info_modules, "info modules",
     "List the loaded modules and where their symbols come from.", nullptr},
    {"set substitute-path", {}, NEEDS_ARG, cmd_set_substitute_path, "set substitute-path FROM TO",
     "Look for source files recorded under FROM under TO instead.",
     "  The longest matching FROM wins; FROM matches whole path components.\n"
     "  Paths of deterministic builds (/_/...) are also looked for under the\n"
     "  project, the working directory and each --source-dir.\n"},
    {"show substitute-path", {}, NO_ARG, cmd_show_substitute_path, "show substitute-path",
     "List the substitute-path rules, longest first.", nullptr},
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
    {"set just-my-code", {}, NEEDS_ARG, cmd_set_just_my_code, "set just-my-code on|off",
     "Show frames without source as [External Code] (on), or number them all (off).", nullptr},
    {"show just-my-code", {}, NO_ARG, cmd_show_just_my_code, "show just-my-code",
     "Whether frames without source are left out of the stack.", nullptr},
    {"set display-timeout", {}, NEEDS_ARG, cmd_set_display_timeout, "set display-timeout MS|unlimited",
     "Let one reply spend MS milliseconds (default 100) on ToString() and "
     "[DebuggerDisplay] texts; past them, values show their fields.", nullptr},
    {"up", {}, MAY_ARG, cmd_up, "up [N]",
     "Select the frame N (1) levels up, towards the caller, and show it.", nullptr},
    {"down", {}, MAY_ARG, cmd_down, "down [N]",
     "Select the frame N (1) levels down, towards the innermost, and show it.", nullptr},
    {"info locals", {}, NO_ARG, cmd_info_locals, "info locals",
     "Show the locals of the selected frame, without this and the arguments.", nullptr},
    {"info args", {}, NO_ARG, cmd_info_args, "info args",
     "Show the arguments of the selected frame.", nullptr},
    {"info tasks", {}, NO_ARG, cmd_info_tasks, "info tasks",
     "List the async methods waiting at an await, with the methods awaiting them.", nullptr},
    {"info threads", {}, NO_ARG, cmd_info_threads, "info threads",
     "List the managed threads; * marks the current one.", nullptr},
    {"thread", {}, MAY_ARG, cmd_thread, "thread [N]",
     "Switch to thread N: frames, locals and print follow it.", nullptr},
    {"list", {"l"}, MAY_ARG, cmd_list, "list [N|FILE:N|METHOD]",
     "List source lines around the current line, a line, or a method's start.",
     "  Repeated, \"list\" goes on with the next lines.\n", "list"},
    {"tbreak", {}, NEEDS_ARG, cmd_tbreak, "tbreak FILE:LINE|METHOD [if COND]",
     "Set a breakpoint that is deleted at its first stop.", nullptr},
    {"until", {"u", "advance"}, MAY_ARG, cmd_until, "until [FILE:LINE|METHOD]",
     "Run until that place is reached once (or something else stops first).",
     "  Without a place: step over lines until one past the current line is\n"
     "  reached in this frame, so that a loop runs to its end.\n",
     nullptr, MOVES_RUN, RUN_UNTIL},
    {"clear", {}, MAY_ARG, cmd_clear, "clear [FILE:LINE]",
     "Delete the breakpoints at FILE:LINE (the current line without it).", nullptr},
    {"disable", {}, MAY_ARG, cmd_disable, "disable [N...]",
     "Disable breakpoints N (all without a number); they stay listed.", nullptr},
    {"enable", {}, MAY_ARG, cmd_enable, "enable [N...]",
     "Enable breakpoints N (all without a number).", nullptr},
    {"ignore", {}, NEEDS_ARG, cmd_ignore, "ignore N COUNT",
     "Pass over the next COUNT crossings of breakpoint N.", nullptr},
    {"display", {}, MAY_ARG, cmd_display, "display [EXPR]",
     "Show EXPR after every stop (numbered); without EXPR, show them all now.", nullptr},
    {"undisplay", {}, MAY_ARG, cmd_undisplay, "undisplay [N]",
     "Stop showing display N (all without a number).", nullptr},
    {"info display", {}, NO_ARG, cmd_info_display, "info display",
     "List the displays.", nullptr},
    {"help", {"h"}, MAY_ARG, cmd_help, "help [CMD]",
     "List the commands, or explain one.", nullptr},
    {"source", {}, MAY_ARG, cmd_source, "source FILE",
     "Run the commands in FILE as if typed.",
     "  A failing line is reported with the file and line number; the rest still runs.\n"
     "  Blank lines and lines starting with '#' are skipped.\n",
     nullptr, MOVES_OTHER},
    {"quit", {"q"}, NO_ARG, cmd_quit, "quit",
     "End the program being debugged and leave (detach from an attached one).", nullptr, nullptr, MOVES_END},
    {"detach", {}, NO_ARG, cmd_detach, "detach",
     "Let an attached program run on without tavrin, and leave.",
     "  Breakpoints and steps are removed first; the program goes on as if\n"
     "  tavrin had never attached. Only for programs attached with --attach.\n",
     nullptr, MOVES_END},
    {"kill", {}, NO_ARG, cmd_kill, "kill",
     "End the program being debugged, attached or not, and leave.", nullptr, nullptr, MOVES_END},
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

int cli_motion(const char *line, int *run_mode) {
  const char *arg = nullptr;
  const Command *c = cli_find(line, &arg);
  *run_mode = c ? c->run_mode : 0;
  if (!c) return MOVES_NOTHING;
  return c->moves == MOVES_RUN && *arg ? MOVES_OTHER : c->moves;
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

static bool g_failed;
void cli_error(void) { g_failed = true; }
void cli_clear_error(void) { g_failed = false; }

// After a call that could not be aborted, a Stop of the program that has
// not returned holds the debugging library's locks: any command that reads
// the target would wait on them for good, so only the ones that end the
// session (without the library) or read nothing of the target are served.
static bool runs_while_stop_hangs(const Command *c) {
  return c->run == cmd_quit || c->run == cmd_kill || c->run == cmd_help;
}

// The program exited during an evaluation the command ran: the session ends
// as at the program's end.
static void end_if_exited_in_eval(Buf *out) {
  if (!fe_take_exited() || !g_alive) return;
  cli_finished_text(out);
  g_alive = 0;
  tv_terminate();
}

bool cli_exec_into(const char *line, Buf *out) {
  g_failed = false;
  if (!*line) return true;
  const char *arg = nullptr;
  const Command *c = cli_find(line, &arg);
  size_t start = out->len;
  if (c && fe_stop_hung() && !runs_while_stop_hangs(c)) {
    buf_cat(out, "error: the program did not stop after an evaluation that could not be aborted (kill or quit ends it)\n");
  } else if (c) {
    c->run(arg, out);
    end_if_exited_in_eval(out);
  } else {
    buf_printf(out, "  Unknown command: %s\n", line);
    g_failed = true;
  }
  if (starts(out->data + start, "error:")) g_failed = true;
  return !g_failed;
}

const char *tv_cli_exec(const char *line) {
  buf_reset(&g_cout);
  cli_exec_into(line, &g_cout);
  return g_cout.data;
}
