// values.cpp - what an editor reads at a stop: threads, the stack, scopes,
// variables with their parts, evaluation, the exception and sources. Frame
// ids and variables references stand for records of the current stop and
// are forgotten when the target resumes.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "dap/dap.h"
#include "dap/dap_internal.h"
#include "eval/eval.h"
#include "inspect/inspect.h"
#include "modules/modules.h"
#include "render/render.h"
#include "runtime/runtime.h"
#include "support/support.h"

namespace {

// Children of a value listed without paging stop here; the variable's
// indexedVariables tells the client how many there are, and the reply's
// last row says how many it left out.
constexpr int64_t UNPAGED_CHILDREN = 1000;
constexpr size_t MAX_SOURCE_BYTES = 16u << 20;

std::mutex g_threads_mu;
std::set<uint32_t> g_threads;
std::map<uint32_t, std::string> g_thread_names;  // managed names, read at the last stop

// What a reference stands for until the next resume.
// REF_KNOWN: a framework value whose parts are its meaning (a collection's
// items in enumeration order, an exception's message) rather than its fields.
// REF_RAW: the Raw View of an object shown through its debugger proxy.
enum RefKind { REF_FRAME, REF_VALUE, REF_KNOWN, REF_RAW };
// A frame of some thread of this stop: the thread's system id and the
// record's index in that thread's captured frames.
struct FrameKey {
  uint32_t thread;
  int index;
};
struct Ref {
  RefKind kind;
  FrameKey frame;            // REF_FRAME: the frame; else the frame evaluate_name is read in
  ICorDebugValue *value;     // REF_VALUE: tracked until the resume
  std::string evaluate_name; // the expression that reads it again, or ""
};
// References and frame ids count on from one stop to the next, so an id of
// an earlier stop is refused instead of naming something else.
int64_t g_next_id = 1;
std::unordered_map<int64_t, Ref> g_refs;
std::unordered_map<int64_t, FrameKey> g_frame_ids;

// Makes the frame table hold thread id's frames (another thread's stack is
// captured on demand, which leaves the stop as it is); false when the target
// has no such thread.
bool capture(uint32_t id) {
  ICorDebugThread *now = frames_thread();
  DWORD current = 0;
  if (now && now->GetID(&current) >= 0 && current == id) return true;
  ICorDebugThread *t = tv_thread_by_id(id);
  return t && tv_capture_thread(t) == 0;
}

// The key of a record of the frames captured now.
FrameKey frame_key(int index) {
  DWORD id = 0;
  ICorDebugThread *t = frames_thread();
  if (!t || t->GetID(&id) < 0) id = 0;
  return FrameKey{(uint32_t)id, index};
}

// The frame key captured and valid, as a record of g_frames; -1 when it is gone.
int frame_record(const FrameKey &key) {
  if (!capture(key.thread)) return -1;
  return frames_valid(key.index) ? key.index : -1;
}

int64_t new_ref(Ref r) {
  int64_t id = g_next_id++;
  g_refs[id] = std::move(r);
  return id;
}

std::string value_text(ICorDebugValue *v, int depth) {
  Buf b{};
  buf_init(&b);
  fmt_value(v, depth, &b);
  std::string s(b.data, b.len);
  buf_free(&b);
  return s;
}

std::string type_text(ICorDebugValue *v) {
  Buf b{};
  buf_init(&b);
  type_name_of_value(v, &b);
  std::string s(b.data, b.len);
  buf_free(&b);
  return s;
}

int no_part(void *, const char *, ICorDebugValue *, const char *) { return 0; }

// The last row of a reply that was cut, since the client did not page.
json more_row(int64_t left, int64_t total) {
  return {{"name", "[more]"},
          {"value", std::to_string(left) + " more of " + std::to_string(total) + " (read them with start and count)"},
          {"variablesReference", 0},
          {"presentationHint", {{"kind", "virtual"}}}};
}

// The variable record of one value: its text as locals shows it, its type,
// and a reference when it has parts.
json variable(const std::string &name, ICorDebugValue *v, const std::string &evaluate_name, const FrameKey &scope) {
  json var = {{"name", name}, {"value", value_text(v, 1)}, {"type", type_text(v)}, {"variablesReference", 0}};
  if (!evaluate_name.empty()) var["evaluateName"] = evaluate_name;
  int is_null = 0;
  ICorDebugValue *d = v ? deref(v, &is_null) : nullptr;
  int64_t items = -1;
  int known = d ? wk_parts_range(d, 0, 1, &items, no_part, nullptr) : -1;
  ValueParts parts;
  if (known > 0) {
    var["variablesReference"] = new_ref(Ref{REF_KNOWN, scope, v, evaluate_name});
    if (items >= 0) var["indexedVariables"] = items;
  } else if (known < 0 && value_parts(v, 1, &parts) != PARTS_NONE) {
    var["variablesReference"] = new_ref(Ref{REF_VALUE, scope, v, evaluate_name});
    if (parts.kind != PARTS_FIELDS) var["indexedVariables"] = parts.count;
  }
  return var;
}

bool frame_for(const json &req, const json &args, const char *key, bool required, int *index) {
  int64_t id = 0;
  int has = arg_int(args, key, &id);
  if (has == ARG_MISSING && !required) {
    *index = -1;
    return true;
  }
  if (has != ARG_OK) {
    dap_fail(req, arg_problem(has, key, "a frame id"));
    return false;
  }
  auto it = g_frame_ids.find(id);
  int record = it == g_frame_ids.end() ? -1 : frame_record(it->second);
  if (record < 0) {
    dap_fail(req, "no frame " + std::to_string(id) + " at this stop");
    return false;
  }
  *index = record;
  return true;
}

// The record a variables reference of this stop stands for.
bool ref_for(const json &req, int64_t ref, Ref *out) {
  auto it = g_refs.find(ref);
  if (it == g_refs.end()) {
    dap_fail(req, "no variables reference " + std::to_string(ref) + " at this stop");
    return false;
  }
  *out = it->second;
  return true;
}

bool stopped(const json &req) {
  if (!dap_target_started()) {
    dap_fail(req, "the program is not running");
    return false;
  }
  if (dap_target_running()) {
    dap_fail(req, "the program is running; pause it first");
    return false;
  }
  return true;
}

struct ChildList {
  json *out;
  std::string parent;  // evaluateName of the parent, "" when none
  FrameKey scope;      // the frame parent is read in
};

// The parts of a framework value from position start on.
struct KnownList {
  json *out;
  std::string parent;
  FrameKey scope;
  int64_t skip;
};

int add_known_part(void *state, const char *label, ICorDebugValue *value, const char *text) {
  auto *list = static_cast<KnownList *>(state);
  if (list->skip > 0) {
    list->skip--;
    return 0;
  }
  // ".Message" reads again as parent.Message, "[0]" and "[\"key\"]" as parent[...].
  std::string name = label[0] == '.' ? label + 1 : label;
  std::string evaluate_name = list->parent.empty() || (label[0] != '.' && label[0] != '[') ? "" : list->parent + label;
  if (value) {
    list->out->push_back(variable(name, value, evaluate_name, list->scope));
    return 0;
  }
  Buf b{};
  buf_init(&b);
  part_text(&b, text);
  list->out->push_back({{"name", name}, {"value", std::string(b.data, b.len)}, {"variablesReference", 0}});
  buf_free(&b);
  return 0;
}

int add_child(void *state, const ValueChild *c) {
  auto *list = static_cast<ChildList *>(state);
  std::string evaluate_name;
  if (!list->parent.empty() && c->is_field) evaluate_name = list->parent + "." + c->name;
  else if (!list->parent.empty() && c->name[0] == '[' && c->name[1] >= '0' && c->name[1] <= '9')
    evaluate_name = list->parent + c->name;
  list->out->push_back(variable(c->name, c->value, evaluate_name, list->scope));
  return 0;
}

// One row of an object's view where code may run: a field, a property
// (marked, or failed with its error), the Raw View of a proxied object.
int add_view_row(void *state, const ViewRow *row) {
  auto *list = static_cast<ChildList *>(state);
  if (row->kind == ROW_RAW_VIEW) {
    list->out->push_back({{"name", row->name}, {"value", ""},
                          {"variablesReference", new_ref(Ref{REF_RAW, list->scope, row->value, list->parent})},
                          {"presentationHint", {{"kind", "virtual"}}}});
    return 0;
  }
  if (row->error) {
    Buf b{};
    buf_init(&b);
    view_error_text(row->error, &b);
    list->out->push_back({{"name", row->name}, {"value", std::string(b.data, b.len)}, {"variablesReference", 0},
                          {"presentationHint", {{"kind", "property"}, {"attributes", {"failedEvaluation"}}}}});
    buf_free(&b);
    return 0;
  }
  // A part a RootHidden member stands in for is read through that member.
  ChildList via = *list;
  if (row->via && !via.parent.empty()) via.parent += std::string(".") + row->via;
  ValueChild child{row->name, row->value, row->kind != ROW_ELEMENT, nullptr};
  add_child(&via, &child);
  if (row->kind == ROW_PROPERTY) list->out->back()["presentationHint"] = {{"kind", "property"}};
  return 0;
}

// An object's properties after its fields, as an IDE's debugger lists
// them: for the program's own classes, each read through its getter in the
// frame the object was read in; one that cannot be read is left out.
void add_properties(const Ref &r, json *out) {
  if (r.evaluate_name.empty() || !fe_enabled()) return;
  int is_null = 0;
  ICorDebugValue *d = deref(r.value, &is_null);
  ClassInfo ci;
  if (!d || !ev_class_of(d, &ci) || !ci.module || !ci.module->has_source) return;
  std::vector<std::string> names;
  each_member_name(exact_type(d), [](void *state, const char *name, int32_t kind, int32_t is_static) {
    auto *list = static_cast<std::vector<std::string> *>(state);
    // Item is the indexer, which takes its index.
    if (kind == MEMBER_PROPERTY && !is_static && strcmp(name, "Item") != 0 &&
        std::find(list->begin(), list->end(), name) == list->end())
      list->push_back(name);
    return 0;
  }, &names);
  int frame = frame_record(r.frame);
  if (frame < 0) return;
  for (const std::string &name : names) {
    bool shown = false;
    for (const json &v : *out) shown = shown || v["name"] == name;
    if (shown) continue;
    std::string expression = r.evaluate_name + "." + name;
    Buf text{};
    buf_init(&text);
    ICorDebugValue *obj = nullptr;
    int rc = eval_value(expression.c_str(), frame, &text, nullptr, &obj);
    std::string value(text.data, text.len);
    buf_free(&text);
    if (rc < 0) continue;
    json var = obj ? variable(name, obj, expression, r.frame)
                   : json{{"name", name}, {"value", value}, {"variablesReference", 0}, {"evaluateName", expression}};
    var["presentationHint"] = {{"kind", "property"}};
    out->push_back(var);
  }
}

}  // namespace

