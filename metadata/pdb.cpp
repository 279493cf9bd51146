// pdb.cpp - Portable PDB queries: document names, sequence points, local
// scopes, import scopes and state-machine kick-off methods.
//
// Blobs are decoded with the bounded cuint_in/csint_in; a record that runs
// past its blob ends the decode with what was complete before it.
#include <cstring>

#define ZLIB_CONST
#include <zlib.h>

#include "metadata/md_internal.h"
#include "metadata/metadata.h"
#include "support/support.h"

static constexpr uint32_t DOCUMENT_NAME = 0;
static constexpr uint32_t MDI_DOCUMENT = 0, MDI_SEQUENCE_POINTS = 1;
static constexpr uint32_t SCOPE_METHOD = 0, SCOPE_IMPORTS = 1, SCOPE_VARIABLES = 2, SCOPE_START = 4, SCOPE_LENGTH = 5;
static constexpr uint32_t LOCAL_INDEX = 1, LOCAL_NAME = 2;
static constexpr uint32_t SM_MOVE_NEXT = 0, SM_KICKOFF = 1;
static constexpr uint32_t CDI_PARENT = 0, CDI_KIND = 1, CDI_VALUE = 2;
// HasCustomDebugInformation: 5 tag bits, MethodDef is tag 0.
static constexpr uint32_t CDI_TAG_BITS = 5;
// Kind of the async method stepping information, as its 16 heap bytes.
static constexpr uint8_t ASYNC_STEPPING_KIND[16] = {0xC5, 0x2A, 0xFD, 0x54, 0x25, 0xE9, 0x1A, 0x40,
                                                    0x9C, 0x2A, 0xF9, 0x4F, 0x17, 0x10, 0x72, 0xF8};

static constexpr uint32_t DOCUMENT_HASH_ALGORITHM = 1, DOCUMENT_HASH = 2;
static constexpr uint32_t CDI_TAG_DOCUMENT = 22;

// GUIDs as they lie in the "#GUID" heap (the first three fields little-endian).
static constexpr uint8_t GUID_SHA1[16] = {0xec, 0x16, 0x18, 0xff, 0x5e, 0xaa, 0x10, 0x4d,
                                          0x87, 0xf7, 0x6f, 0x49, 0x63, 0x83, 0x34, 0x60};
static constexpr uint8_t GUID_SHA256[16] = {0x0f, 0xd0, 0x29, 0x88, 0xb8, 0x11, 0x13, 0x42,
                                            0x87, 0x8b, 0x77, 0x0e, 0x85, 0x97, 0xac, 0x16};
static constexpr uint8_t GUID_EMBEDDED_SOURCE[16] = {0x1b, 0x57, 0x8a, 0x0e, 0x26, 0x69, 0x6e, 0x46,
                                                     0xb4, 0xad, 0x8a, 0xb0, 0x46, 0x11, 0xf5, 0xfe};

// The 16 bytes of a "#GUID" index (1-based), or null when out of range.
static const uint8_t *guid_at(const MdFile *md, uint32_t index) {
  if (index == 0 || !md->guids || (uint64_t)index * 16 > md->guids_size) return nullptr;
  return md->guids + (uint64_t)(index - 1) * 16;
}

size_t utf8_fit(const char *s, size_t len, size_t cap) {
  if (cap == 0) return 0;
  if (len < cap) return len;
  size_t n = cap - 1;
  // Step back over continuation bytes to the start of the cut sequence.
  while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80) n--;
  return n;
}

void pdb_doc_path(const MdFile *pdb, uint32_t doc_row, Buf *out) {
  uint32_t len = 0;
  const uint8_t *p = md_blob(pdb, md_get(pdb, MD_DOCUMENT, doc_row, DOCUMENT_NAME), &len);
  if (len == 0) return;
  const uint8_t *end = p + len;
  char separator = (char)*p++;
  int ok = 1;
  bool first = true;
  while (p < end) {
    uint32_t part = cuint_in(&p, end, &ok);
    if (!ok) break;
    if (!first && separator) buf_catn(out, &separator, 1);
    first = false;
    if (part == 0) continue;
    uint32_t part_len = 0;
    const uint8_t *bytes = md_blob(pdb, part, &part_len);
    buf_catn(out, bytes, part_len);
  }
}

