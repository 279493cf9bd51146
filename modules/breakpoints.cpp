// breakpoints.cpp - the source breakpoint table: adding, deleting,
// conditions, listings, and resolution into runtime breakpoints by
// trailing path components and the line with code.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string_view>

#include "modules/modules.h"
#include "support/support.h"

// Holds the breakpoints in one array and turns each into runtime breakpoints inside the loaded
// modules. Adding an entry resolves it at once against the modules that have source: documents are
// scored by how many trailing path components agree, one line is chosen among the best, and each
// method with code on that line gets a location. Entries that land on the same instruction share
// one runtime object by reference count, so it is deactivated only when no other entry holds it.
// Callers address entries by 1-based position, which shifts on deletion, while the id stays with
// the entry.
Breakpoint g_bps[MAX_BPS];
int g_nbps;
static int32_t g_bp_serial;

namespace {

constexpr int MAX_COMPONENTS = 64;

// Splits at '/' and '\', dropping empty components; keeps the first 64.
int split_path(const char *path, std::string_view *parts) {
  int n = 0;
  const char *p = path;
  while (*p && n < MAX_COMPONENTS) {
    while (*p == '/' || *p == '\\') p++;
    const char *start = p;
    while (*p && *p != '/' && *p != '\\') p++;
    // The views point into path itself, so path must outlive parts. The length test drops the
    // empty piece after a trailing separator.
    if (p > start) parts[n++] = std::string_view(start, (size_t)(p - start));
  }
  return n;
}

bool same_component(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The cast matters because tolower is undefined for negative char values, which bytes of
  // non-ASCII names can be.
  for (size_t i = 0; i < a.size(); i++)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
  return true;
}

bool valid_number(int n) { return n >= 1 && n <= g_nbps; }

}  // namespace

// Counts equal components from the end backwards, ignoring case: "src/Program.cs" against
// "/home/x/Src/program.cs" scores 2, and a different file name scores 0 whatever the directories.
// A null path has no components and scores 0.
int path_score(const char *bp_file, const char *doc_path) {
  std::string_view a[MAX_COMPONENTS], b[MAX_COMPONENTS];
  int na = split_path(bp_file ? bp_file : "", a);
  int nb = split_path(doc_path ? doc_path : "", b);
  int score = 0;
  while (score < na && score < nb && same_component(a[na - 1 - score], b[nb - 1 - score])) score++;
  return score;
}

int32_t bp_choose_line(Module *m, const int *scores, int best, int32_t line) {
  int64_t best_distance = int64_t(1) << 30;
  int32_t chosen = -1;
  for (int d = 1; d <= m->ndocs; d++) {
    if (scores[d] != best) continue;
    const DocLines *dl = mod_doc_lines(m, (uint32_t)d);
    int64_t distance = 0;
    int32_t start = dl ? doc_lines_choose(dl, line, &distance) : -1;
    if (start < 0) continue;
    if (distance < best_distance || (distance == best_distance && start > chosen)) {
      best_distance = distance;
      chosen = start;
    }
  }
  return chosen;
}

// Finds the runtime breakpoint another entry already holds at this exact point. The pointer is
// borrowed: a caller that keeps it must AddRef. Skipping bp itself lets loc_release ask whether
// anyone else still needs the object.
ICorDebugFunctionBreakpoint *shared_com(const Breakpoint *bp, const Module *m, uint32_t token, uint32_t il_offset) {
  for (int i = 0; i < g_nbps; i++) {
    const Breakpoint *other = &g_bps[i];
    if (other == bp) continue;
    for (int j = 0; j < other->nlocs; j++) {
      const BpLocation &loc = other->locs[j];
      if (loc.module == m && loc.token == token && loc.il_offset == il_offset && loc.bp) return loc.bp;
    }
  }
  return nullptr;
}

