// eval.h - the expression evaluator of print and breakpoint conditions, and
// the tree view of debuggee objects.
//
// The evaluator computes while it parses (no syntax tree), as C# computes:
// every value keeps its C# type, numbers promote and wrap as C# says, and
// what C# would reject is an error in the compiler's words. It reads values
// through render/ and inspect/; interface pointers it meets are tracked and
// stay valid until the target resumes; texts it makes live in an arena freed
// when the entry returns.
#pragma once

#include <cstdint>

#include "modules/modules.h"
#include "render/render.h"
#include "support/cordebug.h"
#include "support/support.h"

// Kinds of values. A scalar (EV_INT, EV_DBL, EV_BOOL, EV_DEC) carries its C#
// type in `type`; EV_OBJ is a debuggee value not yet converted (variables,
// fields, elements; to_scalar converts it where it is a scalar or a string).
enum : int32_t {
  EV_ERR = 0,  // evaluation failed; the message is in the EvalCtx
  EV_INT,      // integer or char: ival, as the type's bits (a ulong above 2^63 is negative in ival)
  EV_DBL,      // float or double: dval (a float holds a float exactly)
  EV_BOOL,     // ival 0 or 1
  EV_STR,      // UTF-16 text in units/len (may hold U+0000 anywhere)
  EV_NULL,     // null: the literal, a null reference (obj), or an empty nullable (EVF_NULLABLE, type of its T)
  EV_OBJ,      // debuggee value in obj
  EV_DEC,      // decimal: dec
  EV_TYPE,     // a type named in the expression (Math, int, Color): module/type_row, type for keywords
  EV_SKIP,     // not evaluated (the untaken side of && || ?: ??); any operation on it gives EV_SKIP
  EV_LAMBDA,   // a lambda argument (lambda): its text, evaluated by the evaluator for each element
  EV_SEQ,      // a sequence a LINQ operator made (seq): its elements, read and computed by the evaluator
};

struct EvalLambda;  // the parameters and body text of a lambda (linq.cpp)
struct EvalSeq;     // the elements of a sequence (linq.cpp)

// C# types of scalars: the runtime's element type codes (ELEMENT_TYPE_BOOLEAN,
// CHAR, I1, U1, I2, U2, I4, U4, I8, U8, R4, R8, I for nint, U for nuint),
// EVT_DECIMAL for decimal and EVT_STRING for string texts.
inline constexpr uint32_t EVT_DECIMAL = 0x80;
inline constexpr uint32_t EVT_STRING = ELEMENT_TYPE_STRING;

// Flags of a value.
inline constexpr uint32_t EVF_CONST = 1;     // a constant expression (literal, const field, or folded from them)
inline constexpr uint32_t EVF_NULLABLE = 2;  // of a nullable type (T?): lifted operators give null for null
inline constexpr uint32_t EVF_BARE = 4;      // an integer literal without suffix (for -2147483648)
inline constexpr uint32_t EVF_BASE = 8;      // `base`: this, its members those of the base class, called without virtual dispatch
// EV_STR: the units are only the start of a longer text, whose whole length
// is ival; obj, when set, is the debuggee's string it was read from.
inline constexpr uint32_t EVF_CUT = 16;
// A debuggee string is read into the evaluator up to this many units (a
// reply shows far fewer): a program's 100 MB string costs tavrin 128 KiB.
inline constexpr uint32_t EV_TEXT_LIMIT = 1u << 16;

