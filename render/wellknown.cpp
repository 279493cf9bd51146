// wellknown.cpp - framework types shown by their meaning: the table that ties
// a type to its recogniser, tuples, pairs, lazy values, tasks, tokens and
// exceptions by their state, the parts such a value expands into, and an
// exception's recorded stack trace. The numbers and dates are in
// wk_numbers.cpp and wk_scalars.cpp, the collections in wk_collections.cpp.
//
// Everything is read from the objects' private fields, never by running
// target code. The layouts are those of the current runtime; each recogniser
// checks the fields it reads (present, of the expected kind, counts within
// the storage) and gives up on anything else, so another runtime version, a
// damaged object or a look-alike type falls back to the plain field view.
#include <cstdio>
#include <cstring>

#include "render/wk_internal.h"

using namespace wk;

namespace {

// ---------------------------------------------------------------------------
// Tuples and pairs.

// A name from the symbols is text of the program's files: control
// characters are escaped.
void put_symbol_name(Buf *b, const char *name) {
  for (const char *c = name; *c; c++) {
    if ((unsigned char)*c < 0x20) buf_printf(b, "\\u%04x", (unsigned)(unsigned char)*c);
    else buf_catn(b, c, 1);
  }
}

// Element names of a tuple from the symbols, taken one by one.
struct TupleNames {
  const uint8_t *at, *end;
  // The next name ("" when unnamed or when the names have run out).
  const char *next() {
    if (!at || at >= end) return "";
    const char *name = reinterpret_cast<const char *>(at);
    at += std::strlen(name) + 1;  // the blob ends in a zero byte
    return name;
  }
};

// Writes the elements of a tuple, following its eighth element (Rest) into
// the next tuple; false when the fields are not a tuple's.
bool tuple_items(ICorDebugValue *o, const char *prefix, int depth, Buf *b, int *written, int level,
                 TupleNames *names) {
  if (level > 8) return false;
  char name[16];
  for (int i = 1; i <= 7; i++) {
    snprintf(name, sizeof name, "%sItem%d", prefix, i);
    ICorDebugValue *item = field_by_name(o, name);
    if (!item) return i > 1;
    buf_cat(b, (*written)++ ? ", " : "");
    const char *element = names->next();
    if (element[0]) {
      put_symbol_name(b, element);
      buf_cat(b, ": ");
    }
    fmt_value(item, depth + 1, b);
  }
  snprintf(name, sizeof name, "%sRest", prefix);
  ICorDebugValue *rest = field_by_name(o, name);
  if (!rest) return true;
  ICorDebugValue *inner = rest;
  bool null = false;
  if (qi<ICorDebugReferenceValue>(rest, IID_ICorDebugReferenceValue)) {
    if (!ref_target(rest, &inner, &null) || null) return false;
  }
  return tuple_items(inner, prefix, depth, b, written, level + 1, names);
}

bool tuple_text(ICorDebugValue *o, int depth, Buf *b, const char *prefix) {
  Buf items;
  buf_init(&items);
  int written = 0;
  const uint8_t *blob = nullptr;
  uint32_t len = 0;
  TupleNames names = {nullptr, nullptr};
  if (fmt_tuple_names(o, &blob, &len)) names = {blob, blob + len};
  bool ok = tuple_items(o, prefix, depth, &items, &written, 0, &names);
  if (ok) {
    buf_cat(b, "(");
    buf_catn(b, items.data, items.len);
    buf_cat(b, ")");
  }
  buf_free(&items);
  return ok;
}


bool pair_text(ICorDebugValue *o, int depth, Buf *b) {
  static const char *const names[] = {"key", "value"};
  ICorDebugValue *f[2];
  if (!fields(o, names, f)) return false;
  buf_cat(b, "[");
  fmt_value(f[0], depth + 1, b);
  buf_cat(b, "] = ");
  fmt_value(f[1], depth + 1, b);
  return true;
}

// ---------------------------------------------------------------------------
// Lazy values, tasks, tokens.

bool lazy_state(ICorDebugValue *o, bool *created, ICorDebugValue **value) {
  static const char *const names[] = {"_state", "_value"};
  ICorDebugValue *f[2];
  ICorDebugValue *state = nullptr;
  bool null = false;
  if (!fields(o, names, f) || !ref_target(f[0], &state, &null)) return false;
  *created = null;  // the helper is dropped once the value exists
  *value = f[1];
  return true;
}

bool lazy_text(ICorDebugValue *o, int depth, Buf *b) {
  bool created = false;
  ICorDebugValue *value = nullptr;
  if (!lazy_state(o, &created, &value)) return false;
  type_name(exact_type(o), b, 0);
  buf_cat(b, "(");
  if (created) fmt_value(value, depth + 1, b);
  else buf_cat(b, "Value not created");
  buf_cat(b, ")");
  return true;
}

// TaskStatus from the task's state flags, as the runtime derives it.
const char *task_status(int64_t flags) {
  struct Flag {
    int64_t bit;
    const char *status;
  };
  static constexpr Flag ORDER[] = {
      {0x200000, "Faulted"},      {0x400000, "Canceled"},           {0x1000000, "RanToCompletion"},
      {0x800000, "WaitingForChildrenToComplete"}, {0x20000, "Running"}, {0x10000, "WaitingToRun"},
      {0x2000000, "WaitingForActivation"},
  };
  for (const Flag &f : ORDER)
    if (flags & f.bit) return f.status;
  return "Created";
}

bool task_state(ICorDebugValue *o, const char **status, ICorDebugValue **result) {
  int64_t flags = 0;
  if (!int_field(o, "m_stateFlags", &flags)) return false;
  *status = task_status(flags);
  *result = (flags & 0x1000000) ? field_by_name(o, "m_result") : nullptr;
  return true;
}

bool task_text(ICorDebugValue *o, int depth, Buf *b) {
  const char *status = nullptr;
  ICorDebugValue *result = nullptr;
  if (!task_state(o, &status, &result)) return false;
  type_name(exact_type(o), b, 0);
  buf_printf(b, " { Status = %s", status);
  if (result) {
    buf_cat(b, ", Result = ");
    fmt_value(result, depth + 1, b);
  }
  buf_cat(b, " }");
  return true;
}

bool token_cancelled(ICorDebugValue *o, bool *cancelled) {
  ICorDebugValue *source = nullptr;
  bool null = false;
  if (!ref_target(field_by_name(o, "_source"), &source, &null)) return false;
  *cancelled = false;
  if (null) return true;
  // The source's state is an enum: not cancelled while it is 0.
  ICorDebugValue *state = field_by_name(source, "_state");
  int64_t x = 0;
  if (!state) return false;
  if (!int_of(state, &x) && !int_field(state, "value__", &x)) return false;
  *cancelled = x != 0;
  return true;
}

bool token_text(ICorDebugValue *o, int, Buf *b) {
  bool cancelled = false;
  if (!token_cancelled(o, &cancelled)) return false;
  type_name(exact_type(o), b, 0);
  buf_printf(b, " { IsCancellationRequested = %s }", cancelled ? "true" : "false");
  return true;
}

// ---------------------------------------------------------------------------
// The table.

struct WellKnown {
  const char *ns;
  const char *name;  // metadata name, arity suffix included
  TextFn text;       // scalars and wrappers
  Walker walk;       // collections
  bool braces;       // collections written as { } rather than [ ]
};

constexpr const char *SCG = "System.Collections.Generic";
constexpr const char *SCI = "System.Collections.Immutable";

constexpr WellKnown WELL_KNOWN[] = {
    {"System", "Decimal", decimal_text, nullptr, false},
    {"System", "DateTime", datetime_text_of, nullptr, false},
    {"System", "DateTimeOffset", datetimeoffset_text, nullptr, false},
    {"System", "TimeSpan", timespan_text, nullptr, false},
    {"System", "DateOnly", dateonly_text, nullptr, false},
    {"System", "TimeOnly", timeonly_text, nullptr, false},
    {"System", "Guid", guid_text, nullptr, false},
    {"System", "Half", half_text, nullptr, false},
    {"System", "Int128", int128_text, nullptr, false},
    {"System", "UInt128", uint128_text, nullptr, false},
    {"System.Numerics", "BigInteger", bigint_text, nullptr, false},
    {"System", "Version", version_text, nullptr, false},
    {"System", "Uri", uri_text, nullptr, false},
    {"System.Text", "StringBuilder", builder_text, nullptr, false},
    {"System", "RuntimeType", runtime_type_text, nullptr, false},
    {SCG, "Dictionary`2", nullptr, walk_dictionary, true},
    {SCG, "HashSet`1", nullptr, walk_hashset, true},
    {SCG, "SortedDictionary`2", nullptr, walk_sorteddictionary, true},
    {SCG, "SortedSet`1", nullptr, walk_sortedset, true},
    {SCG, "Queue`1", nullptr, walk_queue, false},
    {SCG, "Stack`1", nullptr, walk_stack, false},
    {SCG, "LinkedList`1", nullptr, walk_linkedlist, false},
    {"System.Collections.Concurrent", "ConcurrentDictionary`2", nullptr, walk_concurrent, true},
    {SCI, "ImmutableArray`1", nullptr, walk_immutablearray, false},
    {SCI, "ImmutableList`1", nullptr, walk_immutablelist, false},
    {"System", "Memory`1", nullptr, walk_memory, false},
    {"System", "ReadOnlyMemory`1", nullptr, walk_memory, false},
    {"System", "ArraySegment`1", nullptr, walk_segment, false},
    {SCG, "KeyValuePair`2", pair_text, nullptr, false},
    {"System", "Lazy`1", lazy_text, nullptr, false},
    {"System.Threading.Tasks", "Task", task_text, nullptr, false},
    {"System.Threading.Tasks", "Task`1", task_text, nullptr, false},
    {"System.Threading", "CancellationToken", token_text, nullptr, false},
};

const WellKnown *well_known(const ClassInfo *ci) {
  const char *ns = ci_ns(ci), *name = ci_name(ci);
  for (const WellKnown &w : WELL_KNOWN)
    if (std::strcmp(w.ns, ns) == 0 && std::strcmp(w.name, name) == 0) return &w;
  return nullptr;
}

bool is_tuple(const ClassInfo *ci, const char **prefix) {
  const char *name = ci_name(ci);
  if (std::strcmp(ci_ns(ci), "System") != 0) return false;
  if (std::strncmp(name, "ValueTuple`", 11) == 0) *prefix = "";
  else if (std::strncmp(name, "Tuple`", 6) == 0) *prefix = "m_";
  else return false;
  return true;
}

// Whether the value's class or a base class is System.Exception.
bool is_exception(ICorDebugValue *o) {
  return each_class(exact_type(o), [](ICorDebugType *, const ClassInfo *ci) {
           if (ci_is(ci, "System", "Exception")) return 1;
           return ci_is(ci, "System", "Object") ? -1 : 0;
         }) > 0;
}

// "InvalidOperationException: message" (the type alone without a message).
// Where code may run the message is the one its Message property gives (an
// argument exception adds the parameter's name); else the message field.
bool exception_text(ICorDebugValue *o, Buf *b) {
  ICorDebugValue *message = field_by_name(o, "_message");
  if (!message) return false;
  ICorDebugValue *text = nullptr;
  bool null = false;
  if (!ref_target(message, &text, &null)) return false;
  type_name(exact_type(o), b, 0);
  // The field's text is read first: the call invalidates what it came from.
  Buf field{};
  buf_init(&field);
  auto *s = qi<ICorDebugStringValue>(text, IID_ICorDebugStringValue);
  if (s) fmt_string(s, &field, 0);
  Buf called{};
  buf_init(&called);
  bool by_property = display_may_run() && display_call_text(o, "get_Message", &called);
  if (by_property || s) {
    buf_cat(b, ": ");
    if (by_property) buf_catn(b, called.data, called.len);
    else buf_catn(b, field.data, field.len);
  }
  buf_free(&field);
  buf_free(&called);
  return true;
}

}  // namespace

