// eval.cpp - the grammar that evaluates while it parses (C#'s precedence),
// literals, member access, indexing, names, types and static members.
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
// A dotted type name in a cast keeps this many bytes.
static constexpr size_t TYPE_NAME_MAX = 511;
// Arguments of one call.
static constexpr int MAX_ARGS = 16;
// Indexes of one element access ("m[1, 2, 3]").
static constexpr int MAX_INDEXES = 32;

// Field flags and the columns of Field and Constant (numbered from 0).
static constexpr uint32_t FIELD_STATIC = 0x10, FIELD_LITERAL = 0x40;
static constexpr uint32_t FIELD_FLAGS = 0, FIELD_NAME = 1;
static constexpr uint32_t CONSTANT_TYPE = 0, CONSTANT_PARENT = 2, CONSTANT_VALUE = 3;
static constexpr uint32_t TYPEDEF_FLAGS = 0, TYPEDEF_NAME = 1, TYPEDEF_NAMESPACE = 2;
static constexpr uint32_t TYPE_INTERFACE = 0x20;

static const char *const NULL_REFERENCE = "NullReferenceException";
// GetStaticFieldValue on a class the runtime has not loaded yet.
static constexpr HRESULT CORDBG_E_CLASS_NOT_LOADED = HRESULT(0x80131303);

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

Buf *ev_text(EvalCtx *ctx) {
  EvalText *t = static_cast<EvalText *>(kel_malloc(sizeof(EvalText)));
  if (!t) return nullptr;
  buf_init(&t->text);
  t->next = ctx->arena;
  ctx->arena = t;
  return &t->text;
}

// A fault of the debuggee's data (a null reference, an index out of range):
// an error, or nothing while a side is skipped.
static EvalValue ev_fault(EvalCtx *ctx, const char *message) {
  if (ctx->skip > 0) return ev_skip();
  return ev_err(ctx, message);
}

static uint32_t elt_of(ICorDebugValue *v) {
  CorElementType t = ELEMENT_TYPE_END;
  v->GetType(&t);
  return uint32_t(t);
}

EvalValue ev_fail(EvalCtx *ctx, const char *message) { return ev_err(ctx, message); }
EvalValue ev_object(ICorDebugValue *v) { return ev_obj(v); }
EvalValue ev_void(void) { return ev_null(); }

static EvalValue with_flags(EvalValue v, uint32_t flags) {
  v.flags |= flags;
  return v;
}

EvalValue ev_type_misuse(EvalCtx *ctx, const EvalValue &type) {
  return ev_err_typed(ctx, "'%s' is a type, which is not valid in the given context", type, nullptr);
}

// ---------------------------------------------------------------------------
// Object text and classes.


// The full name of t as the runtime's Type.ToString() gives it
// ("System.Collections.Generic.List`1[System.Int32]", "System.Int32[]").
static void runtime_type_text(ICorDebugType *t, Buf *b, int level) {
  CorElementType elt = ELEMENT_TYPE_END;
  if (!t || level > 6 || FAILED(t->GetType(&elt))) {
    buf_cat(b, "?");
    return;
  }
  if (elt == ELEMENT_TYPE_SZARRAY || elt == ELEMENT_TYPE_ARRAY) {
    ICorDebugType *element = nullptr;
    t->GetFirstTypeParameter(&element);
    com_track(element);
    runtime_type_text(element, b, level + 1);
    ULONG32 rank = 1;
    if (elt == ELEMENT_TYPE_ARRAY) t->GetRank(&rank);
    buf_cat(b, "[");
    for (ULONG32 k = 1; k < rank; k++) buf_cat(b, ",");
    buf_cat(b, "]");
    return;
  }
  ICorDebugClass *c = nullptr;
  ClassInfo ci{};
  if (FAILED(t->GetClass(&c)) || !c || (com_track(c), !class_info(c, &ci))) {
    buf_cat(b, "?");
    return;
  }
  char name[512];
  md_type_name(&ci.module->pe, ci.type_row, name, sizeof name);
  buf_cat(b, name);
  type_args_text(t, b, "[", ",", "]", runtime_type_text, level);
}

int ev_object_text(EvalCtx *ctx, EvalValue obj, Buf *units) {
  int is_null = 0;
  ICorDebugValue *d = deref(obj.obj, &is_null);
  Buf err;
  buf_init(&err);
  bool may_call = ctx->skip == 0 && d && fe_can_start(&err) == FE_OK;
  buf_free(&err);
  if (may_call) {
    EvalValue r = to_scalar(ctx, ev_method(ctx, obj, d, "ToString", nullptr, 0));
    if (r.kind == EV_ERR) return -1;
    if (r.kind == EV_STR) buf_catn(units, r.units, size_t(r.len) * sizeof(WCHAR));
    return 0;
  }
  Buf name;
  buf_init(&name);
  runtime_type_text(exact_type(d ? d : obj.obj), &name, 0);
  utf8_to_units(name.data, units);
  buf_free(&name);
  return 0;
}

// ---------------------------------------------------------------------------
// Constants and static fields.

// Value of the Constant row of Field row field of md, typed by its blob.
static EvalValue const_field(EvalCtx *ctx, const MdFile *md, uint32_t field) {
  uint32_t rows = md->tables[MD_CONSTANT].rows;
  for (uint32_t r = 1; r <= rows; r++) {
    if (md_get(md, MD_CONSTANT, r, CONSTANT_PARENT) != (field << 2)) continue;
    uint32_t len = 0;
    const uint8_t *p = md_blob(md, md_get(md, MD_CONSTANT, r, CONSTANT_VALUE), &len);
    uint32_t type = md_get(md, MD_CONSTANT, r, CONSTANT_TYPE);
    auto le = [&](uint32_t bytes, uint64_t *x) {
      if (!p || len < bytes) return false;
      *x = 0;
      for (int k = int(bytes) - 1; k >= 0; k--) *x = (*x << 8) | p[k];
      return true;
    };
    uint64_t x = 0;
    EvalValue v{};
    switch (type) {
      case ELEMENT_TYPE_BOOLEAN:
        if (!le(1, &x)) break;
        v = ev_bool(x != 0);
        break;
      case ELEMENT_TYPE_CHAR:
      case ELEMENT_TYPE_I1:
      case ELEMENT_TYPE_U1:
      case ELEMENT_TYPE_I2:
      case ELEMENT_TYPE_U2:
      case ELEMENT_TYPE_I4:
      case ELEMENT_TYPE_U4:
      case ELEMENT_TYPE_I8:
      case ELEMENT_TYPE_U8: {
        static const uint8_t size[] = {0, 0, 0, 2, 1, 1, 2, 2, 4, 4, 8, 8};
        if (!le(size[type], &x)) break;
        v = ev_int(type, int64_t(x));
        break;
      }
      case ELEMENT_TYPE_R4: {
        if (!le(4, &x)) break;
        uint32_t bits = uint32_t(x);
        float f;
        memcpy(&f, &bits, sizeof f);
        v = ev_dbl(type, f);
        break;
      }
      case ELEMENT_TYPE_R8: {
        if (!le(8, &x)) break;
        double d;
        memcpy(&d, &x, sizeof d);
        v = ev_dbl(type, d);
        break;
      }
      case ELEMENT_TYPE_STRING: {
        if (!p && len) break;
        Buf *text = ev_text(ctx);
        if (!text) return ev_err(ctx, "out of memory");
        buf_catn(text, p, len & ~1u);
        v = ev_units(text);
        break;
      }
      case ELEMENT_TYPE_CLASS: v = ev_null(); break;
      default: break;
    }
    if (v.kind == EV_ERR) return ev_err(ctx, "cannot read value");
    v.flags |= EVF_CONST;
    return v;
  }
  return ev_err(ctx, "cannot read value");
}

static ICorDebugFrame *selected_frame() {
  if (g_sel < 0 || g_sel >= g_nframes) return nullptr;
  const FrameInfo *f = frames_sync(&g_frames[g_sel]);
  return f ? f->frame : nullptr;
}