// One intermediate result, passed by copy. Fields the kind does not use are
// zero; a zero-filled record is an EV_ERR (its message is in the EvalCtx).
struct EvalValue {
  int32_t kind;
  uint32_t type;           // C# type of a scalar (above), 0 otherwise
  uint32_t flags;          // EVF_*
  int64_t ival;            // EV_INT, EV_BOOL
  double dval;             // EV_DBL
  Dec dec;                 // EV_DEC
  const WCHAR *units;      // EV_STR, owned by the evaluation's arena
  uint32_t len;            // EV_STR length in UTF-16 units
  ICorDebugValue *obj;     // EV_OBJ; for scalars and strings read from the debuggee, the value they came from
  TypeLoc cls;             // EV_TYPE: the class (module null for none); EV_INT: the enum type of an enum value
  ICorDebugType *rt;       // EV_TYPE: the generic class as written with its arguments (List<int>), else null
  const EvalLambda *lambda;  // EV_LAMBDA, in the arena
  const EvalSeq *seq;        // EV_SEQ, in the arena
};

struct EvalText;  // one arena block (eval.cpp)

// A lambda parameter while its body is evaluated: the name and the element.
struct EvalBinding {
  char name[32];
  EvalValue value;
};
// Lambda parameters in force at once (nested lambdas add theirs).
inline constexpr int32_t EV_MAX_BINDINGS = 8;

// The state of one evaluation, on the entry's stack.
struct EvalCtx {
  const char *cur;  // next unread character of the caller's text
  char err[512];    // first error message; empty while none was recorded
  int32_t depth;    // current nesting of parentheses, indexes and prefixes
  EvalText *arena;  // texts of EV_STR values, freed by ev_ctx_end
  int32_t skip;     // > 0 while parsing a side that is not evaluated
  int32_t naming;   // > 0 inside nameof(...), where a type may name its instance members
  int32_t nbinds;   // lambda parameters in force, innermost last
  EvalBinding binds[EV_MAX_BINDINGS];
  ICorDebugValue *self;  // the object a display text is written for: its members are the names, or null
  int32_t checked_ops;   // inside checked(...): integer arithmetic and conversions that overflow throw
};

// Nesting beyond this many levels fails with "expression nested too deeply"
// (conditions run on the runtime's callback thread, whose stack is small).
inline constexpr int32_t EV_MAX_DEPTH = 200;

void ev_ctx_begin(EvalCtx *ctx, const char *text);  // cursor at text, no error, empty arena
void ev_ctx_end(EvalCtx *ctx);                      // frees every EV_STR text of the evaluation

EvalValue parse_expr(EvalCtx *ctx);                 // value of the longest expression at the cursor
EvalValue to_scalar(EvalCtx *ctx, EvalValue v);     // EV_OBJ converted to a scalar, string or null where it is one
int truthy(EvalValue v);                            // 0 or 1 by the truth rule of conditions

// Values. ev_err records message unless one is recorded already (first wins)
// and returns EV_ERR; ev_throw does the same for an exception C# would throw
// ("System.DivideByZeroException: Attempted to divide by zero."), but while
// a side is skipped it returns EV_SKIP and records nothing.
EvalValue ev_err(EvalCtx *ctx, const char *message);
EvalValue ev_throw(EvalCtx *ctx, const char *exception, const char *message);
EvalValue ev_int(uint32_t type, int64_t i);         // integer of type, wrapped to the type's width
EvalValue ev_dbl(uint32_t type, double d);          // ELEMENT_TYPE_R4 rounds d to float
EvalValue ev_bool(int b);
EvalValue ev_dec(Dec d);
EvalValue ev_null(void);                            // the null literal
EvalValue ev_obj(ICorDebugValue *o);
EvalValue ev_text16(EvalCtx *ctx, const WCHAR *units, uint32_t len);  // copies into the arena
EvalValue ev_text8(EvalCtx *ctx, const char *utf8);                   // UTF-8 decoded into the arena
// The class of debuggee object d tied to its metadata; 1, or 0 when d is no object.
int ev_class_of(ICorDebugValue *d, ClassInfo *ci);
// C# name of a value's type for messages ("int", "string", "Color", "Holder"), into b.
void ev_type_name(EvalValue v, Buf *b);
// Appends v as its one-line display (print's reply).
void ev_render(EvalValue v, Buf *out);

// ---------------------------------------------------------------------------
// Operators, for the grammar and for code that evaluates calls.