int wk_text(const ClassInfo *ci, ICorDebugValue *o, int depth, Buf *b) {
  uint64_t start = b->len;
  bool ok = false;
  const char *prefix = nullptr;
  if (const WellKnown *w = well_known(ci)) {
    ok = w->walk ? collection_text(o, depth, b, w->walk, w->braces) : w->text(o, depth, b);
    if (!ok && w->walk == walk_memory) ok = memory_string_text(o, b);
  } else if (is_tuple(ci, &prefix)) {
    ok = tuple_text(o, depth, b, prefix);
  } else if (is_exception(o)) {
    ok = exception_text(o, b);
  }
  if (!ok) {
    b->len = start;
    b->data[start] = 0;
  }
  return ok;
}

namespace {

struct PartSink {
  PartVisitor visit;
  void *state;
  int64_t index;  // parts met so far
  int64_t skip;   // parts before this one are not visited
};

// A collection item as a tree part: "[0]" for sequences, "[key]" for maps.
bool part_item(void *state, ICorDebugValue *key, ICorDebugValue *value) {
  auto *sink = static_cast<PartSink *>(state);
  Buf label;
  buf_init(&label);
  buf_cat(&label, "[");
  if (key) fmt_value(key, 2, &label);
  else buf_printf(&label, "%lld", (long long)sink->index);
  buf_cat(&label, "]");
  sink->index++;
  int rc = sink->visit(sink->state, label.data, value, nullptr);
  buf_free(&label);
  return rc == 0;
}

int visit(PartSink *sink, const char *label, ICorDebugValue *value, const char *text) {
  if (sink->index++ < sink->skip) return 0;
  return sink->visit(sink->state, label, value, text);
}

// The parts a developer looks at in an exception, instead of its private fields.
int exception_parts(ICorDebugValue *o, PartSink *sink) {
  static const char *const names[] = {"_message", "_innerException", "_data", "_HResult"};
  ICorDebugValue *f[4];
  fields(o, names, f);
  if (f[0]) visit(sink, ".Message", f[0], nullptr);
  if (f[1]) visit(sink, ".InnerException", f[1], nullptr);
  Buf trace;
  buf_init(&trace);
  if (exception_trace(o, &trace)) visit(sink, ".StackTrace", nullptr, trace.data);
  buf_free(&trace);
  if (f[2]) visit(sink, ".Data", f[2], nullptr);
  if (f[3]) visit(sink, ".HResult", f[3], nullptr);
  return int(sink->index);
}

// A tuple's elements as ".Item1" ... in order, through its Rest tuples.
int tuple_parts(ICorDebugValue *o, const char *prefix, PartSink *sink) {
  char name[16];
  int position = 0;
  // The element names of the source, when the tuple is a local that has them.
  const uint8_t *blob = nullptr;
  uint32_t len = 0;
  TupleNames names = {nullptr, nullptr};
  if (fmt_tuple_names(o, &blob, &len)) names = {blob, blob + len};
  Buf label;
  buf_init(&label);
  for (int level = 0; o && level <= 8; level++) {
    for (int i = 1; i <= 7; i++) {
      snprintf(name, sizeof name, "%sItem%d", prefix, i);
      ICorDebugValue *item = field_by_name(o, name);
      if (!item) {
        buf_free(&label);
        return int(sink->index);
      }
      buf_reset(&label);
      ++position;
      const char *element = names.next();
      buf_cat(&label, ".");
      if (!element[0]) buf_printf(&label, "Item%d", position);
      put_symbol_name(&label, element);
      if (visit(sink, label.data, item, nullptr)) {
        buf_free(&label);
        return int(sink->index);
      }
    }
    snprintf(name, sizeof name, "%sRest", prefix);
    ICorDebugValue *rest = field_by_name(o, name);
    bool null = false;
    if (rest && qi<ICorDebugReferenceValue>(rest, IID_ICorDebugReferenceValue) && !ref_target(rest, &rest, &null))
      rest = nullptr;
    o = rest;
  }
  buf_free(&label);
  return int(sink->index);
}

}  // namespace