// The static or constant field name of type t; null result with *found 0 when
// the type has no such field.
static EvalValue static_field(EvalCtx *ctx, const TypeLoc &t, const char *name, int *found) {
  *found = 0;
  const MdFile *md = &t.module->pe;
  uint32_t end = 0;
  uint32_t row = md_field_range(md, t.type_row, &end);
  uint32_t rows = md->tables[MD_FIELD].rows;
  if (end > rows + 1) end = rows + 1;
  for (; row >= 1 && row < end; row++) {
    const char *field = md_str(md, md_get(md, MD_FIELD, row, FIELD_NAME));
    // Of the compiler's names only a property's backing field answers to a
    // C# name; a state machine's hoisted local ("<x>5__2") is a variable,
    // found as one while it is in scope.
    const char *close = field[0] == '<' ? strchr(field, '>') : nullptr;
    if (close && close[1] != 'k') continue;
    char shortened[256];
    short_field_name(field, shortened, sizeof shortened);
    if (strcmp(shortened, name) != 0) continue;
    *found = 1;
    uint32_t flags = md_get(md, MD_FIELD, row, FIELD_FLAGS);
    if (flags & FIELD_LITERAL) {
      EvalValue v = const_field(ctx, md, row);
      ClassInfo ci{t.module, t.type_row, nullptr};
      if (v.kind == EV_INT && is_enum_class(&ci)) v.cls = t;
      return v;
    }
    if (!(flags & FIELD_STATIC)) {
      char type_name[256], msg[512];
      md_type_short(md, t.type_row, type_name, sizeof type_name);
      snprintf(msg, sizeof msg, "An object reference is required for the non-static field, method, or property '%s.%s'",
               type_name, name);
      return ev_err(ctx, msg);
    }
    if (ctx->skip > 0) return ev_skip();
    ICorDebugClass *cls = nullptr;
    ICorDebugValue *value = nullptr;
    HRESULT hr = t.module->com ? t.module->com->GetClassFromToken(0x02000000u | t.type_row, &cls) : E_FAIL;
    if (SUCCEEDED(hr) && cls) {
      com_track(cls);
      hr = cls->GetStaticFieldValue(0x04000000u | row, selected_frame(), &value);
    }
    if (FAILED(hr) || !value) {
      char msg[160];
      if (hr == CORDBG_E_CLASS_NOT_LOADED)
        snprintf(msg, sizeof msg, "static field '%s' is not available: its class is not loaded yet", name);
      else
        snprintf(msg, sizeof msg, "static field '%s' is not available (0x%x)", name, unsigned(hr));
      return ev_err(ctx, msg);
    }
    com_track(value);
    return ev_obj(value);
  }
  return EvalValue{};
}

// A type nested in t by that name.
static int nested_type(const TypeLoc &t, const char *name, TypeLoc *out) {
  const MdFile *md = &t.module->pe;
  uint32_t rows = md->tables[MD_TYPEDEF].rows;
  for (uint32_t row = 1; row <= rows; row++) {
    if (strcmp(md_str(md, md_get(md, MD_TYPEDEF, row, TYPEDEF_NAME)), name) != 0) continue;
    if (enclosing(md, row) != t.type_row) continue;
    *out = TypeLoc{t.module, row};
    return 1;
  }
  return 0;
}

static EvalValue ev_type(const TypeLoc &t, uint32_t keyword_type) {
  EvalValue v{};
  v.kind = EV_TYPE;
  v.cls = t;
  v.type = keyword_type;
  return v;
}

// The element type of the keyword a base-library type has ("System.Int32" -> I4), or 0.
static uint32_t keyword_type_of(const TypeLoc &t) {
  static const struct {
    const char *name;
    uint32_t type;
  } KEYWORD_TYPES[] = {
      {"Boolean", ELEMENT_TYPE_BOOLEAN}, {"Char", ELEMENT_TYPE_CHAR}, {"SByte", ELEMENT_TYPE_I1},
      {"Byte", ELEMENT_TYPE_U1},         {"Int16", ELEMENT_TYPE_I2},  {"UInt16", ELEMENT_TYPE_U2},
      {"Int32", ELEMENT_TYPE_I4},        {"UInt32", ELEMENT_TYPE_U4}, {"Int64", ELEMENT_TYPE_I8},
      {"UInt64", ELEMENT_TYPE_U8},       {"Single", ELEMENT_TYPE_R4}, {"Double", ELEMENT_TYPE_R8},
      {"Decimal", EVT_DECIMAL},          {"String", EVT_STRING},      {"IntPtr", ELEMENT_TYPE_I},
      {"UIntPtr", ELEMENT_TYPE_U},       {"Object", ELEMENT_TYPE_OBJECT},
  };
  if (!t.module) return 0;
  const MdFile *md = &t.module->pe;
  if (strcmp(md_str(md, md_get(md, MD_TYPEDEF, t.type_row, TYPEDEF_NAMESPACE)), "System") != 0) return 0;
  const char *name = md_str(md, md_get(md, MD_TYPEDEF, t.type_row, TYPEDEF_NAME));
  for (const auto &k : KEYWORD_TYPES)
    if (!strcmp(k.name, name)) return k.type;
  return 0;
}

static EvalValue type_member(EvalCtx *ctx, const EvalValue &base, const char *name) {
  if (base.cls.module) {
    int found = 0;
    EvalValue v = static_field(ctx, base.cls, name, &found);
    if (found) return v;
    TypeLoc inner{};
    if (nested_type(base.cls, name, &inner)) return ev_type(inner, 0);
    if (ctx->skip > 0) return ev_skip();
    return ev_static_property(ctx, base.cls, name);
  }
  char msg[160];
  snprintf(msg, sizeof msg, "no field or property '%s'", name);
  return ev_err(ctx, msg);
}

// The namespace of the selected frame's class, for finding types by name.
static void frame_namespace(char *out, size_t cap, TypeLoc *cls) {
  out[0] = 0;
  *cls = TypeLoc{};
  if (g_sel < 0 || g_sel >= g_nframes) return;
  Module *m = g_frames[g_sel].module;
  if (!m || !mod_pe(m)) return;
  uint32_t row = md_type_of_method(&m->pe, g_frames[g_sel].method_token & 0xFFFFFF);
  if (!row) return;
  *cls = TypeLoc{m, row};
  uint32_t outer = row;
  for (int level = 0; level < 16 && enclosing(&m->pe, outer); level++) outer = enclosing(&m->pe, outer);
  snprintf(out, cap, "%s", md_str(&m->pe, md_get(&m->pe, MD_TYPEDEF, outer, TYPEDEF_NAMESPACE)));
}

static int find_type(const char *name, TypeLoc *out) {
  char ns[512];
  TypeLoc current{};
  frame_namespace(ns, sizeof ns, &current);
  // Types nested in the current class and its enclosing classes first.
  for (TypeLoc t = current; t.module && t.type_row; t.type_row = enclosing(&t.module->pe, t.type_row))
    if (nested_type(t, name, out)) return 1;
  return mod_find_type(name, ns, out);
}

// ---------------------------------------------------------------------------
// Member access.

static EvalValue string_length(const EvalValue &s) { return ev_int(ELEMENT_TYPE_I4, s.len); }

static EvalValue nullable_member(EvalCtx *ctx, ICorDebugValue *d, const char *name, int *handled) {
  *handled = 0;
  ClassInfo ci{};
  if (elt_of(d) != ELEMENT_TYPE_VALUETYPE || !ev_class_of(d, &ci) || !ci_is(&ci, "System", "Nullable`1"))
    return EvalValue{};
  ICorDebugValue *has = field_by_name(d, "hasValue");
  ICorDebugValue *value = field_by_name(d, "value");
  int64_t flag = 0;
  double unused = 0;
  int kind = 0;
  if (!has || !value || !read_prim(has, ELEMENT_TYPE_BOOLEAN, &flag, &unused, &kind)) return EvalValue{};
  if (!strcmp(name, "HasValue")) {
    *handled = 1;
    return ev_bool(flag != 0);
  }
  if (!strcmp(name, "Value")) {
    *handled = 1;
    if (!flag) return ev_throw(ctx, "System.InvalidOperationException", "Nullable object must have a value.");
    return ev_obj(value);
  }
  return EvalValue{};
}

