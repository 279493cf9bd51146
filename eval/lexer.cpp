// lexer.cpp - C#'s literals: integers with their suffixes and separators,
// reals, decimals, strings (regular and verbatim), chars and escapes, and
// the names of the grammar.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "eval/eval_internal.h"

// Reads the digits of class is_ok with '_' between them into out (without
// the separators); the cursor stops before a '_' that no digit follows.
static size_t read_digits(const char **p, int (*is_ok)(char), char *out, size_t cap, size_t n) {
  if (n >= cap) n = cap - 1;  // no room: nothing more is kept (the caller sees it full)
  const char *q = *p;
  while (is_ok(*q) || *q == '_') {
    if (*q == '_') {
      const char *r = q;
      while (*r == '_') r++;
      if (!is_ok(*r) || n == 0) break;
      q = r;
      continue;
    }
    if (n + 1 < cap) out[n++] = *q;
    q++;
  }
  out[n] = 0;
  *p = q;
  return n;
}

static int is_bin(char c) { return c == '0' || c == '1'; }

// C#'s integer suffix at *p (u, l, ul, lu in any case); consumed.
static void integer_suffix(const char **p, bool *is_u, bool *is_l) {
  const char *q = *p;
  for (int k = 0; k < 2; k++) {
    if ((*q == 'u' || *q == 'U') && !*is_u) *is_u = true, q++;
    else if ((*q == 'l' || *q == 'L') && !*is_l) *is_l = true, q++;
    else break;
  }
  *p = q;
}

static EvalValue typed_integer(EvalCtx *ctx, uint64_t x, bool is_u, bool is_l, bool bare) {
  uint32_t type;
  if (!is_u && !is_l && x <= 0x7FFFFFFFu) type = ELEMENT_TYPE_I4;
  else if (!is_l && x <= 0xFFFFFFFFu) type = ELEMENT_TYPE_U4;
  else if (!is_u && x <= 0x7FFFFFFFFFFFFFFFull) type = ELEMENT_TYPE_I8;
  else type = ELEMENT_TYPE_U8;
  (void)ctx;
  return ev_with_flags(ev_int(type, int64_t(x)), EVF_CONST | (bare ? EVF_BARE : 0));
}

[[gnu::noinline]] EvalValue ev_lex_number(EvalCtx *ctx) {
  const char *p = ctx->cur;
  char digits[400];
  bool is_u = false, is_l = false;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X' || p[1] == 'b' || p[1] == 'B')) {
    bool hex = p[1] == 'x' || p[1] == 'X';
    p += 2;
    while (*p == '_') p++;
    size_t n = read_digits(&p, hex ? ev_is_hex : is_bin, digits, sizeof digits, 0);
    if (n == 0) return ev_err(ctx, "Invalid number");
    uint64_t x = 0;
    bool too_large = false;
    for (size_t k = 0; k < n; k++) {
      int v = ev_hex_value(digits[k]);
      int shift = hex ? 4 : 1;
      if (x >> (64 - shift)) too_large = true;
      x = (x << shift) | uint64_t(v);
    }
    if (too_large) return ev_err(ctx, "Integral constant is too large");
    integer_suffix(&p, &is_u, &is_l);
    ctx->cur = p;
    return typed_integer(ctx, x, is_u, is_l, false);
  }
  // A literal longer than the buffer would lose digits, and with them its
  // value: it is refused rather than read as another number.
  constexpr size_t ROOM = sizeof digits - 2;
  const char *too_long = "Numeric literal is too long";
  size_t n = read_digits(&p, ev_is_digit, digits, sizeof digits, 0);
  if (n >= ROOM) return ev_err(ctx, too_long);
  bool is_real = false;
  if (p[0] == '.' && ev_is_digit(p[1])) {
    is_real = true;
    digits[n++] = '.';
    p++;
    n = read_digits(&p, ev_is_digit, digits, sizeof digits, n);
    if (n >= ROOM) return ev_err(ctx, too_long);
  }
  if ((p[0] == 'e' || p[0] == 'E') &&
      (ev_is_digit(p[1]) || ((p[1] == '+' || p[1] == '-') && ev_is_digit(p[2])))) {
    is_real = true;
    digits[n++] = 'e';
    p++;
    if (*p == '+' || *p == '-') digits[n++] = *p++;
    n = read_digits(&p, ev_is_digit, digits, sizeof digits, n);
    if (n >= ROOM) return ev_err(ctx, too_long);
  }
  char suffix = *p;
  uint32_t real_type = 0;
  if (suffix == 'f' || suffix == 'F') real_type = ELEMENT_TYPE_R4;
  else if (suffix == 'd' || suffix == 'D') real_type = ELEMENT_TYPE_R8;
  else if (suffix == 'm' || suffix == 'M') real_type = EVT_DECIMAL;
  if (real_type) p++;
  else if (is_real) real_type = ELEMENT_TYPE_R8;
  if (!real_type) {
    uint64_t x = 0;
    bool too_large = false;
    for (size_t k = 0; k < n; k++) {
      uint64_t digit = uint64_t(digits[k] - '0');
      if (x > (UINT64_MAX - digit) / 10) too_large = true;
      x = x * 10 + digit;
    }
    if (too_large) return ev_err(ctx, "Integral constant is too large");
    integer_suffix(&p, &is_u, &is_l);
    bool bare = !is_u && !is_l;
    ctx->cur = p;
    return typed_integer(ctx, x, is_u, is_l, bare);
  }
  ctx->cur = p;
  if (real_type == EVT_DECIMAL) {
    Dec d{};
    if (dec_parse(digits, &d)) return ev_err(ctx, "Floating-point constant is outside the range of type 'decimal'");
    return ev_with_flags(ev_dec(d), EVF_CONST);
  }
  // The decimal point is always '.', so the C locale reads the literal.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  if (real_type == ELEMENT_TYPE_R4) {
    float f = c_locale ? strtof_l(digits, nullptr, c_locale) : strtof(digits, nullptr);
    if (std::isinf(f)) return ev_err(ctx, "Floating-point constant is outside the range of type 'float'");
    return ev_with_flags(ev_dbl(ELEMENT_TYPE_R4, f), EVF_CONST);
  }
  double d = c_locale ? strtod_l(digits, nullptr, c_locale) : strtod(digits, nullptr);
  if (std::isinf(d)) return ev_err(ctx, "Floating-point constant is outside the range of type 'double'");
  return ev_with_flags(ev_dbl(ELEMENT_TYPE_R8, d), EVF_CONST);
}

