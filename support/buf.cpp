// buf.cpp - growable NUL-terminated text buffers and the inspection reply buffer.
#include "support/support.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

Buf g_out;

void buf_init(Buf *b) {
  b->data = static_cast<char *>(kel_malloc(64));
  b->len = 0;
  b->cap = b->data ? 64 : 0;
}

void buf_free(Buf *b) {
  kel_free(b->data);
  b->data = nullptr;
  b->len = 0;
  b->cap = 0;
}

// Makes room for count more bytes and the NUL. When memory runs out the
// buffer stays as it was and false comes back, so nothing is written
// through a missing allocation.
static bool buf_reserve(Buf *b, size_t count) {
  if (!b->data) {
    buf_init(b);
    if (!b->data) return false;
  }
  if (count > UINT64_MAX - b->len - 1) return false;
  uint64_t need = b->len + count + 1;
  if (b->cap >= need) return true;
  uint64_t cap = b->cap;
  while (cap < need) {
    if (cap > UINT64_MAX / 2) return false;
    cap *= 2;
  }
  if (cap > SIZE_MAX) return false;
  auto *grown = static_cast<char *>(kel_realloc(b->data, cap));
  if (!grown) return false;
  b->data = grown;
  b->cap = cap;
  return true;
}

void buf_catn(Buf *b, const void *bytes, size_t count) {
  if (!buf_reserve(b, count)) return;
  if (count) memcpy(b->data + b->len, bytes, count);
  b->len += count;
  b->data[b->len] = 0;
}

void buf_cat(Buf *b, const char *s) {
  if (s) buf_catn(b, s, strlen(s));
}

void buf_printf(Buf *b, const char *fmt, ...) {
  char local[1024];
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(local, sizeof local, fmt, ap);
  va_end(ap);
  if (n >= 0 && size_t(n) < sizeof local) {
    buf_catn(b, local, size_t(n));
  } else if (n >= 0) {
    auto *text = static_cast<char *>(kel_malloc(size_t(n) + 1));
    if (text) {
      int m = vsnprintf(text, size_t(n) + 1, fmt, again);
      if (m == n) buf_catn(b, text, size_t(n));
      kel_free(text);
    }
  }
  va_end(again);
}

void buf_reset(Buf *b) {
  if (!b->data) {
    buf_init(b);
    return;
  }
  b->len = 0;
  b->data[0] = 0;
}

static uint64_t g_replies;

uint64_t reply_number(void) { return g_replies; }

const char *reply_begin(void) {
  g_replies++;
  buf_reset(&g_out);
  return g_out.data;
}