[[gnu::noinline]] static EvalValue member(EvalCtx *ctx, const EvalValue &base, const char *name) {
  if (base.kind == EV_ERR || base.kind == EV_SKIP) return base;
  if (base.kind == EV_TYPE) return type_member(ctx, base, name);
  if (base.kind == EV_STR && (!strcmp(name, "Length"))) return string_length(base);
  if (base.kind != EV_OBJ) return ev_err(ctx, "member access on a non-object");
  int is_null = 0;
  ICorDebugValue *d = deref(base.obj, &is_null);
  if (is_null) return ev_fault(ctx, NULL_REFERENCE);
  if (!d) return ev_fault(ctx, "value unavailable");

  int handled = 0;
  EvalValue nv = nullable_member(ctx, d, name, &handled);
  if (handled) return nv;

  if (!strcmp(name, "Length") || !strcmp(name, "Count")) {
    if (auto *arr = static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue))) {
      ULONG32 n = 0;
      arr->GetCount(&n);
      return ev_int(ELEMENT_TYPE_I4, n);
    }
    if (auto *s = static_cast<ICorDebugStringValue *>(com_qi(d, IID_ICorDebugStringValue))) {
      ULONG32 n = 0;
      s->GetLength(&n);
      return ev_int(ELEMENT_TYPE_I4, n);
    }
    if (ICorDebugValue *size = field_by_name(d, "_size")) return to_scalar(ctx, ev_obj(size));
  }

  if (ICorDebugValue *f = field_by_name(d, name)) return ev_obj(f);
  // A property without a backing field runs its getter, never on a side
  // that is not evaluated.
  if (ctx->skip > 0) return ev_skip();
  return ev_property(ctx, base, d, name);
}

// Methods the evaluator knows without running code in the debuggee.
[[gnu::noinline]] static EvalValue call_member(EvalCtx *ctx, const EvalValue &base, const char *name,
                                               const EvalValue *args, int nargs) {
  if (base.kind == EV_ERR || base.kind == EV_SKIP) return base;
  for (int k = 0; k < nargs; k++)
    if (args[k].kind == EV_ERR || args[k].kind == EV_SKIP) return args[k];
  if (base.kind == EV_OBJ && !strcmp(name, "GetValueOrDefault") && nargs <= 1) {
    int is_null = 0;
    ICorDebugValue *d = deref(base.obj, &is_null);
    int handled = 0;
    if (d) {
      EvalValue has = nullable_member(ctx, d, "HasValue", &handled);
      if (handled) {
        if (has.ival) return ev_obj(field_by_name(d, "value"));
        if (nargs == 1) return args[0];
        return to_scalar(ctx, ev_obj(field_by_name(d, "value")));  // the default of T, as the field holds it
      }
    }
  }
  if (base.kind == EV_TYPE && base.cls.module) {
    if (ctx->skip > 0) return ev_skip();
    return ev_static_method(ctx, base.cls, name, args, uint32_t(nargs));
  }
  if (base.kind == EV_STR || base.kind == EV_INT || base.kind == EV_DBL || base.kind == EV_BOOL) {
    if (ctx->skip > 0) return ev_skip();
    // ToString() of a scalar is known without the target; other methods run there.
    if (!strcmp(name, "ToString") && nargs == 0 && base.kind != EV_STR) {
      Buf *units = ev_text(ctx);
      if (!units) return ev_err(ctx, "out of memory");
      if (ev_to_string(ctx, base, base, units) < 0) return EvalValue{};
      return ev_units(units);
    }
    EvalValue in_target = ev_in_target(ctx, base);
    if (in_target.kind != EV_OBJ) return in_target;
    return call_member(ctx, in_target, name, args, nargs);
  }
  if (base.kind != EV_OBJ) return ev_err(ctx, "member access on a non-object");
  int is_null = 0;
  ICorDebugValue *d = deref(base.obj, &is_null);
  if (is_null) return ev_fault(ctx, "Object reference not set to an instance of an object.");
  if (!d) return ev_fault(ctx, "value unavailable");
  if (ctx->skip > 0) return ev_skip();
  return ev_method(ctx, base, d, name, args, uint32_t(nargs));
}

// ---------------------------------------------------------------------------
// Indexing.

static EvalValue index_error(EvalCtx *ctx) { return ev_fault(ctx, "index out of range"); }

// The index as an int64, accepting the integral types (and char) that
// convert to the indexer's parameter; 0 with an error when it does not.
static int index_value(EvalCtx *ctx, const EvalValue &v, bool wide, int64_t *out, EvalValue *err) {
  bool ok = v.kind == EV_INT && !v.cls.module;
  if (ok && !wide) ok = v.type != ELEMENT_TYPE_U4 && v.type != ELEMENT_TYPE_I8 && v.type != ELEMENT_TYPE_U8 &&
                        v.type != ELEMENT_TYPE_I && v.type != ELEMENT_TYPE_U;
  if (!ok) {
    *err = ev_err(ctx, "index must be an integer");
    return 0;
  }
  *out = v.ival;
  if ((v.type == ELEMENT_TYPE_U8 || v.type == ELEMENT_TYPE_U) && v.ival < 0) *out = INT64_MAX;
  return 1;
}

static EvalValue string_index(EvalCtx *ctx, const EvalValue &s, const EvalValue *idx, int n) {
  int64_t i = 0;
  EvalValue err{};
  if (n != 1) return ev_err(ctx, "Wrong number of indices inside []; expected 1");
  if (!index_value(ctx, idx[0], false, &i, &err)) return err;
  if (i < 0 || i >= int64_t(s.len)) return index_error(ctx);
  return ev_int(ELEMENT_TYPE_CHAR, s.units[i]);
}

// The backing "_items" array and "_size" count of a list-shaped object.
static ICorDebugArrayValue *list_items(ICorDebugValue *d, int64_t *size) {
  ICorDebugValue *items = field_by_name(d, "_items");
  ICorDebugValue *count = field_by_name(d, "_size");
  if (!items || !count) return nullptr;
  double unused = 0;
  int kind = 0;
  if (!read_prim(count, ELEMENT_TYPE_I4, size, &unused, &kind)) return nullptr;
  int is_null = 0;
  ICorDebugValue *backing = deref(items, &is_null);
  if (!backing) return nullptr;
  return static_cast<ICorDebugArrayValue *>(com_qi(backing, IID_ICorDebugArrayValue));
}

[[gnu::noinline]] static EvalValue index_of(EvalCtx *ctx, const EvalValue &base, const EvalValue *raw, int n) {
  if (base.kind == EV_ERR || base.kind == EV_SKIP) return base;
  EvalValue idx[MAX_INDEXES];
  for (int k = 0; k < n; k++) {
    idx[k] = to_scalar(ctx, raw[k]);
    if (idx[k].kind == EV_ERR || idx[k].kind == EV_SKIP) return idx[k];
  }
  if (base.kind == EV_STR) return string_index(ctx, base, idx, n);
  if (base.kind != EV_OBJ) return ev_err(ctx, "indexing a non-array");
  int is_null = 0;
  ICorDebugValue *d = deref(base.obj, &is_null);
  if (!d) return ev_fault(ctx, NULL_REFERENCE);

  if (auto *str = static_cast<ICorDebugStringValue *>(com_qi(d, IID_ICorDebugStringValue))) {
    // Only the units up to the index are fetched: a string may be megabytes.
    int64_t i = 0;
    EvalValue err{};
    if (n != 1) return ev_err(ctx, "Wrong number of indices inside []; expected 1");
    if (!index_value(ctx, idx[0], false, &i, &err)) return err;
    ULONG32 length = 0;
    if (FAILED(str->GetLength(&length))) return ev_fault(ctx, "value unavailable");
    if (i < 0 || i >= int64_t(length)) return index_error(ctx);
    auto *units = static_cast<WCHAR *>(xcalloc(size_t(i) + 2, sizeof(WCHAR)));
    if (!units) return ev_err(ctx, "out of memory");
    ULONG32 fetched = 0;
    HRESULT hr = str->GetString(ULONG32(i) + 2, &fetched, units);
    EvalValue unit = SUCCEEDED(hr) && int64_t(fetched) > i ? ev_int(ELEMENT_TYPE_CHAR, units[i])
                                                          : ev_fault(ctx, "value unavailable");
    kel_free(units);
    return unit;
  }

  ICorDebugValue *element = nullptr;
  if (auto *arr = static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue))) {
    ULONG32 rank = 1;
    arr->GetRank(&rank);
    if (uint32_t(n) != rank) {
      char msg[96];
      snprintf(msg, sizeof msg, "Wrong number of indices inside []; expected %u", unsigned(rank));
      return ev_err(ctx, msg);
    }
    ULONG32 dims[MAX_INDEXES] = {};
    if (rank > ULONG32(MAX_INDEXES) || FAILED(arr->GetDimensions(rank, dims))) return ev_err(ctx, "cannot read element");
    ULONG32 at[MAX_INDEXES] = {};
    for (int k = 0; k < n; k++) {
      int64_t i = 0;
      EvalValue err{};
      if (!index_value(ctx, idx[k], true, &i, &err)) return err;
      if (i < 0 || i >= int64_t(dims[k])) return index_error(ctx);
      at[k] = ULONG32(i);
    }
    HRESULT hr = rank == 1 ? arr->GetElementAtPosition(at[0], &element) : arr->GetElement(rank, at, &element);
    if (FAILED(hr) || !element) return ev_err(ctx, "cannot read element");
  } else {
    int64_t size = 0;
    ICorDebugArrayValue *items = list_items(d, &size);
    if (!items) {
      // Any other type is indexed through its indexer (get_Item), which
      // runs code: never on a side that is not evaluated.
      if (n != 1) return ev_err(ctx, "value is not indexable");
      if (ctx->skip > 0) return ev_skip();
      return ev_indexer(ctx, base, d, raw[0]);
    }
    int64_t i = 0;
    EvalValue err{};
    if (n != 1) return ev_err(ctx, "Wrong number of indices inside []; expected 1");
    if (!index_value(ctx, idx[0], false, &i, &err)) return err;
    if (i < 0 || i >= size)
      return ev_throw(ctx, "System.ArgumentOutOfRangeException",
                      "Index was out of range. Must be non-negative and less than the size of the collection. "
                      "(Parameter 'index')");
    if (FAILED(items->GetElementAtPosition(ULONG32(i), &element)) || !element) return ev_err(ctx, "cannot read element");
  }
  com_track(element);
  return ev_obj(element);
}

