// eval.cpp - values, conversions, the grammar that evaluates while it
// parses, the operators, member access, indexing and name lookup.
#include "eval/eval.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "inspect/inspect.h"
#include "render/render.h"

// Identifiers and member names keep this many bytes.
static constexpr size_t NAME_MAX_LEN = 95;
// Indexing a string fetches at most this many UTF-16 units.
static constexpr ULONG32 STRING_INDEX_UNITS = 4096;

// ---------------------------------------------------------------------------
// Arena of the texts of EV_STR values: every text made during one evaluation
// stays alive until the entry has rendered the result.

struct EvalText {
  EvalText *next;
  Buf text;
};

void ev_ctx_begin(EvalCtx *ctx, const char *text) {
  memset(ctx, 0, sizeof *ctx);
  ctx->cur = text;
}

void ev_ctx_end(EvalCtx *ctx) {
  EvalText *t = ctx->arena;
  while (t) {
    EvalText *next = t->next;
    buf_free(&t->text);
    kel_free(t);
    t = next;
  }
  ctx->arena = nullptr;
}

// A fresh empty text owned by the evaluation's arena, or null without memory.
static Buf *ev_text(EvalCtx *ctx) {
  EvalText *t = static_cast<EvalText *>(kel_malloc(sizeof(EvalText)));
  if (!t) return nullptr;
  buf_init(&t->text);
  t->next = ctx->arena;
  ctx->arena = t;
  return &t->text;
}

// ---------------------------------------------------------------------------
// Constructors.

static EvalValue ev_err(EvalCtx *ctx, const char *message) {
  if (!ctx->err[0]) snprintf(ctx->err, sizeof ctx->err, "%s", message);
  return EvalValue{};
}

static EvalValue ev_int(int64_t i) {
  EvalValue v{};
  v.kind = EV_INT;
  v.ival = i;
  return v;
}

static EvalValue ev_dbl(double d) {
  EvalValue v{};
  v.kind = EV_DBL;
  v.dval = d;
  return v;
}

static EvalValue ev_bool(int b) {
  EvalValue v{};
  v.kind = EV_BOOL;
  v.ival = b;
  return v;
}

static EvalValue ev_null() {
  EvalValue v{};
  v.kind = EV_NULL;
  return v;
}

static EvalValue ev_str(const char *s) {
  EvalValue v{};
  v.kind = EV_STR;
  v.str = s;
  return v;
}

static EvalValue ev_obj(ICorDebugValue *o) {
  EvalValue v{};
  v.kind = EV_OBJ;
  v.obj = o;
  return v;
}

EvalValue ev_fail(EvalCtx *ctx, const char *message) { return ev_err(ctx, message); }
EvalValue ev_object(ICorDebugValue *v) { return ev_obj(v); }
EvalValue ev_void(void) { return ev_null(); }

static int is_num(EvalValue v) { return v.kind == EV_INT || v.kind == EV_DBL || v.kind == EV_BOOL; }

static double as_d(EvalValue v) { return v.kind == EV_DBL ? v.dval : double(v.ival); }

static uint32_t elt_of(ICorDebugValue *v) {
  CorElementType t = ELEMENT_TYPE_END;
  v->GetType(&t);
  return uint32_t(t);
}

// ---------------------------------------------------------------------------
// Conversion of debuggee values.

static EvalValue prim_scalar(EvalCtx *ctx, ICorDebugValue *o, uint32_t elt) {
  int64_t i = 0;
  double d = 0;
  int kind = 0;
  if (!read_prim(o, elt, &i, &d, &kind)) return ev_err(ctx, "cannot read value");
  switch (elt) {
    case ELEMENT_TYPE_BOOLEAN: return ev_bool(i != 0);
    case ELEMENT_TYPE_R4:
    case ELEMENT_TYPE_R8: return ev_dbl(d);
    default: return ev_int(i);  // read_prim already extended by the type's sign
  }
}

