// driver.h - the command front end: saved arguments and start-up
// (startup.cpp), launching (launch.cpp), options, the command table and
// dispatch (cli.cpp) and the command-input thread. main() in main.cpp drives it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

struct Buf;

// Saves a heap copy of the argument (at most 256 are kept); returns the copy.
const char *tv_cli_arg(const char *s);
int tv_cli_alive(void);                   // 1 while the command loop should go on
void tv_say(const char *s);               // writes s to standard output and flushes
const char *tv_cli_start(void);           // options, build, launch, first stop; the startup reply
const char *tv_cli_exec(const char *line);  // one command; its reply (valid until the next command)
// After the startup reply: the -x scripts; their replies.
const char *tv_cli_after_start(void);

// Breakpoint places (places.cpp).
// Parses "file:line [if cond]" and adds the breakpoint; the number or -1.
// A specification without ':' appends "<label>: expected file:line" to reply.
int add_spec(const char *spec, const char *label, Buf *reply);
// Cuts s at the first " if "; *cond receives the text after it or null.
char *split_spec(char *s, char **cond);
bool starts(const char *s, const char *prefix);

// Numbers after a command (numbers.cpp): a whole decimal int, blanks around
// it and a sign allowed; false for anything else ("abc", "0x10", "1.5", "").
bool read_int(const char *s, int *out);
// read_int, refusing with "  COMMAND: expected WHAT, got 'TEXT'" (a failure).
bool cli_number(const char *s, const char *command, const char *what, int *out, Buf *reply);

// --- the command table (cli.cpp) ---------------------------------------------

enum ArgUse { NO_ARG, NEEDS_ARG, MAY_ARG };  // the bare word, "word arg", or either
inline constexpr int MAX_ALIASES = 4;
struct Command {
  const char *name;                  // "info breakpoints": words separated by one blank
  const char *aliases[MAX_ALIASES];  // other spellings ("c", "bt"), null-terminated
  ArgUse arg;
  void (*run)(const char *arg, Buf *out);  // arg is "" for the bare word; appends the reply
  const char *usage;                 // "break FILE:LINE [if COND]"
  const char *summary;               // one line for "help"
  const char *details = nullptr;     // more lines for "help CMD" (each "  ...\n"), or null
  const char *repeat = nullptr;      // what an empty line at a terminal runs after this, or null
  int moves = 0;                     // how it moves the target (MOVES_* of runtime.h)
  int run_mode = 0;                  // MOVES_RUN: the RUN_* the bare command resumes with
};
extern const Command g_commands[];
extern const int g_ncommands;

// The row the line names, with *arg set to its argument; null for none.
const Command *cli_find(const char *line, const char **arg);
// How line moves the target (MOVES_*, from its row); *run_mode gets the
// RUN_* of a MOVES_RUN line. Unknown lines move nothing.
int cli_motion(const char *line, int *run_mode);
// Resumes with RUN_* and appends the stop banner, "Program finished" or the error.
void cli_run(int mode, Buf *out);
void cli_end(void);                // the command loop ends after this reply
void cli_end_with(int status);     // the same, and tavrin ends with this exit status
void cli_finished_text(Buf *out);  // "Program finished" [with exit code N]
void cli_fail(void);               // the same, for a failure of tavrin's own: exit status 1
int tv_cli_status(void);           // the exit status tavrin ends with
bool cli_is_quit(const char *line);  // the line is "quit" or an alias of it
// At a terminal: an empty line becomes the repeat text of the last command
// that has one ("next" after "next", "list" after "list 40"); other lines
// are returned as they are.
const char *cli_repeat(const char *line);

// Runs one command line, appending its reply to out; false when it failed
// (an unknown command, a reply starting "error:", or a handler's cli_error).
bool cli_exec_into(const char *line, Buf *out);
void cli_error(void);              // a handler's way to say its command failed
void cli_clear_error(void);
void no_breakpoint(int n, Buf *out);  // "  No breakpoint N", a failure