// ---------------------------------------------------------------------------
// Names.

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
  for (int i = 0; i < n; i++) {
    if (strcmp(vars[i].name, name) || !vars[i].value) continue;
    found = vars[i].value;  // the last one counts
    // A tuple local keeps the element names of its source when shown.
    if (vars[i].tuple_names) fmt_name_tuple(found, vars[i].tuple_names, vars[i].tuple_names_len);
  }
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

// ASCII classes whatever locale the process runs in: a byte of a multi-byte
// UTF-8 character is never a letter.
static int is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static int is_digit(char c) { return c >= '0' && c <= '9'; }
static int is_alnum(char c) { return is_alpha(c) || is_digit(c); }
static int is_name_char(char c) { return is_alnum(c) || c == '_' || c == '@' || c == '$'; }
static int is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
static int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Nesting guard around every construct that recurses through the grammar.
static int ev_enter(EvalCtx *ctx) {
  if (ctx->depth >= EV_MAX_DEPTH) {
    ev_err(ctx, "expression nested too deeply");
    return 0;
  }
  ctx->depth++;
  return 1;
}

// Reads the digits of class is_ok with '_' between them into out (without
// the separators); the cursor stops before a '_' that no digit follows.
static size_t read_digits(const char **p, int (*is_ok)(char), char *out, size_t cap, size_t n) {
  const char *q = *p;
  while (is_ok(*q) || *q == '_') {
    if (*q == '_') {
      const char *r = q;
      while (*r == '_') r++;
      if (!is_ok(*r) || n == 0) break;
      q = r;
      continue;
    }
    if (n + 1 < cap) out[n++] = *q;
    q++;
  }
  out[n] = 0;
  *p = q;
  return n;
}

static int is_bin(char c) { return c == '0' || c == '1'; }

// C#'s integer suffix at *p (u, l, ul, lu in any case); consumed.
static void integer_suffix(const char **p, bool *is_u, bool *is_l) {
  const char *q = *p;
  for (int k = 0; k < 2; k++) {
    if ((*q == 'u' || *q == 'U') && !*is_u) *is_u = true, q++;
    else if ((*q == 'l' || *q == 'L') && !*is_l) *is_l = true, q++;
    else break;
  }
  *p = q;
}

static EvalValue typed_integer(EvalCtx *ctx, uint64_t x, bool is_u, bool is_l, bool bare) {
  uint32_t type;
  if (!is_u && !is_l && x <= 0x7FFFFFFFu) type = ELEMENT_TYPE_I4;
  else if (!is_l && x <= 0xFFFFFFFFu) type = ELEMENT_TYPE_U4;
  else if (!is_u && x <= 0x7FFFFFFFFFFFFFFFull) type = ELEMENT_TYPE_I8;
  else type = ELEMENT_TYPE_U8;
  (void)ctx;
  return with_flags(ev_int(type, int64_t(x)), EVF_CONST | (bare ? EVF_BARE : 0));
}

[[gnu::noinline]] static EvalValue parse_number(EvalCtx *ctx) {
  const char *p = ctx->cur;
  char digits[400];
  bool is_u = false, is_l = false;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X' || p[1] == 'b' || p[1] == 'B')) {
    bool hex = p[1] == 'x' || p[1] == 'X';
    p += 2;
    while (*p == '_') p++;
    size_t n = read_digits(&p, hex ? is_hex : is_bin, digits, sizeof digits, 0);
    if (n == 0) return ev_err(ctx, "Invalid number");
    uint64_t x = 0;
    bool too_large = false;
    for (size_t k = 0; k < n; k++) {
      int v = hex_value(digits[k]);
      int shift = hex ? 4 : 1;
      if (x >> (64 - shift)) too_large = true;
      x = (x << shift) | uint64_t(v);
    }
    if (too_large) return ev_err(ctx, "Integral constant is too large");
    integer_suffix(&p, &is_u, &is_l);
    ctx->cur = p;
    return typed_integer(ctx, x, is_u, is_l, false);
  }
  size_t n = read_digits(&p, is_digit, digits, sizeof digits, 0);
  bool is_real = false;
  if (p[0] == '.' && is_digit(p[1])) {
    is_real = true;
    digits[n++] = '.';
    p++;
    n = read_digits(&p, is_digit, digits, sizeof digits, n);
  }
  if ((p[0] == 'e' || p[0] == 'E') &&
      (is_digit(p[1]) || ((p[1] == '+' || p[1] == '-') && is_digit(p[2])))) {
    is_real = true;
    digits[n++] = 'e';
    p++;
    if (*p == '+' || *p == '-') digits[n++] = *p++;
    n = read_digits(&p, is_digit, digits, sizeof digits, n);
  }
  char suffix = *p;
  uint32_t real_type = 0;
  if (suffix == 'f' || suffix == 'F') real_type = ELEMENT_TYPE_R4;
  else if (suffix == 'd' || suffix == 'D') real_type = ELEMENT_TYPE_R8;
  else if (suffix == 'm' || suffix == 'M') real_type = EVT_DECIMAL;
  if (real_type) p++;
  else if (is_real) real_type = ELEMENT_TYPE_R8;
  if (!real_type) {
    uint64_t x = 0;
    bool too_large = false;
    for (size_t k = 0; k < n; k++) {
      uint64_t digit = uint64_t(digits[k] - '0');
      if (x > (UINT64_MAX - digit) / 10) too_large = true;
      x = x * 10 + digit;
    }
    if (too_large) return ev_err(ctx, "Integral constant is too large");
    integer_suffix(&p, &is_u, &is_l);
    bool bare = !is_u && !is_l;
    ctx->cur = p;
    return typed_integer(ctx, x, is_u, is_l, bare);
  }
  ctx->cur = p;
  if (real_type == EVT_DECIMAL) {
    Dec d{};
    if (dec_parse(digits, &d)) return ev_err(ctx, "Floating-point constant is outside the range of type 'decimal'");
    return with_flags(ev_dec(d), EVF_CONST);
  }
  // The decimal point is always '.', so the C locale reads the literal.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  if (real_type == ELEMENT_TYPE_R4) {
    float f = c_locale ? strtof_l(digits, nullptr, c_locale) : strtof(digits, nullptr);
    if (std::isinf(f)) return ev_err(ctx, "Floating-point constant is outside the range of type 'float'");
    return with_flags(ev_dbl(ELEMENT_TYPE_R4, f), EVF_CONST);
  }
  double d = c_locale ? strtod_l(digits, nullptr, c_locale) : strtod(digits, nullptr);
  if (std::isinf(d)) return ev_err(ctx, "Floating-point constant is outside the range of type 'double'");
  return with_flags(ev_dbl(ELEMENT_TYPE_R8, d), EVF_CONST);
}

