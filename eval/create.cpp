// create.cpp - the expression forms that name a type and make or describe
// a value of it: `new` (objects by their constructors, structs, arrays,
// object and collection initializers), typeof, default, sizeof, nameof,
// and checked/unchecked, which set how integer arithmetic overflows.
#include <cstdio>
#include <cstring>

#include "eval/eval_internal.h"
#include "inspect/inspect.h"
#include "render/render.h"

// TypeDef flags.
static constexpr uint32_t TYPE_ABSTRACT = 0x80;
// Elements of one array or collection initializer.
static constexpr int MAX_ELEMENTS = 256;

static int keyword_at(const char *p, const char *word) {
  size_t n = strlen(word);
  return !strncmp(p, word, n) && !ev_is_name_char(p[n]);
}

// ---------------------------------------------------------------------------
// Type names: "int", "Item", "List<int>", "Dictionary<string, Item>", "int?".

static ICorDebugType *instantiate(const TypeLoc &cls, ICorDebugType **args, int nargs);

// The runtime type of a type the expression named, or null. A primitive's
// is the type of a value of it (ELEMENT_TYPE_I4, not the struct Int32), as
// the runtime gives it for a type argument.
static ICorDebugType *runtime_type(const EvType &t) {
  if (t.rt) return t.rt;
  uint32_t elt = t.type.type;
  if (elt && elt != EVT_DECIMAL && elt != EVT_STRING && elt != ELEMENT_TYPE_OBJECT) {
    uint8_t zero[8] = {};
    ICorDebugValue *v = fe_new_prim(elt, zero);
    if (ICorDebugType *pt = v ? exact_type(v) : nullptr) return pt;
  }
  if (!t.type.cls.module) return nullptr;
  return instantiate(t.type.cls, nullptr, 0);
}

// Whether the TypeDef extends System.ValueType or System.Enum (its Extends column).
static int is_struct_def(const TypeLoc &cls) {
  const MdFile *md = &cls.module->pe;
  uint32_t coded = md_get(md, MD_TYPEDEF, cls.type_row, 3);
  const char *ns = "", *name = "";
  if ((coded & 3) == 1) {
    name = md_str(md, md_get(md, MD_TYPEREF, coded >> 2, 1));
    ns = md_str(md, md_get(md, MD_TYPEREF, coded >> 2, 2));
  } else if ((coded & 3) == 0 && coded >> 2) {
    name = md_str(md, md_get(md, MD_TYPEDEF, coded >> 2, TYPEDEF_NAME));
    ns = md_str(md, md_get(md, MD_TYPEDEF, coded >> 2, TYPEDEF_NAMESPACE));
  }
  return !strcmp(ns, "System") && (!strcmp(name, "ValueType") || !strcmp(name, "Enum"));
}

// t's class instantiated with its type arguments (List`1 with int).
static ICorDebugType *instantiate(const TypeLoc &cls, ICorDebugType **args, int nargs) {
  return ev_generic_instance(cls, is_struct_def(cls) ? ELEMENT_TYPE_VALUETYPE : ELEMENT_TYPE_CLASS, args, nargs);
}

int ev_parse_type(EvalCtx *ctx, EvType *out) {
  *out = EvType{};
  ev_skip_ws(ctx);
  const char *start = ctx->cur;
  char name[TYPE_NAME_MAX + 1];
  size_t n = 0;
  const char *p = ctx->cur;
  if (!ev_is_alpha(*p) && *p != '_') return 0;
  for (;;) {
    while (ev_is_member_char(*p)) {
      if (n + 1 < sizeof name) name[n++] = *p;
      p++;
    }
    if (p[0] == '.' && (ev_is_alpha(p[1]) || p[1] == '_')) {
      if (n + 1 < sizeof name) name[n++] = '.';
      p++;
      continue;
    }
    break;
  }
  name[n] = 0;
  ctx->cur = p;
  ICorDebugType *args[8];
  int nargs = 0;
  const char *q = p;
  while (*q == ' ') q++;
  if (*q == '<') {
    ctx->cur = q + 1;
    for (;;) {
      EvType arg{};
      if (!ev_parse_type(ctx, &arg)) return 0;
      if (nargs == 8) {
        ev_err(ctx, "too many type arguments");
        return 0;
      }
      args[nargs++] = runtime_type(arg);
      ev_skip_ws(ctx);
      if (*ctx->cur == ',') {
        ctx->cur++;
        continue;
      }
      if (!ev_expect(ctx, '>')) return 0;
      break;
    }
    snprintf(name + n, sizeof name - n, "`%d", nargs);
  }
  out->type = ev_type_by_name(name);
  if (out->type.kind != EV_TYPE || (!out->type.cls.module && !out->type.type)) {
    char message[TYPE_NAME_MAX + 80];
    if (nargs) name[n] = 0;
    snprintf(message, sizeof message, "The type or namespace name '%s' could not be found", name);
    ev_err(ctx, message);
    return 0;
  }
  if (nargs) {
    for (int k = 0; k < nargs; k++)
      if (!args[k]) {
        ev_err(ctx, "cannot find a type argument in the runtime");
        return 0;
      }
    out->rt = instantiate(out->type.cls, args, nargs);
    out->generic = 1;
  }
  q = ctx->cur;
  while (*q == ' ') q++;
  if (*q == '?' && q[1] != '?' && q[1] != '.' && q[1] != '[') {
    out->nullable = 1;
    ctx->cur = q + 1;
  }
  snprintf(out->text, sizeof out->text, "%.*s", int(ctx->cur - start), start);
  return 1;
}

