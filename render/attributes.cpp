// attributes.cpp - the debugger attributes a type's authors write for the
// people who look at its values: [DebuggerBrowsable] on fields and
// properties, [DebuggerDisplay] and [DebuggerTypeProxy] on types, also when
// applied from another assembly ([assembly: DebuggerDisplay(..., Target =
// typeof(T))]). All of it is read from metadata; nothing here runs code, so
// the rules hold with evaluation off too.
//
// An attribute whose blob does not have the documented shape is ignored, as
// if it were not there.
#include <cstring>

#include "render/render.h"

namespace {

// CustomAttribute, Property and PropertyMap columns.
constexpr uint32_t CA_VALUE = 2;
constexpr uint32_t PROPERTY_NAME = 1;
constexpr uint32_t PROPERTYMAP_PARENT = 0, PROPERTYMAP_LIST = 1;
constexpr uint32_t MD_PROPERTYMAP = 0x15, MD_PROPERTY = 0x17;

// HasCustomAttribute tags (5 bits).
constexpr uint32_t HCA_FIELD = 1, HCA_TYPEDEF = 3, HCA_PROPERTY = 9, HCA_ASSEMBLY = 14;

// DebuggerBrowsableState.
constexpr int32_t STATE_NEVER = 0, STATE_ROOT_HIDDEN = 3;

// Serialization type codes of named arguments.
constexpr uint8_t NAMED_FIELD = 0x53, NAMED_PROPERTY = 0x54;
constexpr uint8_t SER_STRING = 0x0E, SER_TYPE = 0x50, SER_ENUM = 0x55;

constexpr const char *DIAGNOSTICS = "System.Diagnostics";

// Visits the attributes of parent that are System.Diagnostics.<name>; the
// visitor gets the row's value blob and returns true to stop.
template <typename F>
bool each_attribute(const MdFile *md, uint32_t parent, const char *name, F visit) {
  for (uint32_t r = md_next_attribute(md, parent, 0); r; r = md_next_attribute(md, parent, r)) {
    const char *ns, *type;
    md_attribute_type(md, r, &ns, &type);
    if (std::strcmp(type, name) != 0 || std::strcmp(ns, DIAGNOSTICS) != 0) continue;
    uint32_t len = 0;
    const uint8_t *p = md_blob(md, md_get(md, MD_CUSTOMATTRIBUTE, r, CA_VALUE), &len);
    if (!p || len < 2 || p[0] != 1 || p[1] != 0) continue;  // the prolog 0x0001
    if (visit(p + 2, p + len)) return true;
  }
  return false;
}

// A serialized string at *cur (0xFF: null) into out, cut to cap; false when
// the blob ends first.
bool ser_string(const uint8_t **cur, const uint8_t *end, char *out, size_t cap, bool *null) {
  if (null) *null = false;
  if (*cur >= end) return false;
  if (**cur == 0xFF) {
    (*cur)++;
    if (null) *null = true;
    if (cap) out[0] = 0;
    return true;
  }
  int ok = 1;
  uint32_t n = cuint_in(cur, end, &ok);
  if (!ok || n > uint32_t(end - *cur)) return false;
  size_t keep = cap && n >= cap ? cap - 1 : n;
  if (cap) {
    std::memcpy(out, *cur, keep);
    out[keep] = 0;
  }
  *cur += n;
  return true;
}

// Named arguments after the fixed ones: the string and Type values of those
// called Name, Type, Target and TargetTypeName. False on a malformed blob.
struct NamedArgs {
  char name[256], type[256], target[512];
  bool has_target;
};

void copy_text(char *out, size_t cap, const char *text) {
  size_t n = std::strlen(text);
  if (n >= cap) n = cap - 1;
  std::memcpy(out, text, n);
  out[n] = 0;
}

bool named_args(const uint8_t *cur, const uint8_t *end, NamedArgs *out) {
  std::memset(out, 0, sizeof *out);
  if (end - cur < 2) return cur == end;  // some compilers leave the count out when it is 0
  uint32_t count = uint32_t(cur[0]) | uint32_t(cur[1]) << 8;
  cur += 2;
  for (uint32_t k = 0; k < count; k++) {
    if (end - cur < 2 || (cur[0] != NAMED_FIELD && cur[0] != NAMED_PROPERTY)) return false;
    uint8_t type = cur[1];
    cur += 2;
    if (type == SER_ENUM && !ser_string(&cur, end, nullptr, 0, nullptr)) return false;
    char arg[64];
    if (!ser_string(&cur, end, arg, sizeof arg, nullptr)) return false;
    if (type == SER_STRING || type == SER_TYPE) {
      char value[512];
      bool null = false;
      if (!ser_string(&cur, end, value, sizeof value, &null)) return false;
      if (null) continue;
      if (!std::strcmp(arg, "Name")) {
        copy_text(out->name, sizeof out->name, value);
      } else if (!std::strcmp(arg, "Type")) {
        copy_text(out->type, sizeof out->type, value);
      } else if (!std::strcmp(arg, "Target") || !std::strcmp(arg, "TargetTypeName")) {
        copy_text(out->target, sizeof out->target, value);
        out->has_target = true;
      }
      continue;
    }
    // Other named arguments of these attributes are small primitives.
    uint32_t size = type == 0x02 || type == 0x04 || type == 0x05 ? 1
                    : type == 0x03 || type == 0x06 || type == 0x07 ? 2
                    : type == 0x08 || type == 0x09 || type == 0x0C || type == SER_ENUM ? 4
                    : type == 0x0A || type == 0x0B || type == 0x0D ? 8 : 0;
    if (!size || uint32_t(end - cur) < size) return false;
    cur += size;
  }
  return true;
}

// Whether a type name as serialized in an attribute ("Ns.Outer+Inner,
// Assembly, Version=...") names the TypeDef row of md.
bool names_type(const char *serialized, const MdFile *md, uint32_t type_row) {
  char full[512];
  md_type_name(md, type_row, full, sizeof full);
  size_t k = 0;
  for (; serialized[k] && serialized[k] != ','; k++) {
    char c = serialized[k] == '+' ? '.' : serialized[k];
    if (c != full[k]) return false;
  }
  return full[k] == 0;
}

// The Property row of type_row called name, or 0.
uint32_t property_named(const MdFile *md, uint32_t type_row, const char *name, size_t len) {
  uint32_t maps = md->tables[MD_PROPERTYMAP].rows, props = md->tables[MD_PROPERTY].rows;
  for (uint32_t m = 1; m <= maps; m++) {
    if (md_get(md, MD_PROPERTYMAP, m, PROPERTYMAP_PARENT) != type_row) continue;
    uint32_t first = md_get(md, MD_PROPERTYMAP, m, PROPERTYMAP_LIST);
    uint32_t end = m < maps ? md_get(md, MD_PROPERTYMAP, m + 1, PROPERTYMAP_LIST) : props + 1;
    if (end > props + 1) end = props + 1;
    for (uint32_t p = first; p >= 1 && p < end; p++) {
      const char *pn = md_str(md, md_get(md, MD_PROPERTY, p, PROPERTY_NAME));
      if (std::strlen(pn) == len && std::strncmp(pn, name, len) == 0) return p;
    }
    return 0;
  }
  return 0;
}

int browse_of(const MdFile *md, uint32_t parent) {
  int state = BROWSE_SHOW;
  each_attribute(md, parent, "DebuggerBrowsableAttribute", [&](const uint8_t *cur, const uint8_t *end) {
    if (end - cur < 4) return false;
    int32_t v = int32_t(uint32_t(cur[0]) | uint32_t(cur[1]) << 8 | uint32_t(cur[2]) << 16 | uint32_t(cur[3]) << 24);
    state = v == STATE_NEVER ? BROWSE_NEVER : v == STATE_ROOT_HIDDEN ? BROWSE_ROOT_HIDDEN : BROWSE_SHOW;
    return true;
  });
  return state;
}

// The attribute called name (DebuggerDisplayAttribute or DebuggerTypeProxyAttribute)
// whose first argument is a string, on the type itself or, from any loaded
// module, on an assembly with a Target naming it.
bool type_attribute(const ClassInfo *ci, const char *name, TypeAttr *out) {
  std::memset(out, 0, sizeof *out);
  auto take = [&](const uint8_t *cur, const uint8_t *end, bool assembly_level) {
    bool null = false;
    TypeAttr a{};
    if (!ser_string(&cur, end, a.text, sizeof a.text, &null) || null) return false;
    NamedArgs named;
    if (!named_args(cur, end, &named)) return false;
    if (assembly_level != named.has_target) return false;
    if (assembly_level && !names_type(named.target, &ci->module->pe, ci->type_row)) return false;
    std::memcpy(a.name, named.name, sizeof a.name);
    std::memcpy(a.type, named.type, sizeof a.type);
    *out = a;
    return true;
  };
  const MdFile *md = &ci->module->pe;
  if (each_attribute(md, (ci->type_row << 5) | HCA_TYPEDEF, name,
                     [&](const uint8_t *c, const uint8_t *e) { return take(c, e, false); })) {
    out->module = ci->module;
    return true;
  }
  for (int i = 0; i < g_nmods; i++) {
    Module *m = g_mods[i];
    // The modules of the program are read for this; a library's only once open.
    if (m->pe_state != 1 && !(m->has_source && mod_pe(m))) continue;
    if (m->pe.tables[0x20].rows == 0) continue;
    if (each_attribute(&m->pe, (1u << 5) | HCA_ASSEMBLY, name,
                       [&](const uint8_t *c, const uint8_t *e) { return take(c, e, true); })) {
      out->module = m;
      return true;
    }
  }
  return false;
}

}  // namespace

