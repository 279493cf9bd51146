// Completion of the line being typed at a terminal: command names and
// aliases, the second words of info/set/show/delete, the words a command
// takes (catch throw, set eval on), source file names and Type.Method names
// of the loaded user modules for the commands that take a place, the
// variables and members after a dot for the commands that take an
// expression, and exception type names for catch. Nothing runs in the
// target: a member path is read with function evaluation off, and only a
// path of plain names is read at all.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/driver.h"
#include "eval/eval.h"
#include "inspect/inspect.h"
#include "metadata/metadata.h"
#include "modules/modules.h"
#include "render/render.h"
#include "support/support.h"

namespace {

enum ArgKind { ARG_NONE, ARG_PLACE, ARG_EXPR, ARG_EXCEPTION, ARG_COMMAND, ARG_WORDS };

// What the argument of a command completes to; commands not listed take
// numbers or nothing that can be offered.
struct ArgCompletion {
  const char *command;  // a row's name; its aliases share it
  ArgKind kind;
  const char *words;    // ARG_WORDS and the first word of ARG_EXCEPTION: blank-separated
};
constexpr ArgCompletion ARG_COMPLETIONS[] = {
    {"break", ARG_PLACE, nullptr},
    {"tbreak", ARG_PLACE, nullptr},
    {"until", ARG_PLACE, nullptr},
    {"list", ARG_PLACE, nullptr},
    {"clear", ARG_PLACE, nullptr},
    {"print", ARG_EXPR, nullptr},
    {"tree", ARG_EXPR, nullptr},
    {"whatis", ARG_EXPR, nullptr},
    {"display", ARG_EXPR, nullptr},
    {"set var", ARG_EXPR, nullptr},
    {"catch", ARG_EXCEPTION, "throw user-unhandled unhandled off"},
    {"help", ARG_COMMAND, nullptr},
    {"bt", ARG_WORDS, "full"},
    {"set eval", ARG_WORDS, "on off"},
    {"set just-my-code", ARG_WORDS, "on off"},
    {"set display-timeout", ARG_WORDS, "unlimited"},
};

void add_words(const char *words, std::vector<std::string> *out) {
  for (const char *p = words; *p;) {
    const char *end = strchr(p, ' ');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    out->emplace_back(p, n);
    p += n;
    while (*p == ' ') p++;
  }
}

// Keeps the candidates that start with prefix, sorted and without repeats.
std::vector<std::string> matching(std::vector<std::string> all, const std::string &prefix) {
  std::vector<std::string> kept;
  for (std::string &s : all)
    if (s.compare(0, prefix.size(), prefix) == 0) kept.push_back(std::move(s));
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

// --- what the loaded modules know --------------------------------------------

// Type.Method names of one user module, sorted; built once per module.
struct MethodNames {
  std::vector<std::string> names;
};
std::unordered_map<const Module *, MethodNames> g_method_names;

// "List`1" -> "List"; names the compiler makes ("<>c") are none.
bool source_type_name(const MdFile *md, uint32_t type_row, std::string *out) {
  char buf[1024];
  md_type_short(md, type_row, buf, sizeof buf);
  if (!buf[0] || strchr(buf, '<')) return false;
  out->clear();
  for (const char *p = buf; *p; p++) {
    if (*p == '`') {
      while (p[1] >= '0' && p[1] <= '9') p++;
      continue;
    }
    *out += *p;
  }
  return true;
}

// The name a method is written with: "<Main>$" is Main, a local function
// "<M>g__Local|0_0" is Local; constructors and other made-up names are none.
bool source_method_name(const char *name, std::string *out) {
  if (!*name || *name == '.') return false;
  if (*name != '<') {
    *out = name;
    return true;
  }
  if (strcmp(name, "<Main>$") == 0) {
    *out = "Main";
    return true;
  }
  const char *g = strstr(name, ">g__");
  if (!g) return false;
  const char *bar = strchr(g + 4, '|');
  out->assign(g + 4, bar ? (size_t)(bar - g - 4) : strlen(g + 4));
  return !out->empty();
}

const std::vector<std::string> &method_names_of(Module *m) {
  auto found = g_method_names.find(m);
  if (found != g_method_names.end()) return found->second.names;
  MethodNames &entry = g_method_names[m];
  const MdFile *md = &m->pe;
  uint32_t n = md->tables[MD_METHODDEF].rows;
  uint32_t last_type = 0;
  std::string type, method;
  bool type_ok = false;
  for (uint32_t row = 1; row <= n; row++) {
    uint32_t t = md_type_of_method(md, row);
    if (t != last_type) {
      last_type = t;
      type_ok = t && source_type_name(md, t, &type);
    }
    if (!type_ok || !source_method_name(md_str(md, md_get(md, MD_METHODDEF, row, 3)), &method)) continue;
    entry.names.push_back(type + "." + method);
  }
  std::sort(entry.names.begin(), entry.names.end());
  entry.names.erase(std::unique(entry.names.begin(), entry.names.end()), entry.names.end());
  return entry.names;
}

void add_methods(const std::string &prefix, std::vector<std::string> *out) {
  std::lock_guard<std::mutex> lock(g_modmu);
  for (int i = 0; i < g_nmods; i++) {
    Module *m = g_mods[i];
    if (!m->has_source || !mod_pe(m)) continue;
    const std::vector<std::string> &names = method_names_of(m);
    // Sorted: the matches are one run from the first name not below prefix.
    for (auto it = std::lower_bound(names.begin(), names.end(), prefix);
         it != names.end() && it->compare(0, prefix.size(), prefix) == 0; ++it)
      out->push_back(*it);
  }
}

// File names of the user modules' documents, as "Name.cs:".
void add_files(std::vector<std::string> *out) {
  std::lock_guard<std::mutex> lock(g_modmu);
  for (int i = 0; i < g_nmods; i++) {
    Module *m = g_mods[i];
    if (!m->has_source || !mod_pdb(m)) continue;
    for (int d = 1; d <= m->ndocs; d++)
      if (m->docs[d]) out->push_back(std::string(base_name(m->docs[d])) + ":");
  }
}

// Names of the types of every loaded module that end in "Exception", whole
// and without their namespace (catch takes both).
void add_exception_types(std::vector<std::string> *out) {
  std::lock_guard<std::mutex> lock(g_modmu);
  char name[1024];
  for (int i = 0; i < g_nmods; i++) {
    Module *m = g_mods[i];
    if (!mod_pe(m)) continue;
    uint32_t n = m->pe.tables[MD_TYPEDEF].rows;
    for (uint32_t row = 1; row <= n; row++) {
      const char *simple = md_str(&m->pe, md_get(&m->pe, MD_TYPEDEF, row, 1));
      size_t len = strlen(simple);
      if (len < 9 || strcmp(simple + len - 9, "Exception") != 0 || strchr(simple, '<')) continue;
      md_type_name(&m->pe, row, name, sizeof name);
      out->push_back(name);
      out->push_back(simple);
    }
  }
}

// --- names in the selected frame ------------------------------------------------

void add_frame_names(std::vector<std::string> *out) {
  int frame = cli_frame();
  if (!frames_valid(frame)) return;
  int n = 0;
  FrameVar *vars = frame_vars_all(&g_frames[frame], &n);
  for (int i = 0; i < n; i++) out->push_back(vars[i].name);
  kel_free(vars);
}

int add_member_name(void *state, const char *name, int32_t kind, int32_t) {
  // Methods would have to run to give a value.
  if (kind == MEMBER_FIELD || kind == MEMBER_PROPERTY) static_cast<std::vector<std::string> *>(state)->push_back(name);
  return 0;
}

// A path of plain names ("a", "this.b.c"): nothing in it can call, assign or index.
bool plain_path(const std::string &path) {
  bool at_start = true;
  for (char ch : path) {
    bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' || ch == '@' ||
                  (unsigned char)ch >= 0x80;
    bool digit = ch >= '0' && ch <= '9';
    if (ch == '.') {
      if (at_start) return false;
      at_start = true;
    } else if (letter || (digit && !at_start)) {
      at_start = false;
    } else {
      return false;
    }
  }
  return !at_start;
}

// The fields and properties of the value that path names (its type and
// its bases), read with calls off.
void add_members(const std::string &path, std::vector<std::string> *out) {
  int frame = cli_frame();
  if (!plain_path(path) || !frames_valid(frame)) return;
  int was = fe_enabled();
  fe_set_enabled(0);
  Buf text{};
  buf_init(&text);
  int truth = 0;
  ICorDebugValue *obj = nullptr;
  int rc = eval_value(path.c_str(), frame, &text, &truth, &obj);
  fe_set_enabled(was);
  buf_free(&text);
  if (rc != 0 || !obj) return;
  int is_null = 0;
  ICorDebugValue *d = deref(obj, &is_null);
  ICorDebugType *type = d ? exact_type(d) : nullptr;
  if (type) each_member_name(type, add_member_name, out);
}

// --- the line ------------------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '@' || c == '$' || c == '.' || (unsigned char)c >= 0x80;
}

// Calls f(row, spelling) for every row's name and each of its aliases,
// until f returns true; whether one did.
template <typename F>
bool each_spelling(F f) {
  for (int i = 0; i < g_ncommands; i++) {
    const Command &c = g_commands[i];
    if (f(c, c.name)) return true;
    for (int k = 0; k < MAX_ALIASES && c.aliases[k]; k++)
      if (f(c, c.aliases[k])) return true;
  }
  return false;
}

// The word of text that starts at from, up to a blank or the end.
std::string word_at(const char *from) {
  const char *blank = strchr(from, ' ');
  return std::string(from, blank ? (size_t)(blank - from) : strlen(from));
}

// The first word of every row's name and alias ("info", "bt", "c").
void add_command_words(std::vector<std::string> *out) {
  each_spelling([&](const Command &, const char *n) {
    out->push_back(word_at(n));
    return false;
  });
}

// Whether spelling n starts with the words and a blank.
bool goes_on_from(const char *n, const std::string &words) {
  return strncmp(n, words.c_str(), words.size()) == 0 && n[words.size()] == ' ';
}

// The second words of the rows whose name or alias starts with "first ".
void add_second_words(const std::string &first, std::vector<std::string> *out) {
  each_spelling([&](const Command &, const char *n) {
    if (goes_on_from(n, first)) out->push_back(word_at(n + first.size() + 1));
    return false;
  });
}

// Whether a command spelled words can go on: it takes an argument or a
// second word. A blank after "info breakpoints" would make it unknown.
bool takes_more(const std::string &words) {
  return each_spelling([&](const Command &c, const char *n) {
    return (words == n && c.arg != NO_ARG) || goes_on_from(n, words);
  });
}

const ArgCompletion *arg_completion(const Command *c) {
  for (const ArgCompletion &a : ARG_COMPLETIONS)
    if (strcmp(a.command, c->name) == 0) return &a;
  return nullptr;
}

// Completes the argument of command c; word is the text after the command
// up to the cursor, at offset base in the line.
void complete_argument(const Command *c, const std::string &word, size_t base, Completion *out) {
  const ArgCompletion *a = arg_completion(c);
  if (!a) return;
  std::vector<std::string> all;
  size_t last_blank = word.find_last_of(" \t");
  std::string current = last_blank == std::string::npos ? word : word.substr(last_blank + 1);
  size_t start = base + (last_blank == std::string::npos ? 0 : last_blank + 1);
  switch (a->kind) {
    case ARG_WORDS:
    case ARG_COMMAND:
      if (last_blank != std::string::npos) return;
      if (a->kind == ARG_WORDS) add_words(a->words, &all);
      else add_command_words(&all);
      break;
    case ARG_EXCEPTION:
      if (last_blank == std::string::npos) {
        add_words(a->words, &all);
      } else if (word.compare(0, 3, "off") != 0 && word.compare(0, 9, "unhandled") != 0) {
        add_exception_types(&all);
        if (word.compare(0, 5, "throw") == 0) all.push_back("--all");
      }
      break;
    case ARG_PLACE: {
      // Line numbers after ':' are the user's; a place is one word.
      std::string place = place_unescape(word.c_str());
      if (place.find(':') != std::string::npos || word.find(" if ") != std::string::npos) return;
      start = base;
      add_files(&all);
      add_methods(place, &all);
      out->choices = matching(std::move(all), place);
      out->start = start;
      for (std::string &s : out->choices) s = place_escape(s.c_str());
      out->whole = out->choices.size() == 1 && out->choices[0].back() != ':';
      return;
    }
    case ARG_EXPR: {
      size_t i = word.size();
      while (i > 0 && name_char(word[i - 1])) i--;
      std::string path = word.substr(i);
      size_t dot = path.rfind('.');
      current = dot == std::string::npos ? path : path.substr(dot + 1);
      start = base + i + (dot == std::string::npos ? 0 : dot + 1);
      if (dot == std::string::npos) add_frame_names(&all);
      else add_members(path.substr(0, dot), &all);
      break;
    }
    case ARG_NONE:
      return;
  }
  out->choices = matching(std::move(all), current);
  out->start = start;
  out->whole = out->choices.size() == 1;
}

}  // namespace