void loc_release(Breakpoint *bp, BpLocation *loc) {
  if (!loc->bp) return;
  // Checked before Release, while the object is still held. Deactivating a shared object would
  // silence the other breakpoint at the same point.
  if (!shared_com(bp, loc->module, loc->token, loc->il_offset)) loc->bp->Activate(0);
  loc->bp->Release();
  loc->bp = nullptr;
}

// Creates and activates a runtime breakpoint at an IL offset. The caller owns the one reference
// returned; null means the module has no runtime object or a lookup or the creation failed.
ICorDebugFunctionBreakpoint *bp_plant(Module *m, uint32_t token, uint32_t il_offset) {
  if (!m->com) return nullptr;
  ICorDebugFunction *fn = nullptr;
  if (m->com->GetFunctionFromToken(token, &fn) < 0 || !fn) return nullptr;
  ICorDebugCode *code = nullptr;
  if (fn->GetILCode(&code) < 0 || !code) {
    fn->Release();
    return nullptr;
  }
  ICorDebugFunctionBreakpoint *made = nullptr;
  if (code->CreateBreakpoint(il_offset, &made) < 0) made = nullptr;
  if (made) made->Activate(1);
  code->Release();
  fn->Release();
  return made;
}

// Drops every location in m and takes m off the module list, without freeing m. Entries stay in
// the table and simply lose those locations. Both loops compact in place and keep the order of
// what remains.
void mod_unload(Module *m) {
  if (!m) return;
  for (int b = 0; b < g_nbps; b++) {
    Breakpoint *bp = &g_bps[b];
    int kept = 0;
    for (int j = 0; j < bp->nlocs; j++) {
      if (bp->locs[j].module == m) {
        // Released without deactivating: its code is gone with the module.
        if (bp->locs[j].bp) bp->locs[j].bp->Release();
        continue;
      }
      bp->locs[kept++] = bp->locs[j];
    }
    bp->nlocs = kept;
  }
  int kept = 0;
  for (int i = 0; i < g_nmods; i++)
    if (g_mods[i] != m) g_mods[kept++] = g_mods[i];
  g_nmods = kept;
}

// Capacity grows 4, 8, 16 and so on. On false the existing array is untouched and the reference in
// loc still belongs to the caller, who must release it.
bool bp_add_location(Breakpoint *bp, const BpLocation &loc) {
  if (bp->nlocs == bp->locs_cap) {
    int cap = bp->locs_cap ? bp->locs_cap * 2 : 4;
    auto *grown = (BpLocation *)kel_realloc(bp->locs, sizeof(BpLocation) * (size_t)cap);
    if (!grown) return false;
    bp->locs = grown;
    bp->locs_cap = cap;
  }
  bp->locs[bp->nlocs++] = loc;
  return true;
}

// Scores of m's documents for file (ndocs + 1 entries, kel_free them) and the
// best of them; null when memory is refused. A document found elsewhere on
// this machine also answers to its local path.
static int *score_documents(const char *file, Module *m, int *best) {
  *best = 0;
  // Documents are numbered from 1, so entry 0 is unused and scores can be indexed by document
  // number directly.
  int *scores = (int *)xcalloc((size_t)m->ndocs + 1, sizeof(int));
  if (!scores) return nullptr;
  for (int d = 1; d <= m->ndocs; d++) {
    scores[d] = path_score(file, m->docs[d]);
    if (m->doc_files && m->doc_files[d]) scores[d] = std::max(scores[d], path_score(file, m->doc_files[d]));
    *best = std::max(*best, scores[d]);
  }
  return scores;
}