[[gnu::noinline]] EvalValue to_scalar(EvalCtx *ctx, EvalValue v) {
  if (v.kind != EV_OBJ) return v;
  ICorDebugValue *o = v.obj;
  uint32_t elt = elt_of(o);
  if (is_prim(elt)) return prim_scalar(ctx, o, elt);

  int is_null = 0;
  ICorDebugValue *d = deref(o, &is_null);
  if (is_null) return ev_null();
  if (!d) return ev_err(ctx, "value unavailable");
  elt = elt_of(d);
  if (is_prim(elt)) return prim_scalar(ctx, d, elt);

  if (auto *s = static_cast<ICorDebugStringValue *>(com_qi(d, IID_ICorDebugStringValue))) {
    Buf *text = ev_text(ctx);
    if (!text) return ev_err(ctx, "out of memory");
    fmt_string(s, text, 0);
    return ev_str(text->data);
  }

  if (ICorDebugValue *under = field_by_name(d, "value__")) {
    uint32_t ut = elt_of(under);
    int64_t i = 0;
    double dd = 0;
    int kind = 0;
    if (is_prim(ut) && read_prim(under, ut, &i, &dd, &kind)) return ev_int(i);
  }

  if (auto *box = static_cast<ICorDebugBoxValue *>(com_qi(d, IID_ICorDebugBoxValue))) {
    ICorDebugObjectValue *inner = nullptr;
    if (SUCCEEDED(box->GetObject(&inner)) && inner) {
      com_track(inner);
      if (ICorDebugValue *m = field_by_name(inner, "m_value")) return to_scalar(ctx, ev_obj(m));
      // A boxed primitive may also be handed out as the primitive itself.
      if (is_prim(elt_of(inner))) return to_scalar(ctx, ev_obj(inner));
    }
  }
  return ev_obj(d);
}

int truthy(EvalValue v) {
  switch (v.kind) {
    case EV_INT:
    case EV_BOOL: return v.ival != 0;
    case EV_DBL: return v.dval != 0.0;  // NaN is true
    case EV_STR:
    case EV_OBJ: return 1;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Operators.

// 1 when a and b compare, with the sign of the order in *c; 0 with a message.
[[gnu::noinline]] static int ev_cmp(EvalCtx *ctx, const EvalValue &left, const EvalValue &right, int *c) {
  EvalValue a = to_scalar(ctx, left);
  EvalValue b = to_scalar(ctx, right);
  if (a.kind == EV_ERR || b.kind == EV_ERR) return 0;
  if (a.kind == EV_STR && b.kind == EV_STR) {
    *c = strcmp(a.str, b.str);
    return 1;
  }
  if (a.kind == EV_NULL || b.kind == EV_NULL) {
    *c = (a.kind == EV_NULL && b.kind == EV_NULL) ? 0 : 1;
    return 1;
  }
  if (a.kind == EV_OBJ || b.kind == EV_OBJ) {
    ev_err(ctx, "cannot compare objects");
    return 0;
  }
  if (is_num(a) && is_num(b)) {
    if (a.kind != EV_DBL && b.kind != EV_DBL) {
      *c = a.ival < b.ival ? -1 : a.ival > b.ival ? 1 : 0;
    } else {
      double x = as_d(a), y = as_d(b);
      *c = x < y ? -1 : x > y ? 1 : 0;
    }
    return 1;
  }
  ev_err(ctx, "incompatible operands");
  return 0;
}

static void concat_part(Buf *b, EvalValue v) {
  switch (v.kind) {
    case EV_STR: buf_cat(b, v.str); break;
    case EV_INT: buf_printf(b, "%lld", static_cast<long long>(v.ival)); break;
    case EV_DBL: fmt_double(b, 0, v.dval); break;
    case EV_BOOL: buf_cat(b, v.ival ? "true" : "false"); break;
    default: break;  // null and objects add nothing
  }
}

[[gnu::noinline]] static EvalValue arith(EvalCtx *ctx, char op, const EvalValue &left, const EvalValue &right) {
  EvalValue a = to_scalar(ctx, left);
  if (a.kind == EV_ERR) return a;
  EvalValue b = to_scalar(ctx, right);
  if (b.kind == EV_ERR) return b;

  if (op == '+' && (a.kind == EV_STR || b.kind == EV_STR)) {
    Buf *text = ev_text(ctx);
    if (!text) return ev_err(ctx, "out of memory");
    concat_part(text, a);
    concat_part(text, b);
    return ev_str(text->data);
  }
  if (!is_num(a) || !is_num(b)) return ev_err(ctx, "operator needs numeric operands");

  if (a.kind == EV_DBL || b.kind == EV_DBL) {
    double x = as_d(a), y = as_d(b);
    switch (op) {
      case '+': return ev_dbl(x + y);
      case '-': return ev_dbl(x - y);
      case '*': return ev_dbl(x * y);
      case '/': return ev_dbl(x / y);
      case '%': return ev_dbl(fmod(x, y));
      default: return ev_err(ctx, "bad operator");
    }
  }

  // Two's complement wrap-around, computed unsigned so that overflow is
  // defined; the conversion back to int64_t is modular since C++20.
  uint64_t x = uint64_t(a.ival), y = uint64_t(b.ival);
  switch (op) {
    case '+': return ev_int(int64_t(x + y));
    case '-': return ev_int(int64_t(x - y));
    case '*': return ev_int(int64_t(x * y));
    case '/':
    case '%':
      if (b.ival == 0) return ev_err(ctx, "DivideByZeroException");
      if (a.ival == INT64_MIN && b.ival == -1) return ev_int(op == '/' ? INT64_MIN : 0);
      return ev_int(op == '/' ? a.ival / b.ival : a.ival % b.ival);
    default: return ev_err(ctx, "bad operator");
  }
}

[[gnu::noinline]] static EvalValue member(EvalCtx *ctx, const EvalValue &base, const char *name) {
  if (base.kind != EV_OBJ) return ev_err(ctx, "member access on a non-object");
  int is_null = 0;
  ICorDebugValue *d = deref(base.obj, &is_null);
  if (is_null) return ev_err(ctx, "NullReferenceException");
  if (!d) return ev_err(ctx, "value unavailable");

  if (!strcmp(name, "Length") || !strcmp(name, "Count")) {
    if (auto *arr = static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue))) {
      ULONG32 n = 0;
      arr->GetCount(&n);
      return ev_int(n);
    }
    if (auto *s = static_cast<ICorDebugStringValue *>(com_qi(d, IID_ICorDebugStringValue))) {
      ULONG32 n = 0;
      s->GetLength(&n);
      return ev_int(n);
    }
    if (ICorDebugValue *size = field_by_name(d, "_size")) return to_scalar(ctx, ev_obj(size));
  }

  if (ICorDebugValue *f = field_by_name(d, name)) return ev_obj(f);
  return ev_property(ctx, base, d, name);
}

