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

constexpr uint32_t TYPEDEF_NAME = 1, TYPEDEF_NAMESPACE = 2;
constexpr uint32_t METHOD_FLAGS_VIRTUAL = 0x40;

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
  return g_budget_calls < BUDGET_CALLS && (g_budget_us == 0 || g_budget_used_us < g_budget_us) &&
         !fe_timed_out_in_stop();
}

// The object a display text is written for, kept across the calls that
// write it: a call invalidates every value the runtime handed out before it,
// so a class instance is held through a strong handle and read again from
// it; a value type's contents cannot be held and serve the first call only.
struct Self {
  ICorDebugValue *value = nullptr;          // the object as first seen
  ICorDebugHandleValue *handle = nullptr;   // for a class instance
  uint64_t calls_seen;                      // evaluations run when it was taken

  bool owned = false;                       // the handle is this one's to dispose

  explicit Self(ICorDebugValue *o) : value(o), calls_seen(fe_count()) {
    // Already held (a variable kept across calls, a view's value): that handle serves.
    if ((handle = static_cast<ICorDebugHandleValue *>(com_qi(o, IID_ICorDebugHandleValue)))) return;
    if ((handle = fmt_held_handle(o))) return;
    BOOL value_class = FALSE;
    auto *obj = static_cast<ICorDebugObjectValue *>(com_qi(o, IID_ICorDebugObjectValue));
    if (obj && SUCCEEDED(obj->IsValueClass(&value_class)) && value_class) return;
    auto *heap = static_cast<ICorDebugHeapValue2 *>(com_qi(o, IID_ICorDebugHeapValue2));
    if (heap && SUCCEEDED(heap->CreateHandle(HANDLE_STRONG, &handle)) && handle) {
      com_track(handle);
      owned = true;
    } else {
      handle = nullptr;
    }
  }
  ~Self() {
    if (handle && owned) handle->Dispose();
  }
  Self(const Self &) = delete;
  Self &operator=(const Self &) = delete;
  bool usable() const { return handle || !value_class_spent(); }
  bool value_class_spent() const { return !handle && fe_count() != calls_seen; }
  // What a call takes as this: the handle, or the value type's contents.
  ICorDebugValue *arg() const { return handle ? static_cast<ICorDebugValue *>(handle) : value; }
  // The object now, for reading its fields.
  ICorDebugValue *now() const {
    if (!handle) return value;
    int is_null = 0;
    return deref(handle, &is_null);
  }
};

// Lowers the deadline of the next evaluation to what is left of the reply's
// time; gives back the deadline to restore.
int clamp_deadline(void) {
  int saved = fe_timeout_ms();
  if (g_budget_us) {
    int64_t left_ms = (g_budget_us - g_budget_used_us) / 1000;
    if (left_ms < 1) left_ms = 1;
    if (left_ms < saved) fe_set_timeout_ms(int(left_ms));
  }
  return saved;
}

// Runs one evaluation against the reply's budget: its count of calls and its time.
template <typename F>
int budgeted(F run) {
  int64_t start = now_us();
  g_budget_calls++;
  int saved = clamp_deadline();
  fe_set_implicit(1);
  int rc = run();
  fe_set_implicit(0);
  fe_set_timeout_ms(saved);
  g_budget_used_us += now_us() - start;
  return rc;
}

