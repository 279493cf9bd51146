// metadata.cpp - metadata root, table layout, heaps and compressed integers.
//
// Every byte of an image is read through rd(), which refuses any read that
// leaves the span it is given; the parse checks once that every table lies
// inside its stream, so a cell read afterwards stays inside the image.
#include "metadata/metadata.h"

#include <cstdio>
#include <cstring>

#include "metadata/md_internal.h"
#include "support/support.h"

// ---------------------------------------------------------------------------
// Table schemas, indexed by table number. Letters: 1/2/4 fixed width,
// S/G/B heap index, Txx index into table xx (hex), Cx coded index of kind x.

static constexpr const char *SCHEMA[64] = {
    "2SGGG",          // 00 Module
    "ClSS",           // 01 TypeRef
    "4SSCaT04T06",    // 02 TypeDef
    "T04",            // 03 FieldPtr
    "2SB",            // 04 Field
    "T06",            // 05 MethodPtr
    "422SBT08",       // 06 MethodDef
    "T08",            // 07 ParamPtr
    "22S",            // 08 Param
    "T02Ca",          // 09 InterfaceImpl
    "CfSB",           // 0A MemberRef
    "11CbB",          // 0B Constant
    "CcCkB",          // 0C CustomAttribute
    "CdB",            // 0D FieldMarshal
    "2CeB",           // 0E DeclSecurity
    "24T02",          // 0F ClassLayout
    "4T04",           // 10 FieldLayout
    "B",              // 11 StandAloneSig
    "T02T14",         // 12 EventMap
    "T14",            // 13 EventPtr
    "2SCa",           // 14 Event
    "T02T17",         // 15 PropertyMap
    "T17",            // 16 PropertyPtr
    "2SB",            // 17 Property
    "2T06Cg",         // 18 MethodSemantics
    "T02ChCh",        // 19 MethodImpl
    "S",              // 1A ModuleRef
    "B",              // 1B TypeSpec
    "2CiST1A",        // 1C ImplMap
    "4T04",           // 1D FieldRVA
    "44",             // 1E EncLog
    "4",              // 1F EncMap
    "422224BSS",      // 20 Assembly
    "4",              // 21 AssemblyProcessor
    "444",            // 22 AssemblyOS
    "22224BSSB",      // 23 AssemblyRef
    "4T23",           // 24 AssemblyRefProcessor
    "444T23",         // 25 AssemblyRefOS
    "4SB",            // 26 File
    "44SSCj",         // 27 ExportedType
    "44SCj",          // 28 ManifestResource
    "T02T02",         // 29 NestedClass
    "22CmS",          // 2A GenericParam
    "ChB",            // 2B MethodSpec
    "T2ACa",          // 2C GenericParamConstraint
    nullptr, nullptr, nullptr,
    "BGBG",           // 30 Document
    "T30B",           // 31 MethodDebugInformation
    "T06T35T33T3444", // 32 LocalScope
    "22S",            // 33 LocalVariable
    "SB",             // 34 LocalConstant
    "T35B",           // 35 ImportScope
    "T06T06",         // 36 StateMachineMethod
    "CnGB",           // 37 CustomDebugInformation
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Coded-index kinds 'a'..'n': tag bits and member tables in tag order.
// NO_TABLE takes a tag value but no part in the width.
static constexpr int NO_TABLE = -1;
struct CodedKind {
  uint8_t tag_bits;
  uint8_t count;
  int8_t members[27];
};

#define HAS_CUSTOM_ATTRIBUTE_MEMBERS                                                        \
  0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x00, 0x0E, 0x17, 0x14, 0x11, 0x1A, 0x1B, 0x20, \
      0x23, 0x26, 0x27, 0x28, 0x2A, 0x2C, 0x2B

static constexpr CodedKind CODED[14] = {
    {2, 3, {0x02, 0x01, 0x1B}},                                  // a TypeDefOrRef
    {2, 3, {0x04, 0x08, 0x17}},                                  // b HasConstant
    {5, 22, {HAS_CUSTOM_ATTRIBUTE_MEMBERS}},                     // c HasCustomAttribute
    {1, 2, {0x04, 0x08}},                                        // d HasFieldMarshal
    {2, 3, {0x02, 0x06, 0x20}},                                  // e HasDeclSecurity
    {3, 5, {0x02, 0x01, 0x1A, 0x06, 0x1B}},                      // f MemberRefParent
    {1, 2, {0x14, 0x17}},                                        // g HasSemantics
    {1, 2, {0x06, 0x0A}},                                        // h MethodDefOrRef
    {1, 2, {0x04, 0x06}},                                        // i MemberForwarded
    {2, 3, {0x26, 0x23, 0x27}},                                  // j Implementation
    {3, 5, {NO_TABLE, NO_TABLE, 0x06, 0x0A, NO_TABLE}},          // k CustomAttributeType
    {2, 4, {0x00, 0x1A, 0x23, 0x01}},                            // l ResolutionScope
    {1, 2, {0x02, 0x06}},                                        // m TypeOrMethodDef
    {5, 27, {HAS_CUSTOM_ATTRIBUTE_MEMBERS, 0x30, 0x32, 0x33, 0x34, 0x35}},  // n HasCustomDebugInformation
};
#undef HAS_CUSTOM_ATTRIBUTE_MEMBERS

// ---------------------------------------------------------------------------
// The one bounds-checked reader.

uint64_t rd64(Span s, uint64_t off, bool *ok) {
  uint64_t lo = rd(s, off, 4, ok);
  uint64_t hi = rd(s, off + 4, 4, ok);
  return lo | (hi << 32);
}

Span sub(Span s, uint64_t off, uint64_t size, bool *ok) {
  if (off > s.size || s.size - off < size) {
    *ok = false;
    return Span{s.p, 0};
  }
  return Span{s.p + off, size};
}

// ---------------------------------------------------------------------------
// Compressed integers (ECMA-335 II.23.2).

uint32_t cuint(const uint8_t *p, uint32_t *n) {
  if ((p[0] & 0x80) == 0) {
    *n = 1;
    return p[0];
  }
  if ((p[0] & 0x40) == 0) {
    *n = 2;
    return (uint32_t)(p[0] & 0x3F) << 8 | p[1];
  }
  *n = 4;
  return (uint32_t)(p[0] & 0x1F) << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static int32_t csint_from(uint32_t u, uint32_t n) {
  int32_t half = (int32_t)(u >> 1);
  if ((u & 1) == 0) return half;
  if (n == 1) return half - 64;
  if (n == 2) return half - 8192;
  return half - (1 << 28);
}

int32_t csint(const uint8_t *p, uint32_t *n) {
  uint32_t u = cuint(p, n);
  return csint_from(u, *n);
}

static uint32_t cuint_len(uint8_t first) {
  if ((first & 0x80) == 0) return 1;
  if ((first & 0x40) == 0) return 2;
  return 4;
}

uint32_t cuint_in(const uint8_t **p, const uint8_t *end, int *ok) {
  if (*p >= end || (uint64_t)(end - *p) < cuint_len(**p)) {
    *ok = 0;
    return 0;
  }
  uint32_t n = 0;
  uint32_t v = cuint(*p, &n);
  *p += n;
  return v;
}

int32_t csint_in(const uint8_t **p, const uint8_t *end, int *ok) {
  if (*p >= end || (uint64_t)(end - *p) < cuint_len(**p)) {
    *ok = 0;
    return 0;
  }
  uint32_t n = 0;
  uint32_t u = cuint(*p, &n);
  *p += n;
  return csint_from(u, n);
}

// ---------------------------------------------------------------------------
// Files and layout.

static uint32_t hexv(char c) {
  if (c > '9') return (uint32_t)((c | 0x20) - 87) & 0xFF;
  return (uint32_t)(c - '0') & 0xFF;
}

static uint32_t coded_size(const MdFile *md, char kind) {
  if (kind < 'a' || kind > 'n') return 0;
  const CodedKind &k = CODED[kind - 'a'];
  uint32_t most = 0;
  for (unsigned i = 0; i < k.count; i++) {
    if (k.members[i] == NO_TABLE) continue;
    uint32_t c = md->row_counts[k.members[i]];
    if (c > most) most = c;
  }
  return most < (1u << (16 - k.tag_bits)) ? 2 : 4;
}

static void layout_tables(MdFile *md) {
  for (unsigned t = 0; t < 64; t++) {
    MdTable &tab = md->tables[t];
    tab.rows = md->row_counts[t];
    tab.row_size = 0;
    const char *s = SCHEMA[t];
    if (!s) continue;
    unsigned col = 0, offset = 0;
    for (size_t i = 0; s[i] && col < 10; i++) {
      uint32_t width = 0;
      switch (s[i]) {
        case '1': case '2': case '4': width = (uint32_t)(s[i] - '0'); break;
        case 'S': width = md->str_width; break;
        case 'G': width = md->guid_width; break;
        case 'B': width = md->blob_width; break;
        case 'T':
          if (s[i + 1] && s[i + 2]) {
            uint32_t target = (hexv(s[i + 1]) << 4 | hexv(s[i + 2])) & 63;
            width = md->row_counts[target] < 0x10000 ? 2 : 4;
            i += 2;
          }
          break;
        case 'C':
          if (s[i + 1]) width = coded_size(md, s[++i]);
          break;
        default: continue;
      }
      tab.col_offset[col] = (uint8_t)offset;
      tab.col_width[col] = (uint8_t)width;
      offset += width;
      col++;
    }
    tab.row_size = offset;
  }
}

static int parse_tilde(MdFile *md, Span st, const uint32_t *external) {
  if (st.size < 24) return -1;
  md_want_at(md, st.p, 24);
  bool ok = true;
  uint32_t heaps = rd(st, 6, 1, &ok);
  md->str_width = (heaps & 1) ? 4 : 2;
  md->guid_width = (heaps & 2) ? 4 : 2;
  md->blob_width = (heaps & 4) ? 4 : 2;
  uint64_t valid = rd64(st, 8, &ok);
  uint64_t pos = 24;
  uint32_t own[64] = {};
  uint64_t counts = 4 * (uint64_t)__builtin_popcountll(valid) + 4;  // and the extra data word
  md_want_at(md, st.p + 24, counts < st.size - 24 ? counts : st.size - 24);
  for (unsigned t = 0; t < 64; t++) {
    if (!(valid >> t & 1)) continue;
    own[t] = rd(st, pos, 4, &ok);
    pos += 4;
  }
  if (heaps & 0x40) pos += 4;
  if (!ok || pos > st.size) return -1;
  for (unsigned t = 0; t < 64; t++) {
    md->row_counts[t] = own[t];
    if (external && t < 48 && own[t] == 0) md->row_counts[t] = external[t];
  }
  layout_tables(md);
  for (unsigned t = 0; t < 64; t++) {
    MdTable &tab = md->tables[t];
    if (!(valid >> t & 1)) {
      tab.rows = 0;
      tab.first_row = nullptr;
      continue;
    }
    tab.rows = own[t];
    tab.first_row = st.p + pos;
    pos += (uint64_t)tab.row_size * tab.rows;
    if (pos > st.size) return -1;
  }
  md->sorted = 0;
  md->sorted_known = 0;
  md->strings_in = 0;
  return 0;
}

bool md_sorted(const MdFile *md, uint32_t table) {
  if (table >= 64) return false;
  uint64_t bit = (uint64_t)1 << table;
  if (!(md->sorted_known & bit)) {
    // Looked at on first use, so that opening reads no table.
    bool ascending = true;
    for (uint32_t r = 2; r <= md->tables[table].rows && ascending; r++)
      ascending = md_key(md, table, r - 1) <= md_key(md, table, r);
    auto *known = const_cast<MdFile *>(md);  // a cache of what the table says
    known->sorted_known |= bit;
    if (ascending) known->sorted |= bit;
  }
  return (md->sorted & bit) != 0;
}

int md_parse_metadata(MdFile *md, const uint8_t *data, uint64_t size) {
  Span root{data, size};
  bool ok = true;
  // The root and its stream headers (names of at most 32 bytes) before
  // they are read; the small streams whole.
  auto want = [&](uint64_t off, uint64_t len) {
    if (off < size) md_want_at(md, data + off, len < size - off ? len : size - off);
  };
  want(0, 20);
  if (size < 20 || rd(root, 0, 4, &ok) != 0x424A5342) return -1;
  uint64_t version_len = rd(root, 12, 4, &ok);
  want(12, 8 + version_len);
  uint32_t streams = rd(root, 18 + version_len, 2, &ok);
  if (!ok) return -1;
  uint64_t hdr = 20 + version_len;
  Span tilde{nullptr, 0};
  bool have_tilde = false, have_pdb = false;
  uint32_t external[64] = {};
  for (uint32_t i = 0; i < streams; i++) {
    want(hdr, 8 + 32);
    uint64_t off = rd(root, hdr, 4, &ok);
    uint64_t len = rd(root, hdr + 4, 4, &ok);
    if (!ok || hdr + 8 > size) return -1;
    const char *name = (const char *)data + hdr + 8;
    const void *nul = memchr(name, 0, size - (hdr + 8));
    if (!nul) return -1;
    uint64_t name_len = (uint64_t)((const char *)nul - name);
    hdr += 8 + ((name_len + 1 + 3) & ~(uint64_t)3);
    Span body = sub(root, off, len, &ok);
    if (!ok) return -1;
    if (!strcmp(name, "#~") || !strcmp(name, "#-")) {
      tilde = body;
      have_tilde = true;
    } else if (!strcmp(name, "#Strings")) {
      md->strings = body.p;
      md->strings_size = body.size;
    } else if (!strcmp(name, "#Blob")) {
      md->blob = body.p;
      md->blob_size = body.size;
    } else if (!strcmp(name, "#GUID")) {
      want(off, len);
      md->guids = body.p;
      md->guids_size = body.size;
    } else if (!strcmp(name, "#Pdb")) {
      // 20-byte PDB id, 4-byte entry point, then the referenced type-system
      // tables and their row counts in the assembly.
      want(off, len);
      md->pdb_entry_point = (uint32_t)rd(body, 20, 4, &ok);
      if (body.size >= 20) {
        memcpy(md->pdb_id, body.p, 20);
        md->has_pdb_id = 1;
      }
      uint64_t mask = rd64(body, 24, &ok);
      uint64_t at = 32;
      memset(external, 0, sizeof external);
      for (unsigned t = 0; t < 64; t++) {
        if (!(mask >> t & 1)) continue;
        external[t] = rd(body, at, 4, &ok);
        at += 4;
      }
      if (!ok) return -1;
      have_pdb = true;
    }
  }
  if (!have_tilde) return -1;
  return parse_tilde(md, tilde, have_pdb ? external : nullptr);
}

int md_open_pdb_file(MdFile *md, const char *path) {
  memset(md, 0, sizeof *md);
  md->pdb_path = "";
  int rc = md_open_image(md, path) != 0 ? -1 : md_parse_metadata(md, md->image, md->image_size) != 0 ? -2 : 0;
  md_open_done(md);
  return rc;
}

// ---------------------------------------------------------------------------
// Cells and heaps.

uint32_t md_get(const MdFile *md, uint32_t table, uint32_t row, uint32_t col) {
  if (table >= 64 || col >= 10) return 0;
  const MdTable &tab = md->tables[table];
  if (row == 0 || row > tab.rows || !tab.first_row) return 0;
  Span rows{tab.first_row, (uint64_t)tab.rows * tab.row_size};
  uint64_t cell = (uint64_t)(row - 1) * tab.row_size + tab.col_offset[col];
  if (md->pages && cell + tab.col_width[col] <= rows.size) {
    // Copied in with the piece around it on first read (a large table's
    // rows are mostly never read).
    uint64_t at = (uint64_t)(rows.p - md->image) + cell, width = tab.col_width[col];
    if (!md->pages[at / MD_PAGE] || !md->pages[(at + (width ? width - 1 : 0)) / MD_PAGE]) md_want(md, at, width);
  }
  bool ok = true;
  uint32_t v = rd(rows, cell, tab.col_width[col], &ok);
  return ok ? v : 0;
}

uint32_t md_key(const MdFile *md, uint32_t table, uint32_t row) { return md_get(md, table, row, 0); }

uint32_t md_key_start(const MdFile *md, uint32_t table, uint32_t key) {
  if (!md_sorted(md, table)) return 1;
  uint32_t low = 1, high = md->tables[table].rows + 1;  // answer in [low, high]
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    if (md_key(md, table, middle) < key)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

uint32_t md_first_row(const MdFile *md, uint32_t table, uint32_t key) {
  if (table >= 64) return 0;
  uint32_t rows = md->tables[table].rows;
  if (!md_sorted(md, table)) {
    for (uint32_t r = 1; r <= rows; r++)
      if (md_key(md, table, r) == key) return r;
    return 0;
  }
  uint32_t r = md_key_start(md, table, key);
  return r <= rows && md_key(md, table, r) == key ? r : 0;
}

const char *md_str(const MdFile *md, uint32_t index) {
  if (!md->strings || index >= md->strings_size) return "";
  if (md->pages && !md->strings_in) {
    // Names are looked up all over the heap: it is copied in whole.
    md_want_at(md, md->strings, md->strings_size);
    const_cast<MdFile *>(md)->strings_in = 1;
  }
  const char *s = (const char *)md->strings + index;
  if (!memchr(s, 0, md->strings_size - index)) return "";
  return s;
}

static const uint8_t NO_BYTES[1] = {0};

const uint8_t *md_blob(const MdFile *md, uint32_t index, uint32_t *len) {
  *len = 0;
  const uint8_t *heap = md->blob ? md->blob : NO_BYTES;
  if (!md->blob || index >= md->blob_size) return heap;
  const uint8_t *p = md->blob + index;
  const uint8_t *end = md->blob + md->blob_size;
  uint64_t rest = md->blob_size - index;
  // The length (at most 4 bytes), then the bytes; a blob that can no longer
  // be read from its file is absent.
  if (!md_want_at(md, p, rest < 4 ? rest : 4)) return heap;
  int ok = 1;
  uint32_t n = cuint_in(&p, end, &ok);
  if (!ok || (uint64_t)(end - p) < n || !md_want_at(md, p, n)) return heap;
  // Index 0 is the empty blob whatever the heap's first byte says, so that
  // absent cells (which read as 0) never decode data.
  *len = index == 0 ? 0 : n;
  return p;
}