// Whether t is a class (or array, interface, string, object): its default is null.
static int is_reference_type(const EvType &t) {
  if (t.type.type == EVT_STRING || t.type.type == ELEMENT_TYPE_OBJECT) return 1;
  if (t.type.type) return 0;
  ICorDebugType *rt = runtime_type(t);
  CorElementType kind = ELEMENT_TYPE_END;
  if (rt) rt->GetType(&kind);
  return kind == ELEMENT_TYPE_CLASS;
}

// ---------------------------------------------------------------------------
// Initializers.

// The elements of "{ a, b, ... }" after its '{' up to and past the '}'.
static int parse_elements(EvalCtx *ctx, EvalValue *out, int *count) {
  *count = 0;
  for (;;) {
    ev_skip_ws(ctx);
    if (*ctx->cur == '}') break;
    EvalValue v = parse_expr(ctx);
    if (v.kind == EV_ERR) return 0;
    if (*count == MAX_ELEMENTS) {
      ev_err(ctx, "too many elements in the initializer");
      return 0;
    }
    out[(*count)++] = v;
    ev_skip_ws(ctx);
    if (*ctx->cur != ',') break;
    ctx->cur++;
  }
  if (!ev_expect(ctx, '}')) return 0;
  return 1;
}

// Values read from the program before code runs again: a scalar as its
// value, an object by a handle that outlives the evaluations to come.
static EvalValue kept(EvalCtx *ctx, const EvalValue &v) {
  if (v.kind != EV_OBJ) return v;
  EvalValue s = to_scalar(ctx, v);
  if (s.kind != EV_OBJ) return s;
  return ev_object(view_hold(v.obj));
}

// "{ Name = value, ... }" (members), "{ [key] = value, ... }" (an indexer)
// or "{ a, { k, v }, ... }" (Add calls), applied to the new object obj.
static EvalValue parse_initializer(EvalCtx *ctx, const EvalValue &obj) {
  ctx->cur++;  // '{'
  for (;;) {
    ev_skip_ws(ctx);
    if (*ctx->cur == '}') break;
    const char *p = ctx->cur;
    const char *q = p;
    while (ev_is_member_char(*q)) q++;
    while (*q == ' ') q++;
    bool member = (ev_is_alpha(*p) || *p == '_') && q[0] == '=' && q[1] != '=';
    EvalValue r{};
    if (member) {
      char name[NAME_MAX_LEN + 1];
      ev_read_name(ctx, name, ev_is_member_char);
      ev_skip_ws(ctx);
      ctx->cur++;  // '='
      ev_skip_ws(ctx);
      if (*ctx->cur == '{') {
        // A nested initializer fills the member's own object (Items = { 1, 2 }).
        EvalValue inner = ctx->skip ? ev_skip() : ev_member(ctx, obj, name);
        if (inner.kind == EV_ERR) return inner;
        r = parse_initializer(ctx, inner);
      } else {
        EvalValue v = kept(ctx, parse_expr(ctx));
        if (v.kind == EV_ERR) return v;
        if (ctx->skip) {
          r = ev_skip();
        } else {
          EvalValue target = ev_member(ctx, obj, name);
          r = target.kind == EV_ERR ? target : ev_store(ctx, target, v);
        }
      }
    } else if (*p == '[') {
      ctx->cur++;
      EvalValue key = kept(ctx, parse_expr(ctx));
      if (key.kind == EV_ERR) return key;
      ev_skip_ws(ctx);
      if (*ctx->cur != ']') return ev_err(ctx, "expected ]");
      ctx->cur++;
      ev_skip_ws(ctx);
      if (*ctx->cur != '=') return ev_err(ctx, "expected =");
      ctx->cur++;
      EvalValue v = kept(ctx, parse_expr(ctx));
      if (v.kind == EV_ERR) return v;
      EvalValue args[2] = {key, v};
      r = ctx->skip ? ev_skip() : ev_call_member(ctx, obj, "set_Item", args, 2);
    } else {
      EvalValue args[MAX_ARGS];
      int nargs = 0;
      if (*p == '{') {
        ctx->cur++;
        EvalValue *parts = static_cast<EvalValue *>(ev_arena_alloc(ctx, sizeof(EvalValue) * MAX_ELEMENTS));
        if (!parts) return ev_err(ctx, "out of memory");
        if (!parse_elements(ctx, parts, &nargs)) return EvalValue{};
        if (nargs > MAX_ARGS) return ev_err(ctx, "too many arguments");
        for (int k = 0; k < nargs; k++) args[k] = kept(ctx, parts[k]);
      } else {
        EvalValue v = kept(ctx, parse_expr(ctx));
        if (v.kind == EV_ERR) return v;
        args[nargs++] = v;
      }
      r = ctx->skip ? ev_skip() : ev_call_member(ctx, obj, "Add", args, nargs);
    }
    if (r.kind == EV_ERR) return r;
    ev_skip_ws(ctx);
    if (*ctx->cur != ',') break;
    ctx->cur++;
  }
  ev_skip_ws(ctx);
  if (*ctx->cur != '}') return ev_err(ctx, "expected }");
  ctx->cur++;
  return obj;
}

