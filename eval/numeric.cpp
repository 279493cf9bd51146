// numeric.cpp - C#'s numeric types as overload resolution sees them (the
// implicit conversions, better conversion, the best operator type) and the
// numeric conversions between them.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "eval/eval_internal.h"

namespace ev_num {

// The implicit_to masks hold one bit per Nt, so a uint16_t has room for sixteen types at most.
static constexpr uint16_t bit(Nt n) { return uint16_t(1u << n); }

// Indexed by Nt, so the rows must stay in the order of that enum; nt_of turns a row number
// straight back into an Nt. A width of 0 marks the types that are not integral. The last column
// leaves out the type itself, which implicit_num adds.
const NumType NUM[NT_COUNT] = {
    {ELEMENT_TYPE_I1, "sbyte", "a signed byte", 8, true, bit(SH) | bit(IN) | bit(LO) | bit(FL) | bit(DO) | bit(DE) | bit(NI)},
    {ELEMENT_TYPE_U1, "byte", "an unsigned byte", 8, false,
     bit(SH) | bit(US) | bit(IN) | bit(UI) | bit(LO) | bit(UL) | bit(FL) | bit(DO) | bit(DE) | bit(NI) | bit(NU)},
    {ELEMENT_TYPE_I2, "short", "an Int16", 16, true, bit(IN) | bit(LO) | bit(FL) | bit(DO) | bit(DE) | bit(NI)},
    {ELEMENT_TYPE_U2, "ushort", "a UInt16", 16, false,
     bit(IN) | bit(UI) | bit(LO) | bit(UL) | bit(FL) | bit(DO) | bit(DE) | bit(NI) | bit(NU)},
    {ELEMENT_TYPE_I4, "int", "an Int32", 32, true, bit(LO) | bit(FL) | bit(DO) | bit(DE) | bit(NI)},
    {ELEMENT_TYPE_U4, "uint", "a UInt32", 32, false, bit(LO) | bit(UL) | bit(FL) | bit(DO) | bit(DE) | bit(NU)},
    {ELEMENT_TYPE_I8, "long", "an Int64", 64, true, bit(FL) | bit(DO) | bit(DE)},
    {ELEMENT_TYPE_U8, "ulong", "a UInt64", 64, false, bit(FL) | bit(DO) | bit(DE)},
    {ELEMENT_TYPE_CHAR, "char", "a character", 16, false,
     bit(US) | bit(IN) | bit(UI) | bit(LO) | bit(UL) | bit(FL) | bit(DO) | bit(DE) | bit(NI) | bit(NU)},
    {ELEMENT_TYPE_R4, "float", "a Single", 0, true, bit(DO)},
    {ELEMENT_TYPE_R8, "double", "a Double", 0, true, 0},
    {EVT_DECIMAL, "decimal", "a Decimal", 0, true, 0},
    {ELEMENT_TYPE_I, "nint", "an Int64", 64, true, bit(LO) | bit(FL) | bit(DO) | bit(DE)},
    {ELEMENT_TYPE_U, "nuint", "a UInt64", 64, false, bit(UL) | bit(FL) | bit(DO) | bit(DE)},
};

Nt nt_of(uint32_t type) {
  for (int k = 0; k < NT_COUNT; k++)
    if (NUM[k].type == type) return Nt(k);
  // A type without a row, such as bool, ends here; NT_NONE must not be used as an index into NUM.
  return NT_NONE;
}

bool is_integral(Nt n) { return n != NT_NONE && NUM[n].bits > 0; }
// char is left out although its row is unsigned, so the signed-over-unsigned rule in better does
// not apply to it.
bool is_unsigned_integral(Nt n) { return is_integral(n) && !NUM[n].is_signed && n != CH; }
bool is_signed_integral(Nt n) { return is_integral(n) && NUM[n].is_signed; }
bool implicit_num(Nt from, Nt to) { return from == to || (NUM[from].implicit_to & bit(to)); }

// Beyond implicit_num, a constant int converts to a smaller or unsigned type when its value fits:
// 200 goes to byte but not to sbyte, and -1 to neither uint nor ulong.
bool converts(const Operand &o, Nt to) {
  if (implicit_num(o.nt, to)) return true;
  if (!o.is_const) return false;
  int64_t v = o.value;
  if (o.nt == IN) {
    switch (to) {
      case SB: return v >= -128 && v <= 127;
      case BY: return v >= 0 && v <= 255;
      case SH: return v >= -32768 && v <= 32767;
      case US: return v >= 0 && v <= 65535;
      case UI:
      case UL:
      case NU: return v >= 0;
      default: return false;
    }
  }
  return o.nt == LO && to == UL && v >= 0;
}

// 1 when converting o to t1 is better than to t2, -1 when worse, 0 when neither.
int better(const Operand &o, Nt t1, Nt t2) {
  if (t1 == t2) return 0;
  bool e1 = o.nt == t1, e2 = o.nt == t2;
  if (e1 != e2) return e1 ? 1 : -1;
  bool c12 = implicit_num(t1, t2), c21 = implicit_num(t2, t1);
  // Without an exact match the narrower target wins: for a short operand int beats long, because
  // int converts to long and not back.
  if (c12 && !c21) return 1;
  if (c21 && !c12) return -1;
  // Neither type converts to the other, as with nint and uint for a ushort operand; the signed
  // one, here nint, wins.
  if (is_signed_integral(t1) && is_unsigned_integral(t2)) return 1;
  if (is_signed_integral(t2) && is_unsigned_integral(t1)) return -1;
  return 0;
}

// Keeps the low bits of the type's width and extends the sign: 200 as sbyte is 0xC8 with bit 7
// set, which gives -56. The early return also avoids a shift by 64, which C++ leaves undefined.
int64_t wrap_to(Nt n, uint64_t bits) {
  int w = NUM[n].bits;
  if (w >= 64 || w == 0) return int64_t(bits);
  uint64_t mask = (uint64_t(1) << w) - 1;
  bits &= mask;
  if (NUM[n].is_signed && (bits >> (w - 1)) & 1) bits |= ~mask;
  return int64_t(bits);
}

// The value of an integral or char scalar as a real number.
double int_as_double(const EvalValue &v) {
  Nt n = nt_of(v.type);
  // A ulong above long.MaxValue sits in ival as a negative number, so it has to be read as
  // unsigned before it becomes a double.
  if (n != NT_NONE && !NUM[n].is_signed) return double(uint64_t(v.ival));
  return double(v.ival);
}

Operand operand_of(const EvalValue &v) {
  Operand o{nt_of(v.type), (v.flags & EVF_CONST) != 0, v.ival};
  if (v.kind == EV_DBL || v.kind == EV_DEC) o.is_const = false;
  return o;
}

// Enum values carry a cls.module and are refused here, as are nulls, even when their type is
// numeric.
bool is_number(const EvalValue &v) {
  return (v.kind == EV_INT || v.kind == EV_DBL || v.kind == EV_DEC) && !v.cls.module && nt_of(v.type) != NT_NONE;
}

// The value comes in 128 bits, so that bounds such as 2^64 can be written and a result past the
// 64-bit range can still be tested.
bool ev_fits_integral(Nt n, __int128 v) {
  int w = NUM[n].bits;
  if (!w) return true;
  if (NUM[n].is_signed) return v >= -(__int128(1) << (w - 1)) && v < (__int128(1) << (w - 1));
  return v >= 0 && v < (__int128(1) << w);
}

}  // namespace ev_num