// The array itself, or the backing "_items" array of a list-shaped object.
static ICorDebugArrayValue *indexable_array(ICorDebugValue *d) {
  if (auto *arr = static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue))) return arr;
  ICorDebugValue *items = field_by_name(d, "_items");
  if (!items) return nullptr;
  int is_null = 0;
  ICorDebugValue *backing = deref(items, &is_null);
  if (!backing) return nullptr;
  return static_cast<ICorDebugArrayValue *>(com_qi(backing, IID_ICorDebugArrayValue));
}

static EvalValue string_unit(EvalCtx *ctx, ICorDebugStringValue *s, int64_t index) {
  if (index < 0 || index >= int64_t(STRING_INDEX_UNITS) - 1) return ev_err(ctx, "index out of range");
  WCHAR *units = static_cast<WCHAR *>(xcalloc(STRING_INDEX_UNITS, sizeof(WCHAR)));
  if (!units) return ev_err(ctx, "out of memory");
  ULONG32 got = 0;
  EvalValue result;
  if (FAILED(s->GetString(STRING_INDEX_UNITS, &got, units))) {
    result = ev_err(ctx, "index out of range");
  } else {
    ULONG32 len = got < STRING_INDEX_UNITS ? got : STRING_INDEX_UNITS;
    if (len > 0 && units[len - 1] == 0) len--;
    result = index < int64_t(len) ? ev_int(int64_t(uint16_t(units[index]))) : ev_err(ctx, "index out of range");
  }
  kel_free(units);
  return result;
}

[[gnu::noinline]] static EvalValue index_of(EvalCtx *ctx, const EvalValue &base, int64_t index) {
  if (base.kind != EV_OBJ) return ev_err(ctx, "indexing a non-array");
  int is_null = 0;
  ICorDebugValue *d = deref(base.obj, &is_null);
  if (!d) return ev_err(ctx, "NullReferenceException");

  if (auto *s = static_cast<ICorDebugStringValue *>(com_qi(d, IID_ICorDebugStringValue)))
    return string_unit(ctx, s, index);

  ICorDebugArrayValue *arr = indexable_array(d);
  if (!arr) return ev_indexer(ctx, base, d, ev_int(index));
  ULONG32 count = 0;
  arr->GetCount(&count);
  if (index < 0 || index >= int64_t(count)) return ev_err(ctx, "index out of range");
  ICorDebugValue *element = nullptr;
  if (FAILED(arr->GetElementAtPosition(ULONG32(index), &element)) || !element)
    return ev_err(ctx, "cannot read element");
  com_track(element);
  return ev_obj(element);
}

