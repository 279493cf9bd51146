// value.cpp - typed values: constructors, C# type names and
// texts, and the conversion of debuggee values to scalars.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "eval/eval_internal.h"
#include "render/render.h"

using namespace ev_num;

// ---------------------------------------------------------------------------
// Constructors.

EvalValue ev_err(EvalCtx *ctx, const char *message) {
  // The first message stays: a caller that fails because of an inner failure cannot replace the
  // more exact cause. Text longer than err is cut.
  if (!ctx->err[0]) snprintf(ctx->err, sizeof ctx->err, "%s", message);
  return EvalValue{};
}

// While ctx->skip is above zero no error is recorded, so an operand that is parsed but not
// evaluated cannot fail the expression. Otherwise the text reads "exception: message", cut to the
// size of ctx->err.
EvalValue ev_throw(EvalCtx *ctx, const char *exception, const char *message) {
  if (ctx->skip > 0) return ev_skip();
  char text[sizeof ctx->err];
  snprintf(text, sizeof text, "%s: %s", exception, message);
  return ev_err(ctx, text);
}

EvalValue ev_skip() {
  EvalValue v{};
  v.kind = EV_SKIP;
  return v;
}

// The value goes through wrap_to for its numeric type, so callers may pass the raw 64-bit result
// of arithmetic. A type that nt_of does not know keeps i unchanged.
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
  // A float is kept in a double but must have float precision: 0.1 passed as R4 becomes
  // 0.10000000149011612.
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

// Type and obj stay empty here. Callers that know what the null stands for fill them in
// afterwards, and ev_type_name reads them to name it.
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
    // The length includes the terminator, and memmove is needed because the ranges overlap:
    // "Pair`2" becomes "Pair" and "A`1.B" becomes "A.B".
    memmove(p, q, strlen(q) + 1);
  }
  buf_cat(b, name);
}

// Null when type is neither of the two handled first nor numeric, so a caller unsure of the type
// must test the result before appending it.
const char *ev_keyword(uint32_t type) {
  if (type == ELEMENT_TYPE_BOOLEAN) return "bool";
  if (type == EVT_STRING) return "string";
  Nt n = nt_of(type);
  return n == NT_NONE ? nullptr : NUM[n].keyword;
}

void ev_type_name(EvalValue v, Buf *b) {
  switch (v.kind) {
    case EV_INT:
      // An integer with a class is an enum value: it takes the enum's name, not the keyword of its
      // underlying type.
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
      // The most exact source comes first: a remembered type, then the debuggee value the null was
      // read from, then the bare literal.
      if (v.type) buf_cat(b, ev_keyword(v.type));
      else if (v.obj) type_name_of_value(v.obj, b);
      else buf_cat(b, "<null>");
      break;
    case EV_OBJ: type_name_of_value(v.obj, b); break;
    case EV_TYPE:
      if (v.cls.module) class_short_name(v.cls, b);
      else buf_cat(b, ev_keyword(v.type) ? ev_keyword(v.type) : "?");
      break;
    case EV_SEQ: ev_seq_type_name(v.seq, b); break;
    case EV_LAMBDA: buf_cat(b, "lambda expression"); break;
    default: buf_cat(b, "?"); break;
  }
  // The mark goes on scalars and nulls, so a nullable int reads "int?". Strings are references
  // already and get none.
  if ((v.flags & EVF_NULLABLE) && v.kind != EV_OBJ && v.type != EVT_STRING) buf_cat(b, "?");
}

