// value.cpp - typed values: constructors, C# type names, the conversion of
// debuggee values, and the predefined operators of C# (numeric promotion by
// overload resolution, wrapping integers, single-precision floats, decimals,
// enums, strings, lifted nullables).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "eval/eval.h"
#include "render/render.h"

// ---------------------------------------------------------------------------
// Numeric types as overload resolution sees them.

namespace {

enum Nt : int { SB, BY, SH, US, IN, UI, LO, UL, CH, FL, DO, DE, NI, NU, NT_COUNT, NT_NONE = -1 };

struct NumType {
  uint32_t type;
  const char *keyword;
  const char *overflow_name;  // as the runtime's overflow message names it
  int bits;       // integral width; 0 for reals and decimal
  bool is_signed;
  uint16_t implicit_to;  // bit per Nt reachable by an implicit numeric conversion
};

constexpr uint16_t bit(Nt n) { return uint16_t(1u << n); }

constexpr NumType NUM[NT_COUNT] = {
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
  return NT_NONE;
}

bool is_integral(Nt n) { return n != NT_NONE && NUM[n].bits > 0; }
bool is_unsigned_integral(Nt n) { return is_integral(n) && !NUM[n].is_signed && n != CH; }
bool is_signed_integral(Nt n) { return is_integral(n) && NUM[n].is_signed; }
bool implicit_num(Nt from, Nt to) { return from == to || (NUM[from].implicit_to & bit(to)); }

// One operand as overload resolution sees it: its type and, for a constant
// of type int or long, its value (constants convert to narrower types).
struct Operand {
  Nt nt;
  bool is_const;
  int64_t value;
};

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
  if (c12 && !c21) return 1;
  if (c21 && !c12) return -1;
  if (is_signed_integral(t1) && is_unsigned_integral(t2)) return 1;
  if (is_signed_integral(t2) && is_unsigned_integral(t1)) return -1;
  return 0;
}

// Candidate types of the predefined operators.
constexpr Nt ARITH[] = {IN, UI, LO, UL, NI, NU, FL, DO, DE};
constexpr Nt INTEGRAL[] = {IN, UI, LO, UL, NI, NU};
constexpr Nt NEGATE[] = {IN, LO, NI, FL, DO, DE};

// The best operator type for the operands (one or two) among cands, C#'s
// overload resolution: NT_NONE with *ambiguous 0 when none applies, with
// *ambiguous 1 when no single one is best.
template <size_t N>
Nt resolve(const Operand *ops, int nops, const Nt (&cands)[N], int *ambiguous) {
  *ambiguous = 0;
  Nt fit[N];
  int nfit = 0;
  for (Nt c : cands) {
    bool ok = true;
    for (int k = 0; k < nops; k++) ok = ok && converts(ops[k], c);
    if (ok) fit[nfit++] = c;
  }
  if (nfit == 0) return NT_NONE;
  for (int i = 0; i < nfit; i++) {
    bool best = true;
    for (int j = 0; j < nfit && best; j++) {
      if (i == j) continue;
      bool some_better = false;
      for (int k = 0; k < nops; k++) {
        int b = better(ops[k], fit[i], fit[j]);
        if (b < 0) best = false;
        if (b > 0) some_better = true;
      }
      if (!some_better) best = false;
    }
    if (best) return fit[i];
  }
  *ambiguous = 1;
  return NT_NONE;
}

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
  if (n != NT_NONE && !NUM[n].is_signed) return double(uint64_t(v.ival));
  return double(v.ival);
}

}  // namespace

// ---------------------------------------------------------------------------
// Constructors.

EvalValue ev_err(EvalCtx *ctx, const char *message) {
  if (!ctx->err[0]) snprintf(ctx->err, sizeof ctx->err, "%s", message);
  return EvalValue{};
}

EvalValue ev_throw(EvalCtx *ctx, const char *exception, const char *message) {
  if (ctx->skip > 0) return ev_skip();
  char text[160];
  snprintf(text, sizeof text, "%s: %s", exception, message);
  return ev_err(ctx, text);
}

EvalValue ev_skip() {
  EvalValue v{};
  v.kind = EV_SKIP;
  return v;
}

EvalValue ev_int(uint32_t type, int64_t i) {
  EvalValue v{};
  v.kind = EV_INT;
  v.type = type;
  Nt n = nt_of(type);
  v.ival = n == NT_NONE ? i : wrap_to(n, uint64_t(i));
  return v;
}

EvalValue ev_dbl(uint32_t type, double d) {
  EvalValue v{};
  v.kind = EV_DBL;
  v.type = type;
  v.dval = type == ELEMENT_TYPE_R4 ? double(float(d)) : d;
  return v;
}

EvalValue ev_bool(int b) {
  EvalValue v{};
  v.kind = EV_BOOL;
  v.type = ELEMENT_TYPE_BOOLEAN;
  v.ival = b != 0;
  return v;
}

EvalValue ev_dec(Dec d) {
  EvalValue v{};
  v.kind = EV_DEC;
  v.type = EVT_DECIMAL;
  v.dec = d;
  return v;
}

EvalValue ev_null() {
  EvalValue v{};
  v.kind = EV_NULL;
  return v;
}

EvalValue ev_obj(ICorDebugValue *o) {
  EvalValue v{};
  v.kind = EV_OBJ;
  v.obj = o;
  return v;
}

// ---------------------------------------------------------------------------
// Type names and text.

static void class_short_name(const TypeLoc &t, Buf *b) {
  char name[512];
  md_type_short(&t.module->pe, t.type_row, name, sizeof name);
  // Generic arity marks are no part of a C# name.
  for (char *p = name; *p; p++) {
    if (*p != '`') continue;
    char *q = p + 1;
    while (*q >= '0' && *q <= '9') q++;
    memmove(p, q, strlen(q) + 1);
  }
  buf_cat(b, name);
}

