// wk_numbers.cpp - exact texts of framework numbers, dates and times from
// their raw bits: decimal, DateTime, TimeSpan, Guid, Int128 and UInt128,
// BigInteger and Half, written as the runtime's own ToString() writes them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/wk_internal.h"

using namespace wk;

namespace {

// Decimal digits of a magnitude held in 32-bit words, least significant first.
void magnitude_text(uint32_t *words, int n, Buf *b) {
  char digits[BIG_WORDS * 10 + 1];
  int len = 0;
  while (n > 0 && words[n - 1] == 0) n--;
  if (n == 0) digits[len++] = '0';
  while (n > 0) {
    uint64_t rem = 0;
    for (int i = n - 1; i >= 0; i--) {
      uint64_t cur = (rem << 32) | words[i];
      words[i] = uint32_t(cur / 1000000000u);
      rem = cur % 1000000000u;
    }
    while (n > 0 && words[n - 1] == 0) n--;
    for (int k = 0; k < 9 && (n > 0 || rem > 0); k++) {
      digits[len++] = char('0' + rem % 10);
      rem /= 10;
    }
  }
  for (int i = len - 1; i >= 0; i--) buf_catn(b, &digits[i], 1);
}

void u128_text(uint64_t hi, uint64_t lo, Buf *b) {
  uint32_t words[4] = {uint32_t(lo), uint32_t(lo >> 32), uint32_t(hi), uint32_t(hi >> 32)};
  magnitude_text(words, 4, b);
}

void two(Buf *b, int64_t x) { buf_printf(b, "%02lld", (long long)x); }

// Days since 0001-01-01 to the civil date (proleptic Gregorian).
void civil(int64_t days, int64_t *y, int64_t *m, int64_t *d) {
  int64_t z = days - 719162 + 719468;  // to days since 1970-01-01, then to 0000-03-01
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

// ".123" for whole milliseconds, ".1234567" otherwise, nothing for whole seconds.
void fraction_text(int64_t ticks, Buf *b) {
  int64_t f = ticks % TICKS_PER_SECOND;
  if (f == 0) return;
  if (f % 10000 == 0) buf_printf(b, ".%03lld", (long long)(f / 10000));
  else buf_printf(b, ".%07lld", (long long)f);
}

}  // namespace

namespace wk {

void clock_text(int64_t ticks_of_day, Buf *b) {
  int64_t s = ticks_of_day / TICKS_PER_SECOND;
  two(b, s / 3600);
  buf_cat(b, ":");
  two(b, s / 60 % 60);
  buf_cat(b, ":");
  two(b, s % 60);
  fraction_text(ticks_of_day, b);
}

void date_text(int64_t days, Buf *b) {
  int64_t y, m, d;
  civil(days, &y, &m, &d);
  buf_printf(b, "%04lld-", (long long)y);
  two(b, m);
  buf_cat(b, "-");
  two(b, d);
}

void datetime_text(int64_t ticks, Buf *b) {
  date_text(ticks / TICKS_PER_DAY, b);
  buf_cat(b, " ");
  clock_text(ticks % TICKS_PER_DAY, b);
}

}  // namespace wk

int fmt_decimal(Buf *b, uint32_t flags, uint32_t hi, uint64_t lo) {
  uint32_t scale = (flags >> 16) & 0xFF;
  // Only the sign bit and the scale byte may be set, and the scale is at most 28.
  if ((flags & 0x7F00FFFFu) != 0 || scale > 28) return 0;
  dec_text(b, Dec{lo, hi, uint8_t(scale), uint8_t((flags >> 31) & 1)});
  return 1;
}

int fmt_datetime_ticks(Buf *b, uint64_t date_data) {
  int64_t ticks = int64_t(date_data & 0x3FFFFFFFFFFFFFFFull);
  if (ticks > MAX_TICKS) return 0;
  static const char *const KINDS[] = {"Unspecified", "Utc", "Local", "Local"};
  datetime_text(ticks, b);
  buf_printf(b, " (%s)", KINDS[date_data >> 62]);
  return 1;
}

int fmt_timespan(Buf *b, int64_t ticks) {
  uint64_t t = ticks < 0 ? uint64_t(0) - uint64_t(ticks) : uint64_t(ticks);
  if (ticks < 0) buf_cat(b, "-");
  uint64_t days = t / uint64_t(TICKS_PER_DAY);
  if (days) buf_printf(b, "%llu.", (unsigned long long)days);
  uint64_t rest = t % uint64_t(TICKS_PER_DAY);
  uint64_t s = rest / TICKS_PER_SECOND;
  buf_printf(b, "%02llu:%02llu:%02llu", (unsigned long long)(s / 3600), (unsigned long long)(s / 60 % 60),
             (unsigned long long)(s % 60));
  if (rest % TICKS_PER_SECOND) buf_printf(b, ".%07llu", (unsigned long long)(rest % TICKS_PER_SECOND));
  return 1;
}

int fmt_guid(Buf *b, uint32_t a, uint16_t bb, uint16_t c, const uint8_t d[8]) {
  buf_printf(b, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", a, bb, c, d[0], d[1], d[2], d[3], d[4], d[5],
             d[6], d[7]);
  return 1;
}

int fmt_int128(Buf *b, uint64_t hi, uint64_t lo, int is_signed) {
  if (is_signed && (hi >> 63)) {
    buf_cat(b, "-");
    lo = ~lo + 1;
    hi = ~hi + (lo == 0);
  }
  u128_text(hi, lo, b);
  return 1;
}

int fmt_bigint(Buf *b, int32_t sign, const uint32_t *words, int count) {
  if (!words) {
    buf_printf(b, "%d", sign);
    return 1;
  }
  if (count <= 0 || count > BIG_WORDS || sign == 0) return 0;
  uint32_t copy[BIG_WORDS];
  std::memcpy(copy, words, sizeof(uint32_t) * size_t(count));
  if (sign < 0) buf_cat(b, "-");
  magnitude_text(copy, count, b);
  return 1;
}

namespace {

// Half to float, exactly.
float half_to_float(uint16_t h) {
  uint32_t sign = uint32_t(h >> 15) << 31, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
  uint32_t bits;
  if (exp == 0x1F) {
    bits = sign | 0x7F800000u | (mant << 13);
  } else if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {
      int e = -1;
      do {
        e++;
        mant <<= 1;
      } while (!(mant & 0x400));
      bits = sign | uint32_t(127 - 15 - e) << 23 | (mant & 0x3FF) << 13;
    }
  } else {
    bits = sign | (exp + 127 - 15) << 23 | mant << 13;
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

int fmt_half(Buf *b, uint16_t bits) {
  float f = half_to_float(bits);
  if (f != f || f - f != 0 || f == 0) {  // NaN, the infinities and zeros read as a float does
    fmt_double(b, 1, f);
    return 1;
  }
  // The shortest digits whose nearest half is this one, written as the
  // runtime writes that number.
  double below = half_to_float(uint16_t(bits - 1)), above = half_to_float(uint16_t(bits + 1));
  double shortest = f;
  char text[32];
  for (int digits = 1; digits <= 5; digits++) {
    snprintf(text, sizeof text, "%.*g", digits, double(f));
    double back = strtod(text, nullptr);
    double here = fabs(back - double(f));
    // At 65520 and beyond a number rounds to infinity.
    if (fabs(back) < 65520 && here < fabs(back - below) && here < fabs(back - above)) {
      shortest = back;
      break;
    }
  }
  fmt_double(b, 0, shortest);
  return 1;
}
