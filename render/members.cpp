// members.cpp - the methods of a runtime type found by name in the
// metadata of each class of its hierarchy, their signatures, and the
// runtime function and type arguments a call needs.
#include "render/render.h"

#include <cstring>

namespace {

// MethodDef columns (numbered from 0 in schema order).
constexpr uint32_t METHOD_FLAGS = 2, METHOD_NAME = 3, METHOD_SIG = 4;

constexpr uint32_t SIG_GENERIC = 0x10, SIG_HASTHIS = 0x20;
constexpr int MAX_TYPE_NESTING = 32;

// Reads one type of a signature at *p into t (its outer shape only) and
// moves past all of it; 0 on a malformed blob.
int read_type(const uint8_t **p, const uint8_t *end, SigType *t, int level) {
  int ok = 1;
  if (level > MAX_TYPE_NESTING || *p >= end) return 0;
  uint32_t elt = *(*p)++;
  std::memset(t, 0, sizeof *t);
  t->elt = elt;
  SigType inner;
  switch (elt) {
    case ELEMENT_TYPE_CMOD_REQD:
    case ELEMENT_TYPE_CMOD_OPT:
      cuint_in(p, end, &ok);
      return ok && read_type(p, end, t, level + 1);
    case ELEMENT_TYPE_PINNED:
      return read_type(p, end, t, level + 1);
    case ELEMENT_TYPE_CLASS:
    case ELEMENT_TYPE_VALUETYPE:
      t->token = cuint_in(p, end, &ok);
      return ok;
    case ELEMENT_TYPE_VAR:
    case ELEMENT_TYPE_MVAR:
      t->index = cuint_in(p, end, &ok);
      return ok;
    case ELEMENT_TYPE_SZARRAY:
    case ELEMENT_TYPE_PTR:
    case ELEMENT_TYPE_BYREF:
      return read_type(p, end, &inner, level + 1);
    case ELEMENT_TYPE_GENERICINST: {
      if (!read_type(p, end, &inner, level + 1)) return 0;
      t->token = inner.token;
      t->index = inner.elt;  // CLASS or VALUETYPE
      uint32_t n = cuint_in(p, end, &ok);
      for (uint32_t k = 0; ok && k < n; k++)
        if (!read_type(p, end, &inner, level + 1)) return 0;
      return ok;
    }
    case ELEMENT_TYPE_ARRAY: {
      if (!read_type(p, end, &inner, level + 1)) return 0;
      cuint_in(p, end, &ok);  // rank
      uint32_t sizes = cuint_in(p, end, &ok);
      for (uint32_t k = 0; ok && k < sizes; k++) cuint_in(p, end, &ok);
      uint32_t bounds = cuint_in(p, end, &ok);
      for (uint32_t k = 0; ok && k < bounds; k++) csint_in(p, end, &ok);
      return ok;
    }
    case ELEMENT_TYPE_FNPTR: {
      if (*p >= end) return 0;
      uint8_t conv = *(*p)++;
      if (conv & SIG_GENERIC) cuint_in(p, end, &ok);
      uint32_t n = cuint_in(p, end, &ok);
      for (uint32_t k = 0; ok && k <= n; k++)
        if (!read_type(p, end, &inner, level + 1)) return 0;
      return ok;
    }
    default:
      return elt < ELEMENT_TYPE_MAX;
  }
}

// The class's MethodDef rows named name, visited in row order.
// Whether a method called declared answers to name: the same name, or an
// explicit interface implementation of it ("System.Collections.IEnumerable.GetEnumerator").
bool method_named(const char *declared, const char *name) {
  if (!std::strcmp(declared, name)) return true;
  const char *dot = std::strrchr(declared, '.');
  return dot && dot != declared && name[0] != '.' && !std::strcmp(dot + 1, name);
}

int visit_class(ICorDebugType *t, ClassInfo *ci, const char *name, MethodVisitor f, void *state) {
  const MdFile *md = &ci->module->pe;
  uint32_t end = 0;
  for (uint32_t row = md_method_range(md, ci->type_row, &end); row >= 1 && row < end; row++) {
    if (!method_named(md_str(md, md_get(md, MD_METHODDEF, row, METHOD_NAME)), name)) continue;
    MethodRef m{};
    m.module = ci->module;
    m.row = row;
    m.owner = t;
    m.cls = ci->cls;
    m.flags = md_get(md, MD_METHODDEF, row, METHOD_FLAGS);
    if (!method_sig(&m)) continue;
    int rc = f(state, &m);
    if (rc) return rc;
  }
  return 0;
}

}  // namespace

