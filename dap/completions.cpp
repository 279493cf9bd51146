// completions.cpp - what the debug console offers as the user types: after
// "expr." the members of expr's value, else the frame's variables, the
// fields of `this`, the evaluator's keywords and the type names it knows.
//
// Names come from the same places the evaluator looks them up (the frame's
// variables, the value's type and its bases, the type keywords); the
// expression before the dot is evaluated without running code in the
// target, so typing never calls a getter. Text that does not evaluate
// offers nothing rather than an error.
#include <cstring>
#include <set>
#include <string>

#include "dap/dap_internal.h"
#include "eval/eval.h"
#include "inspect/inspect.h"
#include "modules/modules.h"
#include "render/render.h"
#include "runtime/runtime.h"

namespace {

constexpr size_t MAX_TARGETS = 500;
constexpr uint32_t TYPEDEF_FLAGS = 0, TYPEDEF_NAME = 1;
constexpr uint32_t TYPE_VISIBILITY_MASK = 0x7, TYPE_PUBLIC = 0x1, TYPE_NOT_PUBLIC = 0x0;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         (unsigned char)c >= 0x80;
}

// Where the expression that ends just before position end starts: names,
// dots and balanced brackets and parentheses, as in "a.b[2].c(1)".
size_t expression_start(const std::string &text, size_t end) {
  size_t i = end;
  int depth = 0;
  while (i > 0) {
    char c = text[i - 1];
    if (c == ')' || c == ']') depth++;
    else if (c == '(' || c == '[') {
      if (depth == 0) break;
      depth--;
    } else if (depth == 0 && !is_name_char(c) && c != '.') break;
    i--;
  }
  return depth == 0 ? i : end;
}

struct Targets {
  std::string prefix;
  std::set<std::string> seen;
  json list = json::array();
  void add(const std::string &label, const char *type) {
    if (list.size() >= MAX_TARGETS || label.empty() || label.compare(0, prefix.size(), prefix) != 0) return;
    if (!seen.insert(label).second) return;
    list.push_back({{"label", label}, {"type", type}});
  }
};

int add_member(void *state, const char *name, int32_t kind, int32_t) {
  static const char *const TYPES[] = {"", "field", "property", "method"};
  static_cast<Targets *>(state)->add(name, TYPES[kind >= MEMBER_FIELD && kind <= MEMBER_METHOD ? kind : 0]);
  return 0;
}

// The members of the value that text evaluates to; nothing when it does not.
void member_targets(const std::string &text, int frame, Targets *t) {
  int was_on = fe_enabled();
  fe_set_enabled(0);
  Buf out{};
  buf_init(&out);
  ICorDebugValue *obj = nullptr;
  int rc = eval_value(text.c_str(), frame, &out, nullptr, &obj);
  buf_free(&out);
  fe_set_enabled(was_on);
  if (rc < 0 || !obj) return;
  int is_null = 0;
  ICorDebugValue *d = deref(obj, &is_null);
  ICorDebugType *type = d ? exact_type(d) : nullptr;
  if (type) each_member_name(type, add_member, t);
}

// The types of the frame's module by their simple names.
void type_targets(Module *m, Targets *t) {
  if (!m || !mod_pe(m)) return;
  const MdFile *md = &m->pe;
  for (uint32_t row = 2; row <= md->tables[MD_TYPEDEF].rows; row++) {
    uint32_t visibility = md_get(md, MD_TYPEDEF, row, TYPEDEF_FLAGS) & TYPE_VISIBILITY_MASK;
    if (visibility != TYPE_PUBLIC && visibility != TYPE_NOT_PUBLIC) continue;  // nested types go through their outer type
    const char *name = md_str(md, md_get(md, MD_TYPEDEF, row, TYPEDEF_NAME));
    if (!name[0] || std::strchr(name, '<')) continue;
    std::string shown = name;
    size_t tick = shown.find('`');  // List`1 is written List
    if (tick != std::string::npos) shown.erase(tick);
    t->add(shown, "class");
  }
}

// What a name alone may be at frame index: variables, fields of this,
// keywords, types.
void name_targets(int frame, Targets *t) {
  int n = 0;
  FrameVar *vars = frame_vars_all(&g_frames[frame], &n);
  ICorDebugValue *self = nullptr;
  for (int i = 0; i < n; i++) {
    if (!strcmp(vars[i].name, "this")) self = vars[i].value;
    else t->add(vars[i].name, "variable");
  }
  kel_free(vars);
  if (self) {
    t->add("this", "keyword");
    int is_null = 0;
    ICorDebugValue *d = deref(self, &is_null);
    ICorDebugType *type = d ? exact_type(d) : nullptr;
    if (type) each_member_name(type, add_member, t);
  }
  for (const char *word : {"true", "false", "null"}) t->add(word, "keyword");
  if (tv_current_exception()) t->add("$exception", "variable");
  if (g_stop.retval) t->add("$returnvalue", "variable");
  // The C# type keywords the evaluator knows.
  static const char *const TYPE_WORDS[] = {"bool",  "byte",   "sbyte", "char", "short",  "ushort", "int",   "uint",
                                           "long",  "ulong",  "float", "double", "decimal", "string", "object",
                                           "nint",  "nuint"};
  for (const char *word : TYPE_WORDS)
    if (type_keyword_name(word)) t->add(word, "keyword");
  type_targets(g_frames[frame].module, t);
}

}  // namespace

void req_completions(const json &req, const json &args) {
  std::string text;
  int64_t column = 0;
  int has_text = arg_string(args, "text", &text);
  int has_column = arg_int(args, "column", &column);
  if (has_text != ARG_OK || has_column != ARG_OK) {
    dap_fail(req, has_text != ARG_OK ? arg_problem(has_text, "text", "a string")
                                     : arg_problem(has_column, "column", "a column number"));
    return;
  }
  int frame = -1;
  if (!values_stopped(req) || !values_frame_arg(req, args, &frame)) return;
  if (frame < 0) frame = values_default_frame();
  json none = {{"targets", json::array()}};
  if (!frames_valid(frame)) {
    dap_reply(req, none);
    return;
  }
  // The cursor, in bytes of the text (columns count UTF-16 units; the
  // names completed here are ASCII, and a cursor past the end is the end).
  int64_t cursor = column - (client_caps().columns_from_1 ? 1 : 0);
  if (cursor < 0) cursor = 0;
  if ((size_t)cursor > text.size()) cursor = (int64_t)text.size();
  size_t end = (size_t)cursor, word = end;
  while (word > 0 && is_name_char(text[word - 1])) word--;
  Targets targets;
  targets.prefix = text.substr(word, end - word);
  if (word > 0 && text[word - 1] == '.') {
    size_t from = expression_start(text, word - 1);
    std::string before = text.substr(from, word - 1 - from);
    if (!before.empty()) member_targets(before, frame, &targets);
  } else if (word == 0 || !(text[word - 1] >= '0' && text[word - 1] <= '9')) {
    name_targets(frame, &targets);
  }
  dap_reply(req, {{"targets", targets.list}});
}