int wk_parts(ICorDebugValue *o, int64_t limit, PartVisitor f, void *state) {
  return wk_parts_range(o, 0, limit, nullptr, f, state);
}

namespace {

// The parts of o from start on; returns start plus the number visited
// (the parts passed over count), or -1.
int parts_from(ICorDebugValue *o, int64_t start, int64_t limit, int64_t *items, PartVisitor f, void *state) {
  auto *obj = qi<ICorDebugObjectValue>(o, IID_ICorDebugObjectValue);
  ICorDebugClass *c = nullptr;
  ClassInfo ci;
  if (!obj || FAILED(obj->GetClass(&c)) || !c) return -1;
  com_track(c);
  if (!class_info(c, &ci)) return -1;
  PartSink sink = {f, state, 0, start};
  if (const WellKnown *w = well_known(&ci)) {
    if (w->walk) {
      // A shape the walker does not know leaves the value to its fields; the
      // count is checked first so that nothing is visited in that case.
      Walk probe = {0, 0, part_item, &sink, 0, 0};
      if (!w->walk(o, &probe)) return -1;
      if (items) *items = probe.count;
      // Items are numbered from start on; those before it are passed over.
      sink.index = start;
      Walk walk = {0, limit, part_item, &sink, 0, start};
      if (!w->walk(o, &walk)) return -1;
      return int(sink.index);
    }
    Buf probe;
    buf_init(&probe);
    bool known = w->text(o, 2, &probe);
    buf_free(&probe);
    if (!known) return -1;
    if (w->text == lazy_text) {
      bool created = false;
      ICorDebugValue *value = nullptr;
      lazy_state(o, &created, &value);
      visit(&sink, ".IsValueCreated", nullptr, created ? "true" : "false");
      if (created) visit(&sink, ".Value", value, nullptr);
      return int(sink.index);
    }
    if (w->text == task_text) {
      const char *status = nullptr;
      ICorDebugValue *result = nullptr;
      task_state(o, &status, &result);
      visit(&sink, ".Status", nullptr, status);
      if (result) visit(&sink, ".Result", result, nullptr);
      return int(sink.index);
    }
    if (w->text == pair_text) {
      static const char *const names[] = {"key", "value"};
      ICorDebugValue *kv[2];
      fields(o, names, kv);
      visit(&sink, ".Key", kv[0], nullptr);
      visit(&sink, ".Value", kv[1], nullptr);
      return int(sink.index);
    }
    return 0;  // scalars have no parts
  }
  const char *prefix = nullptr;
  if (is_tuple(&ci, &prefix)) return tuple_parts(o, prefix, &sink);
  if (is_exception(o)) return exception_parts(o, &sink);
  return -1;
}

}  // namespace