int method_sig(MethodRef *m) {
  const MdFile *md = &m->module->pe;
  uint32_t len = 0;
  const uint8_t *p = md_blob(md, md_get(md, MD_METHODDEF, m->row, METHOD_SIG), &len);
  if (!p || len == 0) return 0;
  const uint8_t *end = p + len;
  int ok = 1;
  uint8_t conv = *p++;
  m->has_this = (conv & SIG_HASTHIS) != 0;
  m->ngeneric = (conv & SIG_GENERIC) ? cuint_in(&p, end, &ok) : 0;
  uint32_t n = cuint_in(&p, end, &ok);
  if (!ok || !read_type(&p, end, &m->ret, 0)) return 0;
  m->nparams = n;
  for (uint32_t k = 0; k < n; k++) {
    SigType t;
    if (!read_type(&p, end, &t, 0)) return 0;
    if (k < MAX_SIG_PARAMS) m->params[k] = t;
  }
  return 1;
}

const char *method_name(const MethodRef *m) {
  const MdFile *md = &m->module->pe;
  return md_str(md, md_get(md, MD_METHODDEF, m->row, METHOD_NAME));
}

namespace {

// The member names one class declares, for each_member_name.
int class_member_names(const ClassInfo *ci, MemberNameVisitor f, void *state) {
  constexpr uint32_t FIELD_FLAGS = 0, FIELD_NAME = 1, FIELD_STATIC = 0x10;
  constexpr uint32_t METHOD_SPECIAL_NAME = 0x800;
  const MdFile *md = &ci->module->pe;
  uint32_t end = 0;
  for (uint32_t row = md_field_range(md, ci->type_row, &end); row >= 1 && row < end; row++) {
    const char *name = md_str(md, md_get(md, MD_FIELD, row, FIELD_NAME));
    if (!name[0] || std::strchr(name, '<')) continue;  // backing fields and the like
    int rc = f(state, name, MEMBER_FIELD, (md_get(md, MD_FIELD, row, FIELD_FLAGS) & FIELD_STATIC) != 0);
    if (rc) return rc;
  }
  for (uint32_t row = md_method_range(md, ci->type_row, &end); row >= 1 && row < end; row++) {
    const char *name = md_str(md, md_get(md, MD_METHODDEF, row, METHOD_NAME));
    uint32_t flags = md_get(md, MD_METHODDEF, row, METHOD_FLAGS);
    if (!name[0] || name[0] == '.' || std::strchr(name, '<')) continue;
    int32_t is_static = (flags & METHOD_STATIC_FLAG) != 0;
    int rc = 0;
    if (flags & METHOD_SPECIAL_NAME) {
      // Accessors: a getter names its property; setters, events and operators name nothing new.
      if (std::strncmp(name, "get_", 4) == 0 && name[4]) rc = f(state, name + 4, MEMBER_PROPERTY, is_static);
    } else {
      rc = f(state, name, MEMBER_METHOD, is_static);
    }
    if (rc) return rc;
  }
  return 0;
}

}  // namespace

int each_method(ICorDebugType *t, const char *name, MethodVisitor f, void *state) {
  return each_class(t, [&](ICorDebugType *type, ClassInfo *ci) { return visit_class(type, ci, name, f, state); });
}

int each_member_name(ICorDebugType *t, MemberNameVisitor f, void *state) {
  return each_class(t, [&](ICorDebugType *, ClassInfo *ci) { return class_member_names(ci, f, state); });
}

ICorDebugType *class_type(Module *m, uint32_t type_row) {
  if (!m || !m->com) return nullptr;
  ICorDebugClass *c = nullptr;
  if (FAILED(m->com->GetClassFromToken(0x02000000u | type_row, &c)) || !c) return nullptr;
  com_track(c);
  auto *c2 = static_cast<ICorDebugClass2 *>(com_qi(c, IID_ICorDebugClass2));
  if (!c2) return nullptr;
  ICorDebugType *t = nullptr;
  // The element type only tells a value type from a class; the runtime
  // corrects it from the class itself.
  if (FAILED(c2->GetParameterizedType(ELEMENT_TYPE_CLASS, 0, nullptr, &t)) || !t) return nullptr;
  com_track(t);
  return t;
}

ICorDebugFunction *method_function(const MethodRef *m) {
  ICorDebugFunction *fn = nullptr;
  if (!m->module->com || FAILED(m->module->com->GetFunctionFromToken(0x06000000u | m->row, &fn)) || !fn)
    return nullptr;
  com_track(fn);
  return fn;
}

int type_args(ICorDebugType *t, ICorDebugType **out, int cap) {
  if (!t) return 0;
  ICorDebugTypeEnum *e = nullptr;
  if (FAILED(t->EnumerateTypeParameters(&e)) || !e) return 0;
  com_track(e);
  int n = 0;
  while (n < cap) {
    ICorDebugType *arg = nullptr;
    ULONG got = 0;
    if (e->Next(1, &arg, &got) != S_OK || got != 1 || !arg) break;
    com_track(arg);
    out[n++] = arg;
  }
  return n;
}
