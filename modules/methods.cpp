// Breakpoints on a method by name: "Method", "Type.Method",
// "Namespace.Type.Method", nested types as "Outer.Inner", generic types with
// or without their parameters ("Box<T>.Put" or "Box.Put"). Every overload in
// every module that defines a match gets a location, on the method's first
// sequence point; a name that matches nothing stays pending.
#include <cstdio>
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "modules/modules.h"
#include "support/support.h"

static constexpr uint32_t METHOD_NAME_COL = 3;

// The components of a dotted name with "<...>" and "`N" taken out:
// "List<T>.Add" gives {"List", "Add"}.
std::vector<std::string> method_pattern(const char *text) {
  std::vector<std::string> parts(1);
  int depth = 0;
  for (const char *p = text; *p; p++) {
    char c = *p;
    if (c == '<') depth++;
    else if (c == '>' && depth > 0) depth--;
    else if (depth > 0) continue;
    else if (c == '.') parts.emplace_back();
    else if (c == '`') { while (p[1] >= '0' && p[1] <= '9') p++; }
    else if (c != ' ' && c != '(' && c != ')') parts.back() += c;
  }
  return parts;
}

bool method_name_valid(const char *text) {
  // A name the breakpoint cannot hold whole would match another method.
  if (strlen(text) >= sizeof(Breakpoint::method)) return false;
  int depth = 0;
  for (const char *p = text; *p; p++) {
    unsigned char c = (unsigned char)*p;
    if (c == '<') depth++;
    else if (c == '>') depth--;
    else if (c == ' ' || c == ',') { if (depth <= 0) return false; }
    else if (!(c >= 0x80 || c == '_' || c == '.' || c == '`' || (c >= '0' && c <= '9') ||
               (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return false;
    if (depth < 0) return false;
  }
  if (depth != 0) return false;
  std::vector<std::string> parts = method_pattern(text);
  for (const std::string &p : parts)
    if (p.empty() || (p[0] >= '0' && p[0] <= '9')) return false;
  // "Program.cs" names a file without its line.
  size_t n = strlen(text);
  return !(n > 3 && strcasecmp(text + n - 3, ".cs") == 0);
}

// The source name of a method: a local function "<Main>g__Square|0_0" is
// Square, top-level statements are Main.
static std::string_view source_name(const char *name) {
  std::string_view n(name);
  if (n.empty() || n[0] != '<') return n;
  if (n == "<Main>$") return "Main";  // the method of top-level statements
  size_t g = n.find(">g__");
  if (g == std::string_view::npos) return {};
  size_t start = g + 4, bar = n.find('|', start);
  return n.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
}

// Whether the type chain "NS.Outer.Inner`1" ends with the pattern's type
// parts parts[0..count). A local function's type is the one it is declared in.
static bool type_matches(const char *type_name, const std::vector<std::string> &parts, size_t count) {
  if (count == 0) return true;
  std::vector<std::string> chain = method_pattern(type_name);
  if (chain.size() < count) return false;
  for (size_t i = 0; i < count; i++)
    if (chain[chain.size() - count + i] != parts[i]) return false;
  return true;
}

// First visible sequence point of a method, or null.
static const SeqPoint *first_point(Module *m, uint32_t row) {
  int n = 0;
  const SeqPoint *p = mod_seqpoints(m, row, &n);
  for (int i = 0; p && i < n; i++)
    if (!p[i].hidden) return &p[i];
  return nullptr;
}

// The MoveNext of the state machine an async or iterator method starts (its
// code and sequence points live there), or 0.
static uint32_t move_next_of(Module *m, uint32_t kickoff_row) {
  static constexpr uint32_t SM_MOVE_NEXT = 0, SM_KICKOFF = 1;
  uint32_t n = m->pdb.tables[MD_STATEMACHINEMETHOD].rows;
  for (uint32_t r = 1; r <= n; r++)
    if (md_get(&m->pdb, MD_STATEMACHINEMETHOD, r, SM_KICKOFF) == kickoff_row)
      return md_get(&m->pdb, MD_STATEMACHINEMETHOD, r, SM_MOVE_NEXT);
  return 0;
}

int method_rows(Module *m, const char *text, uint32_t *rows, int cap) {
  if (!mod_pe(m) || !mod_pdb(m)) return 0;
  std::vector<std::string> parts = method_pattern(text);
  const std::string &want = parts.back();
  uint32_t n = m->pe.tables[MD_METHODDEF].rows;
  int found = 0;
  char type_name[1024];
  for (uint32_t row = 1; row <= n && found < cap; row++) {
    const char *name = md_str(&m->pe, md_get(&m->pe, MD_METHODDEF, row, METHOD_NAME_COL));
    if (source_name(name) != want) continue;
    uint32_t type = md_type_of_method(&m->pe, row);
    if (!type) continue;
    md_type_name(&m->pe, type, type_name, sizeof type_name);
    if (!type_matches(type_name, parts, parts.size() - 1)) continue;
    if (!first_point(m, row)) row = move_next_of(m, row);
    if (!row || !first_point(m, row)) continue;
    rows[found++] = row;
  }
  return found;
}

void bp_resolve_method(Breakpoint *bp, Module *m) {
  std::vector<uint32_t> rows(m->pe_state == 1 ? m->pe.tables[MD_METHODDEF].rows + 1 : 1);
  int found = method_rows(m, bp->method, rows.data(), (int)rows.size());
  for (int i = 0; i < found; i++) {
    const SeqPoint *sp = first_point(m, rows[i]);
    uint32_t token = 0x06000000u | rows[i];
    bool have = false;
    for (int l = 0; l < bp->nlocs; l++)
      have = have || (bp->locs[l].module == m && bp->locs[l].token == token);
    if (have) continue;
    ICorDebugFunctionBreakpoint *rt = shared_com(bp, m, token, sp->il_offset);
    if (rt) rt->AddRef();
    else rt = bp_plant(m, token, sp->il_offset);
    if (!rt) continue;
    BpLocation loc{m, token, sp->il_offset, sp->start_line, rt};
    if (!bp_add_location(bp, loc)) {
      loc_release(bp, &loc);
      break;
    }
  }
}

const char *bp_location_file(const BpLocation *loc) {
  const SeqPoint *sp = first_point(loc->module, loc->token & 0xFFFFFFu);
  int n = 0;
  const SeqPoint *all = mod_seqpoints(loc->module, loc->token & 0xFFFFFFu, &n);
  for (int i = 0; all && i < n; i++)
    if (all[i].il_offset == loc->il_offset) sp = &all[i];
  if (!sp || sp->document < 1 || (int)sp->document > loc->module->ndocs) return "?";
  const char *doc = loc->module->docs[sp->document];
  return doc ? doc : "?";
}