// ---------------------------------------------------------------------------
// with-expressions.

int ev_parse_with(EvalCtx *ctx, EvalValue *v) {
  const char *p = ctx->cur;
  while (*p == ' ' || *p == '\t') p++;
  if (strncmp(p, "with", 4) != 0 || ev_is_member_char(p[4])) return 0;
  const char *brace = p + 4;
  while (*brace == ' ' || *brace == '\t') brace++;
  if (*brace != '{') return 0;
  ctx->cur = brace;
  if (v->kind == EV_ERR) return 1;
  if (ctx->skip > 0 || v->kind == EV_SKIP) {
    *v = parse_initializer(ctx, ev_skip());
    if (v->kind != EV_ERR) *v = ev_skip();
    return 1;
  }
  // A record is copied by its <Clone>$ method, a struct by a box of its
  // bytes; the members named are then set on the copy.
  int is_null = 0;
  ICorDebugValue *d = v->kind == EV_OBJ ? deref(v->obj, &is_null) : nullptr;
  if (is_null) {
    *v = ev_fault(ctx, "Object reference not set to an instance of an object.");
    return 1;
  }
  auto *ov = d ? static_cast<ICorDebugObjectValue *>(com_qi(d, IID_ICorDebugObjectValue)) : nullptr;
  BOOL value_class = FALSE;
  if (ov) ov->IsValueClass(&value_class);
  EvalValue copy{};
  ICorDebugType *own_args[1];
  if (ov && value_class && type_args(exact_type(d), own_args, 1) > 0) {
    // What is set on a box of a generic struct (a tuple) does not reach it.
    *v = ev_err(ctx, "with on a generic struct (a tuple) is not supported; use new or its constructor");
    return 1;
  }
  if (ov && value_class) {
    // The copy lives in a box held for the stop; its members are set in place.
    ICorDebugValue *box = ev_box_of(ctx, exact_type(d), d);
    ICorDebugValue *held = box ? deref(view_hold(box), &is_null) : nullptr;
    auto *boxed = held ? static_cast<ICorDebugBoxValue *>(com_qi(held, IID_ICorDebugBoxValue)) : nullptr;
    ICorDebugObjectValue *inner = nullptr;
    if (boxed && SUCCEEDED(boxed->GetObject(&inner)) && inner) {
      com_track(inner);
      copy = ev_object(inner);
    } else if (box) {
      copy = ev_err(ctx, "cannot copy the struct");
    }
  } else if (ov && ev_class_declares(d, "<Clone>$")) {
    copy = kept(ctx, ev_call_member(ctx, *v, "<Clone>$", nullptr, 0));
  } else {
    Buf type;
    buf_init(&type);
    ev_type_name(*v, &type);
    char message[TYPE_NAME_MAX + 120];
    snprintf(message, sizeof message, "The receiver type '%s' is not a valid record type and is not a struct type.",
             type.data);
    buf_free(&type);
    *v = ev_err(ctx, message);
    return 1;
  }
  *v = copy.kind == EV_ERR ? copy : parse_initializer(ctx, copy);
  return 1;
}