// One character of a literal at *p (after an opening quote): a code point
// from UTF-8 or an escape; -1 with a message for a bad escape.
static int64_t literal_char(EvalCtx *ctx, const char **p) {
  if (**p != '\\') return utf8_next(p);
  static const struct {
    char c;
    uint32_t cp;
  } SIMPLE[] = {{'\'', '\''}, {'"', '"'}, {'\\', '\\'}, {'0', 0},    {'a', 7},  {'b', 8},
                {'f', 12},    {'n', 10},  {'r', 13},    {'t', 9},    {'v', 11}};
  char c = (*p)[1];
  for (const auto &s : SIMPLE) {
    if (s.c == c) {
      *p += 2;
      return s.cp;
    }
  }
  int max_digits = c == 'u' ? 4 : c == 'U' ? 8 : c == 'x' ? 4 : 0;
  if (max_digits) {
    const char *d = *p + 2;
    uint32_t cp = 0;
    int n = 0;
    while (n < max_digits && is_hex(d[n])) cp = (cp << 4) | uint32_t(hex_value(d[n++]));
    if ((c == 'x' && n >= 1) || n == max_digits) {
      if (cp > 0x10FFFF) {
        ev_err(ctx, "Unrecognized escape sequence");
        return -1;
      }
      *p = d + n;
      return cp;
    }
  }
  ev_err(ctx, "Unrecognized escape sequence");
  return -1;
}

[[gnu::noinline]] static EvalValue parse_string(EvalCtx *ctx) {
  Buf *text = ev_text(ctx);
  if (!text) return ev_err(ctx, "out of memory");
  if (ctx->cur[0] == '@') {
    // Verbatim: no escapes, "" stands for one quote.
    const char *p = ctx->cur + 2;
    const char *run = p;
    Buf utf8;
    buf_init(&utf8);
    for (;;) {
      if (!*p) {
        buf_free(&utf8);
        return ev_err(ctx, "unterminated string");
      }
      if (*p == '"') {
        buf_catn(&utf8, run, size_t(p - run));
        if (p[1] != '"') break;
        buf_cat(&utf8, "\"");
        p += 2;
        run = p;
        continue;
      }
      p++;
    }
    ctx->cur = p + 1;
    EvalValue v = ev_text8(ctx, utf8.data);
    buf_free(&utf8);
    return with_flags(v, EVF_CONST);
  }
  const char *p = ctx->cur + 1;
  while (*p && *p != '"') {
    int64_t cp = literal_char(ctx, &p);
    if (cp < 0) return EvalValue{};
    ev_put_unit(text, uint32_t(cp));
  }
  if (*p != '"') return ev_err(ctx, "unterminated string");  // the arena frees the text
  ctx->cur = p + 1;
  return with_flags(ev_units(text), EVF_CONST);
}

[[gnu::noinline]] static EvalValue parse_char(EvalCtx *ctx) {
  const char *p = ctx->cur + 1;
  if (!*p || *p == '\'') return ev_err(ctx, "bad char literal");
  int64_t cp = literal_char(ctx, &p);
  if (cp < 0) return EvalValue{};
  if (*p != '\'' || cp > 0xFFFF) return ev_err(ctx, "bad char literal");
  ctx->cur = p + 1;
  return with_flags(ev_int(ELEMENT_TYPE_CHAR, cp), EVF_CONST);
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

// The type a C# keyword or a type name means, as an EV_TYPE; EV_ERR (no
// message) when name names no type.
static EvalValue type_by_name(const char *name) {
  TypeLoc t{};
  if (const char *full = type_keyword_name(name)) {
    mod_find_type(full, nullptr, &t);
    EvalValue v = ev_type(t, 0);
    v.type = keyword_type_of(t);
    if (!v.type) {
      // The base library is not loaded yet: the keyword still names its type.
      static const struct {
        const char *kw;
        uint32_t type;
      } KW[] = {{"bool", ELEMENT_TYPE_BOOLEAN}, {"char", ELEMENT_TYPE_CHAR}, {"sbyte", ELEMENT_TYPE_I1},
                {"byte", ELEMENT_TYPE_U1},      {"short", ELEMENT_TYPE_I2},  {"ushort", ELEMENT_TYPE_U2},
                {"int", ELEMENT_TYPE_I4},       {"uint", ELEMENT_TYPE_U4},   {"long", ELEMENT_TYPE_I8},
                {"ulong", ELEMENT_TYPE_U8},     {"float", ELEMENT_TYPE_R4},  {"double", ELEMENT_TYPE_R8},
                {"decimal", EVT_DECIMAL},       {"string", EVT_STRING},      {"nint", ELEMENT_TYPE_I},
                {"nuint", ELEMENT_TYPE_U},      {"object", ELEMENT_TYPE_OBJECT}};
      for (const auto &k : KW)
        if (!strcmp(k.kw, name)) v.type = k.type;
    }
    return v;
  }
  if (find_type(name, &t)) {
    EvalValue v = ev_type(t, 0);
    v.type = keyword_type_of(t);
    return v;
  }
  return EvalValue{};
}

// Static fields of the selected frame's class and of the classes enclosing it.
static EvalValue current_class_static(EvalCtx *ctx, const char *name, int *found) {
  *found = 0;
  char ns[512];
  TypeLoc current{};
  frame_namespace(ns, sizeof ns, &current);
  for (TypeLoc t = current; t.module && t.type_row; t.type_row = enclosing(&t.module->pe, t.type_row)) {
    EvalValue v = static_field(ctx, t, name, found);
    if (*found) return v;
  }
  return EvalValue{};
}

// A name that starts a namespace ("Shop" of "Shop.Program.counter"): the
// shortest dotted name from it that names a type, the cursor after it.
static int namespace_type(EvalCtx *ctx, const char *first, EvalValue *out) {
  char dotted[TYPE_NAME_MAX + 1];
  size_t n = strlen(first);
  memcpy(dotted, first, n + 1);
  const char *p = ctx->cur;
  while (p[0] == '.' && (is_alpha(p[1]) || p[1] == '_')) {
    p++;
    if (n + 1 < TYPE_NAME_MAX) dotted[n++] = '.';
    while (is_member_char(*p)) {
      if (n + 1 < TYPE_NAME_MAX) dotted[n++] = *p;
      p++;
    }
    dotted[n] = 0;
    TypeLoc t{};
    if (mod_find_type(dotted, nullptr, &t)) {
      ctx->cur = p;
      *out = ev_type(t, keyword_type_of(t));
      return 1;
    }
  }
  return 0;
}

[[gnu::noinline]] static EvalValue parse_name(EvalCtx *ctx) {
  char name[NAME_MAX_LEN + 1];
  read_name(ctx, name, is_name_char);
  if (!strcmp(name, "true")) return with_flags(ev_bool(1), EVF_CONST);
  if (!strcmp(name, "false")) return with_flags(ev_bool(0), EVF_CONST);
  if (!strcmp(name, "null")) return with_flags(ev_null(), EVF_CONST);
  if (ICorDebugValue *v = lookup_var(name)) return ev_obj(v);
  int found = 0;
  EvalValue st = current_class_static(ctx, name, &found);
  if (found) return st;
  EvalValue t = type_by_name(name);
  if (t.kind == EV_TYPE) return t;
  if (namespace_type(ctx, name, &t)) return t;
  char message[160];
  snprintf(message, sizeof message, "The name '%s' does not exist in the current context", name);
  return ev_err(ctx, message);
}

EvalValue parse_expr(EvalCtx *ctx);

static EvalValue parse_primary(EvalCtx *ctx) {
  skip_ws(ctx);
  char c = *ctx->cur;
  if (c == '(') {
    ctx->cur++;
    EvalValue v = parse_expr(ctx);
    skip_ws(ctx);
    if (*ctx->cur != ')') return ev_err(ctx, "expected )");
    ctx->cur++;
    return v;
  }
  if (is_digit(c)) return parse_number(ctx);
  if (c == '"' || (c == '@' && ctx->cur[1] == '"')) return parse_string(ctx);
  if (c == '\'') return parse_char(ctx);
  if (is_alpha(c) || c == '_' || c == '@' || c == '$') return parse_name(ctx);
  return ev_err(ctx, "unexpected token");
}

// The member name after a '.', applied to v; a call when '(' follows.
[[gnu::noinline]] static EvalValue parse_member(EvalCtx *ctx, const EvalValue &v) {
  char name[NAME_MAX_LEN + 1];
  read_name(ctx, name, is_member_char);
  const char *after = ctx->cur;
  skip_ws(ctx);
  if (*ctx->cur != '(') {
    ctx->cur = after;
    return member(ctx, v, name);
  }
  ctx->cur++;
  EvalValue args[MAX_ARGS];
  int nargs = 0;
  skip_ws(ctx);
  if (*ctx->cur != ')') {
    for (;;) {
      EvalValue a = parse_expr(ctx);
      if (a.kind == EV_ERR) return a;
      if (nargs == MAX_ARGS) return ev_err(ctx, "too many arguments");
      args[nargs++] = a;
      skip_ws(ctx);
      if (*ctx->cur != ',') break;
      ctx->cur++;
    }
  }
  if (*ctx->cur != ')') return ev_err(ctx, "expected )");
  ctx->cur++;
  return call_member(ctx, v, name, args, nargs);
}

[[gnu::noinline]] static EvalValue parse_index(EvalCtx *ctx, const EvalValue &v) {
  EvalValue idx[MAX_INDEXES];
  int n = 0;
  for (;;) {
    EvalValue i = parse_expr(ctx);
    if (i.kind == EV_ERR) return i;
    if (n < MAX_INDEXES) idx[n++] = i;
    skip_ws(ctx);
    if (*ctx->cur != ',') break;
    ctx->cur++;
  }
  if (*ctx->cur != ']') return ev_err(ctx, "expected ]");
  ctx->cur++;
  return index_of(ctx, v, idx, n);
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
      v = parse_index(ctx, v);
    } else {
      return v;
    }
  }
}

