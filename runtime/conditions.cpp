// conditions.cpp - breakpoint conditions: decided in the callback where
// they can be, else left to the thread that owns commands (a condition
// that calls code in the target cannot run inside a callback).
#include <cstdio>

#include "eval/eval.h"
#include "modules/modules.h"
#include "render/render.h"
#include "runtime/runtime.h"
#include "runtime/runtime_internal.h"
#include "support/support.h"

// The conditions of one stop that wait for the command thread: those of
// breakpoints at a breakpoint event, those of catchpoints at an exception
// event (a stop is never both). Past the room, a condition is decided in
// the callback as far as it can be (an error there stops).
static constexpr int MAX_LATER = MAX_DEFERRED;
static Deferred g_later[MAX_LATER];
static int g_nlater;
static bool g_later_only;  // nothing but such conditions made the stop

bool later_room(void) { return g_nlater < MAX_LATER; }

void later_add(int bp_index) {
  if (g_nlater < MAX_LATER) g_later[g_nlater++] = Deferred{bp_index, 0, -1};
}

void later_add_catch(int number, int kind, int at) {
  if (g_nlater < MAX_LATER) g_later[g_nlater++] = Deferred{number, kind, at};
}

int later_count(void) { return g_nlater; }

const Deferred *later_entry(int k) { return k >= 0 && k < g_nlater ? &g_later[k] : nullptr; }

void later_only_set(bool only) { g_later_only = only; }

void later_clear(void) { g_nlater = 0; }

// Decides the conditions left to the command thread: true when the stop
// stands, false when every one of them is false and the target goes on.
bool later_decide(void) {
  bool stops = !g_later_only;
  for (int k = 0; k < g_nlater; k++) {
    if (g_later[k].id >= g_nbps) continue;
    Breakpoint *bp = &g_bps[g_later[k].id];
    if (!cond_true(bp->cond)) continue;
    bp->hits++;
    if (!bp_hit_stops(bp) || !bp_crossing_stops(bp)) continue;
    if (bp->log[0]) {
      tracepoint_hit(bp);
    } else {
      stops = true;
      stop_add_hit(&g_stop, bp->id);
    }
  }
  g_nlater = 0;
  return stops;
}

int cond_check(const char *cond, bool may_defer) {
  if (!cond || !*cond) return COND_TRUE;
  Buf out{};
  buf_init(&out);
  int truth = 0;
  int holds;
  fe_take_deferred();
  if (eval_expr(cond, frames_first_shown(), &out, &truth) < 0) {
    if (fe_take_deferred() && may_defer) {
      holds = COND_LATER;
    } else {
      fprintf(stderr, "[tavrin] breakpoint condition '%s': %s (stopping)\n", esc(cond), esc(out.data));
      holds = COND_TRUE;
    }
  } else {
    holds = truth != 0 ? COND_TRUE : COND_FALSE;
  }
  buf_free(&out);
  return holds;
}

bool cond_true(const char *cond) { return cond_check(cond, false) != COND_FALSE; }