// ---------------------------------------------------------------------------
// Arrays.

// The runtime type of an element of type elt, for a new array of scalars.
static ICorDebugType *scalar_type(const EvalValue &v) {
  const char *name = nullptr;
  if (v.kind == EV_STR) name = "string";
  else if (v.kind == EV_DEC) name = "decimal";
  else if (v.type) name = ev_keyword(v.type);
  if (!name) return nullptr;
  EvType t{};
  t.type = ev_type_by_name(name);
  return runtime_type(t);
}

// A new array of elem with the n values written into it.
static EvalValue make_array(EvalCtx *ctx, ICorDebugType *elem, uint32_t size, const EvalValue *values, int n) {
  if (ctx->skip) return ev_skip();
  if (!elem) return ev_err(ctx, "cannot find the element type in the runtime");
  if (!ev_can_call(ctx)) return EvalValue{};
  Buf err{};
  buf_init(&err);
  ICorDebugValue *arr = nullptr;
  CorElementType elem_kind = ELEMENT_TYPE_END;
  elem->GetType(&elem_kind);
  bool object_slots = elem_kind == ELEMENT_TYPE_OBJECT;
  ICorDebugClass *elem_class = nullptr;
  if (!object_slots && elem_kind == ELEMENT_TYPE_CLASS && SUCCEEDED(elem->GetClass(&elem_class)) && elem_class) {
    com_track(elem_class);
    ClassInfo ci{};
    object_slots = class_info(elem_class, &ci) && ci_is(&ci, "System", "Object");
  }
  int rc = fe_new_array(elem, size, &arr, &err);
  EvalValue out = rc == FE_OK && arr ? ev_object(view_hold(arr)) : ev_err(ctx, err.data[0] ? err.data : "cannot create the array");
  buf_free(&err);
  for (int k = 0; k < n && out.kind == EV_OBJ; k++) {
    // Each element is looked up again: writing one may run code (a new
    // string), after which what was read before is stale.
    int is_null = 0;
    ICorDebugValue *d = deref(out.obj, &is_null);
    auto *a = d ? static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue)) : nullptr;
    ICorDebugValue *slot = nullptr;
    if (!a || FAILED(a->GetElementAtPosition(ULONG32(k), &slot)) || !slot) return ev_err(ctx, "cannot write the array");
    com_track(slot);
    // null into a reference slot: the slot is null already.
    if (values[k].kind == EV_NULL && com_qi(slot, IID_ICorDebugReferenceValue)) continue;
    EvalValue value = values[k];
    if (object_slots && (value.kind == EV_INT || value.kind == EV_DBL || value.kind == EV_BOOL) &&
        !value.cls.module) {
      // An object slot takes a number boxed, as C# converts it.
      ICorDebugValue *prim = ev_new_prim(ctx, value.type, value);
      ICorDebugValue *box = prim ? ev_box_of(ctx, ev_prim_type(value.type), prim) : nullptr;
      if (!box) return EvalValue{};
      value = ev_object(box);
      // Making the box ran code: the slot is looked up again.
      d = deref(out.obj, &is_null);
      a = d ? static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue)) : nullptr;
      slot = nullptr;
      if (!a || FAILED(a->GetElementAtPosition(ULONG32(k), &slot)) || !slot) return ev_err(ctx, "cannot write the array");
      com_track(slot);
    }
    EvalValue w = ev_store(ctx, ev_object(slot), value);
    if (w.kind == EV_ERR) return w;
  }
  return out;
}

// The element type of "new[] { ... }": the type every element converts to.
static ICorDebugType *best_element_type(EvalCtx *ctx, const EvalValue *values, int n) {
  EvalValue best{};
  ICorDebugType *object_type = nullptr;
  for (int k = 0; k < n; k++) {
    const EvalValue &v = values[k];
    if (v.kind == EV_NULL) continue;
    if (v.kind == EV_OBJ) {
      int is_null = 0;
      ICorDebugValue *d = deref(v.obj, &is_null);
      ICorDebugType *t = d ? exact_type(d) : nullptr;
      if (!object_type) object_type = t;
      if (best.kind) object_type = nullptr;
      if (!object_type) break;
      continue;
    }
    if (object_type) return nullptr;
    if (!best.kind) {
      best = v;
      continue;
    }
    if (v.kind == EV_STR || best.kind == EV_STR) {
      if (v.kind != best.kind) return nullptr;
      continue;
    }
    uint32_t common = ev_common_type(best, v);
    if (!common) return nullptr;
    best = ev_convert(ctx, best, common);
  }
  if (object_type) return object_type;
  return best.kind ? scalar_type(best) : nullptr;
}

