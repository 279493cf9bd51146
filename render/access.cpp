// access.cpp - following references, exact types, classes tied to their
// metadata, field walks and primitive reads.
#include "render/render.h"

#include <cstring>

namespace {

// TypeDef, TypeRef and Field columns (numbered from 0 in schema order).
constexpr uint32_t TYPEDEF_NAME = 1, TYPEDEF_NAMESPACE = 2, TYPEDEF_EXTENDS = 3;
constexpr uint32_t TYPEREF_NAME = 1, TYPEREF_NAMESPACE = 2;
constexpr uint32_t FIELD_FLAGS = 0, FIELD_NAME = 1;
constexpr uint32_t FIELD_STATIC = 0x10;

// Bounds the loop in deref: a chain of more than eight references comes back as the reference
// reached after the eighth step, with is_null left at 0.
constexpr int MAX_DEREF = 8;
constexpr size_t SHORT_NAME_REACH = 120;

// The cast checks nothing, so T must be the very interface that iid names.
template <typename T>
T *qi(void *unk, const GUID &iid) {
  return static_cast<T *>(com_qi(unk, iid));
}

const MdFile *ci_md(const ClassInfo *ci) {
  return ci && ci->module ? &ci->module->pe : nullptr;
}

struct FindField {
  const char *name;
  ICorDebugValue *found;
};

}  // namespace

// Follows v until it reaches something that is not a reference. A null reference and a failed
// Dereference both give nullptr with *is_null set to 1; a null v gives nullptr with *is_null at 0,
// so the flag tells the two apart.
ICorDebugValue *deref(ICorDebugValue *v, int *is_null) {
  int null_flag = 0;
  if (!is_null) is_null = &null_flag;
  *is_null = 0;
  for (int level = 0; v && level < MAX_DEREF; level++) {
    auto *ref = qi<ICorDebugReferenceValue>(v, IID_ICorDebugReferenceValue);
    if (!ref) return v;
    BOOL null_ref = 0;
    ref->IsNull(&null_ref);
    if (null_ref) {
      *is_null = 1;
      return nullptr;
    }
    ICorDebugValue *target = nullptr;
    if (FAILED(ref->Dereference(&target)) || !target) {
      *is_null = 1;
      return nullptr;
    }
    // Dereference hands over a counted reference. It goes to com_track instead of being released
    // here, because the next round or the caller still uses it.
    com_track(target);
    v = target;
  }
  return v;
}

ICorDebugType *exact_type(ICorDebugValue *v) {
  auto *v2 = qi<ICorDebugValue2>(v, IID_ICorDebugValue2);
  if (!v2) return nullptr;
  ICorDebugType *t = nullptr;
  if (FAILED(v2->GetExactType(&t)) || !t) return nullptr;
  com_track(t);
  return t;
}

// Fills ci from the class's module and token. The return value decides whether ci is usable: when
// the module's metadata cannot be had, module may already be set while type_row and cls are still
// zero.
int class_info(ICorDebugClass *c, ClassInfo *ci) {
  std::memset(ci, 0, sizeof *ci);
  if (!c) return 0;
  ICorDebugModule *mod = nullptr;
  if (FAILED(c->GetModule(&mod)) || !mod) return 0;
  com_track(mod);
  mdTypeDef token = 0;
  c->GetToken(&token);
  ci->module = mod_by_com(mod);
  if (!ci->module || !mod_pe(ci->module)) return 0;
  // The top byte of a token is its table and the low 24 bits its row: 0x02000005 gives row 5.
  ci->type_row = token & 0xFFFFFF;
  // No reference is added, so ci must not outlive the caller's hold on c.
  ci->cls = c;
  return 1;
}

const char *ci_name(const ClassInfo *ci) {
  const MdFile *md = ci_md(ci);
  return md ? md_str(md, md_get(md, MD_TYPEDEF, ci->type_row, TYPEDEF_NAME)) : "";
}

const char *ci_ns(const ClassInfo *ci) {
  const MdFile *md = ci_md(ci);
  return md ? md_str(md, md_get(md, MD_TYPEDEF, ci->type_row, TYPEDEF_NAMESPACE)) : "";
}

// An exact, case-sensitive match on the metadata names, so a generic class needs its arity suffix,
// as in "List`1".
int ci_is(const ClassInfo *ci, const char *ns, const char *name) {
  return std::strcmp(ci_ns(ci), ns) == 0 && std::strcmp(ci_name(ci), name) == 0;
}