// The bytes place_escape writes as \xNN; only those are read back, so that
// a typed path such as C:\x64\app.cs keeps its name.
static bool escaped_byte(int ch) { return ch < 0x20 || ch == 0x7f || ch == '\\'; }

std::string place_escape(const char *text) {
  std::string out;
  for (const char *p = text; *p; p++) {
    unsigned char ch = (unsigned char)*p;
    if (ch == ' ') {
      out += "\\ ";
    } else if (escaped_byte(ch)) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", ch);
      out += hex;
    } else {
      out += (char)ch;
    }
  }
  return out;
}

std::string place_unescape(const char *text) {
  std::string out;
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  for (const char *p = text; *p; p++) {
    if (p[0] == '\\' && p[1] == ' ') {
      out += ' ';
      p++;
    } else if (p[0] == '\\' && p[1] == 'x' && hex(p[2]) >= 0 && hex(p[3]) >= 0 &&
               escaped_byte(hex(p[2]) * 16 + hex(p[3]))) {
      out += (char)(hex(p[2]) * 16 + hex(p[3]));
      p += 3;
    } else {
      out += *p;
    }
  }
  return out;
}

void complete_line(const char *line, size_t cursor, Completion *out) {
  out->choices.clear();
  out->start = cursor;
  out->whole = false;
  std::string text(line, std::min(cursor, strlen(line)));
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) i++;
  size_t first_end = text.find_first_of(" \t", i);
  if (first_end == std::string::npos) {
    std::vector<std::string> all;
    add_command_words(&all);
    out->choices = matching(std::move(all), text.substr(i));
    out->start = i;
    out->whole = out->choices.size() == 1 && takes_more(out->choices[0]);
    return;
  }
  std::string first = text.substr(i, first_end - i);
  size_t second = first_end;
  while (second < text.size() && is_blank(text[second])) second++;
  // "info b", "set v": the second word of a command of two words.
  std::vector<std::string> seconds;
  add_second_words(first, &seconds);
  if (!seconds.empty() && text.find_first_of(" \t", second) == std::string::npos) {
    std::string typed = text.substr(second);
    // "set var x" and "delete 3" have arguments of their own: offer the
    // second words, and the argument's own choices when there are none.
    out->choices = matching(seconds, typed);
    out->start = second;
    out->whole = out->choices.size() == 1 && takes_more(first + " " + out->choices[0]);
    if (!out->choices.empty()) return;
  }
  std::string normal = first + " " + text.substr(second);
  const char *arg = nullptr;
  const Command *c = cli_find(normal.c_str(), &arg);
  if (!c) {
    // A command whose argument is not typed yet ("break " needs one to be found).
    normal += "x";
    c = cli_find(normal.c_str(), &arg);
    normal.pop_back();
    if (!c) return;
    arg = normal.c_str() + normal.size();
  }
  size_t arg_at = (size_t)(arg - normal.c_str());
  // Offsets in normal after the first word match the line's from second on.
  size_t base = second + (arg_at - first.size() - 1);
  complete_argument(c, std::string(arg), base, out);
}
