// interp.cpp - interpolated strings: $"text {value,alignment:format} text",
// with {{ and }} for braces. A hole's text is the value's ToString(), or
// ToString(format) run in the target when a format is given; the alignment
// pads it with spaces (right-aligned when positive, left when negative).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval/eval_internal.h"

// A format string of one hole keeps this many bytes.
static constexpr size_t FORMAT_MAX = 63;
// The widest alignment taken, as the runtime's formatter limits it.
static constexpr int64_t ALIGN_MAX = 1000000;

// Appends the text of one hole's value to units, counting in *dropped the
// units of a long text left out; 0, or -1 with the error recorded.
static int hole_text(EvalCtx *ctx, const EvalValue &raw, const char *format, Buf *units, int64_t *dropped) {
  if (!format[0]) {
    EvalValue v = raw.kind == EV_SEQ ? raw : to_scalar(ctx, raw);
    if (v.kind == EV_ERR) return -1;
    if (v.kind == EV_SEQ) {
      // A sequence's ToString() is its type's name, as the runtime gives it for an iterator.
      Buf name;
      buf_init(&name);
      ev_seq_type_name(v.seq, &name);
      utf8_to_units(name.data, units);
      buf_free(&name);
      return 0;
    }
    return ev_to_string(ctx, v, raw, units, dropped);
  }
  EvalValue fmt = ev_text8(ctx, format);
  EvalValue r = to_scalar(ctx, ev_call_member(ctx, raw, "ToString", &fmt, 1));
  if (r.kind == EV_ERR) return -1;
  if (r.kind == EV_STR) return ev_to_string(ctx, r, r, units, dropped);
  return 0;
}

EvalValue ev_lex_interpolated(EvalCtx *ctx) {
  Buf *text = ev_text(ctx);
  if (!text) return ev_err(ctx, "out of memory");
  const char *p = ctx->cur + 2;
  bool skipped = false;
  // A hole's text cut at EV_TEXT_LIMIT ends the text kept (at cut_at); what
  // follows adds only its length.
  int64_t dropped = 0;
  size_t cut_at = 0;
  for (;;) {
    if (!*p) return ev_err(ctx, "unterminated string");
    if (*p == '"') break;
    if ((p[0] == '{' && p[1] == '{') || (p[0] == '}' && p[1] == '}')) {
      ev_put_unit(text, uint32_t(p[0]));
      p += 2;
      continue;
    }
    if (*p == '}') return ev_err(ctx, "A '}' character must be escaped (by doubling) in an interpolated string.");
    if (*p != '{') {
      int64_t cp = ev_literal_char(ctx, &p);
      if (cp < 0) return EvalValue{};
      ev_put_unit(text, uint32_t(cp));
      continue;
    }
    ctx->cur = p + 1;
    ev_skip_ws(ctx);
    if (*ctx->cur == '}') return ev_err(ctx, "Empty format specifier.");
    EvalValue v = parse_expr(ctx);
    if (v.kind == EV_ERR) return v;
    ev_skip_ws(ctx);
    int64_t align = 0;
    if (*ctx->cur == ',') {
      ctx->cur++;
      ev_skip_ws(ctx);
      char *end = nullptr;
      align = strtoll(ctx->cur, &end, 10);
      if (end == ctx->cur) return ev_err(ctx, "The alignment of an interpolation must be a constant integer");
      if (align > ALIGN_MAX || align < -ALIGN_MAX) return ev_throw(ctx, "System.FormatException", "Input string was not in a correct format.");
      ctx->cur = end;
      ev_skip_ws(ctx);
    }
    char format[FORMAT_MAX + 1] = "";
    if (*ctx->cur == ':') {
      size_t n = 0;
      for (ctx->cur++; *ctx->cur && *ctx->cur != '}' && *ctx->cur != '"'; ctx->cur++)
        if (n < FORMAT_MAX) format[n++] = *ctx->cur;
      format[n] = 0;
    }
    if (*ctx->cur != '}') return ev_err(ctx, "expected }");
    p = ctx->cur + 1;
    if (v.kind == EV_SKIP || ctx->skip > 0) {
      skipped = true;
      continue;
    }
    Buf units;
    buf_init(&units);
    int64_t before = dropped;
    if (hole_text(ctx, v, format, &units, &dropped) < 0) {
      buf_free(&units);
      return EvalValue{};
    }
    int64_t left_out = dropped - before;
    int64_t len = int64_t(units.len / sizeof(WCHAR)) + left_out, pad = (align < 0 ? -align : align) - len;
    for (int64_t k = 0; align > 0 && k < pad; k++) ev_put_unit(text, ' ');
    bool first_cut = left_out > 0 && before == 0;
    buf_catn(text, units.data, units.len);
    if (first_cut) cut_at = text->len;
    for (int64_t k = 0; align < 0 && k < pad; k++) ev_put_unit(text, ' ');
    buf_free(&units);
  }
  ctx->cur = p + 1;
  if (skipped) return ev_skip();
  return ev_units_cut(text, dropped, dropped > 0 ? cut_at : text->len);
}