const char *ev_keyword(uint32_t type) {
  if (type == ELEMENT_TYPE_BOOLEAN) return "bool";
  if (type == EVT_STRING) return "string";
  Nt n = nt_of(type);
  return n == NT_NONE ? nullptr : NUM[n].keyword;
}

void ev_type_name(EvalValue v, Buf *b) {
  switch (v.kind) {
    case EV_INT:
      if (v.cls.module) {
        class_short_name(v.cls, b);
        break;
      }
      [[fallthrough]];
    case EV_DBL:
    case EV_BOOL:
    case EV_DEC: buf_cat(b, ev_keyword(v.type)); break;
    case EV_STR: buf_cat(b, "string"); break;
    case EV_NULL:
      if (v.type) buf_cat(b, ev_keyword(v.type));
      else if (v.obj) type_name_of_value(v.obj, b);
      else buf_cat(b, "<null>");
      break;
    case EV_OBJ: type_name_of_value(v.obj, b); break;
    case EV_TYPE:
      if (v.cls.module) class_short_name(v.cls, b);
      else buf_cat(b, ev_keyword(v.type) ? ev_keyword(v.type) : "?");
      break;
    default: buf_cat(b, "?"); break;
  }
  if ((v.flags & EVF_NULLABLE) && v.kind != EV_OBJ && v.type != EVT_STRING) buf_cat(b, "?");
}

EvalValue ev_err_typed(EvalCtx *ctx, const char *format, const EvalValue &a, const EvalValue *b) {
  Buf ta, tb;
  buf_init(&ta);
  buf_init(&tb);
  ev_type_name(a, &ta);
  if (b) ev_type_name(*b, &tb);
  char msg[160];
  snprintf(msg, sizeof msg, format, ta.data, tb.data);
  buf_free(&ta);
  buf_free(&tb);
  return ev_err(ctx, msg);
}

// Appends the enum constant names of x for the enum type t.
static void enum_value_text(const TypeLoc &t, int64_t x, Buf *b) {
  const MdFile *md = &t.module->pe;
  uint32_t end = 0;
  uint32_t row = md_field_range(md, t.type_row, &end);
  uint32_t rows = md->tables[MD_FIELD].rows;
  if (end > rows + 1) end = rows + 1;
  if (row < 1) row = end;
  auto *members = static_cast<EnumMember *>(xcalloc(end > row ? end - row : 1, sizeof(EnumMember)));
  if (!members) {
    buf_printf(b, "%lld", static_cast<long long>(x));
    return;
  }
  int count = 0;
  for (; row < end; row++) {
    if (!(md_get(md, MD_FIELD, row, 0) & 0x40)) continue;  // literal fields only
    int found = 0;
    int64_t c = const_value(md, row, &found);
    if (found) members[count++] = {md_str(md, md_get(md, MD_FIELD, row, 1)), c};
  }
  enum_text(members, count, x, b);
  kel_free(members);
}

// Enum.ToString(): the member's name, or the flag members that make up the
// value joined by ", ", or the number.
static void enum_to_string(const TypeLoc &t, int64_t x, Buf *b) {
  Buf shown;
  buf_init(&shown);
  enum_value_text(t, x, &shown);
  for (const char *p = shown.data; *p; p++) {
    if (!strncmp(p, " | ", 3)) {
      buf_cat(b, ", ");
      p += 2;
    } else {
      buf_catn(b, p, 1);
    }
  }
  buf_free(&shown);
}

static void int_text(const EvalValue &v, Buf *b) {
  Nt n = nt_of(v.type);
  if (n != NT_NONE && !NUM[n].is_signed)
    buf_printf(b, "%llu", static_cast<unsigned long long>(uint64_t(v.ival)));
  else
    buf_printf(b, "%lld", static_cast<long long>(v.ival));
}

void ev_render(EvalValue v, Buf *out) {
  switch (v.kind) {
    case EV_INT:
      if (v.cls.module) {
        enum_value_text(v.cls, v.ival, out);
      } else if (v.type == ELEMENT_TYPE_CHAR) {
        WCHAR unit = WCHAR(v.ival);
        put_u16(out, &unit, 1, '\'', 1);
      } else {
        int_text(v, out);
      }
      break;
    case EV_DBL: fmt_double(out, v.type == ELEMENT_TYPE_R4, v.dval); break;
    case EV_BOOL: buf_cat(out, v.ival ? "true" : "false"); break;
    case EV_DEC: dec_text(out, v.dec); break;
    case EV_STR: put_u16(out, v.units, v.len, '"', STRING_SHOW_UNITS); break;
    case EV_NULL: buf_cat(out, "null"); break;
    case EV_OBJ: fmt_value(v.obj, 0, out); break;
    default: break;
  }
}

uint32_t utf8_next(const char **text) {
  const auto *p = reinterpret_cast<const uint8_t *>(*text);
  int n = *p < 0x80 ? 1 : (*p >> 5) == 6 ? 2 : (*p >> 4) == 14 ? 3 : (*p >> 3) == 30 ? 4 : 0;
  bool ok = n > 0;
  for (int k = 1; ok && k < n; k++) ok = (p[k] & 0xC0) == 0x80;
  if (!ok) {
    *text += 1;
    return 0xFFFD;
  }
  uint32_t cp = n == 1 ? p[0] : uint32_t(p[0] & (0x7F >> n));
  for (int k = 1; k < n; k++) cp = (cp << 6) | (p[k] & 0x3F);
  *text += n;
  return cp;
}

void utf8_to_units(const char *s, Buf *units) {
  while (*s) ev_put_unit(units, utf8_next(&s));
}