enum EvOp : int32_t {
  OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_REM, OP_SHL, OP_SHR, OP_USHR, OP_AND, OP_OR, OP_XOR,
  OP_EQ, OP_NE, OP_LT, OP_GT, OP_LE, OP_GE, OP_ANDAND, OP_OROR,
};

// The strings' show limit: a string value prints at most this many units.
inline constexpr uint32_t STRING_SHOW_UNITS = 200;

EvalValue ev_binary(EvalCtx *ctx, EvOp op, const EvalValue &a, const EvalValue &b);  // C#'s predefined binary operators
EvalValue ev_unary(EvalCtx *ctx, char op, const EvalValue &v);                      // '-', '+', '~', '!'
EvalValue ev_convert(EvalCtx *ctx, EvalValue v, uint32_t to_type);  // numeric conversion of a number to a numeric type (unchecked)
uint32_t ev_common_type(const EvalValue &a, const EvalValue &b);    // numeric type both convert to implicitly, or 0
int ev_is_numeric_type(uint32_t type);                              // 1 for the integral, char, real and decimal types
const char *ev_keyword(uint32_t type);                              // "int", "bool", "string", ...; null for others
EvalValue ev_skip(void);
// ev_err with a message of format holding the C# type names of a and (when
// given) b for its two %s.
EvalValue ev_err_typed(EvalCtx *ctx, const char *format, const EvalValue &a, const EvalValue *b);
EvalValue ev_cannot_apply(EvalCtx *ctx, const char *op, const EvalValue &a, const EvalValue &b);  // the compiler's message
EvalValue ev_cannot_apply_unary(EvalCtx *ctx, const char *op, const EvalValue &a);  // the compiler's message
EvalValue ev_type_misuse(EvalCtx *ctx, const EvalValue &type);      // "'Math' is a type, which is not valid in the given context"
Buf *ev_text(EvalCtx *ctx);                        // a fresh empty buffer in the arena (null without memory)
EvalValue ev_units(Buf *units);                    // EV_STR over the UTF-16 units of an arena buffer
// ev_units over at most keep bytes of units and at most EV_TEXT_LIMIT units;
// with dropped units already left out, or any cut here, the value is EVF_CUT
// and its ival the whole length.
EvalValue ev_units_cut(Buf *units, int64_t dropped, size_t keep);
void ev_put_unit(Buf *units, uint32_t code_point); // appends a code point as UTF-16 units
void utf8_to_units(const char *utf8, Buf *units);  // appends UTF-8 text as UTF-16 units (malformed bytes: U+FFFD)
uint32_t utf8_next(const char **utf8);             // the code point at *utf8 (U+FFFD for a malformed byte); advances
// Appends C#'s ToString() text of v as units; raw is v before conversion
// (the reference a debuggee object's ToString() is called on). 0, or -1
// when that call failed (message recorded).
// With dropped, a text cut at EV_TEXT_LIMIT adds its start and counts the
// units left out in *dropped; without, it is refused (-1).
int ev_to_string(EvalCtx *ctx, EvalValue v, EvalValue raw, Buf *units, int64_t *dropped = nullptr);
// Appends a debuggee object's ToString() as units: the call where code may
// run now (not on a skipped side), else its type's full name as the base
// ToString() gives it. 0, or -1 when the call failed (message recorded).
int ev_object_text(EvalCtx *ctx, EvalValue obj, Buf *units, int64_t *dropped = nullptr);
// The whole length of a string value in UTF-16 units (a cut text's too).
int64_t ev_text_length(const EvalValue &s);
// Refuses (ev_err, true) a cut text where its whole text is needed.
bool ev_text_cut(EvalCtx *ctx, const EvalValue &s);