bool values_stopped(const json &req) { return stopped(req); }

int values_default_frame(void) { return capture(dap_stopped_thread()) ? g_stop.frame : -1; }
bool values_frame_arg(const json &req, const json &args, int *index) {
  return frame_for(req, args, "frameId", false, index);
}

void values_reset(void) {
  g_refs.clear();
  g_frame_ids.clear();
}

// The launch's justMyCode is the same setting as the line front end's.
void values_just_my_code(bool on) { g_just_my_code = on; }

bool threads_note(uint32_t id, bool started) {
  std::lock_guard<std::mutex> lock(g_threads_mu);
  if (started) return g_threads.insert(id).second;
  g_thread_names.erase(id);
  return g_threads.erase(id) > 0;
}

void threads_refresh(uint32_t stopped) {
  std::map<uint32_t, std::string> names;
  ICorDebugThreadEnum *threads = nullptr;
  if (g_proc && g_proc->EnumerateThreads(&threads) >= 0 && threads) {
    com_track(threads);
    for (;;) {
      ICorDebugThread *t = nullptr;
      ULONG got = 0;
      if (threads->Next(1, &t, &got) < 0 || got == 0 || !t) break;
      com_track(t);
      DWORD id = 0;
      if (t->GetID(&id) < 0) continue;
      char name[256];
      thread_name(t, name, sizeof name);
      names[id] = name;
    }
  }
  std::vector<uint32_t> told;
  {
    std::lock_guard<std::mutex> lock(g_threads_mu);
    if (stopped && g_threads.insert(stopped).second) told.push_back(stopped);
    for (const auto &[id, name] : names)
      if (g_threads.insert(id).second) told.push_back(id);
    g_thread_names = std::move(names);
  }
  // The client lists only threads it has been told of.
  for (uint32_t id : told) dap_event("thread", {{"reason", "started"}, {"threadId", id}});
}