void ev_put_unit(Buf *units, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    WCHAR pair[2] = {WCHAR(0xD800 + (cp >> 10)), WCHAR(0xDC00 + (cp & 0x3FF))};
    buf_catn(units, pair, sizeof pair);
  } else {
    WCHAR unit = WCHAR(cp);
    buf_catn(units, &unit, sizeof unit);
  }
}

EvalValue ev_text16(EvalCtx *ctx, const WCHAR *units, uint32_t len) {
  Buf *text = ev_text(ctx);
  if (!text) return ev_err(ctx, "out of memory");
  buf_catn(text, units, size_t(len) * sizeof(WCHAR));
  return ev_units(text);
}

EvalValue ev_text8(EvalCtx *ctx, const char *utf8) {
  Buf *text = ev_text(ctx);
  if (!text) return ev_err(ctx, "out of memory");
  utf8_to_units(utf8, text);
  return ev_units(text);
}

EvalValue ev_units(Buf *text) {
  EvalValue v{};
  v.kind = EV_STR;
  v.type = EVT_STRING;
  v.units = reinterpret_cast<const WCHAR *>(text->data);
  v.len = uint32_t(text->len / sizeof(WCHAR));
  return v;
}

int ev_to_string(EvalCtx *ctx, EvalValue v, EvalValue raw, Buf *units) {
  if (v.kind == EV_OBJ) return ev_object_text(ctx, raw.kind == EV_OBJ ? raw : v, units);
  Buf text;
  buf_init(&text);
  switch (v.kind) {
    case EV_STR: buf_catn(units, v.units, size_t(v.len) * sizeof(WCHAR)); break;
    case EV_INT:
      if (v.cls.module) enum_to_string(v.cls, v.ival, &text);
      else if (v.type == ELEMENT_TYPE_CHAR) ev_put_unit(units, uint32_t(uint16_t(v.ival)));
      else int_text(v, &text);
      break;
    case EV_DBL: fmt_double(&text, v.type == ELEMENT_TYPE_R4, v.dval); break;
    case EV_BOOL: buf_cat(&text, v.ival ? "True" : "False"); break;
    case EV_DEC: dec_text(&text, v.dec); break;
    default: break;  // null adds nothing
  }
  utf8_to_units(text.data, units);
  buf_free(&text);
  return 0;
}

// ---------------------------------------------------------------------------
// Conversion of debuggee values.

static uint32_t elt_of(ICorDebugValue *v) {
  CorElementType t = ELEMENT_TYPE_END;
  v->GetType(&t);
  return uint32_t(t);
}

static EvalValue prim_scalar(EvalCtx *ctx, ICorDebugValue *o, uint32_t elt) {
  int64_t i = 0;
  double d = 0;
  int kind = 0;
  if (!read_prim(o, elt, &i, &d, &kind)) return ev_err(ctx, "cannot read value");
  EvalValue v;
  switch (elt) {
    case ELEMENT_TYPE_BOOLEAN: v = ev_bool(i != 0); break;
    case ELEMENT_TYPE_R4:
    case ELEMENT_TYPE_R8: v = ev_dbl(elt, d); break;
    default: v = ev_int(elt, i); break;
  }
  v.obj = o;
  return v;
}

static EvalValue string_scalar(EvalCtx *ctx, ICorDebugStringValue *s, ICorDebugValue *from) {
  ULONG32 length = 0;
  if (FAILED(s->GetLength(&length))) return ev_err(ctx, "value unavailable");
  Buf *text = ev_text(ctx);
  if (!text) return ev_err(ctx, "out of memory");
  // One unit more than the length, for a terminator the runtime may add;
  // the length alone says where the text ends (it may end in U+0000).
  auto *units = static_cast<WCHAR *>(xcalloc(size_t(length) + 1, sizeof(WCHAR)));
  if (!units) return ev_err(ctx, "out of memory");
  ULONG32 fetched = 0;
  if (FAILED(s->GetString(length + 1, &fetched, units))) {
    kel_free(units);
    return ev_err(ctx, "value unavailable");
  }
  buf_catn(text, units, size_t(fetched < length ? fetched : length) * sizeof(WCHAR));
  kel_free(units);
  EvalValue v = ev_units(text);
  v.obj = from;
  return v;
}

int ev_class_of(ICorDebugValue *d, ClassInfo *ci) {
  auto *obj = static_cast<ICorDebugObjectValue *>(com_qi(d, IID_ICorDebugObjectValue));
  ICorDebugClass *c = nullptr;
  if (!obj || FAILED(obj->GetClass(&c)) || !c) return 0;
  com_track(c);
  return class_info(c, ci);
}

static EvalValue decimal_scalar(EvalCtx *ctx, ICorDebugValue *d) {
  int64_t flags = 0, hi = 0, lo = 0;
  double unused = 0;
  int kind = 0;
  ICorDebugValue *f = field_by_name(d, "_flags"), *h = field_by_name(d, "_hi32"), *l = field_by_name(d, "_lo64");
  if (!f || !h || !l || !read_prim(f, ELEMENT_TYPE_I4, &flags, &unused, &kind) ||
      !read_prim(h, ELEMENT_TYPE_U4, &hi, &unused, &kind) || !read_prim(l, ELEMENT_TYPE_U8, &lo, &unused, &kind))
    return ev_err(ctx, "cannot read value");
  Dec x{uint64_t(lo), uint32_t(hi), uint8_t((uint32_t(flags) >> 16) & 0xFF), uint8_t(uint32_t(flags) >> 31)};
  if (x.scale > 28) return ev_err(ctx, "cannot read value");
  EvalValue v = ev_dec(x);
  v.obj = d;
  return v;
}

