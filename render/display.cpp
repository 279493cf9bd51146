// display.cpp - the text an object gives of itself: its ToString() override
// or its [DebuggerDisplay] attribute, obtained by running code in the target
// within a budget per reply.
#include "render/render.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Calls and time one reply may spend on display texts; past either, values
// show their fields. The time is wall time, so "set display-timeout" lets a
// slow or loaded machine (and a transcript that must not depend on its
// speed) lift it; the count of calls still bounds the reply.
constexpr int BUDGET_CALLS = 32;

// CustomAttribute, MemberRef and TypeRef columns.
constexpr uint32_t CA_PARENT = 0, CA_TYPE = 1, CA_VALUE = 2;
constexpr uint32_t MEMBERREF_CLASS = 0;
constexpr uint32_t TYPEREF_NAME = 1, TYPEREF_NAMESPACE = 2;
constexpr uint32_t TYPEDEF_NAME = 1, TYPEDEF_NAMESPACE = 2;
constexpr uint32_t METHOD_FLAGS_VIRTUAL = 0x40;
constexpr uint32_t HAS_CA_TYPEDEF = 3;      // HasCustomAttribute tag of a TypeDef (5 bits)
constexpr uint32_t CA_TYPE_METHODDEF = 2, CA_TYPE_MEMBERREF = 3;  // CustomAttributeType tags (3 bits)
constexpr uint32_t PARENT_TYPEDEF = 0, PARENT_TYPEREF = 1;        // MemberRefParent tags (3 bits)
constexpr size_t DISPLAY_TEXT_CAP = 1024;

uint64_t g_budget_reply = ~uint64_t(0);
int g_budget_calls;
int64_t g_budget_used_us;
int64_t g_budget_us = 100000;  // 0: no limit on time

int64_t now_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool budget_left() {
  if (g_budget_reply != reply_number()) {
    g_budget_reply = reply_number();
    g_budget_calls = 0;
    g_budget_used_us = 0;
  }
  return g_budget_calls < BUDGET_CALLS && (g_budget_us == 0 || g_budget_used_us < g_budget_us);
}

// Runs one zero-argument instance method of object o; its result (tracked)
// or null. A class instance is passed through a strong handle: the runtime
// takes a dereferenced object for a value type's contents.
ICorDebugValue *call_for_display(const MethodRef *m, ICorDebugValue *o) {
  ICorDebugFunction *fn = method_function(m);
  if (!fn) return nullptr;
  ICorDebugValue *self = o;
  ICorDebugHandleValue *handle = nullptr;
  BOOL value_class = FALSE;
  auto *obj = static_cast<ICorDebugObjectValue *>(com_qi(o, IID_ICorDebugObjectValue));
  if (!obj || FAILED(obj->IsValueClass(&value_class)) || !value_class) {
    auto *heap = static_cast<ICorDebugHeapValue2 *>(com_qi(o, IID_ICorDebugHeapValue2));
    if (!heap || FAILED(heap->CreateHandle(HANDLE_STRONG, &handle)) || !handle) return nullptr;
    com_track(handle);
    self = handle;
  }
  ICorDebugType *types[16];
  int ntypes = type_args(m->owner, types, 16);
  Buf err{};
  buf_init(&err);
  ICorDebugValue *result = nullptr;
  int64_t start = now_us();
  g_budget_calls++;
  int rc = fe_call(fn, uint32_t(ntypes), types, 1, &self, &result, &err);
  g_budget_used_us += now_us() - start;
  buf_free(&err);
  if (handle) handle->Dispose();
  return rc == FE_OK ? result : nullptr;
}

struct FirstMethod {
  MethodRef found;
  int has;
};

int first_getter_cb(void *state, const MethodRef *m) {
  auto *f = static_cast<FirstMethod *>(state);
  if (!m->has_this || m->nparams != 0 || m->ngeneric != 0) return 0;
  f->found = *m;
  f->has = 1;
  return 1;
}