// The groups of "help" and the man page (help.cpp); every row is in one.
inline constexpr int MAX_GROUP_COMMANDS = 24;
struct CommandGroup {
  const char *title;                             // "Breakpoints"
  const char *commands[MAX_GROUP_COMMANDS];      // row names, null-terminated
};
extern const CommandGroup g_command_groups[];
extern const int g_ngroups;
const Command *cli_command_named(const char *name);  // the row of that name, or null

// The man page and the bash and zsh completions, from the option and
// command tables (docs.cpp).
void docs_man(Buf *out);
void docs_bash(Buf *out);
void docs_zsh(Buf *out);

// Handlers of their own files.
void cmd_help(const char *arg, Buf *out);  // help.cpp
void cmd_set_eval(const char *arg, Buf *out);          // evalcmds.cpp
void cmd_set_eval_timeout(const char *arg, Buf *out);  // evalcmds.cpp
void cmd_set_display_timeout(const char *arg, Buf *out);  // evalcmds.cpp
void cmd_set_var(const char *arg, Buf *out);           // evalcmds.cpp
void cmd_set_just_my_code(const char *arg, Buf *out);   // navigate.cpp
void cmd_show_just_my_code(const char *arg, Buf *out);  // navigate.cpp
void cmd_info_tasks(const char *arg, Buf *out);         // navigate.cpp
void cmd_source(const char *arg, Buf *out);  // script.cpp
void cmd_detach(const char *arg, Buf *out);  // attach.cpp
void cmd_kill(const char *arg, Buf *out);    // attach.cpp
void cmd_set_substitute_path(const char *arg, Buf *out);   // sources.cpp
void cmd_show_substitute_path(const char *arg, Buf *out);  // sources.cpp
void cmd_info_modules(const char *arg, Buf *out);          // sources.cpp
void cmd_catch(const char *arg, Buf *out);         // catch.cpp
void cmd_delete_catch(const char *arg, Buf *out);  // catch.cpp
void cmd_info_catch(const char *arg, Buf *out);    // catch.cpp

// Launching (launch.cpp): the program the options name (after "--", or a
// project's assembly or test; rest holds the arguments after "--") with its
// environment, working directory and standard input, run to its first stop.
// A failure appends "error: ..." to out; a program that ended before any
// stop has "Program finished" there.
enum LaunchEnd { LAUNCH_STOPPED, LAUNCH_FINISHED, LAUNCH_FAILED };
struct CliOptions;
LaunchEnd launch_to_first_stop(const CliOptions *o, const char *const *rest, int nrest, Buf *out);

// Attach mode (attach.cpp): the "--list" table of .NET processes, and the
// start of a session on a running process (a pid or the one process of that
// name): 0 with the first banner in out, 1 when it had already finished, -1
// with "error: ...".
void attach_list(Buf *out);
int attach_start(const char *what, Buf *out);

// Command input (input.cpp): starts the reader thread once; tv_readline
// blocks for the next queued line (heap string, the caller frees it), null
// once the input of a batch session has ended.
void tv_start_stdin(void);
char *tv_readline(void);
// Says reply (the last command's, may be null), shows prompt and returns
// the next command line (heap string); at a terminal through the line
// editor. Never returns at the end of input. In batch mode no prompt is
// shown, and the end of input ends the session once every line before it
// has run. On a pipe the reply and the prompt go out in one write: a client
// that waits for the prompt is woken once.
char *tv_prompt(const char *reply, const char *prompt);
void tv_set_batch(void);           // before tv_start_stdin
bool tv_batch(void);
bool tv_at_terminal(void);         // commands come from the line editor

// Completion (complete.cpp) of line[0..cursor): the choices for the word
// that ends at the cursor, each as it is to be typed, sorted; the word
// starts at line[start]. whole: the one choice ends the word (a blank may
// follow). Nothing runs in the target.
struct Completion {
  std::vector<std::string> choices;
  size_t start;
  bool whole;
};
void complete_line(const char *line, size_t cursor, Completion *out);
// A file name as typed in a place: blanks as "\ ", control bytes and
// backslashes as "\xNN"; place_unescape reads both back.
std::string place_escape(const char *text);
std::string place_unescape(const char *text);

