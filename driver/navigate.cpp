// Moving about the stopped program: up/down the stack, the arguments and
// locals apart, the threads and switching between them, and listing source.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "inspect/inspect.h"
#include "modules/modules.h"
#include "runtime/runtime.h"
#include "support/support.h"

// The selection, and the stop it was made at.
static struct {
  // An index into g_frames, the full record list, rather than the number the user types; g_view
  // holds such indexes for the frames on show.
  int32_t frame;
  // Differs from g_stop.serial once another stop has come, which makes the frame above stale.
  uint64_t serial;
} g_selection;

// The selection is renewed lazily: the first call after a new stop sees the serials differ and
// takes that stop's own frame. Readers go through here instead of g_selection.frame, which may
// still belong to an earlier stop.
int cli_frame(void) {
  if (g_selection.serial != g_stop.serial) {
    g_selection.serial = g_stop.serial;
    g_selection.frame = g_stop.frame;
  }
  return g_selection.frame;
}

// Takes the frame number as shown and turns it into a record index first. A number with no record
// leaves the selection as it was.
const char *cli_select_frame(int n) {
  int record = frames_shown_record(n);
  if (record < 0) {
    reply_begin();
    buf_cat(&g_out, "no such frame");
    return g_out.data;
  }
  // Called for its side effect: it brings the serial up to this stop. Without it the next
  // cli_frame() would find the old serial and replace the frame chosen here with g_stop.frame.
  cli_frame();
  g_selection.frame = record;
  return tv_banner(record);
}

// Index of the selected frame among the visible ones, -1 when none is.
static int selected_visible(void) {
  // The selection is a record index while "up" and "down" count shown frames, so the position is
  // found by searching the view. A selected frame that the view leaves out gives -1.
  int sel = cli_frame();
  for (int i = 0; i < g_nview; i++)
    if (g_view[i] == sel) return i;
  return -1;
}

// Shared by "up" (direction 1) and "down" (-1); higher positions are the outer frames. With no
// argument the count stays 1, and a negative count reverses the move.
static void move_frames(const char *arg, int direction, Buf *out) {
  int count = 1;
  if (*arg && !read_int(arg, &count)) {
    buf_printf(out, "  %s: expected a number of frames\n", direction > 0 ? "up" : "down");
    cli_error();
    return;
  }
  int at = selected_visible();
  if (g_nview == 0 || at < 0) {
    buf_cat(out, "  (no frames)\n");
    cli_error();
    return;
  }
  int to = at + direction * count;
  // A move past either end stops at the last frame there: from position 1 of 4 frames, "up 5" aims
  // at 6 and lands on 3.
  if (to >= g_nview) to = g_nview - 1;
  if (to < 0) to = 0;
  // Only a move that was asked for and got nowhere is an error; "up 0" passes and shows the
  // selected frame again. The sign of the product picks the message, so "up -1" at position 0
  // reports the innermost frame.
  if (to == at && count != 0) {
    buf_cat(out, direction * count > 0 ? "  Initial frame selected; you cannot go up.\n"
                                       : "  Bottom (innermost) frame selected; you cannot go down.\n");
    cli_error();
    return;
  }
  buf_cat(out, cli_select_frame(to));
}

void cmd_set_just_my_code(const char *arg, Buf *out) {
  while (*arg == ' ') arg++;
  if (strcmp(arg, "on") != 0 && strcmp(arg, "off") != 0) {
    buf_cat(out, "  usage: set just-my-code on|off\n");
    cli_error();
    return;
  }
  // The second letter tells "on" from "off"; this relies on the check above having let only those
  // two words through.
  g_just_my_code = arg[1] == 'n';
  // The stack of this stop is shown the new way at once.
  frames_full_view(false);
  buf_printf(out, "  Just my code %s\n", arg);
}

void cmd_show_just_my_code(const char *, Buf *out) {
  buf_printf(out, "  Just my code is %s.\n", g_just_my_code ? "on" : "off");
}

void cmd_up(const char *arg, Buf *out) { move_frames(arg, 1, out); }
void cmd_down(const char *arg, Buf *out) { move_frames(arg, -1, out); }
void cmd_info_args(const char *, Buf *out) { buf_cat(out, tv_frame_vars_of(VARS_ARGS, cli_frame())); }
void cmd_info_locals(const char *, Buf *out) { buf_cat(out, tv_frame_vars_of(VARS_LOCALS, cli_frame())); }