int is_special_base(const ClassInfo *ci) {
  return ci_is(ci, "System", "Object") || ci_is(ci, "System", "ValueType") || ci_is(ci, "System", "Enum");
}

// Turns "<Count>k__BackingField" into "Count"; "<>4__this" becomes the empty string. A name with
// no '>' within reach stays whole. The result is cut to cap - 1 characters and terminated, and
// with a cap of 0 nothing is written.
void short_field_name(const char *name, char *out, size_t cap) {
  if (!cap) return;
  const char *from = name;
  size_t len = std::strlen(name);
  if (name[0] == '<') {
    const char *close = std::strchr(name, '>');
    if (close && size_t(close - name) < SHORT_NAME_REACH) {
      from = name + 1;
      len = size_t(close - from);
    }
  }
  if (len >= cap) len = cap - 1;
  std::memcpy(out, from, len);
  out[len] = 0;
}

// The instance fields of o through its hierarchy; with only, just the ones
// of that shortened name, whose values alone are read from the target.
static int walk_fields(ICorDebugValue *o, const char *only, FieldRowVisitor f, void *state) {
  auto *obj = qi<ICorDebugObjectValue>(o, IID_ICorDebugObjectValue);
  if (!obj) return 0;
  // The special bases (object, ValueType, Enum) end the walk with nothing.
  bool at_special_base = false;
  int rc = each_class(exact_type(o), [&](ICorDebugType *, const ClassInfo *cp) {
    const ClassInfo &ci = *cp;
    if (is_special_base(&ci)) {
      // Returning 1 stops the walk, but a visitor may return 1 too; the flag lets the end of the
      // function report 0 for this case only.
      at_special_base = true;
      return 1;
    }
    ICorDebugClass *c = ci.cls;
    const MdFile *md = &ci.module->pe;
    uint32_t end = 0;
    uint32_t row = md_field_range(md, ci.type_row, &end);
    uint32_t rows = md->tables[MD_FIELD].rows;
    // The range end is exclusive, so the last valid field row needs an end of rows + 1; anything
    // beyond is cut off before md_get sees it.
    if (end > rows + 1) end = rows + 1;
    for (; row >= 1 && row < end; row++) {
      if (md_get(md, MD_FIELD, row, FIELD_FLAGS) & FIELD_STATIC) continue;
      const char *name = md_str(md, md_get(md, MD_FIELD, row, FIELD_NAME));
      if (only) {
        char shortened[256];
        short_field_name(name, shortened, sizeof shortened);
        if (std::strcmp(shortened, only) != 0) continue;
      }
      ICorDebugValue *fv = nullptr;
      // 0x04 is the Field table, so row 5 is asked for as 0x04000005. A field whose value cannot
      // be had is skipped and the walk goes on.
      if (FAILED(obj->GetFieldValue(c, 0x04000000u | row, &fv)) || !fv) continue;
      com_track(fv);
      // The visitor gets a pointer to this local, so it must copy what it wants to keep. Its first
      // nonzero result ends the walk and is returned to the caller.
      FieldRef field{&ci, row, name, fv};
      if (int rc = f(state, &field)) return rc;
    }
    return 0;
  });
  return at_special_base ? 0 : rc;
}

int each_field_row(ICorDebugValue *o, FieldRowVisitor f, void *state) { return walk_fields(o, nullptr, f, state); }

namespace {

struct PlainWalk {
  FieldVisitor f;
  void *state;
};

// Adapts a FieldVisitor to the row visitor walk_fields expects; the name passed on is the
// unshortened one from the metadata.
int plain_field_cb(void *state, const FieldRef *field) {
  auto *walk = static_cast<PlainWalk *>(state);
  return walk->f(walk->state, field->name, field->value);
}

}  // namespace

int each_field(ICorDebugValue *o, FieldVisitor f, void *state) {
  PlainWalk walk{f, state};
  return walk_fields(o, nullptr, plain_field_cb, &walk);
}

static int find_field_cb(void *state, const FieldRef *field) {
  auto *find = static_cast<FindField *>(state);
  char shortened[256];
  short_field_name(field->name, shortened, sizeof shortened);
  if (std::strcmp(shortened, find->name) != 0) return 0;
  find->found = field->value;
  return 1;
}

// Takes the shortened name, "Count" for an auto-property's field, and returns the first match in
// walk order, or nullptr when none matches or its value cannot be had.
ICorDebugValue *field_by_name(ICorDebugValue *o, const char *name) {
  FindField find = {name, nullptr};
  walk_fields(o, name, find_field_cb, &find);
  return find.found;
}