// The line editor (editor.cpp) on descriptor fd; false when it cannot start.
bool editor_open(int fd);
// One edited line without its newline (heap string), or null at the end of input.
char *editor_read(const char *prompt);

// The line editor's history file (history.cpp). history_open checks and
// opens it; false when the history is off for the session (said on standard
// error). The history is then loaded from history_load_path() ("" when there
// is nothing to load), and history_loaded() lets the file go. history_save
// has write_to write the history into a temporary file that then replaces it.
bool history_open(void);
const char *history_load_path(void);
void history_loaded(void);
bool history_save(bool (*write_to)(FILE *f, void *arg), void *arg);

// SIGINT (interrupt.cpp): from interrupt_start on, SIGINT pauses the running
// target; while it is stopped the hook (if any) runs on the watcher thread.
void interrupt_start(void);
void interrupt_at_prompt(void (*hook)(void));
// Ends the session from any thread as the end of input does, after one line
// on standard error ("tavrin: WHY: ending the session").
[[noreturn]] void tv_end_session(const char *why);

// --- command-line options (options.cpp) --------------------------------------

inline constexpr int MAX_OPTION_LIST = 256;
struct CliOptions {
  const char *project, *test, *cwd, *attach, *stdin_path, *profile;
  bool list, no_profile, batch, version, help, dap, list_tests;
  bool dashes;                             // "--" came: the program and its arguments follow
  const char *breaks[MAX_OPTION_LIST];     // --break and --run-to values, in order
  bool run_to[MAX_OPTION_LIST];            // breaks[k] came from --run-to
  int nbreaks;
  const char *envs[MAX_OPTION_LIST];       // --env NAME=VALUE
  int nenvs;
  const char *scripts[MAX_OPTION_LIST];    // -x / --command FILE
  int nscripts;
};
struct CliOption {
  const char *name;   // "--break"
  const char *alias;  // "-p", or null
  const char *value;  // what the value is called ("FILE:LINE"), null for a flag
  void (*set)(CliOptions *o, const char *value);
  const char *help;   // one line for --help
};
extern const CliOption g_options[];
extern const int g_noptions;

// Reads the options of args[0..n) into o; returns the index after "--" (or
// n), or -1 after appending "tavrin: ..." to out for an unknown option or a
// missing value.
int options_parse(const char *const *args, int n, CliOptions *o, Buf *out);
void options_help(Buf *out);  // one line per option

// --- commands of their own files ---------------------------------------------

// The frame record the line front end's commands act on: the stop's own
// until "frame N", "up" or "down" choose another; a new stop (or thread)
// starts from the stop's again (navigate.cpp).
int cli_frame(void);
// Selects visible frame n and returns its banner, or "no such frame" (in g_out).
const char *cli_select_frame(int n);
void cmd_up(const char *arg, Buf *out);       // navigate.cpp
void cmd_down(const char *arg, Buf *out);
void cmd_info_args(const char *arg, Buf *out);
void cmd_info_locals(const char *arg, Buf *out);
void cmd_info_threads(const char *arg, Buf *out);
void cmd_thread(const char *arg, Buf *out);
void cmd_list(const char *arg, Buf *out);
void cmd_tbreak(const char *arg, Buf *out);   // bpcmds.cpp
void cmd_until(const char *arg, Buf *out);
void cmd_clear(const char *arg, Buf *out);
void cmd_disable(const char *arg, Buf *out);
void cmd_enable(const char *arg, Buf *out);
void cmd_ignore(const char *arg, Buf *out);
void cmd_display(const char *arg, Buf *out);  // display.cpp
void cmd_undisplay(const char *arg, Buf *out);
void cmd_info_display(const char *arg, Buf *out);
void displays_show(Buf *out);                 // every display, after a stop banner

// Source lookup (sources.cpp): the --source-map and --source-dir options,
// and the roots for /_/ paths, set once the project's directory is known.
void opt_source_map(CliOptions *o, const char *value);
void opt_source_dir(CliOptions *o, const char *value);
void sources_start(const char *project_dir);
