// decimal.cpp - System.Decimal arithmetic on a small unsigned big number.
#include "support/support.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int MAX_SCALE = 28;
constexpr int LIMBS = 8;  // 256 bits: a product of two magnitudes, scaled, fits

// Little-endian 32-bit limbs.
struct Big {
  uint32_t d[LIMBS];
};

Big big_of(Dec x) {
  Big b{};
  b.d[0] = uint32_t(x.lo);
  b.d[1] = uint32_t(x.lo >> 32);
  b.d[2] = x.hi;
  return b;
}

bool big_zero(const Big &b) {
  for (uint32_t v : b.d)
    if (v) return false;
  return true;
}

// Magnitude fits 96 bits.
bool big_fits(const Big &b) {
  for (int k = 3; k < LIMBS; k++)
    if (b.d[k]) return false;
  return true;
}

// b *= m (m < 2^32); false when the top limb overflows.
bool big_mul_small(Big &b, uint32_t m) {
  uint64_t carry = 0;
  for (uint32_t &v : b.d) {
    uint64_t x = uint64_t(v) * m + carry;
    v = uint32_t(x);
    carry = x >> 32;
  }
  return carry == 0;
}

// b /= m, returns the remainder.
uint32_t big_div_small(Big &b, uint32_t m) {
  uint64_t rem = 0;
  for (int k = LIMBS - 1; k >= 0; k--) {
    uint64_t x = (rem << 32) | b.d[k];
    b.d[k] = uint32_t(x / m);
    rem = x % m;
  }
  return uint32_t(rem);
}

int big_cmp(const Big &a, const Big &b) {
  for (int k = LIMBS - 1; k >= 0; k--)
    if (a.d[k] != b.d[k]) return a.d[k] < b.d[k] ? -1 : 1;
  return 0;
}

void big_add(Big &a, const Big &b) {
  uint64_t carry = 0;
  for (int k = 0; k < LIMBS; k++) {
    uint64_t x = uint64_t(a.d[k]) + b.d[k] + carry;
    a.d[k] = uint32_t(x);
    carry = x >> 32;
  }
}

// a -= b, a >= b.
void big_sub(Big &a, const Big &b) {
  int64_t borrow = 0;
  for (int k = 0; k < LIMBS; k++) {
    int64_t x = int64_t(a.d[k]) - b.d[k] - borrow;
    borrow = x < 0;
    a.d[k] = uint32_t(x + (borrow << 32));
  }
}

Big big_mul(const Big &a, const Big &b) {
  Big r{};
  for (int i = 0; i < LIMBS; i++) {
    uint64_t carry = 0;
    for (int j = 0; i + j < LIMBS; j++) {
      uint64_t x = uint64_t(a.d[i]) * b.d[j] + r.d[i + j] + carry;
      r.d[i + j] = uint32_t(x);
      carry = x >> 32;
    }
  }
  return r;
}

int big_bits(const Big &b) {
  for (int k = LIMBS - 1; k >= 0; k--)
    if (b.d[k]) return k * 32 + 32 - __builtin_clz(b.d[k]);
  return 0;
}

void big_shl1(Big &b) {
  uint32_t carry = 0;
  for (uint32_t &v : b.d) {
    uint32_t next = v >> 31;
    v = (v << 1) | carry;
    carry = next;
  }
}

// q = a / b, r = a % b by shift and subtract (b not zero).
void big_divmod(const Big &a, const Big &b, Big &q, Big &r) {
  q = Big{};
  r = Big{};
  for (int bit = big_bits(a) - 1; bit >= 0; bit--) {
    big_shl1(r);
    r.d[0] |= (a.d[bit / 32] >> (bit % 32)) & 1;
    if (big_cmp(r, b) >= 0) {
      big_sub(r, b);
      q.d[bit / 32] |= 1u << (bit % 32);
    }
  }
}

// Brings an exact result m / 10^scale into range: drops digits while the
// magnitude exceeds 96 bits or the scale 28, rounding once to nearest with
// ties to even; sticky tells that digits already dropped were not all zero.
int finish(Big m, int scale, bool neg, bool sticky, Dec *out) {
  uint32_t last = 0;
  bool dropped = false;
  while ((!big_fits(m) || scale > MAX_SCALE) && scale > 0) {
    if (dropped && last) sticky = true;
    last = big_div_small(m, 10);
    dropped = true;
    scale--;
  }
  if (dropped || sticky) {
    bool up = dropped && (last > 5 || (last == 5 && (sticky || (m.d[0] & 1))));
    if (up) {
      Big one{};
      one.d[0] = 1;
      big_add(m, one);
      if (!big_fits(m)) {
        if (scale == 0) return DEC_OVERFLOW;
        big_div_small(m, 10);  // the magnitude was 2^96 - 1 rounded up: a power of ten
        scale--;
      }
    }
  }
  if (!big_fits(m)) return DEC_OVERFLOW;
  out->lo = uint64_t(m.d[0]) | (uint64_t(m.d[1]) << 32);
  out->hi = m.d[2];
  out->scale = uint8_t(scale);
  out->neg = neg;
  return 0;
}

