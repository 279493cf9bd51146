// casts.cpp - the types an expression names in casts and patterns: reading
// a type name, (T)v and `as`, `is T` / `is null` and the test of an
// object's class against a type.
#include <cstdio>
#include <cstring>

#include "eval/eval_internal.h"
#include "inspect/inspect.h"
#include "render/render.h"

// A type name at the cursor for a cast, `is` or `as`: a keyword or a dotted
// name, then an optional '?'. Leaves the cursor after it; 0 when none.
int ev_read_type_name(EvalCtx *ctx, char *out, size_t cap, int *nullable) {
  ev_skip_ws(ctx);
  size_t n = 0;
  *nullable = 0;
  const char *p = ctx->cur;
  if (!ev_is_alpha(*p) && *p != '_') return 0;
  for (;;) {
    while (ev_is_member_char(*p)) {
      if (n + 1 < cap) out[n++] = *p;
      p++;
    }
    if (p[0] == '.' && (ev_is_alpha(p[1]) || p[1] == '_')) {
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
EvalValue ev_named_type(EvalCtx *ctx, const char *name) {
  EvalValue t = ev_type_by_name(name);
  if (t.kind == EV_TYPE) return t;
  char message[640];
  snprintf(message, sizeof message, "The type or namespace name '%s' could not be found", name);
  return ev_err(ctx, message);
}

// Whether object d's class is t or derives from it, or implements it.
int ev_instance_of(ICorDebugValue *d, const TypeLoc &t) {
  const MdFile *tmd = &t.module->pe;
  char want[512];
  md_type_name(tmd, t.type_row, want, sizeof want);
  bool is_interface = md_get(tmd, MD_TYPEDEF, t.type_row, TYPEDEF_FLAGS) & TYPE_INTERFACE;
  return each_class(exact_type(d), [&](ICorDebugType *, const ClassInfo *ci) {
    const MdFile *md = &ci->module->pe;
    char name[512];
    md_type_name(md, ci->type_row, name, sizeof name);
    if (!strcmp(name, want)) return 1;
    if (is_interface) {
      // InterfaceImpl: Class (TypeDef row), Interface (TypeDefOrRef).
      uint32_t rows = md->tables[MD_INTERFACEIMPL].rows;
      for (uint32_t r = 1; r <= rows; r++) {
        if (md_get(md, MD_INTERFACEIMPL, r, 0) != ci->type_row) continue;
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
    return 0;
  });
}

static EvalValue invalid_cast(EvalCtx *ctx, ICorDebugValue *from, const TypeLoc *to, const char *to_name) {
  Buf a, b;
  buf_init(&a);
  buf_init(&b);
  ev_runtime_type_text(exact_type(from), &a, 0);
  if (to && to->module) {
    char name[512];
    md_type_name(&to->module->pe, to->type_row, name, sizeof name);
    buf_cat(&b, name);
  } else {
    buf_cat(&b, to_name);
  }
  char msg[480];
  snprintf(msg, sizeof msg, "Unable to cast object of type '%.200s' to type '%.200s'.", a.data, b.data);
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
// A conversion the types declare (op_Implicit, op_Explicit) from raw to
// type, called: 1 with *out when one applies, else 0 with nothing recorded.
static int user_conversion(EvalCtx *ctx, const EvalValue &type, const EvalValue &raw, EvalValue *out) {
  ICorDebugType *to = type.cls.module ? class_type(type.cls.module, type.cls.type_row)
                                      : ev_keyword(type.type) ? ev_runtime_type_named(ev_keyword(type.type)) : nullptr;
  ICorDebugType *from = nullptr;
  if (raw.kind == EV_OBJ) {
    int is_null = 0;
    ICorDebugValue *d = deref(raw.obj, &is_null);
    if (d) from = exact_type(d);
  }
  if (!to || (!from && !type.cls.module)) return 0;
  EvBound *b = nullptr;
  if (!ev_bind_conversion(ctx, from, to, raw, 1, &b)) return 0;
  *out = ev_call_bound_static(ctx, b, raw);
  ev_bound_free(b);
  return 1;
}

[[gnu::noinline]] EvalValue ev_cast(EvalCtx *ctx, const EvalValue &type, int nullable, const EvalValue &raw,
                                           int as_null) {
  if (raw.kind == EV_ERR || raw.kind == EV_SKIP) return raw;
  bool boxed = false;
  if (raw.kind == EV_OBJ) {
    uint32_t elt = ev_elt(raw.obj);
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
      EvalValue user{};
      if (user_conversion(ctx, type, raw, &user)) return user;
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
      return ev_with_flags(v, nullable ? EVF_NULLABLE : 0);
    }
    if (v.kind != EV_INT && v.kind != EV_DBL && v.kind != EV_DEC) return cannot_convert(ctx, v, type);
    EvalValue plain = v;
    plain.cls = TypeLoc{};
    if (ctx->checked_ops && !ev_checked_fits(plain, to))
      return ev_throw(ctx, "System.OverflowException", "Arithmetic operation resulted in an overflow.");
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
    if (raw.kind == EV_OBJ && ev_instance_of(deref(raw.obj, nullptr), type.cls)) return v;
    if (as_null) return ev_null();
    EvalValue user{};
    if (user_conversion(ctx, type, raw.kind == EV_OBJ ? raw : v, &user)) return user;
    if (raw.kind == EV_OBJ) return invalid_cast(ctx, raw.obj, &type.cls, "?");
    return cannot_convert(ctx, v, type);
  }
  // The reference itself, so that members and calls on the result have it.
  if (ev_instance_of(v.obj, type.cls)) return raw.kind == EV_OBJ ? raw : v;
  if (as_null) return ev_null();
  EvalValue user{};
  if (user_conversion(ctx, type, raw, &user)) return user;
  return invalid_cast(ctx, v.obj, &type.cls, "?");
}

EvalValue ev_cast_to(EvalCtx *ctx, const EvType &t, const EvalValue &raw) {
  if (!t.rt || raw.kind != EV_OBJ || ctx->skip > 0) return ev_cast(ctx, t.type, t.nullable, raw, 0);
  uint32_t elt = ev_elt(raw.obj);
  if (elt != ELEMENT_TYPE_CLASS && elt != ELEMENT_TYPE_OBJECT) return ev_cast(ctx, t.type, t.nullable, raw, 0);
  int is_null = 0;
  ICorDebugValue *d = deref(raw.obj, &is_null);
  if (is_null) return raw;
  if (!d) return ev_fault(ctx, "value unavailable");
  if (ev_is_instance_of_type(d, t.rt)) return raw;
  Buf name;
  buf_init(&name);
  ev_runtime_type_text(t.rt, &name, 0);
  EvalValue r = invalid_cast(ctx, d, nullptr, name.data);
  buf_free(&name);
  return r;
}

// Whether scalar v (to_scalar of a value) is of type t, as `is T` tests it:
// null is of no type; a number or string only of its own type and object.
int ev_type_test(const EvalValue &v, const EvalValue &type) {
  if (v.kind == EV_NULL) return 0;
  if (v.kind == EV_OBJ) return type.cls.module && ev_instance_of(v.obj, type.cls);
  if (type.type == ELEMENT_TYPE_OBJECT) return 1;
  if (v.cls.module) return type.cls.module == v.cls.module && type.cls.type_row == v.cls.type_row;
  uint32_t own = v.kind == EV_STR ? EVT_STRING : v.type;
  return type.type == own;
}

// `as T` after a relational operand (`is` is a pattern: patterns.cpp).
[[gnu::noinline]] int ev_parse_is_as(EvalCtx *ctx, EvalValue *left) {
  ev_skip_ws(ctx);
  const char *p = ctx->cur;
  bool is = !strncmp(p, "is", 2) && !ev_is_name_char(p[2]);
  bool as = !strncmp(p, "as", 2) && !ev_is_name_char(p[2]);
  if (!is && !as) return 0;
  ctx->cur += 2;
  if (is) {
    *left = ev_parse_is_pattern(ctx, *left);
    return 1;
  }
  char name[TYPE_NAME_MAX + 1];
  int nullable = 0;
  if (!ev_read_type_name(ctx, name, sizeof name, &nullable)) {
    *left = ev_err(ctx, "unexpected token");
    return 1;
  }
  EvalValue type = ev_named_type(ctx, name);
  if (type.kind == EV_ERR || left->kind == EV_ERR || left->kind == EV_SKIP) {
    if (type.kind == EV_ERR) *left = type;
    return 1;
  }
  *left = ev_cast(ctx, type, nullable, *left, 1);
  return 1;
}