void cmd_info_threads(const char *, Buf *out) {
  int n = 0;
  // Threads are asked for only when the stop has a thread; otherwise n stays 0 and the reply is
  // "(no threads)".
  ThreadEntry *threads = g_stop.thread ? tv_threads(&n) : nullptr;
  if (n == 0) {
    buf_cat(out, "  (no threads)\n");
    kel_free(threads);
    return;
  }
  for (int i = 0; i < n; i++) {
    const ThreadEntry &t = threads[i];
    buf_printf(out, "%c %d  Thread %u", t.current ? '*' : ' ', t.number, (unsigned)t.os_id);
    if (t.name[0]) buf_printf(out, " \"%s\"", esc(t.name));
    // Three cases, from most to least known: a frame with source, a frame with a name only, and a
    // thread with no managed frame.
    if (t.file[0]) buf_printf(out, "  %s() at %s:%d", esc(t.frame), esc(t.file), t.line);
    else if (t.frame[0]) buf_printf(out, "  %s()", esc(t.frame));
    else buf_cat(out, "  (no managed frame)");
    buf_cat(out, "\n");
  }
  kel_free(threads);
}

static void awaiting_line(const AwaitingMethod &m, const char *lead, Buf *out) {
  buf_printf(out, "%s%s()", lead, esc(m.display));
  if (m.file[0]) buf_printf(out, " at %s:%d", esc(m.file), m.line);
  buf_cat(out, "\n");
}

// "info tasks": every async method waiting at an await, innermost first,
// with the methods awaiting it.
void cmd_info_tasks(const char *, Buf *out) {
  WaitingTask *tasks = nullptr;
  // A negative count means the heap could not be read, which is an error, while 0 is a normal
  // answer. The loop below runs for neither.
  int n = g_stop.thread ? tv_waiting_tasks(&tasks) : 0;
  if (n < 0) {
    buf_cat(out, "  The program's heap cannot be read at this stop.\n");
    cli_error();
  } else if (n == 0) {
    buf_cat(out, "  No async method is waiting.\n");
  }
  for (int i = 0; i < n; i++) {
    char lead[32];
    snprintf(lead, sizeof lead, "  %d  ", i + 1);
    awaiting_line(tasks[i].where, lead, out);
    for (int k = 0; k < tasks[i].nchain; k++) awaiting_line(tasks[i].chain[k], "       awaited by ", out);
  }
  kel_free(tasks);
}

void cmd_thread(const char *arg, Buf *out) {
  int number = 0;
  while (*arg == ' ') arg++;
  // With no argument the current thread is named, its name read anew into g_stop first. Without a
  // stopped thread an empty argument goes on to read_int, which rejects it, so the usage error is
  // printed.
  if (!*arg && g_stop.thread) {
    thread_name(g_stop.thread, g_stop.thread_name, sizeof g_stop.thread_name);
    buf_printf(out, "[Current thread is %d", g_stop.thread_number);
    if (g_stop.thread_name[0]) buf_printf(out, " (%s)", esc(g_stop.thread_name));
    buf_cat(out, "]\n");
    return;
  }
  if (!read_int(arg, &number)) {
    buf_cat(out, "  thread: expected a thread number (see \"info threads\")\n");
    cli_error();
    return;
  }
  int n = 0;
  ThreadEntry *threads = g_stop.thread ? tv_threads(&n) : nullptr;
  // Points into the threads array, so the array is freed only after the last use of chosen.
  const ThreadEntry *chosen = nullptr;
  for (int i = 0; i < n; i++)
    if (threads[i].number == number) chosen = &threads[i];
  if (!chosen) {
    buf_printf(out, "  No thread %d\n", number);
    cli_error();
  } else {
    tv_select_thread(chosen->thread);
    buf_printf(out, "[Switching to thread %d", number);
    if (chosen->name[0]) buf_printf(out, " (%s)", chosen->name);
    buf_cat(out, "]\n");
    buf_cat(out, tv_banner(cli_frame()));
  }
  kel_free(threads);
}

// --- list ---------------------------------------------------------------------

static constexpr int LIST_LINES = 10;
static std::string g_list_path;   // the file last listed
static int g_list_next;           // the first line "list" shows next
static std::string g_list_origin; // the place listed around; another stop starts over

// The selected frame as "file:line", or "" when it has no source. cmd_list compares it with
// g_list_origin, so moving to a frame at another line also starts the listing over.
static std::string current_place(void) {
  int sel = cli_frame();
  if (!frames_valid(sel) || !g_frames[sel].file[0]) return "";
  return std::string(g_frames[sel].file) + ":" + std::to_string(g_frames[sel].line);
}

// The source path of a loaded module's document that file names best, or "".
static std::string find_document(const char *file) {
  std::string best;
  // Starting from 0 with a strict comparison, a document that scores 0 never matches, and among
  // equal scores the first one found stays.
  int best_score = 0;
  std::lock_guard<std::mutex> lock(g_modmu);
  for (int i = 0; i < g_nmods; i++) {
    Module *m = g_mods[i];
    if (!m->has_source || !mod_pdb(m)) continue;
    // Document numbers start at 1, and an entry may be null.
    for (int d = 1; d <= m->ndocs; d++) {
      int score = m->docs[d] ? path_score(file, m->docs[d]) : 0;
      if (score > best_score) {
        best_score = score;
        best = m->docs[d];
      }
    }
  }
  return best;
}

