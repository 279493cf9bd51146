// inspect.h - the stopped thread's captured frames, a frame's variables,
// and the replies of the stop banner, backtrace, frame selection and locals.
//
// Calls render/, modules/, metadata/ and support/. The frame table has no
// lock: it belongs to the runtime's callback thread while the target runs
// and to the command thread while it is stopped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "metadata/metadata.h"
#include "modules/modules.h"
#include "support/cordebug.h"
#include "support/support.h"

enum : int32_t { STOP_NONE = 0, STOP_BREAKPOINT, STOP_STEP, STOP_EXCEPTION, STOP_PAUSE, STOP_FINISHED, STOP_ERROR };
// RUN_UNTIL: "next" until a line past the start in the same frame, or a
// shallower frame, is reached (the jump back of a loop runs the loop out).
enum : int32_t { RUN_CONTINUE = 0, RUN_NEXT, RUN_STEP, RUN_FINISH, RUN_UNTIL };
// Exception breakpoints ("catch"), also the kind of an exception stop.
enum : int32_t { CATCH_UNHANDLED = 1, CATCH_THROW, CATCH_USER_UNHANDLED };

// Where an exception was thrown: the innermost frame of user code with a
// source line in the stack the exception captured.
struct ThrowSite {
  Module *module;
  uint32_t method_token;
  uint32_t il_offset;
  char display[256];   // "Type.Method"
  const char *file;    // the module's docs entry
  int32_t line;
};

// Units of an exception's message kept in a stop record; a longer message
// is kept cut, and its full length says so.
inline constexpr uint32_t STOP_MESSAGE_UNITS = 4096;

// The last stop, as fields: both front ends write their texts from them.
struct StopRecord {
  int32_t kind;             // STOP_*
  ICorDebugThread *thread;  // stopped thread (tracked), or null
  uint32_t thread_id;       // its system id, 0 when none
  int32_t thread_number;    // the debugger's number of the stopped thread, 0 when none
  char thread_name[128];    // its managed name where a reply shows it (a change of thread), else ""
  int32_t switched;         // 1: the previous stop was on another thread
  int32_t frame;            // the frame record the stop shows first (g_frames)
  uint64_t serial;          // counts stops and thread switches: a selection older than this is stale
  // STOP_BREAKPOINT: the ids of the breakpoints that made the stop (heap, kept for the run).
  int32_t *hit_ids;
  int32_t nhit_ids;
  int32_t hit_cap;
  int32_t in_handler;       // STOP_STEP: the step ended in an exception handler
  ICorDebugValue *retval;   // what the call stepped out of returned (tracked), or null
  // STOP_EXCEPTION: which catchpoint kind stopped (CATCH_*), the exception's
  // full type name, its message as the program holds it (UTF-16, not
  // escaped; cut at STOP_MESSAGE_UNITS, message_length the whole), and
  // where it was thrown when those frames are gone from the stack.
  int32_t catch_kind;
  char exception_type[512];
  int32_t has_message;      // 1: message holds it; 0: it has none; -1: no exception could be read
  WCHAR message[STOP_MESSAGE_UNITS];
  uint32_t message_units;
  uint32_t message_length;
  int32_t has_thrown_at;
  ThrowSite thrown_at;
};
extern StopRecord g_stop;   // written by the runtime's stop protocol; read here while the target is stopped

// The stop's reason as the banner says it ("Unhandled exception: T: m",
// "Stepped into exception handler"), appended to b; nothing for other stops.
void stop_reason_text(const StopRecord *s, Buf *b);
// What stopped at an exception of catch kind CATCH_*: "Unhandled exception", "Exception thrown", ...
const char *stop_catch_words(int32_t catch_kind);
// Appends the exception message of s as UTF-8, unescaped (unpaired surrogates as U+FFFD).
void stop_message_utf8(const StopRecord *s, Buf *b);
// Adds id to the hit breakpoints of s; false when memory was refused.
bool stop_add_hit(StopRecord *s, int32_t id);

// One captured managed frame, innermost first.
struct FrameInfo {
  ICorDebugFrame *frame;        // tracked
  ICorDebugILFrame *il_frame;   // tracked
  Module *module;               // null when the module is not registered
  uint32_t method_token;        // MethodDef token
  uint32_t il_offset;
  char name[256];               // see frame_name; "" until it is asked for
  int32_t named;                // 1 once name holds the frame's name
  char file[1024];              // source file, empty when none
  int32_t line;                 // 0 when none
  int32_t hidden;               // 1 when the covering point is hidden
  int32_t column;               // start column of that line's sequence point; 0 when none
};

