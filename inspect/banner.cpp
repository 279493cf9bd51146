// banner.cpp - replies of the stop banner with its source listing, frame
// selection and the backtrace. They read the captured frame table only.

#include <cstdio>
#include <cstring>

#include "inspect/inspect.h"
#include "render/render.h"

// Bytes of one source line in a listing; the rest is cut with "…".
static constexpr size_t LISTING_LINE_BYTES = 4096;

const char *stop_catch_words(int32_t catch_kind) {
  switch (catch_kind) {
    case CATCH_THROW: return "Exception thrown";
    case CATCH_USER_UNHANDLED: return "Exception unhandled in user code";
    default: return "Unhandled exception";
  }
}

// The message's show limit in the banner, as for any string value.
static constexpr uint32_t MESSAGE_SHOW_UNITS = 200;

void stop_reason_text(const StopRecord *s, Buf *b) {
  if (s->kind == STOP_STEP && s->in_handler) {
    buf_cat(b, "Stepped into exception handler");
    return;
  }
  if (s->kind != STOP_EXCEPTION) return;
  buf_cat(b, stop_catch_words(s->catch_kind));
  buf_cat(b, ": ");
  if (s->has_message < 0) {
    buf_cat(b, "exception");
  } else {
    buf_cat(b, esc(s->exception_type));
    if (s->has_message) {
      buf_cat(b, ": ");
      put_u16(b, s->message, s->message_units, 0, MESSAGE_SHOW_UNITS);
      if (s->message_length > s->message_units) buf_cat(b, "\xE2\x80\xA6");
    }
  }
  if (s->has_thrown_at)
    buf_printf(b, "\nthrown at %s() in %s:%d", esc(s->thrown_at.display), esc(base_name(s->thrown_at.file)),
               s->thrown_at.line);
}

