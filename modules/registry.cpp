// registry.cpp - loaded modules: metadata and symbol loading, the user-code
// decision, the per-method sequence-point cache and lookup by interface.

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "modules/modules.h"
#include "support/support.h"

// Keeps the list of loaded modules and takes each one, on demand, from a bare path to open
// metadata, symbols, document paths and a verdict on whether it is user code. mod_pdb is the gate:
// it has mod_read_symbols fill the per-document and per-method arrays from the module's own files,
// then decide_user_code looks for sources through mod_doc_state. Outcomes, failures included, are
// kept in state fields of the Module, so later calls answer from there. Sequence points and the
// entry line are served only behind that gate. mod_sources_changed reopens the source verdict and
// takes g_modmu itself, as mod_jmc_begin does.
Module **g_mods;
int g_nmods;
static int g_mods_cap;
std::mutex g_modmu;

bool mod_register(Module *m) {
  if (!m) return false;
  if (g_nmods == g_mods_cap) {
    // Room goes 64, 128, 256 and so on, so the 65th module causes the first doubling. When memory
    // is refused, the array pointer, count and capacity all stay as they were.
    int cap = g_mods_cap ? g_mods_cap * 2 : 64;
    auto **grown = (Module **)kel_realloc(g_mods, sizeof(Module *) * (size_t)cap);
    if (!grown) return false;
    g_mods = grown;
    g_mods_cap = cap;
  }
  g_mods[g_nmods] = m;
  g_nmods++;
  return true;
}

int mod_pe(Module *m) {
  if (!m) return 0;
  // A failed open is stored as -1, not left at 0, so an unreadable assembly is tried once and not
  // on every call.
  if (m->pe_state == 0) m->pe_state = md_open_pe(&m->pe, m->path) == 0 ? 1 : -1;
  return m->pe_state == 1;
}

int mod_changed_once(Module *m) {
  if (!m) return 0;
  int which = 0;
  // One file is reported per call: when both have changed, the assembly comes first and the symbol
  // file on the next call, once the assembly's bit is set.
  if (m->pe_state == 1 && !(m->change_said & MOD_CHANGED_ASSEMBLY) && md_file_changed(&m->pe))
    which = MOD_CHANGED_ASSEMBLY;
  else if (m->symbols && m->pdb.file && !(m->change_said & MOD_CHANGED_SYMBOLS) && md_file_changed(&m->pdb))
    which = MOD_CHANGED_SYMBOLS;
  m->change_said |= which;
  return which;
}

static bool readable(const char *path) { return path[0] && access(path, R_OK) == 0; }

// Framework and targeting-pack assemblies are not even opened for symbols
// unless a .pdb lies beside them.
static int open_symbols(Module *m) {
  Buf sibling;
  buf_init(&sibling);
  buf_cat(&sibling, m->path);
  char *slash = strrchr(sibling.data, '/'), *dot = strrchr(sibling.data, '.');
  // The dot must come after the last slash: "/app/My.Lib.dll" is cut to "/app/My.Lib", while in
  // "/app/v1.2/tool" the dot belongs to a directory and nothing is cut.
  if (dot && (!slash || dot > slash)) sibling.len = (uint64_t)(dot - sibling.data);
  buf_cat(&sibling, ".pdb");
  bool beside = readable(sibling.data);
  buf_free(&sibling);
  if (!beside && (strstr(m->path, "/shared/Microsoft.") || strstr(m->path, "/packs/"))) return 0;
  if (!mod_pe(m)) return 0;
  return md_open_symbols(m->path, &m->pe, &m->pdb, &m->symsrc) == 0;
}

int mod_doc_state(Module *m, uint32_t doc) {
  // The test of symbols also protects the arrays below, because mod_read_symbols sets that flag
  // only after all of them are allocated and filled.
  if (!m || !m->symbols || doc < 1 || doc > (uint32_t)m->ndocs) return DOC_MISSING;
  if (m->doc_state[doc] != DOC_UNKNOWN) return m->doc_state[doc];
  Buf found;
  buf_init(&found);
  struct Doc {
    Module *m;
    uint32_t doc;
  } which{m, doc};
  // The lambda captures nothing so that it converts to the plain function pointer src_find takes;
  // the module and row travel through ctx instead.
  auto same = [](const char *file, void *ctx) {
    auto *d = (Doc *)ctx;
    return src_same_as_document(file, d->m, d->doc);
  };
  if (src_find(m->docs[doc], &found, same, &which)) {
    m->doc_files[doc] = xdup(found.data);
    m->doc_state[doc] = DOC_FILE;
    src_note_document(m->doc_files[doc], m, doc, 0);
  } else {
    Buf text;
    buf_init(&text);
    // The text is extracted only to learn that it exists, and dropped again. A file found on disk
    // wins, since this branch runs only when src_find fails.
    bool embedded = pdb_embedded_source(&m->pdb, doc, &text) == 1;
    buf_free(&text);
    m->doc_state[doc] = embedded ? DOC_EMBEDDED : DOC_MISSING;
    if (embedded) src_note_document(m->docs[doc], m, doc, 1);
  }
  buf_free(&found);
  return m->doc_state[doc];
}

