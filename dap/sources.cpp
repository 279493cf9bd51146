// sources.cpp - what an editor lists of the program's code: its modules with
// their symbols, its source files, and the lines of a file where a
// breakpoint can stop.
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "dap/dap_internal.h"
#include "inspect/inspect.h"
#include "modules/modules.h"
#include "support/support.h"

namespace {

// Module ids as the module events gave them, in load order from 1.
std::mutex g_ids_mu;
std::map<const Module *, int> g_module_ids;

int module_id(const Module *m) {
  std::lock_guard<std::mutex> lock(g_ids_mu);
  auto it = g_module_ids.find(m);
  if (it != g_module_ids.end()) return it->second;
  int id = (int)g_module_ids.size() + 1;
  g_module_ids[m] = id;
  return id;
}

void put_raw(Buf *out, const char *name) { buf_cat(out, name); }

// The program's own assembly, read on its own before it is loaded, so that
// an editor can ask for breakpoint lines before the program starts.
Module *g_plan_module;
std::string g_plan_assembly;

Module *plan_module(const std::string &assembly) {
  if (assembly.empty()) return nullptr;
  if (g_plan_module && g_plan_assembly == assembly) return g_plan_module;
  auto *m = (Module *)xcalloc(1, sizeof(Module));
  if (!m) return nullptr;
  snprintf(m->path, sizeof m->path, "%s", assembly.c_str());
  if (!mod_pdb(m)) return nullptr;  // the record stays allocated, as every Module does
  g_plan_module = m;
  g_plan_assembly = assembly;
  return m;
}

// Adds the lines from..to (and their first columns) on which m's points for
// the document at path start.
void add_lines(Module *m, const std::string &path, int64_t from, int64_t to, std::map<int32_t, int32_t> *lines) {
  for (int d = 1; d <= m->ndocs; d++) {
    if (!m->docs || !m->docs[d]) continue;
    const char *shown = mod_doc_path(m, (uint32_t)d);
    if (path != m->docs[d] && !(shown && path == shown)) continue;
    const DocLines *dl = mod_doc_lines(m, (uint32_t)d);
    if (!dl) continue;
    for (int i = 0; i < dl->npoints; i++) {
      const LinePoint &p = dl->points[i];
      if (p.start_line < from || p.start_line > to) continue;
      int32_t column = 0;
      int count = 0;
      const SeqPoint *sps = mod_seqpoints(m, p.method_row, &count);
      for (int k = 0; k < count; k++)
        if (sps[k].il_offset == p.il_offset && !sps[k].hidden) column = sps[k].start_column;
      auto it = lines->find(p.start_line);
      if (it == lines->end() || (column > 0 && (it->second == 0 || column < it->second))) (*lines)[p.start_line] = column;
    }
  }
}

}  // namespace

json module_record(const Module *registered) {
  // The symbols are looked up once, on first need, in the record itself.
  Module *m = const_cast<Module *>(registered);
  Buf status{};
  buf_init(&status);
  mod_symbols_reason(m, &status, put_raw);
  json module = {{"id", module_id(m)}, {"name", base_name(m->path)}, {"path", m->path},
                 {"isUserCode", m->has_source != 0}, {"symbolStatus", std::string(status.data, status.len)}};
  buf_free(&status);
  if (m->symsrc.kind == SYMBOLS_FILE && m->symsrc.path) module["symbolFilePath"] = m->symsrc.path;
  return module;
}

void req_modules(const json &req, const json &args) {
  int64_t start = 0, count = 0;
  if (arg_int(args, "startModule", &start) == ARG_WRONG || arg_int(args, "moduleCount", &count) == ARG_WRONG) {
    dap_fail(req, "startModule and moduleCount must be numbers");
    return;
  }
  if (start < 0) start = 0;
  json list = json::array();
  int total;
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    total = g_nmods;
    for (int64_t i = start; i < g_nmods && (count <= 0 || i < start + count); i++) list.push_back(module_record(g_mods[i]));
  }
  dap_reply(req, {{"modules", list}, {"totalModules", total}});
}

void req_loaded_sources(const json &req, const json &) {
  std::set<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    for (int i = 0; i < g_nmods; i++) {
      Module *m = g_mods[i];
      if (!m->symbols || !m->docs) continue;
      for (int d = 1; d <= m->ndocs; d++)
        if (m->docs[d] && mod_doc_state(m, (uint32_t)d) == DOC_FILE) paths.insert(mod_doc_path(m, (uint32_t)d));
    }
  }
  json sources = json::array();
  for (const std::string &p : paths) sources.push_back({{"name", base_name(p.c_str())}, {"path", p}});
  dap_reply(req, {{"sources", sources}});
}

void req_breakpoint_locations(const json &req, const json &args) {
  const json *source = nullptr;
  std::string path;
  if (arg_value(args, "source", &source) != ARG_OK || !source->is_object() || arg_string(*source, "path", &path) != ARG_OK ||
      path.empty()) {
    dap_fail(req, "breakpointLocations needs a source with a path");
    return;
  }
  int64_t line = 0, end_line = 0;
  int has_line = arg_int(args, "line", &line);
  int has_end = arg_int(args, "endLine", &end_line);
  if (has_line != ARG_OK || has_end == ARG_WRONG || line < 1) {
    dap_fail(req, has_line == ARG_OK ? "line must be 1 or more" : arg_problem(has_line, "line", "a line number"));
    return;
  }
  if (has_end != ARG_OK || end_line < line) end_line = line;
  std::map<int32_t, int32_t> lines;
  bool loaded = false;
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    for (int i = 0; i < g_nmods; i++) {
      Module *m = g_mods[i];
      if (m->symbols && m->docs) add_lines(m, path, line, end_line, &lines);
      loaded = loaded || strcmp(m->path, dap_plan_assembly().c_str()) == 0;
    }
  }
  if (!loaded)
    if (Module *m = plan_module(dap_plan_assembly())) add_lines(m, path, line, end_line, &lines);
  json locations = json::array();
  for (const auto &[l, column] : lines) {
    json loc = {{"line", l}};
    if (column > 0) loc["column"] = column;
    locations.push_back(loc);
  }
  dap_reply(req, {{"breakpoints", locations}});
}