// Nullable<T>: its value flagged nullable, or a null that remembers T.
static EvalValue nullable_scalar(EvalCtx *ctx, ICorDebugValue *d) {
  ICorDebugValue *has = field_by_name(d, "hasValue");
  ICorDebugValue *value = field_by_name(d, "value");
  int64_t flag = 0;
  double unused = 0;
  int kind = 0;
  if (!has || !value || !read_prim(has, ELEMENT_TYPE_BOOLEAN, &flag, &unused, &kind))
    return ev_err(ctx, "cannot read value");
  EvalValue v = to_scalar(ctx, ev_obj(value));
  if (v.kind == EV_ERR) return v;
  if (!flag) {
    EvalValue empty = ev_null();
    empty.type = v.kind == EV_OBJ ? 0 : v.type;
    empty.cls = v.cls;
    empty.obj = d;
    v = empty;
  }
  v.flags |= EVF_NULLABLE;
  return v;
}

[[gnu::noinline]] EvalValue to_scalar(EvalCtx *ctx, EvalValue v) {
  if (v.kind != EV_OBJ) return v;
  ICorDebugValue *o = v.obj;
  uint32_t elt = elt_of(o);
  if (is_prim(elt)) return prim_scalar(ctx, o, elt);

  int is_null = 0;
  ICorDebugValue *d = deref(o, &is_null);
  if (is_null) {
    EvalValue n = ev_null();
    n.obj = o;
    if (elt == ELEMENT_TYPE_STRING) n.type = EVT_STRING;
    return n;
  }
  if (!d) return ev_err(ctx, "value unavailable");
  elt = elt_of(d);
  if (is_prim(elt)) return prim_scalar(ctx, d, elt);

  if (auto *s = static_cast<ICorDebugStringValue *>(com_qi(d, IID_ICorDebugStringValue)))
    return string_scalar(ctx, s, d);

  ClassInfo ci{};
  if (elt == ELEMENT_TYPE_VALUETYPE && ev_class_of(d, &ci)) {
    if (is_enum_class(&ci)) {
      if (ICorDebugValue *under = field_by_name(d, "value__")) {
        uint32_t ut = elt_of(under);
        int64_t i = 0;
        double dd = 0;
        int kind = 0;
        if (is_prim(ut) && read_prim(under, ut, &i, &dd, &kind)) {
          EvalValue e = ev_int(ut, i);
          e.cls = TypeLoc{ci.module, ci.type_row};
          e.obj = d;
          return e;
        }
      }
    }
    if (ci_is(&ci, "System", "Decimal")) return decimal_scalar(ctx, d);
    if (ci_is(&ci, "System", "Nullable`1")) return nullable_scalar(ctx, d);
  }

  if (auto *box = static_cast<ICorDebugBoxValue *>(com_qi(d, IID_ICorDebugBoxValue))) {
    ICorDebugObjectValue *inner = nullptr;
    if (SUCCEEDED(box->GetObject(&inner)) && inner) {
      com_track(inner);
      if (ICorDebugValue *m = field_by_name(inner, "m_value")) return to_scalar(ctx, ev_obj(m));
      // Enums, decimals and other boxed structs convert as the struct.
      EvalValue unboxed = to_scalar(ctx, ev_obj(inner));
      if (unboxed.kind != EV_OBJ) return unboxed;
    }
  }
  return ev_obj(d);
}

int truthy(EvalValue v) {
  switch (v.kind) {
    case EV_INT:
    case EV_BOOL: return v.ival != 0;
    case EV_DBL: return v.dval != 0.0;  // NaN is true
    case EV_DEC: return (v.dec.lo | v.dec.hi) != 0;
    case EV_STR:
    case EV_OBJ: return 1;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Numeric conversions.

static Operand operand_of(const EvalValue &v) {
  Operand o{nt_of(v.type), (v.flags & EVF_CONST) != 0, v.ival};
  if (v.kind == EV_DBL || v.kind == EV_DEC) o.is_const = false;
  return o;
}

static bool is_number(const EvalValue &v) {
  return (v.kind == EV_INT || v.kind == EV_DBL || v.kind == EV_DEC) && !v.cls.module && nt_of(v.type) != NT_NONE;
}

// v converted to the numeric type of to (a numeric conversion, implicit or
// explicit, unchecked as C# computes outside a checked context); decimal
// overflow throws.
EvalValue ev_convert(EvalCtx *ctx, EvalValue v, uint32_t to) {
  Nt t = nt_of(to);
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
      if (fits && mag != 0 && v.dec.neg) fits = sign && mag <= (uint64_t(1) << (w - 1));
      else if (fits) fits = w >= 64 ? (!sign || mag < (uint64_t(1) << 63)) : mag < (uint64_t(1) << (sign ? w - 1 : w));
      if (!fits) {
        char msg[96];
        snprintf(msg, sizeof msg, "Value was either too large or too small for %s.", NUM[t].overflow_name);
        return ev_throw(ctx, "System.OverflowException", msg);
      }
      r = ev_int(to, v.dec.neg ? int64_t(0 - mag) : int64_t(mag));
    } else {
      r = ev_int(to, v.ival);
    }
  }
  r.flags = keep;
  return r;
}

// ---------------------------------------------------------------------------
// Operators.

static const char *const OP_TEXT[] = {"+", "-", "*", "/", "%", "<<", ">>", ">>>", "&", "|", "^",
                                      "==", "!=", "<", ">", "<=", ">=", "&&", "||"};

const char *ev_op_text(EvOp op) { return OP_TEXT[op]; }

static EvalValue cannot_apply(EvalCtx *ctx, EvOp op, const EvalValue &a, const EvalValue &b) {
  return ev_cannot_apply(ctx, OP_TEXT[op], a, b);
}

