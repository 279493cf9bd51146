// compound.cpp - the expressions that change a variable in place: x++,
// x--, ++x, --x and the compound assignments (x += 2, s += "!", x <<= 1,
// s ??= "none"). They read the target, compute the new value as C# does
// (x op= y is x = (T)(x op y)), and write it through the assignment's own
// path, so that locals, fields, array elements and properties with setters
// change in the program.
#include <cstdio>
#include <cstring>

#include "eval/eval_internal.h"
#include "inspect/inspect.h"
#include "render/render.h"

// The target read again from its text, for writing after code ran (what was
// read before belongs to frames captured before the call), or when it is a
// variable as held across calls (a handle, which the write would point elsewhere).
static EvalValue store_again(EvalCtx *ctx, const char *start, const char *end, const EvalValue &target,
                             const EvalValue &v, uint64_t calls) {
  if (fe_count() == calls && !frame_var_is_held(target.obj)) return ev_store(ctx, target, v);
  frame_vars_forget();
  size_t n = size_t(end - start);
  Buf *text = ev_text(ctx);
  if (!text) return ev_err(ctx, "out of memory");
  buf_catn(text, start, n);
  buf_catn(text, "", 1);
  EvalCtx again;
  ev_ctx_begin(&again, text->data);
  again.nbinds = ctx->nbinds;
  memcpy(again.binds, ctx->binds, sizeof again.binds);
  EvalValue fresh = parse_expr(&again);
  EvalValue r = fresh.kind == EV_ERR ? EvalValue{} : ev_store(&again, fresh, v);
  if (r.kind == EV_ERR) ev_err(ctx, again.err[0] ? again.err : "cannot write the value");
  ev_ctx_end(&again);
  return r.kind == EV_ERR ? EvalValue{} : v;
}

// The new value of a numeric target old after "old op= right" (or ++/--),
// in the target's type as C# converts it.
static EvalValue in_target_type(EvalCtx *ctx, const EvalValue &old, const EvalValue &right, const EvalValue &r,
                                int shift) {
  if (r.kind == EV_ERR || r.kind == EV_SKIP) return r;
  if (old.kind == EV_STR || old.kind == EV_NULL || old.kind == EV_BOOL) return r;
  if (!ev_is_numeric_type(old.type) || r.kind == EV_NULL) return r;
  if (r.type == old.type && r.cls.module == old.cls.module) return r;
  // The result converts back implicitly, or the right operand converts to
  // the target's type (then the result is cast): x op= y is x = (T)(x op y).
  ev_num::Nt to = ev_num::nt_of(old.type);
  bool back = ev_num::converts(ev_num::operand_of(r), to);
  bool right_fits = shift || (ev_num::is_number(right) && ev_num::converts(ev_num::operand_of(right), to));
  if (!back && !right_fits)
    return ev_err_typed(ctx, "Cannot implicitly convert type '%s' to '%s'", r, &old);
  EvalValue plain = r;
  plain.cls = TypeLoc{};
  EvalValue c = ev_convert(ctx, plain, old.type);
  c.cls = old.cls;
  return c;
}

EvalValue ev_increment(EvalCtx *ctx, const char *start, const char *end, const EvalValue &target, int delta,
                       int postfix) {
  if (target.kind == EV_ERR || target.kind == EV_SKIP) return target;
  if (ctx->skip) return ev_skip();
  if (target.kind != EV_OBJ)
    return ev_err(ctx, "The operand of an increment or decrement operator must be a variable, property or indexer");
  uint64_t calls = fe_count();
  EvalValue old = to_scalar(ctx, target);
  if (old.kind == EV_ERR) return old;
  bool numeric = (old.kind == EV_INT || old.kind == EV_DBL || old.kind == EV_DEC) && ev_is_numeric_type(old.type);
  if (!numeric) return ev_cannot_apply_unary(ctx, delta > 0 ? "++" : "--", old);
  EvalValue one = ev_int(ELEMENT_TYPE_I4, 1);
  EvalValue plain = old;
  plain.cls = TypeLoc{};
  EvalValue r = ev_binary(ctx, delta > 0 ? OP_ADD : OP_SUB, plain, one);
  if (r.kind == EV_ERR) return r;
  // ++ keeps the operand's type (a byte stays a byte and wraps).
  if (r.type != old.type) r = ev_convert(ctx, r, old.type);
  r.cls = old.cls;
  r.flags = 0;
  EvalValue w = store_again(ctx, start, end, target, r, calls);
  if (w.kind == EV_ERR) return w;
  EvalValue shown = postfix ? old : r;
  shown.flags &= ~EVF_CONST;
  shown.obj = nullptr;
  return shown;
}

// The compound assignment operators, longest first.
static const struct {
  const char *text;
  EvOp op;
} COMPOUND[] = {
    {"<<=", OP_SHL}, {">>>=", OP_USHR}, {">>=", OP_SHR}, {"+=", OP_ADD}, {"-=", OP_SUB}, {"*=", OP_MUL},
    {"/=", OP_DIV},  {"%=", OP_REM},    {"&=", OP_AND},  {"|=", OP_OR},  {"^=", OP_XOR},
};

int ev_compound_at(const char *p) {
  if (!strncmp(p, "?" "?=", 3)) return 1;
  for (const auto &c : COMPOUND)
    if (!strncmp(p, c.text, strlen(c.text))) return 1;
  return 0;
}

EvalValue ev_compound(EvalCtx *ctx, const char *start, const EvalValue &target) {
  const char *end = ctx->cur;
  bool coalesce = !strncmp(ctx->cur, "?" "?=", 3);
  EvOp op = OP_ADD;
  size_t len = 3;
  if (!coalesce) {
    for (const auto &c : COMPOUND)
      if (!strncmp(ctx->cur, c.text, strlen(c.text))) {
        op = c.op;
        len = strlen(c.text);
        break;
      }
  }
  ctx->cur += len;
  if (target.kind != EV_OBJ && target.kind != EV_ERR && target.kind != EV_SKIP) {
    parse_expr(ctx);
    return ev_err(ctx, "The left-hand side of an assignment must be a variable, property or indexer");
  }
  EvalValue old = target.kind == EV_OBJ ? to_scalar(ctx, target) : target;
  if (old.kind == EV_ERR) return old;
  uint64_t calls = fe_count();
  if (coalesce) {
    // s ??= v: v only when s is null, and then s becomes v.
    bool is_null = old.kind == EV_NULL;
    if (!is_null) ctx->skip++;
    EvalValue right = parse_expr(ctx);
    if (!is_null) ctx->skip--;
    if (right.kind == EV_ERR || !is_null || ctx->skip) return right.kind == EV_ERR ? right : old;
    EvalValue r = right.kind == EV_OBJ ? right : to_scalar(ctx, right);
    EvalValue w = store_again(ctx, start, end, target, r, calls);
    return w.kind == EV_ERR ? w : r;
  }
  EvalValue right = to_scalar(ctx, parse_expr(ctx));
  if (right.kind == EV_ERR || ctx->skip || right.kind == EV_SKIP) return right;
  EvalValue r = ev_binary(ctx, op, old, right);
  r = in_target_type(ctx, old, right, r, op == OP_SHL || op == OP_SHR || op == OP_USHR);
  if (r.kind == EV_ERR) return r;
  r.flags &= ~EVF_CONST;
  EvalValue w = store_again(ctx, start, end, target, r, calls);
  return w.kind == EV_ERR ? w : r;
}
