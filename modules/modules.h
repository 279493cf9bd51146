// modules.h - the registry of loaded modules (metadata, symbols, the
// user-code decision) and the table of source breakpoints with their
// resolution into runtime breakpoints.
//
// Calls metadata/ and support/. The registry and the breakpoint table are
// guarded by g_modmu for registration, adding, deleting and resolving;
// readers that run while the target is stopped take no lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "metadata/metadata.h"
#include "support/cordebug.h"

// A visible sequence point in a document's line index.
struct LinePoint {
  int32_t start_line, end_line;
  uint32_t method_row, il_offset;
};

// The visible points of one document, ordered by start line, then method
// row, then IL offset; built on first use.
struct DocLines {
  int built;
  LinePoint *points;
  int npoints;
  int32_t max_span;       // largest end_line - start_line among the points
};

// One loaded module. Allocated zero-filled by the load handler, never freed.
struct Module {
  ICorDebugModule *com;   // holds one reference for the whole run
  uint64_t base;          // base address reported by the runtime
  char path[1024];        // file name, narrowed unit by unit ("?" above 0x7F)
  MdFile pe;              // assembly metadata, opened on first need
  int pe_state;           // 0 not tried, 1 open, -1 failed
  MdFile pdb;             // symbol file, opened on first need
  int pdb_state;          // 0 not tried, 1 usable user-code symbols, -1 none
  char **docs;            // document paths by Document row (1..ndocs; [0] null)
  int ndocs;
  SeqPoint **seqpoints;   // per MethodDef row, decoded on first use
  int *nseqpoints;        // per MethodDef row
  uint8_t *seq_loaded;    // per MethodDef row: 1 once decoded
  int has_source;         // 1 when the module counts as the user's code
  int jmc_marked;         // 1 once the runtime was told it is user code
  int change_said;        // MOD_CHANGED_* bits: which changed files a stop has said
  uint32_t nmethods;      // MethodDef rows, known once the symbols are loaded
  DocLines *doc_lines;    // per Document row (1..ndocs), see mod_doc_lines
  uint32_t *doc_first;    // method rows grouped by document (lineindex.cpp)
  uint32_t *doc_methods;
  SymbolSource symsrc;    // which symbol file, or why none (md_open_symbols)
  int symbols;            // 1 when a symbol file is open, whether or not its sources are here
  char **doc_files;       // per Document row: the file found on this machine, or null
  uint8_t *doc_state;     // per Document row: DOC_* (0 until looked up)
};

enum : uint8_t { DOC_UNKNOWN = 0, DOC_FILE, DOC_EMBEDDED, DOC_MISSING };

// The registry grows with the modules loaded; g_mods[0..g_nmods) in load order.
extern Module **g_mods;
extern int g_nmods;
extern std::mutex g_modmu;

