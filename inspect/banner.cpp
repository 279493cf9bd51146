// banner.cpp - replies of the stop banner with its source listing, frame
// selection and the backtrace. They read the captured frame table only.

#include <cstdio>
#include <cstring>

#include "inspect/inspect.h"
#include "render/render.h"

static bool frame_selected(void) { return g_sel >= 0 && g_sel < g_nframes; }

void source_context(const char *path, int line, Buf *b) {
  const SourceText *t = src_text(path);
  if (!t) return;
  buf_printf(b, "%s\n", base_name(path));
  Buf text;
  buf_init(&text);
  for (int number = line - 2 < 1 ? 1 : line - 2; number <= line + 2 && number <= t->nlines; number++) {
    size_t len = 0;
    const char *body = src_line(t, number, &len);
    buf_reset(&text);
    buf_catn(&text, body, len);
    while (text.len > 0 && (text.data[text.len - 1] == '\r' || text.data[text.len - 1] == '\n'))
      text.data[--text.len] = 0;
    body = text.data;
    if (number == 1 && text.len >= 3 && memcmp(body, "\xEF\xBB\xBF", 3) == 0) body += 3;
    buf_printf(b, "%4d  %s%s\n", number, number == line ? "\xE2\x96\xB6 " : "  ", body);
  }
  buf_free(&text);
}

const char *tv_banner(void) {
  reply_begin();
  if (g_stop.kind == STOP_FINISHED) {
    buf_cat(&g_out, "Program finished");
    return g_out.data;
  }
  if (g_stop.kind == STOP_EXCEPTION || g_stop.said) buf_printf(&g_out, "%s\n", g_stop.reason);
  if (!frame_selected()) {
    buf_cat(&g_out, "Paused (no managed frame)");
    return g_out.data;
  }
  const FrameInfo &f = g_frames[g_sel];
  buf_printf(&g_out, "Paused at %s:%d in %s()\n", f.file[0] ? f.file : "?", f.line, f.display);
  if (f.file[0]) source_context(f.file, f.line, &g_out);
  return g_out.data;
}

const char *tv_stop_banner(void) {
  Buf note{};
  buf_init(&note);
  if (g_stop.kind != STOP_FINISHED && g_stop.switched) {
    buf_printf(&note, "[Switching to thread %d", g_stop.thread_number);
    if (g_stop.thread_name[0]) buf_printf(&note, " (%s)", g_stop.thread_name);
    buf_cat(&note, "]\n");
  }
  tv_banner();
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

const char *tv_frame(int n) {
  if (n >= 0 && n < g_ndisp) {
    g_sel = g_disp[n];
    return tv_banner();
  }
  reply_begin();
  buf_cat(&g_out, "no such frame");
  return g_out.data;
}

const char *tv_backtrace(void) {
  reply_begin();
  if (g_ndisp == 0) {
    buf_cat(&g_out, "  (no frames)\n");
    return g_out.data;
  }
  for (int i = 0; i < g_ndisp; i++) {
    const FrameInfo &r = g_frames[g_disp[i]];
    buf_printf(&g_out, "%c#%d %s() at %s:%d\n", g_disp[i] == g_sel ? '*' : ' ', i, r.display, r.file, r.line);
  }
  return g_out.data;
}
