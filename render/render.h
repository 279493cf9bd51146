// render.h - the debuggee's values as a C# programmer reads them: access to
// objects and their fields, type display names, and the one-line value text.
//
// Names, fields and enum constants are read from the module's own metadata
// (metadata/), tied to runtime classes through the module registry
// (modules/). Every runtime interface obtained here is tracked (support/)
// and released at the next resume; nothing here releases anything. Display
// code never fails: refusals of the runtime become fixed placeholders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "metadata/metadata.h"
#include "modules/modules.h"
#include "support/cordebug.h"
#include "support/support.h"

// ---------------------------------------------------------------------------
// Managed object access.

// A runtime class tied to its TypeDef row in its module's metadata.
struct ClassInfo {
  Module *module;          // the module that defines the class
  uint32_t type_row;       // TypeDef row (token AND 0xFFFFFF)
  ICorDebugClass *cls;     // the runtime class (tracked)
};

// Visits one instance field: name as stored in the metadata (owned by the
// image), value tracked. Returns 0 to go on, non-zero to stop the walk.
typedef int (*FieldVisitor)(void *state, const char *name, ICorDebugValue *value);

// Follows references (at most 8 levels). Returns the value reached; null with
// *is_null 1 for a null or unfollowable reference; null with *is_null 0 for
// no value. The result is tracked (or is v itself).
ICorDebugValue *deref(ICorDebugValue *v, int *is_null);
// The value's exact runtime type (tracked), or null.
ICorDebugType *exact_type(ICorDebugValue *v);
// Fills ci for class c; 1 when its module's metadata is usable, else 0.
int class_info(ICorDebugClass *c, ClassInfo *ci);
// TypeDef name (arity suffix kept) and namespace ("" for nested types); owned by the image.
const char *ci_name(const ClassInfo *ci);
const char *ci_ns(const ClassInfo *ci);
// 1 when the class is exactly ns.name, else 0.
int ci_is(const ClassInfo *ci, const char *ns, const char *name);
// 1 for System.Object, System.ValueType and System.Enum.
int is_special_base(const ClassInfo *ci);
// Visits the instance fields of object o, most derived class first (at most
// 16 classes, never those of the special bases); the visitor's non-zero
// result, else 0.
int each_field(ICorDebugValue *o, FieldVisitor f, void *state);
// One instance field met by each_field_row: its class, Field row, name as
// stored (owned by the image) and value (tracked).
struct FieldRef {
  const ClassInfo *ci;
  uint32_t row;
  const char *name;
  ICorDebugValue *value;
};
typedef int (*FieldRowVisitor)(void *state, const FieldRef *field);
// each_field with each field's class and row, for the attributes on it.
int each_field_row(ICorDebugValue *o, FieldRowVisitor f, void *state);
// Value (tracked) of the first field of o whose shortened name is name, or null.
ICorDebugValue *field_by_name(ICorDebugValue *o, const char *name);
// "<X>k__BackingField" -> "X" (first '>' less than 120 bytes after '<');
// any other name is copied unchanged. Cut to cap, NUL-terminated.
void short_field_name(const char *name, char *out, size_t cap);
// Reads a primitive of element type elt: integers in *i, reals in *d with
// *kind 1 (float) or 2 (double), else *kind 0. 1 when read, 0 when not.
int read_prim(ICorDebugValue *v, uint32_t elt, int64_t *i, double *d, int *kind);
// 1 when the class derives from System.Enum through a TypeRef.
int is_enum_class(const ClassInfo *ci);
// 1 when a base class of v's exact type is System.MulticastDelegate.
int is_delegate(ICorDebugValue *v);

struct MethodRef;

// ---------------------------------------------------------------------------
// Type display names.

// Appends the C# display name of v's exact type (after following references).
void type_name_of_value(ICorDebugValue *v, Buf *b);
// Appends the C# display name of t; level 0 at the top, "?" beyond level 6.
void type_name(ICorDebugType *t, Buf *b, int level);
// An array type's name, "T[]" or "T[,]": the element named by element_name
// (at level + 1), then the brackets of t's rank; elt is t's element type.
void array_type_name(ICorDebugType *t, CorElementType elt, Buf *b, int level,
                     void (*element_name)(ICorDebugType *, Buf *, int));
