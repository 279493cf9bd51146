// metadata.h - reading .NET assemblies (PE/COFF + ECMA-335 metadata) and
// Portable PDB symbol files, separate or embedded deflate-compressed.
//
// An MdFile owns one image (file bytes or an inflated PDB) and a table
// layout over it; every cell, string and blob is read in place from that
// image through bounds-checked readers. Opened once, read-only afterwards,
// never closed. Calls only support/.
#pragma once

#include <cstddef>
#include <cstdint>

struct Buf;

// Metadata table numbers used outside this folder.
inline constexpr uint32_t MD_MODULE = 0x00;
inline constexpr uint32_t MD_TYPEREF = 0x01;
inline constexpr uint32_t MD_TYPEDEF = 0x02;
inline constexpr uint32_t MD_FIELD = 0x04;
inline constexpr uint32_t MD_METHODDEF = 0x06;
inline constexpr uint32_t MD_PARAM = 0x08;
inline constexpr uint32_t MD_INTERFACEIMPL = 0x09;
inline constexpr uint32_t MD_MEMBERREF = 0x0A;
inline constexpr uint32_t MD_CONSTANT = 0x0B;
inline constexpr uint32_t MD_CUSTOMATTRIBUTE = 0x0C;
inline constexpr uint32_t MD_TYPESPEC = 0x1B;
inline constexpr uint32_t MD_NESTEDCLASS = 0x29;
inline constexpr uint32_t MD_DOCUMENT = 0x30;
inline constexpr uint32_t MD_METHODDEBUGINFO = 0x31;
inline constexpr uint32_t MD_LOCALSCOPE = 0x32;
inline constexpr uint32_t MD_LOCALVARIABLE = 0x33;
inline constexpr uint32_t MD_IMPORTSCOPE = 0x35;
inline constexpr uint32_t MD_STATEMACHINEMETHOD = 0x36;
inline constexpr uint32_t MD_CUSTOMDEBUGINFO = 0x37;

// Failure codes of the opens.
// md_open_pdb_file: -1 unreadable file, -2 malformed metadata.
// md_open_pe: -1 unreadable, -2 not a PE (short, no "MZ", headers outside the
//   file), -3 no CLI header, -4 metadata RVA unmapped, -5 malformed metadata,
//   -6 CLI header or metadata block lies outside the file.
// md_open_pdb_embedded: -1 no entry, -2 entry short/outside the file/no "MPDB",
//   -3 zlib init, -4 inflate did not reach the stream's end, -5 malformed metadata,
//   -6 the declared size cannot be allocated, -7 an entry version the format
//   does not define (the format 1.0 or later, the embedding 1.0).

struct MdTable {
  uint32_t rows, row_size;     // rows present (0 = absent); bytes per row
  const uint8_t *first_row;    // row 1 inside the image, null when absent
  uint8_t col_offset[10], col_width[10];
};

struct MdFile {
  uint8_t *image;              // owned; one zero byte after image_size
  uint64_t image_size;
  const uint8_t *strings, *blob;
  uint64_t strings_size, blob_size;
  uint32_t str_width, guid_width, blob_width;
  uint32_t row_counts[64];     // counts that size indexes (PDB: assembly's for type-system tables)
  MdTable tables[64];
  uint64_t sorted;             // bit t: the parse found column 0 of table t in ascending order
  uint32_t embedded_pdb_offset, embedded_pdb_size;  // assembly only
  // Assembly only: the path of the first portable CodeView entry, as long as
  // the file has it (points into the image; "" when there is none).
  const char *pdb_path;
  const uint8_t *guids;                             // "#GUID" heap, 16 bytes per entry
  uint64_t guids_size;
  uint32_t pdb_entry_point;                         // PDB only: the entry point's MethodDef token, 0 when none
  int has_pdb_id;              // Portable PDB: the "#Pdb" stream's id was read
  uint8_t pdb_id[20];          // its GUID (16 bytes) and stamp (4, little-endian)
  int has_codeview;            // assembly only: a portable CodeView entry was found
  uint8_t codeview_guid[16];   // its GUID, stamp and age
  uint32_t codeview_stamp, codeview_age;
  uint16_t embedded_pdb_major, embedded_pdb_minor;  // version of the embedded entry
  // An image opened from a file (an assembly or a PDB) is a zeroed copy the
  // size of the file, into which only the parts read so far have been
  // copied (see md_open_pe); an inflated PDB is whole (pages null).
  char *file;                  // the file's path (heap), for the parts read later
  uint64_t file_dev, file_ino, file_size;           // the file as it was opened
  int64_t file_mtime_sec, file_mtime_nsec;
  uint8_t *pages;              // 1 for each 4 KiB page of the image copied in
  int32_t file_changed;        // 1 once a later read found the file rewritten or gone
  int32_t open_fd;             // while an open reads: the file's descriptor + 1, else 0
  int32_t strings_in;          // 1 once the whole "#Strings" heap was asked for
  uint64_t sorted_known;       // bit t: whether table t is sorted has been looked at
};