// A type name at the cursor for a cast, `is` or `as`: a keyword or a dotted
// name, then an optional '?'. Leaves the cursor after it; 0 when none.
static int read_type_name(EvalCtx *ctx, char *out, size_t cap, int *nullable) {
  skip_ws(ctx);
  size_t n = 0;
  *nullable = 0;
  const char *p = ctx->cur;
  if (!is_alpha(*p) && *p != '_') return 0;
  for (;;) {
    while (is_member_char(*p)) {
      if (n + 1 < cap) out[n++] = *p;
      p++;
    }
    if (p[0] == '.' && (is_alpha(p[1]) || p[1] == '_')) {
      if (n + 1 < cap) out[n++] = '.';
      p++;
      continue;
    }
    break;
  }
  out[n] = 0;
  const char *q = p;
  while (*q == ' ' || *q == '\t') q++;
  if (*q == '?' && q[1] != '?' && q[1] != '.' && q[1] != '[') {
    *nullable = 1;
    p = q + 1;
  }
  ctx->cur = p;
  return 1;
}

// The type a name in a cast or pattern means, EV_TYPE, or EV_ERR with a message.
static EvalValue named_type(EvalCtx *ctx, const char *name) {
  EvalValue t = type_by_name(name);
  if (t.kind == EV_TYPE) return t;
  char message[640];
  snprintf(message, sizeof message, "The type or namespace name '%s' could not be found", name);
  return ev_err(ctx, message);
}

// Whether object d's class is t or derives from it, or implements it.
static int instance_of(ICorDebugValue *d, const TypeLoc &t) {
  const MdFile *tmd = &t.module->pe;
  char want[512];
  md_type_name(tmd, t.type_row, want, sizeof want);
  bool is_interface = md_get(tmd, MD_TYPEDEF, t.type_row, TYPEDEF_FLAGS) & TYPE_INTERFACE;
  ICorDebugType *ty = exact_type(d);
  for (int level = 0; ty && level < 32; level++) {
    ICorDebugClass *c = nullptr;
    if (FAILED(ty->GetClass(&c)) || !c) break;
    com_track(c);
    ClassInfo ci{};
    if (!class_info(c, &ci)) break;
    const MdFile *md = &ci.module->pe;
    char name[512];
    md_type_name(md, ci.type_row, name, sizeof name);
    if (!strcmp(name, want)) return 1;
    if (is_interface) {
      // InterfaceImpl: Class (TypeDef row), Interface (TypeDefOrRef).
      uint32_t rows = md->tables[MD_INTERFACEIMPL].rows;
      for (uint32_t r = 1; r <= rows; r++) {
        if (md_get(md, MD_INTERFACEIMPL, r, 0) != ci.type_row) continue;
        uint32_t coded = md_get(md, MD_INTERFACEIMPL, r, 1);
        char iname[512] = "";
        if ((coded & 3) == 0) {
          md_type_name(md, coded >> 2, iname, sizeof iname);
        } else if ((coded & 3) == 1) {
          snprintf(iname, sizeof iname, "%s.%s", md_str(md, md_get(md, MD_TYPEREF, coded >> 2, 2)),
                   md_str(md, md_get(md, MD_TYPEREF, coded >> 2, 1)));
        }
        if (!strcmp(iname, want)) return 1;
      }
    }
    ICorDebugType *base = nullptr;
    if (FAILED(ty->GetBase(&base)) || !base) break;
    com_track(base);
    ty = base;
  }
  return 0;
}

static EvalValue invalid_cast(EvalCtx *ctx, ICorDebugValue *from, const TypeLoc *to, const char *to_name) {
  Buf a, b;
  buf_init(&a);
  buf_init(&b);
  runtime_type_text(exact_type(from), &a, 0);
  if (to && to->module) {
    char name[512];
    md_type_name(&to->module->pe, to->type_row, name, sizeof name);
    buf_cat(&b, name);
  } else {
    buf_cat(&b, to_name);
  }
  char msg[160];
  snprintf(msg, sizeof msg, "Unable to cast object of type '%.60s' to type '%.50s'.", a.data, b.data);
  buf_free(&a);
  buf_free(&b);
  return ev_throw(ctx, "System.InvalidCastException", msg);
}

static EvalValue cannot_convert(EvalCtx *ctx, const EvalValue &v, const EvalValue &type) {
  return ev_err_typed(ctx, "Cannot convert type '%s' to '%s'", v, &type);
}

static int is_enum_type(const EvalValue &t) {
  if (!t.cls.module) return 0;
  ClassInfo ci{t.cls.module, t.cls.type_row, nullptr};
  return is_enum_class(&ci);
}

// The underlying element type of an enum type (its value__ field's signature).
static uint32_t enum_underlying(const TypeLoc &t) {
  const MdFile *md = &t.module->pe;
  uint32_t end = 0;
  for (uint32_t row = md_field_range(md, t.type_row, &end); row >= 1 && row < end; row++) {
    if (strcmp(md_str(md, md_get(md, MD_FIELD, row, FIELD_NAME)), "value__") != 0) continue;
    uint32_t len = 0;
    const uint8_t *sig = md_blob(md, md_get(md, MD_FIELD, row, 2), &len);
    if (sig && len >= 2) return sig[1];
  }
  return ELEMENT_TYPE_I4;
}

// (T)v; with as_null (the `as` operator) a failed reference conversion gives null.
[[gnu::noinline]] static EvalValue cast_to(EvalCtx *ctx, const EvalValue &type, int nullable, const EvalValue &raw,
                                           int as_null) {
  if (raw.kind == EV_ERR || raw.kind == EV_SKIP) return raw;
  bool boxed = false;
  if (raw.kind == EV_OBJ) {
    uint32_t elt = elt_of(raw.obj);
    boxed = elt == ELEMENT_TYPE_CLASS || elt == ELEMENT_TYPE_OBJECT;
  }
  EvalValue v = to_scalar(ctx, raw);
  if (v.kind == EV_ERR || v.kind == EV_SKIP) return v;
  if (v.kind == EV_TYPE) return ev_type_misuse(ctx, v);
  uint32_t to = type.type;
  bool to_enum = is_enum_type(type);
  if (to_enum) to = enum_underlying(type.cls);

  if (to == EVT_STRING || (to == ELEMENT_TYPE_OBJECT && !as_null)) {
    if (v.kind == EV_STR || v.kind == EV_NULL) return v;
    if (to == ELEMENT_TYPE_OBJECT) return v;
    if (v.kind == EV_OBJ) return as_null ? ev_null() : invalid_cast(ctx, v.obj, &type.cls, "System.String");
    return cannot_convert(ctx, v, type);
  }
  if (to == ELEMENT_TYPE_OBJECT) return v;
  if (to == ELEMENT_TYPE_BOOLEAN || ev_is_numeric_type(to)) {
    if (as_null && !nullable)
      return ev_err_typed(
          ctx, "The as operator must be used with a reference type or nullable type ('%s' is a non-nullable value type)",
          type, nullptr);
    if (v.kind == EV_NULL) {
      if (nullable || as_null) {
        EvalValue n = ev_null();
        n.type = to;
        n.flags = EVF_NULLABLE;
        if (to_enum) n.cls = type.cls;
        return n;
      }
      if (v.flags & EVF_NULLABLE)
        return ev_throw(ctx, "System.InvalidOperationException", "Nullable object must have a value.");
      if (v.obj) return ev_fault(ctx, NULL_REFERENCE);
      return cannot_convert(ctx, v, type);
    }
    if (v.kind == EV_OBJ) {
      if (as_null) return ev_null();
      return invalid_cast(ctx, v.obj, &type.cls, "?");
    }
    if (boxed) {
      // Unboxing needs the exact type (an enum also unboxes as its underlying type).
      bool same = v.type == to && (to_enum ? (!v.cls.module || (v.cls.module == type.cls.module &&
                                                                 v.cls.type_row == type.cls.type_row))
                                           : true);
      if (!same) {
        if (as_null) return ev_null();
        return invalid_cast(ctx, raw.obj, &type.cls, ev_keyword(to) ? ev_keyword(to) : "?");
      }
    }
    if (to == ELEMENT_TYPE_BOOLEAN || v.kind == EV_BOOL) {
      if (v.kind != EV_BOOL || to != ELEMENT_TYPE_BOOLEAN) return cannot_convert(ctx, v, type);
      return with_flags(v, nullable ? EVF_NULLABLE : 0);
    }
    if (v.kind != EV_INT && v.kind != EV_DBL && v.kind != EV_DEC) return cannot_convert(ctx, v, type);
    EvalValue plain = v;
    plain.cls = TypeLoc{};
    EvalValue r = ev_convert(ctx, plain, to);
    if (r.kind == EV_ERR || r.kind == EV_SKIP) return r;
    r.flags = (v.flags & EVF_CONST) | (nullable ? EVF_NULLABLE : 0);
    if (to_enum) r.cls = type.cls;
    return r;
  }
  // A class or interface.
  if (v.kind == EV_NULL) return v;
  if (!type.cls.module) return cannot_convert(ctx, v, type);
  if (v.kind != EV_OBJ) {
    // A scalar or string only converts to the class it is (or its bases).
    uint32_t own = v.kind == EV_STR ? EVT_STRING : v.type;
    if (own == type.type && !v.cls.module) return v;
    if (v.cls.module && v.cls.module == type.cls.module && v.cls.type_row == type.cls.type_row) return v;
    if (raw.kind == EV_OBJ && instance_of(deref(raw.obj, nullptr), type.cls)) return v;
    if (as_null) return ev_null();
    if (raw.kind == EV_OBJ) return invalid_cast(ctx, raw.obj, &type.cls, "?");
    return cannot_convert(ctx, v, type);
  }
  if (instance_of(v.obj, type.cls)) return v;
  if (as_null) return ev_null();
  return invalid_cast(ctx, v.obj, &type.cls, "?");
}