// Appends m to g_mods (caller holds g_modmu); false when memory is refused.
bool mod_register(Module *m);
// 1 when the assembly's metadata is open (opens it on the first call), else 0.
int mod_pe(Module *m);
// Which file of m is found rewritten, replaced or gone since it was opened,
// the first time it is (each file is said once; what was read of it stays
// in use): MOD_CHANGED_ASSEMBLY, MOD_CHANGED_SYMBOLS (its symbol file), else 0.
enum : int { MOD_CHANGED_ASSEMBLY = 1, MOD_CHANGED_SYMBOLS = 2 };
int mod_changed_once(Module *m);
// 1 when the module has usable symbols and counts as user code (loads them once), else 0.
int mod_pdb(Module *m);
// Opens m's assembly and symbol file and reads its document paths: what
// mod_pdb needs of m's own files, touching nothing shared with other modules
// (no source lookups). True once they are read.
bool mod_read_symbols(Module *m);
// Reading ahead (prefetch.cpp). A module's load event, which the target
// waits for, needs its assembly's headers and its symbol file's documents;
// for the program's own assemblies (those of dir with a symbol file beside
// them, at most 256) a thread reads them while the runtime starts.
void mod_prefetch_start(const char *dir);
// The record read ahead for the assembly at path (waiting while it is being
// read), the caller's from then on; null when there is none. A file changed
// since it was read ahead is found so by the usual checks at its later reads.
Module *mod_prefetched(const char *path);
// Stops the thread (after the record it is reading) and frees the records
// no load took.
void mod_prefetch_end(void);
// Sequence points of a MethodDef row, owned by the module; null with *count 0 when none.
const SeqPoint *mod_seqpoints(Module *m, uint32_t method_row, int *count);
// Where Document row doc of m is (looked up once, DOC_*).
int mod_doc_state(Module *m, uint32_t doc);
// The path to show and list for Document row doc: the file found for it, else
// the recorded path (whose text may be embedded); null for a bad row.
const char *mod_doc_path(Module *m, uint32_t doc);
// Appends why m has the symbols it has, as "info modules" says it ("symbols:
// App.pdb", "embedded", "none: no symbol file", maybe ", sources not found"),
// with each file name written by put_name (an escaper for a terminal).
void mod_symbols_reason(Module *m, Buf *out, void (*put_name)(Buf *out, const char *name));
// The lookup rules changed: documents are looked up again, modules whose
// sources were missing may now count as user code, and pending breakpoints
// bind in them (takes g_modmu).
void mod_sources_changed(void);
// Line index of Document row doc (owned by the module); null without symbols or for a bad row.
const DocLines *mod_doc_lines(Module *m, uint32_t doc);
// Groups m's methods by the document their debug information names, once:
// every line index of m starts from it. False when memory is refused.
bool mod_group_methods(Module *m);
// The line a breakpoint on `line` uses in dl: the latest start among the
// points covering it (*distance 0), else the next start after it (*distance
// the gap); -1 when no point covers or follows it.
int32_t doc_lines_choose(const DocLines *dl, int32_t line, int64_t *distance);
// First index of dl's points that start on line; *count gets how many do.
int doc_lines_on(const DocLines *dl, int32_t line, int *count);
// Registered module for a runtime module object (same pointer, else same base); null if none.
Module *mod_by_com(ICorDebugModule *com);
// Just-My-Code. Every module starts as the runtime's default, not user code,
// and stays so while no stepper needs the difference: mod_jmc_begin (before
// the first stepper; takes g_modmu) marks every user module, and from then on
// mod_jmc_mark (load handler, g_modmu held) marks each user module that loads.
void mod_jmc_begin(void);
void mod_jmc_mark(Module *m);

// The text of one source file with the offsets of its lines: line k
// (1-based) runs from line_start[k - 1] to line_start[k]. A line is the text
// before each line feed, and the text after the last one when not empty.
struct SourceText {
  char *data;
  uint64_t size;
  uint64_t *line_start;  // nlines + 1 entries
  int nlines;
};

// The text of the file at path, read on first use and again when its size or
// modification time changes (owned by the cache); for the path of a document
// whose text only the symbol file holds, that text. Null when there is none.
const SourceText *src_text(const char *path);
// Source lookup rules. A substitute-path rule maps paths starting with from
// (at a component boundary) to to; longer prefixes are tried first, and a
// rule for the same prefix replaces the older one. Roots are tried, in the
// order added, for paths a deterministic build mapped to "/_/".
void src_map_add(const char *from, const char *to);
int src_map_count(void);
void src_map_get(int i, const char **from, const char **to);  // rule i, longest first
void src_root_add(const char *dir);
// The file on this machine for a recorded document path, into found; false
// (found empty) when none is there. A file found under a source root for a
// mapped path counts only when same (if given) says it is the document's.
bool src_find(const char *recorded, Buf *found, bool (*same)(const char *file, void *ctx), void *ctx);
// Whether file has the checksum document doc of m records (true when it records none).
bool src_same_as_document(const char *file, Module *m, uint32_t doc);
// Ties the text at path to document doc of m: a file found for it is checked
// against the document's checksum, and with embedded the path stands for the
// text the symbol file embeds.
void src_note_document(const char *path, Module *m, uint32_t doc, int embedded);
// True once for a file whose text is not the one the program was built from.
bool src_differs_once(const char *path);
// Loads the checksum library and does its one-time set-up, so that the first
// check costs only the hash; called while the target starts.
void src_checksums_ready(void);
// Line `line` of t without its line feed, *len bytes; null for a line out of range.
const char *src_line(const SourceText *t, int line, size_t *len);