// Runs one zero-argument instance method with this = self; its result
// (tracked) or null.
ICorDebugValue *call_for_display(const MethodRef *m, const Self &self) {
  if (!self.usable()) return nullptr;
  Buf err{};
  buf_init(&err);
  ICorDebugValue *result = nullptr;
  int rc = display_call(m, self.arg(), &result, &err);
  buf_free(&err);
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

// Whether m is declared by System.Object, System.ValueType or System.Enum:
// the base texts, which say nothing the type name does not.
bool declared_by_base(const MethodRef *m) {
  const MdFile *md = &m->module->pe;
  uint32_t owner = md_type_of_method(md, m->row);
  const char *ns = md_str(md, md_get(md, MD_TYPEDEF, owner, TYPEDEF_NAMESPACE));
  const char *name = md_str(md, md_get(md, MD_TYPEDEF, owner, TYPEDEF_NAME));
  return std::strcmp(ns, "System") == 0 &&
         (!std::strcmp(name, "Object") || !std::strcmp(name, "ValueType") || !std::strcmp(name, "Enum"));
}

// Appends the text of a string value; false when v is no string.
bool append_string(ICorDebugValue *v, Buf *b) {
  int is_null = 0;
  ICorDebugValue *d = v ? deref(v, &is_null) : nullptr;
  auto *s = d ? static_cast<ICorDebugStringValue *>(com_qi(d, IID_ICorDebugStringValue)) : nullptr;
  if (!s) return false;
  fmt_string(s, b, 0);
  return true;
}

DisplayEvaluator g_evaluator;

// Appends the value of a display hole: a plain member name is a field, else
// a property through its getter; any other expression goes to the
// evaluator. False when the hole gives no value.
bool hole_value(const Self &self, const char *hole, int quoted, int depth, Buf *b) {
  bool simple = hole[0] != 0 && !(hole[0] >= '0' && hole[0] <= '9');
  for (const char *c = hole; *c; c++)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_'))
      simple = false;
  ICorDebugValue *o = self.now();
  if (!o) return false;
  ICorDebugValue *v = simple ? field_by_name(o, hole) : nullptr;
  if (!v && !budget_left()) return false;
  if (!v && simple) {
    char getter[136];
    std::snprintf(getter, sizeof getter, "get_%s", hole);
    FirstMethod f{};
    each_method(exact_type(o), getter, first_getter_cb, &f);
    if (f.has) {
      v = call_for_display(&f.found, self);
      if (!v) return false;
    }
  }
  if (v) {
    if (!quoted && append_string(v, b)) return true;
    fmt_value(v, depth + 1, b);
    return true;
  }
  if (!g_evaluator || !self.usable()) return false;
  // The evaluator's calls count against the reply's budget as well.
  uint64_t calls = fe_count();
  int64_t start = now_us();
  Buf text{};
  buf_init(&text);
  int saved = clamp_deadline();
  fe_set_implicit(1);
  int rc = g_evaluator(hole, self.arg(), !quoted, &text);
  fe_set_implicit(0);
  fe_set_timeout_ms(saved);
  g_budget_calls += int(fe_count() - calls);
  g_budget_used_us += now_us() - start;
  // Text of the target: written escaped.
  if (rc == 0) put_escaped(b, text.data, text.len);
  buf_free(&text);
  return rc == 0;
}

// Fills the "{expression}" holes of a display pattern ("\{" is a brace);
// false when a hole has no value, so that no part-written text shows.
bool expand_display(const Self &self, const char *pattern, int depth, Buf *b) {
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
    if (!close) return false;
    char hole[256];
    size_t n = size_t(close - p - 1);
    if (n >= sizeof hole) return false;
    std::memcpy(hole, p + 1, n);
    hole[n] = 0;
    // Format specifiers follow the last comma outside quotes: ",nq", ",raw"...
    int quoted = 1;
    if (char *comma = std::strrchr(hole, ',')) {
      bool specifier = true;
      for (const char *c = comma + 1; *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || *c == ' ')) specifier = false;
      if (specifier) {
        quoted = std::strstr(comma, "nq") == nullptr;
        *comma = 0;
      }
    }
    char *text = hole;
    while (*text == ' ') text++;
    for (size_t k = std::strlen(text); k > 0 && text[k - 1] == ' '; k--) text[k - 1] = 0;
    if (!text[0] || !hole_value(self, text, quoted, depth, b)) return false;
    p = close + 1;
  }
  return true;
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

void display_set_evaluator(DisplayEvaluator eval) { g_evaluator = eval; }

int display_call(const MethodRef *m, ICorDebugValue *self, ICorDebugValue **result, Buf *err) {
  *result = nullptr;
  ICorDebugFunction *fn = method_function(m);
  if (!fn) {
    buf_cat(err, "the method cannot be called");
    return FE_REFUSED;
  }
  ICorDebugType *types[16];
  int ntypes = type_args(m->owner, types, 16);
  return budgeted([&] { return fe_call(fn, uint32_t(ntypes), types, 1, &self, result, err); });
}