// The result is in *i when *kind is 0, and in *d when it is 1 (float) or 2 (double). Returning 0
// leaves the outputs untouched; an element type not listed below returns 1 with all of them zero.
int read_prim(ICorDebugValue *v, uint32_t elt, int64_t *i, double *d, int *kind) {
  auto *gv = qi<ICorDebugGenericValue>(v, IID_ICorDebugGenericValue);
  if (!gv) return 0;
  // GetValue copies the value's whole size; a value type that is not a
  // primitive can be larger than the area.
  uint8_t raw[16] = {};
  ULONG32 size = 0;
  if (SUCCEEDED(gv->GetSize(&size)) && size > sizeof raw) return 0;
  if (FAILED(gv->GetValue(raw))) return 0;
  *i = 0;
  *d = 0.0;
  *kind = 0;
  // Builds the number from its highest byte down, as the target stores it little-endian: bytes 34
  // 12 give 0x1234.
  auto le = [&](int bytes) {
    uint64_t x = 0;
    for (int k = bytes - 1; k >= 0; k--) x = (x << 8) | raw[k];
    return x;
  };
  switch (elt) {
    case ELEMENT_TYPE_BOOLEAN: *i = raw[0] != 0; break;
    case ELEMENT_TYPE_CHAR:
    case ELEMENT_TYPE_U2: *i = int64_t(le(2)); break;
    // The narrowing cast restores the sign: 0xFF is -1 here but 255 as U1.
    case ELEMENT_TYPE_I1: *i = int8_t(raw[0]); break;
    case ELEMENT_TYPE_U1: *i = raw[0]; break;
    case ELEMENT_TYPE_I2: *i = int16_t(le(2)); break;
    case ELEMENT_TYPE_I4: *i = int32_t(le(4)); break;
    case ELEMENT_TYPE_U4: *i = int64_t(le(4)); break;
    case ELEMENT_TYPE_I8:
    case ELEMENT_TYPE_U8:
    case ELEMENT_TYPE_I:
    // A U8 above the int64_t range comes out negative (all bits set gives -1), so the caller has
    // to go by elt to show it unsigned.
    case ELEMENT_TYPE_U: *i = int64_t(le(8)); break;
    case ELEMENT_TYPE_R4: {
      float f;
      std::memcpy(&f, raw, sizeof f);
      *d = f;
      *kind = 1;
      break;
    }
    case ELEMENT_TYPE_R8:
      std::memcpy(d, raw, sizeof *d);
      *kind = 2;
      break;
    default: break;
  }
  return 1;
}

int is_enum_class(const ClassInfo *ci) {
  const MdFile *md = ci_md(ci);
  if (!md) return 0;
  // A TypeDefOrRef index: the low two bits pick the table, the rest is the row. 0x0D is tag 1
  // (TypeRef), row 3.
  uint32_t extends = md_get(md, MD_TYPEDEF, ci->type_row, TYPEDEF_EXTENDS);
  // The enums of the module that defines System.Enum name it by its TypeDef.
  if ((extends & 3) == 0) {
    uint32_t def = extends >> 2;
    // Row 0 means the type extends nothing, as with System.Object and interfaces.
    return def != 0 && std::strcmp(md_str(md, md_get(md, MD_TYPEDEF, def, TYPEDEF_NAME)), "Enum") == 0 &&
           std::strcmp(md_str(md, md_get(md, MD_TYPEDEF, def, TYPEDEF_NAMESPACE)), "System") == 0;
  }
  if ((extends & 3) != 1) return 0;
  uint32_t ref = extends >> 2;
  return std::strcmp(md_str(md, md_get(md, MD_TYPEREF, ref, TYPEREF_NAME)), "Enum") == 0 &&
         std::strcmp(md_str(md, md_get(md, MD_TYPEREF, ref, TYPEREF_NAMESPACE)), "System") == 0;
}

int is_delegate(ICorDebugValue *v) {
  // 1 means a delegate and -1 ends the search at System.Object; the comparison with 0 turns the
  // latter, and a walk that found nothing, into 0.
  return each_base_class(exact_type(v), [](ICorDebugType *, const ClassInfo *ci) {
           if (ci_is(ci, "System", "MulticastDelegate")) return 1;
           return ci_is(ci, "System", "Object") ? -1 : 0;
         }) > 0;
}