// m * 10^n; false on overflow of the big number.
bool big_scale_up(Big &m, int n) {
  for (int k = 0; k < n; k++)
    if (!big_mul_small(m, 10)) return false;
  return true;
}

// Both magnitudes at the larger scale.
int align(Dec a, Dec b, Big &x, Big &y) {
  x = big_of(a);
  y = big_of(b);
  int scale = a.scale > b.scale ? a.scale : b.scale;
  big_scale_up(x, scale - a.scale);
  big_scale_up(y, scale - b.scale);
  return scale;
}

int add_signed(Dec a, Dec b, bool b_neg, Dec *out) {
  Big x, y;
  int scale = align(a, b, x, y);
  if (bool(a.neg) == b_neg) {
    big_add(x, y);
    return finish(x, scale, a.neg, false, out);
  }
  if (big_cmp(x, y) >= 0) {
    big_sub(x, y);
    return finish(x, scale, a.neg, false, out);
  }
  big_sub(y, x);
  return finish(y, scale, b_neg, false, out);
}

}  // namespace

Dec dec_from_u64(uint64_t x) { return Dec{x, 0, 0, 0}; }

Dec dec_from_i64(int64_t x) {
  Dec d{x < 0 ? 0 - uint64_t(x) : uint64_t(x), 0, 0, uint8_t(x < 0)};
  return d;
}

int dec_add(Dec a, Dec b, Dec *out) { return add_signed(a, b, b.neg, out); }
int dec_sub(Dec a, Dec b, Dec *out) { return add_signed(a, b, !b.neg, out); }

int dec_mul(Dec a, Dec b, Dec *out) {
  Big m = big_mul(big_of(a), big_of(b));
  // The runtime keeps the scale of a zero product only when both
  // magnitudes fit 32 bits (its short path); otherwise a zero is plain 0.
  if (big_zero(m) && ((a.lo >> 32) || a.hi || (b.lo >> 32) || b.hi)) {
    *out = Dec{};
    return 0;
  }
  return finish(m, a.scale + b.scale, a.neg != b.neg, false, out);
}

// The quotient gets as many digits as fit: the exact quotient at the scale
// difference (at least 0), then one digit more while a remainder is left,
// the scale stays at most 28 and the magnitude fits; then rounded.
int dec_div(Dec a, Dec b, Dec *out) {
  Big y = big_of(b);
  if (big_zero(y)) return DEC_DIVIDE_BY_ZERO;
  Big x = big_of(a);
  int scale = a.scale - b.scale;
  if (scale < 0) {
    big_scale_up(x, -scale);
    scale = 0;
  }
  const int natural = scale;
  Big q, r;
  big_divmod(x, y, q, r);
  if (!big_fits(q)) return DEC_OVERFLOW;
  while (!big_zero(r) && scale < MAX_SCALE) {
    Big q10 = q, r10 = r;
    big_mul_small(q10, 10);
    big_mul_small(r10, 10);
    Big digit, rest;
    big_divmod(r10, y, digit, rest);
    big_add(q10, digit);
    if (!big_fits(q10)) break;
    q = q10;
    r = rest;
    scale++;
  }
  bool neg = a.neg != b.neg;
  if (big_zero(r)) return finish(q, scale, neg, false, out);
  // Round the last kept digit by the remainder: twice the remainder
  // against the divisor.
  Big twice = r;
  big_shl1(twice);
  int c = big_cmp(twice, y);
  if (c > 0 || (c == 0 && (q.d[0] & 1))) {
    Big one{};
    one.d[0] = 1;
    big_add(q, one);
  }
  // An inexact quotient that rounds to zero is a plain 0; zeros the
  // rounding left at the end go, down to the natural scale.
  if (big_zero(q)) {
    *out = Dec{};
    return 0;
  }
  while (scale > natural) {
    Big copy = q;
    if (big_div_small(copy, 10)) break;
    q = copy;
    scale--;
  }
  return finish(q, scale, neg, false, out);
}

// a - b * truncate(a / b), exact at the larger scale; the sign of a. A
// dividend smaller in magnitude than the divisor is the result as it is.
int dec_rem(Dec a, Dec b, Dec *out) {
  Big x, y;
  int scale = align(a, b, x, y);
  if (big_zero(y)) return DEC_DIVIDE_BY_ZERO;
  if (big_cmp(x, y) < 0) {
    *out = a;
    return 0;
  }
  Big q, r;
  big_divmod(x, y, q, r);
  return finish(r, scale, a.neg, false, out);
}

int dec_cmp(Dec a, Dec b) {
  Big x, y;
  align(a, b, x, y);
  bool za = big_zero(x), zb = big_zero(y);
  if (za && zb) return 0;
  bool na = a.neg && !za, nb = b.neg && !zb;
  if (na != nb) return na ? -1 : 1;
  int c = big_cmp(x, y);
  return na ? -c : c;
}