// The compiler's messages, with the operator put into the format first.
// The text with the operator is the format of the type names, so a '%' of
// the operator ('%', '%=') is doubled there.
static EvalValue op_message(EvalCtx *ctx, const char *format, const char *op, const EvalValue &a, const EvalValue *b) {
  char escaped[16];
  size_t n = 0;
  for (const char *p = op; *p && n + 2 < sizeof escaped; p++) {
    if (*p == '%') escaped[n++] = '%';
    escaped[n++] = *p;
  }
  escaped[n] = 0;
  char with_op[128];
  snprintf(with_op, sizeof with_op, format, escaped);
  return ev_err_typed(ctx, with_op, a, b);
}

EvalValue ev_cannot_apply(EvalCtx *ctx, const char *op, const EvalValue &a, const EvalValue &b) {
  return op_message(ctx, "Operator '%s' cannot be applied to operands of type '%%s' and '%%s'", op, a, &b);
}

static EvalValue ambiguous(EvalCtx *ctx, EvOp op, const EvalValue &a, const EvalValue &b) {
  return op_message(ctx, "Operator '%s' is ambiguous on operands of type '%%s' and '%%s'", OP_TEXT[op], a, &b);
}

EvalValue ev_cannot_apply_unary(EvalCtx *ctx, const char *op, const EvalValue &a) {
  return op_message(ctx, "Operator '%s' cannot be applied to operand of type '%%s'", op, a, nullptr);
}

static EvalValue divide_by_zero(EvalCtx *ctx) {
  return ev_throw(ctx, "System.DivideByZeroException", "Attempted to divide by zero.");
}

static EvalValue overflow(EvalCtx *ctx) {
  return ev_throw(ctx, "System.OverflowException", "Arithmetic operation resulted in an overflow.");
}

static EvalValue dec_result(EvalCtx *ctx, int rc, Dec d) {
  if (rc == DEC_DIVIDE_BY_ZERO) return divide_by_zero(ctx);
  if (rc == DEC_OVERFLOW)
    return ev_throw(ctx, "System.OverflowException", "Value was either too large or too small for a Decimal.");
  return ev_dec(d);
}

static int cmp_result(EvOp op, int c) {
  switch (op) {
    case OP_EQ: return c == 0;
    case OP_NE: return c != 0;
    case OP_LT: return c < 0;
    case OP_GT: return c > 0;
    case OP_LE: return c <= 0;
    default: return c >= 0;
  }
}

static bool is_compare(EvOp op) { return op >= OP_EQ && op <= OP_GE; }
static bool is_shift(EvOp op) { return op == OP_SHL || op == OP_SHR || op == OP_USHR; }
static bool is_bitwise(EvOp op) { return op == OP_AND || op == OP_OR || op == OP_XOR; }

// Both operands in type t (already converted); the operator computed there.
static EvalValue compute(EvalCtx *ctx, EvOp op, Nt t, const EvalValue &x, const EvalValue &y) {
  uint32_t type = NUM[t].type;
  if (t == DE) {
    Dec r{};
    switch (op) {
      case OP_ADD: return dec_result(ctx, dec_add(x.dec, y.dec, &r), r);
      case OP_SUB: return dec_result(ctx, dec_sub(x.dec, y.dec, &r), r);
      case OP_MUL: return dec_result(ctx, dec_mul(x.dec, y.dec, &r), r);
      case OP_DIV: return dec_result(ctx, dec_div(x.dec, y.dec, &r), r);
      case OP_REM: return dec_result(ctx, dec_rem(x.dec, y.dec, &r), r);
      default: return ev_bool(cmp_result(op, dec_cmp(x.dec, y.dec)));
    }
  }
  if (t == FL || t == DO) {
    double a = x.dval, b = y.dval;
    if (is_compare(op)) {
      if (a != a || b != b) return ev_bool(op == OP_NE);
      return ev_bool(cmp_result(op, a < b ? -1 : a > b ? 1 : 0));
    }
    if (t == FL) {
      float fa = float(a), fb = float(b);
      switch (op) {
        case OP_ADD: return ev_dbl(type, fa + fb);
        case OP_SUB: return ev_dbl(type, fa - fb);
        case OP_MUL: return ev_dbl(type, fa * fb);
        case OP_DIV: return ev_dbl(type, fa / fb);
        default: return ev_dbl(type, std::fmod(fa, fb));
      }
    }
    switch (op) {
      case OP_ADD: return ev_dbl(type, a + b);
      case OP_SUB: return ev_dbl(type, a - b);
      case OP_MUL: return ev_dbl(type, a * b);
      case OP_DIV: return ev_dbl(type, a / b);
      default: return ev_dbl(type, std::fmod(a, b));
    }
  }
  bool sign = NUM[t].is_signed;
  uint64_t a = uint64_t(x.ival), b = uint64_t(y.ival);
  if (is_compare(op)) {
    int c = sign ? (x.ival < y.ival ? -1 : x.ival > y.ival) : (a < b ? -1 : a > b);
    return ev_bool(cmp_result(op, c));
  }
  int w = NUM[t].bits;
  int64_t min = w >= 64 ? INT64_MIN : -(int64_t(1) << (w - 1));
  switch (op) {
    case OP_ADD: return ev_int(type, int64_t(a + b));
    case OP_SUB: return ev_int(type, int64_t(a - b));
    case OP_MUL: return ev_int(type, int64_t(a * b));
    case OP_DIV:
    case OP_REM:
      if (b == 0) return divide_by_zero(ctx);
      if (sign) {
        if (x.ival == min && y.ival == -1) return overflow(ctx);
        return ev_int(type, op == OP_DIV ? x.ival / y.ival : x.ival % y.ival);
      }
      return ev_int(type, int64_t(op == OP_DIV ? a / b : a % b));
    case OP_AND: return ev_int(type, int64_t(a & b));
    case OP_OR: return ev_int(type, int64_t(a | b));
    case OP_XOR: return ev_int(type, int64_t(a ^ b));
    default: break;
  }
  // Shifts: the count is masked by the width of the left operand's type.
  int count = int(y.ival) & (w >= 64 ? 63 : 31);
  uint64_t mask = w >= 64 ? ~uint64_t(0) : (uint64_t(1) << w) - 1;
  switch (op) {
    case OP_SHL: return ev_int(type, int64_t(a << count));
    case OP_SHR: return ev_int(type, sign ? (x.ival >> count) : int64_t((a & mask) >> count));
    default: return ev_int(type, int64_t((a & mask) >> count));
  }
}