// After "new T[": the size, then an optional initializer; or "new T[] { ... }".
static EvalValue parse_array_creation(EvalCtx *ctx, const EvType *elem_type, int implicit) {
  ev_skip_ws(ctx);
  EvalValue size{};
  if (!implicit && *ctx->cur != ']') {
    size = to_scalar(ctx, parse_expr(ctx));
    if (size.kind == EV_ERR) return size;
    ev_skip_ws(ctx);
    if (*ctx->cur == ',') return ev_err(ctx, "arrays of more than one dimension are not supported");
  }
  if (!implicit) {
    if (*ctx->cur != ']') return ev_err(ctx, "expected ]");
    ctx->cur++;
    ev_skip_ws(ctx);
  }
  EvalValue *values = nullptr;
  int n = 0;
  bool listed = *ctx->cur == '{';
  if (listed) {
    values = static_cast<EvalValue *>(ev_arena_alloc(ctx, sizeof(EvalValue) * MAX_ELEMENTS));
    if (!values) return ev_err(ctx, "out of memory");
    ctx->cur++;
    if (!parse_elements(ctx, values, &n)) return EvalValue{};
    for (int k = 0; k < n; k++) values[k] = kept(ctx, values[k]);
  } else if (!size.kind) {
    return ev_err(ctx, "Array creation must have array size or array initializer");
  }
  if (ctx->skip || size.kind == EV_SKIP) return ev_skip();
  int64_t count = n;
  if (size.kind) {
    if (size.kind != EV_INT || !ev_is_numeric_type(size.type) || size.type == ELEMENT_TYPE_R4 ||
        size.type == ELEMENT_TYPE_R8)
      return ev_err_typed(ctx, "Cannot implicitly convert type '%s' to 'int'", size, nullptr);
    count = size.ival;
    if (count < 0) return ev_throw(ctx, "System.OverflowException", "Arithmetic operation resulted in an overflow.");
    if (listed && count != n) {
      char message[80];
      snprintf(message, sizeof message, "An array initializer of length '%lld' is expected", (long long)count);
      return ev_err(ctx, message);
    }
  }
  if (count > 1 << 24) return ev_err(ctx, "the array is too large to create in an expression");
  ICorDebugType *elem = elem_type ? runtime_type(*elem_type) : best_element_type(ctx, values, n);
  if (!elem) return ev_err(ctx, "No best type found for implicitly-typed array");
  return make_array(ctx, elem, uint32_t(count), values, n);
}