// The whole stack is kept, however deep; the table grows and stays for the run.
extern FrameInfo *g_frames;
extern int g_nframes;
extern int *g_disp;               // records with a source file, innermost first
extern int g_ndisp;
// The records the stack commands number and show ("bt", "frame N", "up"):
// those with a source file, or every record in the full view. Owned, as the
// whole table, by the command thread while the target is stopped.
extern int *g_view;
extern int g_nview;
// Just my code (on by default): the view leaves out frames without source,
// which a backtrace shows as one "[External Code]" line per run of them.
// Off, every frame is numbered. The line front end's "set just-my-code".
extern bool g_just_my_code;
// Shows every frame of this stop's stack, or goes back to the setting
// ("bt -all"); the next stop starts from the setting again.
void frames_full_view(bool all);
// Forgets the captured stack (the target runs on).
void frames_clear(void);
// Makes room for n records in g_frames, g_disp and g_view; 0, or -1 when memory is refused.
int frames_reserve(int n);

// Captures the thread's managed frames into g_frames; returns g_nframes.
int frames_build(ICorDebugThread *t);
// The thread the frame table was captured from (null: none).
ICorDebugThread *frames_thread(void);
// The record a stop shows first: the innermost frame with source, else 0.
int frames_first_shown(void);
// The record of visible frame n (counted over g_view), or -1 when there is none.
int frames_shown_record(int n);
// Whether record is a frame of the table.
inline bool frames_valid(int record) { return record >= 0 && record < g_nframes; }
// After a function evaluation, which invalidates the frame interfaces
// captured before it: marks them to be taken again on next use. completed
// is 0 when the call did not return (timed out, cancelled): the thread may
// stand elsewhere, and the variables read before are read again too.
void frames_refresh(int completed);
// Before a function evaluation: the variables read in this stop are held
// (frame_vars_all, frame_args), so that they outlive the call.
void frames_before_call(void);
// The number of the frame table's capture: a new stop, another thread or a
// call that did not return gives a new one.
uint64_t frames_generation(void);
// Forgets the variables read in this stop (one was assigned to): the next
// read takes them from the frame again.
void frame_vars_forget(void);
// Whether v is a variable as held across calls (a handle): assigning to it
// would point the handle elsewhere, not the variable.
bool frame_var_is_held(ICorDebugValue *v);
// Takes the frame interfaces again if an evaluation invalidated them
// (keeping records and selection); returns f, a record of g_frames, at its
// possibly new place. Everything that calls a frame's interfaces goes through it.
const FrameInfo *frames_sync(const FrameInfo *f);
// Writes the C# name of a MethodDef row ("Box<T>.Add", "Program.Square",
// state machines as their method); returns the length.
int method_display(Module *m, uint32_t method_row, char *out, size_t size);
// "Type.Method" of a captured frame with its generic arguments, or
// "<unknown>"; read from the runtime when first asked for, since a stop
// shows one frame's name and most stacks are deep.
const char *frame_name(const FrameInfo *f);
// The same for a frame, whose generic arguments are known ("Box<Person>.Add");
// il may be null. Both front ends show frames by this name.
int frame_csharp_name(ICorDebugILFrame *il, Module *m, uint32_t method_row, char *out, size_t size);
// The runtime type a generic parameter of frame f's method or its type
// stands for there (T of Repo<T>.Add in Repo<string>: string), tracked; null
// when it has no parameter of that name.
ICorDebugType *frame_type_param(const FrameInfo *f, const char *name);
// Source line of an IL offset (0 when none); *file gets the module's own docs entry.
int frame_line_for(Module *m, uint32_t method_row, uint32_t il_offset, int *hidden, const char **file);
// The visible sequence point that gives an IL offset its position (hidden
// ones walked back from; *hidden 1 then), owned by the module; null when none.
const SeqPoint *frame_point_for(Module *m, uint32_t method_row, uint32_t il_offset, int *hidden);
// Fills site for the exception object exc; 1 when found, else 0.
int exception_throw_site(ICorDebugValue *exc, ThrowSite *site);
// The thread whose exception $exception names while an exception event is
// being decided (before its stop is recorded), else null.
extern ICorDebugThread *g_exc_thread;
// The exception of an exception stop or event (tracked), or null.
ICorDebugValue *tv_current_exception(void);

