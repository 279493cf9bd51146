// signature.cpp - method signatures read in full from the metadata (each
// parameter's type as a tree, the Param rows' names, defaults and params
// arrays), and the runtime types they stand for in a call: type
// parameters as bound, classes of the registered modules, the generic
// interfaces a runtime type implements.
#include <cstdio>
#include <cstring>

#include "eval/bind_internal.h"
#include "inspect/inspect.h"

namespace evb {

// Consumes one type from the blob and returns its node's index, or -1 on failure, after which s
// may hold half a tree. *p moves past what was read, so calls in sequence read consecutive types.
// For List<int>[] the array takes node 0, the generic instance node 1 and the int node 2, each
// parent keeping its children's indexes in args.
int read_node(Sig *s, const uint8_t **p, const uint8_t *end, int level) {
  int ok = 1;
  // Checked on entry to each level, so nested input can exhaust neither the stack nor the nodes
  // array, and the byte read next is inside the blob.
  if (level > 16 || *p >= end || s->count >= MAX_NODES) return -1;
  uint32_t elt = *(*p)++;
  if (elt == ELEMENT_TYPE_CMOD_REQD || elt == ELEMENT_TYPE_CMOD_OPT) {
    // The modifier's type token has to be consumed to reach the type behind it. Modifiers and
    // pinned marks take no node, so the tree holds only the type itself.
    cuint_in(p, end, &ok);
    return ok ? read_node(s, p, end, level + 1) : -1;
  }
  if (elt == ELEMENT_TYPE_PINNED) return read_node(s, p, end, level + 1);
  // The slot is taken before the children are read, which gives a parent a lower index than its
  // children. Its contents are stored only at the end, once the whole node has proved readable.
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
      // For a generic instance index holds the CLASS or VALUETYPE byte, not a parameter number.
      // node_type and node_is_reference rely on this.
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
      // Rank, sizes and lower bounds are not kept in the node, but they must be consumed or the
      // next parameter would be read from the middle of this one. The ok tests end the loops at
      // the first failed read, whatever count the blob claims.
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
  // With this bit set another count comes before the parameter count. Its value is not needed, but
  // left unread it would be taken for the number of parameters.
  if (conv & 0x10) cuint_in(&p, end, &ok);
  uint32_t n = cuint_in(&p, end, &ok);
  if (!ok || n > MAX_SIG_PARAMS) return 0;
  s->count = 0;
  // The return type is read first because the parameters follow it in the blob. It becomes node 0,
  // so for int M(string) params[0] is 1.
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
  // The low two bits choose the table and the rest is the row: 13 is binary 1101, so tag 1
  // (TypeRef) and row 3.
  uint32_t row = coded >> 2;
  if ((coded & 3) == 0) {
    *name = md_str(md, md_get(md, MD_TYPEDEF, row, TYPEDEF_NAME));
    *ns = md_str(md, md_get(md, MD_TYPEDEF, row, TYPEDEF_NAMESPACE));
  } else if ((coded & 3) == 1) {
    *name = md_str(md, md_get(md, MD_TYPEREF, row, TYPEREF_NAME));
    *ns = md_str(md, md_get(md, MD_TYPEREF, row, TYPEREF_NAMESPACE));
  }
}

// Compares by name only, so a TypeRef in one module matches the TypeDef of another without being
// resolved.
bool token_is(const MdFile *md, uint32_t coded, const char *ns, const char *name) {
  const char *tns, *tname;
  token_name(md, coded, &tns, &tname);
  return !strcmp(tns, ns) && !strcmp(tname, name);
}

// ---------------------------------------------------------------------------
// Parameters: names, defaults and params arrays, from the Param rows.

// Whether the parameter carries [ParamArray] (a params parameter).
bool has_param_array(const MdFile *md, uint32_t param_row) {
  return md_has_attribute(md, (param_row << 5) | HCA_PARAM, "System", "ParamArrayAttribute");
}

// The Constant row's value of a parameter as an evaluator value, or EV_ERR.
EvalValue constant_of(EvalCtx *ctx, const MdFile *md, uint32_t param_row) {
  // The parent column is a coded index, so the row is shifted to make room for the table tag;
  // comparing whole values keeps constants of fields and properties out.
  uint32_t parent = (param_row << 2) | HAS_CONSTANT_PARAM;
  uint32_t rows = md->tables[MD_CONSTANT].rows;
  for (uint32_t r = 1; r <= rows; r++) {
    if (md_get(md, MD_CONSTANT, r, CONSTANT_PARENT) != parent) continue;
    uint32_t type = md_get(md, MD_CONSTANT, r, CONSTANT_TYPE);
    uint32_t len = 0;
    const uint8_t *p = md_blob(md, md_get(md, MD_CONSTANT, r, CONSTANT_VALUE), &len);
    uint64_t bits = 0;
    if (type == ELEMENT_TYPE_STRING) {
      // A string constant without blob data is given as null.
      if (!p) return ev_null();
      Buf *units = ev_text(ctx);
      if (!units) return EvalValue{};
      // The text is stored as little-endian UTF-16, so bytes 41 00 give unit 0x0041. The k + 1
      // test drops an odd last byte instead of reading past the blob.
      for (uint32_t k = 0; k + 1 < len; k += 2) ev_put_unit(units, uint32_t(p[k] | (p[k + 1] << 8)));
      return ev_units(units);
    }
    // Metadata uses CLASS as the constant type for a null reference, the only default it can
    // record for reference types other than string.
    if (type == ELEMENT_TYPE_CLASS) return ev_null();
    if (!p || len > 8) return EvalValue{};
    // Bytes are assembled lowest first whatever the host's byte order: 2C 01 00 00 becomes 0x12C,
    // which is 300. The length test above keeps the shift below 64.
    for (uint32_t k = 0; k < len; k++) bits |= uint64_t(p[k]) << (8 * k);
    switch (type) {
      case ELEMENT_TYPE_BOOLEAN: return ev_with_flags(ev_bool(bits != 0), EVF_CONST);
      case ELEMENT_TYPE_R4: {
        float f;
        uint32_t b32 = uint32_t(bits);
        // The bits are copied, not converted: they are already the float's representation. R4
        // takes the low four bytes, R8 all eight.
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
  // A parameter need not have a Param row, so each entry starts as unnamed, required and not
  // params; the rows below only fill in what they find.
  for (uint32_t k = 0; k < m->nparams && k < MAX_SIG_PARAMS; k++) out[k] = ParamInfo{"", 0, 0, EvalValue{}};
  uint32_t first = md_get(md, MD_METHODDEF, m->row, METHOD_PARAMLIST);
  uint32_t rows = md->tables[MD_PARAM].rows;
  // A method's Param rows run up to the first row of the next method, and the last method's to the
  // end of the table. With lists starting at 4 and 7, this method owns rows 4, 5 and 6.
  uint32_t end = m->row < md->tables[MD_METHODDEF].rows ? md_get(md, MD_METHODDEF, m->row + 1, METHOD_PARAMLIST)
                                                        : rows + 1;
  if (end > rows + 1) end = rows + 1;
  // The r >= 1 test makes a list start of 0 an empty range, as metadata rows count from 1.
  for (uint32_t r = first; r >= 1 && r < end; r++) {
    uint32_t seq = md_get(md, MD_PARAM, r, PARAM_SEQUENCE);
    // Sequence 0 describes the return value and parameters count from 1, so sequence 1 fills
    // out[0]. The upper limits keep the write inside out.
    if (seq == 0 || seq > m->nparams || seq > MAX_SIG_PARAMS) continue;
    ParamInfo &p = out[seq - 1];
    uint32_t flags = md_get(md, MD_PARAM, r, PARAM_FLAGS);
    p.name = md_str(md, md_get(md, MD_PARAM, r, PARAM_NAME));
    if (flags & PARAM_HAS_DEFAULT) {
      p.fallback = constant_of(ctx, md, r);
      // A default that constant_of cannot turn into a value leaves the parameter required, so a
      // call never gets an error value as its argument from here.
      p.optional = p.fallback.kind != EV_ERR;
    } else if (flags & PARAM_OPTIONAL) {
      // fallback stays an empty value here, which tells this case apart from a default that was
      // read.
      p.optional = 1;  // [Optional]: the type's default
    }
    // Only the last parameter can be a params array, so the attribute lookup is made for that one
    // alone.
    if (seq == m->nparams) p.is_params = has_param_array(md, r);
  }
  return 1;
}

// The name of generic parameter number of the method (is_method) or type row.
const char *generic_param_name(const MdFile *md, uint32_t owner_row, int is_method, uint32_t number) {
  // The owner is a coded index with one tag bit, 1 for a method: method row 5 gives 11, type row 5
  // gives 10.
  uint32_t owner = (owner_row << 1) | (is_method ? 1 : 0);
  uint32_t rows = md->tables[MD_GENERICPARAM_TABLE].rows;
  for (uint32_t r = 1; r <= rows; r++)
    if (md_get(md, MD_GENERICPARAM_TABLE, r, GENERICPARAM_OWNER) == owner &&
        md_get(md, MD_GENERICPARAM_TABLE, r, GENERICPARAM_NUMBER) == number)
      return md_str(md, md_get(md, MD_GENERICPARAM_TABLE, r, GENERICPARAM_NAME));
  // Parameter names only serve display, so a missing row yields a placeholder instead of a
  // failure.
  return "T";
}

// A signature type in C#'s words ("int", "string[]", "IEnumerable<T>").
void node_text(const MethodRef *m, const Sig *s, int at, Buf *b, int level) {
  const Node &n = s->nodes[at];
  const MdFile *md = &m->module->pe;
  if (level > 8) return;
  // Types with a C# keyword are settled first; the switch handles object itself and the types
  // built from others.
  if (const char *kw = ev_keyword(n.elt)) {
    buf_cat(b, kw);
    return;
  }
  switch (n.elt) {
    case ELEMENT_TYPE_OBJECT: buf_cat(b, "object"); return;
    case ELEMENT_TYPE_VAR:
      // A VAR belongs to the class that declares the method, so its row is looked up from the
      // method's; an MVAR below uses the method's own row.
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
      if (n.elt == ELEMENT_TYPE_GENERICINST && n.nargs == 1 && !strcmp(ns, "System") && !strcmp(name, "Nullable`1")) {
        node_text(m, s, n.args[0], b, level + 1);  // int? as C# writes it
        buf_cat(b, "?");
        return;
      }
      const char *tick = strchr(name, '`');
      // Metadata names carry the number of type parameters after a backtick, which is cut here:
      // Dictionary`2 with string and int is written Dictionary<string, int>.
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

ICorDebugType *base_library_type(const char *full) {
  TypeLoc loc{};
  // Null when no type of that name is found. spec_arg also passes names from outside the base
  // library, so the lookup must not be narrowed to it.
  return mod_find_type(full, nullptr, &loc) ? class_type(loc.module, loc.type_row) : nullptr;
}

// The runtime type of a class of a runtime type, or 0.
int class_of_type(ICorDebugType *t, ClassInfo *ci) {
  ICorDebugClass *c = nullptr;
  if (!t || FAILED(t->GetClass(&c)) || !c) return 0;
  // GetClass returns a counted reference, which is handed to com_track; callers of class_of_type
  // have nothing to release.
  com_track(c);
  return class_info(c, ci);
}

uint32_t type_elt(ICorDebugType *t) {
  // END is the answer for a null type or a failed call. Callers such as node_is_reference pass an
  // unbound parameter's null straight through and depend on it.
  CorElementType e = ELEMENT_TYPE_END;
  if (t) t->GetType(&e);
  return uint32_t(e);
}

ICorDebugType *array_element(ICorDebugType *t) {
  ICorDebugType *e = nullptr;
  // The debugging interface exposes an array's element type as its first type parameter.
  if (!t || FAILED(t->GetFirstTypeParameter(&e)) || !e) return nullptr;
  com_track(e);
  return e;
}

bool same_type(ICorDebugType *a, ICorDebugType *b, int level) {
  // Unknown types are never equal, not even two nulls, and nesting beyond the limit counts as
  // different.
  if (!a || !b || level > 8) return false;
  if (a == b) return true;
  // A type argument read from a constructed type says STRING where the
  // base library's class for a string argument says CLASS System.String.
  uint32_t ea = simple_elt(a), eb = simple_elt(b);
  if (ea != eb) return false;
  // For these the element type is the whole identity, so two representations of int compare equal
  // without a look at their classes.
  if (is_prim(ea) || ea == ELEMENT_TYPE_STRING || ea == ELEMENT_TYPE_OBJECT) return true;
  if (ea == ELEMENT_TYPE_SZARRAY) return same_type(array_element(a), array_element(b), level + 1);
  ClassInfo ca, cb;
  if (!class_of_type(a, &ca) || !class_of_type(b, &cb)) return false;
  // A row number identifies a class only within its module, so both are compared. List<int> and
  // List<string> pass this test and are told apart by their arguments below.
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
  // Anything outside namespace System keeps the element type it came with, and so does a System
  // class missing from the table: Decimal remains a VALUETYPE.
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

// The class a TypeDefOrRef coded index of module's metadata md names: its
// own TypeDef, or the type a TypeRef names wherever it is loaded.
static bool class_of_token(const MdFile *md, Module *module, uint32_t coded, TypeLoc *out) {
  // A TypeDef token belongs to this same module and needs no search by name.
  if ((coded & 3) == 0) {
    *out = TypeLoc{module, coded >> 2};
    return true;
  }
  const char *ns, *name;
  token_name(md, coded, &ns, &name);
  char full[256];
  // The dot is written only when there is a namespace, to match the full names mod_find_type
  // takes.
  snprintf(full, sizeof full, "%s%s%s", ns, ns[0] ? "." : "", name);
  return mod_find_type(full, nullptr, out);
}

// Generic class loc instantiated with args (kind: CLASS or VALUETYPE), tracked.
static ICorDebugType *generic_instance(const TypeLoc &loc, uint32_t kind, ICorDebugType **args, int nargs) {
  if (!loc.module || !loc.module->com) return nullptr;
  ICorDebugClass *cls = nullptr;
  // A TypeDef token is the table number in the top byte with the row below it: row 5 is
  // 0x02000005.
  if (FAILED(loc.module->com->GetClassFromToken(0x02000000u | loc.type_row, &cls)) || !cls) return nullptr;
  com_track(cls);
  // Instantiating a generic class is a method of ICorDebugClass2, so the class is asked for that
  // interface first; without it the result is null.
  auto *c2 = static_cast<ICorDebugClass2 *>(com_qi(cls, IID_ICorDebugClass2));
  ICorDebugType *t = nullptr;
  if (!c2 || FAILED(c2->GetParameterizedType(CorElementType(kind), ULONG32(nargs), args, &t)) || !t) return nullptr;
  com_track(t);
  return t;
}

// The runtime type signature node at of c stands for, where it can be named
// without the target (a primitive, string, object, a type parameter bound,
// a class of the registered modules); null otherwise.
ICorDebugType *node_type(const Cand *c, int at, int level) {
  // Gives null for arrays, pointers and by-ref types, which land in the default case. Callers must
  // take null as "cannot be named here", not as proof that the type is bad.
  const Node &n = c->sig.nodes[at];
  if (level > 8) return nullptr;
  if (is_prim(n.elt)) {
    static const char *const NAMES[] = {"System.Boolean", "System.Char",   "System.SByte", "System.Byte",
                                        "System.Int16",   "System.UInt16", "System.Int32", "System.UInt32",
                                        "System.Int64",   "System.UInt64", "System.Single", "System.Double"};
    // NAMES follows the order of the element type values, so the offset from BOOLEAN is the index:
    // I4 is 8 and BOOLEAN 2, giving entry 6, System.Int32. Entries cannot be reordered.
    if (n.elt >= ELEMENT_TYPE_BOOLEAN && n.elt <= ELEMENT_TYPE_R8) return base_library_type(NAMES[n.elt - ELEMENT_TYPE_BOOLEAN]);
    return base_library_type(n.elt == ELEMENT_TYPE_I ? "System.IntPtr" : "System.UIntPtr");
  }
  switch (n.elt) {
    case ELEMENT_TYPE_STRING: return base_library_type("System.String");
    case ELEMENT_TYPE_OBJECT: return base_library_type("System.Object");
    // An index beyond the bound arguments yields null instead of a read past the array.
    case ELEMENT_TYPE_VAR: return n.index < uint32_t(c->nowner) ? c->owner_args[n.index] : nullptr;
    case ELEMENT_TYPE_MVAR: return n.index < c->m.ngeneric && n.index < MAX_GENERIC ? c->method_args[n.index] : nullptr;
    case ELEMENT_TYPE_CLASS:
    case ELEMENT_TYPE_VALUETYPE:
    case ELEMENT_TYPE_GENERICINST: {
      TypeLoc loc{};
      if (!class_of_token(&c->m.module->pe, c->m.module, n.token, &loc)) return nullptr;
      if (n.elt != ELEMENT_TYPE_GENERICINST) return class_type(loc.module, loc.type_row);
      ICorDebugType *args[MAX_NODE_ARGS];
      // One argument that cannot be named makes the whole instance null, so IEnumerable<T[]> has
      // no type here even when T is bound.
      for (int k = 0; k < n.nargs; k++)
        if (!(args[k] = node_type(c, n.args[k], level + 1))) return nullptr;
      // n.index is the CLASS or VALUETYPE byte that read_node stored, which is the kind the
      // runtime asks for.
      return generic_instance(loc, n.index, args, n.nargs);
    }
    default: return nullptr;
  }
}

// Whether runtime type t is the type node at of c (type parameters as bound).
bool node_is(const Cand *c, int at, ICorDebugType *t, int level) {
  const Node &n = c->sig.nodes[at];
  // This is an exact match: base classes and interfaces do not count, find_instance covers those.
  // A null type matches nothing.
  if (!t || level > 8) return false;
  uint32_t te = simple_elt(t);
  if (is_prim(n.elt) || n.elt == ELEMENT_TYPE_STRING || n.elt == ELEMENT_TYPE_OBJECT) return te == n.elt;
  switch (n.elt) {
    case ELEMENT_TYPE_VAR:
    // An unbound parameter has a null node_type, which same_type rejects, so it matches no type.
    case ELEMENT_TYPE_MVAR: return same_type(node_type(c, at), t);
    case ELEMENT_TYPE_SZARRAY: return te == ELEMENT_TYPE_SZARRAY && node_is(c, n.args[0], array_element(t), level + 1);
    case ELEMENT_TYPE_CLASS:
    case ELEMENT_TYPE_VALUETYPE:
    case ELEMENT_TYPE_GENERICINST: {
      ClassInfo ci;
      // The class is matched by namespace and name, with no need to find the token's module. The
      // backtick in a generic name is part of the comparison.
      if (!class_of_type(t, &ci) || !token_is(&c->m.module->pe, n.token, ci_ns(&ci), ci_name(&ci))) return false;
      ICorDebugType *args[MAX_NODE_ARGS];
      int count = type_args(t, args, MAX_NODE_ARGS);
      // A plain class node has no arguments, so a runtime type that carries some is another type.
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
                        ICorDebugType **level_args, int nlevel, int level) {
  int ok = 1;
  if (*p >= end || level > 8) return nullptr;
  uint32_t elt = *(*p)++;
  if (elt == ELEMENT_TYPE_VAR) {
    // The number selects among the arguments of the class that lists the interface. For
    // Dictionary<string, int>, parameter 1 is int.
    uint32_t k = cuint_in(p, end, &ok);
    return ok && k < uint32_t(nlevel) ? level_args[k] : nullptr;
  }
  if (elt == ELEMENT_TYPE_GENERICINST) {
    // IEnumerable<KeyValuePair<TKey, TValue>> of a dictionary.
    if (*p >= end) return nullptr;
    uint32_t kind = *(*p)++;
    uint32_t coded = cuint_in(p, end, &ok);
    uint32_t count = cuint_in(p, end, &ok);
    if (!ok || count > MAX_NODE_ARGS || (kind != ELEMENT_TYPE_CLASS && kind != ELEMENT_TYPE_VALUETYPE)) return nullptr;
    ICorDebugType *args[MAX_NODE_ARGS];
    // The arguments lie one after another in the blob and each call moves *p past its own, so they
    // must be read in this order. With string and int bound, KeyValuePair<TKey, TValue> comes out
    // as KeyValuePair<string, int>.
    for (uint32_t k = 0; k < count; k++)
      if (!(args[k] = spec_arg(md, module, p, end, level_args, nlevel, level + 1))) return nullptr;
    TypeLoc loc{};
    return class_of_token(md, module, coded, &loc) ? generic_instance(loc, kind, args, int(count)) : nullptr;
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
  // What is left is a type coded in a single byte. node_type needs just the element type for
  // these, so a candidate with one node is enough; arrays and other forms give null.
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
    // These interfaces are answered here from the element type and not looked for in metadata:
    // int[] asked for IEnumerable`1 gives args {int} at distance 1.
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
    // All other names are searched from System.Array, and the added 2 accounts for the step from
    // the array up to it: System.Array itself is at 0 + 2.
    int rc = find_instance(array, ns, name, distance, args, nargs);
    *distance += 2;
    return rc;
  }
  int level = 0;
  return each_class(t, [&](ICorDebugType *type, ClassInfo *ci) {
    // Counts the classes visited, so it is the depth as long as each_class goes from the type
    // itself towards its base. The class itself is 0, its base 2 and an interface listed by that
    // base 3.
    int here = level++;
    ICorDebugType *own[MAX_NODE_ARGS];
    // The arguments are read per class, because the parameter numbers in an interface's TypeSpec
    // refer to the class that lists it, not to the type the search began with.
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
      // Tag 2 is a TypeSpec, used for constructed generic interfaces. Other tags name the
      // interface directly, so there are no type arguments to report.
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
      // A generic instance is coded as its marker, the CLASS or VALUETYPE byte, the generic type's
      // token, the argument count and the arguments. Specs of another form are passed over.
      if (!p || len < 3 || p[0] != ELEMENT_TYPE_GENERICINST) continue;
      // Steps over the marker and the kind byte to reach the token.
      p += 2;
      uint32_t generic = cuint_in(&p, end, &ok);
      if (!ok || !token_is(md, generic, ns, name)) continue;
      uint32_t count = cuint_in(&p, end, &ok);
      if (!ok || count > MAX_NODE_ARGS) continue;
      bool all = true;
      // A row whose arguments cannot all be resolved is skipped, but it may already have written
      // to args. Callers can use args only after a result of 1.
      for (uint32_t k = 0; k < count && all; k++)
        all = (args[k] = spec_arg(md, ci->module, &p, end, own, nown, 0)) != nullptr;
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
    // A null reference has no runtime type to learn from, so inference has to rely on the other
    // arguments.
    if (!d) return nullptr;
    uint32_t e = ev_elt(d);
    // Primitive values take their type from the element type alone; the rest are asked for their
    // exact type, which includes type arguments.
    if (is_prim(e)) return ev_prim_type(e);
    return exact_type(d);
  }
  if (a.kind == EV_STR) return base_library_type("System.String");
  if (a.kind == EV_DEC) return base_library_type("System.Decimal");
  if ((a.kind == EV_INT || a.kind == EV_DBL || a.kind == EV_BOOL)) {
    // A number with a class attached is typed by that class, not by the primitive it is stored as.
    if (a.cls.module) return class_type(a.cls.module, a.cls.type_row);
    return ev_prim_type(a.type);
  }
  (void)ctx;
  return nullptr;
}

// Binds the method's type parameters that node at mentions by matching it
// with runtime type t; false on a conflict with what is bound already.
bool infer(Cand *c, int at, ICorDebugType *t, int level) {
  const Node &n = c->sig.nodes[at];
  // An argument without a type, such as null, binds nothing and is no conflict. Bindings made
  // before a false result stay in method_args.
  if (!t || level > 8) return true;
  if (n.elt == ELEMENT_TYPE_MVAR) {
    if (n.index >= MAX_GENERIC) return false;
    ICorDebugType *&slot = c->method_args[n.index];
    // The first argument fixes the parameter and later ones must agree exactly: for M<T>(T a, T b)
    // with an int and a string, T becomes int and the string is a conflict. An int and a long
    // conflict too, as nothing is widened here.
    if (!slot) {
      slot = t;
      return true;
    }
    return same_type(slot, t);
  }
  if (n.elt == ELEMENT_TYPE_SZARRAY) {
    // A mismatch of shape is reported as true: only contradictory bindings count as failure here,
    // not whether the argument fits the parameter.
    if (simple_elt(t) != ELEMENT_TYPE_SZARRAY) return true;
    return infer(c, n.args[0], array_element(t), level + 1);
  }
  if (n.elt == ELEMENT_TYPE_GENERICINST) {
    const char *ns, *name;
    token_name(&c->m.module->pe, n.token, &ns, &name);
    ICorDebugType *args[MAX_NODE_ARGS];
    int count = 0, distance = 0;
    // Searching the hierarchy lets an argument match through a base class or interface: a
    // List<int> given for IEnumerable<T> yields args {int}, which binds T to int.
    if (!find_instance(t, ns, name, &distance, args, &count) || count != n.nargs) return true;
    for (int k = 0; k < count; k++)
      if (!infer(c, n.args[k], args[k], level + 1)) return false;
  }
  return true;
}

// The numeric type a signature node is, or NT_NONE.
ev_num::Nt node_nt(const Cand *c, int at) {
  const Node &n = c->sig.nodes[at];
  // Decimal has no element type of its own, so it is recognised by name before nt_of is asked.
  if (n.elt == ELEMENT_TYPE_VALUETYPE && token_is(&c->m.module->pe, n.token, "System", "Decimal")) return ev_num::DE;
  if (n.elt == ELEMENT_TYPE_VAR || n.elt == ELEMENT_TYPE_MVAR) {
    // A type parameter counts as the numeric type it is bound to, so the answer can change once
    // infer has run.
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
    // The kind byte decides: List<int> is a reference type, while KeyValuePair or Nullable
    // instances are not.
    case ELEMENT_TYPE_GENERICINST: return n.index == ELEMENT_TYPE_CLASS;
    case ELEMENT_TYPE_VAR:
    case ELEMENT_TYPE_MVAR: {
      // An unbound parameter gives END here, so it is not treated as a reference type.
      uint32_t e = simple_elt(node_type(c, at));
      return e == ELEMENT_TYPE_CLASS || e == ELEMENT_TYPE_STRING || e == ELEMENT_TYPE_OBJECT ||
             e == ELEMENT_TYPE_SZARRAY || e == ELEMENT_TYPE_GENERICINST;
    }
    default: return false;
  }
}

}  // namespace evb

namespace evb {

// Looks at the node as written: int? qualifies, but a parameter T bound to int? does not, because
// its node is an MVAR.
bool is_nullable_node(const Cand *c, int at) {
  const Node &n = c->sig.nodes[at];
  return n.elt == ELEMENT_TYPE_GENERICINST && n.nargs == 1 && token_is(&c->m.module->pe, n.token, "System", "Nullable`1");
}

}  // namespace evb

// Opens the file-local generic_instance to callers outside; the type returned is tracked, or null
// on failure.
ICorDebugType *ev_generic_instance(const TypeLoc &loc, uint32_t kind, ICorDebugType **args, int nargs) {
  return evb::generic_instance(loc, kind, args, nargs);
}

int ev_is_instance_of_type(ICorDebugValue *obj, ICorDebugType *rt) {
  ClassInfo want;
  if (!obj || !rt || !evb::class_of_type(rt, &want)) return 0;
  ICorDebugType *own[evb::MAX_NODE_ARGS], *found[evb::MAX_NODE_ARGS];
  int nown = type_args(rt, own, evb::MAX_NODE_ARGS), nfound = 0, distance = 0;
  // The class is searched by name through the object's bases and interfaces, and found receives
  // the arguments it has there.
  if (!evb::find_instance(exact_type(obj), ci_ns(&want), ci_name(&want), &distance, found, &nfound) || nfound != nown)
    return 0;
  // Arguments must be identical, with no variance: a List<string> is an instance of
  // IEnumerable<string> but not of IEnumerable<object>.
  for (int k = 0; k < nown; k++)
    if (!evb::same_type(own[k], found[k])) return 0;
  return 1;
}

ICorDebugType *ev_arg_type(EvalCtx *ctx, const EvalValue &a) { return evb::arg_type(ctx, a); }

int ev_same_runtime_type(ICorDebugType *a, ICorDebugType *b) { return evb::same_type(a, b); }

uint32_t simple_elt_of(ICorDebugType *t) { return evb::simple_elt(t); }

int ev_class_of_type(ICorDebugType *t, ClassInfo *ci) { return evb::class_of_type(t, ci); }