// After "new": an array, or an object of a named type by its constructor,
// then its initializer.
static EvalValue parse_new(EvalCtx *ctx) {
  ev_skip_ws(ctx);
  if (*ctx->cur == '[') {
    ctx->cur++;
    ev_skip_ws(ctx);
    if (*ctx->cur != ']') return ev_err(ctx, "expected ]");
    ctx->cur++;
    ev_skip_ws(ctx);
    if (*ctx->cur != '{') return ev_err(ctx, "expected {");
    return parse_array_creation(ctx, nullptr, 1);
  }
  if (*ctx->cur == '(') return ev_err(ctx, "There is no target type for 'new()'");
  if (*ctx->cur == '{') return ev_err(ctx, "anonymous types are not supported");
  EvType t{};
  if (!ev_parse_type(ctx, &t)) return ctx->err[0] ? EvalValue{} : ev_err(ctx, "expected a type");
  ev_skip_ws(ctx);
  if (*ctx->cur == '[') {
    ctx->cur++;
    return parse_array_creation(ctx, &t, 0);
  }
  EvalValue args[MAX_ARGS];
  int nargs = 0;
  bool called = *ctx->cur == '(';
  EvCallForm form{};
  form.call.ntype_args = -1;
  if (called) {
    ctx->cur++;
    if (!ev_parse_call_args(ctx, args, &nargs, &form)) return EvalValue{};
    for (int k = 0; k < nargs; k++) args[k] = kept(ctx, args[k]);
    ev_skip_ws(ctx);
  }
  if (!called && *ctx->cur != '{') return ev_err(ctx, "A new expression requires an argument list or an initializer");
  const TypeLoc &cls = t.type.cls;
  if (cls.module && !t.nullable) {
    uint32_t flags = md_get(&cls.module->pe, MD_TYPEDEF, cls.type_row, TYPEDEF_FLAGS);
    if (flags & (TYPE_ABSTRACT | TYPE_INTERFACE)) {
      char message[TYPE_NAME_MAX + 80];
      snprintf(message, sizeof message, "Cannot create an instance of the abstract type or interface '%s'", t.text);
      return ev_err(ctx, message);
    }
  }
  EvalValue obj{};
  if (t.type.type == EVT_STRING && !ctx->skip) {
    // The runtime makes strings without their constructors: new string(c, n) is built here.
    EvalValue c = nargs == 2 ? to_scalar(ctx, args[0]) : EvalValue{};
    EvalValue count = nargs == 2 ? to_scalar(ctx, args[1]) : EvalValue{};
    if (c.kind != EV_INT || c.type != ELEMENT_TYPE_CHAR || count.kind != EV_INT || count.type == ELEMENT_TYPE_CHAR)
      return ev_err(ctx, "only new string(char, int) is supported");
    if (count.ival < 0)
      return ev_throw(ctx, "System.ArgumentOutOfRangeException",
                      "Non-negative number required. (Parameter 'count')");
    if (count.ival > 1 << 20) return ev_err(ctx, "the string is too long to create in an expression");
    Buf *units = ev_text(ctx);
    if (!units) return ev_err(ctx, "out of memory");
    for (int64_t k = 0; k < count.ival; k++) ev_put_unit(units, uint32_t(c.ival));
    return ev_units(units);
  } else if (t.nullable && t.type.type && nargs == 1) {
    obj = ev_cast(ctx, t.type, 1, args[0], 0);  // new int?(5)
  } else if (ctx->skip) {
    obj = ev_skip();
  } else if (t.type.type && t.type.type != ELEMENT_TYPE_OBJECT && !t.nullable && !nargs &&
             t.type.type != EVT_STRING) {
    // new int() is the type's zero, as default(int).
    obj = t.type.type == EVT_DECIMAL ? ev_dec(Dec{}) : t.type.type == ELEMENT_TYPE_BOOLEAN ? ev_bool(0)
          : (t.type.type == ELEMENT_TYPE_R4 || t.type.type == ELEMENT_TYPE_R8) ? ev_dbl(t.type.type, 0)
                                                                                  : ev_int(t.type.type, 0);
  } else {
    ICorDebugType *rt = runtime_type(t);
    if (!rt) return ev_err(ctx, "cannot find the type in the runtime");
    ev_form_push(&form);  // named arguments reach the constructor's binding
    obj = ev_construct(ctx, rt, args, uint32_t(nargs));
    ev_form_pop(&form);
    if (obj.kind == EV_OBJ) obj = ev_object(view_hold(obj.obj));
  }
  if (obj.kind == EV_ERR) return obj;
  ev_skip_ws(ctx);
  if (*ctx->cur == '{') return parse_initializer(ctx, obj);
  return obj;
}

// ---------------------------------------------------------------------------
// typeof, default, sizeof, nameof.

// "(T)" of typeof, default and sizeof: the type and the closing ')'.
static int parse_type_operand(EvalCtx *ctx, EvType *t) {
  if (!ev_expect(ctx, '(')) return 0;
  if (!ev_parse_type(ctx, t)) {
    if (!ctx->err[0]) ev_err(ctx, "expected a type");
    return 0;
  }
  if (!ev_expect(ctx, ')')) return 0;
  return 1;
}

// typeof(T): the System.Type of T, found as the element type of a new empty
// T[] (any T has one, abstract classes and interfaces too).
static EvalValue parse_typeof(EvalCtx *ctx) {
  EvType t{};
  if (!parse_type_operand(ctx, &t)) return EvalValue{};
  if (ctx->skip) return ev_skip();
  ICorDebugType *rt = runtime_type(t);
  // The runtime makes neither a box nor an array of Nullable<T> here.
  if (t.nullable && !is_reference_type(t)) return ev_err(ctx, "typeof of a nullable value type is not supported");
  if (!rt) return ev_err(ctx, "cannot find the type in the runtime");
  EvType object{};
  object.type = ev_type_by_name("object");
  CorElementType kind = ELEMENT_TYPE_END;
  rt->GetType(&kind);
  if (kind == ELEMENT_TYPE_VALUETYPE) {
    // A struct's own box answers GetType() with the struct (the runtime
    // refuses arrays of some structs here).
    if (!ev_can_call(ctx)) return EvalValue{};
    Buf err{};
    buf_init(&err);
    ICorDebugValue *box = nullptr;
    int rc = fe_new_boxed(rt, &box, &err);
    EvalValue out = rc == FE_OK && box ? ev_call_on(ctx, runtime_type(object), "GetType", box, nullptr, 0)
                                       : ev_err(ctx, err.data[0] ? err.data : "cannot read the type");
    buf_free(&err);
    return out;
  }
  EvalValue arr = make_array(ctx, rt, 0, nullptr, 0);
  if (arr.kind != EV_OBJ) return arr;
  EvalValue array_type = ev_call_on(ctx, runtime_type(object), "GetType", arr.obj, nullptr, 0);
  if (array_type.kind != EV_OBJ) return array_type.kind == EV_ERR ? array_type : ev_err(ctx, "cannot read the type");
  return ev_call_member(ctx, array_type, "GetElementType", nullptr, 0);
}

