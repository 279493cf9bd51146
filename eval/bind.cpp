// bind.cpp - which method a call means, chosen as the C# compiler chooses
// it, and the argument values that call passes.
//
// Every method of the name in the receiver's type, its bases and the
// interfaces they implement is a candidate. The arguments are matched to
// the parameters (positional ones first, then named ones; optional
// parameters take their default values; a params array is filled from the
// remaining arguments when the call does not pass one itself), generic
// arguments are taken as written or inferred from the arguments, and each
// argument's conversion is ranked: identity, then an implicit numeric
// conversion, then a reference or boxing conversion to a more derived type
// before one to a less derived type (object last). Of the candidates that
// apply, the one at least as good for every argument and better for one
// wins; ties go to the non-generic, then to the one that needs no expanded
// params array, then to the one that fills no defaults, then to the most
// derived declaration. What is left is ambiguous, in the compiler's words.
//
// The runtime neither converts nor boxes what it is handed: every argument
// is built as the exact type of its parameter (a number of that size, a box
// for an object parameter, an array for params).
#include <cstdio>
#include <cstring>

#include "eval/eval_internal.h"
#include "inspect/inspect.h"
#include "render/render.h"

namespace {

// MethodDef, Param, Constant, GenericParam, InterfaceImpl, TypeDef and TypeRef columns.
constexpr uint32_t METHOD_PARAMLIST = 5;
constexpr uint32_t PARAM_FLAGS = 0, PARAM_SEQUENCE = 1, PARAM_NAME = 2;
constexpr uint32_t GENERICPARAM_NUMBER = 0, GENERICPARAM_OWNER = 2, GENERICPARAM_NAME = 3;
constexpr uint32_t MD_GENERICPARAM_TABLE = 0x2A;
constexpr uint32_t INTERFACEIMPL_CLASS = 0, INTERFACEIMPL_INTERFACE = 1;
constexpr uint32_t TYPEREF_NAME = 1, TYPEREF_NAMESPACE = 2;
constexpr uint32_t CA_PARENT = 0, CA_TYPE = 1;
constexpr uint32_t MEMBERREF_CLASS = 0;

constexpr uint32_t PARAM_OPTIONAL = 0x10, PARAM_HAS_DEFAULT = 0x1000;
constexpr uint32_t HAS_CONSTANT_PARAM = 1, HCA_PARAM = 4;

constexpr int MAX_NODES = 96;       // types in one signature's parameters
constexpr int MAX_NODE_ARGS = 8;    // type arguments of one generic instantiation
constexpr int MAX_CANDIDATES = 48;  // methods of one name considered
constexpr int MAX_GENERIC = 8;      // a method's own type parameters

// ---------------------------------------------------------------------------
// Signatures in full: each parameter's type as a small tree.

struct Node {
  uint32_t elt;    // element type (CMOD and PINNED dropped)
  uint32_t token;  // CLASS, VALUETYPE, GENERICINST: the TypeDefOrRef coded token
  uint32_t index;  // VAR, MVAR: the parameter number; GENERICINST: CLASS or VALUETYPE
  int32_t nargs;   // GENERICINST: type arguments; SZARRAY, BYREF, PTR: 1
  int32_t args[MAX_NODE_ARGS];
};

struct Sig {
  Node nodes[MAX_NODES];
  int32_t count;
  int32_t params[MAX_SIG_PARAMS];
};

int read_node(Sig *s, const uint8_t **p, const uint8_t *end, int level) {
  int ok = 1;
  if (level > 16 || *p >= end || s->count >= MAX_NODES) return -1;
  uint32_t elt = *(*p)++;
  if (elt == ELEMENT_TYPE_CMOD_REQD || elt == ELEMENT_TYPE_CMOD_OPT) {
    cuint_in(p, end, &ok);
    return ok ? read_node(s, p, end, level + 1) : -1;
  }
  if (elt == ELEMENT_TYPE_PINNED) return read_node(s, p, end, level + 1);
  int self = s->count++;
  Node n{};
  n.elt = elt;
  switch (elt) {
    case ELEMENT_TYPE_CLASS:
    case ELEMENT_TYPE_VALUETYPE: n.token = cuint_in(p, end, &ok); break;
    case ELEMENT_TYPE_VAR:
    case ELEMENT_TYPE_MVAR: n.index = cuint_in(p, end, &ok); break;
    case ELEMENT_TYPE_SZARRAY:
    case ELEMENT_TYPE_PTR:
    case ELEMENT_TYPE_BYREF: {
      int inner = read_node(s, p, end, level + 1);
      if (inner < 0) return -1;
      n.nargs = 1;
      n.args[0] = inner;
      break;
    }
    case ELEMENT_TYPE_GENERICINST: {
      if (*p >= end) return -1;
      n.index = *(*p)++;
      n.token = cuint_in(p, end, &ok);
      uint32_t count = cuint_in(p, end, &ok);
      if (!ok || count > MAX_NODE_ARGS) return -1;
      n.nargs = int32_t(count);
      for (uint32_t k = 0; k < count; k++) {
        int inner = read_node(s, p, end, level + 1);
        if (inner < 0) return -1;
        n.args[k] = inner;
      }
      break;
    }
    case ELEMENT_TYPE_ARRAY: {
      int inner = read_node(s, p, end, level + 1);
      if (inner < 0) return -1;
      n.nargs = 1;
      n.args[0] = inner;
      cuint_in(p, end, &ok);
      uint32_t sizes = cuint_in(p, end, &ok);
      for (uint32_t k = 0; ok && k < sizes; k++) cuint_in(p, end, &ok);
      uint32_t bounds = cuint_in(p, end, &ok);
      for (uint32_t k = 0; ok && k < bounds; k++) csint_in(p, end, &ok);
      break;
    }
    case ELEMENT_TYPE_FNPTR: return -1;
    default:
      if (elt >= ELEMENT_TYPE_MAX) return -1;
      break;
  }
  if (!ok) return -1;
  s->nodes[self] = n;
  return self;
}

// The parameter types of method m into s; 0 when the blob is malformed.
int read_sig(const MethodRef *m, Sig *s) {
  const MdFile *md = &m->module->pe;
  uint32_t len = 0;
  const uint8_t *p = md_blob(md, md_get(md, MD_METHODDEF, m->row, 4), &len);
  if (!p || len == 0) return 0;
  const uint8_t *end = p + len;
  int ok = 1;
  uint8_t conv = *p++;
  if (conv & 0x10) cuint_in(&p, end, &ok);
  uint32_t n = cuint_in(&p, end, &ok);
  if (!ok || n > MAX_SIG_PARAMS) return 0;
  s->count = 0;
  if (read_node(s, &p, end, 0) < 0) return 0;  // the return type
  for (uint32_t k = 0; k < n; k++) {
    int node = read_node(s, &p, end, 0);
    if (node < 0) return 0;
    s->params[k] = node;
  }
  return 1;
}

// The namespace and name of a TypeDefOrRef coded token (a TypeSpec names nothing).
void token_name(const MdFile *md, uint32_t coded, const char **ns, const char **name) {
  *ns = *name = "";
  uint32_t row = coded >> 2;
  if ((coded & 3) == 0) {
    *name = md_str(md, md_get(md, MD_TYPEDEF, row, TYPEDEF_NAME));
    *ns = md_str(md, md_get(md, MD_TYPEDEF, row, TYPEDEF_NAMESPACE));
  } else if ((coded & 3) == 1) {
    *name = md_str(md, md_get(md, MD_TYPEREF, row, TYPEREF_NAME));
    *ns = md_str(md, md_get(md, MD_TYPEREF, row, TYPEREF_NAMESPACE));
  }
}

bool token_is(const MdFile *md, uint32_t coded, const char *ns, const char *name) {
  const char *tns, *tname;
  token_name(md, coded, &tns, &tname);
  return !strcmp(tns, ns) && !strcmp(tname, name);
}

// ---------------------------------------------------------------------------
// Parameters: names, defaults and params arrays, from the Param rows.

struct ParamInfo {
  const char *name;
  int32_t optional;    // has a default value (or [Optional])
  int32_t is_params;   // [ParamArray]
  EvalValue fallback;  // the default value; EV_ERR when the type's default (zero, null) is meant
};

// Whether CustomAttribute rows of parent (a HasCustomAttribute coded index)
// name System.ParamArrayAttribute.
bool has_param_array(const MdFile *md, uint32_t param_row) {
  uint32_t parent = (param_row << 5) | HCA_PARAM;
  uint32_t rows = md->tables[MD_CUSTOMATTRIBUTE].rows;
  for (uint32_t r = 1; r <= rows; r++) {
    if (md_get(md, MD_CUSTOMATTRIBUTE, r, CA_PARENT) != parent) continue;
    uint32_t type = md_get(md, MD_CUSTOMATTRIBUTE, r, CA_TYPE);
    uint32_t owner = 0;
    if ((type & 7) == 3) owner = md_get(md, MD_MEMBERREF, type >> 3, MEMBERREF_CLASS);
    else if ((type & 7) == 2) owner = (md_type_of_method(md, type >> 3) << 3);
    const char *ns = "", *name = "";
    if ((owner & 7) == 1) {
      name = md_str(md, md_get(md, MD_TYPEREF, owner >> 3, TYPEREF_NAME));
      ns = md_str(md, md_get(md, MD_TYPEREF, owner >> 3, TYPEREF_NAMESPACE));
    } else if ((owner & 7) == 0) {
      name = md_str(md, md_get(md, MD_TYPEDEF, owner >> 3, TYPEDEF_NAME));
      ns = md_str(md, md_get(md, MD_TYPEDEF, owner >> 3, TYPEDEF_NAMESPACE));
    }
    if (!strcmp(ns, "System") && !strcmp(name, "ParamArrayAttribute")) return true;
  }
  return false;
}

// The Constant row's value of a parameter as an evaluator value, or EV_ERR.
EvalValue constant_of(EvalCtx *ctx, const MdFile *md, uint32_t param_row) {
  uint32_t parent = (param_row << 2) | HAS_CONSTANT_PARAM;
  uint32_t rows = md->tables[MD_CONSTANT].rows;
  for (uint32_t r = 1; r <= rows; r++) {
    if (md_get(md, MD_CONSTANT, r, CONSTANT_PARENT) != parent) continue;
    uint32_t type = md_get(md, MD_CONSTANT, r, CONSTANT_TYPE);
    uint32_t len = 0;
    const uint8_t *p = md_blob(md, md_get(md, MD_CONSTANT, r, CONSTANT_VALUE), &len);
    uint64_t bits = 0;
    if (type == ELEMENT_TYPE_STRING) {
      if (!p) return ev_null();
      Buf *units = ev_text(ctx);
      if (!units) return EvalValue{};
      for (uint32_t k = 0; k + 1 < len; k += 2) ev_put_unit(units, uint32_t(p[k] | (p[k + 1] << 8)));
      return ev_units(units);
    }
    if (type == ELEMENT_TYPE_CLASS) return ev_null();
    if (!p || len > 8) return EvalValue{};
    for (uint32_t k = 0; k < len; k++) bits |= uint64_t(p[k]) << (8 * k);
    switch (type) {
      case ELEMENT_TYPE_BOOLEAN: return ev_with_flags(ev_bool(bits != 0), EVF_CONST);
      case ELEMENT_TYPE_R4: {
        float f;
        uint32_t b32 = uint32_t(bits);
        memcpy(&f, &b32, 4);
        return ev_with_flags(ev_dbl(ELEMENT_TYPE_R4, f), EVF_CONST);
      }
      case ELEMENT_TYPE_R8: {
        double d;
        memcpy(&d, &bits, 8);
        return ev_with_flags(ev_dbl(ELEMENT_TYPE_R8, d), EVF_CONST);
      }
      default:
        if (is_prim(type)) return ev_with_flags(ev_int(type, int64_t(bits)), EVF_CONST);
        return EvalValue{};
    }
  }
  return EvalValue{};
}

// The parameters of m; 0 when its Param rows cannot be read.
int read_params(EvalCtx *ctx, const MethodRef *m, ParamInfo *out) {
  const MdFile *md = &m->module->pe;
  for (uint32_t k = 0; k < m->nparams && k < MAX_SIG_PARAMS; k++) out[k] = ParamInfo{"", 0, 0, EvalValue{}};
  uint32_t first = md_get(md, MD_METHODDEF, m->row, METHOD_PARAMLIST);
  uint32_t rows = md->tables[MD_PARAM].rows;
  uint32_t end = m->row < md->tables[MD_METHODDEF].rows ? md_get(md, MD_METHODDEF, m->row + 1, METHOD_PARAMLIST)
                                                        : rows + 1;
  if (end > rows + 1) end = rows + 1;
  for (uint32_t r = first; r >= 1 && r < end; r++) {
    uint32_t seq = md_get(md, MD_PARAM, r, PARAM_SEQUENCE);
    if (seq == 0 || seq > m->nparams || seq > MAX_SIG_PARAMS) continue;
    ParamInfo &p = out[seq - 1];
    uint32_t flags = md_get(md, MD_PARAM, r, PARAM_FLAGS);
    p.name = md_str(md, md_get(md, MD_PARAM, r, PARAM_NAME));
    if (flags & PARAM_HAS_DEFAULT) {
      p.fallback = constant_of(ctx, md, r);
      p.optional = p.fallback.kind != EV_ERR;
    } else if (flags & PARAM_OPTIONAL) {
      p.optional = 1;  // [Optional]: the type's default
    }
    if (seq == m->nparams) p.is_params = has_param_array(md, r);
  }
  return 1;
}

// The name of generic parameter number of the method (is_method) or type row.
const char *generic_param_name(const MdFile *md, uint32_t owner_row, int is_method, uint32_t number) {
  uint32_t owner = (owner_row << 1) | (is_method ? 1 : 0);
  uint32_t rows = md->tables[MD_GENERICPARAM_TABLE].rows;
  for (uint32_t r = 1; r <= rows; r++)
    if (md_get(md, MD_GENERICPARAM_TABLE, r, GENERICPARAM_OWNER) == owner &&
        md_get(md, MD_GENERICPARAM_TABLE, r, GENERICPARAM_NUMBER) == number)
      return md_str(md, md_get(md, MD_GENERICPARAM_TABLE, r, GENERICPARAM_NAME));
  return "T";
}

// A signature type in C#'s words ("int", "string[]", "IEnumerable<T>").
void node_text(const MethodRef *m, const Sig *s, int at, Buf *b, int level = 0) {
  const Node &n = s->nodes[at];
  const MdFile *md = &m->module->pe;
  if (level > 8) return;
  if (const char *kw = ev_keyword(n.elt)) {
    buf_cat(b, kw);
    return;
  }
  switch (n.elt) {
    case ELEMENT_TYPE_OBJECT: buf_cat(b, "object"); return;
    case ELEMENT_TYPE_VAR:
      buf_cat(b, generic_param_name(md, md_type_of_method(md, m->row), 0, n.index));
      return;
    case ELEMENT_TYPE_MVAR: buf_cat(b, generic_param_name(md, m->row, 1, n.index)); return;
    case ELEMENT_TYPE_SZARRAY:
      node_text(m, s, n.args[0], b, level + 1);
      buf_cat(b, "[]");
      return;
    case ELEMENT_TYPE_BYREF:
      buf_cat(b, "ref ");
      node_text(m, s, n.args[0], b, level + 1);
      return;
    case ELEMENT_TYPE_CLASS:
    case ELEMENT_TYPE_VALUETYPE:
    case ELEMENT_TYPE_GENERICINST: {
      const char *ns, *name;
      token_name(md, n.token, &ns, &name);
      if (!strcmp(ns, "System") && !strcmp(name, "Decimal")) {
        buf_cat(b, "decimal");
        return;
      }
      const char *tick = strchr(name, '`');
      buf_printf(b, "%.*s", int(tick ? tick - name : int(strlen(name))), name);
      if (n.elt == ELEMENT_TYPE_GENERICINST) {
        buf_cat(b, "<");
        for (int k = 0; k < n.nargs; k++) {
          if (k) buf_cat(b, ", ");
          node_text(m, s, n.args[k], b, level + 1);
        }
        buf_cat(b, ">");
      }
      return;
    }
    default: buf_cat(b, "?"); return;
  }
}

// ---------------------------------------------------------------------------
// Runtime types against signature types.

struct Cand;

ICorDebugType *base_library_type(const char *full) {
  TypeLoc loc{};
  return mod_find_type(full, nullptr, &loc) ? class_type(loc.module, loc.type_row) : nullptr;
}

// The runtime type of a class of a runtime type, or 0.
int class_of_type(ICorDebugType *t, ClassInfo *ci) {
  ICorDebugClass *c = nullptr;
  if (!t || FAILED(t->GetClass(&c)) || !c) return 0;
  com_track(c);
  return class_info(c, ci);
}

uint32_t type_elt(ICorDebugType *t) {
  CorElementType e = ELEMENT_TYPE_END;
  if (t) t->GetType(&e);
  return uint32_t(e);
}

ICorDebugType *array_element(ICorDebugType *t) {
  ICorDebugType *e = nullptr;
  if (!t || FAILED(t->GetFirstTypeParameter(&e)) || !e) return nullptr;
  com_track(e);
  return e;
}

bool same_type(ICorDebugType *a, ICorDebugType *b, int level = 0) {
  if (!a || !b || level > 8) return false;
  if (a == b) return true;
  uint32_t ea = type_elt(a), eb = type_elt(b);
  if (ea != eb) return false;
  if (is_prim(ea) || ea == ELEMENT_TYPE_STRING || ea == ELEMENT_TYPE_OBJECT) return true;
  if (ea == ELEMENT_TYPE_SZARRAY) return same_type(array_element(a), array_element(b), level + 1);
  ClassInfo ca, cb;
  if (!class_of_type(a, &ca) || !class_of_type(b, &cb)) return false;
  if (ca.module != cb.module || ca.type_row != cb.type_row) return false;
  ICorDebugType *xa[MAX_NODE_ARGS], *xb[MAX_NODE_ARGS];
  int na = type_args(a, xa, MAX_NODE_ARGS), nb = type_args(b, xb, MAX_NODE_ARGS);
  if (na != nb) return false;
  for (int k = 0; k < na; k++)
    if (!same_type(xa[k], xb[k], level + 1)) return false;
  return true;
}

// The primitive, string and object element types of a runtime type that is
// one of the base library's classes for them (the runtime names System.Int32
// as a VALUETYPE class in some places and as I4 in others).
uint32_t simple_elt(ICorDebugType *t) {
  uint32_t e = type_elt(t);
  if (e != ELEMENT_TYPE_CLASS && e != ELEMENT_TYPE_VALUETYPE) return e;
  ClassInfo ci;
  if (!class_of_type(t, &ci) || strcmp(ci_ns(&ci), "System") != 0) return e;
  static const struct {
    const char *name;
    uint32_t elt;
  } SIMPLE[] = {{"Object", ELEMENT_TYPE_OBJECT}, {"String", ELEMENT_TYPE_STRING}, {"Boolean", ELEMENT_TYPE_BOOLEAN},
                {"Char", ELEMENT_TYPE_CHAR},     {"SByte", ELEMENT_TYPE_I1},       {"Byte", ELEMENT_TYPE_U1},
                {"Int16", ELEMENT_TYPE_I2},      {"UInt16", ELEMENT_TYPE_U2},      {"Int32", ELEMENT_TYPE_I4},
                {"UInt32", ELEMENT_TYPE_U4},     {"Int64", ELEMENT_TYPE_I8},       {"UInt64", ELEMENT_TYPE_U8},
                {"Single", ELEMENT_TYPE_R4},     {"Double", ELEMENT_TYPE_R8},      {"IntPtr", ELEMENT_TYPE_I},
                {"UIntPtr", ELEMENT_TYPE_U}};
  for (const auto &s : SIMPLE)
    if (!strcmp(ci_name(&ci), s.name)) return s.elt;
  return e;
}

}  // namespace

