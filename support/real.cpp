// real.cpp - real numbers as the shortest text that reads back the same.
#include "support/support.h"

#include <charconv>
#include <cmath>

// to_chars and from_chars with chars_format::general give the text of
// "%.*g" in the C locale whatever locale the process has set, so the
// decimal point is always a full stop.
void fmt_double(Buf *out, int is_float, double x) {
  if (x != x) {
    buf_cat(out, "NaN");
    return;
  }
  if (std::isinf(x)) {
    buf_cat(out, x < 0 ? "-Infinity" : "Infinity");
    return;
  }
  int limit = is_float ? 9 : 17;
  char text[64];
  size_t len = 0;
  for (int p = 1; p <= limit; p++) {
    auto put = std::to_chars(text, text + sizeof text, x, std::chars_format::general, p);
    len = size_t(put.ptr - text);
    double back = 0;
    std::from_chars(text, text + len, back, std::chars_format::general);
    bool same = is_float ? float(back) == float(x) : back == x;
    if (same) break;
  }
  buf_catn(out, text, len);
}