static EvalValue parse_default(EvalCtx *ctx) {
  ev_skip_ws(ctx);
  if (*ctx->cur != '(') return ev_err(ctx, "There is no target type for the default literal.");
  EvType t{};
  if (!parse_type_operand(ctx, &t)) return EvalValue{};
  uint32_t type = t.type.type;
  if (t.nullable) {
    EvalValue v = ev_null();
    v.flags = EVF_NULLABLE;
    v.type = type == ELEMENT_TYPE_OBJECT || type == EVT_STRING ? 0 : type;
    return v;
  }
  if (type == EVT_STRING || type == ELEMENT_TYPE_OBJECT) return ev_with_flags(ev_null(), EVF_CONST);
  if (type == EVT_DECIMAL) return ev_with_flags(ev_dec(Dec{}), EVF_CONST);
  if (type == ELEMENT_TYPE_BOOLEAN) return ev_with_flags(ev_bool(0), EVF_CONST);
  if (type == ELEMENT_TYPE_R4 || type == ELEMENT_TYPE_R8) return ev_with_flags(ev_dbl(type, 0), EVF_CONST);
  if (type) return ev_with_flags(ev_int(type, 0), EVF_CONST);
  ClassInfo ci{t.type.cls.module, t.type.cls.type_row, nullptr};
  if (is_enum_class(&ci)) {
    EvalValue zero = ev_cast(ctx, t.type, 0, ev_int(ELEMENT_TYPE_I4, 0), 0);
    return ev_with_flags(zero, EVF_CONST);
  }
  if (is_reference_type(t)) return ev_null();
  // A struct: its zeroed value, made in the target.
  if (ctx->skip) return ev_skip();
  ICorDebugType *rt = runtime_type(t);
  if (!rt) return ev_err(ctx, "cannot find the type in the runtime");
  return ev_construct(ctx, rt, nullptr, 0);
}

static EvalValue parse_sizeof(EvalCtx *ctx) {
  EvType t{};
  if (!parse_type_operand(ctx, &t)) return EvalValue{};
  static const struct {
    uint32_t type;
    int size;
  } SIZES[] = {
      {ELEMENT_TYPE_BOOLEAN, 1}, {ELEMENT_TYPE_I1, 1}, {ELEMENT_TYPE_U1, 1}, {ELEMENT_TYPE_CHAR, 2},
      {ELEMENT_TYPE_I2, 2},      {ELEMENT_TYPE_U2, 2}, {ELEMENT_TYPE_I4, 4}, {ELEMENT_TYPE_U4, 4},
      {ELEMENT_TYPE_R4, 4},      {ELEMENT_TYPE_I8, 8}, {ELEMENT_TYPE_U8, 8}, {ELEMENT_TYPE_R8, 8},
      {EVT_DECIMAL, 16},
  };
  uint32_t type = t.nullable ? 0 : t.type.type;
  ClassInfo ci{t.type.cls.module, t.type.cls.type_row, nullptr};
  if (!type && !t.nullable && ci.module && is_enum_class(&ci)) {
    EvalValue zero = ev_cast(ctx, t.type, 0, ev_int(ELEMENT_TYPE_I4, 0), 0);
    type = zero.type;
  }
  for (const auto &s : SIZES)
    if (s.type == type) return ev_with_flags(ev_int(ELEMENT_TYPE_I4, s.size), EVF_CONST);
  char message[TYPE_NAME_MAX + 120];
  if (is_reference_type(t))
    snprintf(message, sizeof message,
             "Cannot take the address of, get the size of, or declare a pointer to a managed type ('%s')", t.text);
  else
    snprintf(message, sizeof message,
             "'%s' does not have a predefined size, therefore sizeof can only be used in an unsafe context", t.text);
  return ev_err(ctx, message);
}

