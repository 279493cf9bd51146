// eval_internal.h - what the evaluator's files share among themselves: the
// limits of the grammar, the character classes of the lexer, the numeric
// type table, and the entry points of each part of the grammar (literals,
// names, member access, casts). Only eval/ includes it; eval.h is the
// interface for everyone else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "eval/eval.h"

// Identifiers and member names keep this many bytes.
inline constexpr size_t NAME_MAX_LEN = 95;
// A dotted type name in a cast keeps this many bytes.
inline constexpr size_t TYPE_NAME_MAX = 511;
// Arguments of one call.
inline constexpr int MAX_ARGS = 16;
// Indexes of one element access ("m[1, 2, 3]").
inline constexpr int MAX_INDEXES = 32;

// Field flags and the columns of Field, Constant and TypeDef (numbered from 0).
inline constexpr uint32_t FIELD_STATIC = 0x10, FIELD_LITERAL = 0x40;
inline constexpr uint32_t FIELD_FLAGS = 0, FIELD_NAME = 1;
inline constexpr uint32_t CONSTANT_TYPE = 0, CONSTANT_PARENT = 2, CONSTANT_VALUE = 3;
inline constexpr uint32_t TYPEDEF_FLAGS = 0, TYPEDEF_NAME = 1, TYPEDEF_NAMESPACE = 2;
inline constexpr uint32_t TYPE_INTERFACE = 0x20;

inline constexpr const char *NULL_REFERENCE = "NullReferenceException";

// ---------------------------------------------------------------------------
// Character classes, ASCII whatever locale the process runs in: a byte of a
// multi-byte UTF-8 character is never a letter.