// One place where a breakpoint is planted.
struct BpLocation {
  Module *module;
  uint32_t token;                   // 0x06000000 | MethodDef row
  uint32_t il_offset;               // offset of the chosen sequence point
  int32_t line;                     // line actually used
  ICorDebugFunctionBreakpoint *bp;  // one reference held; may be shared
};

// One user breakpoint; pending while nlocs is 0. Its locations grow as
// modules bring code for it (bp_add_location); the record owns the array.
struct Breakpoint {
  char file[1024];   // as typed by the user
  int32_t line;      // requested line
  char cond[256];    // condition text, empty for none
  int32_t hits;      // stops whose condition held (counted by the runtime)
  int32_t nlocs;
  BpLocation *locs;  // nlocs entries, room for locs_cap
  int32_t id;        // stable identity (never reused, unlike the number)
  int32_t hit_op;    // BP_HITS_*: which counted hits stop
  int64_t hit_n;     // the operand of hit_op
  char log[512];     // tracepoint message: hits print it and go on; empty stops
  int32_t locs_cap;
  char method[256];  // a breakpoint on a method by name ("Type.Method"); file is then empty
  int32_t disabled;  // 1: kept but never stops
  int32_t ignore;    // crossings still to pass over ("ignore N COUNT")
  int32_t temporary; // 1: deleted after its first stop; 2: it has stopped
};

// Hit conditions: "N" or "==N", ">N", ">=N", "<N", "<=N", "%N" (every Nth).
enum : int32_t { BP_HITS_ANY = 0, BP_HITS_EQ, BP_HITS_GT, BP_HITS_GE, BP_HITS_LT, BP_HITS_LE, BP_HITS_MOD };

inline constexpr int MAX_BPS = 256;
extern Breakpoint g_bps[MAX_BPS];
extern int g_nbps;

// Adds and resolves a breakpoint in every user module; its number (1..256), or -1 when full.
int tv_bp_add(const char *file, int line, const char *cond);
// Deletes breakpoint n (later ones move down); 0, or -1 for a bad number.
int tv_bp_delete(int n);
// Sets (or with null clears) the condition of breakpoint n, cut to 255 bytes; 0 or -1.
int tv_bp_condition(int n, const char *text);
// The "info breakpoints" text, in g_out.
const char *tv_bp_info(void);
// One-line description of breakpoint n in g_out ("" for a bad number).
const char *tv_bp_describe(int n);
// Deactivates every planted breakpoint in the target (before a detach); takes g_modmu.
void bp_deactivate_all(void);
// Appends a location to bp, growing its array; false when memory is refused.
bool bp_add_location(Breakpoint *bp, const BpLocation &loc);
// Places bp in module m (caller holds g_modmu).
void bp_resolve(Breakpoint *bp, Module *m);
// Number of trailing path components (case-insensitive, / or \) that agree.
int path_score(const char *bp_file, const char *doc_path);
// Runtime breakpoint another breakpoint already holds at (m, token, offset), or null (not AddRef'd).
ICorDebugFunctionBreakpoint *shared_com(const Breakpoint *bp, const Module *m, uint32_t token, uint32_t il_offset);
// Gives up one location's runtime breakpoint (deactivated unless still shared).
void loc_release(Breakpoint *bp, BpLocation *loc);
// The module has been unloaded (a collectible assembly): every breakpoint
// location in it is released and it leaves the registry, so that a module
// loaded later at its address is not taken for it (caller holds g_modmu).
// The record itself stays allocated for pointers still held to it.
void mod_unload(Module *m);

