// imports.cpp - names as the source file at the stop sees them: the using
// directives the compiler recorded for the method (namespaces, `using
// static`, aliases, global usings), the static members they bring in, and
// the extension methods of the imported namespaces.
#include <cstdio>
#include <cstring>

#include "eval/eval_internal.h"
#include "inspect/inspect.h"
#include "render/render.h"

// Usings one scope chain holds at most (a file's and the project's).
static constexpr int MAX_IMPORTS = 128;
// TypeDef flags of a static class (abstract and sealed), and the columns of TypeDef and MethodDef.
static constexpr uint32_t TYPE_ABSTRACT = 0x80, TYPE_SEALED = 0x100;
static constexpr uint32_t METHOD_FLAGS = 2, METHOD_NAME = 3;
static constexpr uint32_t METHOD_STATIC = 0x10;

namespace {

// The usings in force at the selected frame, kept for the last code
// position asked about (they are fixed by the symbols).
struct Imports {
  Module *module;  // the code position they were read for
  uint32_t method_token, il_offset;
  int count;
  PdbImport list[MAX_IMPORTS];
};

Imports g_imports;  // command thread only, like the frames it is read from

const Imports *frame_imports() {
  int frame = ev_scope_frame();
  if (!frames_valid(frame)) return nullptr;
  const FrameInfo *f = &g_frames[frame];
  if (g_imports.module == f->module && g_imports.method_token == f->method_token && g_imports.il_offset == f->il_offset)
    return &g_imports;
  g_imports.module = f->module;
  g_imports.method_token = f->method_token;
  g_imports.il_offset = f->il_offset;
  g_imports.count = 0;
  Module *m = f->module;
  if (!m || !mod_pdb(m)) return &g_imports;
  uint32_t row = f->method_token & 0xFFFFFF;
  int n = pdb_imports(&m->pdb, row, f->il_offset, g_imports.list, MAX_IMPORTS);
  // A state machine's MoveNext has the usings of the method it was made for.
  if (n == 0)
    if (uint32_t kickoff = pdb_kickoff_of(&m->pdb, row)) n = pdb_imports(&m->pdb, kickoff, 0, g_imports.list, MAX_IMPORTS);
  g_imports.count = n;
  return &g_imports;
}

Module *frame_module() { return frames_valid(ev_scope_frame()) ? g_frames[ev_scope_frame()].module : nullptr; }

// The type a `using static` or type alias names (a TypeDef or TypeRef of
// the frame's module).
int import_type_loc(const PdbImport &im, TypeLoc *out) {
  Module *m = frame_module();
  if (!m || !mod_pe(m)) return 0;
  uint32_t tag = im.type & 3, row = im.type >> 2;
  if (tag == 0) {
    *out = TypeLoc{m, row};
    return row != 0;
  }
  if (tag != 1) return 0;  // a constructed generic type: not named here
  const MdFile *md = &m->pe;
  char full[512];
  const char *ns = md_str(md, md_get(md, MD_TYPEREF, row, 2)), *name = md_str(md, md_get(md, MD_TYPEREF, row, 1));
  snprintf(full, sizeof full, "%s%s%s", ns, ns[0] ? "." : "", name);
  return mod_find_type(full, nullptr, out);
}

// Whether type t declares a method called name (static_only: a static one).
int declares_method(const TypeLoc &t, const char *name, bool static_only) {
  const MdFile *md = &t.module->pe;
  uint32_t end = 0;
  for (uint32_t r = md_method_range(md, t.type_row, &end); r >= 1 && r < end; r++) {
    if (static_only && !(md_get(md, MD_METHODDEF, r, METHOD_FLAGS) & METHOD_STATIC)) continue;
    if (!strcmp(md_str(md, md_get(md, MD_METHODDEF, r, METHOD_NAME)), name)) return 1;
  }
  return 0;
}

// Whether TypeDef row of md carries [Extension] (the compiler marks every
// class that declares extension methods with it).
bool has_extension_attribute(const MdFile *md, uint32_t row) {
  constexpr uint32_t HCA_TYPEDEF = 3;  // HasCustomAttribute: TypeDef is tag 3 of 5 bits
  return md_has_attribute(md, (row << 5) | HCA_TYPEDEF, "System.Runtime.CompilerServices", "ExtensionAttribute");
}

}  // namespace