void pdb_doc_name(const MdFile *pdb, uint32_t doc_row, char *buf, size_t cap) {
  if (cap == 0) return;
  Buf path;
  buf_init(&path);
  pdb_doc_path(pdb, doc_row, &path);
  size_t len = strnlen(path.data, path.len);
  size_t n = utf8_fit(path.data, len, cap);
  // A cut name does not end in a separator: it needs a byte of room after it.
  uint32_t blob_len = 0;
  const uint8_t *blob = md_blob(pdb, md_get(pdb, MD_DOCUMENT, doc_row, DOCUMENT_NAME), &blob_len);
  if (n < len && n > 0 && blob_len > 0 && blob[0] && path.data[n - 1] == (char)blob[0]) n--;
  memcpy(buf, path.data, n);
  buf[n] = 0;
  buf_free(&path);
}

bool pdb_matches(const MdFile *pdb, const MdFile *pe) {
  if (!pdb->has_pdb_id || !pe->has_codeview) return false;
  uint32_t stamp = (uint32_t)pdb->pdb_id[16] | (uint32_t)pdb->pdb_id[17] << 8 | (uint32_t)pdb->pdb_id[18] << 16 |
                   (uint32_t)pdb->pdb_id[19] << 24;
  return memcmp(pdb->pdb_id, pe->codeview_guid, 16) == 0 && stamp == pe->codeview_stamp;
}

int pdb_doc_hash(const MdFile *pdb, uint32_t doc_row, const uint8_t **hash, uint32_t *len) {
  *hash = nullptr;
  *len = 0;
  const uint8_t *alg = guid_at(pdb, md_get(pdb, MD_DOCUMENT, doc_row, DOCUMENT_HASH_ALGORITHM));
  if (!alg) return 0;
  int kind = memcmp(alg, GUID_SHA1, 16) == 0 ? 1 : memcmp(alg, GUID_SHA256, 16) == 0 ? 2 : 0;
  if (kind == 0) return 0;
  *hash = md_blob(pdb, md_get(pdb, MD_DOCUMENT, doc_row, DOCUMENT_HASH), len);
  return *len == (kind == 1 ? 20u : 32u) ? kind : 0;
}

int pdb_embedded_source(const MdFile *pdb, uint32_t doc_row, Buf *out) {
  uint32_t parent = doc_row << CDI_TAG_BITS | CDI_TAG_DOCUMENT;
  uint32_t rows = pdb->tables[MD_CUSTOMDEBUGINFO].rows;
  bool sorted = md_sorted(pdb, MD_CUSTOMDEBUGINFO);
  for (uint32_t r = md_key_start(pdb, MD_CUSTOMDEBUGINFO, parent); r <= rows; r++) {
    uint32_t owner = md_get(pdb, MD_CUSTOMDEBUGINFO, r, CDI_PARENT);
    if (sorted && owner > parent) break;
    if (owner != parent) continue;
    const uint8_t *kind = guid_at(pdb, md_get(pdb, MD_CUSTOMDEBUGINFO, r, CDI_KIND));
    if (!kind || memcmp(kind, GUID_EMBEDDED_SOURCE, 16) != 0) continue;
    uint32_t len = 0;
    const uint8_t *blob = md_blob(pdb, md_get(pdb, MD_CUSTOMDEBUGINFO, r, CDI_VALUE), &len);
    if (len < 4) return -1;
    int32_t format = (int32_t)((uint32_t)blob[0] | (uint32_t)blob[1] << 8 | (uint32_t)blob[2] << 16 |
                               (uint32_t)blob[3] << 24);
    // 0: the text as it is; a positive size: the text deflated to that size.
    if (format == 0) {
      buf_catn(out, blob + 4, len - 4);
      return 1;
    }
    if (format < 0) return -1;
    uint8_t *text = (uint8_t *)kel_malloc((size_t)format + 1);
    if (!text) return -1;
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    int rc = Z_DATA_ERROR;
    if (inflateInit2(&zs, -15) == Z_OK) {
      zs.next_in = blob + 4;
      zs.avail_in = len - 4;
      zs.next_out = text;
      zs.avail_out = (uInt)format;
      rc = inflate(&zs, Z_FINISH);
      inflateEnd(&zs);
    }
    if (rc == Z_STREAM_END && zs.total_out == (uLong)format) buf_catn(out, text, (size_t)format);
    kel_free(text);
    return rc == Z_STREAM_END && zs.total_out == (uLong)format ? 1 : -1;
  }
  return 0;
}

// Limits of the format: lines below 0x20000000, columns below 0x10000.
static constexpr int64_t MAX_LINE = 0x20000000, MAX_COLUMN = 0x10000;