// Adds the locations bp has in m; it does nothing without a readable PDB. Method breakpoints take
// their own path because they have no file or line to score.
void bp_resolve(Breakpoint *bp, Module *m) {
  if (!bp || !m || !mod_pdb(m)) return;
  if (bp->method[0]) {
    bp_resolve_method(bp, m);
    return;
  }
  int best = 0;
  int *scores = score_documents(bp->file, m, &best);
  if (!scores) return;
  // A best score of 0 means not even the file name agrees. Then chosen stays -1, both loops below
  // do nothing and no location is added.
  int32_t chosen = best > 0 ? bp_choose_line(m, scores, best, bp->line) : -1;
  // The first point on the chosen line of every method that has one, in
  // method order; a method spread over several best documents counts once.
  int total = 0;
  for (int d = 1; chosen >= 0 && d <= m->ndocs; d++) {
    if (scores[d] != best) continue;
    int count = 0;
    if (const DocLines *dl = mod_doc_lines(m, (uint32_t)d)) doc_lines_on(dl, chosen, &count);
    total += count;
  }
  // Sized by the counting pass above, so the filling pass must visit the same documents with the
  // same chosen line.
  LinePoint *starts = total > 0 ? (LinePoint *)xcalloc((size_t)total, sizeof(LinePoint)) : nullptr;
  int nstarts = 0;
  for (int d = 1; starts && d <= m->ndocs; d++) {
    if (scores[d] != best) continue;
    const DocLines *dl = mod_doc_lines(m, (uint32_t)d);
    int count = 0;
    int from = dl ? doc_lines_on(dl, chosen, &count) : 0;
    for (int i = 0; i < count; i++) starts[nstarts++] = dl->points[from + i];
  }
  // Sorting by method and then offset puts each method's earliest point first, which the loop
  // below relies on. Points (row 5, IL 12), (row 3, IL 0), (row 5, IL 4) give locations at row 3
  // IL 0 and row 5 IL 4; the last is skipped.
  std::sort(starts, starts + nstarts, [](const LinePoint &a, const LinePoint &b) {
    return a.method_row != b.method_row ? a.method_row < b.method_row : a.il_offset < b.il_offset;
  });
  for (int i = 0; i < nstarts; i++) {
    if (i > 0 && starts[i].method_row == starts[i - 1].method_row) continue;
    // A method token is the table number 0x06 in the top byte and the row below it, so row 3
    // becomes 0x06000003.
    uint32_t token = 0x06000000u | starts[i].method_row, offset = starts[i].il_offset;
    ICorDebugFunctionBreakpoint *rt = shared_com(bp, m, token, offset);
    // Either way this location ends up owning one reference, which loc_release later gives back.
    if (rt) rt->AddRef();
    else rt = bp_plant(m, token, offset);
    if (!rt) continue;
    BpLocation loc{m, token, offset, chosen, rt};
    if (!bp_add_location(bp, loc)) {
      loc_release(bp, &loc);
      break;
    }
  }
  kel_free(starts);
  kel_free(scores);
}

// Returns the new entry's number, or -1 when the table is full. The lock is held through
// resolution so that the table and the module list cannot change under it by code that takes the
// same lock.
static int add_breakpoint(const char *file, int line, const char *method, const char *cond) {
  std::lock_guard<std::mutex> lock(g_modmu);
  if (g_nbps >= MAX_BPS) return -1;
  Breakpoint *bp = &g_bps[g_nbps++];
  // Zeroing matters beyond the text fields: bp_add_location needs locs, nlocs and locs_cap to
  // start empty.
  memset(bp, 0, sizeof *bp);
  snprintf(bp->file, sizeof bp->file, "%s", file ? file : "");
  snprintf(bp->method, sizeof bp->method, "%s", method ? method : "");
  bp->line = line;
  bp->id = ++g_bp_serial;
  if (cond) snprintf(bp->cond, sizeof bp->cond, "%s", cond);
  for (int i = 0; i < g_nmods; i++)
    if (g_mods[i]->has_source) bp_resolve(bp, g_mods[i]);
  return g_nbps;
}

int tv_bp_add(const char *file, int line, const char *cond) {
  return add_breakpoint(file, line, nullptr, cond);
}

int tv_bp_add_method(const char *name, const char *cond) {
  return add_breakpoint(nullptr, 0, name, cond);
}