// Whether the text after a parenthesised type makes it a cast: a keyword
// type always; a name only before an operand that cannot continue an
// expression (an identifier, a literal, '(', '~' or '!').
static int cast_follows(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  return is_alnum(*p) || *p == '_' || *p == '@' || *p == '$' || *p == '(' || *p == '"' || *p == '\'' ||
         *p == '~' || (*p == '!' && p[1] != '=');
}

static int is_type_keyword(const char *name) { return type_keyword_name(name) != nullptr; }

[[gnu::noinline]] static int try_cast(EvalCtx *ctx, EvalValue *out) {
  const char *start = ctx->cur;
  ctx->cur++;
  char name[TYPE_NAME_MAX + 1];
  int nullable = 0;
  if (!read_type_name(ctx, name, sizeof name, &nullable)) {
    ctx->cur = start;
    return 0;
  }
  skip_ws(ctx);
  if (*ctx->cur != ')') {
    ctx->cur = start;
    return 0;
  }
  const char *after = ctx->cur + 1;
  bool keyword = is_type_keyword(name);
  if (!keyword && (!cast_follows(after) || lookup_var(name))) {
    ctx->cur = start;
    return 0;
  }
  EvalValue type = type_by_name(name);
  if (type.kind != EV_TYPE) {
    ctx->cur = start;
    return 0;
  }
  ctx->cur = after;
  EvalValue operand = parse_unary(ctx);
  *out = cast_to(ctx, type, nullable, operand, 0);
  return 1;
}

[[gnu::noinline]] static EvalValue parse_prefixed(EvalCtx *ctx, char op) {
  ctx->cur++;
  EvalValue v = parse_unary(ctx);
  return ev_unary(ctx, op, v);
}

static EvalValue parse_unary(EvalCtx *ctx) {
  skip_ws(ctx);
  char c = *ctx->cur;
  if (c == '(') {
    if (!ev_enter(ctx)) return EvalValue{};
    EvalValue v{};
    int is_cast = try_cast(ctx, &v);
    ctx->depth--;
    if (is_cast) return v;
    return parse_postfix(ctx);
  }
  if (c != '!' && c != '-' && c != '+' && c != '~') return parse_postfix(ctx);
  if (!ev_enter(ctx)) return EvalValue{};
  EvalValue v = parse_prefixed(ctx, c);
  ctx->depth--;
  return v;
}

// The binary operators by precedence level, from the loosest (||) to the
// tightest (* / %); not_before lists the characters that must not follow,
// so that "<" is not "<<" or "<=" and "|" is not "||".
struct BinOp {
  const char *text;
  EvOp op;
  int level;
  const char *not_before;
};

static constexpr int LEVEL_OROR = 0, LEVEL_ANDAND = 1, LEVEL_RELATIONAL = 6;
static const BinOp BINARY_OPS[] = {
    {"||", OP_OROR, 0, ""},    {"&&", OP_ANDAND, 1, ""},  {"|", OP_OR, 2, "|="},    {"^", OP_XOR, 3, "="},
    {"&", OP_AND, 4, "&="},    {"==", OP_EQ, 5, ""},      {"!=", OP_NE, 5, ""},     {"<=", OP_LE, 6, ""},
    {">=", OP_GE, 6, ""},      {"<<", OP_SHL, 7, "="},    {">>>", OP_USHR, 7, "="}, {">>", OP_SHR, 7, ">="},
    {"<", OP_LT, 6, "<"},      {">", OP_GT, 6, ">"},      {"+", OP_ADD, 8, "="},    {"-", OP_SUB, 8, "="},
    {"*", OP_MUL, 9, "="},     {"/", OP_DIV, 9, "="},     {"%", OP_REM, 9, "="},
};

// The binary operator at the cursor (not consumed), or null.
static const BinOp *op_at(EvalCtx *ctx) {
  skip_ws(ctx);
  for (const BinOp &op : BINARY_OPS) {
    size_t n = strlen(op.text);
    if (strncmp(ctx->cur, op.text, n) != 0) continue;
    if (ctx->cur[n] && strchr(op.not_before, ctx->cur[n])) continue;
    return &op;
  }
  return nullptr;
}

// `is null`, `is not null`, `is T` and `as T` after a relational operand.
[[gnu::noinline]] static int parse_is_as(EvalCtx *ctx, EvalValue *left) {
  skip_ws(ctx);
  const char *p = ctx->cur;
  bool is = !strncmp(p, "is", 2) && !is_name_char(p[2]);
  bool as = !strncmp(p, "as", 2) && !is_name_char(p[2]);
  if (!is && !as) return 0;
  ctx->cur += 2;
  skip_ws(ctx);
  bool negate = false;
  if (is && !strncmp(ctx->cur, "not", 3) && !is_name_char(ctx->cur[3])) {
    negate = true;
    ctx->cur += 3;
    skip_ws(ctx);
  }
  if (is && !strncmp(ctx->cur, "null", 4) && !is_name_char(ctx->cur[4])) {
    ctx->cur += 4;
    EvalValue v = left->kind == EV_SKIP ? *left : to_scalar(ctx, *left);
    if (v.kind == EV_ERR || v.kind == EV_SKIP) {
      *left = v;
      return 1;
    }
    if (v.kind != EV_NULL && v.kind != EV_OBJ && v.kind != EV_STR && !(v.flags & EVF_NULLABLE)) {
      *left = ev_err_typed(ctx, "Cannot convert null to '%s' because it is a non-nullable value type", v, nullptr);
      return 1;
    }
    bool null = v.kind == EV_NULL;
    *left = ev_bool(negate ? !null : null);
    return 1;
  }
  char name[TYPE_NAME_MAX + 1];
  int nullable = 0;
  if (!read_type_name(ctx, name, sizeof name, &nullable)) {
    *left = ev_err(ctx, "unexpected token");
    return 1;
  }
  EvalValue type = named_type(ctx, name);
  if (type.kind == EV_ERR || left->kind == EV_ERR || left->kind == EV_SKIP) {
    if (type.kind == EV_ERR) *left = type;
    return 1;
  }
  if (as) {
    *left = cast_to(ctx, type, nullable, *left, 1);
    return 1;
  }
  EvalValue v = to_scalar(ctx, *left);
  if (v.kind == EV_ERR) {
    *left = v;
    return 1;
  }
  bool result;
  if (v.kind == EV_NULL) {
    result = false;
  } else if (v.kind == EV_OBJ) {
    result = type.cls.module && instance_of(v.obj, type.cls);
  } else if (type.type == ELEMENT_TYPE_OBJECT) {
    result = true;
  } else if (v.cls.module) {
    result = type.cls.module == v.cls.module && type.cls.type_row == v.cls.type_row;
  } else {
    uint32_t own = v.kind == EV_STR ? EVT_STRING : v.type;
    result = type.type == own;
  }
  *left = ev_bool(negate ? !result : result);
  return 1;
}