// The line a breakpoint on `line` in documents scored `best` would use in m,
// or -1 when no sequence point covers or follows it; scores has ndocs+1 entries.
int32_t bp_choose_line(Module *m, const int *scores, int best, int32_t line);

// Number (1-based position) of the breakpoint with that id, or -1.
int bp_number_of_id(int32_t id);
// Parses a hit condition ("" is BP_HITS_ANY); 0, or -1 when it is malformed.
int bp_parse_hits(const char *text, int32_t *op, int64_t *n);
// Sets breakpoint n's hit condition from text; 0, or -1 for a bad number or text.
int tv_bp_hits(int n, const char *text);
// Sets (null or "" clears) breakpoint n's tracepoint message, cut to 511 bytes; 0 or -1.
int tv_bp_log(int n, const char *text);
// Whether a hit just counted in bp->hits stops by its hit condition.
bool bp_hit_stops(const Breakpoint *bp);

// ---------------------------------------------------------------------------
// Types by their C# name.

// A type definition: its module and TypeDef row (token 0x02000000 | row).
struct TypeLoc {
  Module *module;
  uint32_t type_row;
};

// Full name of the base-library type a C# keyword names ("int" -> "System.Int32"), or null.
const char *type_keyword_name(const char *keyword);
// Finds the type a C# programmer means by name ("int", "Math", "System.Math",
// "Outer.Inner", "Ns.Outer.Inner") in the registered modules: the name as a
// full name, then inside context_ns (the asking code's namespace, may be null)
// and each namespace enclosing it, then in the SDK's implicit usings (System,
// System.Collections.Generic, ...). Generic types need their arity ("List`1").
// 1 with *out filled, 0 when no module defines it. Takes no lock (the target is stopped).
int mod_find_type(const char *name, const char *context_ns, TypeLoc *out);

// The source position of an assembly's entry point (its first line with
// code), read from the assembly and its symbols on disk before it is loaded:
// 1 with *file (valid for the rest of the run) and *line, else 0.
int mod_entry_line(const char *assembly, const char **file, int *line);

// --- by method name, enabling, ignoring, temporary (methods.cpp, bpflags.cpp) ---

// Adds a breakpoint on every method that the name matches, in every user
// module now and later; its number, or -1 when the table is full.
int tv_bp_add_method(const char *name, const char *cond);
// A name that can be a method: dotted parts, none empty, no ':', short enough
// for a breakpoint to hold.
bool method_name_valid(const char *text);
// Rows of the methods with sequence points in m that text names ("Type.Method"), at most cap.
int method_rows(Module *m, const char *text, uint32_t *rows, int cap);
// Places a method breakpoint in module m (caller holds g_modmu).
void bp_resolve_method(Breakpoint *bp, Module *m);
// The source document of a location (a module's docs entry), or "?".
const char *bp_location_file(const BpLocation *loc);
// Plants an active runtime breakpoint at (token, offset) in m; null when the runtime refuses.
ICorDebugFunctionBreakpoint *bp_plant(Module *m, uint32_t token, uint32_t il_offset);

// 0, or -1 for a bad number.
int tv_bp_enable(int n, bool on);
int tv_bp_ignore(int n, int count);
int tv_bp_make_temporary(int n);
// The breakpoint a stop at this place is for: counts the crossing and says
// whether it stops (disabled and ignored crossings do not). Caller holds g_modmu.
bool bp_crossing_stops(Breakpoint *bp);
// Deletes the temporary breakpoints that have stopped; how many.
int tv_bp_sweep_spent(void);
struct Buf;
// Appends "  (disabled)", "  (temporary)", "  (ignore next N)" as they apply.
void bp_flags_text(const Breakpoint *bp, Buf *out);
