// driver.h - the command front end: saved arguments, options, the command
// table and the command-input thread. main() in main.cpp drives it.
#pragma once

struct Buf;

// Saves a heap copy of the argument (at most 256 are kept); returns the copy.
const char *tv_cli_arg(const char *s);
int tv_cli_alive(void);                   // 1 while the command loop should go on
void tv_say(const char *s);               // writes s to standard output and flushes
const char *tv_cli_start(void);           // options, build, launch, first stop; the startup reply
const char *tv_cli_exec(const char *line);  // one command; its reply (valid until the next command)

// Parses "file:line [if cond]" and adds the breakpoint; the number or -1.
// A specification without ':' appends "<label>: expected file:line" to reply.
int add_spec(const char *spec, const char *label, Buf *reply);
// Cuts s at the first " if "; *cond receives the text after it or null.
char *split_spec(char *s, char **cond);
bool starts(const char *s, const char *prefix);

// Command input (input.cpp): starts the reader thread once; tv_readline
// blocks for the next queued line (heap string, the caller frees it).
void tv_start_stdin(void);
char *tv_readline(void);
