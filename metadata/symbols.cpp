// symbols.cpp - which symbol file belongs to an assembly. A Portable PDB on
// disk (beside the assembly by its own name, beside it by the name its
// CodeView entry records, or at the recorded path) counts only when its id
// is the one the assembly was built with; else the copy embedded in the
// assembly, else none.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "metadata/md_internal.h"
#include "metadata/metadata.h"
#include "support/support.h"

static void candidates(const char *assembly, const MdFile *pe, Buf *out, int *count) {
  // Each candidate is a NUL-terminated path in out; empty ones are skipped.
  *count = 0;
  auto add = [&](const char *dir, size_t dir_len, const char *name, size_t name_len, const char *ext) {
    if (name_len == 0) return;
    buf_catn(out, dir, dir_len);
    buf_catn(out, name, name_len);
    buf_cat(out, ext);
    buf_catn(out, "", 1);
    (*count)++;
  };
  const char *slash = strrchr(assembly, '/');
  size_t dir_len = slash ? (size_t)(slash - assembly) + 1 : 0;
  const char *base = assembly + dir_len;
  const char *dot = strrchr(base, '.');
  add(assembly, dir_len, base, dot ? (size_t)(dot - base) : strlen(base), ".pdb");
  const char *recorded = pe->pdb_path ? pe->pdb_path : "";
  if (*recorded) {
    // The recorded path may use either separator.
    const char *name = recorded;
    for (const char *p = recorded; *p; p++)
      if (*p == '/' || *p == '\\') name = p + 1;
    add(assembly, dir_len, name, strlen(name), "");
    add("", 0, recorded, strlen(recorded), "");
  }
}

int md_open_symbols(const char *assembly, const MdFile *pe, MdFile *pdb, SymbolSource *src) {
  memset(src, 0, sizeof *src);
  Buf paths;
  buf_init(&paths);
  int count = 0;
  candidates(assembly, pe, &paths, &count);
  const char *p = paths.data;
  for (int i = 0; i < count; i++, p += strlen(p) + 1) {
    if (access(p, R_OK) != 0) continue;
    bool seen = false;
    for (const char *q = paths.data; q < p && !seen; q += strlen(q) + 1) seen = strcmp(q, p) == 0;
    if (seen) continue;
    if (md_open_pdb_file(pdb, p) == 0 && pdb_matches(pdb, pe)) {
      src->kind = SYMBOLS_FILE;
      src->path = xdup(p);
      buf_free(&paths);
      return 0;
    }
    md_close(pdb);
    // The first file that was there but not the assembly's own says why none is used.
    if (!src->refused) src->refused = xdup(p);
  }
  buf_free(&paths);
  if (pe->embedded_pdb_offset != 0) {
    if (md_open_pdb_embedded(pdb, pe) == 0) {
      src->kind = SYMBOLS_EMBEDDED;
      return 0;
    }
    md_close(pdb);
    src->embedded_broken = 1;
  }
  src->kind = SYMBOLS_NONE;
  return -1;
}

void md_close(MdFile *md) {
  kel_free(md->image);
  kel_free(md->file);
  kel_free(md->pages);
  memset(md, 0, sizeof *md);
  md->pdb_path = "";
}