using namespace ev_num;

// ---------------------------------------------------------------------------
// Numeric conversions.

// v converted to the numeric type of to (a numeric conversion, implicit or
// explicit, unchecked as C# computes outside a checked context); decimal
// overflow throws.
EvalValue ev_convert(EvalCtx *ctx, EvalValue v, uint32_t to) {
  Nt t = nt_of(to);
  // Other flags, EVF_BARE among them, do not survive a conversion that builds a new value.
  uint32_t keep = v.flags & (EVF_CONST | EVF_NULLABLE);
  EvalValue r{};
  if (t == DE) {
    if (v.kind == EV_DEC) return v;
    Dec d{};
    if (v.kind == EV_DBL) {
      if (dec_from_double(v.dval, v.type == ELEMENT_TYPE_R4 ? 7 : 15, &d))
        return ev_throw(ctx, "System.OverflowException", "Value was either too large or too small for a Decimal.");
    } else {
      Nt n = nt_of(v.type);
      d = (n != NT_NONE && !NUM[n].is_signed) ? dec_from_u64(uint64_t(v.ival)) : dec_from_i64(v.ival);
    }
    r = ev_dec(d);
  } else if (t == FL || t == DO) {
    double x = v.kind == EV_DBL ? v.dval : v.kind == EV_DEC ? dec_to_double(v.dec) : int_as_double(v);
    if (v.kind == EV_DEC && t == FL) x = double(float(x));
    r = ev_dbl(to, x);
  } else {
    if (v.kind == EV_DBL) {
      // Saturating, NaN to 0: the runtime's conversion since .NET 9.
      double x = std::trunc(v.dval);
      int w = NUM[t].bits;
      bool sign = NUM[t].is_signed;
      // hi is the first value too large, not the largest one that fits: 2^63 is exact as a double,
      // 2^63 - 1 is not. For byte the bounds are 0 and 256, so 300.7 becomes 300 and then 255.
      double lo = sign ? -std::ldexp(1.0, w - 1) : 0.0, hi = sign ? std::ldexp(1.0, w - 1) : std::ldexp(1.0, w);
      uint64_t bits;
      if (x != x) bits = 0;
      else if (x < lo) bits = sign ? uint64_t(1) << (w - 1) | (w < 64 ? ~((uint64_t(1) << w) - 1) : 0) : 0;
      else if (x >= hi) bits = sign ? (uint64_t(1) << (w - 1)) - 1 : (w < 64 ? (uint64_t(1) << w) - 1 : ~uint64_t(0));
      else bits = sign ? uint64_t(int64_t(x)) : uint64_t(x);
      r = ev_int(to, int64_t(bits));
    } else if (v.kind == EV_DEC) {
      uint64_t mag = 0;
      int w = NUM[t].bits;
      bool sign = NUM[t].is_signed;
      bool fits = dec_trunc(v.dec, &mag) == 0;
      // The negative side reaches one further: -128 fits sbyte because its magnitude 128 equals 1
      // << 7. A fraction such as -0.5 truncates to magnitude 0 and so fits unsigned types too.
      if (fits && mag != 0 && v.dec.neg) fits = sign && mag <= (uint64_t(1) << (w - 1));
      else if (fits) fits = w >= 64 ? (!sign || mag < (uint64_t(1) << 63)) : mag < (uint64_t(1) << (sign ? w - 1 : w));
      if (!fits) {
        char msg[96];
        snprintf(msg, sizeof msg, "Value was either too large or too small for %s.", NUM[t].overflow_name);
        return ev_throw(ctx, "System.OverflowException", msg);
      }
      // Negating in unsigned arithmetic keeps magnitude 2^63 defined; it becomes long.MinValue.
      r = ev_int(to, v.dec.neg ? int64_t(0 - mag) : int64_t(mag));
    } else {
      r = ev_int(to, v.ival);
    }
  }
  r.flags = keep;
  return r;
}