// Later entries move down one place: after deleting 1 of 3, the old 2 and 3 are 1 and 2. Callers
// deleting several should therefore go from the highest number down.
int tv_bp_delete(int n) {
  std::lock_guard<std::mutex> lock(g_modmu);
  if (!valid_number(n)) return -1;
  Breakpoint *bp = &g_bps[n - 1];
  // Released while still in the table, so the sharing test skips this one.
  for (int j = 0; j < bp->nlocs; j++) loc_release(bp, &bp->locs[j]);
  kel_free(bp->locs);
  memmove(&g_bps[n - 1], &g_bps[n], sizeof(Breakpoint) * (size_t)(g_nbps - n));
  g_nbps--;
  // The last slot still holds a copy of the entry that moved down, including its locs pointer, so
  // it is cleared to leave a single owner.
  memset(&g_bps[g_nbps], 0, sizeof(Breakpoint));
  return 0;
}

// Null or empty text removes the condition.
int tv_bp_condition(int n, const char *text) {
  if (!valid_number(n)) return -1;
  snprintf(g_bps[n - 1].cond, sizeof g_bps[n - 1].cond, "%s", text ? text : "");
  return 0;
}

// Why a breakpoint has no location yet: no user module has its file, or
// the modules that have it have no code at or after its line.
static void pending_text(const Breakpoint &bp, Buf *out) {
  bool file_known = false, line_known = false;
  for (int i = 0; i < g_nmods && !line_known; i++) {
    Module *m = g_mods[i];
    if (!m->has_source) continue;
    int best = 0;
    int *scores = score_documents(bp.file, m, &best);
    if (scores && best > 0) {
      file_known = true;
      line_known = bp_choose_line(m, scores, best, bp.line) >= 0;
    }
    kel_free(scores);
  }
  // The plain "(pending)" is left for a line that was found but whose runtime breakpoint could not
  // be set.
  if (!file_known) buf_printf(out, "(pending: no loaded module has %s)", bp.file);
  else if (!line_known) buf_printf(out, "(pending: no code at or after line %d in %s)", bp.line, bp.file);
  else buf_cat(out, "(pending)");
}

// The text lives in g_out, which tv_bp_describe fills too, so a caller must copy it before asking
// again.
const char *tv_bp_info(void) {
  reply_begin();
  if (g_nbps == 0) {
    buf_cat(&g_out, "  (no breakpoints)\n");
    return g_out.data;
  }
  for (int i = 0; i < g_nbps; i++) {
    const Breakpoint &bp = g_bps[i];
    if (bp.method[0]) buf_printf(&g_out, "  %d. %s%s", i + 1, bp.method, bp.nlocs ? "" : " (pending)");
    else buf_printf(&g_out, "  %d. %s:%d", i + 1, bp.file, bp.line);
    if (bp.cond[0]) buf_printf(&g_out, "  if %s", bp.cond);
    if (bp.nlocs == 0 && !bp.method[0]) {
      buf_cat(&g_out, "  ");
      pending_text(bp, &g_out);
    }
    buf_printf(&g_out, "  (hit %d)", bp.hits);
    bp_flags_text(&bp, &g_out);
    buf_cat(&g_out, "\n");
    for (int l = 0; bp.method[0] && l < bp.nlocs; l++)
      buf_printf(&g_out, "       %s:%d\n", base_name(bp_location_file(&bp.locs[l])), bp.locs[l].line);
  }
  return g_out.data;
}

const char *tv_bp_describe(int n) {
  reply_begin();
  if (!valid_number(n)) return g_out.data;
  const Breakpoint &bp = g_bps[n - 1];
  if (bp.method[0] && bp.nlocs == 1)
    buf_printf(&g_out, "%s (%s:%d)", bp.method, base_name(bp_location_file(&bp.locs[0])), bp.locs[0].line);
  else if (bp.method[0] && bp.nlocs > 1) buf_printf(&g_out, "%s (%d locations)", bp.method, bp.nlocs);
  else if (bp.method[0]) buf_printf(&g_out, "%s (pending)", bp.method);
  else if (bp.nlocs > 0) buf_printf(&g_out, "%s:%d", bp.file, bp.locs[0].line);
  else {
    buf_printf(&g_out, "%s:%d ", bp.file, bp.line);
    pending_text(bp, &g_out);
  }
  return g_out.data;
}