// Appends open, t's type arguments each written by write at level + 1 and
// separated by sep, then close; nothing when t has no type arguments.
void type_args_text(ICorDebugType *t, Buf *b, const char *open, const char *sep, const char *close,
                    void (*write)(ICorDebugType *, Buf *, int), int level);
// C# keyword of a primitive element type ("int", "string", ...), or null.
const char *kw_name(uint32_t elt);
// Appends the class's metadata name up to its first grave accent.
void ci_simple(const ClassInfo *ci, Buf *b);
// 1 for a type the C# compiler made for an anonymous object ("<>f__AnonymousType0`2").
int is_anonymous_type(const ClassInfo *ci);

// ---------------------------------------------------------------------------
// Value formatter.

// Containers nested this deep show "…" in place of their elements (the
// recursion's bound); a container met again inside itself shows "<cycle>",
// known by its object's address. Within one outermost value at most
// RENDER_ELEMENT_BUDGET elements are written in all, so that nesting cannot
// multiply the text; the rest show "…".
inline constexpr int RENDER_NEST_LIMIT = 64;
inline constexpr int RENDER_ELEMENT_BUDGET = 512;

// Entering the text of container o at depth: cycle when o is being written
// already (write "<cycle>" instead), too_deep past the nesting limit.
struct Nesting {
  bool cycle = false, too_deep = false, pushed = false;
  Nesting(ICorDebugValue *o, int depth);
  ~Nesting();
  Nesting(const Nesting &) = delete;
  Nesting &operator=(const Nesting &) = delete;
};
// 1 when the outermost value's text may take one more element (and counts it), else 0.
int fmt_take_element(void);

// Appends the display of any value (null gives "<unavailable>"); depth 0 for
// print, 1 for locals, 2 for tree lines.
void fmt_value(ICorDebugValue *v, int depth, Buf *b);
// Appends v as fmt_value does, naming the elements of the tuple v holds:
// names are the symbols' zero-terminated UTF-8 names one after another (len
// bytes in all); an empty name leaves its element unnamed.
void fmt_value_named(ICorDebugValue *v, int depth, const uint8_t *names, uint32_t len, Buf *b);
// Names the tuple elements of v in the texts of v that follow, until other
// names are given or the next stop (null v: none).
void fmt_name_tuple(ICorDebugValue *v, const uint8_t *names, uint32_t len);
// The names given to fmt_value_named when o is the value being written; 1 then, else 0.
int fmt_tuple_names(ICorDebugValue *o, const uint8_t **names, uint32_t *len);
// Which element of a tuple the source calls name, from its names blob (the
// outermost tuple's names come first, each NUL-terminated, "" for none):
// 0-based, or -1.
int tuple_element_index(const uint8_t *names, uint32_t len, const char *name);
// The handle held for the stop (view_hold) through which the formatter
// reached object o, or null: a display text's calls hold o by it.
ICorDebugHandleValue *fmt_held_handle(ICorDebugValue *o);
// 1 for BOOLEAN..R8 and I, U.
int is_prim(uint32_t elt);
// Appends a primitive of element type elt ("<unreadable>" when it cannot be read).
void fmt_prim(ICorDebugValue *v, uint32_t elt, Buf *b);
// While on, integers are written in hexadecimal (an editor's hex format);
// the line front end never turns it on.
void fmt_set_hex(int on);
int fmt_hex(void);
// Appends integer i of element type elt as "0x" and the digits of the
// type's width ("0x000000ff" for an int).
void fmt_hex_int(Buf *b, uint32_t elt, int64_t i);
// Appends a string's text, quoted and escaped (quoted 1) or only escaped;
// nothing when its text cannot be fetched.
void fmt_string(ICorDebugStringValue *s, Buf *b, int quoted);
// Lets the formatter read strings in place from the target (null: never).
void render_use_process(ICorDebugProcess *p);
// The process given to render_use_process, or null.
ICorDebugProcess *render_process(void);
// A string (element type string) reached through reference v, found in the target's memory
// (following the reference makes the runtime copy the whole string): its
// length in units and where its UTF-16 units start. False for null or any
// refusal; the general path then reads it.
bool string_at(ICorDebugValue *v, int64_t *length, CORDB_ADDRESS *units);
// Reads count UTF-16 units at units in the target; false unless all were read.
bool string_units_read(CORDB_ADDRESS units, uint32_t count, WCHAR *out);
// Appends count UTF-16 units as escaped UTF-8 between quote characters
// (quote 0: none); after limit units writes "…" and stops.
void put_u16(Buf *b, const WCHAR *units, uint32_t count, uint32_t quote, uint32_t limit);
// Appends UTF-8 text as a string literal: quoted, control characters and
// quotes escaped, malformed bytes as U+FFFD.
void put_text_quoted(Buf *b, const char *text);
// Appends the UTF-8 encoding (1 to 4 bytes) of code point cp.
void utf8_put(Buf *b, uint32_t cp);
// Appends an array: type with count, then at most 16 elements.
void fmt_array(ICorDebugValue *a, int depth, Buf *b);
// Appends an object (enums, boxed primitives, nullables, lists, delegates, fields).
void fmt_object(ICorDebugValue *o, int depth, Buf *b);
// Appends enum value o by its member names; 1 when written, 0 when nothing was.
int fmt_enum(const ClassInfo *e, ICorDebugValue *o, Buf *b);
// Constant of literal Field row field (*found 1), or 0 with *found 0.
int64_t const_value(const MdFile *md, uint32_t field, int *found);