static bool same_enum(const EvalValue &a, const EvalValue &b) {
  return a.cls.module && a.cls.module == b.cls.module && a.cls.type_row == b.cls.type_row;
}

static bool is_const_zero(const EvalValue &v) {
  return (v.flags & EVF_CONST) && v.kind == EV_INT && !v.cls.module && v.ival == 0;
}

// Enum operands: E op E, E op U, U op E with U the underlying type.
static EvalValue enum_op(EvalCtx *ctx, EvOp op, const EvalValue &a, const EvalValue &b) {
  const EvalValue &e = a.cls.module ? a : b;
  EvalValue ua = a, ub = b;
  ua.cls = TypeLoc{};
  ub.cls = TypeLoc{};
  bool both = same_enum(a, b);
  bool a_zero = is_const_zero(a), b_zero = is_const_zero(b);
  bool ok = false;
  TypeLoc result = e.cls;
  if (is_compare(op) || is_bitwise(op)) {
    ok = both || (a.cls.module && b_zero) || (b.cls.module && a_zero);
    if (is_compare(op)) result = TypeLoc{};
  } else if (op == OP_ADD) {
    // E + U and U + E; the other operand must convert to the underlying type.
    ok = !both && (a.cls.module ? (is_number(b) && converts(operand_of(b), nt_of(a.type)))
                                : (is_number(a) && converts(operand_of(a), nt_of(b.type))));
  } else if (op == OP_SUB) {
    if (both) {
      ok = true;
      result = TypeLoc{};
    } else {
      ok = a.cls.module && is_number(b) && converts(operand_of(b), nt_of(a.type));
    }
  }
  if (!ok) return cannot_apply(ctx, op, a, b);
  Nt under = nt_of(e.type);
  EvalValue x = ev_convert(ctx, ua, NUM[under].type), y = ev_convert(ctx, ub, NUM[under].type);
  EvalValue r = compute(ctx, op, under, x, y);
  if (r.kind == EV_INT) {
    r = ev_int(NUM[under].type, r.ival);  // enum arithmetic wraps in the underlying type
    r.cls = result;
  }
  return r;
}

// 1 when the two debuggee objects are the same object.
static int same_object(ICorDebugValue *a, ICorDebugValue *b) {
  CORDB_ADDRESS x = 0, y = 0;
  if (FAILED(a->GetAddress(&x)) || FAILED(b->GetAddress(&y))) return 0;
  return x == y;
}

// Whether one object's class is the other's or a base of it.
static int related_classes(ICorDebugValue *a, ICorDebugValue *b) {
  ClassInfo ca{}, cb{};
  if (!ev_class_of(a, &ca) || !ev_class_of(b, &cb)) return 0;
  for (int dir = 0; dir < 2; dir++) {
    ICorDebugType *t = exact_type(dir ? b : a);
    const ClassInfo &target = dir ? ca : cb;
    for (int level = 0; t && level < 16; level++) {
      ICorDebugClass *c = nullptr;
      if (FAILED(t->GetClass(&c)) || !c) break;
      com_track(c);
      ClassInfo ci{};
      if (!class_info(c, &ci)) break;
      if (ci.module == target.module && ci.type_row == target.type_row) return 1;
      ICorDebugType *base = nullptr;
      if (FAILED(t->GetBase(&base)) || !base) break;
      com_track(base);
      t = base;
    }
  }
  return 0;
}

// Whether == compares the two as references: objects of classes (not
// structs, which have no == of their own) where one class is the other's or
// derives from it, or two arrays of the same type.
static int comparable_references(ICorDebugValue *a, ICorDebugValue *b) {
  bool array_a = com_qi(a, IID_ICorDebugArrayValue), array_b = com_qi(b, IID_ICorDebugArrayValue);
  if (array_a || array_b) {
    if (!array_a || !array_b) return 0;
    Buf ta, tb;
    buf_init(&ta);
    buf_init(&tb);
    type_name_of_value(a, &ta);
    type_name_of_value(b, &tb);
    int same = strcmp(ta.data, tb.data) == 0;
    buf_free(&ta);
    buf_free(&tb);
    return same;
  }
  for (ICorDebugValue *v : {a, b}) {
    auto *obj = static_cast<ICorDebugObjectValue *>(com_qi(v, IID_ICorDebugObjectValue));
    BOOL value_class = FALSE;
    if (!obj || FAILED(obj->IsValueClass(&value_class)) || value_class) return 0;
  }
  return related_classes(a, b);
}

static bool is_string_like(const EvalValue &v) {
  return v.kind == EV_STR || (v.kind == EV_NULL && v.type == EVT_STRING);
}

static EvalValue concat(EvalCtx *ctx, const EvalValue &a, const EvalValue &b, const EvalValue &raw_a,
                        const EvalValue &raw_b) {
  Buf *text = ev_text(ctx);
  if (!text) return ev_err(ctx, "out of memory");
  if (ev_to_string(ctx, a, raw_a, text) < 0 || ev_to_string(ctx, b, raw_b, text) < 0) return EvalValue{};
  return ev_units(text);
}