// The entries name the frame they evaluate in: a record of g_frames (the
// captured thread's), -1 for none (only constants and statics then).
int eval_expr(const char *text, int frame, Buf *out, int *truth);  // 0 ok (out has the value), -1 failed (out has the message)
// eval_expr that also gives the debuggee value of the result (tracked), or
// null when the result is a plain number, text or failure.
int eval_value(const char *text, int frame, Buf *out, int *truth, ICorDebugValue **obj);
// Evaluates text in the context of object self (this, and its members by
// their bare names), as a [DebuggerDisplay] hole: the value's one-line text,
// a string's text without quotes when nq. 0, or -1 with the message in out.
int eval_in_object(const char *text, ICorDebugValue *self, int nq, Buf *out);
const char *tv_print(const char *text, int frame);         // reply of print (no final newline), text in g_out
const char *tv_whatis(const char *text, int frame);        // reply of whatis: "type = T" (no final newline)
int eval_tree(const char *text, int frame, Buf *out);      // 0 when a tree was appended, -1 (nothing appended) otherwise
const char *tv_tree(const char *text, int frame);          // reply of tree, text in g_out
// The frame of the running evaluation, for the entries: sets it and returns
// the one before, which ev_scope_leave puts back.
int ev_scope_enter(int frame);
void ev_scope_leave(int previous);

// ---------------------------------------------------------------------------
// Running code in the target (call.cpp), reached from the grammar.

EvalValue ev_fail(EvalCtx *ctx, const char *message);  // an EV_ERR; the first message wins
EvalValue ev_object(ICorDebugValue *v);                  // an EV_OBJ holding v (tracked)
EvalValue ev_void(void);                                 // the result of a method without one

// 1 when functions may be called now, else 0 with the reason recorded.
int ev_can_call(EvalCtx *ctx);
// Instance property name of d (base is the value before dereferencing) through its getter.
EvalValue ev_property(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const char *name);
// Instance method name of d called with nargs arguments, overloads chosen by count and fit.
EvalValue ev_method(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const char *name,
                    const EvalValue *args, uint32_t nargs);
// d[index] through the type's get_Item.
EvalValue ev_indexer(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const EvalValue &index);
// Static property name of type t through its getter.
EvalValue ev_static_property(EvalCtx *ctx, const TypeLoc &t, const char *name);
// The same of runtime type type (a generic class as instantiated).
EvalValue ev_static_property_of(EvalCtx *ctx, ICorDebugType *type, const char *name);
// Static method name of type t called with nargs arguments.
EvalValue ev_static_method(EvalCtx *ctx, const TypeLoc &t, const char *name, const EvalValue *args,
                           uint32_t nargs);
// The same of runtime type type (a generic class as instantiated), t its class.
EvalValue ev_static_method_of(EvalCtx *ctx, ICorDebugType *type, const TypeLoc &t, const char *name,
                              const EvalValue *args, uint32_t nargs);
// A string or primitive scalar made a value in the target, so that its
// methods can be called; EV_ERR for other kinds.
EvalValue ev_in_target(EvalCtx *ctx, const EvalValue &v);
// The assignment "target = value" with the cursor at its '='; target_text is
// where the target's text starts. The result is the new value.
EvalValue ev_assignment(EvalCtx *ctx, const char *target_text, const EvalValue &target);
// Writes v into target (a variable, field, element, or a property a getter
// read), as the assignment does; the result is the written target.
EvalValue ev_store(EvalCtx *ctx, const EvalValue &target, const EvalValue &v);
// A new object of type t made by its constructor that fits the arguments
// best; a struct without arguments is its zeroed value.
EvalValue ev_construct(EvalCtx *ctx, ICorDebugType *t, const EvalValue *args, uint32_t nargs);
// Instance method name that type declaring (or a base) declares, called on
// self: object's members on an array, whose own type has no class.
EvalValue ev_call_on(EvalCtx *ctx, ICorDebugType *declaring, const char *name, ICorDebugValue *self,
                     const EvalValue *args, uint32_t nargs);
// UTF-16 copy of UTF-8 text s, NUL-terminated (kel_free), or null without memory.
WCHAR *utf8_units(const char *s);
