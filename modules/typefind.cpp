// typefind.cpp - finding a type by the name a C# programmer writes.
#include "modules/modules.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t TYPEDEF_NAME = 1;

struct Keyword {
  const char *keyword, *name;
};

// The C# keywords that name types of the base library.
constexpr Keyword TYPE_KEYWORDS[] = {
    {"bool", "System.Boolean"}, {"char", "System.Char"},     {"sbyte", "System.SByte"},   {"byte", "System.Byte"},
    {"short", "System.Int16"},  {"ushort", "System.UInt16"}, {"int", "System.Int32"},     {"uint", "System.UInt32"},
    {"long", "System.Int64"},   {"ulong", "System.UInt64"},  {"float", "System.Single"},  {"double", "System.Double"},
    {"decimal", "System.Decimal"}, {"string", "System.String"}, {"object", "System.Object"}, {"nint", "System.IntPtr"},
    {"nuint", "System.UIntPtr"},
};

// The namespaces an SDK project imports implicitly; searched after the
// namespaces that enclose the asking code.
constexpr const char *IMPLICIT_USINGS[] = {
    "System", "System.Collections.Generic", "System.IO", "System.Linq", "System.Net.Http", "System.Threading",
    "System.Threading.Tasks",
};

// The TypeDef row of m whose full name ("Ns.Outer.Inner") is full, or 0.
uint32_t find_in_module(Module *m, const char *full, const char *last) {
  if (!mod_pe(m)) return 0;
  const MdFile *md = &m->pe;
  uint32_t rows = md->tables[MD_TYPEDEF].rows;
  char name[1024];
  for (uint32_t row = 1; row <= rows; row++) {
    if (std::strcmp(md_str(md, md_get(md, MD_TYPEDEF, row, TYPEDEF_NAME)), last) != 0) continue;
    int len = md_type_name(md, row, name, sizeof name);
    if (len >= 0 && size_t(len) < sizeof name && std::strcmp(name, full) == 0) return row;
  }
  return 0;
}

int find_full(const char *full, TypeLoc *out) {
  const char *dot = std::strrchr(full, '.');
  const char *last = dot ? dot + 1 : full;
  for (int k = 0; k < g_nmods; k++) {
    if (uint32_t row = find_in_module(g_mods[k], full, last)) {
      out->module = g_mods[k];
      out->type_row = row;
      return 1;
    }
  }
  return 0;
}

}  // namespace

const char *type_keyword_name(const char *keyword) {
  for (const Keyword &k : TYPE_KEYWORDS)
    if (std::strcmp(k.keyword, keyword) == 0) return k.name;
  return nullptr;
}

int mod_find_type(const char *name, const char *context_ns, TypeLoc *out) {
  *out = TypeLoc{};
  if (!name || !name[0]) return 0;
  if (const char *full = type_keyword_name(name)) return find_full(full, out);
  if (find_full(name, out)) return 1;
  char full[1024];
  // The asking code's namespace and each namespace that encloses it.
  if (context_ns && context_ns[0]) {
    char ns[512];
    std::snprintf(ns, sizeof ns, "%s", context_ns);
    for (;;) {
      int n = std::snprintf(full, sizeof full, "%s.%s", ns, name);
      if (n > 0 && size_t(n) < sizeof full && find_full(full, out)) return 1;
      char *dot = std::strrchr(ns, '.');
      if (!dot) break;
      *dot = 0;
    }
  }
  for (const char *ns : IMPLICIT_USINGS) {
    int n = std::snprintf(full, sizeof full, "%s.%s", ns, name);
    if (n > 0 && size_t(n) < sizeof full && find_full(full, out)) return 1;
  }
  return 0;
}