const char *mod_doc_path(Module *m, uint32_t doc) {
  if (!m || doc < 1 || doc > (uint32_t)m->ndocs) return nullptr;
  return mod_doc_state(m, doc) == DOC_FILE ? m->doc_files[doc] : m->docs[doc];
}

// Only the first documents are looked up: enough to tell a project built on
// this machine from a package whose sources live elsewhere. Packages often
// embed a few generated files of their own, so embedded texts make a module
// the user's only when every document looked at is embedded or found.
static void decide_user_code(Module *m) {
  // The loop stops at the first file found. With three documents that are embedded, missing and
  // embedded, embedded is 2 and looked is 3, so the module is not the user's. With no documents
  // both are 0, and the embedded > 0 test keeps that from counting as a match.
  int found = 0, embedded = 0, looked = 0;
  for (int d = 1; d <= m->ndocs && d <= 8 && !found; d++, looked++) {
    int state = mod_doc_state(m, (uint32_t)d);
    found += state == DOC_FILE;
    embedded += state == DOC_EMBEDDED;
  }
  m->has_source = found > 0 || (embedded > 0 && embedded == looked);
  m->pdb_state = m->has_source ? 1 : -1;
}

bool mod_read_symbols(Module *m) {
  if (m->symbols) return true;
  if (!open_symbols(m)) return false;

  // Metadata rows count from 1, so each array has one extra entry and index 0 stands unused.
  m->ndocs = (int)m->pdb.tables[MD_DOCUMENT].rows;
  m->docs = (char **)xcalloc((size_t)m->ndocs + 1, sizeof(char *));
  m->doc_files = (char **)xcalloc((size_t)m->ndocs + 1, sizeof(char *));
  m->doc_state = (uint8_t *)xcalloc((size_t)m->ndocs + 1, 1);
  m->doc_lines = (DocLines *)xcalloc((size_t)m->ndocs + 1, sizeof(DocLines));
  // The symbol file carries the assembly's row counts.
  uint32_t nmethods = m->nmethods = m->pdb.row_counts[MD_METHODDEF];
  m->seqpoints = (SeqPoint **)xcalloc((size_t)nmethods + 1, sizeof(SeqPoint *));
  m->nseqpoints = (int *)xcalloc((size_t)nmethods + 1, sizeof(int));
  m->seq_loaded = (uint8_t *)xcalloc((size_t)nmethods + 1, 1);
  if (!m->docs || !m->doc_files || !m->doc_state || !m->doc_lines || !m->seqpoints || !m->nseqpoints ||
      !m->seq_loaded)
    return false;

  Buf name;
  buf_init(&name);
  for (int d = 1; d <= m->ndocs; d++) {
    buf_reset(&name);
    pdb_doc_path(&m->pdb, (uint32_t)d, &name);
    m->docs[d] = xdup(name.data);
  }
  buf_free(&name);
  m->symbols = 1;
  return true;
}

int mod_pdb(Module *m) {
  if (!m) return 0;
  if (m->pdb_state != 0) return m->pdb_state == 1;
  // Failure is recorded before the work, so the early return below leaves it in place;
  // decide_user_code overwrites it when the symbols were read.
  m->pdb_state = -1;
  if (!mod_read_symbols(m)) return 0;
  decide_user_code(m);
  return m->pdb_state == 1;
}

void mod_sources_changed(void) {
  std::lock_guard<std::mutex> lock(g_modmu);
  for (int i = 0; i < g_nmods; i++) {
    Module *m = g_mods[i];
    if (!m->symbols) continue;
    for (int d = 1; d <= m->ndocs; d++) {
      // Paths that mod_doc_path returned from doc_files end here, so callers must ask again after
      // the rules change.
      kel_free(m->doc_files[d]);
      m->doc_files[d] = nullptr;
      m->doc_state[d] = DOC_UNKNOWN;
    }
    // User code stays user code even if its sources are no longer found; only the others are
    // judged again, which can turn their pdb_state from -1 to 1.
    if (m->has_source) continue;
    decide_user_code(m);
    if (!m->has_source) continue;
    mod_jmc_mark(m);
    for (int b = 0; b < g_nbps; b++) bp_resolve(&g_bps[b], m);
  }
}