// ---------------------------------------------------------------------------
// One candidate and what binding it found.

namespace {

enum ConvKind : int32_t { CONV_NONE = 0, CONV_IDENTITY, CONV_NUMERIC, CONV_REFERENCE };

struct Conv {
  int32_t kind;
  int32_t distance;  // CONV_REFERENCE: how far up the argument's hierarchy the target is (object farthest)
  int32_t box;       // a value type passed as a reference: boxed
  int32_t target_nt; // CONV_NUMERIC, CONV_IDENTITY of a number: the target's numeric type
};

constexpr int32_t DISTANCE_OBJECT = 1000;

struct Cand {
  MethodRef m;
  Sig sig;
  ParamInfo params[MAX_SIG_PARAMS];
  ICorDebugType *owner_args[MAX_NODE_ARGS];
  int32_t nowner;
  ICorDebugType *method_args[MAX_GENERIC];
  int32_t expanded;                  // the params array is built from the trailing arguments
  int32_t defaults;                  // parameters filled by their defaults
  int32_t param_of[MAX_ARGS];        // the parameter each argument goes to
  int32_t node_of[MAX_ARGS];         // the type it converts to (the element type for an expanded params)
  Conv conv[MAX_ARGS];
  int32_t order;                     // visiting order: lower is more derived
};

// The runtime type signature node at of c stands for, where it can be named
// without the target (a primitive, string, object, a type parameter bound,
// a class of the registered modules); null otherwise.
ICorDebugType *node_type(const Cand *c, int at, int level = 0) {
  const Node &n = c->sig.nodes[at];
  if (level > 8) return nullptr;
  if (is_prim(n.elt)) {
    static const char *const NAMES[] = {"System.Boolean", "System.Char",   "System.SByte", "System.Byte",
                                        "System.Int16",   "System.UInt16", "System.Int32", "System.UInt32",
                                        "System.Int64",   "System.UInt64", "System.Single", "System.Double"};
    if (n.elt >= ELEMENT_TYPE_BOOLEAN && n.elt <= ELEMENT_TYPE_R8) return base_library_type(NAMES[n.elt - ELEMENT_TYPE_BOOLEAN]);
    return base_library_type(n.elt == ELEMENT_TYPE_I ? "System.IntPtr" : "System.UIntPtr");
  }
  switch (n.elt) {
    case ELEMENT_TYPE_STRING: return base_library_type("System.String");
    case ELEMENT_TYPE_OBJECT: return base_library_type("System.Object");
    case ELEMENT_TYPE_VAR: return n.index < uint32_t(c->nowner) ? c->owner_args[n.index] : nullptr;
    case ELEMENT_TYPE_MVAR: return n.index < c->m.ngeneric && n.index < MAX_GENERIC ? c->method_args[n.index] : nullptr;
    case ELEMENT_TYPE_CLASS:
    case ELEMENT_TYPE_VALUETYPE:
    case ELEMENT_TYPE_GENERICINST: {
      TypeLoc loc{};
      if ((n.token & 3) == 0) {
        loc = TypeLoc{c->m.module, n.token >> 2};
      } else {
        const char *ns, *name;
        token_name(&c->m.module->pe, n.token, &ns, &name);
        char full[256];
        snprintf(full, sizeof full, "%s%s%s", ns, ns[0] ? "." : "", name);
        if (!mod_find_type(full, nullptr, &loc)) return nullptr;
      }
      if (n.elt != ELEMENT_TYPE_GENERICINST) return class_type(loc.module, loc.type_row);
      if (!loc.module || !loc.module->com) return nullptr;
      ICorDebugType *args[MAX_NODE_ARGS];
      for (int k = 0; k < n.nargs; k++)
        if (!(args[k] = node_type(c, n.args[k], level + 1))) return nullptr;
      ICorDebugClass *cls = nullptr;
      if (FAILED(loc.module->com->GetClassFromToken(0x02000000u | loc.type_row, &cls)) || !cls) return nullptr;
      com_track(cls);
      auto *c2 = static_cast<ICorDebugClass2 *>(com_qi(cls, IID_ICorDebugClass2));
      ICorDebugType *t = nullptr;
      if (!c2 || FAILED(c2->GetParameterizedType(CorElementType(n.index), ULONG32(n.nargs), args, &t)) || !t)
        return nullptr;
      com_track(t);
      return t;
    }
    default: return nullptr;
  }
}

// Whether runtime type t is the type node at of c (type parameters as bound).
bool node_is(const Cand *c, int at, ICorDebugType *t, int level = 0) {
  const Node &n = c->sig.nodes[at];
  if (!t || level > 8) return false;
  uint32_t te = simple_elt(t);
  if (is_prim(n.elt) || n.elt == ELEMENT_TYPE_STRING || n.elt == ELEMENT_TYPE_OBJECT) return te == n.elt;
  switch (n.elt) {
    case ELEMENT_TYPE_VAR:
    case ELEMENT_TYPE_MVAR: return same_type(node_type(c, at), t);
    case ELEMENT_TYPE_SZARRAY: return te == ELEMENT_TYPE_SZARRAY && node_is(c, n.args[0], array_element(t), level + 1);
    case ELEMENT_TYPE_CLASS:
    case ELEMENT_TYPE_VALUETYPE:
    case ELEMENT_TYPE_GENERICINST: {
      ClassInfo ci;
      if (!class_of_type(t, &ci) || !token_is(&c->m.module->pe, n.token, ci_ns(&ci), ci_name(&ci))) return false;
      ICorDebugType *args[MAX_NODE_ARGS];
      int count = type_args(t, args, MAX_NODE_ARGS);
      if (n.elt != ELEMENT_TYPE_GENERICINST) return count == 0;
      if (count != n.nargs) return false;
      for (int k = 0; k < count; k++)
        if (!node_is(c, n.args[k], args[k], level + 1)) return false;
      return true;
    }
    default: return false;
  }
}

// The type argument coded in a TypeSpec blob at *p (an InterfaceImpl's
// interface), with the class's own parameters taken from level_args.
ICorDebugType *spec_arg(const MdFile *md, Module *module, const uint8_t **p, const uint8_t *end,
                        ICorDebugType **level_args, int nlevel) {
  int ok = 1;
  if (*p >= end) return nullptr;
  uint32_t elt = *(*p)++;
  if (elt == ELEMENT_TYPE_VAR) {
    uint32_t k = cuint_in(p, end, &ok);
    return ok && k < uint32_t(nlevel) ? level_args[k] : nullptr;
  }
  if (elt == ELEMENT_TYPE_CLASS || elt == ELEMENT_TYPE_VALUETYPE) {
    uint32_t coded = cuint_in(p, end, &ok);
    if (!ok) return nullptr;
    if ((coded & 3) == 0) return class_type(module, coded >> 2);
    const char *ns, *name;
    token_name(md, coded, &ns, &name);
    char full[256];
    snprintf(full, sizeof full, "%s%s%s", ns, ns[0] ? "." : "", name);
    return base_library_type(full);
  }
  Cand probe{};
  probe.m.module = module;
  probe.sig.count = 1;
  probe.sig.nodes[0].elt = elt;
  return is_prim(elt) || elt == ELEMENT_TYPE_STRING || elt == ELEMENT_TYPE_OBJECT ? node_type(&probe, 0) : nullptr;
}

// Where ns.name is in the hierarchy of runtime type t: itself or a base
// class (distance 2 per level), or an interface a class of it lists (one
// more than that class). 1 with *distance and the instantiation's type
// arguments in args (at most MAX_NODE_ARGS, *nargs), else 0.
int find_instance(ICorDebugType *t, const char *ns, const char *name, int *distance, ICorDebugType **args,
                  int *nargs) {
  if (simple_elt(t) == ELEMENT_TYPE_SZARRAY) {
    // An array implements the generic collection interfaces of its element type.
    static const char *const ARRAY_INTERFACES[] = {"IEnumerable`1", "ICollection`1", "IList`1",
                                                    "IReadOnlyCollection`1", "IReadOnlyList`1"};
    if (!strcmp(ns, "System.Collections.Generic"))
      for (const char *i : ARRAY_INTERFACES)
        if (!strcmp(name, i)) {
          args[0] = array_element(t);
          *nargs = args[0] ? 1 : 0;
          *distance = 1;
          return args[0] != nullptr;
        }
    ICorDebugType *array = base_library_type("System.Array");
    if (!array) return 0;
    int rc = find_instance(array, ns, name, distance, args, nargs);
    *distance += 2;
    return rc;
  }
  int level = 0;
  return each_class(t, [&](ICorDebugType *type, ClassInfo *ci) {
    int here = level++;
    ICorDebugType *own[MAX_NODE_ARGS];
    int nown = type_args(type, own, MAX_NODE_ARGS);
    if (ci_is(ci, ns, name)) {
      *nargs = nown;
      for (int k = 0; k < nown; k++) args[k] = own[k];
      *distance = !strcmp(ns, "System") && !strcmp(name, "Object") ? DISTANCE_OBJECT : 2 * here;
      return 1;
    }
    const MdFile *md = &ci->module->pe;
    uint32_t rows = md->tables[MD_INTERFACEIMPL].rows;
    for (uint32_t r = 1; r <= rows; r++) {
      if (md_get(md, MD_INTERFACEIMPL, r, INTERFACEIMPL_CLASS) != ci->type_row) continue;
      uint32_t coded = md_get(md, MD_INTERFACEIMPL, r, INTERFACEIMPL_INTERFACE);
      if ((coded & 3) != 2) {
        if (!token_is(md, coded, ns, name)) continue;
        *nargs = 0;
        *distance = 2 * here + 1;
        return 1;
      }
      uint32_t len = 0;
      const uint8_t *p = md_blob(md, md_get(md, MD_TYPESPEC, coded >> 2, 0), &len);
      const uint8_t *end = p + len;
      int ok = 1;
      if (!p || len < 3 || p[0] != ELEMENT_TYPE_GENERICINST) continue;
      p += 2;
      uint32_t generic = cuint_in(&p, end, &ok);
      if (!ok || !token_is(md, generic, ns, name)) continue;
      uint32_t count = cuint_in(&p, end, &ok);
      if (!ok || count > MAX_NODE_ARGS) continue;
      bool all = true;
      for (uint32_t k = 0; k < count && all; k++)
        all = (args[k] = spec_arg(md, ci->module, &p, end, own, nown)) != nullptr;
      if (!all) continue;
      *nargs = int(count);
      *distance = 2 * here + 1;
      return 1;
    }
    return 0;
  });
}

// The runtime type of argument a for inference, or null (null, lambdas).
ICorDebugType *arg_type(EvalCtx *ctx, const EvalValue &a) {
  if (a.kind == EV_OBJ) {
    int is_null = 0;
    ICorDebugValue *d = deref(a.obj, &is_null);
    if (!d) return nullptr;
    uint32_t e = ev_elt(d);
    if (is_prim(e)) return ev_prim_type(e);
    return exact_type(d);
  }
  if (a.kind == EV_STR) return base_library_type("System.String");
  if (a.kind == EV_DEC) return base_library_type("System.Decimal");
  if ((a.kind == EV_INT || a.kind == EV_DBL || a.kind == EV_BOOL)) {
    if (a.cls.module) return class_type(a.cls.module, a.cls.type_row);
    return ev_prim_type(a.type);
  }
  (void)ctx;
  return nullptr;
}

// Binds the method's type parameters that node at mentions by matching it
// with runtime type t; false on a conflict with what is bound already.
bool infer(Cand *c, int at, ICorDebugType *t, int level = 0) {
  const Node &n = c->sig.nodes[at];
  if (!t || level > 8) return true;
  if (n.elt == ELEMENT_TYPE_MVAR) {
    if (n.index >= MAX_GENERIC) return false;
    ICorDebugType *&slot = c->method_args[n.index];
    if (!slot) {
      slot = t;
      return true;
    }
    return same_type(slot, t);
  }
  if (n.elt == ELEMENT_TYPE_SZARRAY) {
    if (simple_elt(t) != ELEMENT_TYPE_SZARRAY) return true;
    return infer(c, n.args[0], array_element(t), level + 1);
  }
  if (n.elt == ELEMENT_TYPE_GENERICINST) {
    const char *ns, *name;
    token_name(&c->m.module->pe, n.token, &ns, &name);
    ICorDebugType *args[MAX_NODE_ARGS];
    int count = 0, distance = 0;
    if (!find_instance(t, ns, name, &distance, args, &count) || count != n.nargs) return true;
    for (int k = 0; k < count; k++)
      if (!infer(c, n.args[k], args[k], level + 1)) return false;
  }
  return true;
}

// The numeric type a signature node is, or NT_NONE.
ev_num::Nt node_nt(const Cand *c, int at) {
  const Node &n = c->sig.nodes[at];
  if (n.elt == ELEMENT_TYPE_VALUETYPE && token_is(&c->m.module->pe, n.token, "System", "Decimal")) return ev_num::DE;
  if (n.elt == ELEMENT_TYPE_VAR || n.elt == ELEMENT_TYPE_MVAR) {
    ICorDebugType *t = node_type(c, at);
    uint32_t e = simple_elt(t);
    if (e == ELEMENT_TYPE_VALUETYPE) {
      ClassInfo ci;
      if (class_of_type(t, &ci) && ci_is(&ci, "System", "Decimal")) return ev_num::DE;
    }
    return ev_num::nt_of(e);
  }
  return ev_num::nt_of(n.elt);
}

// Whether node at is a reference type (null converts to it).
bool node_is_reference(const Cand *c, int at) {
  const Node &n = c->sig.nodes[at];
  switch (n.elt) {
    case ELEMENT_TYPE_STRING:
    case ELEMENT_TYPE_OBJECT:
    case ELEMENT_TYPE_CLASS:
    case ELEMENT_TYPE_SZARRAY:
    case ELEMENT_TYPE_ARRAY: return true;
    case ELEMENT_TYPE_GENERICINST: return n.index == ELEMENT_TYPE_CLASS;
    case ELEMENT_TYPE_VAR:
    case ELEMENT_TYPE_MVAR: {
      uint32_t e = simple_elt(node_type(c, at));
      return e == ELEMENT_TYPE_CLASS || e == ELEMENT_TYPE_STRING || e == ELEMENT_TYPE_OBJECT ||
             e == ELEMENT_TYPE_SZARRAY || e == ELEMENT_TYPE_GENERICINST;
    }
    default: return false;
  }
}

// The conversion of runtime type t (of a value, is_value_type when a struct)
// to node at: identity, or a reference/boxing conversion with its distance.
Conv type_conv(const Cand *c, int at, ICorDebugType *t, bool is_value_type) {
  const Node &n = c->sig.nodes[at];
  if (node_is(c, at, t)) return Conv{CONV_IDENTITY, 0, 0, ev_num::NT_NONE};
  if (n.elt == ELEMENT_TYPE_OBJECT) return Conv{CONV_REFERENCE, DISTANCE_OBJECT, is_value_type, ev_num::NT_NONE};
  const Node *target = &n;
  ICorDebugType *bound = nullptr;
  if (n.elt == ELEMENT_TYPE_VAR || n.elt == ELEMENT_TYPE_MVAR) {
    // A type parameter bound to a class: a conversion to that class.
    bound = node_type(c, at);
    if (!bound) return Conv{};
    ClassInfo ci;
    if (!class_of_type(bound, &ci)) return Conv{};
    int distance = 0, count = 0;
    ICorDebugType *args[MAX_NODE_ARGS];
    if (!find_instance(t, ci_ns(&ci), ci_name(&ci), &distance, args, &count)) return Conv{};
    return Conv{CONV_REFERENCE, distance, is_value_type, ev_num::NT_NONE};
  }
  if (target->elt != ELEMENT_TYPE_CLASS && target->elt != ELEMENT_TYPE_GENERICINST &&
      !(target->elt == ELEMENT_TYPE_VALUETYPE && !is_value_type))
    return Conv{};
  const char *ns, *name;
  token_name(&c->m.module->pe, target->token, &ns, &name);
  int distance = 0, count = 0;
  ICorDebugType *args[MAX_NODE_ARGS];
  if (!find_instance(t, ns, name, &distance, args, &count)) return Conv{};
  if (target->elt == ELEMENT_TYPE_GENERICINST) {
    if (count != target->nargs) return Conv{};
    for (int k = 0; k < count; k++)
      if (!node_is(c, target->args[k], args[k])) return Conv{};
  } else if (count != 0) {
    return Conv{};
  }
  // A struct reaches a class or an interface only boxed; System.ValueType and System.Enum are classes.
  return Conv{CONV_REFERENCE, distance, is_value_type, ev_num::NT_NONE};
}

// How argument a converts to node at of c (type parameters as bound).
Conv arg_conv(EvalCtx *ctx, const Cand *c, int at, const EvalValue &a) {
  const Node &n = c->sig.nodes[at];
  if (n.elt == ELEMENT_TYPE_BYREF || n.elt == ELEMENT_TYPE_PTR || n.elt == ELEMENT_TYPE_FNPTR ||
      n.elt == ELEMENT_TYPE_TYPEDBYREF)
    return Conv{};
  if (a.kind == EV_LAMBDA || a.kind == EV_SEQ || a.kind == EV_TYPE || a.kind == EV_ERR || a.kind == EV_SKIP) return Conv{};
  EvalValue s = a;
  ICorDebugValue *d = nullptr;
  if (a.kind == EV_OBJ) {
    int is_null = 0;
    d = deref(a.obj, &is_null);
    if (is_null) s = ev_null();
    else if (!d) return Conv{};
    else if (is_prim(ev_elt(d)) || ev_elt(d) == ELEMENT_TYPE_STRING) s = to_scalar(ctx, a);
    else {
      ClassInfo ci;
      if (ev_class_of(d, &ci) && ci_is(&ci, "System", "Decimal")) s = to_scalar(ctx, a);
    }
    if (s.kind == EV_ERR) return Conv{};
  }
  ev_num::Nt want = node_nt(c, at);
  switch (s.kind) {
    case EV_NULL:
      if (!node_is_reference(c, at)) return Conv{};
      return Conv{CONV_REFERENCE, n.elt == ELEMENT_TYPE_OBJECT ? DISTANCE_OBJECT : 0, 0, ev_num::NT_NONE};
    case EV_INT:
    case EV_DBL:
    case EV_DEC:
    case EV_BOOL: {
      ICorDebugType *t = arg_type(ctx, a.kind == EV_OBJ ? a : s);
      if (s.kind == EV_BOOL) {
        if (n.elt == ELEMENT_TYPE_BOOLEAN) return Conv{CONV_IDENTITY, 0, 0, ev_num::NT_NONE};
      } else if (s.cls.module) {
        // An enum value: only its own type, or a box.
      } else if (want != ev_num::NT_NONE) {
        ev_num::Operand o = ev_num::operand_of(s);
        if (o.nt == want) return Conv{CONV_IDENTITY, 0, 0, want};
        if (ev_num::converts(o, want)) return Conv{CONV_NUMERIC, 0, 0, want};
        return Conv{};
      }
      if (!t) return Conv{};
      return type_conv(c, at, t, true);
    }
    case EV_STR: {
      if (n.elt == ELEMENT_TYPE_STRING) return Conv{CONV_IDENTITY, 0, 0, ev_num::NT_NONE};
      ICorDebugType *t = base_library_type("System.String");
      return t ? type_conv(c, at, t, false) : Conv{};
    }
    case EV_OBJ: {
      ICorDebugType *t = exact_type(d);
      if (!t) return Conv{};
      auto *obj = static_cast<ICorDebugObjectValue *>(com_qi(d, IID_ICorDebugObjectValue));
      BOOL value_class = FALSE;
      if (obj) obj->IsValueClass(&value_class);
      Conv r = type_conv(c, at, t, value_class != 0);
      // A struct without a reference to it cannot be passed for a reference parameter.
      if (r.kind == CONV_IDENTITY && node_is_reference(c, at) && !com_qi(a.obj, IID_ICorDebugReferenceValue)) return Conv{};
      return r;
    }
    default: return Conv{};
  }
}

// 1 when conversion x of argument a is better than y, -1 when worse, 0 neither.
int better_conv(const EvalValue &a, const Conv &x, const Conv &y) {
  if (x.kind == y.kind && x.kind == CONV_IDENTITY) return 0;
  if (x.kind == CONV_IDENTITY) return 1;
  if (y.kind == CONV_IDENTITY) return -1;
  if (x.kind == CONV_NUMERIC && y.kind == CONV_NUMERIC) {
    EvalValue s = a;
    return ev_num::better(ev_num::operand_of(s), ev_num::Nt(x.target_nt), ev_num::Nt(y.target_nt));
  }
  if (x.kind == CONV_NUMERIC) return 1;  // a number's type converts to object and its interfaces, not back
  if (y.kind == CONV_NUMERIC) return -1;
  if (x.distance < y.distance) return 1;
  if (x.distance > y.distance) return -1;
  return 0;
}

// Whether the parameter lists of two candidates, as the call uses them, are the same types.
bool same_targets(const Cand *x, const Cand *y, uint32_t nargs) {
  for (uint32_t k = 0; k < nargs; k++) {
    ICorDebugType *tx = node_type(x, x->node_of[k]), *ty = node_type(y, y->node_of[k]);
    if (!tx || !ty || !same_type(tx, ty)) return false;
  }
  return true;
}

// 1 when x is the better function member for the call, -1 when y is, 0 neither.
int better_member(const Cand *x, const Cand *y, const EvalValue *args, uint32_t nargs) {
  int x_wins = 0, y_wins = 0;
  for (uint32_t k = 0; k < nargs; k++) {
    EvalValue a = args[k];
    int b = better_conv(a, x->conv[k], y->conv[k]);
    if (b > 0) x_wins = 1;
    if (b < 0) y_wins = 1;
  }
  if (x_wins && !y_wins) return 1;
  if (y_wins && !x_wins) return -1;
  if (x_wins && y_wins) return 0;
  // Equally good for every argument: the tie-breaking rules.
  if ((x->m.ngeneric == 0) != (y->m.ngeneric == 0)) return x->m.ngeneric == 0 ? 1 : -1;
  if (x->expanded != y->expanded) return x->expanded ? -1 : 1;
  if (x->defaults != y->defaults) return x->defaults < y->defaults ? 1 : -1;
  // Explicit implementations of one name (IEnumerable<T>.GetEnumerator and
  // IEnumerable.GetEnumerator): the one declared first.
  if (x->m.cls == y->m.cls && strcmp(method_name(&x->m), method_name(&y->m)) != 0 && strchr(method_name(&x->m), '.'))
    return x->order < y->order ? 1 : -1;
  // An override and what it overrides, or a method and the one it hides: the most derived.
  if (x->m.cls != y->m.cls && same_targets(x, y, nargs)) return x->order < y->order ? 1 : -1;
  return 0;
}

// ---------------------------------------------------------------------------
// Matching arguments to parameters.

enum : int32_t { WHY_NONE = 0, WHY_COUNT, WHY_GENERIC, WHY_TYPE, WHY_NAME, WHY_POSITION };

// Why a candidate did not apply, as the compiler would say it.
struct Failure {
  int32_t why;
  char message[240];
};

// "Calc.Echo<T>(T)": a method as the compiler's messages name it.
void method_text(const Cand *c, Buf *b) {
  const MdFile *md = &c->m.module->pe;
  char owner[256];
  uint32_t row = md_type_of_method(md, c->m.row);
  if (md_type_name(md, row, owner, sizeof owner) < 0) owner[0] = 0;
  for (char *p = owner; *p; p++)
    if (*p == '+' || *p == '/') *p = '.';  // a nested type as C# writes it
  char *tick = strchr(owner, '`');
  if (tick) *tick = 0;
  buf_printf(b, "%s.%s", owner, method_name(&c->m));
  if (c->m.ngeneric) {
    buf_cat(b, "<");
    for (uint32_t g = 0; g < c->m.ngeneric; g++) {
      if (g) buf_cat(b, ", ");
      buf_cat(b, generic_param_name(md, c->m.row, 1, g));
    }
    buf_cat(b, ">");
  }
  buf_cat(b, "(");
  for (uint32_t k = 0; k < c->m.nparams; k++) {
    if (k) buf_cat(b, ", ");
    if (c->params[k].is_params) buf_cat(b, "params ");
    node_text(&c->m, &c->sig, c->sig.params[k], b);
  }
  buf_cat(b, ")");
}

// The C# type of an argument for a message ("string", "int", "List<int>").
void arg_text(const EvalValue &a, Buf *b) {
  if (a.kind == EV_OBJ) {
    int is_null = 0;
    ICorDebugValue *d = deref(a.obj, &is_null);
    if (d) {
      type_name_of_value(d, b);
      return;
    }
    buf_cat(b, "<null>");
    return;
  }
  if (a.kind == EV_NULL) {
    buf_cat(b, "<null>");
    return;
  }
  if (a.kind == EV_LAMBDA) {
    buf_cat(b, "lambda expression");
    return;
  }
  ev_type_name(a, b);
}

void fail_with(Failure *f, int why, const char *format, const char *x, const char *y, const char *z) {
  f->why = why;
  snprintf(f->message, sizeof f->message, format, x, y, z);
}

// "No overload for method 'M' takes 3 arguments", or for a constructor
// "'Box' does not contain a constructor that takes 1 arguments".
void count_failure(const Cand *c, uint32_t nargs, Failure *why) {
  const char *name = method_name(&c->m);
  char count[16];
  snprintf(count, sizeof count, "%u", nargs);
  if (strcmp(name, ".ctor") != 0) {
    fail_with(why, WHY_COUNT, "No overload for method '%s' takes %s arguments%s", name, count, "");
    return;
  }
  const MdFile *md = &c->m.module->pe;
  char type[256];
  if (md_type_short(md, md_type_of_method(md, c->m.row), type, sizeof type) < 0) type[0] = 0;
  if (char *tick = strchr(type, '`')) *tick = 0;
  fail_with(why, WHY_COUNT, "'%s' does not contain a constructor that takes %s arguments%s", type, count, "");
}

// Maps the arguments to c's parameters in the normal form (expand 0) or
// with the params array built from the trailing arguments (expand 1).
// 1 when every parameter has a value and each argument converts.
int try_form(EvalCtx *ctx, Cand *c, const EvCall &call, int expand, Failure *why) {
  uint32_t np = c->m.nparams;
  int32_t filled[MAX_SIG_PARAMS] = {};
  int has_params = np > 0 && c->params[np - 1].is_params;
  if (expand && !has_params) return 0;
  uint32_t fixed = expand ? np - 1 : np;
  c->expanded = expand;
  const char *mname = method_name(&c->m);
  int out_of_position = -1;
  for (uint32_t k = 0; k < call.nargs; k++) {
    const char *name = call.names ? call.names[k] : nullptr;
    int32_t p = -1;
    if (name && name[0]) {
      for (uint32_t q = 0; q < np; q++)
        if (!strcmp(c->params[q].name, name)) p = int32_t(q);
      if (p < 0) {
        fail_with(why, WHY_NAME, "The best overload for '%s' does not have a parameter named '%s'%s", mname, name, "");
        return 0;
      }
      if (uint32_t(p) != k && out_of_position < 0) out_of_position = int32_t(k);
      if (expand && uint32_t(p) == np - 1) return 0;  // a named params argument passes the array itself
    } else {
      if (out_of_position >= 0) {
        fail_with(why, WHY_POSITION, "Named argument '%s' is used out-of-position but is followed by an unnamed argument%s%s",
                  call.names[out_of_position], "", "");
        return 0;
      }
      if (k < fixed) p = int32_t(k);
      else if (expand) p = int32_t(np - 1);
      else {
        count_failure(c, call.nargs, why);
        return 0;
      }
    }
    if (filled[p] && !(expand && uint32_t(p) == np - 1)) {
      count_failure(c, call.nargs, why);
      return 0;
    }
    filled[p] = 1;
    c->param_of[k] = p;
    int node = c->sig.params[p];
    if (expand && uint32_t(p) == np - 1) {
      const Node &arr = c->sig.nodes[node];
      if (arr.elt != ELEMENT_TYPE_SZARRAY) return 0;  // params of a span or a collection: not built here
      node = arr.args[0];
    }
    c->node_of[k] = node;
  }
  c->defaults = 0;
  for (uint32_t q = 0; q < np; q++) {
    if (filled[q]) continue;
    if (expand && q == np - 1) {
      if (c->sig.nodes[c->sig.params[q]].elt != ELEMENT_TYPE_SZARRAY) return 0;
      continue;  // an empty params array
    }
    if (!c->params[q].optional) {
      count_failure(c, call.nargs, why);
      return 0;
    }
    c->defaults++;
  }
  // Type arguments: as written, else inferred from the arguments.
  Buf text{};
  buf_init(&text);
  if (call.ntype_args >= 0) {
    if (uint32_t(call.ntype_args) != c->m.ngeneric) {
      method_text(c, &text);
      char n[16];
      snprintf(n, sizeof n, "%u", c->m.ngeneric);
      if (c->m.ngeneric == 0)
        fail_with(why, WHY_GENERIC, "The non-generic method '%s' cannot be used with type arguments%s%s", text.data, "", "");
      else
        fail_with(why, WHY_GENERIC, "Using the generic method '%s' requires %s type arguments%s", text.data, n, "");
      buf_free(&text);
      return 0;
    }
    for (int g = 0; g < call.ntype_args && g < MAX_GENERIC; g++) c->method_args[g] = call.type_args[g];
  } else if (c->m.ngeneric) {
    bool ok = c->m.ngeneric <= MAX_GENERIC;
    for (uint32_t g = 0; ok && g < c->m.ngeneric; g++) c->method_args[g] = nullptr;
    for (uint32_t k = 0; ok && k < call.nargs; k++) ok = infer(c, c->node_of[k], arg_type(ctx, call.args[k]));
    for (uint32_t g = 0; ok && g < c->m.ngeneric; g++) ok = c->method_args[g] != nullptr;
    if (!ok) {
      method_text(c, &text);
      fail_with(why, WHY_GENERIC,
                "The type arguments for method '%s' cannot be inferred from the usage. Try specifying the type "
                "arguments explicitly.%s%s",
                text.data, "", "");
      buf_free(&text);
      return 0;
    }
  }
  for (uint32_t k = 0; k < call.nargs; k++) {
    c->conv[k] = arg_conv(ctx, c, c->node_of[k], call.args[k]);
    if (c->conv[k].kind == CONV_NONE) {
      Buf from{}, to{};
      buf_init(&from);
      buf_init(&to);
      arg_text(call.args[k], &from);
      // A type parameter as the call binds it (TKey of a Dictionary<string, int> is string).
      uint32_t te = c->sig.nodes[c->node_of[k]].elt;
      ICorDebugType *bound = te == ELEMENT_TYPE_VAR || te == ELEMENT_TYPE_MVAR ? node_type(c, c->node_of[k]) : nullptr;
      if (bound && ev_keyword(simple_elt(bound))) buf_cat(&to, ev_keyword(simple_elt(bound)));
      else if (bound) type_name(bound, &to, 0);
      else node_text(&c->m, &c->sig, c->node_of[k], &to);
      char n[16];
      snprintf(n, sizeof n, "%u", k + 1);
      fail_with(why, WHY_TYPE, "Argument %s: cannot convert from '%s' to '%s'", n, from.data, to.data);
      buf_free(&from);
      buf_free(&to);
      buf_free(&text);
      return 0;
    }
  }
  buf_free(&text);
  return 1;
}

struct Gather {
  EvalCtx *ctx;
  const EvCall *call;
  int want_static;
  Cand *cands;
  int count;
  int found_name;
  int order;
  Failure failure;            // the most telling reason a candidate did not apply
  ICorDebugType *want_return; // a conversion operator: the type it must give, else null
  const char *name;
  ICorDebugType *own;         // BIND_OWN_INSTANCE: the type whose own methods are meant
  int explicit_pass;          // 1: explicit interface implementations ("I.M"), 0: methods named as called
};

int gather_cb(void *state, const MethodRef *m) {
  auto *g = static_cast<Gather *>(state);
  g->order++;
  if ((strcmp(method_name(m), g->name) != 0) != (g->explicit_pass != 0)) return 0;
  int is_static = !m->has_this;
  if (g->want_static == BIND_OWN_INSTANCE) {
    if (is_static || m->owner != g->own) return 0;
  } else if (g->want_static >= 0 && is_static != g->want_static) {
    return 0;
  }
  g->found_name = 1;
  if (g->count >= MAX_CANDIDATES || m->nparams > MAX_SIG_PARAMS) return 0;
  Cand *c = &g->cands[g->count];
  *c = Cand{};
  c->m = *m;
  c->order = g->order;
  if (!read_sig(m, &c->sig) || !read_params(g->ctx, m, c->params)) return 0;
  c->nowner = type_args(m->owner, c->owner_args, MAX_NODE_ARGS);
  if (g->want_return && !node_is(c, 0, g->want_return)) return 0;  // the return type is the first node
  Failure why{};
  if (try_form(g->ctx, c, *g->call, 0, &why)) {
    g->count++;
    return 0;
  }
  Failure why2{};
  if (try_form(g->ctx, c, *g->call, 1, &why2)) {
    g->count++;
    return 0;
  }
  if (why2.why > why.why) why = why2;
  // The reason of the candidate that got furthest is the one reported.
  if (why.why > g->failure.why) g->failure = why;
  return 0;
}

// The runtime types of the interfaces the classes of t list (each once), at most cap.
int interfaces_of(ICorDebugType *t, ICorDebugType **out, int cap) {
  int n = 0;
  each_class(t, [&](ICorDebugType *type, ClassInfo *ci) {
    ICorDebugType *own[MAX_NODE_ARGS];
    int nown = type_args(type, own, MAX_NODE_ARGS);
    const MdFile *md = &ci->module->pe;
    uint32_t rows = md->tables[MD_INTERFACEIMPL].rows;
    for (uint32_t r = 1; r <= rows && n < cap; r++) {
      if (md_get(md, MD_INTERFACEIMPL, r, INTERFACEIMPL_CLASS) != ci->type_row) continue;
      uint32_t coded = md_get(md, MD_INTERFACEIMPL, r, INTERFACEIMPL_INTERFACE);
      ICorDebugType *it = nullptr;
      if ((coded & 3) == 2) {
        uint32_t len = 0;
        const uint8_t *p = md_blob(md, md_get(md, MD_TYPESPEC, coded >> 2, 0), &len);
        if (!p || len == 0) continue;
        Cand probe{};
        probe.m.module = ci->module;
        probe.nowner = nown;
        for (int k = 0; k < nown; k++) probe.owner_args[k] = own[k];
        const uint8_t *cur = p;
        if (read_node(&probe.sig, &cur, p + len, 0) != 0) continue;
        it = node_type(&probe, 0);
      } else if ((coded & 3) == 0) {
        it = class_type(ci->module, coded >> 2);
      } else {
        const char *ns, *name;
        token_name(md, coded, &ns, &name);
        char full[256];
        snprintf(full, sizeof full, "%s%s%s", ns, ns[0] ? "." : "", name);
        it = base_library_type(full);
      }
      if (it) out[n++] = it;
    }
    return 0;
  });
  return n;
}

}  // namespace

