// pdb_dump.cpp - tavrin-pdb: prints an assembly's symbols as the debugger
// reads them, one fact per line, in a stable text format:
//
//   codeview <path recorded in the assembly>        (when there is one)
//   symbols pdb|embedded|none
//   document <row> <path>
//   method 0x06xxxxxx <namespace.type>::<name>
//     sp IL_xxxx <line>:<col>-<line>:<col> doc <row>
//     sp IL_xxxx hidden doc <row>
//     local <slot> <name> scope IL_xxxx-IL_xxxx
//     kickoff 0x06xxxxxx <namespace.type>::<name>
//
// Symbols come from the .pdb beside the assembly, else from the copy
// embedded in it.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "metadata/metadata.h"
#include "support/support.h"

static constexpr uint32_t METHOD_NAME = 3;

static void full_method_name(const MdFile *pe, uint32_t method_row, char *out, size_t cap) {
  char type[1024];
  md_type_name(pe, md_type_of_method(pe, method_row), type, sizeof type);
  snprintf(out, cap, "%s::%s", type, md_str(pe, md_get(pe, MD_METHODDEF, method_row, METHOD_NAME)));
}

static void dump_method(const MdFile *pe, const MdFile *pdb, uint32_t row, FILE *out) {
  char name[2048];
  full_method_name(pe, row, name, sizeof name);
  fprintf(out, "method 0x%08X %s\n", 0x06000000u | row, name);
  if (!pdb) return;
  int n = 0;
  SeqPoint *points = pdb_seqpoints(pdb, row, &n);
  for (int i = 0; i < n; i++) {
    const SeqPoint &sp = points[i];
    if (sp.hidden)
      fprintf(out, "  sp IL_%04X hidden doc %u\n", sp.il_offset, sp.document);
    else
      fprintf(out, "  sp IL_%04X %d:%d-%d:%d doc %u\n", sp.il_offset, sp.start_line, sp.start_column,
              sp.end_line, sp.end_column, sp.document);
  }
  kel_free(points);
  PdbLocal *locals = pdb_locals(pdb, row, -1, &n);
  for (int i = 0; i < n; i++)
    fprintf(out, "  local %u %s scope IL_%04X-IL_%04X\n", locals[i].slot, locals[i].name,
            locals[i].scope_start, locals[i].scope_end);
  kel_free(locals);
  uint32_t kickoff = pdb_kickoff_of(pdb, row);
  if (kickoff) {
    full_method_name(pe, kickoff, name, sizeof name);
    fprintf(out, "  kickoff 0x%08X %s\n", 0x06000000u | kickoff, name);
  }
}

static void sibling_pdb(const char *assembly, char *out, size_t cap) {
  snprintf(out, cap, "%s", assembly);
  char *slash = strrchr(out, '/');
  char *dot = strrchr(out, '.');
  if (dot && (!slash || dot > slash)) *dot = 0;
  size_t len = strlen(out);
  snprintf(out + len, cap - len, ".pdb");
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tavrin-pdb ASSEMBLY\n");
    return 2;
  }
  static MdFile pe, pdb;
  int rc = md_open_pe(&pe, argv[1]);
  if (rc != 0) {
    fprintf(stderr, "tavrin-pdb: cannot read assembly %s (code %d)\n", argv[1], rc);
    return 1;
  }
  char path[1100];
  sibling_pdb(argv[1], path, sizeof path);
  struct stat st;
  const char *kind = "none";
  if (stat(path, &st) == 0) {
    rc = md_open_pdb_file(&pdb, path);
    kind = "pdb";
  } else if (pe.embedded_pdb_offset != 0) {
    rc = md_open_pdb_embedded(&pdb, &pe);
    kind = "embedded";
  }
  if (rc != 0) {
    fprintf(stderr, "tavrin-pdb: cannot read %s symbols of %s (code %d)\n", kind, argv[1], rc);
    return 1;
  }
  bool have_pdb = strcmp(kind, "none") != 0;

  FILE *out = stdout;
  if (pe.pdb_path[0]) fprintf(out, "codeview %s\n", pe.pdb_path);
  fprintf(out, "symbols %s\n", kind);
  if (have_pdb) {
    char doc[1024];
    for (uint32_t r = 1; r <= pdb.row_counts[MD_DOCUMENT]; r++) {
      pdb_doc_name(&pdb, r, doc, sizeof doc);
      fprintf(out, "document %u %s\n", r, doc);
    }
  }
  for (uint32_t r = 1; r <= pe.row_counts[MD_METHODDEF]; r++) dump_method(&pe, have_pdb ? &pdb : nullptr, r, out);
  return fflush(out) == 0 ? 0 : 1;
}