void req_threads(const json &req, const json &) {
  json list = json::array();
  std::lock_guard<std::mutex> lock(g_threads_mu);
  for (uint32_t id : g_threads) {
    auto named = g_thread_names.find(id);
    std::string name = named != g_thread_names.end() && !named->second.empty() ? named->second
                       : id == g_pid ? "Main Thread"
                                     : "Thread " + std::to_string(thread_number(id));
    list.push_back({{"id", id}, {"name", name}});
  }
  dap_reply(req, {{"threads", list}});
}

void req_stack_trace(const json &req, const json &args) {
  int64_t thread = 0, start = 0, levels = 0;
  int has_thread = arg_int(args, "threadId", &thread);
  if (has_thread != ARG_OK) {
    dap_fail(req, arg_problem(has_thread, "threadId", "a thread id"));
    return;
  }
  if (arg_int(args, "startFrame", &start) == ARG_WRONG || arg_int(args, "levels", &levels) == ARG_WRONG) {
    dap_fail(req, "startFrame and levels must be numbers");
    return;
  }
  if (!stopped(req)) return;
  if (thread <= 0 || thread > UINT32_MAX || !capture((uint32_t)thread)) {
    dap_fail(req, "no thread " + std::to_string(thread) + " at this stop");
    return;
  }
  json frames = json::array();
  int total = g_nframes;
  if (start < 0) start = 0;
  for (int64_t i = start; i < total && (levels <= 0 || i < start + levels); i++) {
    const FrameInfo &f = g_frames[i];
    int64_t id = g_next_id++;
    g_frame_ids[id] = FrameKey{(uint32_t)thread, (int)i};
    json frame = {{"id", id}, {"name", frame_name(&f)}, {"line", f.line}, {"column", f.file[0] ? (f.column > 0 ? f.column : 1) : 0}};
    if (f.file[0]) frame["source"] = {{"name", base_name(f.file)}, {"path", f.file}};
    else frame["presentationHint"] = g_just_my_code ? "subtle" : "normal";
    frames.push_back(frame);
  }
  // After the last frame, the methods awaiting an async method resumed after
  // an await, under a label: they are on no stack, so they have no variables.
  if (levels <= 0 || start + levels >= total) {
    std::vector<AwaitingMethod> chain(16);
    int n = async_chain(chain.data(), (int)chain.size());
    if (n > 0) {
      frames.push_back({{"id", g_next_id++}, {"name", "[Async] awaited by"}, {"line", 0}, {"column", 0},
                        {"presentationHint", "label"}});
      for (int k = 0; k < n; k++) {
        json frame = {{"id", g_next_id++}, {"name", chain[k].display}, {"line", chain[k].line},
                      {"column", chain[k].file[0] ? 1 : 0}, {"presentationHint", "subtle"}};
        if (chain[k].file[0]) frame["source"] = {{"name", base_name(chain[k].file)}, {"path", chain[k].file}};
        frames.push_back(frame);
      }
      total += n + 1;
    }
  }
  dap_reply(req, {{"stackFrames", frames}, {"totalFrames", total}});
}