struct EvBound {
  Cand cand;
};

ICorDebugType *ev_prim_type(uint32_t elt) {
  Cand probe{};
  probe.sig.count = 1;
  probe.sig.nodes[0].elt = elt;
  return is_prim(elt) ? node_type(&probe, 0) : nullptr;
}

namespace {

int bind_choose(EvalCtx *ctx, ICorDebugType *t, const char *name, int want_static, int interfaces, const EvCall &call,
                ICorDebugType *want_return, EvBound **out) {
  *out = nullptr;
  if (call.nargs > MAX_ARGS) {
    ev_fail(ctx, "too many arguments");
    return -1;
  }
  for (uint32_t k = 0; call.names && k < call.nargs; k++)
    for (uint32_t j = 0; j < k; j++)
      if (call.names[k] && call.names[j] && call.names[k][0] && !strcmp(call.names[k], call.names[j])) {
        char message[200];
        snprintf(message, sizeof message, "Named argument '%s' cannot be specified multiple times", call.names[k]);
        ev_fail(ctx, message);
        return -1;
      }
  auto *cands = static_cast<Cand *>(xcalloc(MAX_CANDIDATES, sizeof(Cand)));
  if (!cands) {
    ev_fail(ctx, "out of memory");
    return -1;
  }
  Gather g{ctx, &call, want_static, cands, 0, 0, 0, Failure{}, want_return, name, t, 0};
  if (t) each_method(t, name, gather_cb, &g);
  // An explicit interface implementation is called only where the class
  // has no method of the name: C# reaches it through the interface, and
  // the receiver's static type is not known here.
  if (t && !g.found_name) {
    g.explicit_pass = 1;
    g.order = 0;
    each_method(t, name, gather_cb, &g);
  }
  // Default interface members: what the classes do not declare, their interfaces may.
  if (t && interfaces && !g.found_name) {
    g.explicit_pass = 0;
    ICorDebugType *faces[32];
    int n = interfaces_of(t, faces, 32);
    for (int k = 0; k < n; k++) each_method(faces[k], name, gather_cb, &g);
  }
  if (!g.found_name) {
    kel_free(cands);
    return 0;
  }
  if (g.count == 0) {
    ev_fail(ctx, g.failure.why ? g.failure.message : "no applicable overload");
    kel_free(cands);
    return -1;
  }
  // The best: better than or as good as every other, and not tied with one.
  int best = -1;
  for (int x = 0; x < g.count && best < 0; x++) {
    bool wins = true;
    for (int y = 0; y < g.count && wins; y++)
      if (x != y && better_member(&cands[x], &cands[y], call.args, call.nargs) <= 0) wins = false;
    if (wins) best = x;
  }
  if (best < 0) {
    // Two that neither beats, as the compiler names them.
    int x = 0, y = 1;
    for (int a = 0; a < g.count; a++) {
      bool beaten = false;
      for (int b = 0; b < g.count && !beaten; b++)
        if (a != b && better_member(&cands[b], &cands[a], call.args, call.nargs) > 0) beaten = true;
      if (!beaten) {
        x = a;
        break;
      }
    }
    for (int b = 0; b < g.count; b++)
      if (b != x && better_member(&cands[x], &cands[b], call.args, call.nargs) == 0) {
        y = b;
        break;
      }
    Buf tx{}, ty{};
    buf_init(&tx);
    buf_init(&ty);
    method_text(&cands[x], &tx);
    method_text(&cands[y], &ty);
    char message[400];
    snprintf(message, sizeof message, "The call is ambiguous between the following methods or properties: '%s' and '%s'",
             tx.data, ty.data);
    buf_free(&tx);
    buf_free(&ty);
    ev_fail(ctx, message);
    kel_free(cands);
    return -1;
  }
  auto *bound = static_cast<EvBound *>(xcalloc(1, sizeof(EvBound)));
  if (!bound) {
    kel_free(cands);
    ev_fail(ctx, "out of memory");
    return -1;
  }
  bound->cand = cands[best];
  kel_free(cands);
  *out = bound;
  return 1;
}

}  // namespace