// Opens a Portable PDB file; 0 or a failure code above. md owns the image.
// It is read as an assembly is (md_open_pe): the metadata root and the
// tables' header at once, the rest as far as it is read.
int md_open_pdb_file(MdFile *md, const char *path);
// Opens an assembly (PE32 or PE32+); 0 or a failure code above. The file
// is not read whole: the headers, the debug directory and the metadata
// root are copied at once; the part of a table around a cell when the cell
// is first read, "#Strings" when a name is, a blob, a method's header or
// the embedded PDB when asked for (in pieces of 64 KiB, so that a small
// file is read in one go). The file is never read in place, so rewriting it during the session
// takes nothing from under the reader; a part asked for after the file
// changed (device, inode, size or modification time) reads as absent
// (zero bytes: empty names and blobs, zero cells) and sets file_changed.
int md_open_pe(MdFile *md, const char *path);
// 1 when the file of the opened image md (an assembly or a PDB file) is no
// longer the one opened (its device, inode, size or modification time
// differ, or it is gone); sets file_changed. 0 for an unchanged file.
int md_file_changed(MdFile *md);
// Inflates the Portable PDB embedded in the opened assembly pe into pdb; 0 or a code above.
int md_open_pdb_embedded(MdFile *pdb, const MdFile *pe);
// Gives back an image opened by any of the opens; md is then empty.
void md_close(MdFile *md);

// Where an assembly's symbols came from (md_open_symbols).
enum : int32_t { SYMBOLS_NONE = 0, SYMBOLS_FILE, SYMBOLS_EMBEDDED };
struct SymbolSource {
  int32_t kind;           // SYMBOLS_*
  char *path;             // SYMBOLS_FILE: the file used (heap)
  char *refused;          // a symbol file that was there but is not the assembly's own, or null (heap)
  int32_t embedded_broken;  // an embedded copy exists but cannot be read
};
// Opens the symbols of the opened assembly pe at path assembly into pdb: a
// Portable PDB beside it (by its name, then by the name of the CodeView
// path) or at the CodeView path, when its id matches the CodeView entry;
// else the embedded copy. 0, or -1 when there are none (src says why).
int md_open_symbols(const char *assembly, const MdFile *pe, MdFile *pdb, SymbolSource *src);

// Parses a metadata block (root "BSJB") of size bytes at data into md; md then
// points into data, which must outlive it (the opens pass their own image).
// 0, or -1 when malformed.
int md_parse_metadata(MdFile *md, const uint8_t *data, uint64_t size);

// One cell (1-based row, 0-based column); 0 for row 0, rows past the end,
// absent tables and columns the schema lacks.
uint32_t md_get(const MdFile *md, uint32_t table, uint32_t row, uint32_t col);
// Whether table is sorted by column 0, looked at once, on first use.
bool md_sorted(const MdFile *md, uint32_t table);
// The first row of table whose column 0 holds key, 0 when none: by binary
// search where the table is sorted by it (the rows of that key then follow
// one another), else by a scan (and rows of the key may come anywhere after).
uint32_t md_first_row(const MdFile *md, uint32_t table, uint32_t key);
// String of "#Strings" (points into the image); "" when out of range or unterminated.
const char *md_str(const MdFile *md, uint32_t index);
// Bytes of one blob (points into the image) and its length; length 0 when the
// index is out of range or the blob runs past the heap.
const uint8_t *md_blob(const MdFile *md, uint32_t index, uint32_t *len);