void req_scopes(const json &req, const json &args) {
  int index;
  if (!stopped(req) || !frame_for(req, args, "frameId", true, &index)) return;
  json scope = {{"name", "Locals"}, {"presentationHint", "locals"}, {"expensive", false},
                {"variablesReference", new_ref(Ref{REF_FRAME, frame_key(index), nullptr, ""})}};
  dap_reply(req, {{"scopes", json::array({scope})}});
}

void req_variables(const json &req, const json &args) {
  int64_t ref = 0, start = 0, count = 0;
  int has_ref = arg_int(args, "variablesReference", &ref);
  if (has_ref != ARG_OK) {
    dap_fail(req, arg_problem(has_ref, "variablesReference", "a number"));
    return;
  }
  std::string filter;
  if (arg_int(args, "start", &start) == ARG_WRONG || arg_int(args, "count", &count) == ARG_WRONG ||
      arg_string(args, "filter", &filter) == ARG_WRONG) {
    dap_fail(req, "start and count must be numbers, filter a string");
    return;
  }
  Ref r;
  if (!stopped(req) || !ref_for(req, ref, &r)) return;
  json out = json::array();
  if (r.kind == REF_FRAME) {
    int record = frame_record(r.frame);
    if (record >= 0 && filter != "indexed") {
      // Every variable of the frame, however many.
      int n = 0;
      FrameVar *vars = frame_vars_all(&g_frames[record], &n);
      for (int i = 0; i < n; i++) out.push_back(variable(vars[i].name, vars[i].value, vars[i].name, r.frame));
      kel_free(vars);
    }
  } else if (r.kind == REF_KNOWN) {
    int is_null = 0;
    ICorDebugValue *d = deref(r.value, &is_null);
    int64_t items = -1;
    if (d) wk_parts_range(d, 0, 0, &items, no_part, nullptr);
    // A collection's parts are its items (indexed); other framework values' are named.
    if (d && (items >= 0 ? filter != "named" : filter != "indexed")) {
      if (start < 0) start = 0;
      int64_t limit = count > 0 ? count : UNPAGED_CHILDREN;
      KnownList list{&out, r.evaluate_name, r.frame, 0};
      wk_parts_range(d, start, limit, nullptr, add_known_part, &list);
      if (count <= 0 && items > start + limit) out.push_back(more_row(items - start - limit, items));
    }
  } else if (filter != "indexed" &&
             [&] {
               ChildList list{&out, r.evaluate_name, r.frame};
               return value_view(r.value, r.kind == REF_RAW, add_view_row, &list) >= 0;
             }()) {
    // A proxy's members and its Raw View, or fields and properties, as tree lists them.
  } else {
    ValueParts parts;
    value_parts(r.value, 1, &parts);
    bool indexed = parts.kind == PARTS_ELEMENTS || parts.kind == PARTS_ENTRIES;
    if (parts.kind != PARTS_NONE && (filter.empty() || (filter == "indexed") == indexed)) {
      ChildList list{&out, r.evaluate_name, r.frame};
      int64_t limit = count > 0 ? count : UNPAGED_CHILDREN;
      if (start < 0) start = 0;
      value_each_child(&parts, start, limit, add_child, &list);
      if (indexed && count <= 0 && parts.count > start + limit) out.push_back(more_row(parts.count - start - limit, parts.count));
      if (parts.kind == PARTS_FIELDS) add_properties(r, &out);
    }
  }
  dap_reply(req, {{"variables", out}});
}