int ev_bind_choose(EvalCtx *ctx, ICorDebugType *t, const char *name, int want_static, int interfaces,
                   const EvCall &call, EvBound **out) {
  return bind_choose(ctx, t, name, want_static, interfaces, call, nullptr, out);
}

int ev_bind_conversion(EvalCtx *ctx, ICorDebugType *from, ICorDebugType *to, const EvalValue &v, int explicit_cast,
                       EvBound **out) {
  *out = nullptr;
  EvCall call{&v, 1, nullptr, nullptr, -1};
  ICorDebugType *owners[2] = {from, to};
  for (ICorDebugType *owner : owners) {
    if (!owner) continue;
    for (int k = 0; k < (explicit_cast ? 2 : 1); k++) {
      char kept[sizeof ctx->err];
      memcpy(kept, ctx->err, sizeof kept);
      int rc = bind_choose(ctx, owner, k ? "op_Explicit" : "op_Implicit", 1, 0, call, to, out);
      memcpy(ctx->err, kept, sizeof kept);
      if (rc > 0) return 1;
    }
  }
  return 0;
}

const MethodRef *ev_bound_method(const EvBound *b) { return &b->cand.m; }

void ev_bound_free(EvBound *b) { kel_free(b); }

// ---------------------------------------------------------------------------
// Building the arguments.