// One literal member of an enum, in field order.
struct EnumMember {
  const char *name;
  int64_t value;
};
// Appends x as enum text: the member equal to x, else the single-bit members
// that make up x joined by " | ", else the number.
void enum_text(const EnumMember *members, int count, int64_t x, Buf *b);

// Appends the current exception of thread t as "Namespace.Type: message"
// ("exception" when it cannot be read).
void fmt_exception(ICorDebugThread *t, Buf *b);
// Appends exception object exc the same way.
void fmt_exception_value(ICorDebugValue *exc, Buf *b);
// The parts of exception object exc as the program holds them: its class's
// full name into type ("" when unknown) and the first units of its message
// (at most cap, *got of them; *length the whole). -1 when exc is no object,
// 0 when it has no message, 1 when it has one.
int exception_parts(ICorDebugValue *exc, char *type, size_t type_cap, WCHAR *units, uint32_t cap, uint32_t *got,
                    uint32_t *length);
// Writes o's field view (its type name and fields), without running code.
typedef void (*FieldView)(ICorDebugValue *o, const ClassInfo *ci, int depth, Buf *b);
// Appends "Type {text}" for an object whose class has [DebuggerDisplay]
// (its own or an assembly's with Target) or overrides ToString(), running
// code in the target within the reply's budget (32 calls, display_timeout_ms)
// and only for an outermost value. When the text cannot be had (a hole that
// does not evaluate, a call that throws or times out, the budget spent on
// the way) the field view written by fields before any call shows instead.
// 1 when something was written, 0 (nothing written) when no display text
// applies: evaluation off, the budget spent, the value nested, no attribute
// or override.
int fmt_display_text(ICorDebugValue *o, const ClassInfo *ci, int depth, FieldView fields, Buf *b);
// 1 when a display text may run code now (evaluation on, an outermost value,
// budget left), else 0.
int display_may_run(void);
// Appends the string that zero-argument method of o returns, run as a
// display text is (within the same budget); 1 when written, else 0. o is
// invalid after the call.
int display_call_text(ICorDebugValue *o, const char *method, Buf *b);
// Calls getter m (no arguments) with this = self, or makes an object with
// constructor ctor and its one argument, as display texts do: against the
// reply's budget of calls and time, the deadline no later than the time
// left. Codes and results as fe_call.
int display_call(const MethodRef *m, ICorDebugValue *self, ICorDebugValue **result, Buf *err);
int display_new(ICorDebugFunction *ctor, uint32_t ntypes, ICorDebugType **types, ICorDebugValue *arg,
                ICorDebugValue **result, Buf *err);
