// "display EXPR": expressions shown, numbered, after every stop banner;
// "undisplay N" and "info display".
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "eval/eval.h"
#include "support/support.h"

// Keeps numbered expressions in the order they were added and evaluates them afresh, in the frame
// cli_frame gives, each time values are shown. cmd_display stores the text and shows it at once,
// displays_show goes through the list, and cmd_info_display lists the texts without evaluating
// them. The list and its counter are statics shared by these functions.
struct Display {
  int number;
  std::string expr;
};
static std::vector<Display> g_displays;
// Goes up and is not set back, even when the list is emptied: with displays 1 and 2 deleted, the
// next is 3.
static int g_display_serial;

static void show_one(const Display &d, Buf *out) {
  buf_printf(out, "%d: %s = %s\n", d.number, d.expr.c_str(), tv_print(d.expr.c_str(), cli_frame()));
}

void displays_show(Buf *out) {
  for (const Display &d : g_displays) show_one(d, out);
}

void cmd_display(const char *arg, Buf *out) {
  while (*arg == ' ') arg++;
  if (!*arg) {
    displays_show(out);
    return;
  }
  g_displays.push_back({++g_display_serial, arg});
  show_one(g_displays.back(), out);
}

void cmd_undisplay(const char *arg, Buf *out) {
  int n = 0;
  while (*arg == ' ') arg++;
  if (!*arg) {
    g_displays.clear();
    buf_cat(out, "  Deleted all displays\n");
    return;
  }
  if (!read_int(arg, &n)) {
    buf_cat(out, "  undisplay: expected a display number\n");
    cli_error();
    return;
  }
  for (size_t i = 0; i < g_displays.size(); i++) {
    if (g_displays[i].number != n) continue;
    g_displays.erase(g_displays.begin() + (long)i);
    buf_printf(out, "  Deleted display %d\n", n);
    return;
  }
  buf_printf(out, "  No display %d\n", n);
  cli_error();
}

void cmd_info_display(const char *, Buf *out) {
  if (g_displays.empty()) {
    buf_cat(out, "  (no displays)\n");
    return;
  }
  for (const Display &d : g_displays) buf_printf(out, "  %d: %s\n", d.number, d.expr.c_str());
}
