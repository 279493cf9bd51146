// call.cpp - the parts of the evaluator that run code in the target:
// property getters and setters, method calls on the method bind.cpp
// chooses, indexers through get_Item, and assignment.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "eval/eval_internal.h"
#include "inspect/inspect.h"
#include "modules/modules.h"
#include "render/render.h"

namespace {

constexpr uint32_t MAX_CALL_ARGS = MAX_SIG_PARAMS;
constexpr int MAX_TYPE_ARGS = 16;
constexpr uint32_t METHOD_VIRTUAL = 0x40;  // MethodDef flags

// A value a getter returned, remembered so that assigning to it can call the
// setter instead. Entries live until the target resumes.
struct PropertyResult {
  const EvalCtx *ctx;
  ICorDebugValue *value;
  ICorDebugValue *receiver;  // null for a static property
  ICorDebugType *owner;
  char name[96];
};
constexpr int MAX_PROPERTY_RESULTS = 64;
PropertyResult g_props[MAX_PROPERTY_RESULTS];
int g_nprops;
ICorDebugThread *g_props_thread;

void remember_property(const EvalCtx *ctx, ICorDebugValue *value, ICorDebugValue *receiver,
                       ICorDebugType *owner, const char *name) {
  if (fe_thread() != g_props_thread) {
    g_nprops = 0;
    g_props_thread = fe_thread();
  }
  PropertyResult &p = g_props[g_nprops % MAX_PROPERTY_RESULTS];
  g_nprops++;
  p = PropertyResult{ctx, value, receiver, owner, {}};
  snprintf(p.name, sizeof p.name, "%s", name);
}

const PropertyResult *property_of(const EvalCtx *ctx, ICorDebugValue *value) {
  if (fe_thread() != g_props_thread || !value) return nullptr;
  int n = g_nprops < MAX_PROPERTY_RESULTS ? g_nprops : MAX_PROPERTY_RESULTS;
  for (int k = 0; k < n; k++)
    if (g_props[k].ctx == ctx && g_props[k].value == value) return &g_props[k];
  return nullptr;
}

uint32_t elt_of(ICorDebugValue *v) {
  CorElementType t = ELEMENT_TYPE_END;
  if (v) v->GetType(&t);
  return uint32_t(t);
}

// The name and namespace of a TypeDefOrRef coded token in md; a TypeSpec of

// The range of an integer parameter's type, for a real number passed to it.
bool int_range(uint32_t elt, double *lo, double *hi) {
  switch (elt) {
    case ELEMENT_TYPE_BOOLEAN:
    case ELEMENT_TYPE_U1: *lo = 0, *hi = 255; return true;
    case ELEMENT_TYPE_I1: *lo = -128, *hi = 127; return true;
    case ELEMENT_TYPE_CHAR:
    case ELEMENT_TYPE_U2: *lo = 0, *hi = 65535; return true;
    case ELEMENT_TYPE_I2: *lo = -32768, *hi = 32767; return true;
    case ELEMENT_TYPE_U4: *lo = 0, *hi = 4294967295.0; return true;
    case ELEMENT_TYPE_I4: *lo = -2147483648.0, *hi = 2147483647.0; return true;
    // 2^64 and 2^63 themselves are out: the bounds are exclusive above.
    case ELEMENT_TYPE_U8:
    case ELEMENT_TYPE_U: *lo = 0, *hi = 18446744073709551616.0; return true;
    case ELEMENT_TYPE_I8:
    case ELEMENT_TYPE_I: *lo = -9223372036854775808.0, *hi = 9223372036854775808.0; return true;
    default: return false;
  }
}

ICorDebugValue *new_prim(EvalCtx *ctx, uint32_t elt, const EvalValue &s) {
  uint8_t raw[8] = {};
  int64_t i = s.ival;
  double d = s.kind == EV_DBL ? s.dval : double(s.ival);
  double lo = 0, hi = 0;
  // A real number becomes an integer by truncation, and only within the
  // type's range: converting one outside it is undefined, not a wrap.
  if (s.kind == EV_DBL && int_range(elt, &lo, &hi)) {
    double t = std::trunc(d);
    bool wide = elt == ELEMENT_TYPE_U8 || elt == ELEMENT_TYPE_U || elt == ELEMENT_TYPE_I8 || elt == ELEMENT_TYPE_I;
    if (!(t >= lo && (wide ? t < hi : t <= hi))) {
      ev_fail(ctx, "the argument is out of range for its parameter's type");
      return nullptr;
    }
    i = t >= 9223372036854775808.0 ? int64_t(uint64_t(t)) : int64_t(t);
  }
  switch (elt) {
    case ELEMENT_TYPE_BOOLEAN:
    case ELEMENT_TYPE_I1:
    case ELEMENT_TYPE_U1: raw[0] = uint8_t(i); break;
    case ELEMENT_TYPE_CHAR:
    case ELEMENT_TYPE_I2:
    case ELEMENT_TYPE_U2: {
      uint16_t x = uint16_t(i);
      memcpy(raw, &x, 2);
      break;
    }
    case ELEMENT_TYPE_I4:
    case ELEMENT_TYPE_U4: {
      uint32_t x = uint32_t(i);
      memcpy(raw, &x, 4);
      break;
    }
    case ELEMENT_TYPE_I8:
    case ELEMENT_TYPE_U8:
    case ELEMENT_TYPE_I:
    case ELEMENT_TYPE_U: memcpy(raw, &i, 8); break;
    case ELEMENT_TYPE_R4: {
      // Beyond float's range the value is an infinity, as in C#.
      float f = d > double(FLT_MAX)    ? HUGE_VALF
                : d < -double(FLT_MAX) ? -HUGE_VALF
                                       : float(d);
      memcpy(raw, &f, 4);
      break;
    }
    case ELEMENT_TYPE_R8: memcpy(raw, &d, 8); break;
    default: return nullptr;
  }
  ICorDebugValue *v = fe_new_prim(elt, raw);
  if (!v) ev_fail(ctx, "cannot create an argument value");
  return v;
}

// A target string holding the text of s (an EV_STR), or null with the message recorded.
ICorDebugValue *new_string(EvalCtx *ctx, const EvalValue &s) {
  if (s.flags & EVF_CUT) {
    if (s.obj) return s.obj;  // the debuggee's own string, not a copy of its start
    ev_text_cut(ctx, s);
    return nullptr;
  }
  Buf err{};
  buf_init(&err);
  ICorDebugValue *v = nullptr;
  if (fe_new_string(s.units, s.len, &v, &err) != FE_OK) {
    ev_fail(ctx, err.data);
    v = nullptr;
  }
  buf_free(&err);
  return v;
}

// The receiver to pass as this: a value type as itself, anything else as the reference.
ICorDebugValue *receiver_of(ICorDebugValue *original, ICorDebugValue *d) {
  if (auto *obj = static_cast<ICorDebugObjectValue *>(com_qi(d, IID_ICorDebugObjectValue))) {
    BOOL value_class = FALSE;
    if (SUCCEEDED(obj->IsValueClass(&value_class)) && value_class) return d;
  }
  return original ? original : d;
}


// Primitive value d boxed as its struct type t (a new box with m_value set),
// as C# boxes a primitive receiver; null when the runtime refuses.
ICorDebugValue *prim_boxed(ICorDebugValue *d, ICorDebugType *t) {
  Buf err{};
  buf_init(&err);
  ICorDebugValue *box = nullptr;
  int rc = fe_new_boxed(t, &box, &err);
  buf_free(&err);
  if (rc != FE_OK || !box) return nullptr;
  int is_null = 0;
  ICorDebugValue *inner = deref(box, &is_null);
  auto *boxed = inner ? static_cast<ICorDebugBoxValue *>(com_qi(inner, IID_ICorDebugBoxValue)) : nullptr;
  ICorDebugObjectValue *obj = nullptr;
  if (!boxed || FAILED(boxed->GetObject(&obj)) || !obj) return nullptr;
  com_track(obj);
  ICorDebugValue *field = field_by_name(obj, "m_value");
  auto *from = static_cast<ICorDebugGenericValue *>(com_qi(d, IID_ICorDebugGenericValue));
  auto *to = field ? static_cast<ICorDebugGenericValue *>(com_qi(field, IID_ICorDebugGenericValue)) : nullptr;
  ULONG32 size = 0;
  uint8_t raw[16] = {};
  if (!from || !to || FAILED(d->GetSize(&size)) || size > sizeof raw || FAILED(from->GetValue(raw)) ||
      FAILED(to->SetValue(raw)))
    return nullptr;
  return box;
}


// Calls the chosen method with this (null for static) and the call's arguments.
EvalValue call_bound(EvalCtx *ctx, const EvBound *b, ICorDebugValue *self, const EvCall &call) {
  const MethodRef *m = ev_bound_method(b);
  ICorDebugFunction *fn = method_function(m);
  if (!fn) return ev_fail(ctx, "cannot find the method in the runtime");
  ICorDebugValue *values[MAX_CALL_ARGS + 1];
  uint32_t n = 0;
  if (m->has_this) {
    // An object is passed as this only by reference: the object itself, read
    // as a reference, would hand the method a wrong address.
    bool by_value = false;
    if (auto *obj = self ? static_cast<ICorDebugObjectValue *>(com_qi(self, IID_ICorDebugObjectValue)) : nullptr) {
      BOOL value_class = FALSE;
      by_value = SUCCEEDED(obj->IsValueClass(&value_class)) && value_class;
    }
    if (!self || (!by_value && !com_qi(self, IID_ICorDebugReferenceValue)))
      return ev_fail(ctx, "cannot call the method: no reference to the receiver");
    values[n++] = self;
  }
  if (!ev_bound_values(ctx, b, call, values + n)) return EvalValue{};
  n += m->nparams;
  ICorDebugType *types[MAX_TYPE_ARGS];
  int ntypes = ev_bound_types(b, types, MAX_TYPE_ARGS);
  Buf err{};
  buf_init(&err);
  ICorDebugValue *result = nullptr;
  int rc = fe_call(fn, uint32_t(ntypes), types, n, values, &result, &err);
  EvalValue out = rc == FE_OK ? (result ? ev_object(result) : ev_void()) : ev_fail(ctx, err.data);
  buf_free(&err);
  return out;
}

// "'T' does not contain a definition for 'name'" for runtime type t.
EvalValue no_definition(EvalCtx *ctx, ICorDebugType *t, const char *name) {
  char message[300];
  Buf type{};
  buf_init(&type);
  type_name(t, &type, 0);
  snprintf(message, sizeof message, "'%s' does not contain a definition for '%s'", type.data ? type.data : "", name);
  buf_free(&type);
  return ev_fail(ctx, message);
}

// The accessor called accessor of t (with interfaces: of its interfaces too) bound to the
// arguments, called with self. *missing is 1 (nothing recorded) when no accessor has the name.
EvalValue call_accessor(EvalCtx *ctx, ICorDebugType *t, const char *accessor, int want_static, ICorDebugValue *self,
                        const EvCall &call, int *missing, ICorDebugType **owner) {
  *missing = 0;
  EvBound *b = nullptr;
  int rc = ev_bind_choose(ctx, t, accessor, want_static, 1, call, &b);
  if (rc == 0) {
    *missing = 1;
    return EvalValue{};
  }
  if (rc < 0) return EvalValue{};
  if (owner) *owner = ev_bound_method(b)->owner;
  EvalValue v = ev_can_call(ctx) ? call_bound(ctx, b, self, call) : EvalValue{};
  ev_bound_free(b);
  return v;
}

// The runtime type a base.M() call starts from: the base of the class of d.
ICorDebugType *base_type_of(ICorDebugValue *d) {
  ICorDebugType *t = exact_type(d), *base = nullptr;
  if (!t || FAILED(t->GetBase(&base)) || !base) return nullptr;
  com_track(base);
  return base;
}

// The first method called name of type t, or null.
ICorDebugFunction *function_named(ICorDebugType *t, const char *name, uint32_t nparams) {
  struct Find {
    uint32_t nparams;
    MethodRef m;
    int found;
  } f{nparams, {}, 0};
  each_method(t, name, [](void *state, const MethodRef *m) {
    auto *f = static_cast<Find *>(state);
    if (m->nparams != f->nparams) return 0;
    f->m = *m;
    f->found = 1;
    return 1;
  }, &f);
  return f.found ? method_function(&f.m) : nullptr;
}

EvalValue member_call(EvalCtx *ctx, const EvalValue &on, const char *name, const EvalValue *args, uint32_t nargs,
                      int property) {
  if (on.kind != EV_OBJ) return on.kind == EV_ERR ? on : ev_fail(ctx, "cannot call the base method");
  int is_null = 0;
  ICorDebugValue *d = deref(on.obj, &is_null);
  if (!d) return ev_fail(ctx, "cannot call the base method");
  return property ? ev_property(ctx, on, d, name) : ev_method(ctx, on, d, name, args, nargs);
}

// base.M() of a virtual method. The runtime dispatches every call of a
// virtual method it is asked to make on an object to the override, so the
// base class's method is called as C# compiles base.M() as a delegate: a
// delegate made from the method's own entry point (no dispatch) on this,
// then invoked. Its entry point is found in the target through reflection:
// this.GetType(), its BaseType up to the declaring class, the Module's
// ResolveMethod(token), MethodHandle.GetFunctionPointer().
EvalValue base_call(EvalCtx *ctx, const EvBound *b, ICorDebugValue *self, const EvCall &call) {
  const MethodRef *m = ev_bound_method(b);
  ICorDebugType *any[1];
  if (m->ngeneric || type_args(m->owner, any, 1) > 0)
    return ev_fail(ctx, "base calls of virtual methods of generic types or generic methods are not supported");
  int is_null = 0;
  ICorDebugValue *d = deref(self, &is_null);
  uint32_t declaring = md_type_of_method(&m->module->pe, m->row);
  int levels = -1, level = 0;
  each_class(d ? exact_type(d) : nullptr, [&](ICorDebugType *, ClassInfo *ci) {
    if (ci->module == m->module && ci->type_row == declaring) {
      levels = level;
      return 1;
    }
    level++;
    return 0;
  });
  if (levels < 0) return ev_fail(ctx, "cannot find the base class of this");
  EvalValue type = member_call(ctx, ev_object(self), "GetType", nullptr, 0, 0);
  for (int k = 0; k < levels && type.kind == EV_OBJ; k++) type = member_call(ctx, type, "BaseType", nullptr, 0, 1);
  EvalValue module = member_call(ctx, type, "Module", nullptr, 0, 1);
  EvalValue token = ev_int(ELEMENT_TYPE_I4, int64_t(0x06000000u | m->row));
  EvalValue method = member_call(ctx, module, "ResolveMethod", &token, 1, 0);
  EvalValue handle = member_call(ctx, method, "MethodHandle", nullptr, 0, 1);
  EvalValue entry = member_call(ctx, handle, "GetFunctionPointer", nullptr, 0, 0);
  if (entry.kind != EV_OBJ) return entry.kind == EV_ERR ? entry : ev_fail(ctx, "cannot find the base method's code");
  // Func<P..., R> or Action<P...> of the method's signature.
  ICorDebugType *types[MAX_SIG_PARAMS + 1];
  uint32_t n = m->nparams;
  for (uint32_t k = 0; k < n; k++)
    if (!(types[k] = ev_bound_type(b, int(k)))) return ev_fail(ctx, "cannot name a parameter type of the base method");
  ICorDebugType *ret = ev_bound_type(b, -1);
  uint32_t ntypes = n + (ret ? 1 : 0);
  if (ret) types[n] = ret;
  char name[32];
  if (ret) snprintf(name, sizeof name, "System.Func`%u", ntypes);
  else if (n) snprintf(name, sizeof name, "System.Action`%u", n);
  else snprintf(name, sizeof name, "System.Action");
  TypeLoc loc{};
  ICorDebugClass *cls = nullptr;
  if (!mod_find_type(name, nullptr, &loc) || !loc.module->com ||
      FAILED(loc.module->com->GetClassFromToken(0x02000000u | loc.type_row, &cls)) || !cls)
    return ev_fail(ctx, "cannot find a delegate type for the base method");
  com_track(cls);
  auto *c2 = static_cast<ICorDebugClass2 *>(com_qi(cls, IID_ICorDebugClass2));
  ICorDebugType *delegate_type = nullptr;
  if (!c2 || FAILED(c2->GetParameterizedType(ELEMENT_TYPE_CLASS, ntypes, types, &delegate_type)) || !delegate_type)
    return ev_fail(ctx, "cannot find a delegate type for the base method");
  com_track(delegate_type);
  ICorDebugFunction *ctor = function_named(delegate_type, ".ctor", 2);
  ICorDebugFunction *invoke = function_named(delegate_type, "Invoke", n);
  if (!ctor || !invoke) return ev_fail(ctx, "cannot find a delegate type for the base method");
  Buf err{};
  buf_init(&err);
  ICorDebugValue *made[2] = {self, entry.obj};
  ICorDebugValue *delegate = nullptr;
  if (fe_new_object(ctor, ntypes, types, 2, made, &delegate, &err) != FE_OK || !delegate) {
    EvalValue r = ev_fail(ctx, err.len ? err.data : "cannot make the delegate for the base method");
    buf_free(&err);
    return r;
  }
  ICorDebugValue *values[MAX_SIG_PARAMS + 1];
  values[0] = delegate;
  if (!ev_bound_values(ctx, b, call, values + 1)) {
    buf_free(&err);
    return EvalValue{};
  }
  ICorDebugValue *result = nullptr;
  int rc = fe_call(invoke, ntypes, types, n + 1, values, &result, &err);
  EvalValue out = rc == FE_OK ? (result ? ev_object(result) : ev_void()) : ev_fail(ctx, err.data);
  buf_free(&err);
  return out;
}

}  // namespace