SeqPoint *pdb_seqpoints(const MdFile *pdb, uint32_t method_row, int *count) {
  return pdb_seqpoints_checked(pdb, method_row, 0, count, nullptr);
}

SeqPoint *pdb_seqpoints_checked(const MdFile *pdb, uint32_t method_row, uint32_t il_size, int *count,
                                bool *broken) {
  *count = 0;
  if (broken) *broken = false;
  uint32_t len = 0;
  const uint8_t *p = md_blob(pdb, md_get(pdb, MD_METHODDEBUGINFO, method_row, MDI_SEQUENCE_POINTS), &len);
  if (len == 0) return nullptr;
  const uint8_t *end = p + len;
  int ok = 1;
  // A first byte 111xxxxx starts no compressed integer: the blob is damaged,
  // unlike one that merely ends early.
  bool bad = false;
  auto read_u = [&]() -> uint32_t {
    if (p < end && (*p & 0xE0) == 0xE0) bad = true;
    return bad ? (ok = 0, 0u) : cuint_in(&p, end, &ok);
  };
  auto read_s = [&]() -> int32_t {
    if (p < end && (*p & 0xE0) == 0xE0) bad = true;
    return bad ? (ok = 0, 0) : csint_in(&p, end, &ok);
  };
  uint32_t ndocs = pdb->tables[MD_DOCUMENT].rows;
  auto valid_document = [&](uint32_t d) { return d >= 1 && d <= ndocs; };
  read_u();  // LocalSignature
  uint32_t document = md_get(pdb, MD_METHODDEBUGINFO, method_row, MDI_DOCUMENT);
  if (document == 0) document = read_u();  // InitialDocument
  if (bad || (ok && !valid_document(document))) {
    if (broken) *broken = true;
    return nullptr;
  }
  if (!ok) return nullptr;

  int cap = 16, n = 0;
  SeqPoint *points = (SeqPoint *)xcalloc((size_t)cap, sizeof(SeqPoint));
  if (!points) return nullptr;
  uint32_t il = 0;
  // Lines and columns are accumulated wide, so that hostile deltas show as
  // out of range instead of wrapping.
  int64_t line = 0, column = 0;
  bool have_visible = false, first = true;
  while (p < end && !bad) {
    uint32_t delta_il = read_u();
    if (!ok) break;
    if (!first && delta_il == 0) {
      document = read_u();
      if (!ok) break;
      if (!valid_document(document)) bad = true;
      continue;
    }
    first = false;
    // Points come in ascending IL order; an offset past 2^32 is a broken record.
    if (delta_il > UINT32_MAX - il) break;
    il += delta_il;
    uint32_t delta_lines = read_u();
    int64_t delta_columns = delta_lines ? (int64_t)read_s() : (int64_t)read_u();
    if (!ok) break;
    if (il_size != 0 && il >= il_size) bad = true;
    SeqPoint sp = {};
    sp.il_offset = il;
    sp.document = document;
    if (delta_lines == 0 && delta_columns == 0) {
      sp.hidden = 1;
      sp.start_line = SEQ_HIDDEN_LINE;
    } else {
      if (!have_visible) {
        line = read_u();
        column = read_u();
      } else {
        line += read_s();
        column += read_s();
      }
      if (!ok) break;
      have_visible = true;
      int64_t end_line = line + delta_lines, end_column = column + delta_columns;
      if (line < 0 || end_line >= MAX_LINE || column < 0 || column >= MAX_COLUMN || end_column < 0 ||
          end_column >= MAX_COLUMN || (end_line == line && end_column < column))
        bad = true;
      sp.start_line = (int32_t)line;
      sp.start_column = (int32_t)column;
      sp.end_line = (int32_t)end_line;
      sp.end_column = (int32_t)end_column;
    }
    if (n == cap) {
      SeqPoint *grown = (SeqPoint *)kel_realloc(points, sizeof(SeqPoint) * (size_t)cap * 2);
      if (!grown) break;
      points = grown;
      cap *= 2;
    }
    points[n++] = sp;
  }
  if (bad) {
    kel_free(points);
    if (broken) *broken = true;
    return nullptr;
  }
  if (n == 0) {
    kel_free(points);
    return nullptr;
  }
  *count = n;
  return points;
}

