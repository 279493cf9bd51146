// wk_scalars.cpp - framework scalars read from their private fields: decimal,
// the date and time types, Guid, Half, the 128-bit and big integers, Version,
// Uri, StringBuilder and Type objects.
#include "render/wk_internal.h"

namespace wk {

namespace {

// Turns values of common framework types in the debugged program into display text. Each public
// function fetches an object's fields by name, widens them to 64-bit integers, narrows them back
// to the width the type uses, and gives the raw numbers to a formatter. False means that a field
// could not be read or a value failed a check. Code here appends to the buffer only after its own
// checks have passed. The names arrays fix the order of the fetched values, so the indexes used
// below must change with them.
constexpr int64_t CHUNK_LIMIT = 100000;  // StringBuilder chunks followed

// Returns the raw 64 bits, with the two kind bits still on top of the tick count; a caller that
// wants plain ticks must mask them off.
bool date_data(ICorDebugValue *o, uint64_t *data) {
  int64_t x = 0;
  if (!int_field(o, "_dateData", &x)) return false;
  *data = uint64_t(x);
  return true;
}

// Sets hi and lo only when both halves were read, so callers may pass uninitialised variables as
// long as they test the result first.
bool int128_parts(ICorDebugValue *o, uint64_t *hi, uint64_t *lo) {
  static const char *const names[] = {"_lower", "_upper"};
  ICorDebugValue *f[2];
  int64_t l = 0, h = 0;
  if (!fields(o, names, f) || !int_of(f[0], &l) || !int_of(f[1], &h)) return false;
  *hi = uint64_t(h);
  *lo = uint64_t(l);
  return true;
}

// "Uri "text"": a string field after the type name.
bool string_field_text(ICorDebugValue *o, const char *name, Buf *b) {
  ICorDebugValue *s = nullptr;
  bool null = false;
  // A null string is refused just like a missing field.
  if (!ref_target(field_by_name(o, name), &s, &null) || null) return false;
  auto *str = qi<ICorDebugStringValue>(s, IID_ICorDebugStringValue);
  if (!str) return false;
  type_name(exact_type(o), b, 0);
  buf_cat(b, " ");
  fmt_string(str, b, 1);
  return true;
}

}  // namespace

bool decimal_text(ICorDebugValue *o, int, Buf *b) {
  static const char *const names[] = {"_flags", "_hi32", "_lo64"};
  ICorDebugValue *f[3];
  int64_t flags = 0, hi = 0, lo = 0;
  if (!fields(o, names, f) || !int_of(f[0], &flags) || !int_of(f[1], &hi) || !int_of(f[2], &lo)) return false;
  // The casts keep the bit patterns: -1.5 has flags 0x80010000, sign in bit 31 and scale 1 in bits
  // 16 to 23, whichever way the field was widened.
  return fmt_decimal(b, uint32_t(flags), uint32_t(hi), uint64_t(lo)) != 0;
}

bool datetime_text_of(ICorDebugValue *o, int, Buf *b) {
  uint64_t data = 0;
  return date_data(o, &data) && fmt_datetime_ticks(b, data);
}

bool datetimeoffset_text(ICorDebugValue *o, int, Buf *b) {
  static const char *const names[] = {"_dateTime", "_offsetMinutes"};
  ICorDebugValue *f[2];
  uint64_t data = 0;
  int64_t minutes = 0;
  if (!fields(o, names, f) || !date_data(f[0], &data) || !int_of(f[1], &minutes)) return false;
  // The mask drops the two kind bits and leaves 62 bits of ticks.
  int64_t utc = int64_t(data & 0x3FFFFFFFFFFFFFFFull);
  // The stored time is UTC, so the offset is added to show local time: 330 minutes adds 19,800
  // seconds' worth of ticks.
  int64_t local = utc + minutes * 60 * TICKS_PER_SECOND;
  if (minutes < -14 * 60 || minutes > 14 * 60 || local < 0 || local > MAX_TICKS || utc > MAX_TICKS) return false;
  datetime_text(local, b);
  // The sign is printed separately, because dividing -90 directly would give -1 and -30 instead of
  // "-01:30".
  int64_t m = minutes < 0 ? -minutes : minutes;
  buf_printf(b, " %c%02lld:%02lld", minutes < 0 ? '-' : '+', (long long)(m / 60), (long long)(m % 60));
  return true;
}

bool timespan_text(ICorDebugValue *o, int, Buf *b) {
  int64_t ticks = 0;
  return int_field(o, "_ticks", &ticks) && fmt_timespan(b, ticks);
}

bool dateonly_text(ICorDebugValue *o, int, Buf *b) {
  int64_t days = 0;
  // The upper bound is the day that holds the last valid tick; day 0 is 1 January of year 1.
  if (!int_field(o, "_dayNumber", &days) || days < 0 || days > MAX_TICKS / TICKS_PER_DAY) return false;
  date_text(days, b);
  return true;
}

bool timeonly_text(ICorDebugValue *o, int, Buf *b) {
  int64_t ticks = 0;
  // A time of day stays below 24 hours, so exactly one full day is refused too.
  if (!int_field(o, "_ticks", &ticks) || ticks < 0 || ticks >= TICKS_PER_DAY) return false;
  clock_text(ticks, b);
  return true;
}

bool guid_text(ICorDebugValue *o, int, Buf *b) {
  static const char *const names[] = {"_a", "_b", "_c", "_d", "_e", "_f", "_g", "_h", "_i", "_j", "_k"};
  ICorDebugValue *f[11];
  int64_t x[11];
  if (!fields(o, names, f)) return false;
  for (int i = 0; i < 11; i++)
    if (!int_of(f[i], &x[i])) return false;
  uint8_t tail[8];
  // _d to _k, at indexes 3 to 10, are the eight single bytes that end the Guid.
  for (int i = 0; i < 8; i++) tail[i] = uint8_t(x[3 + i]);
  return fmt_guid(b, uint32_t(x[0]), uint16_t(x[1]), uint16_t(x[2]), tail);
}

bool half_text(ICorDebugValue *o, int, Buf *b) {
  int64_t bits = 0;
  return int_field(o, "_value", &bits) && fmt_half(b, uint16_t(bits));
}

bool int128_text(ICorDebugValue *o, int, Buf *b) {
  uint64_t hi, lo;
  return int128_parts(o, &hi, &lo) && fmt_int128(b, hi, lo, 1);
}

bool uint128_text(ICorDebugValue *o, int, Buf *b) {
  uint64_t hi, lo;
  return int128_parts(o, &hi, &lo) && fmt_int128(b, hi, lo, 0);
}

bool bigint_text(ICorDebugValue *o, int, Buf *b) {
  static const char *const names[] = {"_sign", "_bits"};
  ICorDebugValue *f[2];
  int64_t sign = 0;
  ICorDebugArrayValue *arr = nullptr;
  uint32_t n = 0;
  bool null = false;
  if (!fields(o, names, f) || !int_of(f[0], &sign) || !array_field(f[1], &arr, &n, &null)) return false;
  // Without an array the number is _sign itself, as for 42; otherwise _sign gives only the sign
  // and the words the magnitude, lowest first.
  if (null) return fmt_bigint(b, int32_t(sign), nullptr, 0);
  // Also keeps the loop below inside the fixed words array.
  if (n == 0 || n > uint32_t(BIG_WORDS)) return false;
  uint32_t words[BIG_WORDS];
  for (uint32_t k = 0; k < n; k++) {
    int64_t w = 0;
    if (!int_of(element_at(arr, k), &w)) return false;
    words[k] = uint32_t(w);
  }
  return fmt_bigint(b, int32_t(sign), words, int(n));
}

bool version_text(ICorDebugValue *o, int, Buf *b) {
  static const char *const names[] = {"_Major", "_Minor", "_Build", "_Revision"};
  ICorDebugValue *f[4];
  int64_t x[4];
  if (!fields(o, names, f)) return false;
  for (int i = 0; i < 4; i++)
    if (!int_of(f[i], &x[i])) return false;
  if (x[0] < 0 || x[1] < 0) return false;
  buf_printf(b, "%lld.%lld", (long long)x[0], (long long)x[1]);
  // An unset part is -1: 1, 2, -1, -1 prints "1.2" and 1, 2, 3, -1 prints "1.2.3".
  if (x[2] >= 0) buf_printf(b, ".%lld", (long long)x[2]);
  if (x[2] >= 0 && x[3] >= 0) buf_printf(b, ".%lld", (long long)x[3]);
  return true;
}

bool uri_text(ICorDebugValue *o, int, Buf *b) { return string_field_text(o, "_string", b); }

// StringBuilder: its chunks, last first, each holding [offset, offset + length)
// of the text; only the shown beginning is fetched.
bool builder_text(ICorDebugValue *o, int, Buf *b) {
  // Holds one unit more than is shown, so that longer text can be told from text that just fits.
  WCHAR units[TEXT_SHOW_LIMIT + 1] = {};
  int64_t total = -1;
  ICorDebugValue *chunk = o;
  bool null = false;
  // The bound ends the walk even if damaged memory links the chunks in a circle.
  for (int64_t n = 0; chunk && n < CHUNK_LIMIT; n++) {
    static const char *const names[] = {"m_ChunkChars", "m_ChunkPrevious", "m_ChunkLength", "m_ChunkOffset"};
    ICorDebugValue *f[4];
    int64_t length = 0, offset = 0;
    ICorDebugArrayValue *chars = nullptr;
    uint32_t capacity = 0;
    if (!fields(chunk, names, f) || !int_of(f[2], &length) || !int_of(f[3], &offset) ||
        !array_field(f[0], &chars, &capacity, &null) || null)
      return false;
    if (length < 0 || offset < 0 || length > int64_t(capacity)) return false;
    // The first chunk visited is the end of the text, so its end is the total length: offset 16
    // and length 4 give 20.
    if (total < 0) total = offset + length;
    if (offset + length > total) return false;
    // The second condition keeps writes inside units; a chunk wholly past the limit is walked over
    // without fetching characters.
    for (int64_t k = 0; k < length && offset + k <= int64_t(TEXT_SHOW_LIMIT); k++) {
      int64_t unit = 0;
      ICorDebugValue *e = element_at(chars, uint32_t(k));
      if (!e || element_type(e) != ELEMENT_TYPE_CHAR) return false;
      double unused = 0;
      int kind = 0;
      if (!read_prim(e, ELEMENT_TYPE_CHAR, &unit, &unused, &kind)) return false;
      units[offset + k] = WCHAR(unit);
    }
    if (offset == 0) break;
    if (!ref_target(f[1], &chunk, &null)) return false;
    if (null) return false;  // a chunk after the first must have one before it
  }
  if (total < 0) return false;
  type_name(exact_type(o), b, 0);
  buf_cat(b, " ");
  // Capped at the size of units, though total may be far larger.
  uint32_t have = total < int64_t(TEXT_SHOW_LIMIT) + 1 ? uint32_t(total) : TEXT_SHOW_LIMIT + 1;
  put_u16(b, units, have, '"', TEXT_SHOW_LIMIT);
  return true;
}

// A Type object (the runtime's RuntimeType) by the type it stands for, found
// from the type handle it keeps: "typeof(Dictionary<string, int>)".
bool runtime_type_text(ICorDebugValue *o, int, Buf *b) {
  int64_t handle = 0;
  ICorDebugProcess *process = render_process();
  if (!process || !int_field(o, "m_handle", &handle) || handle == 0) return false;
  auto *p5 = qi<ICorDebugProcess5>(process, IID_ICorDebugProcess5);
  ICorDebugType *t = nullptr;
  if (!p5 || FAILED(p5->GetTypeForTypeID(COR_TYPEID{uint64_t(handle), 0}, &t)) || !t) return false;
  // The returned type carries a reference, which is registered here for later release.
  com_track(t);
  buf_cat(b, "typeof(");
  type_name(t, b, 0);
  buf_cat(b, ")");
  return true;
}

}  // namespace wk