// ECMA-335 compressed integers at p; n gets the bytes taken (1, 2 or 4).
// They do not know where the buffer ends: see cuint_in for bounded decoding.
uint32_t cuint(const uint8_t *p, uint32_t *n);
int32_t csint(const uint8_t *p, uint32_t *n);
// Bounded forms: decode at *p without passing end; advance *p. On overrun
// return 0, leave *p and set *ok to 0 (ok is never set to 1).
uint32_t cuint_in(const uint8_t **p, const uint8_t *end, int *ok);
int32_t csint_in(const uint8_t **p, const uint8_t *end, int *ok);

// TypeDef row enclosing type_row, or 0 when it is not nested.
uint32_t enclosing(const MdFile *md, uint32_t type_row);
// Writes "Namespace.Outer.Inner" into buf (cut at a UTF-8 character to fit);
// returns the length of the whole name.
int md_type_name(const MdFile *md, uint32_t type_row, char *buf, size_t cap);
// Writes "Outer.Inner" (no namespace) into buf the same way.
int md_type_short(const MdFile *md, uint32_t type_row, char *buf, size_t cap);
// Appends the whole "Namespace.Outer.Inner" to out.
void md_type_name_buf(const MdFile *md, uint32_t type_row, Buf *out);
// TypeDef row that declares method_row, 0 when none.
uint32_t md_type_of_method(const MdFile *md, uint32_t method_row);
// First Field row of type_row; *end gets the row after its last field.
uint32_t md_field_range(const MdFile *md, uint32_t type_row, uint32_t *end);
// First MethodDef row of type_row; *end gets the row after its last method
// (never past the table's end).
uint32_t md_method_range(const MdFile *md, uint32_t type_row, uint32_t *end);
// The CustomAttribute rows of parent (a HasCustomAttribute coded index), one
// after another: the first with after 0, then the one after row after; 0
// when there is none left.
uint32_t md_next_attribute(const MdFile *md, uint32_t parent, uint32_t after);
// The namespace and name of the type whose constructor CustomAttribute row
// r calls (a MethodDef or a MemberRef of a TypeDef or TypeRef); "" and "" else.
void md_attribute_type(const MdFile *md, uint32_t r, const char **ns, const char **name);
// Whether parent carries an attribute of type ns.name.
bool md_has_attribute(const MdFile *md, uint32_t parent, const char *ns, const char *name);

struct SeqPoint {
  uint32_t il_offset;
  int32_t start_line, start_column, end_line, end_column;
  uint32_t document;           // PDB Document row
  int32_t hidden;              // 1: hidden point, start_line is SEQ_HIDDEN_LINE
};
inline constexpr int32_t SEQ_HIDDEN_LINE = 0xFEEFEE;

struct PdbLocal {
  const char *name;            // into the PDB's "#Strings" heap
  uint32_t slot, scope_start, scope_end;  // scope_end exclusive
  uint32_t row;                // LocalVariable row
};

// An IL range [start, end) of MoveNext where a hoisted local is in scope.
struct PdbScope {
  uint32_t start, end;
};

// Writes the path of Document row doc_row into buf (cut to cap at a UTF-8
// character boundary, NUL-terminated).
void pdb_doc_name(const MdFile *pdb, uint32_t doc_row, char *buf, size_t cap);
// The whole path of Document row doc_row, appended to out.
void pdb_doc_path(const MdFile *pdb, uint32_t doc_row, Buf *out);
// Whether the symbol file pdb is the one the assembly pe was built with: the
// PDB id's GUID and stamp equal the CodeView entry's (the age is not kept in
// a Portable PDB). False when either lacks its id.
bool pdb_matches(const MdFile *pdb, const MdFile *pe);
// The checksum a document was built from: SHA-1 (1) or SHA-256 (2), or 0
// when its algorithm is another or none; *hash and *len get its bytes.
int pdb_doc_hash(const MdFile *pdb, uint32_t doc_row, const uint8_t **hash, uint32_t *len);
// The source text embedded for Document row doc_row (inflated when stored
// deflated), appended to out: 1 when there is one, 0 when there is none,
// -1 when it is damaged.
int pdb_embedded_source(const MdFile *pdb, uint32_t doc_row, Buf *out);
// Bytes of s that fit in cap - 1 without cutting a UTF-8 sequence (from len bytes).
size_t utf8_fit(const char *s, size_t len, size_t cap);
// Sequence points of method_row in IL order, or null with *count 0; kel_free by caller.
// A record that runs past the blob ends the list; one that breaks the
// format (a document that is no Document row, a line at or above
// 0x20000000, a column out of 0..0xFFFF or an end before the start, an IL
// offset at or past il_size when it is not 0, a compressed integer whose
// first byte is 111xxxxx) makes the method's points unusable: null with
// *count 0 and *broken (when given) true.
SeqPoint *pdb_seqpoints(const MdFile *pdb, uint32_t method_row, int *count);
SeqPoint *pdb_seqpoints_checked(const MdFile *pdb, uint32_t method_row, uint32_t il_size, int *count,
                                bool *broken);