// nameof(x), nameof(a.b.C), nameof(List<int>): the last name, checked
// (parsed without evaluating it).
static EvalValue parse_nameof(EvalCtx *ctx) {
  ev_skip_ws(ctx);
  if (*ctx->cur != '(') return ev_err(ctx, "expected (");
  ctx->cur++;
  ev_skip_ws(ctx);
  const char *start = ctx->cur;
  EvType t{};
  const char *end = nullptr;
  // A generic type first (List<int>); else any member access.
  if (ev_parse_type(ctx, &t) && t.generic) {
    end = ctx->cur;
  } else {
    ctx->err[0] = 0;
    ctx->cur = start;
    ctx->skip++;
    ctx->naming++;
    EvalValue v = parse_expr(ctx);
    ctx->naming--;
    ctx->skip--;
    if (v.kind == EV_ERR) return v;
    end = ctx->cur;
  }
  ev_skip_ws(ctx);
  if (*ctx->cur != ')') return ev_err(ctx, "expected )");
  ctx->cur++;
  // The last identifier before any type arguments.
  const char *e = end;
  while (e > start && (e[-1] == ' ' || e[-1] == '\t')) e--;
  if (e > start && e[-1] == '>') {
    int level = 0;
    do {
      e--;
      if (*e == '>') level++;
      if (*e == '<') level--;
    } while (e > start && level > 0);
    while (e > start && e[-1] == ' ') e--;
  }
  const char *b = e;
  while (b > start && ev_is_member_char(b[-1])) b--;
  if (b == e || !(ev_is_alpha(*b) || *b == '_')) return ev_err(ctx, "Expression does not have a name.");
  char name[NAME_MAX_LEN + 1];
  snprintf(name, sizeof name, "%.*s", int(e - b), b);
  return ev_with_flags(ev_text8(ctx, name), EVF_CONST);
}

int ev_checked_fits(const EvalValue &v, uint32_t to) {
  ev_num::Nt n = ev_num::nt_of(to);
  if (n == ev_num::NT_NONE || !ev_num::is_integral(n)) return 1;
  if (v.kind == EV_INT) {
    ev_num::Nt from = ev_num::nt_of(v.type);
    bool unsigned_from = from != ev_num::NT_NONE && !ev_num::NUM[from].is_signed;
    __int128 x = unsigned_from ? __int128(uint64_t(v.ival)) : __int128(v.ival);
    return ev_num::ev_fits_integral(n, x);
  }
  if (v.kind == EV_DBL) {
    double t = v.dval;
    if (t != t || t <= -1.8e19 || t >= 1.9e19) return 0;
    return ev_num::ev_fits_integral(n, __int128(t));  // truncated toward zero
  }
  return 1;
}

// checked(e) and unchecked(e): e with integer overflow throwing or wrapping.
static EvalValue parse_checked(EvalCtx *ctx, int on) {
  ev_skip_ws(ctx);
  if (*ctx->cur != '(') return ev_err(ctx, "expected (");
  ctx->cur++;
  int32_t saved = ctx->checked_ops;
  ctx->checked_ops = on;
  EvalValue v = parse_expr(ctx);
  ctx->checked_ops = saved;
  if (v.kind == EV_ERR) return v;
  ev_skip_ws(ctx);
  if (*ctx->cur != ')') return ev_err(ctx, "expected )");
  ctx->cur++;
  return v;
}

int ev_parse_keyword_form(EvalCtx *ctx, EvalValue *out) {
  static const struct {
    const char *word;
    int form;
  } FORMS[] = {{"new", 0}, {"typeof", 1}, {"default", 2}, {"sizeof", 3}, {"nameof", 4}, {"checked", 5}, {"unchecked", 6}};
  for (const auto &f : FORMS) {
    if (!keyword_at(ctx->cur, f.word)) continue;
    // nameof is a keyword only where no variable has the name.
    if (f.form == 4) {
      const char *q = ctx->cur + 6;
      while (*q == ' ') q++;
      if (*q != '(' || ev_lookup_var("nameof")) return 0;
    }
    ctx->cur += strlen(f.word);
    switch (f.form) {
      case 0: *out = parse_new(ctx); break;
      case 1: *out = parse_typeof(ctx); break;
      case 2: *out = parse_default(ctx); break;
      case 3: *out = parse_sizeof(ctx); break;
      case 4: *out = parse_nameof(ctx); break;
      default: *out = parse_checked(ctx, f.form == 5); break;
    }
    return 1;
  }
  return 0;
}