// base[key] for a key that is no integer: the type's indexer.
[[gnu::noinline]] static EvalValue index_by_key(EvalCtx *ctx, const EvalValue &base, const EvalValue &key) {
  if (base.kind != EV_OBJ) return ev_err(ctx, "index must be an integer");
  int is_null = 0;
  ICorDebugValue *d = deref(base.obj, &is_null);
  if (!d) return ev_err(ctx, "NullReferenceException");
  if (com_qi(d, IID_ICorDebugArrayValue) || com_qi(d, IID_ICorDebugStringValue))
    return ev_err(ctx, "index must be an integer");
  return ev_indexer(ctx, base, d, key);
}

// The variable or field of `this` called name in the selected frame, or null.
static ICorDebugValue *lookup_var(const char *name) {
  if (!strcmp(name, "$exception")) return tv_current_exception();
  if (!strcmp(name, "$returnvalue")) return g_stop.retval;
  if (g_sel < 0 || g_sel >= g_nframes) return nullptr;

  // The frame's variables live on the heap: conditions run deep in the
  // parser's recursion on a thread with a small stack.
  int n = 0;
  FrameVar *vars = frame_vars_all(&g_frames[g_sel], &n);
  ICorDebugValue *found = nullptr;
  for (int i = 0; i < n; i++)
    if (!strcmp(vars[i].name, name) && vars[i].value) found = vars[i].value;  // the last one counts
  for (int i = 0; !found && i < n; i++) {
    if (strcmp(vars[i].name, "this")) continue;
    int is_null = 0;
    ICorDebugValue *self = deref(vars[i].value, &is_null);
    if (self) found = field_by_name(self, name);
  }
  kel_free(vars);
  return found;
}

// ---------------------------------------------------------------------------
// Grammar.

static EvalValue parse_unary(EvalCtx *ctx);

static void skip_ws(EvalCtx *ctx) {
  while (*ctx->cur == ' ' || *ctx->cur == '\t') ctx->cur++;
}

static int peek_op(EvalCtx *ctx, const char *op) {
  skip_ws(ctx);
  return !strncmp(ctx->cur, op, strlen(op));
}

// ASCII classes whatever locale the process runs in: a byte of a multi-byte
// UTF-8 character is never a letter.
static int is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static int is_digit(char c) { return c >= '0' && c <= '9'; }
static int is_alnum(char c) { return is_alpha(c) || is_digit(c); }
static int is_name_char(char c) { return is_alnum(c) || c == '_' || c == '@' || c == '$'; }

// Nesting guard around every construct that recurses through the grammar.
static int ev_enter(EvalCtx *ctx) {
  if (ctx->depth >= EV_MAX_DEPTH) {
    ev_err(ctx, "expression nested too deeply");
    return 0;
  }
  ctx->depth++;
  return 1;
}

static char escape_char(char c) {
  switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case '0': return '\0';
    default: return c;
  }
}

[[gnu::noinline]] static EvalValue parse_number(EvalCtx *ctx) {
  const char *start = ctx->cur;
  if (start[0] == '0' && (start[1] == 'x' || start[1] == 'X')) {
    char *end = nullptr;
    long long v = strtoll(start, &end, 16);  // saturates like the decimal form
    ctx->cur = end;
    return ev_int(v);
  }
  // The decimal point is always '.', so the C locale reads the literal.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  char *end = nullptr;
  double d = c_locale ? strtod_l(start, &end, c_locale) : strtod(start, &end);
  int is_real = 0;
  for (const char *p = start; p < end; p++)
    if (*p == '.' || *p == 'e' || *p == 'E') is_real = 1;
  ctx->cur = end;
  char suffix = *ctx->cur;
  if (suffix && strchr("fdFDm", suffix)) {
    is_real = 1;
    ctx->cur++;
  } else if (suffix && strchr("LuU", suffix)) {
    ctx->cur++;
  }
  if (is_real) return ev_dbl(d);
  return ev_int(strtoll(start, nullptr, 10));
}