// The format may hold at most two %s and no other conversion. With b null the second argument is
// an empty text, which a format with one %s ignores.
EvalValue ev_err_typed(EvalCtx *ctx, const char *format, const EvalValue &a, const EvalValue *b) {
  Buf ta, tb;
  buf_init(&ta);
  buf_init(&tb);
  ev_type_name(a, &ta);
  if (b) ev_type_name(*b, &tb);
  char msg[sizeof ctx->err];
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
  // Rows count from 1 and end is exclusive, so rows + 1 is the highest end allowed. A start row of
  // 0 is turned into an empty range below; both keep damaged metadata from reading outside the
  // table.
  if (end > rows + 1) end = rows + 1;
  if (row < 1) row = end;
  // At least one entry is requested, so that an enum without fields is not mistaken for a failed
  // allocation.
  auto *members = static_cast<EnumMember *>(xcalloc(end > row ? end - row : 1, sizeof(EnumMember)));
  if (!members) {
    buf_printf(b, "%lld", static_cast<long long>(x));
    return;
  }
  int count = 0;
  for (; row < end; row++) {
    // 0x40 is the literal flag of a field. The instance field value__, which holds the number
    // itself, lacks it and is passed over.
    if (!(md_get(md, MD_FIELD, row, 0) & 0x40)) continue;  // literal fields only
    int found = 0;
    int64_t c = const_value(md, row, &found);
    if (found) members[count++] = {md_str(md, md_get(md, MD_FIELD, row, 1)), c};
  }
  enum_text(members, count, x, b);
  // Only the array is released; the names in it came from md_str and are not owned here.
  kel_free(members);
}

// Enum.ToString(): the member's name, or the flag members that make up the
// value joined by ", ", or the number.
static void enum_to_string(const TypeLoc &t, int64_t x, Buf *b) {
  Buf shown;
  buf_init(&shown);
  enum_value_text(t, x, &shown);
  for (const char *p = shown.data; *p; p++) {
    // "Read | Write" becomes "Read, Write". Two characters are skipped here and the loop's own
    // step skips the third.
    if (!strncmp(p, " | ", 3)) {
      buf_cat(b, ", ");
      p += 2;
    } else {
      buf_catn(b, p, 1);
    }
  }
  buf_free(&shown);
}

// ival is signed for every type, so the type decides how to print it: a ulong of
// 18446744073709551615 is stored as -1 and comes out right only through the unsigned format.
static void int_text(const EvalValue &v, Buf *b) {
  Nt n = nt_of(v.type);
  if (n != NT_NONE && !NUM[n].is_signed)
    buf_printf(b, "%llu", static_cast<unsigned long long>(uint64_t(v.ival)));
  else
    buf_printf(b, "%lld", static_cast<long long>(v.ival));
}

// Writes the value as the debugger displays it, with quotes, lower-case booleans and hex if
// chosen; ev_to_string gives the program's own text instead. Errors, skips, types and lambdas add
// nothing.
void ev_render(EvalValue v, Buf *out) {
  switch (v.kind) {
    case EV_INT:
      // The order matters: enums and chars are integers too, and testing them first keeps them out
      // of the hex format.
      if (v.cls.module) {
        enum_value_text(v.cls, v.ival, out);
      } else if (v.type == ELEMENT_TYPE_CHAR) {
        WCHAR unit = WCHAR(v.ival);
        put_u16(out, &unit, 1, '\'', 1);
      } else if (fmt_hex()) {
        fmt_hex_int(out, v.type, v.ival);
      } else {
        int_text(v, out);
      }
      break;
    case EV_DBL: fmt_double(out, v.type == ELEMENT_TYPE_R4, v.dval); break;
    case EV_BOOL: buf_cat(out, v.ival ? "true" : "false"); break;
    case EV_DEC: dec_text(out, v.dec); break;
    case EV_STR:
      put_u16(out, v.units, v.len, '"', STRING_SHOW_UNITS);
      if (v.flags & EVF_CUT) buf_cat(out, "\xE2\x80\xA6");  // longer than was read, as the renderer shows it
      break;
    case EV_NULL: buf_cat(out, "null"); break;
    case EV_OBJ: fmt_value(v.obj, 0, out); break;
    case EV_SEQ: ev_render_seq(v.seq, out); break;
    default: break;
  }
}