int display_new(ICorDebugFunction *ctor, uint32_t ntypes, ICorDebugType **types, ICorDebugValue *arg,
                ICorDebugValue **result, Buf *err) {
  return budgeted([&] { return fe_new_object(ctor, ntypes, types, 1, &arg, result, err); });
}

int display_may_run(void) { return fe_enabled() && fe_thread() && fmt_nesting() <= 1 && budget_left(); }

int display_call_text(ICorDebugValue *o, const char *method, Buf *b) {
  if (!display_may_run()) return 0;
  FirstMethod f{};
  each_method(exact_type(o), method, first_getter_cb, &f);
  if (!f.has) return 0;
  Self self(o);
  return append_string(call_for_display(&f.found, self), b) ? 1 : 0;
}

namespace {

// What a class's display text is made of, read from the metadata of the
// class and its bases (a tenth of a millisecond, for every object shown):
// kept per class while the set of modules is the same, since a module
// loaded later may name the class in an assembly-level attribute.
struct DisplayPlan {
  Module *module;
  uint32_t row;
  int nmods;
  bool generated;    // an anonymous type or a record: no code runs
  bool has_pattern;  // [DebuggerDisplay], in attr
  TypeAttr attr;
};
constexpr int PLAN_CAP = 32;
DisplayPlan g_plans[PLAN_CAP];
int g_next_plan;

void display_plan(const ClassInfo *ci, ICorDebugValue *o, DisplayPlan *out) {
  for (const DisplayPlan &p : g_plans) {
    if (p.module == ci->module && p.row == ci->type_row && p.nmods == g_nmods && p.module) {
      *out = p;
      return;
    }
  }
  DisplayPlan p{};
  p.module = ci->module;
  p.row = ci->type_row;
  p.nmods = g_nmods;
  // Anonymous types and records have generated texts; the formatter writes
  // the same members without running code.
  p.generated = std::strncmp(ci_name(ci), "<>f__AnonymousType", 18) == 0 || is_record(o);
  p.has_pattern = !p.generated && attr_display(ci, o, &p.attr);
  g_plans[g_next_plan] = p;
  g_next_plan = (g_next_plan + 1) % PLAN_CAP;
  *out = p;
}

}  // namespace

int fmt_display_text(ICorDebugValue *o, const ClassInfo *ci, int depth, FieldView fields, Buf *b) {
  if (!fe_enabled() || !fe_thread() || fmt_nesting() > 1) return 0;
  DisplayPlan plan;
  display_plan(ci, o, &plan);
  if (plan.generated) return 0;
  const TypeAttr &attr = plan.attr;
  bool has_pattern = plan.has_pattern;
  FirstMethod f{};
  if (!has_pattern) {
    each_method(exact_type(o), "ToString", first_getter_cb, &f);
    if (!f.has || !(f.found.flags & METHOD_FLAGS_VIRTUAL) || declared_by_base(&f.found)) return 0;
  }
  if (!budget_left()) return 0;
  // What the calls invalidate is read first: the type's name, and the field
  // view that shows when the text cannot be had.
  Buf text{}, fallback{};
  buf_init(&text);
  buf_init(&fallback);
  type_name(exact_type(o), &text, 0);
  buf_cat(&text, " {");
  bool ok = true;
  {
    Self self(o);
    // The field view shows when the text cannot be had: an object held
    // through a handle is read for it then, anything else now.
    bool held = self.handle != nullptr;
    if (!held) fields(o, ci, depth, &fallback);
    if (has_pattern) ok = expand_display(self, attr.text, depth, &text);
    else ok = append_string(call_for_display(&f.found, self), &text);
    if (!ok && held) {
      int is_null = 0;
      ICorDebugValue *now = self.now();
      if (now && !is_null) fields(now, ci, depth, &fallback);
    }
  }
  buf_cat(&text, "}");
  if (ok) buf_catn(b, text.data, text.len);
  else buf_catn(b, fallback.data, fallback.len);
  buf_free(&text);
  buf_free(&fallback);
  return 1;
}