// Evaluates a display hole's expression in the context of self (see
// eval_in_object); 0, or -1 with the message in out.
typedef int (*DisplayEvaluator)(const char *text, ICorDebugValue *self, int nq, Buf *out);
// Lets holes that are more than a member name be evaluated (null: they fail).
void display_set_evaluator(DisplayEvaluator eval);
// Wall time one reply may spend on display texts (default 100 ms; 0: no limit).
int display_timeout_ms(void);
void display_set_timeout_ms(int ms);
// Levels of fmt_value calls and child walks now active; a walk of a value's
// children is bracketed by fmt_walk_enter and fmt_walk_leave.
int fmt_nesting(void);
void fmt_walk_enter(void);
void fmt_walk_leave(void);
// Appends n bytes of text with control characters as \uXXXX escapes.
void put_escaped(Buf *b, const char *text, size_t n);

// ---------------------------------------------------------------------------
// Debugger attributes (attributes.cpp), read from metadata without running code.

// How [DebuggerBrowsable] says a member shows: as usual, not at all, or by
// its children in its place.
enum : int32_t { BROWSE_SHOW = 0, BROWSE_NEVER, BROWSE_ROOT_HIDDEN };
// The state of Field row field_row of ci's class named name (an
// auto-property's backing field takes its property's attribute).
int attr_field_browse(const ClassInfo *ci, uint32_t field_row, const char *name);
// The state of Property row property_row of ci's module.
int attr_property_browse(const ClassInfo *ci, uint32_t property_row);

// A [DebuggerDisplay] or [DebuggerTypeProxy] that applies to a type: its
// first argument (the display pattern, or the proxy's type name), the Name
// and Type of a display ("" when not given), and the module whose metadata
// holds it (the type's own, or an assembly's that names it as Target).
struct TypeAttr {
  char text[1024];
  char name[256], type[256];
  Module *module;
};
// 1 with *out filled when the class ci of object o, or a base class of its
// type, has the attribute, else 0.
int attr_display(const ClassInfo *ci, ICorDebugValue *o, TypeAttr *out);
int attr_type_proxy(const ClassInfo *ci, ICorDebugValue *o, TypeAttr *out);

// ---------------------------------------------------------------------------
// The parts a value expands into (the tree view and the editor front end).

enum : int32_t { PARTS_NONE = 0, PARTS_FIELDS, PARTS_ELEMENTS, PARTS_ENTRIES };

struct ValueParts {
  int32_t kind;                   // PARTS_*
  ICorDebugValue *object;         // the value after following references (tracked)
  ICorDebugArrayValue *elements;  // the array, a list's backing array, a dictionary's entries
  int64_t count;                  // elements (a list's count) or live dictionary entries
  int64_t slots;                  // dictionary entry slots in use, live or free
};

// One part: a field under its shortened name, or an element or entry under
// "[index]" / "[key]". The name lives until the visitor returns.
struct ValueChild {
  const char *name;
  ICorDebugValue *value;  // tracked
  int32_t is_field;
  const char *via;        // the [DebuggerBrowsable(RootHidden)] member it stands in for, or null
};
typedef int (*ChildVisitor)(void *state, const ValueChild *child);

// Fills p with what v expands into; returns p->kind. Arrays and lists give
// their elements, objects whose own class declares instance fields their
// fields (types of the namespace System and enums none); with with_entries a
// dictionary gives its entries instead of its fields.
int value_parts(ICorDebugValue *v, int with_entries, ValueParts *p);
// Appends the text of a part that is no value of the target: a word
// ("RanToCompletion", "true") as it is, any other text as a string literal.
void part_text(Buf *out, const char *text);
// Visits the parts: all fields, or the elements/entries from position start,
// at most limit of them. The visitor's non-zero result stops the walk and is returned.
int value_each_child(const ValueParts *p, int64_t start, int64_t limit, ChildVisitor visit, void *state);

