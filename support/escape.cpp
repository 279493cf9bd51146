// Text that comes from the target or its files (names, paths, source lines,
// thread names) is escaped before it reaches a terminal, in the style the
// value formatter uses inside strings, so that no byte of it is taken for a
// terminal command.
#include <cstring>

#include "support/support.h"

namespace {

struct Named {
  unsigned char byte;
  const char *text;
};
constexpr Named NAMED[] = {{0x00, "\\0"}, {0x09, "\\t"}, {0x0A, "\\n"}, {0x0D, "\\r"}};

// Length of the valid UTF-8 sequence at s[0..n), its code point in *cp; 0
// when the bytes there are none (cut, overlong, surrogate, above U+10FFFF).
size_t sequence(const unsigned char *s, size_t n, uint32_t *cp) {
  unsigned char c = s[0];
  size_t len = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
  if (len == 0 || len > n) return 0;
  uint32_t v = len == 1 ? c : c & (0x7F >> len);
  for (size_t i = 1; i < len; i++) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    v = v << 6 | (s[i] & 0x3F);
  }
  if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  *cp = v;
  return len;
}

bool is_control(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

size_t esc_needed(const char *s, size_t n, bool keep_lines) {
  const unsigned char *p = (const unsigned char *)s;
  for (size_t i = 0; i < n;) {
    uint32_t cp = 0;
    size_t len = sequence(p + i, n - i, &cp);
    if (len == 0) return i;
    if (is_control(cp) && !(keep_lines && (cp == '\n' || cp == '\t'))) return i;
    i += len;
  }
  return n;
}

void buf_cat_escaped(Buf *b, const char *s, size_t n, bool keep_lines) {
  const unsigned char *p = (const unsigned char *)s;
  size_t i = 0;
  while (i < n) {
    size_t clean = esc_needed(s + i, n - i, keep_lines);
    buf_catn(b, s + i, clean);
    i += clean;
    if (i >= n) break;
    uint32_t cp = 0;
    size_t len = sequence(p + i, n - i, &cp);
    if (len == 0) {
      buf_printf(b, "\\x%02x", p[i]);
      i++;
      continue;
    }
    const char *named = nullptr;
    for (const Named &e : NAMED)
      if (e.byte == cp) named = e.text;
    if (named) buf_cat(b, named);
    else buf_printf(b, "\\u%04x", (unsigned)cp);
    i += len;
  }
}

const char *esc(const char *s) {
  if (!s) return "";
  size_t n = strlen(s);
  if (esc_needed(s, n, false) == n) return s;
  static thread_local Buf ring[8];
  static thread_local unsigned next;
  Buf *b = &ring[next++ % 8];
  buf_reset(b);
  buf_cat_escaped(b, s, n, false);
  return b->data;
}

void esc_fputs(const char *s, FILE *f) {
  size_t n = strlen(s);
  if (esc_needed(s, n, true) == n) {
    fputs(s, f);
    return;
  }
  Buf text{};
  buf_init(&text);
  buf_cat_escaped(&text, s, n, true);
  fputs(text.data, f);
  buf_free(&text);
}
