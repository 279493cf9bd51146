// runtime_internal.h - what the files of runtime/ share among themselves:
// the hand-over between the callback handlers and the stop protocol.
#pragma once

#include "runtime/runtime.h"

// --- stop.cpp: the stop protocol ------------------------------------------------

// Answers an event by letting the target go on (counted in g_event_count).
HRESULT event_continue(ICorDebugController *c);
// The same for a handler that decided not to stop: what it captured goes first.
HRESULT event_pass(ICorDebugController *c);
// The next stop continues the async method being stepped: a change of thread
// there is what the user asked to follow, not a surprise to announce.
void stop_same_flow(void);
// The exit-process event: a stop being served stays recorded, a wait ends.
void stop_exit_seen(void);

// --- detach.cpp -------------------------------------------------------------------

// 1 while a detach is under way: every handler answers its event at once,
// without acting on it (no stop, no step, no module registered).
extern volatile int g_detaching;

// --- resumer.cpp -----------------------------------------------------------------

// Continues the process on the resumer thread and waits for it, or until the
// target is known to be gone (S_OK then).
HRESULT resumer_continue(void);

// What a process is doing, from /proc: "state S, 6 threads, the main thread
// waiting in futex_wait" (stop.cpp).
void process_describe(uint32_t pid, Buf *out);
// The state letter of process pid in /proc ('T': stopped by a signal), or '?'.
char process_state(uint32_t pid);

// --- conditions.cpp: conditions left to the owner of commands ------------------------

// Conditions that call code in the target are decided once the target is
// stopped, on the thread that owns commands; the callback thread notes the
// breakpoints (table positions) or catchpoints they belong to, in one queue.
struct Deferred {
  int32_t id;    // a breakpoint's table position, or a catchpoint's number
  int32_t kind;  // 0 for a breakpoint, else the CATCH_* the stop would report
  int32_t at;    // the frame a catchpoint's stop shows, -1 for the first shown
};
inline constexpr int MAX_DEFERRED = 16;  // per stop
bool later_room(void);                // another one can be noted
void later_add(int bp_index);
void later_add_catch(int number, int kind, int at);
int later_count(void);
const Deferred *later_entry(int k);   // entry k, or null
// Whether nothing but such conditions made the stop.
void later_only_set(bool only);
// Decides them: true when the stop stands, false when every one of them is
// false and the target goes on. Empties the list.
bool later_decide(void);
void later_clear(void);

// --- tracepoints.cpp ---------------------------------------------------------------

// A tracepoint's hit: its message to the front end (or standard output).
void tracepoint_hit(const Breakpoint *bp);

// --- callbacks.cpp -----------------------------------------------------------------

void runtime_note(const RuntimeNote &n);  // to the front end's hook, when one is set
bool runtime_note_hooked(void);
// Forgets where the last step stopped (a pause or another stop came first).
void dedupe_disarm(void);