// ---------------------------------------------------------------------------
// What an object shows when it is expanded and code may run (views.cpp).

enum : int32_t { ROW_FIELD = 0, ROW_ELEMENT, ROW_PROPERTY, ROW_RAW_VIEW };

// One row of a view: a field, an element a RootHidden member stands in for,
// a property, or the "Raw View" of an object shown through its proxy.
struct ViewRow {
  const char *name;       // "Length", "[0]", "Raw View"; lives until the visitor returns
  ICorDebugValue *value;  // tracked; a class instance a call gave is held for the stop; null with error
  const char *error;      // why a getter gave no value ("ObjectDisposedException: ..."), else null
  int32_t kind;           // ROW_*
  const char *via;        // the RootHidden member a row stands in for, or null
};
typedef int (*ViewVisitor)(void *state, const ViewRow *row);

// Visits the rows v expands into where code may run: the public members of
// its [DebuggerTypeProxy] then a ROW_RAW_VIEW row holding v (raw 1 asks for
// that view: no proxy); else its fields (as value_each_child lists them)
// then its public instance properties, each getter run within the reply's
// display budget (rows past it say so in error). Auto-properties show by
// their backing fields, [DebuggerBrowsable(Never)] members not at all.
// Returns the visitor's non-zero result, 0, or -1 (nothing visited) when
// v has no such view: evaluation off, no thread, no object, an array or enum.
int value_view(ICorDebugValue *v, int raw, ViewVisitor visit, void *state);
// Appends "<error: text>" with the text escaped.
void view_error_text(const char *error, Buf *b);
// v held for the rest of the stop (a strong handle for a class instance), or v.
ICorDebugValue *view_hold(ICorDebugValue *v);
// Disposes what views held (at the end of a stop).
void view_release_held(void);
// Counts releases of the held list: a handle from view_hold is valid while
// the count is the one it was made under.
uint64_t view_held_epoch(void);
// Whether h is one of the handles view_hold made in this stop.
bool view_is_held(ICorDebugValue *h);

// ---------------------------------------------------------------------------
// Function evaluation: running code in the stopped target.
//
// One evaluation at a time, on the stopped thread, started only by the
// owner: the thread that serves commands, claimed with fe_claim_owner. Other
// threads stay suspended during the call, and from one call to the next of a
// stop: they run again when fe_set_thread changes the thread (resuming the
// target sets none) or fe_release_threads gives them back. Results and
// arguments are tracked like every other interface.

enum : int32_t {
  FE_OK = 0,
  FE_EXCEPTION = -1,  // the called code threw; the message is "Type: message"
  FE_TIMEOUT = -2,    // past the deadline; aborted ("evaluation timed out")
  FE_REFUSED = -3,    // the runtime would not run it; its reason as text
  FE_OFF = -4,        // "set eval off"
  FE_DEFER = -5,      // not the command thread (a breakpoint condition on the callback thread)
  FE_EXITED = -6,     // the process exited
  FE_CANCELLED = -7,  // cancelled by the client; aborted as at the deadline ("evaluation cancelled")
};

