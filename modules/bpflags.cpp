// What a breakpoint does when crossed: disabled ones never stop, an ignore
// count passes over that many crossings, a temporary one is deleted after
// its first stop.
#include <cstring>

#include "modules/modules.h"
#include "support/support.h"

static bool valid(int n) { return n >= 1 && n <= g_nbps; }

int tv_bp_enable(int n, bool on) {
  if (!valid(n)) return -1;
  g_bps[n - 1].disabled = on ? 0 : 1;
  return 0;
}

int tv_bp_ignore(int n, int count) {
  if (!valid(n)) return -1;
  g_bps[n - 1].ignore = count < 0 ? 0 : count;
  return 0;
}

int tv_bp_make_temporary(int n) {
  if (!valid(n)) return -1;
  g_bps[n - 1].temporary = 1;
  return 0;
}

bool bp_crossing_stops(Breakpoint *bp) {
  if (bp->disabled) return false;
  if (bp->ignore > 0) {
    bp->ignore--;
    return false;
  }
  if (bp->temporary == 1) bp->temporary = 2;
  return true;
}

int tv_bp_sweep_spent(void) {
  int removed = 0;
  for (int n = g_nbps; n >= 1; n--)
    if (g_bps[n - 1].temporary == 2 && tv_bp_delete(n) == 0) removed++;
  return removed;
}

void bp_flags_text(const Breakpoint *bp, Buf *out) {
  if (bp->disabled) buf_cat(out, "  (disabled)");
  if (bp->temporary) buf_cat(out, "  (temporary)");
  if (bp->ignore > 0) buf_printf(out, "  (ignore next %d)", bp->ignore);
}