PdbLocal *pdb_locals(const MdFile *pdb, uint32_t method_row, int64_t il_offset, int *count) {
  *count = 0;
  int cap = 8, n = 0;
  PdbLocal *locals = (PdbLocal *)xcalloc((size_t)cap, sizeof(PdbLocal));
  if (!locals) return nullptr;
  uint32_t scopes = pdb->tables[MD_LOCALSCOPE].rows;
  uint32_t variables = pdb->tables[MD_LOCALVARIABLE].rows;
  bool sorted = md_sorted(pdb, MD_LOCALSCOPE);
  for (uint32_t r = md_key_start(pdb, MD_LOCALSCOPE, method_row); r <= scopes; r++) {
    uint32_t method = md_get(pdb, MD_LOCALSCOPE, r, SCOPE_METHOD);
    if (sorted && method > method_row) break;
    if (method != method_row) continue;
    uint32_t start = md_get(pdb, MD_LOCALSCOPE, r, SCOPE_START);
    uint32_t length = md_get(pdb, MD_LOCALSCOPE, r, SCOPE_LENGTH);
    if (il_offset >= 0 && !((int64_t)start <= il_offset && il_offset < (int64_t)start + length)) continue;
    uint32_t first = md_get(pdb, MD_LOCALSCOPE, r, SCOPE_VARIABLES);
    uint32_t last = r < scopes ? md_get(pdb, MD_LOCALSCOPE, r + 1, SCOPE_VARIABLES) : variables + 1;
    if (last > variables + 1) last = variables + 1;
    for (uint32_t v = first; v != 0 && v < last; v++) {
      if (n == cap) {
        PdbLocal *grown = (PdbLocal *)kel_realloc(locals, sizeof(PdbLocal) * (size_t)cap * 2);
        if (!grown) {
          *count = n;
          return locals;
        }
        locals = grown;
        cap *= 2;
      }
      locals[n].name = md_str(pdb, md_get(pdb, MD_LOCALVARIABLE, v, LOCAL_NAME));
      locals[n].slot = md_get(pdb, MD_LOCALVARIABLE, v, LOCAL_INDEX);
      locals[n].scope_start = start;
      locals[n].scope_end = length > UINT32_MAX - start ? UINT32_MAX : start + length;
      locals[n].row = v;
      n++;
    }
  }
  *count = n;
  return locals;
}

uint32_t pdb_kickoff_of(const MdFile *pdb, uint32_t method_row) {
  uint32_t n = pdb->tables[MD_STATEMACHINEMETHOD].rows;
  bool sorted = md_sorted(pdb, MD_STATEMACHINEMETHOD);
  for (uint32_t r = md_key_start(pdb, MD_STATEMACHINEMETHOD, method_row); r <= n; r++) {
    uint32_t move_next = md_get(pdb, MD_STATEMACHINEMETHOD, r, SM_MOVE_NEXT);
    if (move_next == method_row) return md_get(pdb, MD_STATEMACHINEMETHOD, r, SM_KICKOFF);
    if (sorted && move_next > method_row) break;
  }
  return 0;
}

const uint8_t *pdb_custom_info(const MdFile *pdb, uint32_t parent, const uint8_t kind_guid[16], uint32_t *len) {
  *len = 0;
  uint32_t rows = pdb->tables[MD_CUSTOMDEBUGINFO].rows;
  for (uint32_t r = md_key_start(pdb, MD_CUSTOMDEBUGINFO, parent); r <= rows; r++) {
    uint32_t at = md_get(pdb, MD_CUSTOMDEBUGINFO, r, CDI_PARENT);
    if (at != parent) {
      if (md_sorted(pdb, MD_CUSTOMDEBUGINFO) && at > parent) break;
      continue;
    }
    uint32_t kind = md_get(pdb, MD_CUSTOMDEBUGINFO, r, CDI_KIND);
    if (kind == 0 || (uint64_t)kind * 16 > pdb->guids_size ||
        memcmp(pdb->guids + (uint64_t)(kind - 1) * 16, kind_guid, 16) != 0)
      continue;
    const uint8_t *p = md_blob(pdb, md_get(pdb, MD_CUSTOMDEBUGINFO, r, CDI_VALUE), len);
    return *len ? p : nullptr;
  }
  return nullptr;
}

// The async stepping information of MoveNext method_row, or null with *len 0.
static const uint8_t *async_stepping(const MdFile *pdb, uint32_t move_next_row, uint32_t *len) {
  const uint8_t *p = pdb_custom_info(pdb, move_next_row << CDI_TAG_BITS, ASYNC_STEPPING_KIND, len);
  if (*len < 4) *len = 0;
  return *len ? p : nullptr;
}

static uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int pdb_async_catch(const MdFile *pdb, uint32_t move_next_row, uint32_t *offset) {
  uint32_t len = 0;
  const uint8_t *p = async_stepping(pdb, move_next_row, &len);
  // Stored as the offset plus one; 0 for none.
  uint32_t stored = p ? le32(p) : 0;
  if (!stored) return 0;
  *offset = stored - 1;
  return 1;
}

// Attached to the MoveNext method. Blob: catch handler offset (4 bytes), then per await the yield offset and
// the resume offset (4 bytes each) and the MoveNext row (compressed).
int pdb_async_resumes(const MdFile *pdb, uint32_t move_next_row, uint32_t *offsets, int cap) {
  uint32_t len = 0;
  const uint8_t *p = async_stepping(pdb, move_next_row, &len);
  if (!p) return 0;
  const uint8_t *end = p + len;
  p += 4;
  int ok = 1, count = 0;
  while (end - p >= 8 && count < cap) {
    uint32_t resume = le32(p + 4);
    p += 8;
    uint32_t method = cuint_in(&p, end, &ok);
    if (!ok) break;
    if (method == move_next_row) offsets[count++] = resume;
  }
  return count;
}

// State machine hoisted local scopes, attached to the MoveNext method.
static constexpr uint8_t HOISTED_SCOPES_KIND[16] = {0x1E, 0xA6, 0xA9, 0x6D, 0xC7, 0xF8, 0x74, 0x48,
                                                    0xBE, 0x62, 0x68, 0xBC, 0x56, 0x30, 0xDF, 0x71};
// Tuple element names, attached to a local variable.
static constexpr uint8_t TUPLE_NAMES_KIND[16] = {0x71, 0xDF, 0x9F, 0xED, 0x79, 0x88, 0x47, 0x47,
                                                 0x8E, 0xD3, 0xFE, 0x5E, 0xDE, 0x3C, 0xE7, 0x10};
static constexpr uint32_t CDI_TAG_LOCALVARIABLE = 24;

PdbScope *pdb_hoisted_scopes(const MdFile *pdb, uint32_t move_next_row, int *count) {
  *count = 0;
  uint32_t len = 0;
  const uint8_t *p = pdb_custom_info(pdb, move_next_row << CDI_TAG_BITS, HOISTED_SCOPES_KIND, &len);
  // One record of start and length (4 bytes each) per hoisted slot.
  if (!p || len < 8) return nullptr;
  int n = (int)(len / 8);
  auto *scopes = (PdbScope *)xcalloc((size_t)n, sizeof(PdbScope));
  if (!scopes) return nullptr;
  for (int i = 0; i < n; i++) {
    uint32_t start = le32(p + 8 * i), length = le32(p + 8 * i + 4);
    scopes[i].start = start;
    scopes[i].end = length > UINT32_MAX - start ? UINT32_MAX : start + length;
  }
  *count = n;
  return scopes;
}

const uint8_t *pdb_tuple_names(const MdFile *pdb, uint32_t local_row, uint32_t *len) {
  const uint8_t *p = pdb_custom_info(pdb, local_row << CDI_TAG_BITS | CDI_TAG_LOCALVARIABLE, TUPLE_NAMES_KIND, len);
  // The names are zero-terminated; a blob that does not end in one is refused.
  if (!p || p[*len - 1] != 0) {
    *len = 0;
    return nullptr;
  }
  return p;
}

// ---------------------------------------------------------------------------
// Import scopes.

static constexpr uint32_t IMPORT_PARENT = 0, IMPORT_BLOB = 1;
// Kinds of the imports blob that carry an alias, a namespace or a type.
static constexpr uint32_t IMPORT_ASSEMBLY_NAMESPACE = 2, IMPORT_XML_NAMESPACE = 4, IMPORT_ASSEMBLY_ALIAS = 5,
                          ALIAS_ASSEMBLY = 6, ALIAS_ASSEMBLY_NAMESPACE = 8;

// The UTF-8 blob at blob-heap index index copied into out (cut to cap).
static void import_text(const MdFile *pdb, uint32_t index, char *out, size_t cap) {
  uint32_t len = 0;
  const uint8_t *p = md_blob(pdb, index, &len);
  size_t n = p && len < cap ? len : (p ? cap - 1 : 0);
  if (n) memcpy(out, p, n);
  out[n] = 0;
}

