// runtime.h - control of the target through the runtime's debugging services:
// loading the shim, launching and attaching, the event callbacks with the
// stop/continue protocol, and stepping by source line.
//
// Threads: tv_* run on the main thread (tv_terminate also on the input
// thread); the callbacks run on the runtime's callback thread; on_startup on a
// thread of the shim. The stop record g_stop lives in inspect/.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "inspect/inspect.h"
#include "support/cordebug.h"

struct Module;

// --- launch and attach ------------------------------------------------------

int tv_init(const char *shim_path);   // 0; -1 cannot load; -2 missing exports (text in tv_error)
// Starts argv[0..argc) suspended in cwd (null or "" inherits ours), asks to be
// told of the runtime's start and resumes it. 0, or -1/-2/-3 (text in tv_error).
int tv_launch(int argc, const char *const *argv, const char *cwd);

// Text at the runtime boundary: UTF-8 to UTF-16 (NUL included; a byte that
// starts no valid sequence becomes U+DC00 + byte, which our shim turns back
// into the byte; kel_free the result) and
// UTF-16 to UTF-8 (at most count units, cut to fit cap with a NUL).
WCHAR *utf8_to_utf16(const char *s);
void utf16_to_utf8(const WCHAR *units, uint32_t count, char *out, size_t cap);

// Builds the launch command line that the shim splits back into exactly
// argv: blank-separated; an entry that is empty or holds a blank (any
// isspace()) or a quote is written in double quotes, where n backslashes
// before a quote become 2n+1 and before the closing quote 2n.
// Returns a heap text (kel_free), or null when argv[0] cannot be written so.
char *launch_command_line(int argc, const char *const *argv);

// The descriptor commands are read from: a duplicate of descriptor 0 as it
// was at start, -1 until stdin_move_aside ran. The target inherits /dev/null.
extern int g_in_fd;
void stdin_move_aside(void);

// --- attach and detach -------------------------------------------------------

// Attaches to the running .NET process pid through the shim's attach exports
// and stops it once the runtime has told of what is already loaded; the
// caller then waits for that stop (a pause at the main thread) with tv_wait.
// 0, or -1 with the reason in tv_error (no such process, another user's, not
// .NET, debugging turned off, memory access refused, ...).
int tv_attach(uint32_t pid);
// Lets the target run on without the debugger, intact: stops it (bounded),
// takes out every step and breakpoint, answers the events already on their
// way without acting on them, then detaches, again while the runtime says
// it cannot yet (bounded). Any thread; one at a time, and a second call
// finds it done (0). 0, or -1 with one line in tv_error: the target is then
// left as the session last saw it, never ended.
int tv_detach(void);
// Ends the session: detaches from an attached target, ends a launched one.
// 0, or -1 when the detach failed (text in tv_error).
int tv_leave(void);
// The directory of the runtime loaded in pid (its libcoreclr.so), false when none.
bool attach_runtime_dir(uint32_t pid, char *out, size_t cap);
// The path of the runtime's debugger pipe of pid under a TMPDIR value (null:
// the target's own TMPDIR, read from its environment; unset or empty: /tmp).
bool attach_pipe_path(uint32_t pid, const char *tmpdir, char *out, size_t cap);
extern int g_attached;              // 1 when the target was attached to, not launched
extern volatile int g_detached;     // 1 once detached
extern volatile uint32_t g_event_count;  // events answered so far
// 1 while the runtime tells of what was there before the attach: breakpoints
// hit then are passed over, as if they were set once the attach has stopped.
extern volatile int g_attaching;

void *tv_shim_handle(void);                   // the loaded shim library
void tv_adopt_process(ICorDebugProcess *proc);  // keeps proc as g_proc unless one is kept

// --- stop protocol ----------------------------------------------------------

// The run state: true from a resume until the next stop is recorded. The
// stop protocol writes it under its lock; any thread may read it.
extern std::atomic<bool> g_running;

// Function evaluation belongs to the thread that serves commands: each
// serving loop (the line front end's, the editor front end's request loop)
// claims it once before its first command. The runtime's callback thread
// never owns it: a condition that calls code there is left to the owner.
void tv_claim_commands(void);

// The target's objects belong to the owner of commands while it serves one:
// it holds them from its claim on and lets go only while it waits (for a
// line, for the target to stop). Another thread that ends the session (the
// end of input, "quit" read ahead, SIGTERM) holds them first, so that a
// detach never releases what a reply being made still reads. Held per
// thread, so a second hold is nothing; an ender holds them until it exits.
void tv_target_hold(void);
void tv_target_release(void);

