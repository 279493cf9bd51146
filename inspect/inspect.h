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
enum : int32_t { RUN_CONTINUE = 0, RUN_NEXT, RUN_STEP, RUN_FINISH };

// The last stop.
struct StopRecord {
  int32_t kind;             // STOP_*
  ICorDebugThread *thread;  // stopped thread (tracked), or null
  char reason[512];         // "Unhandled exception: ..." for STOP_EXCEPTION
  int32_t said;             // 1: the reason is said above the banner whatever the kind
  ICorDebugValue *retval;   // what the call stepped out of returned (tracked), or null
  int32_t thread_number;    // the debugger's number of the stopped thread, 0 when none
  char thread_name[128];    // its managed name, "" when it has none
  int32_t switched;         // 1: the previous stop was on another thread
};
extern StopRecord g_stop;   // written by the runtime's stop protocol; read here while the target is stopped

// One captured managed frame, innermost first.
struct FrameInfo {
  ICorDebugFrame *frame;        // tracked
  ICorDebugILFrame *il_frame;   // tracked
  Module *module;               // null when the module is not registered
  uint32_t method_token;        // MethodDef token
  uint32_t il_offset;
  char display[256];            // "Type.Method", or "<unknown>"
  char file[1024];              // source file, empty when none
  int32_t line;                 // 0 when none
  int32_t hidden;               // 1 when the covering point is hidden
  int32_t column;               // start column of that line's sequence point; 0 when none
};

// The whole stack is kept, however deep; the table grows and stays for the run.
extern FrameInfo *g_frames;
extern int g_nframes;
extern int g_sel;                 // selected record; valid when 0 <= g_sel < g_nframes
extern int *g_disp;               // records with a source file, innermost first
extern int g_ndisp;
// Makes room for n records in g_frames and g_disp; 0, or -1 when memory is refused.
int frames_reserve(int n);

// Captures the thread's managed frames into g_frames; returns g_nframes.
int frames_build(ICorDebugThread *t);
// After a function evaluation, which invalidates the frame interfaces
// captured before it: marks them to be taken again on next use.
void frames_refresh(void);
// Takes the frame interfaces again if an evaluation invalidated them
// (keeping records and selection); returns f, a record of g_frames, at its
// possibly new place. Everything that calls a frame's interfaces goes through it.
const FrameInfo *frames_sync(const FrameInfo *f);
// Writes the C# name of a MethodDef row ("Box<T>.Add", "Program.Square",
// state machines as their method); returns the length.
int method_display(Module *m, uint32_t method_row, char *out, size_t size);
// The same for a frame, whose generic arguments are known ("Box<Person>.Add");
// il may be null. Both front ends show frames by this name.
int frame_csharp_name(ICorDebugILFrame *il, Module *m, uint32_t method_row, char *out, size_t size);
// Source line of an IL offset (0 when none); *file gets the module's own docs entry.
int frame_line_for(Module *m, uint32_t method_row, uint32_t il_offset, int *hidden, const char **file);
// The visible sequence point that gives an IL offset its position (hidden
// ones walked back from; *hidden 1 then), owned by the module; null when none.
const SeqPoint *frame_point_for(Module *m, uint32_t method_row, uint32_t il_offset, int *hidden);
// The part of path after its last '/', pointing into path.
const char *base_name(const char *path);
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
// Fills site for the exception object exc; 1 when found, else 0.
int exception_throw_site(ICorDebugValue *exc, ThrowSite *site);
// The thread whose exception $exception names while an exception event is
// being decided (before its stop is recorded), else null.
extern ICorDebugThread *g_exc_thread;
// The exception of an exception stop or event (tracked), or null.
ICorDebugValue *tv_current_exception(void);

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
// Reply of "locals" for the selected frame, in g_out.
const char *tv_locals(void);
// Only the arguments (this included) or only the locals of the selected frame, in g_out.
enum : int32_t { VARS_ARGS = 1, VARS_LOCALS = 2 };
const char *tv_frame_vars_of(int32_t which);

// Stop banner with the source listing, in g_out.
const char *tv_banner(void);
// The banner of a stop just reported: "[Switching to thread N (name)]" when
// the thread changed, tv_banner, then what a stepped-out call returned
// ("Value returned: 25"); in g_out.
const char *tv_stop_banner(void);
// Appends the base name and the five lines around line of path to b.
void source_context(const char *path, int line, Buf *b);
// Appends lines first..last of path (those that exist) as the banner shows
// them, with the marker on line mark (0: none).
void source_lines(const char *path, int first, int last, int mark, Buf *b);
// Selects visible frame n and returns its banner, or "no such frame"; in g_out.
const char *tv_frame(int n);
// One line per visible frame with its arguments, in g_out; a long stack shows
// its innermost and outermost frames and the selected one, and counts the others.
const char *tv_backtrace(void);
// The same with the locals of each frame (full), and only the innermost
// limit frames (limit > 0) or the outermost -limit (limit < 0).
const char *tv_backtrace_opts(int full, int limit);