void req_evaluate(const json &req, const json &args) {
  std::string expression, context;
  int has_expr = arg_string(args, "expression", &expression);
  if (has_expr != ARG_OK) {
    dap_fail(req, arg_problem(has_expr, "expression", "a string"));
    return;
  }
  if (arg_string(args, "context", &context) == ARG_WRONG) {
    dap_fail(req, arg_problem(ARG_WRONG, "context", "a string"));
    return;
  }
  int index = -1;
  if (!stopped(req) || !frame_for(req, args, "frameId", false, &index)) return;
  if (index < 0) index = values_default_frame();
  if (context == "repl" && expression.compare(0, 6, "-exec ") == 0) {
    std::string reply;
    if (!session_line_command(req, expression.substr(6), &reply)) return;
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    dap_reply(req, {{"result", reply}, {"variablesReference", 0}});
    return;
  }
  if (!frames_valid(index)) {
    dap_fail(req, "no active frame");
    return;
  }
  Buf out{};
  buf_init(&out);
  ICorDebugValue *obj = nullptr;
  int rc = eval_value(expression.c_str(), index, &out, nullptr, &obj);
  std::string text(out.data, out.len);
  buf_free(&out);
  if (rc < 0) {
    dap_fail(req, text);
    return;
  }
  json body = {{"result", context == "clipboard" ? clipboard_text(obj, text) : text}, {"variablesReference", 0}};
  if (obj) {
    json var = variable(expression, obj, expression, frame_key(index));
    body["type"] = var["type"];
    body["variablesReference"] = var["variablesReference"];
    if (var.contains("indexedVariables")) body["indexedVariables"] = var["indexedVariables"];
  }
  dap_reply(req, body);
}