[[gnu::noinline]] static EvalValue parse_string(EvalCtx *ctx) {
  const char *p = ctx->cur + 1;
  Buf *text = ev_text(ctx);
  if (!text) return ev_err(ctx, "out of memory");
  while (*p && *p != '"') {
    char c = *p++;
    if (c == '\\' && *p) c = escape_char(*p++);
    buf_catn(text, &c, 1);
  }
  if (*p != '"') return ev_err(ctx, "unterminated string");  // the arena frees the text
  ctx->cur = p + 1;
  return ev_str(text->data);
}

[[gnu::noinline]] static EvalValue parse_char(EvalCtx *ctx) {
  const char *p = ctx->cur + 1;
  if (!*p) return ev_err(ctx, "bad char literal");
  char c = *p++;
  if (c == '\\' && *p) c = escape_char(*p++);
  if (*p != '\'') return ev_err(ctx, "bad char literal");
  ctx->cur = p + 1;
  return ev_int(static_cast<unsigned char>(c));
}

// Reads a name of at most 95 bytes into out; the cursor passes all of it.
static void read_name(EvalCtx *ctx, char *out, int (*cont)(char)) {
  size_t n = 0;
  while (cont(*ctx->cur)) {
    if (n < NAME_MAX_LEN) out[n++] = *ctx->cur;
    ctx->cur++;
  }
  out[n] = 0;
}

static int is_member_char(char c) { return is_alnum(c) || c == '_'; }

[[gnu::noinline]] static EvalValue parse_name(EvalCtx *ctx) {
  char name[NAME_MAX_LEN + 1];
  read_name(ctx, name, is_name_char);
  if (!strcmp(name, "true")) return ev_bool(1);
  if (!strcmp(name, "false")) return ev_bool(0);
  if (!strcmp(name, "null")) return ev_null();
  if (ICorDebugValue *v = lookup_var(name)) return ev_obj(v);
  char message[160];
  snprintf(message, sizeof message, "The name '%s' does not exist in the current context", name);
  return ev_err(ctx, message);
}

static EvalValue parse_primary(EvalCtx *ctx) {
  skip_ws(ctx);
  char c = *ctx->cur;
  if (c == '(') {
    ctx->cur++;
    EvalValue v = parse_or(ctx);
    skip_ws(ctx);
    if (*ctx->cur != ')') return ev_err(ctx, "expected )");
    ctx->cur++;
    return v;
  }
  if (is_digit(c)) return parse_number(ctx);
  if (c == '"') return parse_string(ctx);
  if (c == '\'') return parse_char(ctx);
  if (is_alpha(c) || c == '_' || c == '@' || c == '$') return parse_name(ctx);
  return ev_err(ctx, "unexpected token");
}

// The arguments of a call after its '(' (consumed), up to and with the ')'.
// Returns the count, or -1 with the message recorded.
static int parse_args(EvalCtx *ctx, EvalValue *args, int cap) {
  int n = 0;
  skip_ws(ctx);
  if (*ctx->cur == ')') {
    ctx->cur++;
    return 0;
  }
  for (;;) {
    EvalValue a = parse_or(ctx);
    if (a.kind == EV_ERR) return -1;
    if (n >= cap) {
      ev_err(ctx, "too many arguments");
      return -1;
    }
    args[n++] = a;
    skip_ws(ctx);
    if (*ctx->cur == ',') {
      ctx->cur++;
      continue;
    }
    if (*ctx->cur != ')') {
      ev_err(ctx, "expected )");
      return -1;
    }
    ctx->cur++;
    return n;
  }
}

static constexpr int MAX_ARGS = 16;

// A method call v.name(args) after the name; the '(' is at the cursor.
[[gnu::noinline]] static EvalValue parse_call(EvalCtx *ctx, const EvalValue &v, const char *name) {
  ctx->cur++;
  EvalValue args[MAX_ARGS];
  int n = parse_args(ctx, args, MAX_ARGS);
  if (n < 0) return EvalValue{};
  if (v.kind != EV_OBJ) return ev_err(ctx, "member access on a non-object");
  int is_null = 0;
  ICorDebugValue *d = deref(v.obj, &is_null);
  if (is_null) return ev_err(ctx, "Object reference not set to an instance of an object.");
  if (!d) return ev_err(ctx, "value unavailable");
  return ev_method(ctx, v, d, name, args, uint32_t(n));
}

// The member name after a '.', applied to v.
[[gnu::noinline]] static EvalValue parse_member(EvalCtx *ctx, const EvalValue &v) {
  char name[NAME_MAX_LEN + 1];
  read_name(ctx, name, is_member_char);
  skip_ws(ctx);
  if (*ctx->cur == '(') return parse_call(ctx, v, name);
  return member(ctx, v, name);
}

