// call.cpp - the parts of the evaluator that run code in the target:
// property getters, method calls with overload choice, indexers through
// get_Item, and assignment.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "eval/eval.h"
#include "inspect/inspect.h"
#include "render/render.h"

namespace {

constexpr uint32_t MAX_CALL_ARGS = MAX_SIG_PARAMS;
constexpr int MAX_TYPE_ARGS = 16;

// InterfaceImpl columns.
constexpr uint32_t INTERFACEIMPL_CLASS = 0, INTERFACEIMPL_INTERFACE = 1;
// TypeDef and TypeRef columns.
constexpr uint32_t TYPEDEF_NAME = 1, TYPEDEF_NAMESPACE = 2;
constexpr uint32_t TYPEREF_NAME = 1, TYPEREF_NAMESPACE = 2;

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
// a generic instantiation names its generic type.
void coded_type_name(const MdFile *md, uint32_t coded, const char **ns, const char **name, int level = 0) {
  *ns = *name = "";
  uint32_t row = coded >> 2;
  switch (coded & 3) {
    case 2: {
      uint32_t len = 0;
      const uint8_t *p = md_blob(md, md_get(md, MD_TYPESPEC, row, 0), &len);
      if (!p || len < 3 || p[0] != ELEMENT_TYPE_GENERICINST || level > 0) break;
      const uint8_t *cur = p + 2;
      int ok = 1;
      uint32_t inner = cuint_in(&cur, p + len, &ok);
      if (ok) coded_type_name(md, inner, ns, name, level + 1);
      break;
    }
    case 0:
      *name = md_str(md, md_get(md, MD_TYPEDEF, row, TYPEDEF_NAME));
      *ns = md_str(md, md_get(md, MD_TYPEDEF, row, TYPEDEF_NAMESPACE));
      break;
    case 1:
      *name = md_str(md, md_get(md, MD_TYPEREF, row, TYPEREF_NAME));
      *ns = md_str(md, md_get(md, MD_TYPEREF, row, TYPEREF_NAMESPACE));
      break;
    default: break;
  }
}

// 1 when class ci lists the interface ns.name among those it implements.
int implements(const ClassInfo *ci, const char *ns, const char *name) {
  const MdFile *md = &ci->module->pe;
  uint32_t rows = md->tables[MD_INTERFACEIMPL].rows;
  for (uint32_t r = 1; r <= rows; r++) {
    if (md_get(md, MD_INTERFACEIMPL, r, INTERFACEIMPL_CLASS) != ci->type_row) continue;
    const char *ins, *iname;
    coded_type_name(md, md_get(md, MD_INTERFACEIMPL, r, INTERFACEIMPL_INTERFACE), &ins, &iname);
    if (strcmp(ins, ns) == 0 && strcmp(iname, name) == 0) return 1;
  }
  return 0;
}

// 1 when the value's type or one of its bases is ns.name or names it as an
// interface it implements (interfaces those interfaces extend are not followed).
int value_is_a(ICorDebugValue *d, const char *ns, const char *name) {
  ICorDebugType *t = exact_type(d);
  for (int level = 0; t && level < 16; level++) {
    ICorDebugClass *c = nullptr;
    if (FAILED(t->GetClass(&c)) || !c) return 0;
    com_track(c);
    ClassInfo ci;
    if (!class_info(c, &ci)) return 0;
    if (ci_is(&ci, ns, name) || implements(&ci, ns, name)) return 1;
    ICorDebugType *base = nullptr;
    if (FAILED(t->GetBase(&base)) || !base) return 0;
    com_track(base);
    t = base;
  }
  return 0;
}

int is_int_elt(uint32_t elt) {
  return (elt >= ELEMENT_TYPE_CHAR && elt <= ELEMENT_TYPE_U8) || elt == ELEMENT_TYPE_I || elt == ELEMENT_TYPE_U;
}

int is_ref_elt(uint32_t elt) {
  return elt == ELEMENT_TYPE_STRING || elt == ELEMENT_TYPE_CLASS || elt == ELEMENT_TYPE_OBJECT ||
         elt == ELEMENT_TYPE_SZARRAY || elt == ELEMENT_TYPE_ARRAY ||
         (elt == ELEMENT_TYPE_GENERICINST);
}

// The class of runtime type t as module and row; 0 when it has none.
int type_class(ICorDebugType *t, ClassInfo *ci) {
  ICorDebugClass *c = nullptr;
  if (!t || FAILED(t->GetClass(&c)) || !c) return 0;
  com_track(c);
  return class_info(c, ci);
}

// 1 when arg has the shape a parameter of kind CLASS (a reference) or
// VALUETYPE (the value itself) takes: a struct passed for an interface, or
// a boxed struct for the struct, would be read as the other.
int passes_as(uint32_t kind, ICorDebugValue *arg) {
  bool is_ref = com_qi(arg, IID_ICorDebugReferenceValue) != nullptr;
  return kind == ELEMENT_TYPE_VALUETYPE ? !is_ref : is_ref;
}

// p with a parameter of the generic class replaced by the element type of
// the instantiation's argument when that is a primitive or a string.
SigType concrete(const MethodRef *m, const SigType &p) {
  if (p.elt != ELEMENT_TYPE_VAR) return p;
  ICorDebugType *args[MAX_TYPE_ARGS];
  int n = type_args(m->owner, args, MAX_TYPE_ARGS);
  if (p.index >= uint32_t(n)) return p;
  CorElementType te = ELEMENT_TYPE_END;
  args[p.index]->GetType(&te);
  if (!is_prim(te) && te != ELEMENT_TYPE_STRING && te != ELEMENT_TYPE_OBJECT) return p;
  SigType out{};
  out.elt = te;
  return out;
}

// How well argument a fits parameter p of m: 0 does not fit, higher is
// better. A wrong fit is never guessed: the runtime neither checks nor
// boxes what it is handed, and a wrong one corrupts the target (an int
// passed for an object parameter ends the process).
int fit(const MethodRef *m, const SigType &param, const EvalValue &a, EvalCtx *ctx) {
  SigType p = concrete(m, param);
  uint32_t pe = p.elt;
  if (pe == ELEMENT_TYPE_MVAR) return 1;  // inferred from this very argument
  if (pe == ELEMENT_TYPE_VAR) {
    // A parameter of the generic class: the instantiation's type decides.
    ICorDebugType *args[MAX_TYPE_ARGS];
    int n = type_args(m->owner, args, MAX_TYPE_ARGS);
    if (p.index >= uint32_t(n)) return 0;
    CorElementType te = ELEMENT_TYPE_END;
    args[p.index]->GetType(&te);
    pe = te;
    if (pe == ELEMENT_TYPE_CLASS || pe == ELEMENT_TYPE_VALUETYPE) {
      ClassInfo want;
      if (!type_class(args[p.index], &want)) return 0;
      if (a.kind == EV_NULL) return pe == ELEMENT_TYPE_CLASS ? 1 : 0;
      if (a.kind != EV_OBJ) return 0;
      int is_null = 0;
      ICorDebugValue *d = deref(a.obj, &is_null);
      if (is_null) return pe == ELEMENT_TYPE_CLASS ? 1 : 0;
      return d && passes_as(pe, a.obj) && value_is_a(d, ci_ns(&want), ci_name(&want)) ? 3 : 0;
    }
    if (pe == ELEMENT_TYPE_GENERICINST || pe == ELEMENT_TYPE_SZARRAY || pe == ELEMENT_TYPE_ARRAY) return 0;
  }
  if (pe == ELEMENT_TYPE_BYREF || pe == ELEMENT_TYPE_PTR || pe == ELEMENT_TYPE_FNPTR) return 0;
  EvalValue s = a.kind == EV_OBJ ? to_scalar(ctx, a) : a;
  switch (s.kind) {
    case EV_INT:
      if (s.type == pe && !s.cls.module) return 4;
      if (pe == ELEMENT_TYPE_I4) return 3;
      if (pe == ELEMENT_TYPE_I8) return 2;
      if (is_int_elt(pe) && pe != ELEMENT_TYPE_CHAR) return 2;
      if (pe == ELEMENT_TYPE_R8 || pe == ELEMENT_TYPE_R4) return 1;
      // A character literal reads as its code: it may stand for a char.
      if (pe == ELEMENT_TYPE_CHAR) return s.ival >= 0 && s.ival <= 0xFFFF ? 1 : 0;
      return 0;
    case EV_DBL:
      if (s.type == pe) return 4;
      if (pe == ELEMENT_TYPE_R8) return 3;
      return 0;
    case EV_BOOL:
      if (pe == ELEMENT_TYPE_BOOLEAN) return 3;
      return 0;
    case EV_STR: {
      if (pe == ELEMENT_TYPE_STRING) return 3;
      if (pe == ELEMENT_TYPE_OBJECT) return 1;
      // An interface System.String implements (IComparable, IEnumerable<char>).
      TypeLoc string_type{};
      bool class_shape = pe == ELEMENT_TYPE_CLASS || (pe == ELEMENT_TYPE_GENERICINST && p.index == ELEMENT_TYPE_CLASS);
      if (!class_shape || !mod_find_type("System.String", nullptr, &string_type)) return 0;
      const char *ns, *name;
      coded_type_name(&m->module->pe, p.token, &ns, &name);
      ClassInfo ci{string_type.module, string_type.type_row, nullptr};
      return implements(&ci, ns, name) ? 2 : 0;
    }
    case EV_NULL: return is_ref_elt(pe) ? 1 : 0;
    case EV_OBJ: {
      // The runtime does not box: an object parameter takes only references.
      if (pe == ELEMENT_TYPE_OBJECT) return com_qi(a.obj, IID_ICorDebugReferenceValue) ? 1 : 0;
      if (pe == ELEMENT_TYPE_CLASS || pe == ELEMENT_TYPE_VALUETYPE || pe == ELEMENT_TYPE_GENERICINST) {
        const char *ns, *name;
        coded_type_name(&m->module->pe, p.token, &ns, &name);
        uint32_t shape = pe == ELEMENT_TYPE_GENERICINST ? p.index : pe;
        return passes_as(shape, a.obj) && value_is_a(s.obj, ns, name) ? 3 : 0;
      }
      if (pe == ELEMENT_TYPE_STRING) return elt_of(s.obj) == ELEMENT_TYPE_STRING ? 3 : 0;
      return 0;
    }
    default: return 0;
  }
}

struct Choice {
  EvalCtx *ctx;
  const EvalValue *args;
  uint32_t nargs;
  int want_static;  // 1 static only, 0 instance only, -1 either
  MethodRef best;
  int best_score;
  int found_name;   // some method had the name
  int ambiguous;
};

int choose_cb(void *state, const MethodRef *m) {
  auto *c = static_cast<Choice *>(state);
  c->found_name = 1;
  int is_static = !m->has_this;
  if (c->want_static >= 0 && is_static != c->want_static) return 0;
  if (m->nparams != c->nargs || m->nparams > MAX_SIG_PARAMS) return 0;
  int score = 1;
  for (uint32_t k = 0; k < c->nargs; k++) {
    int f = fit(m, m->params[k], c->args[k], c->ctx);
    if (!f) return 0;
    score += f;
  }
  // C# prefers a method that is not generic; the most derived declaration
  // wins a remaining tie (an override hides its base).
  score = score * 2 + (m->ngeneric == 0 ? 1 : 0);
  if (score > c->best_score) {
    c->best = *m;
    c->best_score = score;
  }
  return 0;
}

// Encodes scalar s as a new primitive value of element type elt, or null.
// The range of an integer parameter's type, for a real number passed to it.
static bool int_range(uint32_t elt, double *lo, double *hi) {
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

// The target value to pass for argument a to a parameter p, or null.
ICorDebugValue *arg_value(EvalCtx *ctx, const SigType &p, const EvalValue &a) {
  uint32_t pe = p.elt;
  if (a.kind == EV_OBJ) {
    uint32_t ae = elt_of(a.obj);
    if (!is_prim(pe) || ae == pe) return a.obj;
    // A number of another size, an enum or a boxed number: converted.
    EvalValue s = to_scalar(ctx, a);
    return s.kind == EV_ERR ? nullptr : new_prim(ctx, pe, s);
  }
  switch (a.kind) {
    case EV_STR: return new_string(ctx, a);
    case EV_NULL: {
      ICorDebugValue *v = fe_new_prim(ELEMENT_TYPE_CLASS, nullptr);
      if (!v) ev_fail(ctx, "cannot create a null argument");
      return v;
    }
    case EV_INT:
    case EV_DBL:
    case EV_BOOL: {
      uint32_t elt = pe;
      // An object or type parameter receives the literal's own type, boxed by the runtime.
      if (!is_prim(elt)) elt = is_prim(a.type) ? a.type : ELEMENT_TYPE_I4;
      return new_prim(ctx, elt, a);
    }
    default: return nullptr;
  }
}

// The receiver to pass as this: a value type as itself, anything else as the reference.
ICorDebugValue *receiver_of(ICorDebugValue *original, ICorDebugValue *d) {
  if (auto *obj = static_cast<ICorDebugObjectValue *>(com_qi(d, IID_ICorDebugObjectValue))) {
    BOOL value_class = FALSE;
    if (SUCCEEDED(obj->IsValueClass(&value_class)) && value_class) return d;
  }
  return original ? original : d;
}

// The type of a generic method's argument, for inferring its type parameters.
ICorDebugType *type_of_arg(ICorDebugValue *v) { return v ? exact_type(v) : nullptr; }

// Calls m with this (null for static) and the argument values.
EvalValue invoke(EvalCtx *ctx, const MethodRef *m, ICorDebugValue *self, const EvalValue *args, uint32_t nargs) {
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
  for (uint32_t k = 0; k < nargs; k++) {
    ICorDebugValue *v = arg_value(ctx, concrete(m, m->params[k]), args[k]);
    if (!v) return ev_fail(ctx, "cannot pass the argument");
    values[n++] = v;
  }
  ICorDebugType *types[MAX_TYPE_ARGS];
  int ntypes = type_args(m->owner, types, MAX_TYPE_ARGS);
  // A generic method's own type parameters are inferred from the arguments
  // that are declared as one of them (!!0 and so on).
  for (uint32_t g = 0; g < m->ngeneric && ntypes < MAX_TYPE_ARGS; g++) {
    ICorDebugType *t = nullptr;
    for (uint32_t k = 0; k < nargs && !t; k++)
      if (m->params[k].elt == ELEMENT_TYPE_MVAR && m->params[k].index == g) t = type_of_arg(values[k + (m->has_this ? 1 : 0)]);
    if (!t) return ev_fail(ctx, "The type arguments for the method cannot be inferred from the usage");
    types[ntypes++] = t;
  }
  Buf err{};
  buf_init(&err);
  ICorDebugValue *result = nullptr;
  int rc = fe_call(fn, uint32_t(ntypes), types, n, values, &result, &err);
  EvalValue out = rc == FE_OK ? (result ? ev_object(result) : ev_void()) : ev_fail(ctx, err.data);
  buf_free(&err);
  return out;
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

// The base library's struct of a primitive element type, or null.
ICorDebugType *prim_type(uint32_t elt) {
  static const struct {
    uint32_t elt;
    const char *name;
  } PRIM_TYPES[] = {
      {ELEMENT_TYPE_BOOLEAN, "System.Boolean"}, {ELEMENT_TYPE_CHAR, "System.Char"},  {ELEMENT_TYPE_I1, "System.SByte"},
      {ELEMENT_TYPE_U1, "System.Byte"},         {ELEMENT_TYPE_I2, "System.Int16"},  {ELEMENT_TYPE_U2, "System.UInt16"},
      {ELEMENT_TYPE_I4, "System.Int32"},        {ELEMENT_TYPE_U4, "System.UInt32"}, {ELEMENT_TYPE_I8, "System.Int64"},
      {ELEMENT_TYPE_U8, "System.UInt64"},       {ELEMENT_TYPE_R4, "System.Single"}, {ELEMENT_TYPE_R8, "System.Double"},
      {ELEMENT_TYPE_I, "System.IntPtr"},        {ELEMENT_TYPE_U, "System.UIntPtr"},
  };
  for (const auto &p : PRIM_TYPES) {
    TypeLoc loc{};
    if (p.elt == elt && mod_find_type(p.name, nullptr, &loc)) return class_type(loc.module, loc.type_row);
  }
  return nullptr;
}

int method_missing(EvalCtx *ctx, const Choice &c, const char *name, ICorDebugType *t) {
  char message[200];
  Buf type{};
  buf_init(&type);
  type_name(t, &type, 0);
  if (c.found_name)
    snprintf(message, sizeof message, "No overload for method '%s' takes %u arguments of these types", name, c.nargs);
  else
    snprintf(message, sizeof message, "'%s' does not contain a definition for '%s'", type.data, name);
  buf_free(&type);
  ev_fail(ctx, message);
  return 0;
}

}  // namespace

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

EvalValue ev_property(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const char *name) {
  char getter[128];
  snprintf(getter, sizeof getter, "get_%s", name);
  ICorDebugType *t = exact_type(d);
  Choice c{ctx, nullptr, 0, 0, {}, 0, 0, 0};
  each_method(t, getter, choose_cb, &c);
  if (!c.best_score) {
    char message[160];
    snprintf(message, sizeof message, "no field or property '%s'", name);
    return ev_fail(ctx, message);
  }
  if (!ev_can_call(ctx)) return EvalValue{};
  ICorDebugValue *self = receiver_of(base.obj, d);
  EvalValue v = invoke(ctx, &c.best, self, nullptr, 0);
  if (v.kind == EV_OBJ) remember_property(ctx, v.obj, self, c.best.owner, name);
  return v;
}

EvalValue ev_method(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const char *name,
                    const EvalValue *args, uint32_t nargs) {
  if (nargs > MAX_CALL_ARGS) return ev_fail(ctx, "too many arguments");
  // A primitive's runtime type has no class: its methods are those of the
  // base library's struct (int is System.Int32).
  ICorDebugType *t = is_prim(elt_of(d)) ? prim_type(elt_of(d)) : exact_type(d);
  Choice c{ctx, args, nargs, 0, {}, 0, 0, 0};
  each_method(t, name, choose_cb, &c);
  if (!c.best_score) {
    method_missing(ctx, c, name, t);
    return EvalValue{};
  }
  if (!ev_can_call(ctx)) return EvalValue{};
  // The runtime hands a primitive receiver over as the value where the
  // method expects its address: it is passed as its struct (System.Int32
  // holding the value), as C# boxes it for the call.
  if (is_prim(elt_of(d))) {
    if (ICorDebugValue *self = prim_boxed(d, t)) return invoke(ctx, &c.best, self, args, nargs);
    if (strcmp(name, "ToString") == 0 && nargs == 0) {
      Buf *units = ev_text(ctx);
      if (!units) return ev_fail(ctx, "out of memory");
      if (ev_to_string(ctx, to_scalar(ctx, ev_object(d)), ev_object(d), units) < 0) return EvalValue{};
      return ev_units(units);
    }
    Buf type{};
    buf_init(&type);
    type_name_of_value(d, &type);
    char message[200];
    snprintf(message, sizeof message, "calling '%s' on a value of type '%s' is not supported", name, type.data);
    buf_free(&type);
    return ev_fail(ctx, message);
  }
  return invoke(ctx, &c.best, receiver_of(base.obj, d), args, nargs);
}

EvalValue ev_indexer(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const EvalValue &index) {
  ICorDebugType *t = exact_type(d);
  Choice c{ctx, &index, 1, 0, {}, 0, 0, 0};
  each_method(t, "get_Item", choose_cb, &c);
  if (!c.best_score) {
    if (c.found_name) return ev_fail(ctx, "cannot convert the index to the indexer's parameter type");
    return ev_fail(ctx, "value is not indexable");
  }
  if (!ev_can_call(ctx)) return EvalValue{};
  return invoke(ctx, &c.best, receiver_of(base.obj, d), &index, 1);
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
EvalValue set_property(EvalCtx *ctx, const PropertyResult *p, const EvalValue &v) {
  char setter[128];
  snprintf(setter, sizeof setter, "set_%s", p->name);
  Choice c{ctx, &v, 1, p->receiver ? 0 : 1, {}, 0, 0, 0};
  each_method(p->owner, setter, choose_cb, &c);
  if (!c.best_score) {
    Buf type{};
    buf_init(&type);
    type_name(p->owner, &type, 0);
    char message[200];
    if (c.found_name)
      snprintf(message, sizeof message, "cannot convert the value to the type of '%s.%s'", type.data, p->name);
    else
      snprintf(message, sizeof message, "Property or indexer '%s.%s' cannot be assigned to -- it is read only",
               type.data, p->name);
    buf_free(&type);
    return ev_fail(ctx, message);
  }
  EvalValue r = invoke(ctx, &c.best, p->receiver, &v, 1);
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

namespace {

// Message for a static member that type t lacks.
EvalValue static_missing(EvalCtx *ctx, const TypeLoc &t, const char *name, int found_name, uint32_t nargs) {
  char type_name[256], message[400];
  md_type_name(&t.module->pe, t.type_row, type_name, sizeof type_name);
  if (found_name)
    snprintf(message, sizeof message, "No overload for method '%s' takes %u arguments of these types", name, nargs);
  else
    snprintf(message, sizeof message, "'%s' does not contain a definition for '%s'", type_name, name);
  return ev_fail(ctx, message);
}

}  // namespace

EvalValue ev_static_property(EvalCtx *ctx, const TypeLoc &t, const char *name) {
  char getter[128];
  snprintf(getter, sizeof getter, "get_%s", name);
  ICorDebugType *type = class_type(t.module, t.type_row);
  Choice c{ctx, nullptr, 0, 1, {}, 0, 0, 0};
  if (type) each_method(type, getter, choose_cb, &c);
  if (!c.best_score) {
    char message[160];
    snprintf(message, sizeof message, "no field or property '%s'", name);
    return ev_fail(ctx, message);
  }
  if (!ev_can_call(ctx)) return EvalValue{};
  EvalValue v = invoke(ctx, &c.best, nullptr, nullptr, 0);
  if (v.kind == EV_OBJ) remember_property(ctx, v.obj, nullptr, c.best.owner, name);
  return v;
}

EvalValue ev_static_method(EvalCtx *ctx, const TypeLoc &t, const char *name, const EvalValue *args,
                           uint32_t nargs) {
  if (nargs > MAX_CALL_ARGS) return ev_fail(ctx, "too many arguments");
  ICorDebugType *type = class_type(t.module, t.type_row);
  Choice c{ctx, args, nargs, 1, {}, 0, 0, 0};
  if (type) each_method(type, name, choose_cb, &c);
  if (!c.best_score) return static_missing(ctx, t, name, c.found_name, nargs);
  if (!ev_can_call(ctx)) return EvalValue{};
  return invoke(ctx, &c.best, nullptr, args, nargs);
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

EvalValue ev_construct(EvalCtx *ctx, ICorDebugType *t, const EvalValue *args, uint32_t nargs) {
  if (nargs > MAX_CALL_ARGS) return ev_fail(ctx, "too many arguments");
  ClassInfo ci{};
  if (!type_class(t, &ci)) return ev_fail(ctx, "cannot find the type in the runtime");
  // Only the type's own constructors: each_method also walks its bases.
  struct Own {
    Choice c;
    ClassInfo ci;
  } own{{ctx, args, nargs, 0, {}, 0, 0, 0}, ci};
  each_method(t, ".ctor", [](void *state, const MethodRef *m) {
    auto *o = static_cast<Own *>(state);
    if (m->module != o->ci.module || md_type_of_method(&m->module->pe, m->row) != o->ci.type_row) return 0;
    return choose_cb(&o->c, m);
  }, &own);
  ICorDebugType *types[MAX_TYPE_ARGS];
  int ntypes = type_args(t, types, MAX_TYPE_ARGS);
  Buf err{};
  buf_init(&err);
  ICorDebugValue *result = nullptr;
  int rc = FE_OK;
  CorElementType kind = ELEMENT_TYPE_END;
  t->GetType(&kind);
  if (!own.c.best_score) {
    // A struct without arguments is its zeroed value, as C# makes it.
    if (kind != ELEMENT_TYPE_VALUETYPE || nargs) {
      buf_free(&err);
      Buf type{};
      buf_init(&type);
      type_name(t, &type, 0);
      char message[240];
      if (own.c.found_name)
        snprintf(message, sizeof message, "'%s' does not contain a constructor that takes %u arguments of these types",
                 type.data, nargs);
      else
        snprintf(message, sizeof message, "'%s' does not contain a constructor that takes %u arguments", type.data,
                 nargs);
      buf_free(&type);
      return ev_fail(ctx, message);
    }
    if (!ev_can_call(ctx)) return EvalValue{};
    rc = fe_new_boxed(t, &result, &err);
  } else {
    if (!ev_can_call(ctx)) return EvalValue{};
    ICorDebugFunction *fn = method_function(&own.c.best);
    if (!fn) return ev_fail(ctx, "cannot find the constructor in the runtime");
    ICorDebugValue *values[MAX_CALL_ARGS];
    for (uint32_t k = 0; k < nargs; k++) {
      values[k] = arg_value(ctx, concrete(&own.c.best, own.c.best.params[k]), args[k]);
      if (!values[k]) return ev_fail(ctx, "cannot pass the argument");
    }
    rc = fe_new_object(fn, uint32_t(ntypes), types, nargs, values, &result, &err);
  }
  EvalValue out = rc == FE_OK && result ? ev_object(result) : ev_fail(ctx, err.data[0] ? err.data : "cannot create the object");
  buf_free(&err);
  return out;
}

EvalValue ev_call_on(EvalCtx *ctx, ICorDebugType *declaring, const char *name, ICorDebugValue *self,
                     const EvalValue *args, uint32_t nargs) {
  if (nargs > MAX_CALL_ARGS) return ev_fail(ctx, "too many arguments");
  Choice c{ctx, args, nargs, 0, {}, 0, 0, 0};
  if (declaring) each_method(declaring, name, choose_cb, &c);
  if (!c.best_score) {
    method_missing(ctx, c, name, declaring);
    return EvalValue{};
  }
  if (!ev_can_call(ctx)) return EvalValue{};
  return invoke(ctx, &c.best, self, args, nargs);
}