// The calling thread becomes the owner of evaluation (the serving loop's, once).
void fe_claim_owner(void);
// Ends the program when the caller is not the owner (once one has claimed):
// the entries that drive the target call it.
void fe_assert_owner(void);
void fe_set_thread(ICorDebugThread *t);     // the thread calls run on (null: none); owner only
// Lets the threads the calls of this stop held suspended run again (those
// suspended before stay so); any thread, before the target runs otherwise
// than through fe_set_thread (a detach).
void fe_release_threads(void);
// A thread started: the next call suspends the others anew (the callbacks).
void fe_thread_started(void);
ICorDebugThread *fe_thread(void);           // that thread, or null
int fe_busy(void);                          // 1 while an evaluation runs: callbacks resume other events
uint64_t fe_count(void);                    // evaluations run so far
int fe_take_deferred(void);                 // 1 when a start was refused with FE_DEFER since the last call
int fe_timed_out_in_stop(void);             // 1 when an evaluation of this stop ran past its deadline
// While on, fe_call refuses (FE_TIMEOUT) a function that ran past its
// deadline before: the calls display texts and views make on their own.
void fe_set_implicit(int on);
// Called by the EvalComplete (threw 0) and EvalException (threw 1) callbacks:
// 1 when e is the evaluation waited for (the process stays stopped), 0 when
// the event is stale and the caller resumes.
int fe_on_complete(ICorDebugEval *e, int threw);
void fe_on_exit(void);                      // the exit-process event: wakes a waiting evaluation
// The exit code of a program that ended (-1 when unknown), read when it
// exits during an evaluation: "the program exited during the evaluation (exit code 42)".
void fe_set_exit_code(int (*code)(void));
// The number a thread is shown by, for refusals that name it.
void fe_set_thread_number(int (*number)(uint32_t os_id));
// 1 once when the program exited during an evaluation since the last call:
// the front end ends the session as at the program's end.
int fe_take_exited(void);
// 1 while a Stop asked after a call that could not be aborted has not
// returned: the process may still run, and its values cannot be read.
int fe_stop_hung(void);
// Runs before ahead of every evaluation, the process still stopped, and
// after once it is stopped again (completed 0 when the call did not return):
// the runtime invalidates the frames and values handed out before the call.
void fe_set_refresh(void (*before)(void), void (*after)(int completed));

int fe_enabled(void);                       // 0 after "set eval off"
void fe_set_enabled(int on);
// On (from any thread): the evaluation running now ends as at its deadline
// and no other starts until it is turned off again (at the next request).
void fe_set_cancelled(int on);
int fe_timeout_ms(void);                    // deadline of one evaluation (default 5000)
void fe_set_timeout_ms(int ms);

// FE_OK when an evaluation may start now, else an FE_ code with the reason in err.
int fe_can_start(Buf *err);
// Calls fn with type arguments (those of its class, then its own) and
// arguments (this first for instance methods). FE_OK with *result (tracked;
// null without a result), FE_EXCEPTION with *result the exception, or
// another FE_ code; the message is appended to err.
int fe_call(ICorDebugFunction *fn, uint32_t ntypes, ICorDebugType **types, uint32_t nargs,
            ICorDebugValue **args, ICorDebugValue **result, Buf *err);
// A new object of the constructor's class (its type arguments in types) made
// by calling ctor with args; codes as fe_call.
int fe_new_object(ICorDebugFunction *ctor, uint32_t ntypes, ICorDebugType **types, uint32_t nargs,
                  ICorDebugValue **args, ICorDebugValue **result, Buf *err);
// A new string in the target from count UTF-16 units; codes as fe_call.
int fe_new_string(const WCHAR *units, uint32_t count, ICorDebugValue **result, Buf *err);
// A primitive of element type elt holding the bytes at raw (tracked), or null;
// with raw null and ELEMENT_TYPE_CLASS a null reference.
// A new zeroed box of struct type (an evaluation: the constructor is not
// run); FE_OK with *result the reference to it, tracked.
int fe_new_boxed(ICorDebugType *type, ICorDebugValue **result, Buf *err);
ICorDebugValue *fe_new_prim(uint32_t elt, const void *raw);
// A new one-dimensional array of count elements of type elem, zeroed; codes as fe_call.
int fe_new_array(ICorDebugType *elem, uint32_t count, ICorDebugValue **result, Buf *err);

// ---------------------------------------------------------------------------
// Methods by name, for calls.

// One type of a method signature, its outer shape: the element type; for
// CLASS and VALUETYPE the TypeDefOrRef coded token; for GENERICINST the
// generic type's coded token and, in index, CLASS or VALUETYPE; for VAR and
// MVAR the parameter number.
struct SigType {
  uint32_t elt;
  uint32_t token;
  uint32_t index;
};