// How a line command moves the target, said by each row of the line front
// end's command table, so that a front end serving run requests of its own
// (the editor's console) routes or refuses a line by it. MOVES_RUN: the bare
// command resumes with a RUN_* mode (with an argument it moves the target its
// own way, as MOVES_OTHER); MOVES_OTHER: it resumes it some other way (a
// breakpoint of its own, a script of commands); MOVES_END: it ends or lets go
// of the target.
enum : int32_t { MOVES_NOTHING = 0, MOVES_RUN, MOVES_OTHER, MOVES_END };

// What a run command acts on: the thread it steps (null: the stop's) and,
// for RUN_FINISH, the frame record it returns from (0: the innermost).
struct RunScope {
  ICorDebugThread *thread;
  int32_t frame;
};

// Resumes with RUN_* from scope; returns the next stop kind, or STOP_NONE when
// it was not resumed (text in tv_error). Owner of commands only.
int tv_run(int mode, RunScope scope);
// Waits for a stop and settles it; returns its kind. Owner of commands only.
int tv_wait(void);
// The first half of tv_run: resumes with RUN_* and returns STOP_NONE while
// the target runs (tv_wait, or tv_wait_recorded then tv_settle, then waits
// for the stop), STOP_FINISHED or STOP_ERROR, or -1 when it was not resumed
// (text in tv_error).
int tv_resume(int mode, RunScope scope);
// An async method waiting at an await, with the methods awaiting it.
inline constexpr int WAITING_CHAIN = 16;  // awaiting methods kept per task
struct WaitingTask {
  AwaitingMethod where;               // the method and the await it waits at
  AwaitingMethod chain[WAITING_CHAIN];  // the methods awaiting it, innermost first
  int nchain;
};
// The waiting async methods of the stopped target, each at the innermost
// method of its chain, read from the managed heap; an array the caller
// kel_frees in *out and its count, or -1 when the heap cannot be walked.
int tv_waiting_tasks(WaitingTask **out);

// What the last tv_resume says about how it runs, or "": a finish from a
// method whose callers are all external code runs to the next stop in user
// code instead.
const char *tv_run_note(void);
// Waits until a stop is recorded and returns its kind without touching the
// target (any thread): a front end that keeps serving while the target runs
// waits so and hands the stop to its owner of commands.
int tv_wait_recorded(void);
// Settles the stop just recorded on the owner of commands: captures its
// frames, decides conditions left to this thread. Returns the stop's kind,
// or STOP_NONE when those conditions let the target go on (it runs again;
// wait for the next stop).
int tv_settle(int kind);
// Ends a target that tavrin launched (idempotent, any thread); a process it
// attached to is left alone. tv_kill ends the target whichever it is (the
// "kill" command, a front end's explicit terminate).
void tv_terminate(void);
void tv_kill(void);
bool tv_launched(void);        // the target is a process tavrin started
const char *tv_error(void);    // the last-error text

// Records a stop (called from callbacks and from on_startup); the target
// stays stopped. The fields of g_stop the kind needs are filled before.
void signal_stop(int kind, ICorDebugThread *thread);
void set_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Stops the running target and records a STOP_PAUSE of the thread that was
// running user code (the main thread when none), cancelling a step; any
// thread may call it, and tv_run/tv_wait on the main thread then return the
// pause. 0 (also when already stopped), -1 (text in tv_error).
int tv_pause(void);
bool tv_is_running(void);      // resumed and not yet stopped again

// Records the pause of tv_pause unless another stop came first (thread may be null).
void signal_pause(ICorDebugThread *thread);
int callbacks_in_flight(void); // event handlers running right now

extern ICorDebugProcess *g_proc;   // the target process (own reference)
extern uint32_t g_pid;             // its process id, 0 before launch
extern ICorDebug *g_cordb;         // the runtime's debugging interface
extern volatile int g_exited;      // 1 once the exit-process event arrived

// Callback objects, static tables laid out like the two published interfaces.
void init_callbacks(void);
extern void *const g_callback1;    // answers ICorDebugManagedCallback and IUnknown
extern void *const g_callback2;    // answers ICorDebugManagedCallback2

// A breakpoint condition holds (empty holds; an evaluation error holds and is
// reported on standard error).
bool cond_true(const char *cond);
// A condition's verdict inside a callback. COND_LATER (only when may_defer):
// the condition calls code in the target, which cannot run from inside a
// callback; the command thread decides once the target is stopped.
enum { COND_FALSE = 0, COND_TRUE = 1, COND_LATER = 2 };
int cond_check(const char *cond, bool may_defer);

// --- the target's end ---------------------------------------------------------