namespace {

// The raw bytes of a primitive or struct value (at most cap); 0 when unreadable.
uint32_t raw_bytes(ICorDebugValue *v, uint8_t *raw, uint32_t cap) {
  auto *gv = static_cast<ICorDebugGenericValue *>(com_qi(v, IID_ICorDebugGenericValue));
  ULONG32 size = 0;
  if (!gv || FAILED(v->GetSize(&size)) || size == 0 || size > cap || FAILED(gv->GetValue(raw))) return 0;
  return size;
}

// The object inside a new box of struct type t: the box (reference) in *box.
ICorDebugValue *new_box(EvalCtx *ctx, ICorDebugType *t, ICorDebugValue **box) {
  Buf err{};
  buf_init(&err);
  *box = nullptr;
  int rc = fe_new_boxed(t, box, &err);
  if (rc != FE_OK || !*box) {
    ev_fail(ctx, err.len ? err.data : "cannot box the value");
    buf_free(&err);
    return nullptr;
  }
  buf_free(&err);
  int is_null = 0;
  ICorDebugValue *inner = deref(*box, &is_null);
  auto *boxed = inner ? static_cast<ICorDebugBoxValue *>(com_qi(inner, IID_ICorDebugBoxValue)) : nullptr;
  ICorDebugObjectValue *obj = nullptr;
  if (!boxed || FAILED(boxed->GetObject(&obj)) || !obj) {
    ev_fail(ctx, "cannot box the value");
    return nullptr;
  }
  com_track(obj);
  return obj;
}

// Writes raw (size bytes) into the struct object obj: into the struct as a
// whole where the runtime allows it, else into its one field (a primitive's
// m_value, an enum's value__).
bool fill_struct(ICorDebugValue *obj, const uint8_t *raw, uint32_t size) {
  auto *gv = static_cast<ICorDebugGenericValue *>(com_qi(obj, IID_ICorDebugGenericValue));
  ULONG32 have = 0;
  if (gv && SUCCEEDED(obj->GetSize(&have)) && have == size && SUCCEEDED(gv->SetValue(const_cast<uint8_t *>(raw))))
    return true;
  for (const char *field : {"m_value", "value__"})
    if (ICorDebugValue *f = field_by_name(obj, field)) {
      auto *fg = static_cast<ICorDebugGenericValue *>(com_qi(f, IID_ICorDebugGenericValue));
      ULONG32 fs = 0;
      if (fg && SUCCEEDED(f->GetSize(&fs)) && fs <= size && SUCCEEDED(fg->SetValue(const_cast<uint8_t *>(raw))))
        return true;
    }
  return false;
}

// A box of type t holding the bytes of value v (a primitive or a struct).
ICorDebugValue *box_of(EvalCtx *ctx, ICorDebugType *t, ICorDebugValue *v) {
  uint8_t raw[64] = {};
  uint32_t size = raw_bytes(v, raw, sizeof raw);
  if (!size || !t) {
    ev_fail(ctx, "cannot box the argument");
    return nullptr;
  }
  ICorDebugValue *box = nullptr;
  ICorDebugValue *obj = new_box(ctx, t, &box);
  if (!obj) return nullptr;
  if (!fill_struct(obj, raw, size)) {
    ev_fail(ctx, "cannot box the argument");
    return nullptr;
  }
  return box;
}

// The value of a parameter left out: its default from the metadata, or the
// type's own default (null, zero, a zeroed struct).
ICorDebugValue *default_value(EvalCtx *ctx, const Cand *c, uint32_t q) {
  int at = c->sig.params[q];
  const EvalValue &fallback = c->params[q].fallback;
  uint32_t elt = c->sig.nodes[at].elt;
  if (node_is_reference(c, at)) {
    if (fallback.kind == EV_STR) return ev_new_string(ctx, fallback);
    ICorDebugValue *v = fe_new_prim(ELEMENT_TYPE_CLASS, nullptr);
    if (!v) ev_fail(ctx, "cannot create a null argument");
    return v;
  }
  if (is_prim(elt)) return ev_new_prim(ctx, elt, fallback.kind == EV_ERR ? ev_int(ELEMENT_TYPE_I4, 0) : fallback);
  ICorDebugType *t = node_type(c, at);
  if (t && is_prim(simple_elt(t)))
    return ev_new_prim(ctx, simple_elt(t), fallback.kind == EV_ERR ? ev_int(ELEMENT_TYPE_I4, 0) : fallback);
  ICorDebugValue *box = nullptr;
  ICorDebugValue *obj = t ? new_box(ctx, t, &box) : nullptr;
  if (!obj) return ev_fail(ctx, "cannot create the default value of the parameter"), nullptr;
  if (fallback.kind == EV_INT || fallback.kind == EV_BOOL) {
    // An enum's default is its underlying number.
    uint8_t raw[8];
    memcpy(raw, &fallback.ival, 8);
    ICorDebugValue *under = field_by_name(obj, "value__");
    ULONG32 size = 0;
    auto *gv = under ? static_cast<ICorDebugGenericValue *>(com_qi(under, IID_ICorDebugGenericValue)) : nullptr;
    if (!gv || FAILED(under->GetSize(&size)) || size > 8 || FAILED(gv->SetValue(raw)))
      return ev_fail(ctx, "cannot create the default value of the parameter"), nullptr;
  }
  return obj;
}

// The value v holds: through references, and out of a box; null when null.
ICorDebugValue *unboxed(ICorDebugValue *v) {
  int is_null = 0;
  ICorDebugValue *d = deref(v, &is_null);
  auto *box = d ? static_cast<ICorDebugBoxValue *>(com_qi(d, IID_ICorDebugBoxValue)) : nullptr;
  if (!box) return d;
  ICorDebugObjectValue *inner = nullptr;
  if (FAILED(box->GetObject(&inner)) || !inner) return nullptr;
  com_track(inner);
  return inner;
}

// A System.Decimal in the target holding decimal scalar v, or null.
ICorDebugValue *new_decimal(EvalCtx *ctx, const EvalValue &v) {
  if (v.kind != EV_DEC) return nullptr;
  ICorDebugValue *box = nullptr;
  ICorDebugValue *obj = new_box(ctx, base_library_type("System.Decimal"), &box);
  if (!obj) return nullptr;
  uint32_t flags = (uint32_t(v.dec.scale) << 16) | (v.dec.neg ? 0x80000000u : 0);
  struct {
    const char *name;
    const void *bits;
    uint32_t size;
  } parts[] = {{"_flags", &flags, 4}, {"_hi32", &v.dec.hi, 4}, {"_lo64", &v.dec.lo, 8}};
  for (const auto &part : parts) {
    ICorDebugValue *f = field_by_name(obj, part.name);
    auto *gv = f ? static_cast<ICorDebugGenericValue *>(com_qi(f, IID_ICorDebugGenericValue)) : nullptr;
    ULONG32 size = 0;
    if (!gv || FAILED(f->GetSize(&size)) || size != part.size || FAILED(gv->SetValue(const_cast<void *>(part.bits)))) {
      ev_fail(ctx, "cannot create the decimal argument");
      return nullptr;
    }
  }
  return obj;
}

// The value passed for argument a converted (conv) to node at of c.
ICorDebugValue *build_arg(EvalCtx *ctx, const Cand *c, int at, const Conv &conv, const EvalValue &a) {
  const Node &n = c->sig.nodes[at];
  if (a.kind == EV_NULL) {
    ICorDebugValue *v = fe_new_prim(ELEMENT_TYPE_CLASS, nullptr);
    if (!v) ev_fail(ctx, "cannot create a null argument");
    return v;
  }
  if (conv.box) {
    // A number or struct for object, an interface, ValueType or Enum: a box of its own type.
    ICorDebugValue *v = a.kind == EV_OBJ ? deref(a.obj, nullptr) : nullptr;
    ICorDebugType *t = arg_type(ctx, a);
    if (!v) {
      if (!is_prim(a.type) || !t) return ev_fail(ctx, "cannot box the argument"), nullptr;
      v = ev_new_prim(ctx, a.type, a);
      if (!v) return nullptr;
    } else if (is_prim(ev_elt(v))) {
      t = ev_prim_type(ev_elt(v));
    }
    return box_of(ctx, t, v);
  }
  if (a.kind == EV_STR) return ev_new_string(ctx, a);
  uint32_t want = n.elt;
  if (want == ELEMENT_TYPE_VAR || want == ELEMENT_TYPE_MVAR) want = simple_elt(node_type(c, at));
  bool to_decimal = node_nt(c, at) == ev_num::DE;
  if (a.kind == EV_OBJ) {
    if (node_is_reference(c, at)) return a.obj;  // the reference itself (checked by arg_conv)
    // A value type is passed as the value itself, of exactly the parameter's
    // type: a number of another type (or one in a box) is made anew.
    ICorDebugValue *v = unboxed(a.obj);
    if (!v) return ev_fail(ctx, "cannot pass the argument"), nullptr;
    if (conv.kind == CONV_IDENTITY && !to_decimal && (!is_prim(want) || ev_elt(v) == want)) return v;
    if (conv.kind == CONV_IDENTITY && to_decimal && ev_elt(v) == ELEMENT_TYPE_VALUETYPE) return v;
    EvalValue s = to_scalar(ctx, a);
    if (s.kind == EV_ERR) return nullptr;
    if (to_decimal) return new_decimal(ctx, ev_convert(ctx, s, EVT_DECIMAL));
    if (is_prim(want)) return ev_new_prim(ctx, want, s);
    return ev_fail(ctx, "cannot pass the argument"), nullptr;
  }
  if (to_decimal) return new_decimal(ctx, ev_convert(ctx, a, EVT_DECIMAL));
  if (is_prim(want)) return ev_new_prim(ctx, want, a);
  ev_fail(ctx, "cannot pass the argument");
  return nullptr;
}

// Stores value v into element k of array arr.
bool store_element(ICorDebugArrayValue *arr, uint32_t k, ICorDebugValue *v) {
  ICorDebugValue *slot = nullptr;
  if (FAILED(arr->GetElementAtPosition(k, &slot)) || !slot) return false;
  com_track(slot);
  if (auto *ref = static_cast<ICorDebugReferenceValue *>(com_qi(slot, IID_ICorDebugReferenceValue))) {
    auto *from = static_cast<ICorDebugReferenceValue *>(com_qi(v, IID_ICorDebugReferenceValue));
    CORDB_ADDRESS address = 0;
    return from && SUCCEEDED(from->GetValue(&address)) && SUCCEEDED(ref->SetValue(address));
  }
  uint8_t raw[64] = {};
  uint32_t size = raw_bytes(v, raw, sizeof raw);
  auto *gv = static_cast<ICorDebugGenericValue *>(com_qi(slot, IID_ICorDebugGenericValue));
  return size && gv && SUCCEEDED(gv->SetValue(raw));
}

// The params array of c built from the arguments that go to it.
ICorDebugValue *build_params(EvalCtx *ctx, const Cand *c, const EvCall &call) {
  uint32_t last = c->m.nparams - 1;
  int elem_node = c->sig.nodes[c->sig.params[last]].args[0];
  ICorDebugType *elem = node_type(c, elem_node);
  if (!elem) return ev_fail(ctx, "cannot build the params array"), nullptr;
  // The elements first: making one may run code, which would end the
  // array's value read before it.
  ICorDebugValue *items[MAX_ARGS];
  uint32_t count = 0;
  for (uint32_t k = 0; k < call.nargs; k++) {
    if (c->param_of[k] != int32_t(last)) continue;
    if (!(items[count++] = build_arg(ctx, c, elem_node, c->conv[k], call.args[k]))) return nullptr;
  }
  Buf err{};
  buf_init(&err);
  ICorDebugValue *array = nullptr;
  int rc = fe_new_array(elem, count, &array, &err);
  if (rc != FE_OK || !array) {
    ev_fail(ctx, err.len ? err.data : "cannot build the params array");
    buf_free(&err);
    return nullptr;
  }
  buf_free(&err);
  int is_null = 0;
  ICorDebugValue *d = deref(array, &is_null);
  auto *arr = d ? static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue)) : nullptr;
  if (!arr) return ev_fail(ctx, "cannot build the params array"), nullptr;
  for (uint32_t k = 0; k < count; k++)
    if (!store_element(arr, k, items[k])) return ev_fail(ctx, "cannot fill the params array"), nullptr;
  return array;
}

}  // namespace