int wk_parts_range(ICorDebugValue *o, int64_t start, int64_t limit, int64_t *items, PartVisitor f, void *state) {
  if (items) *items = -1;
  if (start < 0) start = 0;
  int n = parts_from(o, start, limit, items, f, state);
  return n < 0 ? -1 : n > start ? int(n - start) : 0;
}

namespace {

// The IL offset of a native instruction pointer in method row of m, through
// the method's native code and its IL map; false when the pointer lies
// outside that code (another compiled version of the method, say).
bool il_of_ip(Module *m, uint32_t row, CORDB_ADDRESS ip, uint32_t *il) {
  ICorDebugFunction *fn = nullptr;
  if (!m->com || FAILED(m->com->GetFunctionFromToken(0x06000000u | row, &fn)) || !fn) return false;
  com_track(fn);
  ICorDebugCode *code = nullptr;
  if (FAILED(fn->GetNativeCode(&code)) || !code) return false;
  com_track(code);
  CORDB_ADDRESS start = 0;
  ULONG32 size = 0;
  if (FAILED(code->GetAddress(&start)) || FAILED(code->GetSize(&size)) || ip < start || ip - start >= size)
    return false;
  // A caller's pointer is the return address: the call lies just before it.
  ULONG32 offset = ULONG32(ip - start);
  if (offset) offset--;
  ULONG32 n = 0;
  if (FAILED(code->GetILToNativeMapping(0, &n, nullptr)) || n == 0 || n > 1000000) return false;
  auto *map = static_cast<COR_DEBUG_IL_TO_NATIVE_MAP *>(xcalloc(n, sizeof(COR_DEBUG_IL_TO_NATIVE_MAP)));
  if (!map) return false;
  bool found = false;
  ULONG32 got = 0;
  if (SUCCEEDED(code->GetILToNativeMapping(n, &got, map))) {
    for (ULONG32 k = 0; k < got && k < n; k++) {
      if (offset >= map[k].nativeStartOffset && offset < map[k].nativeEndOffset && int32_t(map[k].ilOffset) >= 0) {
        *il = map[k].ilOffset;
        found = true;
        break;
      }
    }
  }
  kel_free(map);
  return found;
}

constexpr int TRACE_FRAMES = 64;

}  // namespace