int ev_import_type(const char *name, TypeLoc *out) {
  const Imports *im = frame_imports();
  if (!im) return 0;
  for (int k = 0; k < im->count; k++)
    if (im->list[k].kind == PDB_IMPORT_ALIAS_TYPE && !strcmp(im->list[k].alias, name))
      return import_type_loc(im->list[k], out);
  char full[512];
  for (int k = 0; k < im->count; k++) {
    if (im->list[k].kind != PDB_IMPORT_NAMESPACE) continue;
    int n = snprintf(full, sizeof full, "%s.%s", im->list[k].target, name);
    if (n > 0 && size_t(n) < sizeof full && mod_find_type(full, nullptr, out)) return 1;
  }
  return 0;
}

const char *ev_import_alias(const char *name) {
  const Imports *im = frame_imports();
  if (!im) return nullptr;
  for (int k = 0; k < im->count; k++)
    if (im->list[k].kind == PDB_IMPORT_ALIAS_NAMESPACE && !strcmp(im->list[k].alias, name)) return im->list[k].target;
  return nullptr;
}

int ev_static_imports(TypeLoc *out, int cap) {
  const Imports *im = frame_imports();
  int n = 0;
  for (int k = 0; im && k < im->count && n < cap; k++)
    if (im->list[k].kind == PDB_IMPORT_TYPE && import_type_loc(im->list[k], &out[n])) n++;
  return n;
}

int ev_type_declares_method(const TypeLoc &t, const char *name, int static_only) {
  return t.module && declares_method(t, name, static_only != 0);
}

std::vector<TypeLoc> ev_extension_owners(const char *name) {
  const Imports *im = frame_imports();
  // Namespaces searched: the imported ones, the frame's (and the global one).
  const char *spaces[MAX_IMPORTS + 2];
  int ns = 0;
  for (int k = 0; im && k < im->count; k++)
    if (im->list[k].kind == PDB_IMPORT_NAMESPACE) spaces[ns++] = im->list[k].target;
  char frame_ns[256] = "";
  if (Module *m = frame_module(); m && mod_pe(m)) {
    uint32_t row = md_type_of_method(&m->pe, g_frames[ev_scope_frame()].method_token & 0xFFFFFF);
    for (int level = 0; level < 16 && row && enclosing(&m->pe, row); level++) row = enclosing(&m->pe, row);
    if (row) snprintf(frame_ns, sizeof frame_ns, "%s", md_str(&m->pe, md_get(&m->pe, MD_TYPEDEF, row, TYPEDEF_NAMESPACE)));
  }
  spaces[ns++] = frame_ns;
  std::vector<TypeLoc> owners;
  for (int i = 0; i < g_nmods; i++) {
    Module *m = g_mods[i];
    if (!m || !mod_pe(m)) continue;
    const MdFile *md = &m->pe;
    uint32_t rows = md->tables[MD_TYPEDEF].rows;
    for (uint32_t row = 1; row <= rows; row++) {
      uint32_t flags = md_get(md, MD_TYPEDEF, row, TYPEDEF_FLAGS);
      if ((flags & (TYPE_ABSTRACT | TYPE_SEALED)) != (TYPE_ABSTRACT | TYPE_SEALED) || enclosing(md, row)) continue;
      const char *type_ns = md_str(md, md_get(md, MD_TYPEDEF, row, TYPEDEF_NAMESPACE));
      bool imported = false;
      for (int k = 0; k < ns && !imported; k++) imported = !strcmp(spaces[k], type_ns);
      if (!imported) continue;
      TypeLoc t{m, row};
      if (declares_method(t, name, true) && has_extension_attribute(md, row)) owners.push_back(t);
    }
  }
  return owners;
}
