// real.cpp - real numbers as .NET prints them since Core 3.0: the shortest
// digits that read back as the same number, placed by the rules of the
// general format ("R" digits, "G" layout), in the invariant culture.
#include "support/support.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

// std::to_chars gives the shortest round-trip digits whatever the process
// locale; the layout is then .NET's: plain digits while the decimal exponent
// lies in [-5, max(digits, 17)) for a double (9 for a float), otherwise
// d[.ddd]E+XX with at least two exponent digits.
void fmt_double(Buf *out, int is_float, double x) {
  if (x != x) {
    buf_cat(out, "NaN");
    return;
  }
  if (std::isinf(x)) {
    buf_cat(out, x < 0 ? "-Infinity" : "Infinity");
    return;
  }
  char text[64];
  std::to_chars_result put = is_float ? std::to_chars(text, text + sizeof text, float(x), std::chars_format::scientific)
                                      : std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
  *put.ptr = 0;
  const char *p = text;
  if (*p == '-') {
    buf_cat(out, "-");
    p++;
  }
  char digits[40];
  int ndigits = 0;
  for (; *p && *p != 'e'; p++)
    if (*p >= '0' && *p <= '9' && ndigits < int(sizeof digits)) digits[ndigits++] = *p;
  int exp = *p == 'e' ? std::atoi(p + 1) : 0;
  while (ndigits > 1 && digits[ndigits - 1] == '0') ndigits--;
  if (ndigits == 1 && digits[0] == '0') exp = 0;
  int point = exp + 1;  // digits before the decimal point
  int round_trip = is_float ? 9 : 17;
  int max_digits = ndigits > round_trip ? ndigits : round_trip;
  if (point > max_digits || point < -3) {
    buf_catn(out, digits, 1);
    if (ndigits > 1) {
      buf_cat(out, ".");
      buf_catn(out, digits + 1, size_t(ndigits - 1));
    }
    buf_printf(out, "E%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  } else if (point <= 0) {
    buf_cat(out, "0.");
    for (int k = point; k < 0; k++) buf_cat(out, "0");
    buf_catn(out, digits, size_t(ndigits));
  } else if (ndigits <= point) {
    buf_catn(out, digits, size_t(ndigits));
    for (int k = ndigits; k < point; k++) buf_cat(out, "0");
  } else {
    buf_catn(out, digits, size_t(point));
    buf_cat(out, ".");
    buf_catn(out, digits + point, size_t(ndigits - point));
  }
}