// Size in bytes of method_row's IL body (tiny or fat header), 0 when unknown.
uint32_t md_method_body_size(const MdFile *pe, uint32_t method_row);
// Locals of the scopes covering il_offset (all scopes when negative); kel_free by caller.
PdbLocal *pdb_locals(const MdFile *pdb, uint32_t method_row, int64_t il_offset, int *count);
// Kick-off method row of a state machine's MoveNext method_row, else 0.
uint32_t pdb_kickoff_of(const MdFile *pdb, uint32_t method_row);
// The IL offsets in MoveNext method_row where the async method resumes after
// its awaits, from its async stepping information; at most cap
// into offsets, returns the count (0 when none).
int pdb_async_resumes(const MdFile *pdb, uint32_t move_next_row, uint32_t *offsets, int cap);
// The IL offset of the catch that MoveNext method_row wraps around the async
// method's body; 1 with *offset set, 0 when it has none.
int pdb_async_catch(const MdFile *pdb, uint32_t move_next_row, uint32_t *offset);
// The value blob (into the image) of the custom debug information of kind
// (its GUID's 16 bytes) attached to parent, a HasCustomDebugInformation coded
// index; null with *len 0 when there is none.
const uint8_t *pdb_custom_info(const MdFile *pdb, uint32_t parent, const uint8_t kind_guid[16], uint32_t *len);
// The scopes of the hoisted locals of state machine MoveNext method_row, by
// slot (the N of a "<name>5__N" field is slot N - 1); kel_free by caller,
// null with *count 0 when the symbols give none. A slot whose range is empty
// belongs to no scope of the source.
PdbScope *pdb_hoisted_scopes(const MdFile *pdb, uint32_t move_next_row, int *count);
// One import of a source file's scope (a using directive), innermost scope
// first: kind PDB_IMPORT_NAMESPACE ("using A.B;"), PDB_IMPORT_TYPE ("using
// static T;", type a TypeDefOrRefOrSpec coded index of the assembly),
// PDB_IMPORT_ALIAS_NAMESPACE ("using X = A.B;") or PDB_IMPORT_ALIAS_TYPE
// ("using X = T;"). Texts are copied and NUL-terminated.
enum : int32_t { PDB_IMPORT_NAMESPACE = 1, PDB_IMPORT_TYPE = 3, PDB_IMPORT_ALIAS_NAMESPACE = 7, PDB_IMPORT_ALIAS_TYPE = 9 };
struct PdbImport {
  int32_t kind;
  uint32_t type;       // coded TypeDefOrRefOrSpec for the _TYPE kinds
  char alias[96];      // the alias of the _ALIAS kinds
  char target[256];    // the namespace of the _NAMESPACE kinds
};
// The imports in force at il_offset of method method_row: the ImportScope of
// the innermost local scope there and its parents (the file's usings, then
// the project's global ones). At most cap into out; returns how many.
int pdb_imports(const MdFile *pdb, uint32_t method_row, uint32_t il_offset, PdbImport *out, int cap);
// The tuple element names of LocalVariable row local_row: zero-terminated
// UTF-8 names one after the other (empty for an unnamed element), in the
// order of the tuple types of the local's type; null with *len 0 when none.
const uint8_t *pdb_tuple_names(const MdFile *pdb, uint32_t local_row, uint32_t *len);