static EvalValue string_equality(EvOp op, const EvalValue &a, const EvalValue &b) {
  bool equal;
  if (a.kind == EV_NULL || b.kind == EV_NULL) equal = a.kind == b.kind;
  else equal = a.len == b.len && memcmp(a.units, b.units, size_t(a.len) * sizeof(WCHAR)) == 0;
  return ev_bool(op == OP_EQ ? equal : !equal);
}

// A number of v's type (for the type of a lifted null).
static EvalValue with_type(const EvalValue &v) {
  EvalValue t = v;
  if (t.kind == EV_NULL) t.kind = t.type == EVT_DECIMAL ? EV_DEC : (t.type == ELEMENT_TYPE_R4 || t.type == ELEMENT_TYPE_R8) ? EV_DBL : EV_INT;
  t.flags &= ~EVF_CONST;
  return t;
}

// A null operand with a number: lifted operators give null, comparisons false
// (== and != compare the nullness).
static EvalValue lifted_null(EvalCtx *ctx, EvOp op, const EvalValue &a, const EvalValue &b) {
  const EvalValue &other = a.kind == EV_NULL ? b : a;
  if (is_compare(op)) {
    bool both = a.kind == EV_NULL && b.kind == EV_NULL;
    if (op == OP_EQ) return ev_bool(both);
    if (op == OP_NE) return ev_bool(!both);
    return ev_bool(0);
  }
  if (other.kind == EV_BOOL && !is_bitwise(op)) return cannot_apply(ctx, op, a, b);
  // The null result keeps the operator's type (int? + long is a long?), as
  // far as the operands' types are known.
  EvalValue n = ev_null();
  n.type = a.type && b.type ? ev_common_type(with_type(a), with_type(b)) : (a.type ? a.type : b.type);
  if (!n.type) n.type = a.type ? a.type : b.type;
  n.flags = EVF_NULLABLE;
  return n;
}

// A null reference (not a nullable) of a type that is not string.
static bool is_ref_null(const EvalValue &v) { return v.kind == EV_NULL && !(v.flags & EVF_NULLABLE) && v.obj && !v.type; }

EvalValue ev_binary(EvalCtx *ctx, EvOp op, const EvalValue &left, const EvalValue &right) {
  if (left.kind == EV_ERR) return left;
  if (right.kind == EV_ERR) return right;
  if (left.kind == EV_SKIP || right.kind == EV_SKIP) return ev_skip();
  EvalValue a = to_scalar(ctx, left);
  if (a.kind == EV_ERR) return a;
  EvalValue b = to_scalar(ctx, right);
  if (b.kind == EV_ERR) return b;
  if (a.kind == EV_TYPE || b.kind == EV_TYPE) return ev_type_misuse(ctx, a.kind == EV_TYPE ? a : b);
  uint32_t konst = a.flags & b.flags & EVF_CONST;

  // Strings: + concatenates anything, == and != compare the texts.
  if (op == OP_ADD && (is_string_like(a) || is_string_like(b))) return concat(ctx, a, b, left, right);
  if (is_string_like(a) && is_string_like(b)) {
    if (op == OP_EQ || op == OP_NE) return string_equality(op, a, b);
    if (is_compare(op)) return cannot_apply(ctx, op, a, b);
    return ev_err(ctx, "operator needs numeric operands");
  }
  if ((is_string_like(a) && b.kind == EV_NULL) || (is_string_like(b) && a.kind == EV_NULL)) {
    if (op == OP_EQ || op == OP_NE) return string_equality(op, a, b);
    return cannot_apply(ctx, op, a, b);
  }
  if (is_string_like(a) || is_string_like(b)) {
    if (is_compare(op)) {
      const EvalValue &other = is_string_like(a) ? b : a;
      if (other.kind == EV_OBJ) return ev_err(ctx, "cannot compare objects");
      return ev_err(ctx, "incompatible operands");
    }
    return ev_err(ctx, "operator needs numeric operands");
  }

  // Objects: reference equality between related classes, and null.
  if (a.kind == EV_OBJ || b.kind == EV_OBJ) {
    if (op == OP_EQ || op == OP_NE) {
      if (a.kind == EV_NULL || b.kind == EV_NULL) return ev_bool(op == OP_NE);
      if (a.kind == EV_OBJ && b.kind == EV_OBJ && comparable_references(a.obj, b.obj)) {
        int same = same_object(a.obj, b.obj);
        return ev_bool(op == OP_EQ ? same : !same);
      }
    }
    if (is_compare(op)) return ev_err(ctx, "cannot compare objects");
    return ev_err(ctx, "operator needs numeric operands");
  }

  // Null: with null, with a nullable or a number (lifted), or a reference.
  if (a.kind == EV_NULL || b.kind == EV_NULL) {
    if (is_ref_null(a) || is_ref_null(b)) {
      const EvalValue &other = is_ref_null(a) ? b : a;
      if ((op == OP_EQ || op == OP_NE) && other.kind == EV_NULL) return ev_bool(op == OP_EQ);
      return cannot_apply(ctx, op, a, b);
    }
    const EvalValue &other = a.kind == EV_NULL ? b : a;
    if (other.kind != EV_NULL && !is_number(other) && other.kind != EV_BOOL && !other.cls.module)
      return cannot_apply(ctx, op, a, b);
    return lifted_null(ctx, op, a, b);
  }
  uint32_t nullable = (a.flags | b.flags) & EVF_NULLABLE;

  EvalValue r;
  if (a.kind == EV_BOOL || b.kind == EV_BOOL) {
    if (a.kind != EV_BOOL || b.kind != EV_BOOL) return cannot_apply(ctx, op, a, b);
    switch (op) {
      case OP_EQ: r = ev_bool(a.ival == b.ival); break;
      case OP_NE: r = ev_bool(a.ival != b.ival); break;
      case OP_AND: r = ev_bool(a.ival & b.ival); break;
      case OP_OR: r = ev_bool(a.ival | b.ival); break;
      case OP_XOR: r = ev_bool(a.ival ^ b.ival); break;
      default: return cannot_apply(ctx, op, a, b);
    }
  } else if (a.cls.module || b.cls.module) {
    r = enum_op(ctx, op, a, b);
  } else if (is_shift(op)) {
    Operand left_op = operand_of(a), count = operand_of(b);
    int amb = 0;
    Nt t = resolve(&left_op, 1, INTEGRAL, &amb);
    if (t == NT_NONE || !converts(count, IN)) return cannot_apply(ctx, op, a, b);
    r = compute(ctx, op, t, ev_convert(ctx, a, NUM[t].type), ev_convert(ctx, b, ELEMENT_TYPE_I4));
  } else {
    Operand ops[2] = {operand_of(a), operand_of(b)};
    if (ops[0].nt == NT_NONE || ops[1].nt == NT_NONE) return cannot_apply(ctx, op, a, b);
    int amb = 0;
    Nt t = is_bitwise(op) ? resolve(ops, 2, INTEGRAL, &amb) : resolve(ops, 2, ARITH, &amb);
    if (t == NT_NONE) return amb ? ambiguous(ctx, op, a, b) : cannot_apply(ctx, op, a, b);
    EvalValue x = ev_convert(ctx, a, NUM[t].type);
    if (x.kind == EV_ERR || x.kind == EV_SKIP) return x;
    EvalValue y = ev_convert(ctx, b, NUM[t].type);
    if (y.kind == EV_ERR || y.kind == EV_SKIP) return y;
    r = compute(ctx, op, t, x, y);
  }
  if (r.kind == EV_ERR || r.kind == EV_SKIP) return r;
  r.flags |= konst;
  if (r.kind != EV_BOOL || !is_compare(op)) r.flags |= nullable;
  return r;
}