ICorDebugValue *ev_new_prim(EvalCtx *ctx, uint32_t elt, const EvalValue &s) { return new_prim(ctx, elt, s); }

ICorDebugValue *ev_new_string(EvalCtx *ctx, const EvalValue &s) { return new_string(ctx, s); }

WCHAR *utf8_units(const char *s) {
  size_t len = strlen(s);
  auto *out = static_cast<WCHAR *>(xcalloc(len + 1, sizeof(WCHAR)));
  if (!out) return nullptr;
  size_t n = 0;
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  while (*p) {
    uint32_t cp = *p++;
    int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
    if (more) {
      cp &= 0x3F >> more;
      for (int k = 0; k < more && (*p & 0xC0) == 0x80; k++) cp = (cp << 6) | (*p++ & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[n++] = WCHAR(0xD800 + (cp >> 10));
      out[n++] = WCHAR(0xDC00 + (cp & 0x3FF));
    } else {
      out[n++] = WCHAR(cp);
    }
  }
  out[n] = 0;
  return out;
}

int ev_can_call(EvalCtx *ctx) {
  Buf err{};
  buf_init(&err);
  int rc = fe_can_start(&err);
  if (rc != FE_OK) ev_fail(ctx, err.data);
  buf_free(&err);
  return rc == FE_OK;
}

// ---------------------------------------------------------------------------
// Property plans: a property read on an object held for the stop binds the
// same getter every time. Finding it (the fields of the class and its bases,
// their methods and signatures) and reading the object again after a call
// cost a fifth of a getter. What a name comes to is kept per class while the
// set of modules is the same: no instance field has the name, and the getter
// a read binds, declared depth bases up. Only getters of classes without
// type arguments are kept (the call then needs no types), and only names the
// member access reads in no other way.

namespace {

struct PropertyPlan {
  Module *module;  // the class
  uint32_t row;
  int nmods;
  char name[96];
  Module *getter_module;
  uint32_t getter_row;
  int depth;
};
constexpr int PROPERTY_PLAN_CAP = 64;
PropertyPlan g_property_plans[PROPERTY_PLAN_CAP];
int g_next_property_plan;

// The class of exact type t when it is a plain class, else false.
bool plain_class_of(ICorDebugType *t, ClassInfo *ci) {
  CorElementType elt = ELEMENT_TYPE_END;
  ICorDebugClass *c = nullptr;
  if (!t || FAILED(t->GetType(&elt)) || elt != ELEMENT_TYPE_CLASS || FAILED(t->GetClass(&c)) || !c) return false;
  com_track(c);
  return class_info(c, ci) != 0;
}

bool plannable_name(const char *name) {
  // Read from fields or the array itself before any getter (ev_member).
  static const char *const read_otherwise[] = {"Length", "Count", "Rank", "LongLength"};
  for (const char *n : read_otherwise)
    if (!strcmp(name, n)) return false;
  return strlen(name) < sizeof PropertyPlan{}.name;
}

const PropertyPlan *property_plan(const ClassInfo *ci, const char *name) {
  for (const PropertyPlan &p : g_property_plans)
    if (p.module == ci->module && p.row == ci->type_row && p.nmods == g_nmods && p.module && !strcmp(p.name, name))
      return &p;
  return nullptr;
}

// Keeps what a read of name on an object of exact type t bound, when the
// read can be planned: a getter of t or of a base of t, no type arguments.
void note_property_plan(ICorDebugType *t, const char *name, const MethodRef *getter, int ntypes) {
  ClassInfo ci{}, owner{};
  if (ntypes != 0 || !getter->has_this || getter->nparams != 0 || !plannable_name(name) || !plain_class_of(t, &ci) ||
      property_plan(&ci, name) || !class_info(getter->cls, &owner))
    return;
  int level = 0;
  bool found = each_class(t, [&](ICorDebugType *, const ClassInfo *c) {
    if (c->module == owner.module && c->type_row == owner.type_row) return 1;
    level++;
    return 0;
  }) == 1;
  if (!found) return;
  PropertyPlan &p = g_property_plans[g_next_property_plan];
  g_next_property_plan = (g_next_property_plan + 1) % PROPERTY_PLAN_CAP;
  p = PropertyPlan{ci.module, ci.type_row, g_nmods, {}, getter->module, getter->row, level};
  snprintf(p.name, sizeof p.name, "%s", name);
}

}  // namespace

int ev_planned_property(EvalCtx *ctx, const EvalValue &base, const char *name, EvalValue *out) {
  // A handle held for the stop holds a class instance for good, and its
  // type is the object's: nothing needs the object itself.
  if (base.kind != EV_OBJ || (base.flags & EVF_BASE) || !view_is_held(base.obj) || !plannable_name(name)) return 0;
  ICorDebugType *t = exact_type(base.obj);
  ClassInfo ci{};
  if (!plain_class_of(t, &ci)) return 0;
  const PropertyPlan *p = property_plan(&ci, name);
  if (!p) return 0;
  if (ctx->skip > 0) {
    *out = ev_skip();
    return 1;
  }
  ICorDebugType *owner = t;
  for (int k = 0; k < p->depth && owner; k++) {
    ICorDebugType *up = nullptr;
    if (FAILED(owner->GetBase(&up)) || !up) return 0;
    com_track(up);
    owner = up;
  }
  ICorDebugFunction *fn = nullptr;
  if (!p->getter_module->com || FAILED(p->getter_module->com->GetFunctionFromToken(0x06000000u | p->getter_row, &fn)) ||
      !fn)
    return 0;
  com_track(fn);
  if (!ev_can_call(ctx)) {
    *out = EvalValue{};
    return 1;
  }
  ICorDebugValue *self = base.obj;
  Buf err{};
  buf_init(&err);
  ICorDebugValue *result = nullptr;
  int rc = fe_call(fn, 0, nullptr, 1, &self, &result, &err);
  *out = rc == FE_OK ? (result ? ev_object(result) : ev_void()) : ev_fail(ctx, err.data);
  buf_free(&err);
  if (out->kind == EV_OBJ) remember_property(ctx, out->obj, self, owner, name);
  return 1;
}

namespace {

EvalValue property_read(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const char *name, bool no_field) {
  char getter[128];
  snprintf(getter, sizeof getter, "get_%s", name);
  ICorDebugType *t = (base.flags & EVF_BASE) ? base_type_of(d) : exact_type(d);
  int missing = 0;
  ICorDebugValue *self = receiver_of(base.obj, d);
  EvBound *b = nullptr;
  EvCall call{nullptr, 0, nullptr, nullptr, -1};
  int rc = ev_bind_choose(ctx, t, getter, 0, 1, call, &b);
  if (rc == 0) missing = 1;
  EvalValue v{};
  ICorDebugType *owner = nullptr;
  if (rc > 0) {
    const MethodRef *m = ev_bound_method(b);
    owner = m->owner;
    ICorDebugType *types[MAX_TYPE_ARGS];
    if (no_field && !(base.flags & EVF_BASE) && view_is_held(base.obj))
      note_property_plan(t, name, m, ev_bound_types(b, types, MAX_TYPE_ARGS));
    v = ev_can_call(ctx) ? call_bound(ctx, b, self, call) : EvalValue{};
    ev_bound_free(b);
  }
  if (missing) {
    char message[160];
    snprintf(message, sizeof message, "no field or property '%s'", name);
    return ev_fail(ctx, message);
  }
  if (v.kind == EV_OBJ) remember_property(ctx, v.obj, self, owner, name);
  return v;
}

}  // namespace

EvalValue ev_member_property(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const char *name) {
  return property_read(ctx, base, d, name, true);
}

EvalValue ev_property(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const char *name) {
  return property_read(ctx, base, d, name, false);
}

namespace {

// The type whose instance methods a call on d binds to. A primitive's
// runtime type has no class: its methods are those of the base library's
// struct (int is System.Int32). base.M() calls the base class's method
// itself: the runtime calls the method it is given, with no virtual dispatch.
ICorDebugType *receiver_type(const EvalValue &base, ICorDebugValue *d) {
  if (is_prim(elt_of(d))) return ev_prim_type(elt_of(d));
  return (base.flags & EVF_BASE) ? base_type_of(d) : exact_type(d);
}

// Whether a call of name on type t binds, leaving ctx's error as it was.
bool call_binds(EvalCtx *ctx, ICorDebugType *t, const char *name, int want_static, int interfaces,
                const EvalValue *args, uint32_t nargs) {
  if (!t || nargs > MAX_CALL_ARGS) return false;
  char kept[sizeof ctx->err];
  memcpy(kept, ctx->err, sizeof kept);
  EvBound *b = nullptr;
  int rc = ev_bind_choose(ctx, t, name, want_static, interfaces, ev_call_of(args, nargs), &b);
  if (rc > 0) ev_bound_free(b);
  memcpy(ctx->err, kept, sizeof kept);
  return rc > 0;
}

}  // namespace

int ev_static_applies(EvalCtx *ctx, const TypeLoc &t, const char *name, const EvalValue *args, uint32_t nargs) {
  return call_binds(ctx, class_type(t.module, t.type_row), name, BIND_STATIC, 0, args, nargs);
}

namespace {

// Calls instance method b (bound for the receiver's type t) on d; frees b.
EvalValue call_instance(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const char *name, ICorDebugType *t,
                        EvBound *b, const EvCall &call) {
  EvalValue out{};
  if (!ev_can_call(ctx)) {
    ev_bound_free(b);
    return EvalValue{};
  }
  // The runtime hands a primitive receiver over as the value where the
  // method expects its address: it is passed as its struct (System.Int32
  // holding the value), as C# boxes it for the call.
  if (is_prim(elt_of(d))) {
    if (ICorDebugValue *self = prim_boxed(d, t)) {
      out = call_bound(ctx, b, self, call);
    } else if (strcmp(name, "ToString") == 0 && call.nargs == 0) {
      Buf *units = ev_text(ctx);
      if (!units) out = ev_fail(ctx, "out of memory");
      else if (ev_to_string(ctx, to_scalar(ctx, ev_object(d)), ev_object(d), units) >= 0) out = ev_units(units);
    } else {
      Buf type{};
      buf_init(&type);
      type_name_of_value(d, &type);
      char message[200];
      snprintf(message, sizeof message, "calling '%s' on a value of type '%s' is not supported", name, type.data);
      buf_free(&type);
      out = ev_fail(ctx, message);
    }
  } else if ((base.flags & EVF_BASE) && (ev_bound_method(b)->flags & METHOD_VIRTUAL)) {
    out = base_call(ctx, b, receiver_of(base.obj, d), call);
  } else {
    out = call_bound(ctx, b, receiver_of(base.obj, d), call);
  }
  ev_bound_free(b);
  return out;
}

}  // namespace

EvalValue ev_method(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const char *name,
                    const EvalValue *args, uint32_t nargs) {
  if (nargs > MAX_CALL_ARGS) return ev_fail(ctx, "too many arguments");
  ICorDebugType *t = receiver_type(base, d);
  EvCall call = ev_call_of(args, nargs);
  EvBound *b = nullptr;
  int rc = ev_bind_choose(ctx, t, name, 0, !(base.flags & EVF_BASE), call, &b);
  if (rc == 0) return no_definition(ctx, t, name);
  if (rc < 0) return EvalValue{};
  return call_instance(ctx, base, d, name, t, b, call);
}

int ev_method_if_applies(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const char *name,
                         const EvalValue *args, uint32_t nargs, EvalValue *out) {
  ICorDebugType *t = receiver_type(base, d);
  if (!t || nargs > MAX_CALL_ARGS) return 0;
  char kept[sizeof ctx->err];
  memcpy(kept, ctx->err, sizeof kept);
  EvCall call = ev_call_of(args, nargs);
  EvBound *b = nullptr;
  if (ev_bind_choose(ctx, t, name, 0, !(base.flags & EVF_BASE), call, &b) <= 0) {
    memcpy(ctx->err, kept, sizeof kept);
    return 0;
  }
  *out = call_instance(ctx, base, d, name, t, b, call);
  return 1;
}

EvalValue ev_indexer(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const EvalValue &index) {
  int missing = 0;
  EvalValue v = call_accessor(ctx, exact_type(d), "get_Item", 0, receiver_of(base.obj, d),
                              EvCall{&index, 1, nullptr, nullptr, -1}, &missing, nullptr);
  if (missing) return ev_fail(ctx, "value is not indexable");
  return v;
}

namespace {

EvalValue cannot_convert(EvalCtx *ctx, const EvalValue &from, ICorDebugValue *target) {
  Buf to{}, type{};
  buf_init(&to);
  buf_init(&type);
  type_name_of_value(target, &to);
  if (from.kind == EV_OBJ) buf_cat(&type, "object");
  else ev_type_name(from, &type);
  char message[200];
  snprintf(message, sizeof message, "Cannot implicitly convert type '%s' to '%s'", type.data, to.data);
  buf_free(&to);
  buf_free(&type);
  return ev_fail(ctx, message);
}

EvalValue write_failed(EvalCtx *ctx, const char *what, HRESULT hr) {
  char message[96];
  snprintf(message, sizeof message, "cannot write the %s (0x%x)", what, unsigned(hr));
  return ev_fail(ctx, message);
}

// Writes scalar s into primitive target t of element type elt.
EvalValue set_prim(EvalCtx *ctx, ICorDebugValue *t, uint32_t elt, const EvalValue &s) {
  bool fits = false;
  if (elt == ELEMENT_TYPE_BOOLEAN) fits = s.kind == EV_BOOL;
  else if (elt == ELEMENT_TYPE_R4 || elt == ELEMENT_TYPE_R8) fits = s.kind == EV_INT || s.kind == EV_DBL;
  else fits = s.kind == EV_INT;
  if (!fits) return cannot_convert(ctx, s, t);
  auto *gv = static_cast<ICorDebugGenericValue *>(com_qi(t, IID_ICorDebugGenericValue));
  ICorDebugValue *src = new_prim(ctx, elt, s);
  auto *sgv = src ? static_cast<ICorDebugGenericValue *>(com_qi(src, IID_ICorDebugGenericValue)) : nullptr;
  uint8_t raw[16] = {};
  ULONG32 size = 0;
  if (!gv || !sgv || FAILED(sgv->GetSize(&size)) || size > sizeof raw || FAILED(sgv->GetValue(raw)))
    return ev_fail(ctx, "cannot write the value");
  HRESULT hr = gv->SetValue(raw);
  return FAILED(hr) ? write_failed(ctx, "value", hr) : ev_object(t);
}

// Points reference target t at what v holds (null, a new string, another object).
EvalValue set_ref(EvalCtx *ctx, ICorDebugReferenceValue *t, const EvalValue &v) {
  CORDB_ADDRESS address = 0;
  uint32_t elt = elt_of(t);
  if (v.kind == EV_STR) {
    if (elt != ELEMENT_TYPE_STRING && elt != ELEMENT_TYPE_OBJECT) return cannot_convert(ctx, v, t);
    ICorDebugValue *s = new_string(ctx, v);
    auto *ref = s ? static_cast<ICorDebugReferenceValue *>(com_qi(s, IID_ICorDebugReferenceValue)) : nullptr;
    if (!ref || FAILED(ref->GetValue(&address))) return ev_fail(ctx, "cannot create the string");
  } else if (v.kind == EV_OBJ) {
    auto *ref = static_cast<ICorDebugReferenceValue *>(com_qi(v.obj, IID_ICorDebugReferenceValue));
    if (!ref) return ev_fail(ctx, "cannot assign a value type to a reference");
    uint32_t from = elt_of(v.obj);
    if (elt == ELEMENT_TYPE_STRING && from != ELEMENT_TYPE_STRING) return cannot_convert(ctx, to_scalar(ctx, v), t);
    if (FAILED(ref->GetValue(&address))) return ev_fail(ctx, "cannot read the reference");
  } else if (v.kind != EV_NULL) {
    return cannot_convert(ctx, v, t);
  }
  HRESULT hr = t->SetValue(address);
  return FAILED(hr) ? write_failed(ctx, "reference", hr) : ev_object(t);
}

// Calls the setter of the property p returned, with value v.

// Calls the setter of the property p returned, with value v.
EvalValue set_property(EvalCtx *ctx, const PropertyResult *p, const EvalValue &v) {
  char setter[128];
  snprintf(setter, sizeof setter, "set_%s", p->name);
  int missing = 0;
  EvalValue r = call_accessor(ctx, p->owner, setter, p->receiver ? 0 : 1, p->receiver, EvCall{&v, 1, nullptr, nullptr, -1},
                              &missing, nullptr);
  if (missing) {
    Buf type{};
    buf_init(&type);
    type_name(p->owner, &type, 0);
    char message[200];
    snprintf(message, sizeof message, "Property or indexer '%s.%s' cannot be assigned to -- it is read only", type.data,
             p->name);
    buf_free(&type);
    return ev_fail(ctx, message);
  }
  return r.kind == EV_ERR ? r : v;
}

EvalValue assign_to(EvalCtx *ctx, const EvalValue &target, const EvalValue &v) {
  // The variables kept for the stop may hold copies of what is written.
  frame_vars_forget();
  if (target.kind != EV_OBJ)
    return ev_fail(ctx, "The left-hand side of an assignment must be a variable, property or indexer");
  if (const PropertyResult *p = property_of(ctx, target.obj)) return set_property(ctx, p, v);
  ICorDebugValue *t = target.obj;
  uint32_t elt = elt_of(t);
  if (is_prim(elt)) {
    EvalValue s = to_scalar(ctx, v);
    if (s.kind == EV_ERR) return s;
    return set_prim(ctx, t, elt, s);
  }
  if (auto *ref = static_cast<ICorDebugReferenceValue *>(com_qi(t, IID_ICorDebugReferenceValue)))
    return set_ref(ctx, ref, v);
  // An enum: its one instance field holds the number.
  if (ICorDebugValue *under = field_by_name(t, "value__")) {
    EvalValue s = to_scalar(ctx, v);
    if (s.kind == EV_ERR) return s;
    EvalValue r = set_prim(ctx, under, elt_of(under), s);
    return r.kind == EV_ERR ? r : ev_object(t);
  }
  return ev_fail(ctx, "cannot assign to a value of this type");
}

}  // namespace

EvalValue ev_store(EvalCtx *ctx, const EvalValue &target, const EvalValue &v) { return assign_to(ctx, target, v); }

EvalValue ev_assignment(EvalCtx *ctx, const char *target_text, const EvalValue &target) {
  ctx->cur++;  // the '='
  uint64_t calls = fe_count();
  EvalValue v = parse_expr(ctx);
  if (v.kind == EV_ERR) return v;
  bool held = frame_var_is_held(target.obj);
  if (fe_count() == calls && !held) return assign_to(ctx, target, v);
  // Code ran for the right side, or the target is a variable as held across
  // calls in this stop (a handle, which the write would point elsewhere):
  // the target is read again from the frame.
  frame_vars_forget();
  EvalCtx again;
  ev_ctx_begin(&again, target_text);
  EvalValue fresh = parse_expr(&again);
  EvalValue r = fresh.kind == EV_ERR ? ev_fail(ctx, again.err) : assign_to(&again, fresh, v);
  if (r.kind == EV_ERR && again.err[0]) ev_fail(ctx, again.err);
  // The reply is rendered from ctx's texts; the target's own texts go now.
  EvalValue out = r.kind == EV_OBJ ? r : (r.kind == EV_ERR ? EvalValue{} : v);
  ev_ctx_end(&again);
  return out;
}


EvalValue ev_static_property(EvalCtx *ctx, const TypeLoc &t, const char *name) {
  return ev_static_property_of(ctx, class_type(t.module, t.type_row), name);
}

EvalValue ev_static_property_of(EvalCtx *ctx, ICorDebugType *type, const char *name) {
  char getter[128];
  snprintf(getter, sizeof getter, "get_%s", name);
  int missing = 0;
  ICorDebugType *owner = nullptr;
  EvalValue v = type ? call_accessor(ctx, type, getter, 1, nullptr, EvCall{nullptr, 0, nullptr, nullptr, -1}, &missing, &owner)
                     : EvalValue{};
  if (missing || !type) {
    char message[160];
    snprintf(message, sizeof message, "no field or property '%s'", name);
    return ev_fail(ctx, message);
  }
  if (v.kind == EV_OBJ) remember_property(ctx, v.obj, nullptr, owner, name);
  return v;
}

EvalValue ev_static_method(EvalCtx *ctx, const TypeLoc &t, const char *name, const EvalValue *args,
                           uint32_t nargs) {
  return ev_static_method_of(ctx, class_type(t.module, t.type_row), t, name, args, nargs);
}

EvalValue ev_static_method_of(EvalCtx *ctx, ICorDebugType *type, const TypeLoc &t, const char *name,
                              const EvalValue *args, uint32_t nargs) {
  if (nargs > MAX_CALL_ARGS) return ev_fail(ctx, "too many arguments");
  EvCall call = ev_call_of(args, nargs);
  EvBound *b = nullptr;
  int rc = type ? ev_bind_choose(ctx, type, name, 1, 0, call, &b) : 0;
  if (rc == 0) {
    char type_name[256], message[400];
    md_type_name(&t.module->pe, t.type_row, type_name, sizeof type_name);
    snprintf(message, sizeof message, "'%s' does not contain a definition for '%s'", type_name, name);
    return ev_fail(ctx, message);
  }
  if (rc < 0) return EvalValue{};
  EvalValue out = ev_can_call(ctx) ? call_bound(ctx, b, nullptr, call) : EvalValue{};
  ev_bound_free(b);
  return out;
}

EvalValue ev_in_target(EvalCtx *ctx, const EvalValue &v) {
  if (v.kind == EV_STR) {
    ICorDebugValue *s = new_string(ctx, v);
    return s ? ev_object(s) : EvalValue{};
  }
  if ((v.kind == EV_INT || v.kind == EV_DBL || v.kind == EV_BOOL) && is_prim(v.type)) {
    ICorDebugValue *p = new_prim(ctx, v.type, v);
    return p ? ev_object(p) : EvalValue{};
  }
  return ev_fail(ctx, "member access on a non-object");
}

static EvalValue construct_in_target(EvalCtx *ctx, ICorDebugType *t, const EvalValue *args, uint32_t nargs);

EvalValue ev_construct(EvalCtx *ctx, ICorDebugType *t, const EvalValue *args, uint32_t nargs) {
  if (nargs > MAX_CALL_ARGS) return ev_fail(ctx, "too many arguments");
  return ev_with_target_args(ctx, args, int(nargs),
                             [&](const EvalValue *passed) { return construct_in_target(ctx, t, passed, nargs); });
}

// new T(args) with arguments the target can be given.
static EvalValue construct_in_target(EvalCtx *ctx, ICorDebugType *t, const EvalValue *args, uint32_t nargs) {
  CorElementType kind = ELEMENT_TYPE_END;
  t->GetType(&kind);
  EvCall call = ev_call_of(args, nargs);
  EvBound *b = nullptr;
  // Only the type's own constructors: a base's are not the type's.
  char kept[sizeof ctx->err];
  memcpy(kept, ctx->err, sizeof kept);
  int rc = ev_bind_choose(ctx, t, ".ctor", BIND_OWN_INSTANCE, 0, call, &b);
  if (rc < 0 && kind == ELEMENT_TYPE_VALUETYPE && nargs == 0) {
    memcpy(ctx->err, kept, sizeof kept);  // new S() of a struct whose constructors all take arguments
    rc = 0;
  }
  if (rc < 0) return EvalValue{};
  Buf err{};
  buf_init(&err);
  ICorDebugValue *result = nullptr;
  int made = FE_OK;
  if (rc == 0) {
    // A struct without arguments is its zeroed value, as C# makes it.
    if (kind != ELEMENT_TYPE_VALUETYPE || nargs) {
      buf_free(&err);
      Buf type{};
      buf_init(&type);
      type_name(t, &type, 0);
      char message[240];
      snprintf(message, sizeof message, "'%s' does not contain a constructor that takes %u arguments", type.data, nargs);
      buf_free(&type);
      return ev_fail(ctx, message);
    }
    if (!ev_can_call(ctx)) return EvalValue{};
    made = fe_new_boxed(t, &result, &err);
  } else {
    ICorDebugFunction *fn = method_function(ev_bound_method(b));
    ICorDebugValue *values[MAX_CALL_ARGS];
    ICorDebugType *types[MAX_TYPE_ARGS];
    int ntypes = ev_bound_types(b, types, MAX_TYPE_ARGS);
    uint32_t n = ev_bound_method(b)->nparams;
    if (!fn || !ev_can_call(ctx) || !ev_bound_values(ctx, b, call, values)) {
      ev_bound_free(b);
      buf_free(&err);
      return fn ? EvalValue{} : ev_fail(ctx, "cannot find the constructor in the runtime");
    }
    made = fe_new_object(fn, uint32_t(ntypes), types, n, values, &result, &err);
    ev_bound_free(b);
  }
  EvalValue out = made == FE_OK && result ? ev_object(result) : ev_fail(ctx, err.data[0] ? err.data : "cannot create the object");
  buf_free(&err);
  return out;
}

EvalValue ev_call_on(EvalCtx *ctx, ICorDebugType *declaring, const char *name, ICorDebugValue *self,
                     const EvalValue *args, uint32_t nargs) {
  if (nargs > MAX_CALL_ARGS) return ev_fail(ctx, "too many arguments");
  EvCall call = ev_call_of(args, nargs);
  EvBound *b = nullptr;
  int rc = declaring ? ev_bind_choose(ctx, declaring, name, 0, 1, call, &b) : 0;
  if (rc == 0) return no_definition(ctx, declaring, name);
  if (rc < 0) return EvalValue{};
  EvalValue out = ev_can_call(ctx) ? call_bound(ctx, b, self, call) : EvalValue{};
  ev_bound_free(b);
  return out;
}


int ev_user_operator(EvalCtx *ctx, const char *op_name, const EvalValue *args, uint32_t nargs, EvalValue *out) {
  ICorDebugType *tried[2] = {};
  for (uint32_t k = 0; k < nargs && k < 2; k++) {
    if (args[k].kind != EV_OBJ) continue;
    int is_null = 0;
    ICorDebugValue *d = deref(args[k].obj, &is_null);
    if (!d || is_prim(elt_of(d)) || elt_of(d) == ELEMENT_TYPE_STRING) continue;
    ICorDebugType *t = exact_type(d);
    if (!t || (k == 1 && tried[0] && ev_same_type(tried[0], t))) continue;
    tried[k] = t;
    // An operator that does not apply leaves the predefined ones to try: its message is not kept.
    char kept[sizeof ctx->err];
    memcpy(kept, ctx->err, sizeof kept);
    EvCall call{args, nargs, nullptr, nullptr, -1};
    EvBound *b = nullptr;
    int rc = ev_bind_choose(ctx, t, op_name, 1, 0, call, &b);
    memcpy(ctx->err, kept, sizeof kept);
    if (rc <= 0) continue;
    if (ctx->skip > 0) *out = ev_skip();
    else *out = ev_can_call(ctx) ? call_bound(ctx, b, nullptr, call) : EvalValue{};
    ev_bound_free(b);
    return 1;
  }
  return 0;
}

EvalValue ev_call_bound_static(EvalCtx *ctx, const EvBound *b, const EvalValue &v) {
  if (ctx->skip > 0) return ev_skip();
  if (!ev_can_call(ctx)) return EvalValue{};
  return call_bound(ctx, b, nullptr, EvCall{&v, 1, nullptr, nullptr, -1});
}