// The namespace of the class that declares m.
const char *declaring_ns(const MethodRef *m) {
  const MdFile *md = &m->module->pe;
  return md_str(md, md_get(md, MD_TYPEDEF, md_type_of_method(md, m->row), TYPEDEF_NAMESPACE));
}

bool in_system_ns(const char *ns) { return std::strcmp(ns, "System") == 0 || std::strncmp(ns, "System.", 7) == 0; }

// Appends the text of a string value; false when v is no string.
bool append_string(ICorDebugValue *v, Buf *b) {
  int is_null = 0;
  ICorDebugValue *d = v ? deref(v, &is_null) : nullptr;
  auto *s = d ? static_cast<ICorDebugStringValue *>(com_qi(d, IID_ICorDebugStringValue)) : nullptr;
  if (!s) return false;
  fmt_string(s, b, 0);
  return true;
}

// The constructor argument of a [DebuggerDisplay("...")] on the class, or
// false. The blob is the prolog 0x0001 and a serialized string.
bool display_attribute(const ClassInfo *ci, char *out, size_t cap) {
  const MdFile *md = &ci->module->pe;
  uint32_t rows = md->tables[MD_CUSTOMATTRIBUTE].rows;
  uint32_t parent = (ci->type_row << 5) | HAS_CA_TYPEDEF;
  for (uint32_t r = 1; r <= rows; r++) {
    if (md_get(md, MD_CUSTOMATTRIBUTE, r, CA_PARENT) != parent) continue;
    uint32_t type = md_get(md, MD_CUSTOMATTRIBUTE, r, CA_TYPE);
    const char *name = "", *ns = "";
    uint32_t tag = type & 7, row = type >> 3;
    if (tag == CA_TYPE_MEMBERREF) {
      uint32_t cls = md_get(md, MD_MEMBERREF, row, MEMBERREF_CLASS);
      if ((cls & 7) == PARENT_TYPEREF) {
        name = md_str(md, md_get(md, MD_TYPEREF, cls >> 3, TYPEREF_NAME));
        ns = md_str(md, md_get(md, MD_TYPEREF, cls >> 3, TYPEREF_NAMESPACE));
      } else if ((cls & 7) == PARENT_TYPEDEF) {
        name = md_str(md, md_get(md, MD_TYPEDEF, cls >> 3, TYPEDEF_NAME));
        ns = md_str(md, md_get(md, MD_TYPEDEF, cls >> 3, TYPEDEF_NAMESPACE));
      }
    } else if (tag == CA_TYPE_METHODDEF) {
      uint32_t owner = md_type_of_method(md, row);
      name = md_str(md, md_get(md, MD_TYPEDEF, owner, TYPEDEF_NAME));
      ns = md_str(md, md_get(md, MD_TYPEDEF, owner, TYPEDEF_NAMESPACE));
    }
    if (std::strcmp(name, "DebuggerDisplayAttribute") != 0 || std::strcmp(ns, "System.Diagnostics") != 0) continue;
    uint32_t len = 0;
    const uint8_t *p = md_blob(md, md_get(md, MD_CUSTOMATTRIBUTE, r, CA_VALUE), &len);
    if (!p || len < 3 || p[0] != 1 || p[1] != 0) return false;
    const uint8_t *cur = p + 2, *end = p + len;
    int ok = 1;
    uint32_t n = cuint_in(&cur, end, &ok);
    if (!ok || n > uint32_t(end - cur) || n >= cap) return false;
    std::memcpy(out, cur, n);
    out[n] = 0;
    return true;
  }
  return false;
}

// Appends the value of member name of o for a display hole: a field, else a
// property through its getter; "?" when neither gives a value.
void hole_value(ICorDebugValue *o, const char *name, int quoted, int depth, Buf *b) {
  ICorDebugValue *v = field_by_name(o, name);
  if (!v && budget_left()) {
    char getter[136];
    std::snprintf(getter, sizeof getter, "get_%s", name);
    FirstMethod f{};
    each_method(exact_type(o), getter, first_getter_cb, &f);
    if (f.has) v = call_for_display(&f.found, o);
  }
  if (!v) {
    buf_cat(b, "?");
    return;
  }
  if (!quoted && append_string(v, b)) return;
  fmt_value(v, depth + 1, b);
}

