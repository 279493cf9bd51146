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
// Symbols come from a matching .pdb beside the assembly or at its CodeView
// path, else from the copy embedded in it (md_open_symbols). With --time it also prints "decode <ms> ms" on stderr:
// the time from opening the assembly to the last line written.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "metadata/metadata.h"
#include "support/support.h"

static constexpr uint32_t METHOD_NAME = 3;

// The dump runs to one line per sequence point and local, so lines are
// built into a large buffer by hand and written a buffer at a time.
struct Out {
  FILE *file;
  size_t used;
  bool failed;
  char buf[1 << 20];
};

static void out_flush(Out *o) {
  if (o->used && fwrite(o->buf, 1, o->used, o->file) != o->used) o->failed = true;
  o->used = 0;
}

static void out_bytes(Out *o, const char *s, size_t n) {
  while (n > 0) {
    if (o->used == sizeof o->buf) out_flush(o);
    size_t room = sizeof o->buf - o->used, take = n < room ? n : room;
    memcpy(o->buf + o->used, s, take);
    o->used += take;
    s += take;
    n -= take;
  }
}

static void out_str(Out *o, const char *s) { out_bytes(o, s, strlen(s)); }

static void out_dec(Out *o, int64_t v) {
  char digits[24];
  int n = 0;
  uint64_t u = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
  do digits[sizeof digits - 1 - n++] = (char)('0' + u % 10);
  while ((u /= 10) != 0);
  if (v < 0) digits[sizeof digits - 1 - n++] = '-';
  out_bytes(o, digits + sizeof digits - n, (size_t)n);
}

// Upper-case hex of at least min_digits digits, as "%0*X" prints it.
static void out_hex(Out *o, uint32_t v, int min_digits) {
  char digits[8];
  int n = 0;
  do digits[sizeof digits - 1 - n++] = "0123456789ABCDEF"[v & 15];
  while ((v >>= 4) != 0);
  for (int i = n; i < min_digits; i++) out_bytes(o, "0", 1);
  out_bytes(o, digits + sizeof digits - n, (size_t)n);
}

// Full names of TypeDef rows 0..rows, each built on first use: every
// method line names its declaring type, and a type declares many methods.
struct TypeNames {
  char **by_row;  // null when it could not be allocated
  uint32_t rows;
};

static const char *type_name(TypeNames *names, const MdFile *pe, uint32_t type_row, char *scratch,
                             size_t cap) {
  if (names->by_row && type_row <= names->rows && names->by_row[type_row]) return names->by_row[type_row];
  md_type_name(pe, type_row, scratch, cap);
  if (names->by_row && type_row <= names->rows) names->by_row[type_row] = xdup(scratch);
  return scratch;
}

// "<type>::<name>", cut to 2047 bytes as the names are everywhere else.
static void out_method_name(Out *o, TypeNames *names, const MdFile *pe, uint32_t method_row) {
  char scratch[1024];
  const char *type = type_name(names, pe, md_type_of_method(pe, method_row), scratch, sizeof scratch);
  const char *method = md_str(pe, md_get(pe, MD_METHODDEF, method_row, METHOD_NAME));
  size_t room = 2047, type_len = strlen(type);
  out_bytes(o, type, type_len);
  room -= type_len;
  out_bytes(o, "::", 2);
  room -= 2;
  size_t method_len = strnlen(method, room);
  out_bytes(o, method, method_len);
}