// The async chain (asyncchain.cpp): the methods awaiting an async method,
// which no stack holds once it was resumed after an await.
struct AwaitingMethod {
  ICorDebugValue *machine;  // its state machine (tracked)
  CORDB_ADDRESS identity;   // where the machine is (an object, or a struct in its box)
  int32_t state;            // the machine's state: the await it waits at (>= 0), -1 running, -2 done
  char display[256];        // "Program.Main"
  char file[1024];          // where it waits: the await it is suspended at ("" when unknown)
  int32_t line;
};
// Field of o by its name as compiled ("<>t__builder"), or null.
ICorDebugValue *raw_field(ICorDebugValue *o, const char *name);
// The state machine awaiting the task of the async method whose state
// machine is machine, or null; *awaited is 0 while nothing waits for the task.
ICorDebugValue *awaiting_machine(ICorDebugValue *machine, int *awaited);
// MethodDef row named name among the methods of TypeDef type_row, or 0.
uint32_t method_of_type(const MdFile *md, uint32_t type_row, const char *name);
// Fills out for the state machine machine (its method, where it waits);
// false when it is no state machine with metadata.
bool async_machine_place(ICorDebugValue *machine, AwaitingMethod *out);
// The chain of methods awaiting machine, innermost first; returns how many.
int async_awaiters(ICorDebugValue *machine, AwaitingMethod *out, int cap);
// The record of the stop's outermost frame with source when it is an async
// method resumed after an await (only external code calls it), else -1.
int async_resumed_frame(void);
// The methods awaiting the captured stack's async method resumed after an
// await, innermost first; how many (0 when there is none).
int async_chain(AwaitingMethod *chain, int cap);
// "  awaited by M() at file:line" lines for that chain, appended to b.
void async_chain_text(Buf *b);

// One variable of a frame.
struct FrameVar {
  char name[96];
  ICorDebugValue *value;       // tracked, never null in a filled entry
  const uint8_t *tuple_names;  // the symbols' tuple element names of a local (into the image), or null
  uint32_t tuple_names_len;
};
inline constexpr int MAX_FRAME_VARS = 128;

// State of var_field_cb: the array being filled, entries filled, capacity,
// and whether the array grows (kel_realloc) instead of stopping at cap.
struct VarWalk {
  FrameVar *vars;
  int count;
  int cap;
  bool grows;
};

// Fills vars with the frame's this, parameters and locals in scope; returns the count.
int frame_vars(const FrameInfo *f, FrameVar *vars, int cap);
// All of them, however many: an array the caller kel_frees (null when there are none).
FrameVar *frame_vars_all(const FrameInfo *f, int *count);
// The frame's parameters under their source names, without this (an async or
// iterator method's from its state machine); kel_free by the caller.
FrameVar *frame_args(const FrameInfo *f, int *count);
// Appends the instance fields of the object v as variables after count entries; returns the new count.
int fields_as_vars(ICorDebugValue *v, FrameVar *vars, int cap, int count);
// FieldVisitor turning one field of a state machine or closure into a variable.
int var_field_cb(void *state, const char *name, ICorDebugValue *value);
// The replies below name the frame record they show (a record of g_frames;
// the line front end passes its selection).

// Reply of "locals" for frame record frame, in g_out.
const char *tv_locals(int frame);
// Only the arguments (this included) or only the locals of frame record frame, in g_out.
enum : int32_t { VARS_ARGS = 1, VARS_LOCALS = 2 };
const char *tv_frame_vars_of(int32_t which, int frame);

// Stop banner with the source listing of frame record frame, in g_out.
const char *tv_banner(int frame);
// The banner of a stop just reported: "[Switching to thread N (name)]" when
// the thread changed, tv_banner, then what a stepped-out call returned
// ("Value returned: 25"); in g_out.
const char *tv_stop_banner(int frame);
// Appends the base name and the five lines around line of path to b.
void source_context(const char *path, int line, Buf *b);
// Appends lines first..last of path (those that exist) as the banner shows
// them, with the marker on line mark (0: none).
void source_lines(const char *path, int first, int last, int mark, Buf *b);
// One line per visible frame with its arguments, in g_out; a long stack shows
// its innermost and outermost frames and the selected record, and counts the others.
const char *tv_backtrace(int selected);
// The same with the locals of each frame (full), and only the innermost
// limit frames (limit > 0) or the outermost -limit (limit < 0).
const char *tv_backtrace_opts(int full, int limit, int selected);