static EvalValue parse_postfix(EvalCtx *ctx) {
  EvalValue v = parse_primary(ctx);
  for (;;) {
    skip_ws(ctx);
    if (v.kind == EV_ERR) return v;
    if (ctx->cur[0] == '.' && (is_alpha(ctx->cur[1]) || ctx->cur[1] == '_')) {
      ctx->cur++;
      v = parse_member(ctx, v);
    } else if (ctx->cur[0] == '[') {
      ctx->cur++;
      EvalValue raw = parse_or(ctx);
      EvalValue index = to_scalar(ctx, raw);
      skip_ws(ctx);
      if (*ctx->cur != ']') return ev_err(ctx, "expected ]");
      ctx->cur++;
      if (index.kind == EV_ERR) return index;
      if (index.kind != EV_INT) v = index_by_key(ctx, v, index.kind == EV_OBJ ? raw : index);
      else v = index_of(ctx, v, index.ival);
    } else {
      return v;
    }
  }
}

[[gnu::noinline]] static EvalValue apply_prefix(EvalCtx *ctx, char op, const EvalValue &v);

[[gnu::noinline]] static EvalValue parse_prefixed(EvalCtx *ctx, char op) {
  ctx->cur++;
  EvalValue v = to_scalar(ctx, parse_unary(ctx));
  return apply_prefix(ctx, op, v);
}

[[gnu::noinline]] static EvalValue apply_prefix(EvalCtx *ctx, char op, const EvalValue &v) {
  if (v.kind == EV_ERR) return v;
  if (op == '!') return ev_bool(!truthy(v));
  if (v.kind == EV_INT) return ev_int(int64_t(0 - uint64_t(v.ival)));
  if (v.kind == EV_DBL) return ev_dbl(-v.dval);
  return ev_err(ctx, "bad operand for -");
}

static EvalValue parse_unary(EvalCtx *ctx) {
  skip_ws(ctx);
  char c = *ctx->cur;
  if (c != '!' && c != '-') return parse_postfix(ctx);
  if (!ev_enter(ctx)) return EvalValue{};
  EvalValue v = parse_prefixed(ctx, c);
  ctx->depth--;
  return v;
}

static EvalValue parse_mul(EvalCtx *ctx) {
  EvalValue left = parse_unary(ctx);
  for (;;) {
    skip_ws(ctx);
    char op = *ctx->cur;
    if (left.kind == EV_ERR || (op != '*' && op != '/' && op != '%')) return left;
    ctx->cur++;
    EvalValue right = parse_unary(ctx);
    left = arith(ctx, op, left, right);
  }
}

static EvalValue parse_add(EvalCtx *ctx) {
  EvalValue left = parse_mul(ctx);
  for (;;) {
    skip_ws(ctx);
    char op = *ctx->cur;
    if (left.kind == EV_ERR || (op != '+' && op != '-')) return left;
    ctx->cur++;
    EvalValue right = parse_mul(ctx);
    left = arith(ctx, op, left, right);
  }
}

enum RelOp { REL_NONE, REL_LE, REL_GE, REL_LT, REL_GT, REL_EQ, REL_NE };

// The relational operator at the cursor (not consumed) and its length.
static RelOp rel_at(EvalCtx *ctx, int *len) {
  skip_ws(ctx);
  const char *p = ctx->cur;
  *len = 2;
  if (p[0] == '<' && p[1] == '=') return REL_LE;
  if (p[0] == '>' && p[1] == '=') return REL_GE;
  *len = 1;
  if (p[0] == '<' && p[1] != '<') return REL_LT;
  if (p[0] == '>' && p[1] != '>') return REL_GT;
  *len = 2;
  if (p[0] == '=' && p[1] == '=') return REL_EQ;
  if (p[0] == '!' && p[1] == '=') return REL_NE;
  return REL_NONE;
}

// The combining steps live outside the recursive grammar functions so that
// each nesting level costs as little stack as possible.
[[gnu::noinline]] static EvalValue combine_rel(EvalCtx *ctx, RelOp op, const EvalValue &left, const EvalValue &right) {
  int c = 0;
  if (!ev_cmp(ctx, left, right, &c)) return ev_err(ctx, "bad comparison");
  switch (op) {
    case REL_LE: return ev_bool(c <= 0);
    case REL_GE: return ev_bool(c >= 0);
    case REL_LT: return ev_bool(c < 0);
    case REL_GT: return ev_bool(c > 0);
    case REL_EQ: return ev_bool(c == 0);
    default: return ev_bool(c != 0);
  }
}