// Lists LIST_LINES lines from first; asked (when not -1) is the line the
// user named, which must exist.
static void list_from(const std::string &path, int first, Buf *out, int asked = -1) {
  const SourceText *t = src_text(path.c_str());
  if (!t) {
    buf_printf(out, "  Cannot read %s\n", path.c_str());
    cli_error();
    return;
  }
  if (first < 1) first = 1;
  // The line the user named is checked instead of the window's start, which lies before it. In a
  // file of 100 lines, "list 102" gives first 98, which exists, yet 102 must be refused.
  int wanted = asked != -1 ? asked : first;
  if (wanted < 1 || wanted > t->nlines) {
    buf_printf(out, "  Line number %d out of range; \"%s\" has %d lines.\n", wanted,
               base_name(path.c_str()), t->nlines);
    cli_error();
    return;
  }
  // 0 marks no line; a line is marked only when the listed file is the selected frame's own.
  int mark = 0;
  if (frames_valid(cli_frame()) && path == g_frames[cli_frame()].file) mark = g_frames[cli_frame()].line;
  buf_printf(out, "%s\n", esc(base_name(path.c_str())));
  source_lines(path.c_str(), first, first + LIST_LINES - 1, mark, out);
  // Remembered only after a successful listing, so one that runs past the end leaves the position
  // alone and a repeated "list" gives the same message.
  g_list_path = path;
  g_list_next = first + LIST_LINES;
}

// The file and line a method name starts at, from its first sequence point.
static bool method_start(const char *name, std::string *path, int *line) {
  // The lock covers the walk over the modules and their documents; the path is copied out before
  // it is released.
  std::lock_guard<std::mutex> lock(g_modmu);
  for (int i = 0; i < g_nmods; i++) {
    Module *m = g_mods[i];
    if (!m->has_source) continue;
    uint32_t row = 0;
    // One row per module is enough: the first match stands for the name, and a match without a
    // usable sequence point passes the search to the next module.
    if (method_rows(m, name, &row, 1) < 1) continue;
    int n = 0;
    const SeqPoint *p = mod_seqpoints(m, row, &n);
    for (int k = 0; p && k < n; k++) {
      if (p[k].hidden || p[k].document < 1 || (int)p[k].document > m->ndocs) continue;
      *path = m->docs[p[k].document];
      *line = p[k].start_line;
      return true;
    }
  }
  return false;
}

// Tries the forms in turn: nothing, a line number, FILE:LINE, then a method name. Text after a
// colon that is no number falls through to the method name.
void cmd_list(const char *arg, Buf *out) {
  while (*arg == ' ') arg++;
  std::string here = current_place();
  if (!*arg) {
    if (!g_list_path.empty() && g_list_origin == here) {
      list_from(g_list_path, g_list_next, out);
      return;
    }
    if (here.empty()) {
      buf_cat(out, "  No source to list here\n");
      cli_error();
      return;
    }
    g_list_origin = here;
    list_from(g_frames[cli_frame()].file, g_frames[cli_frame()].line - LIST_LINES / 2 + 1, out);
    return;
  }
  // Set for a named place too, so that a bare "list" afterwards goes on from there instead of
  // returning to the selected frame's line.
  g_list_origin = here;
  int line = 0;
  if (read_int(arg, &line)) {
    // A bare number refers to the file last listed, and to the selected frame's file only when
    // nothing has been listed yet.
    std::string path = !g_list_path.empty() ? g_list_path : here.empty() ? "" : g_frames[cli_frame()].file;
    if (path.empty()) {
      buf_cat(out, "  No source to list here\n");
      cli_error();
      return;
    }
    list_from(path, line - LIST_LINES / 2 + 1, out, line);
    return;
  }
  const char *colon = strrchr(arg, ':');
  if (colon && read_int(colon + 1, &line)) {
    std::string file = place_unescape(std::string(arg, (size_t)(colon - arg)).c_str());
    std::string path = find_document(file.c_str());
    if (path.empty()) {
      buf_printf(out, "  No source file named %s\n", file.c_str());
      cli_error();
      return;
    }
    list_from(path, line - LIST_LINES / 2 + 1, out, line);
    return;
  }
  std::string path;
  if (method_name_valid(arg) && method_start(arg, &path, &line)) {
    list_from(path, line - LIST_LINES / 2 + 1, out);
    return;
  }
  buf_printf(out, "  No method or line named %s\n", arg);
  cli_error();
}