int ev_bound_values(EvalCtx *ctx, const EvBound *b, const EvCall &call, ICorDebugValue **values) {
  const Cand *c = &b->cand;
  uint32_t np = c->m.nparams;
  for (uint32_t q = 0; q < np; q++) values[q] = nullptr;
  if (c->expanded) {
    values[np - 1] = build_params(ctx, c, call);
    if (!values[np - 1]) return 0;
  }
  for (uint32_t k = 0; k < call.nargs; k++) {
    uint32_t q = uint32_t(c->param_of[k]);
    if (c->expanded && q == np - 1) continue;
    values[q] = build_arg(ctx, c, c->node_of[k], c->conv[k], call.args[k]);
    if (!values[q]) return 0;
  }
  for (uint32_t q = 0; q < np; q++)
    if (!values[q] && !(values[q] = default_value(ctx, c, q))) return 0;
  return 1;
}

int ev_bound_types(const EvBound *b, ICorDebugType **types, int cap) {
  const Cand *c = &b->cand;
  int n = 0;
  for (int k = 0; k < c->nowner && n < cap; k++) types[n++] = c->owner_args[k];
  for (uint32_t g = 0; g < c->m.ngeneric && g < MAX_GENERIC && n < cap; g++) types[n++] = c->method_args[g];
  return n;
}

