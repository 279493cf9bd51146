// Breakpoint commands beyond break/delete/condition: tbreak, until and
// advance, clear, disable/enable, ignore.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "inspect/inspect.h"
#include "modules/modules.h"
#include "runtime/runtime.h"
#include "support/support.h"

// Turns breakpoint commands into calls on the runtime's tv_bp functions and lookups in its table
// g_bps, where breakpoint n sits at index n - 1. Handlers check their argument before they change
// anything, write the reply to out, and flag a failure through cli_error, directly or by way of
// no_breakpoint, which makes cli_exec_into return false. Because a number is a position in the
// table, code that deletes entries or lets the program run must not count on old numbers staying
// valid.
void cmd_tbreak(const char *arg, Buf *out) {
  int n = add_spec(arg, "tbreak", out);
  if (n <= 0) {
    cli_error();
    return;
  }
  tv_bp_make_temporary(n);
  buf_printf(out, "  Temporary breakpoint %d at %s\n", n, tv_bp_describe(n));
}

// until/advance LOCATION: run until the location is reached once (or
// anything else stops the program first), through a breakpoint of its own.
void cmd_until(const char *arg, Buf *out) {
  while (*arg == ' ') arg++;
  // Bare: the runtime's RUN_UNTIL, and only its last stop is shown.
  if (!*arg) {
    // Tests the innermost frame, not the one the user has selected, since that is where the
    // program would step on.
    if (g_nframes == 0 || !g_frames[0].file[0]) {
      buf_cat(out, "  until: no source line here; use until FILE:LINE\n");
      cli_error();
      return;
    }
    cli_run(RUN_UNTIL, out);
    return;
  }
  // Collects what add_spec says, which is shown only when it fails; the breakpoint is an internal
  // one the user need not hear of.
  Buf said{};
  buf_init(&said);
  int n = add_spec(arg, "until", &said);
  if (n <= 0) {
    buf_cat(out, said.data);
    buf_free(&said);
    cli_error();
    return;
  }
  buf_free(&said);
  // The id is kept because the number may no longer fit after the run.
  int32_t id = g_bps[n - 1].id;
  cli_run(RUN_CONTINUE, out);
  // Reached after any kind of stop, so the breakpoint goes even if something else stopped the
  // program. No positive number means it is already gone.
  int now = bp_number_of_id(id);
  if (now > 0) tv_bp_delete(now);
}

// "clear FILE:LINE" (or the current line): deletes every breakpoint there.
void cmd_clear(const char *arg, Buf *out) {
  while (*arg == ' ') arg++;
  std::string file;
  int line = 0;
  const char *colon = strrchr(arg, ':');
  if (*arg && colon && read_int(colon + 1, &line)) {
    file = place_unescape(std::string(arg, (size_t)(colon - arg)).c_str());
  } else if (!*arg && frames_valid(cli_frame()) && g_frames[cli_frame()].file[0]) {
    file = g_frames[cli_frame()].file;
    line = g_frames[cli_frame()].line;
  } else {
    buf_cat(out, "  clear: expected FILE:LINE\n");
    cli_error();
    return;
  }
  std::string deleted;
  int count = 0;
  // Goes from the highest number down, so a deletion does not disturb the numbers still to be
  // visited. Prepending each one restores rising order: deleting 5 and then 2 gives " 2 5".
  for (int n = g_nbps; n >= 1; n--) {
    const Breakpoint &bp = g_bps[n - 1];
    // Scored both ways round, as either the typed path or the breakpoint's may be the shorter one.
    // A method breakpoint has no line of its own to compare and can match only by its locations
    // below.
    bool here = !bp.method[0] && (path_score(bp.file, file.c_str()) > 0 || path_score(file.c_str(), bp.file) > 0) &&
                bp.line == line;
    for (int l = 0; !here && l < bp.nlocs; l++)
      here = bp.locs[l].line == line && path_score(file.c_str(), bp_location_file(&bp.locs[l])) > 0;
    if (!here) continue;
    // A breakpoint that could not be deleted is neither counted nor listed.
    if (tv_bp_delete(n) != 0) continue;
    deleted = " " + std::to_string(n) + deleted;
    count++;
  }
  if (count == 0) {
    buf_printf(out, "  No breakpoint at %s:%d\n", file.c_str(), line);
    cli_error();
    return;
  }
  buf_printf(out, "  Deleted breakpoint%s%s\n", count > 1 ? "s" : "", deleted.c_str());
}

// "disable [N...]" and "enable [N...]": every breakpoint when no number is given.
static void set_enabled(const char *arg, bool on, Buf *out) {
  const char *verb = on ? "Enabled" : "Disabled";
  while (*arg == ' ') arg++;
  if (!*arg) {
    for (int n = 1; n <= g_nbps; n++) tv_bp_enable(n, on);
    if (g_nbps == 0) buf_cat(out, "  (no breakpoints)\n");
    else buf_printf(out, "  %s all breakpoints\n", verb);
    return;
  }
  // Every word is read before any breakpoint changes: a bad one changes nothing.
  std::vector<int> numbers;
  for (const char *p = arg; *p;) {
    int len = 0;
    while (p[len] && p[len] != ' ') len++;
    std::string word(p, (size_t)len);
    int n = 0;
    if (!read_int(word.c_str(), &n)) {
      buf_printf(out, "  %s: expected breakpoint numbers\n", on ? "enable" : "disable");
      cli_error();
      return;
    }
    numbers.push_back(n);
    p += len;
    while (*p == ' ') p++;
  }
  // An unknown number does not stop the others: in "enable 1 99 2" without a breakpoint 99, both 1
  // and 2 are still enabled.
  for (int n : numbers) {
    if (tv_bp_enable(n, on) == 0) buf_printf(out, "  %s breakpoint %d\n", verb, n);
    else no_breakpoint(n, out);
  }
}

void cmd_disable(const char *arg, Buf *out) { set_enabled(arg, false, out); }
void cmd_enable(const char *arg, Buf *out) { set_enabled(arg, true, out); }

void cmd_ignore(const char *arg, Buf *out) {
  while (*arg == ' ') arg++;
  const char *blank = strchr(arg, ' ');
  int n = 0, count = 0;
  std::string first = blank ? std::string(arg, (size_t)(blank - arg)) : std::string(arg);
  // The test for a missing blank must come first, as the count is read from there. A count of 0 is
  // valid and makes the next crossing stop.
  if (!blank || !read_int(first.c_str(), &n) || !read_int(blank, &count) || count < 0) {
    buf_cat(out, "  ignore: expected a breakpoint number and a count\n");
    cli_error();
    return;
  }
  if (tv_bp_ignore(n, count) != 0) {
    no_breakpoint(n, out);
    return;
  }
  if (count == 0) buf_printf(out, "  Will stop next time breakpoint %d is reached\n", n);
  else buf_printf(out, "  Will ignore next %d crossing%s of breakpoint %d\n", count, count == 1 ? "" : "s", n);
}