static void dump_method(const MdFile *pe, const MdFile *pdb, uint32_t row, TypeNames *names, Out *o) {
  out_str(o, "method 0x");
  out_hex(o, 0x06000000u | row, 8);
  out_str(o, " ");
  out_method_name(o, names, pe, row);
  out_str(o, "\n");
  if (!pdb) return;
  int n = 0;
  SeqPoint *points = pdb_seqpoints(pdb, row, &n);
  for (int i = 0; i < n; i++) {
    const SeqPoint &sp = points[i];
    out_str(o, "  sp IL_");
    out_hex(o, sp.il_offset, 4);
    if (sp.hidden) {
      out_str(o, " hidden");
    } else {
      out_str(o, " ");
      out_dec(o, sp.start_line);
      out_str(o, ":");
      out_dec(o, sp.start_column);
      out_str(o, "-");
      out_dec(o, sp.end_line);
      out_str(o, ":");
      out_dec(o, sp.end_column);
    }
    out_str(o, " doc ");
    out_dec(o, sp.document);
    out_str(o, "\n");
  }
  kel_free(points);
  PdbLocal *locals = pdb_locals(pdb, row, -1, &n);
  for (int i = 0; i < n; i++) {
    out_str(o, "  local ");
    out_dec(o, locals[i].slot);
    out_str(o, " ");
    out_str(o, locals[i].name);
    out_str(o, " scope IL_");
    out_hex(o, locals[i].scope_start, 4);
    out_str(o, "-IL_");
    out_hex(o, locals[i].scope_end, 4);
    out_str(o, "\n");
  }
  kel_free(locals);
  uint32_t kickoff = pdb_kickoff_of(pdb, row);
  if (kickoff) {
    out_str(o, "  kickoff 0x");
    out_hex(o, 0x06000000u | kickoff, 8);
    out_str(o, " ");
    out_method_name(o, names, pe, kickoff);
    out_str(o, "\n");
  }
}

static double now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
  bool timed = argc == 3 && !strcmp(argv[1], "--time");
  if (argc != 2 && !timed) {
    fprintf(stderr, "usage: tavrin-pdb [--time] ASSEMBLY\n");
    return 2;
  }
  const char *assembly = argv[argc - 1];
  double started = now_ms();
  static MdFile pe, pdb;
  int rc = md_open_pe(&pe, assembly);
  if (rc != 0) {
    fprintf(stderr, "tavrin-pdb: cannot read assembly %s (code %d)\n", assembly, rc);
    return 1;
  }
  SymbolSource src;
  md_open_symbols(assembly, &pe, &pdb, &src);
  const char *kind = src.kind == SYMBOLS_FILE ? "pdb" : src.kind == SYMBOLS_EMBEDDED ? "embedded" : "none";
  bool have_pdb = src.kind != SYMBOLS_NONE;

  static Out out;
  out.file = stdout;
  TypeNames names{(char **)xcalloc((size_t)pe.row_counts[MD_TYPEDEF] + 1, sizeof(char *)),
                  pe.row_counts[MD_TYPEDEF]};
  if (pe.pdb_path[0]) {
    out_str(&out, "codeview ");
    out_str(&out, pe.pdb_path);
    out_str(&out, "\n");
  }
  out_str(&out, "symbols ");
  out_str(&out, kind);
  out_str(&out, "\n");
  if (have_pdb) {
    Buf doc;
    buf_init(&doc);
    for (uint32_t r = 1; r <= pdb.row_counts[MD_DOCUMENT]; r++) {
      buf_reset(&doc);
      pdb_doc_path(&pdb, r, &doc);
      out_str(&out, "document ");
      out_dec(&out, r);
      out_str(&out, " ");
      out_str(&out, doc.data);
      out_str(&out, "\n");
    }
    buf_free(&doc);
  }
  for (uint32_t r = 1; r <= pe.row_counts[MD_METHODDEF]; r++)
    dump_method(&pe, have_pdb ? &pdb : nullptr, r, &names, &out);
  out_flush(&out);
  if (names.by_row)
    for (uint32_t t = 0; t <= names.rows; t++) kel_free(names.by_row[t]);
  kel_free(names.by_row);
  bool written = fflush(stdout) == 0 && !out.failed;
  // From opening the assembly to the last byte written, for the benchmark.
  if (timed) fprintf(stderr, "decode %.1f ms\n", now_ms() - started);
  return written ? 0 : 1;
}