int bp_number_of_id(int32_t id) {
  for (int i = 0; i < g_nbps; i++)
    if (g_bps[i].id == id) return i + 1;
  return -1;
}

// Parses a hit condition: ">= 5" gives BP_HITS_GE and 5, a bare "5" means equality, and blank or
// null text gives BP_HITS_ANY. On -1 the outputs hold BP_HITS_ANY and 0, not a partial result.
int bp_parse_hits(const char *text, int32_t *op, int64_t *n) {
  struct HitOp { const char *text; int32_t op; };
  // Longer operators first, so ">=" is not read as ">".
  static constexpr HitOp OPS[] = {{">=", BP_HITS_GE}, {"<=", BP_HITS_LE}, {"==", BP_HITS_EQ},
                                  {">", BP_HITS_GT},  {"<", BP_HITS_LT},  {"%", BP_HITS_MOD}};
  const char *p = text ? text : "";
  while (*p == ' ' || *p == '\t') p++;
  *op = BP_HITS_ANY;
  *n = 0;
  if (!*p) return 0;
  int32_t found = BP_HITS_EQ;
  for (const HitOp &o : OPS) {
    if (strncmp(p, o.text, strlen(o.text)) == 0) {
      found = o.op;
      p += strlen(o.text);
      break;
    }
  }
  while (*p == ' ' || *p == '\t') p++;
  if (*p < '0' || *p > '9') return -1;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    // Tested before multiplying, so v stays near 10^13 at most and cannot overflow 64 bits.
    if (v > 1000000000000LL) return -1;
    v = v * 10 + (*p++ - '0');
  }
  while (*p == ' ' || *p == '\t') p++;
  // Rejects trailing text such as "5 x", and "% 0", which has no meaning as a divisor.
  if (*p || (found == BP_HITS_MOD && v == 0)) return -1;
  *op = found;
  *n = v;
  return 0;
}

// Parsing comes first, so bad text leaves the old hit condition in place.
int tv_bp_hits(int n, const char *text) {
  int32_t op;
  int64_t count;
  if (!valid_number(n) || bp_parse_hits(text, &op, &count) != 0) return -1;
  std::lock_guard<std::mutex> lock(g_modmu);
  g_bps[n - 1].hit_op = op;
  g_bps[n - 1].hit_n = count;
  return 0;
}

int tv_bp_log(int n, const char *text) {
  if (!valid_number(n)) return -1;
  std::lock_guard<std::mutex> lock(g_modmu);
  snprintf(g_bps[n - 1].log, sizeof g_bps[n - 1].log, "%s", text ? text : "");
  return 0;
}

// With BP_HITS_MOD and 3, a hit count of 6 stops and 7 does not. Operators without a case,
// BP_HITS_ANY among them, stop every time.
bool bp_hit_stops(const Breakpoint *bp) {
  int64_t h = bp->hits;
  switch (bp->hit_op) {
    case BP_HITS_EQ: return h == bp->hit_n;
    case BP_HITS_GT: return h > bp->hit_n;
    case BP_HITS_GE: return h >= bp->hit_n;
    case BP_HITS_LT: return h < bp->hit_n;
    case BP_HITS_LE: return h <= bp->hit_n;
    case BP_HITS_MOD: return bp->hit_n > 0 && h % bp->hit_n == 0;
    default: return true;
  }
}

// Only switches the runtime breakpoints off; locations and their references stay in the table for
// later release.
void bp_deactivate_all(void) {
  std::lock_guard<std::mutex> lock(g_modmu);
  for (int i = 0; i < g_nbps; i++)
    for (int l = 0; l < g_bps[i].nlocs; l++)
      if (g_bps[i].locs[l].bp) g_bps[i].locs[l].bp->Activate(FALSE);
}