// ---------------------------------------------------------------------------
// The form of a call as written, kept for the binder while the call runs.

namespace {
thread_local EvCallForm *g_forms;
}

void ev_form_push(EvCallForm *f) {
  f->prev = g_forms;
  g_forms = f;
}

void ev_form_pop(EvCallForm *f) {
  if (g_forms == f) g_forms = f->prev;
}

EvCall ev_call_of(const EvalValue *args, uint32_t nargs) {
  for (EvCallForm *f = g_forms; f; f = f->prev)
    if (f->call.args == args && f->call.nargs == nargs) return f->call;
  return EvCall{args, nargs, nullptr, nullptr, -1};
}

ICorDebugType *ev_runtime_type_named(const char *name) {
  EvalValue t = ev_type_by_name(name);
  if (t.kind != EV_TYPE) return nullptr;
  if (t.cls.module) return class_type(t.cls.module, t.cls.type_row);
  if (t.type == EVT_STRING) return base_library_type("System.String");
  if (t.type == EVT_DECIMAL) return base_library_type("System.Decimal");
  if (t.type == ELEMENT_TYPE_OBJECT) return base_library_type("System.Object");
  return ev_prim_type(t.type);
}

bool ev_same_type(ICorDebugType *a, ICorDebugType *b) { return same_type(a, b); }

ICorDebugType *ev_bound_type(const EvBound *b, int k) {
  const Cand *c = &b->cand;
  if (k < 0) return c->sig.nodes[0].elt == ELEMENT_TYPE_VOID ? nullptr : node_type(c, 0);
  return uint32_t(k) < c->m.nparams ? node_type(c, c->sig.params[k]) : nullptr;
}