const SeqPoint *mod_seqpoints(Module *m, uint32_t method_row, int *count) {
  *count = 0;
  // A module whose symbols opened but whose sources are missing yields no points either, because
  // mod_pdb answers 0 for it.
  if (!mod_pdb(m) || method_row < 1 || method_row > m->nmethods) return nullptr;
  if (!m->seq_loaded[method_row]) {
    int n = 0;
    // Points past the method's body would plant breakpoints the runtime
    // cannot honour: with them the method's symbols are not used.
    uint32_t body = mod_pe(m) ? md_method_body_size(&m->pe, method_row) : 0;
    m->seqpoints[method_row] = pdb_seqpoints_checked(&m->pdb, method_row, body, &n, nullptr);
    m->nseqpoints[method_row] = m->seqpoints[method_row] ? n : 0;
    // A flag separate from the pointer, so that a method without usable points is not decoded
    // again at each call.
    m->seq_loaded[method_row] = 1;
  }
  *count = m->nseqpoints[method_row];
  return m->seqpoints[method_row];
}

Module *mod_by_com(ICorDebugModule *com) {
  if (!com) return nullptr;
  for (int i = 0; i < g_nmods; i++)
    if (g_mods[i]->com == com) return g_mods[i];
  // The runtime may hand out another interface pointer for a registered
  // module (through a function or a class); the base address identifies it.
  CORDB_ADDRESS base = 0;
  if (com->GetBaseAddress(&base) < 0) return nullptr;
  for (int i = 0; i < g_nmods; i++)
    if (g_mods[i]->base == base) return g_mods[i];
  return nullptr;
}

static bool g_jmc_on;

void mod_jmc_mark(Module *m) {
  if (!g_jmc_on || !m || !m->com || !m->has_source || m->jmc_marked) return;
  // Set before the interface is asked for, so a module that does not offer it is not asked again.
  m->jmc_marked = 1;
  auto *m2 = (ICorDebugModule2 *)com_qi(m->com, IID_ICorDebugModule2);
  if (m2) m2->SetJMCStatus(TRUE, 0, nullptr);
}

void mod_jmc_begin(void) {
  std::lock_guard<std::mutex> lock(g_modmu);
  if (g_jmc_on) return;
  // Must precede the loop, since mod_jmc_mark does nothing while the flag is false.
  g_jmc_on = true;
  for (int i = 0; i < g_nmods; i++) mod_jmc_mark(g_mods[i]);
}

int mod_entry_line(const char *assembly, const char **file, int *line) {
  // A record of its own, never registered: the runtime's module comes later.
  auto *m = (Module *)xcalloc(1, sizeof(Module));
  if (!m || !assembly) return 0;
  snprintf(m->path, sizeof m->path, "%s", assembly);
  // The top byte of a token names its table and the low three bytes the row: 0x06000005 is
  // MethodDef row 5. An entry point in another table has no method body here to look up.
  if (!mod_pdb(m) || (m->pdb.pdb_entry_point >> 24) != MD_METHODDEF) return 0;
  int count = 0;
  const SeqPoint *sps = mod_seqpoints(m, m->pdb.pdb_entry_point & 0x00FFFFFFu, &count);
  for (int i = 0; i < count; i++) {
    const SeqPoint &sp = sps[i];
    // Hidden points carry no real source line, so the first visible one with a known document path
    // gives the position. The path returned belongs to this record, which therefore stays
    // allocated.
    if (sp.hidden || sp.document < 1 || sp.document > (uint32_t)m->ndocs || !m->docs[sp.document]) continue;
    *file = m->docs[sp.document];
    *line = sp.start_line;
    return 1;
  }
  return 0;
}

static const char *file_part(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void mod_symbols_reason(Module *m, Buf *out, void (*put_name)(Buf *out, const char *name)) {
  // Called to fill symsrc; its result is ignored because 0 also covers symbols that opened without
  // their sources, the case the last line reports, as in "symbols: App.pdb, sources not found".
  mod_pdb(m);
  const SymbolSource &s = m->symsrc;
  if (s.kind == SYMBOLS_FILE) {
    buf_cat(out, "symbols: ");
    put_name(out, file_part(s.path));
  } else if (s.kind == SYMBOLS_EMBEDDED) {
    buf_cat(out, "embedded");
  } else if (s.refused) {
    buf_cat(out, "none: ");
    put_name(out, file_part(s.refused));
    buf_cat(out, " does not match");
  } else if (s.embedded_broken) {
    buf_cat(out, "none: the embedded symbols cannot be read");
  } else {
    buf_cat(out, "none: no symbol file");
  }
  if (m->symbols && !m->has_source) buf_cat(out, ", sources not found");
}