EvalValue ev_unary(EvalCtx *ctx, char op, const EvalValue &v) {
  if (v.kind == EV_ERR || v.kind == EV_SKIP) return v;
  EvalValue a = to_scalar(ctx, v);
  if (a.kind == EV_ERR) return a;
  if (a.kind == EV_TYPE) return ev_type_misuse(ctx, a);
  const char text[2] = {op, 0};
  if (op == '!') {
    if (a.kind == EV_BOOL) {
      EvalValue r = ev_bool(!a.ival);
      r.flags = a.flags;
      return r;
    }
    if (a.kind == EV_NULL && (a.flags & EVF_NULLABLE) && a.type == ELEMENT_TYPE_BOOLEAN) return a;
    return ev_cannot_apply_unary(ctx, "!", a);
  }
  if (a.kind == EV_NULL && (a.flags & EVF_NULLABLE) && a.type) return a;  // lifted: null stays null
  if (a.cls.module) {
    if (op != '~') return ev_cannot_apply_unary(ctx, text, a);
    EvalValue r = ev_int(a.type, ~a.ival);
    r.cls = a.cls;
    r.flags = a.flags;
    return r;
  }
  if (!is_number(a)) {
    if (op == '-') return ev_err(ctx, "bad operand for -");
    return ev_cannot_apply_unary(ctx, text, a);
  }
  Operand o = operand_of(a);
  if (op == '-' && o.nt == UL) {
    // -9223372036854775808 is long.MinValue, the one ulong literal C# negates.
    if ((a.flags & EVF_BARE) && uint64_t(a.ival) == (uint64_t(1) << 63)) {
      EvalValue r = ev_int(ELEMENT_TYPE_I8, INT64_MIN);
      r.flags = EVF_CONST;
      return r;
    }
    return ev_cannot_apply_unary(ctx, "-", a);
  }
  if (op == '-' && o.nt == UI && (a.flags & EVF_BARE) && a.ival == 2147483648LL) {
    EvalValue r = ev_int(ELEMENT_TYPE_I4, INT32_MIN);
    r.flags = EVF_CONST;
    return r;
  }
  int amb = 0;
  Nt t = op == '-' ? resolve(&o, 1, NEGATE, &amb) : op == '~' ? resolve(&o, 1, INTEGRAL, &amb) : resolve(&o, 1, ARITH, &amb);
  if (t == NT_NONE) return ev_cannot_apply_unary(ctx, text, a);
  EvalValue x = ev_convert(ctx, a, NUM[t].type);
  if (x.kind == EV_ERR || x.kind == EV_SKIP) return x;
  EvalValue r;
  if (op == '+') {
    r = x;
  } else if (op == '~') {
    r = ev_int(NUM[t].type, ~x.ival);
  } else if (t == DE) {
    Dec d = x.dec;
    d.neg = !d.neg;
    r = ev_dec(d);
  } else if (t == FL || t == DO) {
    r = ev_dbl(NUM[t].type, -x.dval);
  } else {
    r = ev_int(NUM[t].type, int64_t(0 - uint64_t(x.ival)));
  }
  r.flags = a.flags & (EVF_CONST | EVF_NULLABLE);
  return r;
}

int ev_is_numeric_type(uint32_t type) { return nt_of(type) != NT_NONE; }

// The common type of the two branches of ?:, or 0 when one does not convert.
uint32_t ev_common_type(const EvalValue &a, const EvalValue &b) {
  if (!is_number(a) || !is_number(b)) return 0;
  Operand oa = operand_of(a), ob = operand_of(b);
  if (converts(oa, ob.nt)) return NUM[ob.nt].type;
  if (converts(ob, oa.nt)) return NUM[oa.nt].type;
  return 0;
}
