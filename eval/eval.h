// eval.h - the expression evaluator of print and breakpoint conditions, and
// the tree view of debuggee objects.
//
// The evaluator computes while it parses (no syntax tree) and never calls
// into the debuggee: it only reads values through render/ and inspect/.
// Interface pointers it meets are tracked and stay valid until the target
// resumes; texts it makes live in an arena freed when the entry returns.
#pragma once

#include <cstdint>

#include "support/cordebug.h"
#include "support/support.h"

enum : int32_t { EV_ERR = 0, EV_INT, EV_DBL, EV_BOOL, EV_STR, EV_NULL, EV_OBJ };

// One intermediate result, passed by copy. Fields the kind does not use are
// zero; a zero-filled record is an EV_ERR (its message is in the EvalCtx).
struct EvalValue {
  int32_t kind;
  int64_t ival;         // EV_INT; the truth of EV_BOOL
  double dval;          // EV_DBL
  const char *str;      // EV_STR, owned by the evaluation's arena
  ICorDebugValue *obj;  // EV_OBJ, tracked (no reference of its own)
};

struct EvalText;  // one arena block (eval.cpp)

// The state of one evaluation, on the entry's stack.
struct EvalCtx {
  const char *cur;  // next unread character of the caller's text
  char err[160];    // first error message; empty while none was recorded
  int32_t depth;    // current nesting of parentheses, indexes and prefixes
  EvalText *arena;  // texts of EV_STR values, freed by ev_ctx_end
};

// Nesting beyond this many levels fails with "expression nested too deeply"
// (conditions run on the runtime's callback thread, whose stack is small).
inline constexpr int32_t EV_MAX_DEPTH = 200;

void ev_ctx_begin(EvalCtx *ctx, const char *text);  // cursor at text, no error, empty arena
void ev_ctx_end(EvalCtx *ctx);                      // frees every EV_STR text of the evaluation

EvalValue parse_or(EvalCtx *ctx);                   // value of the longest expression at the cursor
EvalValue to_scalar(EvalCtx *ctx, EvalValue v);     // EV_OBJ converted to a plain kind where possible
int truthy(EvalValue v);                            // 0 or 1 by the truth rule

int eval_expr(const char *text, Buf *out, int *truth);   // 0 ok (out has the value), -1 failed (out has the message)
// eval_expr that also gives the debuggee value of the result (tracked), or
// null when the result is a plain number, text or failure.
int eval_value(const char *text, Buf *out, int *truth, ICorDebugValue **obj);
const char *tv_print(const char *text);                   // reply of print (no final newline), text in g_out
int eval_tree(const char *text, Buf *out);                // 0 when a tree was appended, -1 (nothing appended) otherwise
const char *tv_tree(const char *text);                    // reply of tree, text in g_out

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
// The assignment "target = value" with the cursor at its '='; target_text is
// where the target's text starts. The result is the new value.
EvalValue ev_assignment(EvalCtx *ctx, const char *target_text, const EvalValue &target);
// UTF-16 copy of UTF-8 text s, NUL-terminated (kel_free), or null without memory.
WCHAR *utf8_units(const char *s);