// Fills the "{member}" holes of a display pattern; a hole with an
// expression that is not a plain member name shows "?".
void expand_display(ICorDebugValue *o, const char *pattern, int depth, Buf *b) {
  for (const char *p = pattern; *p;) {
    if (p[0] == '\\' && (p[1] == '{' || p[1] == '}')) {
      buf_catn(b, p + 1, 1);
      p += 2;
      continue;
    }
    if (*p != '{') {
      const char *next = std::strpbrk(p, "{\\");
      if (next == p) next = p + 1;
      size_t n = next ? size_t(next - p) : std::strlen(p);
      put_escaped(b, p, n);
      p += n;
      continue;
    }
    const char *close = std::strchr(p, '}');
    if (!close) {
      put_escaped(b, p, std::strlen(p));
      return;
    }
    char hole[128];
    size_t n = size_t(close - p - 1);
    if (n >= sizeof hole) n = sizeof hole - 1;
    std::memcpy(hole, p + 1, n);
    hole[n] = 0;
    int quoted = 1;
    if (char *comma = std::strchr(hole, ',')) {
      quoted = std::strstr(comma, "nq") == nullptr;
      *comma = 0;
    }
    bool simple = hole[0] != 0;
    for (const char *c = hole; *c; c++)
      if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_'))
        simple = false;
    if (simple) hole_value(o, hole, quoted, depth, b);
    else buf_cat(b, "?");
    p = close + 1;
  }
}

int has_method_cb(void *, const MethodRef *) { return 1; }

// A record class or struct: the compiler gives it PrintMembers.
bool is_record(ICorDebugValue *o) { return each_method(exact_type(o), "PrintMembers", has_method_cb, nullptr) != 0; }

}  // namespace

int display_timeout_ms(void) { return int(g_budget_us / 1000); }

void display_set_timeout_ms(int ms) { g_budget_us = ms > 0 ? int64_t(ms) * 1000 : 0; }

void put_escaped(Buf *b, const char *text, size_t n) {
  for (size_t k = 0; k < n; k++) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    if (c < 0x20 || c == 0x7F) buf_printf(b, "\\u%04x", c);
    else buf_catn(b, &text[k], 1);
  }
}

int fmt_display_text(ICorDebugValue *o, const ClassInfo *ci, int depth, Buf *b) {
  // Types of the base library are shown by the formatter's own rules.
  if (!fe_enabled() || !fe_thread() || fmt_nesting() > 1 || in_system_ns(ci_ns(ci))) return 0;
  // Anonymous types and records have generated texts; the formatter writes
  // the same members without running code.
  if (std::strncmp(ci_name(ci), "<>f__AnonymousType", 18) == 0 || is_record(o)) return 0;
  char pattern[DISPLAY_TEXT_CAP];
  bool has_pattern = display_attribute(ci, pattern, sizeof pattern);
  FirstMethod f{};
  if (!has_pattern) {
    each_method(exact_type(o), "ToString", first_getter_cb, &f);
    if (!f.has || !(f.found.flags & METHOD_FLAGS_VIRTUAL)) return 0;
    if (in_system_ns(declaring_ns(&f.found))) return 0;
  }
  if (!budget_left()) return 0;
  // The call invalidates o's type; its name is taken first.
  Buf text{};
  buf_init(&text);
  type_name(exact_type(o), &text, 0);
  buf_cat(&text, " {");
  bool ok = true;
  if (has_pattern) expand_display(o, pattern, depth, &text);
  else ok = append_string(call_for_display(&f.found, o), &text);
  buf_cat(&text, "}");
  if (ok) buf_catn(b, text.data, text.len);
  buf_free(&text);
  return ok ? 1 : 0;
}