void stop_message_utf8(const StopRecord *s, Buf *b) {
  for (uint32_t p = 0; p < s->message_units; p++) {
    uint32_t cp = s->message[p];
    if (cp >= 0xD800 && cp <= 0xDBFF && p + 1 < s->message_units && s->message[p + 1] >= 0xDC00 &&
        s->message[p + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(s->message[p + 1]) - 0xDC00);
      p++;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    utf8_put(b, cp);
  }
}

bool stop_add_hit(StopRecord *s, int32_t id) {
  if (s->nhit_ids == s->hit_cap) {
    int32_t cap = s->hit_cap ? s->hit_cap * 2 : 8;
    auto *grown = (int32_t *)kel_realloc(s->hit_ids, sizeof(int32_t) * (size_t)cap);
    if (!grown) return false;
    s->hit_ids = grown;
    s->hit_cap = cap;
  }
  s->hit_ids[s->nhit_ids++] = id;
  return true;
}

static void text_lines(const SourceText *t, int first, int last, int mark, Buf *b);

void source_context(const char *path, int line, Buf *b) {
  const SourceText *t = src_text(path);
  if (!t) return;
  // Said once per file: the lines shown may not be the code that runs.
  if (src_differs_once(path))
    buf_printf(b, "warning: %s: source file differs from the one the program was built from\n", esc(base_name(path)));
  buf_printf(b, "%s\n", esc(base_name(path)));
  text_lines(t, line - 2, line + 2, line, b);
}

void source_lines(const char *path, int first, int last, int mark, Buf *b) {
  const SourceText *t = src_text(path);
  if (t) text_lines(t, first, last, mark, b);
}

// Lines first..last of t with their numbers, mark's marked.
static void text_lines(const SourceText *t, int first, int last, int mark, Buf *b) {
  int line = mark;
  Buf text;
  buf_init(&text);
  for (int number = first < 1 ? 1 : first; number <= last && number <= t->nlines; number++) {
    size_t len = 0;
    const char *body = src_line(t, number, &len);
    buf_reset(&text);
    // A line of megabytes (minified or generated code) is shown cut.
    bool cut = len > LISTING_LINE_BYTES;
    if (cut) {
      len = LISTING_LINE_BYTES;
      while (len > 0 && ((unsigned char)body[len] & 0xC0) == 0x80) len--;
    }
    buf_catn(&text, body, len);
    while (text.len > 0 && (text.data[text.len - 1] == '\r' || text.data[text.len - 1] == '\n'))
      text.data[--text.len] = 0;
    body = text.data;
    if (number == 1 && text.len >= 3 && memcmp(body, "\xEF\xBB\xBF", 3) == 0) body += 3;
    buf_printf(b, "%4d  %s%s%s\n", number, number == line ? "\xE2\x96\xB6 " : "  ", body, cut ? "\xE2\x80\xA6" : "");
  }
  buf_free(&text);
}

const char *tv_banner(int frame) {
  reply_begin();
  if (g_stop.kind == STOP_FINISHED) {
    buf_cat(&g_out, "Program finished");
    return g_out.data;
  }
  if (g_stop.kind == STOP_EXCEPTION || (g_stop.kind == STOP_STEP && g_stop.in_handler)) {
    stop_reason_text(&g_stop, &g_out);
    buf_cat(&g_out, "\n");
  }
  if (!frames_valid(frame)) {
    buf_cat(&g_out, "Paused (no managed frame)");
    return g_out.data;
  }
  const FrameInfo &f = g_frames[frame];
  // Said once per file: a build may have rewritten the assembly or its
  // symbols under the running program; what was read of them stays, nothing
  // more is read.
  int changed = mod_changed_once(f.module);
  if (changed == MOD_CHANGED_ASSEMBLY)
    buf_printf(&g_out, "warning: %s: assembly file changed on disk since it was loaded\n",
               esc(base_name(f.module->path)));
  else if (changed == MOD_CHANGED_SYMBOLS)
    buf_printf(&g_out, "warning: %s: symbol file changed on disk since it was loaded\n",
               esc(base_name(f.module->pdb.file)));
  buf_printf(&g_out, "Paused at %s:%d in %s()\n", f.file[0] ? esc(f.file) : "?", f.line, esc(frame_name(&f)));
  if (f.file[0]) source_context(f.file, f.line, &g_out);
  return g_out.data;
}

const char *tv_stop_banner(int frame) {
  Buf note{};
  buf_init(&note);
  if (g_stop.kind != STOP_FINISHED && g_stop.switched) {
    buf_printf(&note, "[Switching to thread %d", g_stop.thread_number);
    if (g_stop.thread_name[0]) buf_printf(&note, " (%s)", esc(g_stop.thread_name));
    buf_cat(&note, "]\n");
  }
  tv_banner(frame);
  if (note.len) {
    buf_cat(&note, g_out.data);
    buf_reset(&g_out);
    buf_cat(&g_out, note.data);
  }
  buf_free(&note);
  if (g_stop.kind != STOP_FINISHED && g_stop.retval) {
    buf_cat(&g_out, "Value returned: ");
    fmt_value(g_stop.retval, 0, &g_out);
    buf_cat(&g_out, "\n");
  }
  return g_out.data;
}

// A long stack shows its innermost and outermost frames and the selected
// one; the frames between are counted on one line.
static constexpr int BT_HEAD = 20, BT_TAIL = 10;
// Bytes of a frame's argument list; the rest is cut with "…".
static constexpr size_t BT_ARGS_TEXT = 240;

// "a = 1, p = Person {…}": the frame's parameters at the depth of tree lines.
static void frame_args_text(const FrameInfo &r, Buf *b) {
  int count = 0;
  FrameVar *args = frame_args(&r, &count);
  uint64_t start = b->len;
  for (int k = 0; k < count; k++) {
    buf_printf(b, "%s%s = ", k ? ", " : "", esc(args[k].name));
    fmt_value(args[k].value, 2, b);
    if (b->len - start > BT_ARGS_TEXT) {
      // Cut at a character boundary, not inside one.
      uint64_t cut = start + BT_ARGS_TEXT;
      while (cut > start && (b->data[cut] & 0xC0) == 0x80) cut--;
      b->len = cut;
      b->data[cut] = 0;
      buf_cat(b, "\xE2\x80\xA6");
      break;
    }
  }
  kel_free(args);
}

// The file name of the module a frame runs in ("System.Linq.dll").
static const char *frame_module_name(const FrameInfo &r) {
  return r.module && r.module->path[0] ? base_name(r.module->path) : "?";
}

static void backtrace_line(int i, bool full, int selected, Buf *text) {
  const FrameInfo &r = g_frames[g_view[i]];
  buf_reset(text);
  frame_args_text(r, text);
  if (r.file[0])
    buf_printf(&g_out, "%c#%d %s(%s) at %s:%d\n", g_view[i] == selected ? '*' : ' ', i, esc(frame_name(&r)), text->data,
               esc(r.file), r.line);
  else
    buf_printf(&g_out, "%c#%d %s(%s) from %s\n", g_view[i] == selected ? '*' : ' ', i, esc(frame_name(&r)), text->data,
               esc(frame_module_name(r)));
  if (!full) return;
  int count = 0, nargs = 0;
  FrameVar *vars = frame_vars_all(&r, &count);
  FrameVar *args = frame_args(&r, &nargs);
  int shown = 0;
  for (int k = 0; k < count; k++) {
    // The arguments are on the frame's line already.
    bool is_arg = strcmp(vars[k].name, "this") == 0;
    for (int a = 0; a < nargs && !is_arg; a++) is_arg = strcmp(vars[k].name, args[a].name) == 0;
    if (is_arg) continue;
    buf_reset(text);
    fmt_value_named(vars[k].value, 1, vars[k].tuple_names, vars[k].tuple_names_len, text);
    buf_printf(&g_out, "        %s = %s\n", esc(vars[k].name), text->data);
    shown++;
  }
  if (!shown) buf_cat(&g_out, "        No locals.\n");
  kel_free(vars);
  kel_free(args);
}

// Frames the view leaves out between record from and record to (exclusive)
// are shown as one line, as an IDE's call stack shows them.
static void external_run(int from, int to) {
  if (to > from) buf_cat(&g_out, "   [External Code]\n");
}

const char *tv_backtrace_opts(int full, int limit, int selected) {
  reply_begin();
  if (g_nview == 0) {
    buf_cat(&g_out, g_nframes > 0 ? "   [External Code]\n" : "  (no frames)\n");
    return g_out.data;
  }
  // limit > 0: the innermost frames only; < 0: the outermost only; 0: both ends.
  int first = 0, last = g_nview;  // the range asked for
  if (limit > 0 && limit < g_nview) last = limit;
  if (limit < 0 && -limit < g_nview) first = g_nview + limit;
  Buf text;
  buf_init(&text);
  int skipped = 0;
  for (int i = first; i < last; i++) {
    bool shown = limit != 0 || last - first <= BT_HEAD + BT_TAIL + 1 || i < first + BT_HEAD ||
                 i >= last - BT_TAIL || g_view[i] == selected;
    if (!shown) {
      skipped++;
      continue;
    }
    if (skipped) buf_printf(&g_out, "  \xE2\x80\xA6 %d more frame%s\n", skipped, skipped == 1 ? "" : "s");
    else if (i == first) external_run(i > 0 ? g_view[i - 1] + 1 : 0, g_view[i]);
    else external_run(g_view[i - 1] + 1, g_view[i]);
    skipped = 0;
    backtrace_line(i, full != 0, selected, &text);
  }
  if (skipped) buf_printf(&g_out, "  \xE2\x80\xA6 %d more frame%s\n", skipped, skipped == 1 ? "" : "s");
  else if (last == g_nview) external_run(g_view[last - 1] + 1, g_nframes);
  if (last < g_nview) buf_printf(&g_out, "(More stack frames follow...)\n");
  async_chain_text(&g_out);
  buf_free(&text);
  return g_out.data;
}

const char *tv_backtrace(int selected) { return tv_backtrace_opts(0, 0, selected); }