inline constexpr uint32_t MAX_SIG_PARAMS = 16;
inline constexpr uint32_t METHOD_STATIC_FLAG = 0x10;

// Classes of a hierarchy walked at most: deeper ones are cut, not followed.
inline constexpr int MAX_CLASS_HIERARCHY = 16;
// Calls visit(type, class) for t and each of its base types, most derived
// first (tracked); a non-zero result of visit stops the walk and is returned.
// A class whose metadata cannot be read ends it.
template <typename Visit> int each_class(ICorDebugType *t, Visit visit) {
  for (int level = 0; t && level < MAX_CLASS_HIERARCHY; level++) {
    ICorDebugClass *c = nullptr;
    if (FAILED(t->GetClass(&c)) || !c) break;
    com_track(c);
    ClassInfo ci;
    if (!class_info(c, &ci)) break;
    if (int rc = visit(t, &ci)) return rc;
    ICorDebugType *base = nullptr;
    if (FAILED(t->GetBase(&base)) || !base) break;
    com_track(base);
    t = base;
  }
  return 0;
}

// each_class over t's base types only, nearest first.
template <typename Visit> int each_base_class(ICorDebugType *t, Visit visit) {
  ICorDebugType *base = nullptr;
  if (!t || FAILED(t->GetBase(&base)) || !base) return 0;
  com_track(base);
  return each_class(base, visit);
}

// One method found in a type's hierarchy.
struct MethodRef {
  Module *module;          // declaring module
  uint32_t row;            // MethodDef row
  ICorDebugType *owner;    // the instantiated declaring type (tracked), or null
  ICorDebugClass *cls;     // the declaring class (tracked)
  uint32_t flags;          // MethodDef flags
  int32_t has_this;        // instance method
  uint32_t ngeneric;       // the method's own generic parameters
  uint32_t nparams;        // parameters, this excluded
  SigType ret;
  SigType params[MAX_SIG_PARAMS];  // the first MAX_SIG_PARAMS parameters
};

// Visits one method; non-zero stops the walk.
typedef int (*MethodVisitor)(void *state, const MethodRef *m);
// Visits the methods called name of t and of its base types, most derived
// first; returns the visitor's non-zero result, else 0.
int each_method(ICorDebugType *t, const char *name, MethodVisitor f, void *state);
// The names a member access on a value of type t can use, for completion:
// fields, properties (by their getters) and methods of t and of its base
// types, most derived first, without the compiler's own names; a name comes
// again when a base type declares it too. Non-zero from f stops the walk.
enum : int32_t { MEMBER_FIELD = 1, MEMBER_PROPERTY, MEMBER_METHOD };
typedef int (*MemberNameVisitor)(void *state, const char *name, int32_t kind, int32_t is_static);
int each_member_name(ICorDebugType *t, MemberNameVisitor f, void *state);
// Decodes m's signature from its row; 1 when well formed, else 0.
int method_sig(MethodRef *m);
// The MethodDef name of m (owned by the image).
const char *method_name(const MethodRef *m);
// The runtime type of a non-generic TypeDef row of m (tracked), or null.
ICorDebugType *class_type(Module *m, uint32_t type_row);
// The runtime function of m (tracked), or null.
ICorDebugFunction *method_function(const MethodRef *m);
// Writes t's type arguments (tracked) into out; returns how many, at most cap.
int type_args(ICorDebugType *t, ICorDebugType **out, int cap);

// ---------------------------------------------------------------------------
// Framework types shown by their meaning (wellknown.cpp), read from their
// fields without running target code; any field that is missing or not of
// the expected kind leaves the value to the plain field view.

// Appends o (an object of class ci) as a framework type is read: "250.75",
// "Dictionary<string, int>(2) { ["a"] = 1, ["b"] = 2 }", "(1, "x")",
// "InvalidOperationException: message"... 1 when written, 0 (nothing written)
// when ci is no such type or o does not have the expected shape.
int wk_text(const ClassInfo *ci, ICorDebugValue *o, int depth, Buf *b);