void req_exception_info(const json &req, const json &args) {
  int64_t thread = 0;
  int has_thread = arg_int(args, "threadId", &thread);
  if (has_thread != ARG_OK) {
    dap_fail(req, arg_problem(has_thread, "threadId", "a thread id"));
    return;
  }
  if (!stopped(req)) return;
  if (g_stop.kind != STOP_EXCEPTION || thread != dap_stopped_thread()) {
    dap_fail(req, "no exception on thread " + std::to_string(thread) + " at this stop");
    return;
  }
  static constexpr struct { int32_t kind; const char *break_mode; } MODES[] = {
      {CATCH_UNHANDLED, "unhandled"}, {CATCH_THROW, "always"}, {CATCH_USER_UNHANDLED, "userUnhandled"}};
  const char *break_mode = "unhandled";
  for (const auto &m : MODES)
    if (m.kind == g_stop.catch_kind) break_mode = m.break_mode;
  std::string type = g_stop.exception_type[0] ? g_stop.exception_type : "exception";
  Buf text{};
  buf_init(&text);
  stop_message_utf8(&g_stop, &text);
  std::string message(text.data, text.len);
  json details = {{"typeName", type}, {"fullTypeName", type}, {"message", message}};
  if (g_stop.has_thrown_at) {
    buf_reset(&text);
    buf_printf(&text, "thrown at %s() in %s:%d", g_stop.thrown_at.display, base_name(g_stop.thrown_at.file),
               g_stop.thrown_at.line);
    details["stackTrace"] = std::string(text.data, text.len);
  }
  buf_free(&text);
  dap_reply(req, {{"exceptionId", type}, {"description", message}, {"breakMode", break_mode},
                  {"details", details}});
}

void req_source(const json &req, const json &args) {
  const json *source = nullptr;
  std::string path;
  if (arg_value(args, "source", &source) == ARG_OK && source->is_object()) arg_string(*source, "path", &path);
  if (path.empty()) {
    dap_fail(req, "only sources with a path are known (no source references are handed out)");
    return;
  }
  // Only documents named by a loaded module's symbols are served.
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    for (int i = 0; i < g_nmods && !known; i++)
      for (int d = 1; d <= g_mods[i]->ndocs && !known; d++)
        known = g_mods[i]->docs && g_mods[i]->docs[d] && path == g_mods[i]->docs[d];
  }
  if (!known) {
    dap_fail(req, "'" + path + "' is not a source file of the program");
    return;
  }
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    dap_fail(req, "cannot read '" + path + "'");
    return;
  }
  std::string content;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0 && content.size() < MAX_SOURCE_BYTES) content.append(chunk, n);
  fclose(f);
  dap_reply(req, {{"content", content}, {"mimeType", "text/x-csharp"}});
}