inline int ev_is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline int ev_is_digit(char c) { return c >= '0' && c <= '9'; }
inline int ev_is_alnum(char c) { return ev_is_alpha(c) || ev_is_digit(c); }
inline int ev_is_name_char(char c) { return ev_is_alnum(c) || c == '_' || c == '@' || c == '$'; }
inline int ev_is_member_char(char c) { return ev_is_alnum(c) || c == '_'; }
inline int ev_is_hex(char c) { return ev_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline int ev_hex_value(char c) { return ev_is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

inline void ev_skip_ws(EvalCtx *ctx) {
  while (*ctx->cur == ' ' || *ctx->cur == '\t') ctx->cur++;
}

// The character c after any spaces, passed; 0 with "expected c" recorded when another is there.
inline int ev_expect(EvalCtx *ctx, char c) {
  ev_skip_ws(ctx);
  if (*ctx->cur != c) {
    char message[16] = "expected ";
    message[9] = c;
    ev_err(ctx, message);
    return 0;
  }
  ctx->cur++;
  return 1;
}

inline EvalValue ev_with_flags(EvalValue v, uint32_t flags) {
  v.flags |= flags;
  return v;
}

// ---------------------------------------------------------------------------
// Values (value.cpp).

uint32_t ev_elt(ICorDebugValue *v);                      // the element type of a debuggee value
EvalValue ev_fault(EvalCtx *ctx, const char *message);   // a fault of the data; nothing while skipped

// ---------------------------------------------------------------------------
// Numeric types as overload resolution sees them (numeric.cpp).

namespace ev_num {

enum Nt : int { SB, BY, SH, US, IN, UI, LO, UL, CH, FL, DO, DE, NI, NU, NT_COUNT, NT_NONE = -1 };

struct NumType {
  uint32_t type;
  const char *keyword;
  const char *overflow_name;  // as the runtime's overflow message names it
  int bits;                   // integral width; 0 for reals and decimal
  bool is_signed;
  uint16_t implicit_to;  // bit per Nt reachable by an implicit numeric conversion
};

extern const NumType NUM[NT_COUNT];

// One operand as overload resolution sees it: its type and, for a constant
// of type int or long, its value (constants convert to narrower types).
struct Operand {
  Nt nt;
  bool is_const;
  int64_t value;
};

Nt nt_of(uint32_t type);  // NT_NONE for a type that is no number
bool is_integral(Nt n);
bool is_unsigned_integral(Nt n);
bool is_signed_integral(Nt n);
bool implicit_num(Nt from, Nt to);          // an implicit numeric conversion exists (or the same type)
bool converts(const Operand &o, Nt to);     // o converts implicitly (constants by their value)
int better(const Operand &o, Nt t1, Nt t2); // 1 when o to t1 is the better conversion, -1 worse, 0 neither
int64_t wrap_to(Nt n, uint64_t bits);       // bits wrapped to n's width, sign-extended
double int_as_double(const EvalValue &v);   // an integral or char scalar as a real number
Operand operand_of(const EvalValue &v);
bool is_number(const EvalValue &v);         // a numeric scalar that is no enum
bool ev_fits_integral(Nt n, __int128 v);    // v is in n's range (true for reals and decimal)

}  // namespace ev_num

// ---------------------------------------------------------------------------
// Literals and names of the grammar (lexer.cpp). Each reads at the cursor
// and leaves it after what it read.

EvalValue ev_lex_number(EvalCtx *ctx);  // an integer or real literal with its suffix
EvalValue ev_lex_string(EvalCtx *ctx);  // a regular or verbatim string literal
EvalValue ev_lex_char(EvalCtx *ctx);    // a char literal
// One character of a literal at *p (after its opening quote): a code point
// from UTF-8 or an escape; -1 with a message for a bad escape.
int64_t ev_literal_char(EvalCtx *ctx, const char **p);
// An interpolated string ($"...{x,8:F1}...") at the cursor (interp.cpp).
EvalValue ev_lex_interpolated(EvalCtx *ctx);
// A name of at most NAME_MAX_LEN bytes of class cont into out; the cursor passes all of it.
void ev_read_name(EvalCtx *ctx, char *out, int (*cont)(char));

// ---------------------------------------------------------------------------
// Names (names.cpp).

// The frame record the running evaluation names (ev_scope_enter), -1 for none.
int ev_scope_frame(void);
// The variable or field of `this` called name in the selected frame, or null.
ICorDebugValue *ev_lookup_var(const char *name);
// The type a C# keyword or a type name means, as an EV_TYPE; EV_ERR (no
// message) when name names no type.
EvalValue ev_type_by_name(const char *name);
// A name at the cursor: a literal keyword, a variable, a static of the
// current class, a type, or a type reached from a namespace.
EvalValue ev_parse_name(EvalCtx *ctx);
// The member at the cursor applied to v (a call when '(' follows), as after a '.'.
EvalValue ev_parse_member(EvalCtx *ctx, const EvalValue &v);
// A member of a type named in the expression: a static field or constant, a
// nested type, or a static property through its getter.
EvalValue ev_type_member(EvalCtx *ctx, const EvalValue &base, const char *name);

// ---------------------------------------------------------------------------
// Member access and indexing (access.cpp).

// The full name of t as the runtime's Type.ToString() gives it
// ("System.Collections.Generic.List`1[System.Int32]", "System.Int32[]").
void ev_runtime_type_text(ICorDebugType *t, Buf *b, int level);
EvalValue ev_member(EvalCtx *ctx, const EvalValue &base, const char *name);  // base.name
// base.name read through its getter once no field of d (base dereferenced)
// has the name; what it binds is kept for the class (see ev_planned_property).
EvalValue ev_member_property(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const char *name);
// base.name by the getter kept for base's class, when base is an object held
// for the stop and such a read of the class was bound before: 1 with *out
// (the getter's result, or the failure recorded), 0 when nothing is kept.
int ev_planned_property(EvalCtx *ctx, const EvalValue &base, const char *name, EvalValue *out);
// base.name(args): the methods known without code, else a call in the target.
EvalValue ev_call_member(EvalCtx *ctx, const EvalValue &base, const char *name, const EvalValue *args, int nargs);
// Whether the class of object d or one of its bases declares a method called name.
int ev_class_declares(ICorDebugValue *d, const char *name);
// base.name(args) when it binds to an instance method of d's type (its
// interfaces included): 1 with the call's result in *out, else 0 with no
// error left recorded and nothing called.
int ev_method_if_applies(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const char *name,
                         const EvalValue *args, uint32_t nargs, EvalValue *out);
// Whether t.name(args) binds to a static method of t; nothing is called and
// no error is left recorded.
int ev_static_applies(EvalCtx *ctx, const TypeLoc &t, const char *name, const EvalValue *args, uint32_t nargs);
EvalValue ev_index(EvalCtx *ctx, const EvalValue &base, const EvalValue *raw, int n);  // base[raw...]
// One end of a range or an index from the end ("^1"): the value and whether it counts from the end.
struct EvEnd {
  EvalValue at;     // EV_ERR-free scalar; kind 0 for an end left out ("..3")
  int32_t from_end;
};
// base[^k] (range 0) or base[lo..hi] (range 1) on strings, arrays and lists.
EvalValue ev_index_end(EvalCtx *ctx, const EvalValue &base, const EvEnd &lo, const EvEnd &hi, int range);

// ---------------------------------------------------------------------------
// Casts and patterns (casts.cpp).

// A type name at the cursor for a cast, `is` or `as`: a keyword or a dotted
// name, then an optional '?'. Leaves the cursor after it; 0 when none.
int ev_read_type_name(EvalCtx *ctx, char *out, size_t cap, int *nullable);
// (T)v; with as_null (the `as` operator) a failed reference conversion gives null.
EvalValue ev_cast(EvalCtx *ctx, const EvalValue &type, int nullable, const EvalValue &raw, int as_null);
// `is` and a pattern, or `as T`, after a relational operand: 1 with *left
// replaced when one follows, else 0.
int ev_parse_is_as(EvalCtx *ctx, EvalValue *left);
// Whether scalar v is of type t, as `is T` tests it.
int ev_type_test(const EvalValue &v, const EvalValue &type);
// The type a name in a cast or pattern means, EV_TYPE, or EV_ERR with a message.
EvalValue ev_named_type(EvalCtx *ctx, const char *name);

// ---------------------------------------------------------------------------
// Patterns and switch expressions (patterns.cpp).

// The pattern after `is` tested on v: a bool, or EV_ERR / EV_SKIP.
EvalValue ev_parse_is_pattern(EvalCtx *ctx, const EvalValue &v);
// "switch { arms }" after v: 1 with *v replaced by the chosen arm's value, 0 when none follows.
int ev_parse_switch(EvalCtx *ctx, EvalValue *v);
// A with-expression after v ("p with { Age = 31 }": a record copied by its
// <Clone>$, a struct by value, the members named set on the copy): 1 with
// *v replaced when one follows, else 0 (the cursor unmoved).
int ev_parse_with(EvalCtx *ctx, EvalValue *v);
// An operand of a relational or constant pattern: a shift expression (eval.cpp).
EvalValue ev_parse_shift(EvalCtx *ctx);

// ---------------------------------------------------------------------------
// Arguments (eval.cpp).

// The arguments of a call after its '(' up to and past the ')': expressions
// and lambdas. 1, or 0 with the error recorded.
int ev_parse_args(EvalCtx *ctx, EvalValue *args, int *nargs);

// The backing "_items" array and "_size" count of a list-shaped object, or null.
ICorDebugArrayValue *ev_list_items(ICorDebugValue *d, int64_t *size);

// ---------------------------------------------------------------------------
// The usings of the source file at the stop (imports.cpp).

// A type the usings name: an alias (using X = T;) or name in an imported namespace.
int ev_import_type(const char *name, TypeLoc *out);
// The namespace an alias names (using X = A.B;), or null.
const char *ev_import_alias(const char *name);
// The types of the `using static` directives, at most cap; returns how many.
int ev_static_imports(TypeLoc *out, int cap);
// Whether t itself declares a method called name (static_only: a static one).
int ev_type_declares_method(const TypeLoc &t, const char *name, int static_only);
// Class loc instantiated with its type arguments args (kind: CLASS or
// VALUETYPE; List`1 with int), tracked; null when the runtime refuses.
ICorDebugType *ev_generic_instance(const TypeLoc &loc, uint32_t kind, ICorDebugType **args, int nargs);
// The runtime type of value a as a call's argument (System.String for a
// text, System.Int32 for an int), or null (null, lambdas).
ICorDebugType *ev_arg_type(EvalCtx *ctx, const EvalValue &a);
// The element type a runtime type stands for (I4 for System.Int32, STRING
// for System.String), else its own; and the class of a runtime type.
uint32_t simple_elt_of(ICorDebugType *t);
int ev_class_of_type(ICorDebugType *t, ClassInfo *ci);
// Whether runtime types a and b are the same type (int and System.Int32 alike).
int ev_same_runtime_type(ICorDebugType *a, ICorDebugType *b);
// Whether object obj is of runtime type rt: its class, a base class or an
// interface it implements, with the same type arguments.
int ev_is_instance_of_type(ICorDebugValue *obj, ICorDebugType *rt);
// The static classes marked as holding extension methods, of the imported
// namespaces (and the frame's), that declare a static method called name.
std::vector<TypeLoc> ev_extension_owners(const char *name);

// ---------------------------------------------------------------------------
// Lambdas and LINQ (linq.cpp).

int ev_lambda_at(const char *p);          // 1 when a lambda ("x =>", "(a, b) =>") starts at p
EvalValue ev_parse_lambda(EvalCtx *ctx);  // the lambda at the cursor as an EV_LAMBDA; its body is checked, not run
// The compiler's refusal of a lambda parameter or pattern variable that
// shadows a local or another such name.
EvalValue ev_shadowed(EvalCtx *ctx, const char *name);
// The value a lambda parameter in force binds name to, or null.
const EvalValue *ev_bound(EvalCtx *ctx, const char *name);
// source.name(args) when name is a LINQ operator tavrin evaluates: 1 with
// the result (or EV_ERR) in *out; 0 when the call is not one.
// The elements [from, to) of array d as an array sequence.
EvalValue ev_array_slice(EvalCtx *ctx, ICorDebugValue *d, ICorDebugArrayValue *arr, uint32_t from, uint32_t to);
int ev_linq(EvalCtx *ctx, const EvalValue &source, const char *name, const EvalValue *args, int nargs, EvalValue *out);
// source.name(fn) for List<T>'s Find, FindAll, FindIndex, FindLast,
// FindLastIndex, Exists, TrueForAll and ConvertAll with a lambda fn, or
// Array's of the same names (array: the result is an array); 1 with *out,
// 0 when name is none of them or fn no lambda.
int ev_list_lambda(EvalCtx *ctx, const EvalValue &source, const char *name, const EvalValue &fn, bool array,
                   EvalValue *out);

// How a sequence is shown: IEnumerable<T>, IOrderedEnumerable<T>, List<T>,
// T[], a grouping with its key, a dictionary, a set.
enum : int32_t { SEQ_ENUMERABLE, SEQ_ORDERED, SEQ_LIST, SEQ_ARRAY, SEQ_GROUPING, SEQ_DICTIONARY, SEQ_SET };
// A grouping's Key, a dictionary's or set's Count, a dictionary's Keys and
// Values: 1 with *out, 0 when the sequence has no such member.
int ev_seq_member(EvalCtx *ctx, const EvalValue &base, const char *name, EvalValue *out);
// A dictionary's value for key: 1 with *out (or the exception), 0 when base is no dictionary.
int ev_seq_lookup(EvalCtx *ctx, const EvalValue &base, const EvalValue &key, EvalValue *out);
int32_t ev_seq_shape(const EvalSeq *s);
uint32_t ev_seq_count(const EvalSeq *s);
EvalValue ev_seq_item(const EvalSeq *s, uint32_t k);  // element k (< ev_seq_count)
void ev_render_seq(const EvalSeq *s, Buf *out);     // "List<int>(2) [1, 2]", "int[2] { 1, 2 }"
void ev_seq_type_name(const EvalSeq *s, Buf *b);    // "IEnumerable<int>", "List<string>"

// Memory of the evaluation's arena (zero-filled), null without memory.
void *ev_arena_alloc(EvalCtx *ctx, size_t bytes);

// ---------------------------------------------------------------------------
// Types written in an expression, and the forms that use them (create.cpp).

// A type as the expression names it: "int", "Item", "List<int>", "int?".
struct EvType {
  EvalValue type;      // EV_TYPE: the class, and the keyword's type for keywords
  ICorDebugType *rt;   // the instantiated runtime type of a generic type, else null
  int32_t generic;     // written with type arguments
  int32_t nullable;    // written with '?'
  char text[TYPE_NAME_MAX + 1];  // as written, for messages
};
// The type at the cursor; 0 with the cursor anywhere (and maybe a message) when none.
int ev_parse_type(EvalCtx *ctx, EvType *out);
// (T)raw for a type as parsed: a generic class or interface is tested with its
// type arguments ((IEnumerable<int>)list); other types as ev_cast does.
EvalValue ev_cast_to(EvalCtx *ctx, const EvType &t, const EvalValue &raw);
// new, typeof, default, sizeof, nameof, checked or unchecked at the cursor:
// 1 with the value in *out, else 0 (the cursor unmoved).
int ev_parse_keyword_form(EvalCtx *ctx, EvalValue *out);
// Whether scalar v converts to integral type `to` without overflow, as a
// checked conversion requires (1 for other target types).
int ev_checked_fits(const EvalValue &v, uint32_t to);

// ---------------------------------------------------------------------------
// Changing a variable in place (compound.cpp).

// target++ (postfix, the old value) or ++target (the new value), delta +1
// or -1; [start, end) is the target's text, read again when code ran.
EvalValue ev_increment(EvalCtx *ctx, const char *start, const char *end, const EvalValue &target, int delta,
                       int postfix);
// Whether a compound assignment operator (+=, ??=, ...) starts at p.
int ev_compound_at(const char *p);
// "target op= value" with the cursor at the operator; start is where the target's text begins.
EvalValue ev_compound(EvalCtx *ctx, const char *start, const EvalValue &target);

// ---------------------------------------------------------------------------
// How calls bind (bind.cpp): overloads chosen as the compiler chooses them.

// A call as written: its arguments and, for named ones, their names; the
// type arguments written after the method's name.
struct EvCall {
  const EvalValue *args;
  uint32_t nargs;
  const char *const *names;         // per argument, null or "" for a positional one; null: none named
  ICorDebugType *const *type_args;  // Echo<int>(5)
  int32_t ntype_args;               // -1 when none were written
};
inline constexpr int MAX_TYPE_ARGS_WRITTEN = 8;
// The form the parser read, kept while the call it belongs to runs.
struct EvCallForm {
  EvCall call;
  char names[MAX_ARGS][NAME_MAX_LEN + 1];
  const char *name_of[MAX_ARGS];
  ICorDebugType *types[MAX_TYPE_ARGS_WRITTEN];
  EvCallForm *prev;
};
void ev_form_push(EvCallForm *f);
void ev_form_pop(EvCallForm *f);
// The arguments args (at most MAX_ARGS) for a call in the target in out: a
// sequence the evaluator made (list.Where(...)) as a new array of its
// elements. 1 when one was, 0 when none is a sequence, -1 with the message
// recorded when an array cannot be made.
int ev_seqs_in_target(EvalCtx *ctx, const EvalValue *args, int nargs, EvalValue *out);
// The call with arguments args as written (names, type arguments), or a plain positional one.
EvCall ev_call_of(const EvalValue *args, uint32_t nargs);
// Fills *out (to be pushed) with the form of a call of an extension method:
// the arguments all are the receiver and then args, whose form's names and
// type arguments it takes.
void ev_form_receiver_first(EvCallForm *out, const EvalValue *args, uint32_t nargs, const EvalValue *all);
// The form of the call with arguments from now has them at to (a copy of
// them with some replaced); names and type arguments stay with it.
void ev_form_move(const EvalValue *from, const EvalValue *to, uint32_t nargs);
// Runs call(args) with the arguments as they go to the target: when one is
// a sequence made here, with a copy holding it as an array (the call's form
// moved to the copy for the while).
template <typename Call> EvalValue ev_with_target_args(EvalCtx *ctx, const EvalValue *args, int nargs, Call call) {
  EvalValue passed[MAX_ARGS];
  int rc = nargs <= MAX_ARGS ? ev_seqs_in_target(ctx, args, nargs, passed) : 0;
  if (rc < 0) return EvalValue{};
  if (rc == 0) return call(args);
  ev_form_move(args, passed, uint32_t(nargs));
  EvalValue r = call(static_cast<const EvalValue *>(passed));
  ev_form_move(passed, args, uint32_t(nargs));
  return r;
}

struct EvBound;  // the method chosen for a call and how its arguments convert
// Which methods a call may bind: instance or static ones, either, or the
// instance methods the type itself declares (constructors).
enum : int { BIND_EITHER = -1, BIND_INSTANCE = 0, BIND_STATIC = 1, BIND_OWN_INSTANCE = 2 };
// Chooses the method called name of type t (and, with interfaces, of the
// interfaces it implements when its classes declare none) for call:
// want_static one of BIND_*. 1 with *out (ev_bound_free),
// 0 when no method has the name (nothing recorded), -1 with the compiler's
// message recorded (no overload, a conversion, an ambiguity).
int ev_bind_choose(EvalCtx *ctx, ICorDebugType *t, const char *name, int want_static, int interfaces,
                   const EvCall &call, EvBound **out);
const MethodRef *ev_bound_method(const EvBound *b);
void ev_bound_free(EvBound *b);
// The parameter values of the chosen method in order (defaults, params
// arrays and boxes built in the target); 1, or 0 with the message recorded.
int ev_bound_values(EvalCtx *ctx, const EvBound *b, const EvCall &call, ICorDebugValue **values);
// The type arguments of the call: the declaring type's, then the method's own.
int ev_bound_types(const EvBound *b, ICorDebugType **types, int cap);
// A new box of struct type t holding the bytes of value v (a primitive or a struct), or null with the message recorded.
ICorDebugValue *ev_box_of(EvalCtx *ctx, ICorDebugType *t, ICorDebugValue *v);
// The base library's struct of a primitive element type (System.Int32 for I4), or null.
ICorDebugType *ev_prim_type(uint32_t elt);
// Scalar s as a new primitive of element type elt, or null with the message recorded.
ICorDebugValue *ev_new_prim(EvalCtx *ctx, uint32_t elt, const EvalValue &s);
// A target string holding the text of s (an EV_STR), or null with the message recorded.
ICorDebugValue *ev_new_string(EvalCtx *ctx, const EvalValue &s);
// A new array of element type elem holding items (made before it: making one
// may run code; null ones stay null), or null with the message recorded.
ICorDebugValue *ev_array_of(EvalCtx *ctx, ICorDebugType *elem, ICorDebugValue *const *items, uint32_t count);
// The arguments of a call after its '(' up to and past the ')', with the
// names of named arguments ("a: 1") kept in form; 1, or 0 with the error recorded.
int ev_parse_call_args(EvalCtx *ctx, EvalValue *args, int *nargs, EvCallForm *form);
// After a method's name: written type arguments ("<int>") into a fresh form
// and 1 when a call's '(' follows (the cursor at it), else 0 with the cursor kept.
int ev_parse_call_head(EvalCtx *ctx, EvCallForm *form);
// The runtime type a type name of the expression names (a keyword, a class of
// the usings), or null.
ICorDebugType *ev_runtime_type_named(const char *name);
// The user-defined operator op_name ("op_Addition") declared by the class
// of an object operand, bound to the operands as C# binds it and called: 1
// with *out, 0 (nothing recorded) when none applies.
int ev_user_operator(EvalCtx *ctx, const char *op_name, const EvalValue *args, uint32_t nargs, EvalValue *out);
// Whether two runtime types are the same type (type arguments included).
bool ev_same_type(ICorDebugType *a, ICorDebugType *b);
// A user-defined conversion (op_Implicit, and with explicit_cast op_Explicit)
// of the class from (may be null) or to that takes v and gives type to:
// 1 with *out (ev_bound_free), 0 (nothing recorded) when none applies.
int ev_bind_conversion(EvalCtx *ctx, ICorDebugType *from, ICorDebugType *to, const EvalValue &v, int explicit_cast,
                       EvBound **out);
// Calls a static method chosen by the binder with the one argument v.
EvalValue ev_call_bound_static(EvalCtx *ctx, const EvBound *b, const EvalValue &v);
// The runtime type of parameter k of the chosen method (k -1: its return
// type, null for void), or null where it cannot be named.
ICorDebugType *ev_bound_type(const EvBound *b, int k);