// One character of a literal at *p (after an opening quote): a code point
// from UTF-8 or an escape; -1 with a message for a bad escape.
int64_t ev_literal_char(EvalCtx *ctx, const char **p) {
  if (**p != '\\') return utf8_next(p);
  static const struct {
    char c;
    uint32_t cp;
  } SIMPLE[] = {{'\'', '\''}, {'"', '"'}, {'\\', '\\'}, {'0', 0},    {'a', 7},  {'b', 8},
                {'f', 12},    {'n', 10},  {'r', 13},    {'t', 9},    {'v', 11}};
  char c = (*p)[1];
  for (const auto &s : SIMPLE) {
    if (s.c == c) {
      *p += 2;
      return s.cp;
    }
  }
  int max_digits = c == 'u' ? 4 : c == 'U' ? 8 : c == 'x' ? 4 : 0;
  if (max_digits) {
    const char *d = *p + 2;
    uint32_t cp = 0;
    int n = 0;
    while (n < max_digits && ev_is_hex(d[n])) cp = (cp << 4) | uint32_t(ev_hex_value(d[n++]));
    if ((c == 'x' && n >= 1) || n == max_digits) {
      if (cp > 0x10FFFF) {
        ev_err(ctx, "Unrecognized escape sequence");
        return -1;
      }
      *p = d + n;
      return cp;
    }
  }
  ev_err(ctx, "Unrecognized escape sequence");
  return -1;
}

[[gnu::noinline]] EvalValue ev_lex_string(EvalCtx *ctx) {
  Buf *text = ev_text(ctx);
  if (!text) return ev_err(ctx, "out of memory");
  if (ctx->cur[0] == '@') {
    // Verbatim: no escapes, "" stands for one quote.
    const char *p = ctx->cur + 2;
    const char *run = p;
    Buf utf8;
    buf_init(&utf8);
    for (;;) {
      if (!*p) {
        buf_free(&utf8);
        return ev_err(ctx, "unterminated string");
      }
      if (*p == '"') {
        buf_catn(&utf8, run, size_t(p - run));
        if (p[1] != '"') break;
        buf_cat(&utf8, "\"");
        p += 2;
        run = p;
        continue;
      }
      p++;
    }
    ctx->cur = p + 1;
    EvalValue v = ev_text8(ctx, utf8.data);
    buf_free(&utf8);
    return ev_with_flags(v, EVF_CONST);
  }
  const char *p = ctx->cur + 1;
  while (*p && *p != '"') {
    int64_t cp = ev_literal_char(ctx, &p);
    if (cp < 0) return EvalValue{};
    ev_put_unit(text, uint32_t(cp));
  }
  if (*p != '"') return ev_err(ctx, "unterminated string");  // the arena frees the text
  ctx->cur = p + 1;
  return ev_with_flags(ev_units(text), EVF_CONST);
}

[[gnu::noinline]] EvalValue ev_lex_char(EvalCtx *ctx) {
  const char *p = ctx->cur + 1;
  if (!*p || *p == '\'') return ev_err(ctx, "bad char literal");
  int64_t cp = ev_literal_char(ctx, &p);
  if (cp < 0) return EvalValue{};
  if (*p != '\'' || cp > 0xFFFF) return ev_err(ctx, "bad char literal");
  ctx->cur = p + 1;
  return ev_with_flags(ev_int(ELEMENT_TYPE_CHAR, cp), EVF_CONST);
}

// Reads a name of at most 95 bytes into out; the cursor passes all of it.
void ev_read_name(EvalCtx *ctx, char *out, int (*cont)(char)) {
  size_t n = 0;
  while (cont(*ctx->cur)) {
    if (n < NAME_MAX_LEN) out[n++] = *ctx->cur;
    ctx->cur++;
  }
  out[n] = 0;
}