int exception_trace(ICorDebugValue *e, Buf *b) {
  auto *ex = qi<ICorDebugExceptionObjectValue>(e, IID_ICorDebugExceptionObjectValue);
  if (!ex) return 0;
  ICorDebugExceptionObjectCallStackEnum *frames = nullptr;
  if (FAILED(ex->EnumerateExceptionCallStack(&frames)) || !frames) return 0;
  com_track(frames);
  int written = 0;
  for (int k = 0; k < TRACE_FRAMES; k++) {
    CorDebugExceptionObjectStackFrame frame = {};
    ULONG got = 0;
    if (FAILED(frames->Next(1, &frame, &got)) || got == 0) break;
    // The record's module reference is the caller's to release.
    com_track(frame.pModule);
    if (written) buf_cat(b, "\n");
    written++;
    Module *m = frame.pModule ? mod_by_com(frame.pModule) : nullptr;
    uint32_t row = frame.methodDef & 0xFFFFFF;
    buf_cat(b, "at ");
    if (!m || !mod_pe(m)) {
      buf_cat(b, "?");
      continue;
    }
    method_csharp_name(m, row, nullptr, 0, b);
    buf_cat(b, "()");
    uint32_t il = 0;
    const char *file = nullptr;
    int line = 0;
    if (m->has_source && il_of_ip(m, row, frame.ip, &il)) line = source_line_of(m, row, il, nullptr, &file);
    if (line && file) buf_printf(b, " in %s:%d", file, line);
  }
  if (written == TRACE_FRAMES) buf_printf(b, "\n%s", ELLIPSIS);
  return written > 0;
}