[[gnu::noinline]] static EvalValue combine(EvalCtx *ctx, EvOp op, const EvalValue &left, const EvalValue &right) {
  return ev_binary(ctx, op, left, right);
}

// The left operand of && or || converted; *skip_right tells whether the
// right one is only parsed (the left decides, or is no bool).
[[gnu::noinline]] static EvalValue logic_left(EvalCtx *ctx, const EvalValue &left, bool is_and, bool *skip_right) {
  EvalValue a = to_scalar(ctx, left);
  bool is_bool = a.kind == EV_BOOL;
  *skip_right = a.kind == EV_SKIP || !is_bool || (is_and ? !a.ival : a.ival);
  return a;
}

// a && b and a || b once both are parsed. Both must be bool, as in C#.
[[gnu::noinline]] static EvalValue logic_result(EvalCtx *ctx, const EvalValue &a, const EvalValue &right, bool is_and) {
  if (a.kind == EV_SKIP) return a;
  const char *text = is_and ? "&&" : "||";
  EvalValue b = to_scalar(ctx, right);
  if (b.kind == EV_ERR) return b;
  if (a.kind != EV_BOOL || (b.kind != EV_BOOL && b.kind != EV_SKIP))
    return ev_cannot_apply(ctx, text, a, b.kind == EV_SKIP ? ev_bool(0) : b);
  bool decided = is_and ? !a.ival : a.ival;
  return decided ? ev_bool(is_and ? 0 : 1) : ev_bool(b.ival);
}

// Binary operators by precedence climbing: operands joined by operators of
// level min_level or tighter, left-associative. The right side of && and ||
// is evaluated only when the left does not decide.
static EvalValue parse_binary(EvalCtx *ctx, int min_level) {
  EvalValue left = parse_unary(ctx);
  for (;;) {
    if (left.kind == EV_ERR) return left;
    if (min_level <= LEVEL_RELATIONAL && parse_is_as(ctx, &left)) continue;
    const BinOp *op = op_at(ctx);
    if (!op || op->level < min_level) return left;
    ctx->cur += strlen(op->text);
    if (op->level <= LEVEL_ANDAND) {
      bool is_and = op->level == LEVEL_ANDAND, skip_right = false;
      EvalValue a = logic_left(ctx, left, is_and, &skip_right);
      if (a.kind == EV_ERR) return a;
      if (skip_right) ctx->skip++;
      EvalValue right = parse_binary(ctx, op->level + 1);
      if (skip_right) ctx->skip--;
      if (right.kind == EV_ERR) return right;
      left = logic_result(ctx, a, right, is_and);
      continue;
    }
    EvalValue right = parse_binary(ctx, op->level + 1);
    if (right.kind == EV_ERR) return right;
    left = combine(ctx, op->op, left, right);
  }
}

// a ?? b: b only when a is null; right-associative.
[[gnu::noinline]] static EvalValue parse_coalesce(EvalCtx *ctx) {
  EvalValue left = parse_binary(ctx, LEVEL_OROR);
  skip_ws(ctx);
  if (left.kind == EV_ERR || strncmp(ctx->cur, "??", 2) != 0 || ctx->cur[2] == '=') return left;
  ctx->cur += 2;
  EvalValue a = left.kind == EV_SKIP ? left : to_scalar(ctx, left);
  if (a.kind == EV_ERR) return a;
  // Only a reference or a nullable may be null: for any other left side C#
  // rejects the operator (the right side is parsed for the message).
  bool may_be_null = a.kind == EV_NULL || a.kind == EV_OBJ || a.kind == EV_STR || (a.flags & EVF_NULLABLE);
  bool use_left = a.kind != EV_NULL && a.kind != EV_SKIP;
  if (use_left || a.kind == EV_SKIP) ctx->skip++;
  EvalValue right = parse_coalesce(ctx);
  if (use_left || a.kind == EV_SKIP) ctx->skip--;
  if (right.kind == EV_ERR) return right;
  if (!may_be_null && a.kind != EV_SKIP) {
    EvalValue b = right.kind == EV_SKIP ? right : to_scalar(ctx, right);
    if (b.kind == EV_ERR) return b;
    return ev_cannot_apply(ctx, "?" "?", a, b);
  }
  if (a.kind == EV_SKIP) return a;
  if (use_left) {
    EvalValue r = a;
    if (right.kind != EV_SKIP && right.kind != EV_NULL && !(right.flags & EVF_NULLABLE)) r.flags &= ~EVF_NULLABLE;
    return r.kind == EV_OBJ ? left : r;
  }
  return right;
}

// c ? a : b: only the chosen branch is evaluated; right-associative.
[[gnu::noinline]] static EvalValue parse_conditional(EvalCtx *ctx) {
  EvalValue cond = parse_coalesce(ctx);
  skip_ws(ctx);
  if (cond.kind == EV_ERR || *ctx->cur != '?') return cond;
  ctx->cur++;
  EvalValue c = cond.kind == EV_SKIP ? cond : to_scalar(ctx, cond);
  if (c.kind == EV_ERR) return c;
  if (c.kind != EV_BOOL && c.kind != EV_SKIP)
    return ev_err_typed(ctx, "Cannot implicitly convert type '%s' to 'bool'", c, nullptr);
  bool unknown = c.kind == EV_SKIP;
  bool take_first = !unknown && c.ival;
  if (!take_first) ctx->skip++;
  EvalValue first = parse_expr(ctx);
  if (!take_first) ctx->skip--;
  if (first.kind == EV_ERR) return first;
  skip_ws(ctx);
  if (*ctx->cur != ':') return ev_err(ctx, "expected :");
  ctx->cur++;
  if (take_first || unknown) ctx->skip++;
  EvalValue second = parse_expr(ctx);
  if (take_first || unknown) ctx->skip--;
  if (second.kind == EV_ERR) return second;
  if (unknown) return ev_skip();
  EvalValue chosen = to_scalar(ctx, take_first ? first : second);
  EvalValue other = take_first ? second : first;
  if (chosen.kind == EV_ERR) return chosen;
  // A numeric result takes the type both branches convert to, where the
  // other branch's type is known without evaluating it (literals).
  if (other.kind != EV_SKIP && other.kind != EV_OBJ) {
    uint32_t common = ev_common_type(chosen, other);
    if (common && common != chosen.type) {
      uint32_t flags = chosen.flags;
      chosen = ev_convert(ctx, chosen, common);
      chosen.flags = flags;
    }
  }
  return chosen;
}

EvalValue parse_expr(EvalCtx *ctx) {
  if (!ev_enter(ctx)) return EvalValue{};
  EvalValue v = parse_conditional(ctx);
  ctx->depth--;
  return v;
}

EvalValue parse_or(EvalCtx *ctx) { return parse_expr(ctx); }

// ---------------------------------------------------------------------------
// Entries.

int eval_expr(const char *text, Buf *out, int *truth) { return eval_value(text, out, truth, nullptr); }

int eval_value(const char *text, Buf *out, int *truth, ICorDebugValue **obj) {
  if (obj) *obj = nullptr;
  EvalCtx ctx;
  ev_ctx_begin(&ctx, text);
  EvalValue v = parse_expr(&ctx);
  skip_ws(&ctx);
  if (v.kind != EV_ERR && ctx.cur[0] == '=' && ctx.cur[1] != '=') {
    v = ev_assignment(&ctx, text, v);
    skip_ws(&ctx);
  }
  if (v.kind != EV_ERR && *ctx.cur) v = ev_err(&ctx, "unexpected trailing input");
  if (v.kind == EV_TYPE) v = ev_type_misuse(&ctx, v);
  if (truth) *truth = 0;
  int rc = 0;
  if (v.kind == EV_ERR) {
    buf_cat(out, ctx.err[0] ? ctx.err : "evaluation failed");
    rc = -1;
  } else {
    if (truth) *truth = truthy(to_scalar(&ctx, v));
    if (obj && v.kind == EV_OBJ) *obj = v.obj;
    ev_render(v, out);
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