namespace {
void assign(const json &req, const std::string &target, const std::string &value, int frame, const std::string &name);
}  // namespace

void req_set_variable(const json &req, const json &args) {
  int64_t ref = 0;
  std::string name, value;
  int has_ref = arg_int(args, "variablesReference", &ref);
  int has_name = arg_string(args, "name", &name);
  int has_value = arg_string(args, "value", &value);
  if (has_ref != ARG_OK || has_name != ARG_OK || has_value != ARG_OK) {
    dap_fail(req, has_ref != ARG_OK    ? arg_problem(has_ref, "variablesReference", "a number")
                  : has_name != ARG_OK ? arg_problem(has_name, "name", "a string")
                                       : arg_problem(has_value, "value", "an expression"));
    return;
  }
  Ref r;
  if (!stopped(req) || !ref_for(req, ref, &r)) return;
  // The variable is assigned as the expression that reads it.
  std::string target;
  int frame = -1;
  if (r.kind == REF_FRAME) {
    target = name;
    frame = frame_record(r.frame);
  } else if (!r.evaluate_name.empty()) {
    frame = frame_record(r.frame);
    target = r.evaluate_name + (name[0] == '[' ? "" : ".") + name;
  }
  if (target.empty() || name.empty() || (name[0] == '[' && !(name.size() > 1 && name[1] >= '0' && name[1] <= '9'))) {
    dap_fail(req, "'" + name + "' cannot be assigned from here");
    return;
  }
  assign(req, target, value, frame, name);
}

void req_set_expression(const json &req, const json &args) {
  std::string expression, value;
  int has_expr = arg_string(args, "expression", &expression);
  int has_value = arg_string(args, "value", &value);
  if (has_expr != ARG_OK || has_value != ARG_OK) {
    dap_fail(req, has_expr != ARG_OK ? arg_problem(has_expr, "expression", "a string")
                                     : arg_problem(has_value, "value", "an expression"));
    return;
  }
  int frame = -1;
  if (!stopped(req) || !frame_for(req, args, "frameId", false, &frame)) return;
  if (frame < 0) frame = values_default_frame();
  if (!frames_valid(frame)) {
    dap_fail(req, "no active frame");
    return;
  }
  assign(req, expression, value, frame, expression);
}

namespace {

// Assigns value to target (an expression that reads it) in frame record
// frame and answers with what target reads afterwards.
void assign(const json &req, const std::string &target, const std::string &value, int frame,
            const std::string &name) {
  Buf out{};
  buf_init(&out);
  std::string assignment = target + " = " + value;
  int rc = eval_value(assignment.c_str(), frame, &out, nullptr, nullptr);
  std::string message(out.data, out.len);
  buf_reset(&out);
  ICorDebugValue *obj = nullptr;
  if (rc == 0) rc = eval_value(target.c_str(), frame, &out, nullptr, &obj);
  std::string text(out.data, out.len);
  buf_free(&out);
  if (rc < 0) {
    dap_fail(req, message.empty() ? text : message);
    return;
  }
  if (!obj) {
    dap_reply(req, {{"value", text}, {"variablesReference", 0}});
    values_changed();
    return;
  }
  json var = variable(name, obj, target, frame_key(frame));
  json body = {{"value", var["value"]}, {"type", var["type"]}, {"variablesReference", var["variablesReference"]}};
  if (var.contains("indexedVariables")) body["indexedVariables"] = var["indexedVariables"];
  dap_reply(req, body);
  values_changed();
}

}  // namespace