// The target's exit status once it has ended normally, else -1 (running,
// killed by a signal, or ended unseen).
int tv_exit_code(void);
// The signal that ended the target, else 0.
int tv_exit_signal(void);
// Waits at most ms milliseconds until the target's end has been seen; true
// when it has (also when nothing was launched).
bool tv_wait_gone(int ms);

// Watches the launched child pid for its end (waitid with WNOWAIT, so the
// runtime's own reaping still finds the status); calls target_ended then.
void exit_watch_start(uint32_t pid);
// The status of the watched child as whoever reaped it saw it (reap.cpp).
void exit_watch_reaped(uint32_t pid, int wstatus);
bool exit_watch_active(void);             // a launched child is watched
void exit_watch_kill(void);               // SIGKILL to it unless it has ended
void exit_watch_remove_leftovers(void);   // its runtime files, by name, now
void target_ended(void);
// Start-time key of a process (field 22 of /proc/<pid>/stat), 0 when unreadable.
uint64_t proc_start_key(uint32_t pid);

// --- stepping ---------------------------------------------------------------

// One resumption breakpoint: where it is planted and the state machine it
// waits for (its address, 0 for any instance).
struct AsyncBreakpoint {
  uint32_t il_offset;
  ICorDebugFunctionBreakpoint *bp;
  Module *module;
  uint32_t method_token;
  CORDB_ADDRESS object;
  int32_t resume;         // 1: where an awaiting method resumes (the stepped one returned)
};
inline constexpr int MAX_ASYNC_BPS = 256;
struct AsyncArm {
  int32_t count;
  Module *module;           // the state machine method being stepped
  uint32_t method_token;
  AsyncBreakpoint entries[MAX_ASYNC_BPS];
};

// Where a run command started: thread, frame count and frame 0's method.
struct StepOrigin {
  int32_t depth;
  uint32_t thread_id;
  Module *module;
  uint32_t method_token;
};

extern ICorDebugStepper *g_stepper;  // the active stepper, or null
extern int32_t g_step_mode;          // RUN_* of the current run command
extern int32_t g_step_budget;        // repeats left for steps ending without source
extern AsyncArm g_async;

void setup_stepper_range(void);      // starts a stepper from frame 0, or leaves g_stepper null
void deactivate_stepper(void);
// Plants resumption breakpoints on the rest of f's state machine and where
// the method awaiting it resumes.
void async_arm(const FrameInfo *f);
void async_clear(void);
// The planted state machine has a frame in the capture.
bool async_on_stack(void);
// Frame 0 stands at one of the planted points, in the state machine it waits
// for; *resume (when given) tells a point where an awaiting method resumes.
bool async_hit(const FrameInfo *top, bool *resume = nullptr);
// At a resumption point of an awaiting method: the result of the task it
// awaited (tracked), or null (none, or a task without a result).
ICorDebugValue *awaited_result(const FrameInfo *f);
// Identity of frame f's this (the object, or the address of a value type), 0 when none.
CORDB_ADDRESS frame_this(const FrameInfo *f);

extern StepOrigin g_origin;
// Frame index the next run command starts from (finish: the scope's frame);
// the stepper set up from it resets it to 0.
extern int32_t g_step_from;
void step_origin_record(void);                 // from the captured stop, before a run command
bool step_left_origin(ICorDebugThread *t);    // the capture of t is shallower than the origin
bool step_origin_is_machine(void);            // the origin is a state machine's MoveNext
bool step_in_origin(ICorDebugThread *t);      // the capture of t is in the origin's frame
// How "finish" returns from frame 0: 0 by stepping out; 1 through the
// breakpoints planted in the method that awaits it; -1 when there is no
// caller to return to.
int finish_plan(void);
// The value the call that just returned into frame f gave back (tracked), or null.
ICorDebugValue *step_return_value(const FrameInfo *f);

// --- exceptions -------------------------------------------------------------

// Fills the exception fields of s from the thread's current exception (its
// type, raw message and catch_kind), and where it was thrown when those
// frames are gone from the stack (an exception rethrown from an async
// method's task); shows the innermost user frame when no captured frame has
// source.
void exception_describe(ICorDebugThread *thread, int32_t catch_kind, StopRecord *s);