int dec_parse(const char *text, Dec *out) {
  Big m{};
  int scale = 0, digits = 0;
  bool sticky = false, point = false;
  const char *p = text;
  uint32_t last_dropped = 0;
  int dropped = 0;
  for (; (*p >= '0' && *p <= '9') || *p == '.'; p++) {
    if (*p == '.') {
      point = true;
      continue;
    }
    uint32_t digit = uint32_t(*p - '0');
    if (digits == 0 && digit == 0) {
      if (point) scale++;
      continue;
    }
    // Keep 40 significant digits; later ones only decide the rounding.
    if (digits < 40) {
      big_mul_small(m, 10);
      Big add{};
      add.d[0] = digit;
      big_add(m, add);
      digits++;
      if (point) scale++;
    } else {
      if (dropped++ == 0) last_dropped = digit;
      else if (digit) sticky = true;
      if (!point) scale--;
    }
  }
  if (dropped) {
    // Fold the first dropped digit back in as one more place.
    big_mul_small(m, 10);
    Big add{};
    add.d[0] = last_dropped;
    big_add(m, add);
    scale++;
  }
  int exp = 0;
  if (*p == 'e' || *p == 'E') {
    p++;
    int sign = 1;
    if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
    for (; *p >= '0' && *p <= '9'; p++)
      if (exp < 100000) exp = exp * 10 + (*p - '0');
    exp *= sign;
  }
  scale -= exp;
  if (big_zero(m)) {
    *out = Dec{0, 0, uint8_t(scale < 0 ? 0 : scale > MAX_SCALE ? MAX_SCALE : scale), 0};
    return 0;
  }
  if (scale < 0) {
    if (scale < -30 || !big_scale_up(m, -scale) || !big_fits(m)) return DEC_OVERFLOW;
    scale = 0;
  }
  // Digits far below the smallest unit round to zero.
  while (scale > MAX_SCALE + 40) {
    if (big_div_small(m, 10)) sticky = true;
    scale--;
  }
  return finish(m, scale, false, sticky, out);
}

double dec_to_double(Dec d) {
  static const double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
                                  1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28};
  double x = (double(d.lo) + double(d.hi) * 18446744073709551616.0) / powers[d.scale <= MAX_SCALE ? d.scale : 0];
  return d.neg ? -x : x;
}

int dec_from_double(double x, int significant, Dec *out) {
  if (x != x || std::isinf(x)) return DEC_OVERFLOW;
  if (std::fabs(x) >= 7.9228162514264338e28) return DEC_OVERFLOW;
  char text[64];
  std::snprintf(text, sizeof text, "%.*e", significant - 1, std::fabs(x));
  // Strip trailing zeros of the mantissa: the runtime keeps no more scale
  // than the digits need.
  char *e = std::strchr(text, 'e');
  char mantissa[32];
  size_t n = size_t(e - text);
  std::memcpy(mantissa, text, n);
  mantissa[n] = 0;
  while (n > 1 && mantissa[n - 1] == '0') mantissa[--n] = 0;
  if (mantissa[n - 1] == '.') mantissa[--n] = 0;
  char again[64];
  std::snprintf(again, sizeof again, "%s%s", mantissa, e);
  Dec d{};
  if (dec_parse(again, &d)) return DEC_OVERFLOW;
  // Digits the exponent moved past the point may still end in zeros.
  while (d.scale > 0 && (d.lo | d.hi)) {
    Big m = big_of(d);
    Big copy = m;
    if (big_div_small(copy, 10)) break;
    d.lo = uint64_t(copy.d[0]) | (uint64_t(copy.d[1]) << 32);
    d.hi = copy.d[2];
    d.scale--;
  }
  if (!(d.lo | d.hi)) d.scale = 0;
  d.neg = x < 0;
  *out = d;
  return 0;
}

int dec_trunc(Dec d, uint64_t *magnitude) {
  Big m = big_of(d);
  for (int k = 0; k < d.scale; k++) big_div_small(m, 10);
  if (m.d[2] || m.d[3]) return DEC_OVERFLOW;
  *magnitude = uint64_t(m.d[0]) | (uint64_t(m.d[1]) << 32);
  return 0;
}

void dec_text(Buf *out, Dec d) {
  Big m = big_of(d);
  char digits[40];
  int n = 0;
  do {
    digits[n++] = char('0' + big_div_small(m, 10));
  } while (!big_zero(m));
  while (n <= d.scale) digits[n++] = '0';
  bool zero = !(d.lo | d.hi);
  if (d.neg && !zero) buf_cat(out, "-");
  for (int k = n - 1; k >= 0; k--) {
    char c = digits[k];
    buf_catn(out, &c, 1);
    if (k == d.scale && k > 0) buf_cat(out, ".");
  }
}