// Decodes one imports blob into out from position n; returns the new count.
static int imports_of(const MdFile *pdb, uint32_t blob, PdbImport *out, int n, int cap) {
  uint32_t len = 0;
  const uint8_t *p = md_blob(pdb, blob, &len);
  if (!p) return n;
  const uint8_t *end = p + len;
  int ok = 1;
  while (p < end && ok && n < cap) {
    uint32_t kind = cuint_in(&p, end, &ok);
    uint32_t alias = 0, target = 0, type = 0;
    switch (kind) {
      case PDB_IMPORT_NAMESPACE: target = cuint_in(&p, end, &ok); break;
      case IMPORT_ASSEMBLY_NAMESPACE: cuint_in(&p, end, &ok), target = cuint_in(&p, end, &ok); break;
      case PDB_IMPORT_TYPE: type = cuint_in(&p, end, &ok); break;
      case IMPORT_XML_NAMESPACE: alias = cuint_in(&p, end, &ok), target = cuint_in(&p, end, &ok); break;
      case IMPORT_ASSEMBLY_ALIAS: alias = cuint_in(&p, end, &ok); break;
      case ALIAS_ASSEMBLY: alias = cuint_in(&p, end, &ok), cuint_in(&p, end, &ok); break;
      case PDB_IMPORT_ALIAS_NAMESPACE: alias = cuint_in(&p, end, &ok), target = cuint_in(&p, end, &ok); break;
      case ALIAS_ASSEMBLY_NAMESPACE:
        alias = cuint_in(&p, end, &ok), cuint_in(&p, end, &ok), target = cuint_in(&p, end, &ok);
        break;
      case PDB_IMPORT_ALIAS_TYPE: alias = cuint_in(&p, end, &ok), type = cuint_in(&p, end, &ok); break;
      default: return n;  // an unknown kind: its operands cannot be skipped
    }
    if (!ok) break;
    // An import of another assembly's namespace is the same using for name lookup.
    int32_t as = kind == IMPORT_ASSEMBLY_NAMESPACE ? PDB_IMPORT_NAMESPACE
                 : kind == ALIAS_ASSEMBLY_NAMESPACE ? PDB_IMPORT_ALIAS_NAMESPACE
                                                    : int32_t(kind);
    if (as != PDB_IMPORT_NAMESPACE && as != PDB_IMPORT_TYPE && as != PDB_IMPORT_ALIAS_NAMESPACE &&
        as != PDB_IMPORT_ALIAS_TYPE)
      continue;
    PdbImport *im = &out[n++];
    memset(im, 0, sizeof *im);
    im->kind = as;
    im->type = type;
    if (alias) import_text(pdb, alias, im->alias, sizeof im->alias);
    if (target) import_text(pdb, target, im->target, sizeof im->target);
  }
  return n;
}

int pdb_imports(const MdFile *pdb, uint32_t method_row, uint32_t il_offset, PdbImport *out, int cap) {
  uint32_t scopes = pdb->tables[MD_LOCALSCOPE].rows;
  // The innermost scope around the offset that names imports, else any of the method's.
  uint32_t best = 0, best_length = UINT32_MAX, any = 0;
  bool sorted = md_sorted(pdb, MD_LOCALSCOPE);
  for (uint32_t r = md_key_start(pdb, MD_LOCALSCOPE, method_row); r <= scopes; r++) {
    uint32_t method = md_get(pdb, MD_LOCALSCOPE, r, SCOPE_METHOD);
    if (sorted && method > method_row) break;
    if (method != method_row || !md_get(pdb, MD_LOCALSCOPE, r, SCOPE_IMPORTS)) continue;
    uint32_t start = md_get(pdb, MD_LOCALSCOPE, r, SCOPE_START);
    uint32_t length = md_get(pdb, MD_LOCALSCOPE, r, SCOPE_LENGTH);
    if (!any) any = r;
    if (start <= il_offset && il_offset - start < length && length < best_length) {
      best = r;
      best_length = length;
    }
  }
  if (!best) best = any;
  int n = 0;
  uint32_t scope = best ? md_get(pdb, MD_LOCALSCOPE, best, SCOPE_IMPORTS) : 0;
  uint32_t rows = pdb->tables[MD_IMPORTSCOPE].rows;
  // Parents come before their children; the walk ends on a cycle all the same.
  for (uint32_t level = 0; scope && scope <= rows && level < 64 && n < cap; level++) {
    n = imports_of(pdb, md_get(pdb, MD_IMPORTSCOPE, scope, IMPORT_BLOB), out, n, cap);
    uint32_t parent = md_get(pdb, MD_IMPORTSCOPE, scope, IMPORT_PARENT);
    if (parent >= scope) break;
    scope = parent;
  }
  return n;
}