int attr_field_browse(const ClassInfo *ci, uint32_t field_row, const char *name) {
  const MdFile *md = &ci->module->pe;
  if (name[0] != '<') return browse_of(md, (field_row << 5) | HCA_FIELD);
  // The compiler hides the fields it makes ("<Name>k__BackingField",
  // "<Name>i__Field") behind their properties; here they stand for those
  // properties, so an auto-property's own attribute is the one that counts.
  const char *close = std::strchr(name, '>');
  if (!close || std::strcmp(close, ">k__BackingField") != 0) return BROWSE_SHOW;
  uint32_t prop = property_named(md, ci->type_row, name + 1, size_t(close - name - 1));
  return prop ? browse_of(md, (prop << 5) | HCA_PROPERTY) : BROWSE_SHOW;
}

int attr_property_browse(const ClassInfo *ci, uint32_t property_row) {
  return browse_of(&ci->module->pe, (property_row << 5) | HCA_PROPERTY);
}

namespace {

// The attribute on the object's class or the nearest base class that has it
// (both attributes are inherited).
int inherited_attribute(const ClassInfo *ci, ICorDebugValue *o, const char *name, TypeAttr *out) {
  if (type_attribute(ci, name, out)) return 1;
  return each_base_class(o ? exact_type(o) : nullptr, [&](ICorDebugType *, const ClassInfo *bci) {
           if (is_special_base(bci)) return -1;
           return type_attribute(bci, name, out) ? 1 : 0;
         }) > 0;
}

}  // namespace

int attr_display(const ClassInfo *ci, ICorDebugValue *o, TypeAttr *out) {
  return inherited_attribute(ci, o, "DebuggerDisplayAttribute", out);
}

int attr_type_proxy(const ClassInfo *ci, ICorDebugValue *o, TypeAttr *out) {
  return inherited_attribute(ci, o, "DebuggerTypeProxyAttribute", out);
}
