// tracepoints.cpp - a tracepoint's message: its {expression} parts
// evaluated as print shows them, written where the front end wants it.
#include <cstdio>
#include <cstring>

#include "eval/eval.h"
#include "modules/modules.h"
#include "render/render.h"
#include "runtime/runtime.h"
#include "runtime/runtime_internal.h"
#include "support/support.h"

void tracepoint_text(const char *message, Buf *out) {
  Buf expr{}, value{};
  buf_init(&expr);
  buf_init(&value);
  for (const char *p = message; *p; p++) {
    if ((p[0] == '{' && p[1] == '{') || (p[0] == '}' && p[1] == '}')) {
      buf_catn(out, p++, 1);
      continue;
    }
    const char *close = p[0] == '{' ? strchr(p, '}') : nullptr;
    if (!close) {
      buf_catn(out, p, 1);
      continue;
    }
    buf_reset(&expr);
    buf_catn(&expr, p + 1, (size_t)(close - p - 1));
    buf_reset(&value);
    if (eval_expr(expr.data, frames_first_shown(), &value, nullptr) < 0) buf_printf(out, "<error: %s>", value.data);
    else buf_catn(out, value.data, value.len);
    p = close;
  }
  buf_free(&expr);
  buf_free(&value);
}

// A tracepoint's hit: its message, and the target goes on.
void tracepoint_hit(const Breakpoint *bp) {
  Buf text{};
  buf_init(&text);
  tracepoint_text(bp->log, &text);
  buf_cat(&text, "\n");
  if (runtime_note_hooked()) {
    RuntimeNote n{};
    n.kind = NOTE_LOG;
    n.text = text.data;
    runtime_note(n);
  } else {
    esc_fputs(text.data, stdout);
    fflush(stdout);
  }
  buf_free(&text);
}