// Decodes one code point and moves *text past it. The caller must stop at the terminator, which
// would otherwise be consumed as an ordinary character.
uint32_t utf8_next(const char **text) {
  const auto *p = reinterpret_cast<const uint8_t *>(*text);
  // The lead byte gives the sequence length; 0 marks a stray continuation byte or an invalid lead.
  int n = *p < 0x80 ? 1 : (*p >> 5) == 6 ? 2 : (*p >> 4) == 14 ? 3 : (*p >> 3) == 30 ? 4 : 0;
  bool ok = n > 0;
  // The terminator is no continuation byte, so a sequence cut off at the end of the text fails
  // here before anything behind it is read.
  for (int k = 1; ok && k < n; k++) ok = (p[k] & 0xC0) == 0x80;
  if (!ok) {
    *text += 1;
    // Only one byte was consumed, so decoding resumes at the next byte and a loop over bad input
    // still ends.
    return 0xFFFD;
  }
  // The shifted mask strips the length bits from the lead byte. For C3 A9, n is 2 and the mask
  // 0x1F: 3 remains, and 3 << 6 | 0x29 gives U+00E9.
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
    // U+1F600 leaves 0xF600 after the subtraction: the upper ten bits give 0xD83D, the lower ten
    // 0xDE00.
    WCHAR pair[2] = {WCHAR(0xD800 + (cp >> 10)), WCHAR(0xDC00 + (cp & 0x3FF))};
    buf_catn(units, pair, sizeof pair);
  } else {
    // A lone surrogate passes through unchanged, which a debuggee char may well be.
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

// The value points into text and copies nothing: the buffer must outlive it and be completely
// filled before this call, as later appends could move the data.
EvalValue ev_units(Buf *text) {
  EvalValue v{};
  v.kind = EV_STR;
  v.type = EVT_STRING;
  v.units = reinterpret_cast<const WCHAR *>(text->data);
  v.len = uint32_t(text->len / sizeof(WCHAR));
  return v;
}

// Units are counted in dropped but bytes in keep. With two-byte units, 20 bytes of text and a keep
// of 12 leave len at 6, add 4 to dropped and set ival to 10, the full length.
EvalValue ev_units_cut(Buf *text, int64_t dropped, size_t keep) {
  size_t limit = size_t(EV_TEXT_LIMIT) * sizeof(WCHAR);
  if (keep > limit) keep = limit;
  if (text->len > keep) {
    dropped += int64_t((text->len - keep) / sizeof(WCHAR));
    text->len = keep;
  }
  EvalValue v = ev_units(text);
  if (dropped > 0) {
    v.flags |= EVF_CUT;
    v.ival = int64_t(v.len) + dropped;
  }
  return v;
}

// For strings ival is meaningful only together with EVF_CUT; otherwise len is the whole length.
int64_t ev_text_length(const EvalValue &s) { return (s.flags & EVF_CUT) ? s.ival : int64_t(s.len); }

// A guard for operations that need the entire string: true means the error is already recorded and
// the caller should give up.
bool ev_text_cut(EvalCtx *ctx, const EvalValue &s) {
  if (s.kind != EV_STR || !(s.flags & EVF_CUT)) return false;
  char msg[160];
  snprintf(msg, sizeof msg, "the string is too long to use here (%lld characters; only the first %u are read)",
           static_cast<long long>(s.ival), EV_TEXT_LIMIT);
  ev_err(ctx, msg);
  return true;
}

// Appends the text to units as UTF-16 and returns 0, or -1 for a cut string when dropped is null.
// A caller that passes dropped accepts the cut and gets the count of missing units added to it.
// For objects, raw is preferred if it is an object itself.
int ev_to_string(EvalCtx *ctx, EvalValue v, EvalValue raw, Buf *units, int64_t *dropped) {
  if (v.kind == EV_OBJ) return ev_object_text(ctx, raw.kind == EV_OBJ ? raw : v, units, dropped);
  if (v.kind == EV_STR && (v.flags & EVF_CUT)) {
    if (!dropped) return ev_text_cut(ctx, v) ? -1 : 0;
    *dropped += v.ival - v.len;
  }
  Buf text;
  buf_init(&text);
  switch (v.kind) {
    // Strings and chars go straight to units, which preserves lone surrogates. The other kinds are
    // written to text first and converted after the switch.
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

uint32_t ev_elt(ICorDebugValue *v) {
  // The result of GetType is not checked; the initial value is what a failed call leaves behind.
  CorElementType t = ELEMENT_TYPE_END;
  v->GetType(&t);
  return uint32_t(t);
}

// A fault of the debuggee's data (a null reference, an index out of range):
// an error, or nothing while a side is skipped.
EvalValue ev_fault(EvalCtx *ctx, const char *message) {
  if (ctx->skip > 0) return ev_skip();
  return ev_err(ctx, message);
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
  // The scalar remembers the debuggee value it was read from.
  v.obj = o;
  return v;
}

// Copies the text through a temporary array into a buffer of the context; from becomes the origin
// recorded in the result.
static EvalValue string_scalar(EvalCtx *ctx, ICorDebugStringValue *s, ICorDebugValue *from) {
  ULONG32 length = 0;
  if (FAILED(s->GetLength(&length))) return ev_err(ctx, "value unavailable");
  Buf *text = ev_text(ctx);
  if (!text) return ev_err(ctx, "out of memory");
  // Only the start of a long string is read; its length is kept.
  ULONG32 want = length < EV_TEXT_LIMIT ? length : EV_TEXT_LIMIT;
  // One unit more than the length, for a terminator the runtime may add;
  // the length alone says where the text ends (it may end in U+0000).
  auto *units = static_cast<WCHAR *>(xcalloc(size_t(want) + 1, sizeof(WCHAR)));
  if (!units) return ev_err(ctx, "out of memory");
  ULONG32 fetched = 0;
  if (FAILED(s->GetString(want + 1, &fetched, units))) {
    kel_free(units);
    return ev_err(ctx, "value unavailable");
  }
  // The count fetched may include the terminator, so it is capped at want: for "abc" a count of 4
  // still appends 3 units. A shorter count is respected.
  buf_catn(text, units, size_t(fetched < want ? fetched : want) * sizeof(WCHAR));
  kel_free(units);
  EvalValue v = ev_units(text);
  v.obj = from;
  if (length > want) {
    v.flags |= EVF_CUT;
    v.ival = length;
  }
  return v;
}

// Returns 0, with ci not filled in, if d is no object value or its class cannot be had; otherwise
// the result of class_info.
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
  // Bits 16 to 23 of the flags are the scale and bit 31 is the sign. For -1.25, lo is 125 and
  // flags 0x80020000, giving scale 2 and sign 1. The cast to uint32_t comes first because flags
  // was read as a signed number.
  Dec x{uint64_t(lo), uint32_t(hi), uint8_t((uint32_t(flags) >> 16) & 0xFF), uint8_t(uint32_t(flags) >> 31)};
  // A decimal has at most 28 decimal places, so a larger scale means the memory holds no valid
  // decimal.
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
  // The payload is converted even when hasValue is false, because its type and class are what the
  // null has to remember.
  EvalValue v = to_scalar(ctx, ev_obj(value));
  if (v.kind == EV_ERR) return v;
  if (!flag) {
    EvalValue empty = ev_null();
    // A payload that stays an object has no scalar type. Type 0 makes ev_type_name fall back to
    // obj, the nullable itself.
    empty.type = v.kind == EV_OBJ ? 0 : v.type;
    empty.cls = v.cls;
    empty.obj = d;
    v = empty;
  }
  v.flags |= EVF_NULLABLE;
  return v;
}

// A string reached through reference o, its start read in place (see
// string_at) into *out; false when the general path must read it.
static bool string_in_place(EvalCtx *ctx, ICorDebugValue *o, EvalValue *out) {
  // True means *out is final, be it a value or an error. False leaves *out untouched, and
  // to_scalar goes on to dereference the string.
  int64_t length = 0;
  CORDB_ADDRESS at = 0;
  if (!string_at(o, &length, &at)) return false;
  uint32_t want = uint64_t(length) < EV_TEXT_LIMIT ? uint32_t(length) : EV_TEXT_LIMIT;
  Buf *text = ev_text(ctx);
  auto *units = text ? static_cast<WCHAR *>(xcalloc(size_t(want) + 1, sizeof(WCHAR))) : nullptr;
  if (!units) {
    *out = ev_err(ctx, "out of memory");
    // Running out of memory is reported as handled, so the general path does not try the same
    // allocation again.
    return true;
  }
  bool read = string_units_read(at, want, units);
  // Units are appended only after the whole read succeeded, so a failed read leaves no partial
  // text behind.
  if (read) buf_catn(text, units, size_t(want) * sizeof(WCHAR));
  kel_free(units);
  if (!read) return false;
  *out = ev_units(text);
  out->obj = o;
  if (length > int64_t(want)) {
    out->flags |= EVF_CUT;
    out->ival = length;
  }
  return true;
}

// Turns an object value into a scalar if it has one: primitives and strings first, then nulls,
// enums, decimals, nullables and boxes. Anything else comes back as an object, dereferenced.
// Values that are not EV_OBJ pass unchanged, so calling it twice does no harm.
[[gnu::noinline]] EvalValue to_scalar(EvalCtx *ctx, EvalValue v) {
  if (v.kind != EV_OBJ) return v;
  ICorDebugValue *o = v.obj;
  uint32_t elt = ev_elt(o);
  if (is_prim(elt)) return prim_scalar(ctx, o, elt);
  EvalValue in_place{};
  if (elt == ELEMENT_TYPE_STRING && string_in_place(ctx, o, &in_place)) return in_place;

  int is_null = 0;
  ICorDebugValue *d = deref(o, &is_null);
  if (is_null) {
    EvalValue n = ev_null();
    n.obj = o;
    // The null of a string reference keeps its type, so it is still named "string".
    if (elt == ELEMENT_TYPE_STRING) n.type = EVT_STRING;
    return n;
  }
  if (!d) return ev_err(ctx, "value unavailable");
  elt = ev_elt(d);
  if (is_prim(elt)) return prim_scalar(ctx, d, elt);

  if (auto *s = static_cast<ICorDebugStringValue *>(com_qi(d, IID_ICorDebugStringValue)))
    return string_scalar(ctx, s, d);

  ClassInfo ci{};
  if (elt == ELEMENT_TYPE_VALUETYPE && ev_class_of(d, &ci)) {
    if (is_enum_class(&ci)) {
      if (ICorDebugValue *under = field_by_name(d, "value__")) {
        uint32_t ut = ev_elt(under);
        int64_t i = 0;
        double dd = 0;
        int kind = 0;
        if (is_prim(ut) && read_prim(under, ut, &i, &dd, &kind)) {
          // The underlying type is kept for arithmetic and width, while cls marks the value as an
          // enum. If value__ cannot be read, the value ends up as a plain object instead of an
          // error.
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
      // A boxed primitive appears as a struct whose m_value field holds the number, so that field
      // is converted in its place.
      if (ICorDebugValue *m = field_by_name(inner, "m_value")) return to_scalar(ctx, ev_obj(m));
      // Enums, decimals and other boxed structs convert as the struct.
      EvalValue unboxed = to_scalar(ctx, ev_obj(inner));
      // This also passes on errors. A struct with no scalar form falls through, and the box rather
      // than its content is returned.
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
    // Scale and sign are ignored, so 0.00 and a negative zero are false too.
    case EV_DEC: return (v.dec.lo | v.dec.hi) != 0;
    // Strings and objects are true whatever they hold, even an empty string. Nulls, errors and
    // skipped values take the default and are false.
    case EV_STR:
    case EV_OBJ: return 1;
    default: return 0;
  }
}