// One part of a value shown by its meaning: a label ("[0]", "[\"key\"]",
// ".Message") with its value, or with a text when the part is not a value
// of the target (value null). Returns 0 to go on, non-zero to stop.
typedef int (*PartVisitor)(void *state, const char *label, ICorDebugValue *value, const char *text);
// Visits at most limit parts of the dereferenced object o when its type is
// shown by its meaning (a collection's items in enumeration order, an
// exception's message, inner exception, stack trace, data and HResult);
// returns the number visited (0 for the scalars, which have none), or -1
// when o is no such value and its fields or elements are its parts.
int wk_parts(ICorDebugValue *o, int64_t limit, PartVisitor f, void *state);
// wk_parts from part number start on, at most limit parts (a page of a large
// collection: arrays, lists, queues, stacks and dictionaries without removed
// entries go straight to it, the others are walked up to it unread). *items
// (when not null) gets a collection's count of items, or -1 when o is no
// collection. Returns the number of parts visited, or -1.
int wk_parts_range(ICorDebugValue *o, int64_t start, int64_t limit, int64_t *items, PartVisitor f, void *state);

// Exact texts of framework values from their raw parts; each returns 1 when
// written, 0 (nothing written) when the parts are not a valid value.
// decimal from its flags (sign bit, scale 0..28) and 96-bit magnitude: "-0.0010".
int fmt_decimal(Buf *b, uint32_t flags, uint32_t hi, uint64_t lo);
// DateTime from its ticks and kind bits: "2026-12-20 14:03:07.123 (Utc)".
int fmt_datetime_ticks(Buf *b, uint64_t date_data);
// TimeSpan in the constant format: "-3.04:05:06", "00:01:30.5000000".
int fmt_timespan(Buf *b, int64_t ticks);
// Guid from its fields: "0f8fad5b-d9cb-469f-a165-70867728950e".
int fmt_guid(Buf *b, uint32_t a, uint16_t bb, uint16_t c, const uint8_t d[8]);
// Int128 (is_signed) or UInt128 from its halves.
int fmt_int128(Buf *b, uint64_t hi, uint64_t lo, int is_signed);
// BigInteger from its sign and magnitude words (words null: the value is sign).
int fmt_bigint(Buf *b, int32_t sign, const uint32_t *words, int count);
// Half from its bits, as the shortest text that reads back as the same half.
int fmt_half(Buf *b, uint16_t bits);
// Appends the stack trace the runtime recorded for exception object e, one
// "at Type.Method" line per frame with its source line when known; 1 when
// any frame was written.
int exception_trace(ICorDebugValue *e, Buf *b);

// ---------------------------------------------------------------------------
// Methods as C# reads them (names.cpp).

// Appends the name of MethodDef row of m as its source reads: "Box<Person>.Add",
// "Program.Square" for a local function, "lambda in Program.Main",
// "Account.Balance.set", the async or iterator method for a state machine's
// MoveNext. args (may be null) are the frame's generic arguments, those of
// the type (enclosing types first) followed by the method's; without them
// the parameter names stand in ("Box<T>.Add").
void method_csharp_name(Module *m, uint32_t row, ICorDebugType *const *args, int nargs, Buf *b);
// Whether frames of MethodDef row of m have generic arguments: the method,
// its type or a type it is nested in has generic parameters.
bool method_has_type_params(Module *m, uint32_t row);
// Where generic parameter name of method_row (its type's, then its own) is
// among a frame's type arguments, or -1 when neither has one of that name.
int generic_param_index(const MdFile *md, uint32_t method_row, const char *name);
// The sequence point that gives an IL offset its source position: the last
// one at or before it, walking back over hidden ones (*hidden 1 then); owned
// by the module, null when none.
const SeqPoint *source_point_of(Module *m, uint32_t row, uint32_t il_offset, int *hidden);
// Source line of an IL offset in MethodDef row of m (0 when none): the last
// sequence point at or before it, walking back over hidden ones (*hidden 1
// then); *file gets the module's own document path.
int source_line_of(Module *m, uint32_t row, uint32_t il_offset, int *hidden, const char **file);