// && and ||; a conversion failure counts as false, its message stays recorded.
[[gnu::noinline]] static EvalValue combine_logic(EvalCtx *ctx, const EvalValue &left, const EvalValue &right, int is_and) {
  if (is_and) return ev_bool(truthy(to_scalar(ctx, left)) && truthy(to_scalar(ctx, right)));
  return ev_bool(truthy(to_scalar(ctx, left)) || truthy(to_scalar(ctx, right)));
}

static EvalValue parse_rel(EvalCtx *ctx) {
  EvalValue left = parse_add(ctx);
  for (;;) {
    int len = 0;
    RelOp op = rel_at(ctx, &len);
    if (left.kind == EV_ERR || op == REL_NONE) return left;
    ctx->cur += len;
    EvalValue right = parse_add(ctx);
    if (right.kind == EV_ERR) return right;
    left = combine_rel(ctx, op, left, right);
    if (left.kind == EV_ERR) return left;
  }
}

static EvalValue parse_and(EvalCtx *ctx) {
  EvalValue left = parse_rel(ctx);
  while (left.kind != EV_ERR && peek_op(ctx, "&&")) {
    ctx->cur += 2;
    EvalValue right = parse_rel(ctx);
    if (right.kind == EV_ERR) return right;
    left = combine_logic(ctx, left, right, 1);
  }
  return left;
}

EvalValue parse_or(EvalCtx *ctx) {
  if (!ev_enter(ctx)) return EvalValue{};
  EvalValue left = parse_and(ctx);
  while (left.kind != EV_ERR && peek_op(ctx, "||")) {
    ctx->cur += 2;
    EvalValue right = parse_and(ctx);
    if (right.kind == EV_ERR) {
      left = right;
      break;
    }
    left = combine_logic(ctx, left, right, 0);
  }
  ctx->depth--;
  return left;
}

// ---------------------------------------------------------------------------
// Entries.

static void render_value(EvalValue v, Buf *out) {
  switch (v.kind) {
    case EV_INT: buf_printf(out, "%lld", static_cast<long long>(v.ival)); break;
    case EV_DBL: fmt_double(out, 0, v.dval); break;
    case EV_BOOL: buf_cat(out, v.ival ? "true" : "false"); break;
    case EV_STR:
      buf_cat(out, "\"");
      buf_cat(out, v.str);
      buf_cat(out, "\"");
      break;
    case EV_NULL: buf_cat(out, "null"); break;
    case EV_OBJ: fmt_value(v.obj, 0, out); break;
    default: break;
  }
}

int eval_expr(const char *text, Buf *out, int *truth) { return eval_value(text, out, truth, nullptr); }

int eval_value(const char *text, Buf *out, int *truth, ICorDebugValue **obj) {
  if (obj) *obj = nullptr;
  EvalCtx ctx;
  ev_ctx_begin(&ctx, text);
  EvalValue v = parse_or(&ctx);
  skip_ws(&ctx);
  if (v.kind != EV_ERR && ctx.cur[0] == '=' && ctx.cur[1] != '=') {
    v = ev_assignment(&ctx, text, v);
    skip_ws(&ctx);
  }
  if (v.kind != EV_ERR && *ctx.cur) v = ev_err(&ctx, "unexpected trailing input");
  if (truth) *truth = 0;
  int rc = 0;
  if (v.kind == EV_ERR) {
    buf_cat(out, ctx.err[0] ? ctx.err : "evaluation failed");
    rc = -1;
  } else {
    if (truth) *truth = truthy(to_scalar(&ctx, v));
    if (obj && v.kind == EV_OBJ) *obj = v.obj;
    render_value(v, out);
  }
  ev_ctx_end(&ctx);
  return rc;
}

const char *tv_print(const char *text) {
  reply_begin();
  if (g_sel < 0 || g_sel >= g_nframes) {
    buf_cat(&g_out, "error: no active frame");
    return g_out.data;
  }
  Buf result;
  buf_init(&result);
  if (eval_expr(text, &result, nullptr) < 0) buf_cat(&g_out, "error: ");
  buf_catn(&g_out, result.data, result.len);
  buf_free(&result);
  return g_out.data;
}