// Exception breakpoints ("catch", CATCH_* in inspect.h). Catchpoint 1, unhandled, exists from the start.
inline constexpr int MAX_CATCH_TYPES = 8;
struct Catchpoint {
  int32_t number;                    // stable, from 1
  int32_t kind;                      // CATCH_*
  int32_t all;                       // throw: also exceptions thrown and caught in library code
  int32_t ntypes;                    // 0: any exception
  char types[MAX_CATCH_TYPES][512];  // as typed: full names, or simple names
  char cond[256];                    // condition on $exception, empty for none
  int32_t hits;
};
// Adds a copy of c (number and hits are assigned); its number, or -1 when memory ran out.
int tv_catch_add(const Catchpoint *c);
// Deletes catchpoint number; 0, or -1 when there is none.
int tv_catch_delete(int number);
// Deletes every catchpoint, the unhandled one included.
void tv_catch_clear(void);
// Copies up to cap catchpoints in order into out; returns how many there are.
int tv_catch_list(Catchpoint *out, int cap);
// Looks name up among the types of the loaded modules: 1 found (its full name
// in full), 2 ambiguous (a simple name of several types), 0 not loaded (yet).
int catch_type_lookup(const char *name, char *full, size_t cap);
// Decides whether an exception event stops: captures the frames, matches the
// catchpoints and on a stop fills the exception fields of stop and the frame
// it shows. 1 to stop, 0 to go on. Callback thread.
int exception_event(ICorDebugThread *thread, ICorDebugFrame *frame, uint32_t il_offset, int type,
                    StopRecord *stop);
// The exception stop just recorded waits for conditions left to the command
// thread; exception_later_stop decides them there (true: the stop stands,
// with its reason and selection; false: the target is to go on).
bool exception_later_pending(void);
bool exception_later_stop(void);
// The state machine in frame f is awaited by an async method of user code.
bool awaited_by_user(const FrameInfo *f);

// --- threads --------------------------------------------------------------

// The debugger's number of a thread (1, 2, ... in the order first seen; any thread).
int thread_number(uint32_t os_id);
// The managed name of thread t (control characters escaped), "" when it has none.
void thread_name(ICorDebugThread *t, char *out, size_t cap);

// One managed thread of the stopped target (threadlist.cpp).
struct ThreadEntry {
  ICorDebugThread *thread;  // tracked
  uint32_t os_id;
  int32_t number;           // thread_number
  int32_t current;          // 1 for the thread that frames and variables follow
  char name[128];           // "" when it has none
  char frame[256];          // innermost frame with source ("Type.Method"), else the innermost, or ""
  char file[1024];          // its file, "" when none
  int32_t line;
};
// The threads by number (heap array, kel_free); the current thread's frames
// are captured again afterwards with the same selection.
ThreadEntry *tv_threads(int *count);
// Makes t the thread of the stop: its frames are captured, evaluation runs on it. 0 or -1.
int tv_select_thread(ICorDebugThread *t);
// Captures t's frames into g_frames and lets evaluation run on it, leaving
// the stop record as it is (reading another thread's stack). 0 or -1.
int tv_capture_thread(ICorDebugThread *t);
// The managed thread of system id os_id in the stopped target (tracked), or null.
ICorDebugThread *tv_thread_by_id(uint32_t os_id);

// The IL range [start, end) of the current source line of frame f.
void current_line_range(const FrameInfo *f, uint32_t *start, uint32_t *end);

// --- notices for a front end that reports events as they happen ---------------

// Things that happen while the target runs. The hook runs on the runtime's
// callback thread, with the module lock held for NOTE_MODULE, NOTE_BREAKPOINT
// and NOTE_LOG: it must not call back into the runtime or take that lock.
enum : int32_t { NOTE_MODULE = 1, NOTE_THREAD_STARTED, NOTE_THREAD_EXITED, NOTE_BREAKPOINT, NOTE_LOG };
struct RuntimeNote {
  int32_t kind;                  // NOTE_*
  const Module *module;          // NOTE_MODULE: the module just registered
  uint32_t thread_id;            // NOTE_THREAD_*: the thread's system id
  const Breakpoint *breakpoint;  // NOTE_BREAKPOINT: a breakpoint that has just been bound
  const char *text;              // NOTE_LOG: a tracepoint's message, with its line end
};
typedef void (*NoteHook)(const RuntimeNote *note);
// Installs the hook (null: none). Without one, tracepoint messages go to standard output.
void tv_set_note_hook(NoteHook hook);

// Launch settings for the next tv_launch: the descriptors the target gets as
// its standard output and error (-1: ours), and its environment as a
// "NAME=value\0...\0\0" block (null: ours). The block must stay valid until tv_launch returns.
void tv_launch_output(int out_fd, int err_fd);
void tv_launch_environment(const char *block);
// The descriptor the next launched target gets as its standard input (-1: /dev/null).
void tv_launch_input(int fd);

// Appends a tracepoint message to out with each {expression} replaced by its
// value as print shows it ("{{" and "}}" are plain braces).
void tracepoint_text(const char *message, Buf *out);

// Holds a running target still (any thread): 1 when held (give it back with
// tv_release), 0 when there is no running target, -1 when the runtime refused.
int tv_hold(void);
void tv_release(void);
