// eval.cpp - the grammar that evaluates while it parses (C#'s precedence:
// primaries, postfix member access and calls, casts and prefixes, binary
// operators, ?? and ?:), the arena of an evaluation's texts, and the entries
// print and conditions call. Literals (lexer.cpp), names (names.cpp), member
// access (access.cpp) and casts (casts.cpp) are reached through
// eval_internal.h.
#include <cstdio>
#include <cstring>

#include "eval/eval_internal.h"
#include "inspect/inspect.h"
#include "render/render.h"

// ---------------------------------------------------------------------------
// Arena of the texts of EV_STR values: every text made during one evaluation
// stays alive until the entry has rendered the result.

struct EvalText {
  EvalText *next;
  Buf text;
};

void ev_ctx_begin(EvalCtx *ctx, const char *text) {
  memset(ctx, 0, sizeof *ctx);
  ctx->cur = text;
}

void ev_ctx_end(EvalCtx *ctx) {
  EvalText *t = ctx->arena;
  while (t) {
    EvalText *next = t->next;
    buf_free(&t->text);
    kel_free(t);
    t = next;
  }
  ctx->arena = nullptr;
}

Buf *ev_text(EvalCtx *ctx) {
  EvalText *t = static_cast<EvalText *>(kel_malloc(sizeof(EvalText)));
  if (!t) return nullptr;
  buf_init(&t->text);
  t->next = ctx->arena;
  ctx->arena = t;
  return &t->text;
}

EvalValue ev_fail(EvalCtx *ctx, const char *message) { return ev_err(ctx, message); }
EvalValue ev_object(ICorDebugValue *v) { return ev_obj(v); }
EvalValue ev_void(void) { return ev_null(); }

EvalValue ev_type_misuse(EvalCtx *ctx, const EvalValue &type) {
  return ev_err_typed(ctx, "'%s' is a type, which is not valid in the given context", type, nullptr);
}

// ---------------------------------------------------------------------------
// Grammar.

static EvalValue parse_unary(EvalCtx *ctx);

// Nesting guard around every construct that recurses through the grammar.
static int ev_enter(EvalCtx *ctx) {
  if (ctx->depth >= EV_MAX_DEPTH) {
    ev_err(ctx, "expression nested too deeply");
    return 0;
  }
  ctx->depth++;
  return 1;
}

EvalValue parse_expr(EvalCtx *ctx);

static EvalValue parse_primary(EvalCtx *ctx) {
  ev_skip_ws(ctx);
  char c = *ctx->cur;
  if (c == '(') {
    ctx->cur++;
    EvalValue v = parse_expr(ctx);
    ev_skip_ws(ctx);
    if (*ctx->cur != ')') return ev_err(ctx, "expected )");
    ctx->cur++;
    return v;
  }
  if (ev_is_digit(c)) return ev_lex_number(ctx);
  if (c == '"' || (c == '@' && ctx->cur[1] == '"')) return ev_lex_string(ctx);
  if (c == '$' && ctx->cur[1] == '"') return ev_lex_interpolated(ctx);
  if (c == '\'') return ev_lex_char(ctx);
  EvalValue form{};
  if (ev_is_alpha(c) && ev_parse_keyword_form(ctx, &form)) return form;
  if (ev_is_alpha(c) || c == '_' || c == '@' || c == '$') return ev_parse_name(ctx);
  return ev_err(ctx, "unexpected token");
}

// A named argument's "name:" at the cursor (not "name::"): the name into
// out and the cursor past the colon, else 0 with the cursor kept.
static int named_argument(EvalCtx *ctx, char *out) {
  const char *p = ctx->cur;
  if (!ev_is_alpha(*p) && *p != '_' && *p != '@') return 0;
  const char *q = p + 1;
  while (ev_is_member_char(*q)) q++;
  const char *colon = q;
  while (*colon == ' ' || *colon == '\t') colon++;
  if (*colon != ':' || colon[1] == ':' || size_t(q - p) > NAME_MAX_LEN) return 0;
  if (*p == '@') p++;
  memcpy(out, p, size_t(q - p));
  out[q - p] = 0;
  ctx->cur = colon + 1;
  return 1;
}

int ev_parse_call_args(EvalCtx *ctx, EvalValue *args, int *nargs, EvCallForm *form) {
  *nargs = 0;
  ev_skip_ws(ctx);
  if (*ctx->cur != ')') {
    for (;;) {
      ev_skip_ws(ctx);
      char name[NAME_MAX_LEN + 1];
      int named = named_argument(ctx, name);
      if (named && !form) {
        ev_err(ctx, "named arguments are not supported here");
        return 0;
      }
      ev_skip_ws(ctx);
      EvalValue a = ev_lambda_at(ctx->cur) ? ev_parse_lambda(ctx) : parse_expr(ctx);
      if (a.kind == EV_ERR) return 0;
      if (*nargs == MAX_ARGS) {
        ev_err(ctx, "too many arguments");
        return 0;
      }
      if (form) {
        snprintf(form->names[*nargs], sizeof form->names[*nargs], "%s", named ? name : "");
        form->name_of[*nargs] = form->names[*nargs];
        if (named) form->call.names = form->name_of;
      }
      args[(*nargs)++] = a;
      ev_skip_ws(ctx);
      if (*ctx->cur != ',') break;
      ctx->cur++;
    }
  }
  if (*ctx->cur != ')') {
    ev_err(ctx, "expected )");
    return 0;
  }
  ctx->cur++;
  if (form) {
    form->call.args = args;
    form->call.nargs = uint32_t(*nargs);
  }
  return 1;
}

int ev_parse_args(EvalCtx *ctx, EvalValue *args, int *nargs) { return ev_parse_call_args(ctx, args, nargs, nullptr); }

// Type arguments written after a method's name ("<int, string>") and
// followed by '(': read into form, the cursor after the '>'; else 0 with
// the cursor kept (a comparison, "a.b < c").
static int written_type_args(EvalCtx *ctx, EvCallForm *form) {
  const char *start = ctx->cur;
  if (*ctx->cur != '<') return 0;
  ctx->cur++;
  int n = 0;
  for (;;) {
    ev_skip_ws(ctx);
    char type[TYPE_NAME_MAX + 1];
    int nullable = 0;
    if (!ev_read_type_name(ctx, type, sizeof type, &nullable) || nullable || n == MAX_TYPE_ARGS_WRITTEN) break;
    ICorDebugType *t = ev_runtime_type_named(type);
    if (!t) break;
    form->types[n++] = t;
    ev_skip_ws(ctx);
    if (*ctx->cur == ',') {
      ctx->cur++;
      continue;
    }
    if (*ctx->cur != '>') break;
    const char *after = ++ctx->cur;
    ev_skip_ws(ctx);
    if (*ctx->cur != '(') break;
    ctx->cur = after;
    form->call.type_args = form->types;
    form->call.ntype_args = n;
    return 1;
  }
  ctx->cur = start;
  return 0;
}

int ev_parse_call_head(EvalCtx *ctx, EvCallForm *form) {
  *form = EvCallForm{};
  form->call.ntype_args = -1;
  const char *after = ctx->cur;
  ev_skip_ws(ctx);
  if (*ctx->cur == '<' && written_type_args(ctx, form)) ev_skip_ws(ctx);
  if (*ctx->cur == '(') return 1;
  ctx->cur = after;
  form->call.ntype_args = -1;
  return 0;
}

// The member name after a '.', applied to v; a call when '(' follows.
[[gnu::noinline]] EvalValue ev_parse_member(EvalCtx *ctx, const EvalValue &v) {
  char name[NAME_MAX_LEN + 1];
  ev_read_name(ctx, name, ev_is_member_char);
  EvCallForm form;
  if (!ev_parse_call_head(ctx, &form)) return ev_member(ctx, v, name);
  ctx->cur++;
  EvalValue args[MAX_ARGS];
  int nargs = 0;
  if (!ev_parse_call_args(ctx, args, &nargs, &form)) return EvalValue{};
  ev_form_push(&form);
  EvalValue r = ev_call_member(ctx, v, name, args, nargs);
  ev_form_pop(&form);
  return r;
}

// One end of a range, or an index that may count from the end: '^' and an
// expression, an expression, or nothing before ".." and ']'.
static int parse_end(EvalCtx *ctx, EvEnd *end) {
  *end = EvEnd{};
  ev_skip_ws(ctx);
  if (ctx->cur[0] == '^') {
    ctx->cur++;
    end->from_end = 1;
  } else if ((ctx->cur[0] == '.' && ctx->cur[1] == '.') || ctx->cur[0] == ']') {
    return 1;  // left out
  }
  end->at = parse_expr(ctx);
  return end->at.kind != EV_ERR;
}

[[gnu::noinline]] static EvalValue parse_index(EvalCtx *ctx, const EvalValue &v) {
  EvalValue idx[MAX_INDEXES];
  int n = 0;
  // base[^k], base[a..b]: a single index that counts from the end, or a range.
  EvEnd lo{}, hi{};
  if (!parse_end(ctx, &lo)) return EvalValue{};
  ev_skip_ws(ctx);
  int range = ctx->cur[0] == '.' && ctx->cur[1] == '.';
  if (range) {
    ctx->cur += 2;
    if (!parse_end(ctx, &hi)) return EvalValue{};
    ev_skip_ws(ctx);
  }
  if (range || lo.from_end) {
    if (*ctx->cur != ']') return ev_err(ctx, "expected ]");
    ctx->cur++;
    return ev_index_end(ctx, v, lo, hi, range);
  }
  if (lo.at.kind == 0) return ev_err(ctx, "unexpected token");
  idx[n++] = lo.at;
  while (*ctx->cur == ',') {
    ctx->cur++;
    EvalValue i = parse_expr(ctx);
    if (i.kind == EV_ERR) return i;
    if (n < MAX_INDEXES) idx[n++] = i;
    ev_skip_ws(ctx);
  }
  if (*ctx->cur != ']') return ev_err(ctx, "expected ]");
  ctx->cur++;
  return ev_index(ctx, v, idx, n);
}

// Postfix member access, calls and indexing, left to right. a?.b and a?[i]
// give null when a is null, and then the rest of the chain is parsed but
// not evaluated; a value type the chain ends in becomes nullable.
// Whether v is a delegate (a Func, an Action, an event's handler), which
// a call invokes: f(2) is f.Invoke(2).
static bool is_delegate(const EvalValue &v) {
  if (v.kind == EV_SKIP) return true;
  int is_null = 0;
  ICorDebugValue *d = deref(v.obj, &is_null);
  bool found = false;
  if (d)
    each_class(exact_type(d), [&](ICorDebugType *, const ClassInfo *ci) {
      found = ci_is(ci, "System", "MulticastDelegate");
      return found ? 1 : 0;
    });
  return found;
}

// f(args) for delegate f, the cursor at the '('.
static EvalValue invoke_delegate(EvalCtx *ctx, const EvalValue &f) {
  EvCallForm form;
  ev_parse_call_head(ctx, &form);
  ctx->cur++;
  EvalValue args[MAX_ARGS];
  int nargs = 0;
  if (!ev_parse_call_args(ctx, args, &nargs, &form)) return EvalValue{};
  if (f.kind == EV_SKIP || ctx->skip > 0) return ev_skip();
  ev_form_push(&form);
  EvalValue r = ev_call_member(ctx, f, "Invoke", args, nargs);
  ev_form_pop(&form);
  return r;
}

static EvalValue parse_postfix(EvalCtx *ctx) {
  ev_skip_ws(ctx);
  const char *start = ctx->cur;
  EvalValue v = parse_primary(ctx);
  bool conditional = false, nulled = false;
  for (;;) {
    ev_skip_ws(ctx);
    if (v.kind == EV_ERR) break;
    const char *p = ctx->cur;
    bool question = p[0] == '?' && ((p[1] == '.' && (ev_is_alpha(p[2]) || p[2] == '_')) || p[1] == '[');
    if (question) {
      conditional = true;
      if (!nulled && v.kind != EV_SKIP) {
        EvalValue s = to_scalar(ctx, v);
        if (s.kind == EV_ERR) return s;
        if (s.kind == EV_NULL) {
          nulled = true;
          ctx->skip++;
          v = ev_skip();
        }
      }
      ctx->cur++;
    }
    if (ctx->cur[0] == '.' && (ev_is_alpha(ctx->cur[1]) || ctx->cur[1] == '_')) {
      ctx->cur++;
      v = ev_parse_member(ctx, v);
    } else if (ctx->cur[0] == '[') {
      ctx->cur++;
      v = parse_index(ctx, v);
    } else if (ctx->cur[0] == '(' && (v.kind == EV_OBJ || v.kind == EV_SKIP) && is_delegate(v)) {
      v = invoke_delegate(ctx, v);
    } else {
      break;
    }
  }
  if (nulled) {
    ctx->skip--;
    // The chain's type is not known from a skipped tail: a null that lifted
    // operators take as the null of any type.
    if (v.kind != EV_ERR) v = ev_null(), v.flags = EVF_NULLABLE;
    return v;
  }
  if (v.kind != EV_ERR && (!strncmp(ctx->cur, "++", 2) || !strncmp(ctx->cur, "--", 2))) {
    const char *end = ctx->cur;
    int delta = ctx->cur[0] == '+' ? 1 : -1;
    ctx->cur += 2;
    return ev_increment(ctx, start, end, v, delta, 1);
  }
  if (conditional && v.kind != EV_ERR && v.kind != EV_SKIP) {
    EvalValue s = to_scalar(ctx, v);
    if (s.kind == EV_INT || s.kind == EV_DBL || s.kind == EV_BOOL || s.kind == EV_DEC) {
      s.flags |= EVF_NULLABLE;
      return s;
    }
  }
  return v;
}

// Whether the text after a parenthesised type makes it a cast: a keyword
// type always; a name only before an operand that cannot continue an
// expression (an identifier, a literal, '(', '~' or '!').
static int cast_follows(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  return ev_is_alnum(*p) || *p == '_' || *p == '@' || *p == '$' || *p == '(' || *p == '"' || *p == '\'' ||
         *p == '~' || (*p == '!' && p[1] != '=');
}

static int is_type_keyword(const char *name) { return type_keyword_name(name) != nullptr; }

[[gnu::noinline]] static int try_cast(EvalCtx *ctx, EvalValue *out) {
  const char *start = ctx->cur;
  ctx->cur++;
  char name[TYPE_NAME_MAX + 1];
  int nullable = 0;
  if (!ev_read_type_name(ctx, name, sizeof name, &nullable)) {
    ctx->cur = start;
    return 0;
  }
  ev_skip_ws(ctx);
  if (*ctx->cur == '<' && !ev_lookup_var(name)) {
    // A generic type, (List<int>)o: read again as a type with its arguments.
    char saved_err[sizeof ctx->err];
    memcpy(saved_err, ctx->err, sizeof saved_err);
    ctx->cur = start + 1;
    EvType t{};
    int ok = ev_parse_type(ctx, &t);
    memcpy(ctx->err, saved_err, sizeof saved_err);
    ev_skip_ws(ctx);
    if (!ok || !t.generic || *ctx->cur != ')' || !cast_follows(ctx->cur + 1)) {
      ctx->cur = start;
      return 0;
    }
    ctx->cur++;
    EvalValue operand = parse_unary(ctx);
    *out = ev_cast_to(ctx, t, operand);
    return 1;
  }
  if (*ctx->cur != ')') {
    ctx->cur = start;
    return 0;
  }
  const char *after = ctx->cur + 1;
  bool keyword = is_type_keyword(name);
  if (!keyword && (!cast_follows(after) || ev_lookup_var(name))) {
    ctx->cur = start;
    return 0;
  }
  EvalValue type = ev_type_by_name(name);
  if (type.kind != EV_TYPE) {
    ctx->cur = start;
    return 0;
  }
  ctx->cur = after;
  EvalValue operand = parse_unary(ctx);
  *out = ev_cast(ctx, type, nullable, operand, 0);
  return 1;
}

[[gnu::noinline]] static EvalValue parse_prefixed(EvalCtx *ctx, char op) {
  ctx->cur++;
  EvalValue v = parse_unary(ctx);
  return ev_unary(ctx, op, v);
}

static EvalValue parse_unary(EvalCtx *ctx) {
  ev_skip_ws(ctx);
  char c = *ctx->cur;
  if (c == '(') {
    if (!ev_enter(ctx)) return EvalValue{};
    EvalValue v{};
    int is_cast = try_cast(ctx, &v);
    ctx->depth--;
    if (is_cast) return v;
    return parse_postfix(ctx);
  }
  if ((c == '+' || c == '-') && ctx->cur[1] == c) {
    // ++x, --x: the operand is read, changed and written back.
    if (!ev_enter(ctx)) return EvalValue{};
    ctx->cur += 2;
    ev_skip_ws(ctx);
    const char *start = ctx->cur;
    EvalValue v = parse_unary(ctx);
    v = ev_increment(ctx, start, ctx->cur, v, c == '+' ? 1 : -1, 0);
    ctx->depth--;
    return v;
  }
  if (c != '!' && c != '-' && c != '+' && c != '~') return parse_postfix(ctx);
  if (!ev_enter(ctx)) return EvalValue{};
  EvalValue v = parse_prefixed(ctx, c);
  ctx->depth--;
  return v;
}

// The binary operators by precedence level, from the loosest (||) to the
// tightest (* / %); not_before lists the characters that must not follow,
// so that "<" is not "<<" or "<=" and "|" is not "||".
struct BinOp {
  const char *text;
  EvOp op;
  int level;
  const char *not_before;
};

static constexpr int LEVEL_OROR = 0, LEVEL_ANDAND = 1, LEVEL_RELATIONAL = 6, LEVEL_SHIFT = 7;
static const BinOp BINARY_OPS[] = {
    {"||", OP_OROR, 0, ""},    {"&&", OP_ANDAND, 1, ""},  {"|", OP_OR, 2, "|="},    {"^", OP_XOR, 3, "="},
    {"&", OP_AND, 4, "&="},    {"==", OP_EQ, 5, ""},      {"!=", OP_NE, 5, ""},     {"<=", OP_LE, 6, ""},
    {">=", OP_GE, 6, ""},      {"<<", OP_SHL, 7, "="},    {">>>", OP_USHR, 7, "="}, {">>", OP_SHR, 7, ">="},
    {"<", OP_LT, 6, "<"},      {">", OP_GT, 6, ">"},      {"+", OP_ADD, 8, "="},    {"-", OP_SUB, 8, "="},
    {"*", OP_MUL, 9, "="},     {"/", OP_DIV, 9, "="},     {"%", OP_REM, 9, "="},
};

// The binary operator at the cursor (not consumed), or null.
static const BinOp *op_at(EvalCtx *ctx) {
  ev_skip_ws(ctx);
  for (const BinOp &op : BINARY_OPS) {
    size_t n = strlen(op.text);
    if (strncmp(ctx->cur, op.text, n) != 0) continue;
    if (ctx->cur[n] && strchr(op.not_before, ctx->cur[n])) continue;
    return &op;
  }
  return nullptr;
}


[[gnu::noinline]] static EvalValue combine(EvalCtx *ctx, EvOp op, const EvalValue &left, const EvalValue &right) {
  return ev_binary(ctx, op, left, right);
}

// The left operand of && or || converted; *skip_right tells whether the
// right one is only parsed (the left decides, or is no bool).
[[gnu::noinline]] static EvalValue logic_left(EvalCtx *ctx, const EvalValue &left, bool is_and, bool *skip_right) {
  EvalValue a = to_scalar(ctx, left);
  bool is_bool = a.kind == EV_BOOL;
  *skip_right = a.kind == EV_SKIP || !is_bool || (is_and ? !a.ival : a.ival);
  return a;
}

// a && b and a || b once both are parsed. Both must be bool, as in C#.
[[gnu::noinline]] static EvalValue logic_result(EvalCtx *ctx, const EvalValue &a, const EvalValue &right, bool is_and) {
  if (a.kind == EV_SKIP) return a;
  const char *text = is_and ? "&&" : "||";
  EvalValue b = to_scalar(ctx, right);
  if (b.kind == EV_ERR) return b;
  if (a.kind != EV_BOOL || (b.kind != EV_BOOL && b.kind != EV_SKIP))
    return ev_cannot_apply(ctx, text, a, b.kind == EV_SKIP ? ev_bool(0) : b);
  bool decided = is_and ? !a.ival : a.ival;
  return decided ? ev_bool(is_and ? 0 : 1) : ev_bool(b.ival);
}

// A unary expression, then switch and with expressions on it
// ("x switch { ... }", "p with { Age = 31 }").
static EvalValue parse_switchable(EvalCtx *ctx) {
  EvalValue v = parse_unary(ctx);
  while (v.kind != EV_ERR && (ev_parse_switch(ctx, &v) || ev_parse_with(ctx, &v))) {
  }
  return v;
}

// Binary operators by precedence climbing: operands joined by operators of
// level min_level or tighter, left-associative. The right side of && and ||
// is evaluated only when the left does not decide.
static EvalValue parse_binary(EvalCtx *ctx, int min_level) {
  EvalValue left = parse_switchable(ctx);
  for (;;) {
    if (left.kind == EV_ERR) return left;
    if (min_level <= LEVEL_RELATIONAL && ev_parse_is_as(ctx, &left)) continue;
    const BinOp *op = op_at(ctx);
    if (!op || op->level < min_level) return left;
    ctx->cur += strlen(op->text);
    if (op->level <= LEVEL_ANDAND) {
      bool is_and = op->level == LEVEL_ANDAND, skip_right = false;
      EvalValue a = logic_left(ctx, left, is_and, &skip_right);
      if (a.kind == EV_ERR) return a;
      if (skip_right) ctx->skip++;
      EvalValue right = parse_binary(ctx, op->level + 1);
      if (skip_right) ctx->skip--;
      if (right.kind == EV_ERR) return right;
      left = logic_result(ctx, a, right, is_and);
      continue;
    }
    EvalValue right = parse_binary(ctx, op->level + 1);
    if (right.kind == EV_ERR) return right;
    left = combine(ctx, op->op, left, right);
  }
}

EvalValue ev_parse_shift(EvalCtx *ctx) { return parse_binary(ctx, LEVEL_SHIFT); }

// a ?? b: b only when a is null; right-associative.
[[gnu::noinline]] static EvalValue parse_coalesce(EvalCtx *ctx) {
  EvalValue left = parse_binary(ctx, LEVEL_OROR);
  ev_skip_ws(ctx);
  if (left.kind == EV_ERR || strncmp(ctx->cur, "??", 2) != 0 || ctx->cur[2] == '=') return left;
  ctx->cur += 2;
  EvalValue a = left.kind == EV_SKIP ? left : to_scalar(ctx, left);
  if (a.kind == EV_ERR) return a;
  // Only a reference or a nullable may be null: for any other left side C#
  // rejects the operator (the right side is parsed for the message).
  bool may_be_null = a.kind == EV_NULL || a.kind == EV_OBJ || a.kind == EV_STR || (a.flags & EVF_NULLABLE);
  bool use_left = a.kind != EV_NULL && a.kind != EV_SKIP;
  if (use_left || a.kind == EV_SKIP) ctx->skip++;
  EvalValue right = parse_coalesce(ctx);
  if (use_left || a.kind == EV_SKIP) ctx->skip--;
  if (right.kind == EV_ERR) return right;
  if (!may_be_null && a.kind != EV_SKIP) {
    EvalValue b = right.kind == EV_SKIP ? right : to_scalar(ctx, right);
    if (b.kind == EV_ERR) return b;
    return ev_cannot_apply(ctx, "?" "?", a, b);
  }
  if (a.kind == EV_SKIP) return a;
  if (use_left) {
    EvalValue r = a;
    if (right.kind != EV_SKIP && right.kind != EV_NULL && !(right.flags & EVF_NULLABLE)) r.flags &= ~EVF_NULLABLE;
    return r.kind == EV_OBJ ? left : r;
  }
  return right;
}

// c ? a : b: only the chosen branch is evaluated; right-associative.
[[gnu::noinline]] static EvalValue parse_conditional(EvalCtx *ctx) {
  EvalValue cond = parse_coalesce(ctx);
  ev_skip_ws(ctx);
  if (cond.kind == EV_ERR || *ctx->cur != '?' || !strncmp(ctx->cur, "?" "?=", 3)) return cond;
  ctx->cur++;
  EvalValue c = cond.kind == EV_SKIP ? cond : to_scalar(ctx, cond);
  if (c.kind == EV_ERR) return c;
  if (c.kind != EV_BOOL && c.kind != EV_SKIP)
    return ev_err_typed(ctx, "Cannot implicitly convert type '%s' to 'bool'", c, nullptr);
  bool unknown = c.kind == EV_SKIP;
  bool take_first = !unknown && c.ival;
  if (!take_first) ctx->skip++;
  EvalValue first = parse_expr(ctx);
  if (!take_first) ctx->skip--;
  if (first.kind == EV_ERR) return first;
  ev_skip_ws(ctx);
  if (*ctx->cur != ':') return ev_err(ctx, "expected :");
  ctx->cur++;
  if (take_first || unknown) ctx->skip++;
  EvalValue second = parse_expr(ctx);
  if (take_first || unknown) ctx->skip--;
  if (second.kind == EV_ERR) return second;
  if (unknown) return ev_skip();
  EvalValue chosen = to_scalar(ctx, take_first ? first : second);
  EvalValue other = take_first ? second : first;
  if (chosen.kind == EV_ERR) return chosen;
  // A numeric result takes the type both branches convert to, where the
  // other branch's type is known without evaluating it (literals).
  if (other.kind != EV_SKIP && other.kind != EV_OBJ) {
    uint32_t common = ev_common_type(chosen, other);
    if (common && common != chosen.type) {
      uint32_t flags = chosen.flags;
      chosen = ev_convert(ctx, chosen, common);
      chosen.flags = flags;
    }
  }
  return chosen;
}

EvalValue parse_expr(EvalCtx *ctx) {
  if (!ev_enter(ctx)) return EvalValue{};
  EvalValue v = parse_conditional(ctx);
  ctx->depth--;
  return v;
}


// ---------------------------------------------------------------------------
// Entries.

int eval_expr(const char *text, int frame, Buf *out, int *truth) {
  return eval_value(text, frame, out, truth, nullptr);
}

int eval_value(const char *text, int frame, Buf *out, int *truth, ICorDebugValue **obj) {
  if (obj) *obj = nullptr;
  int outer = ev_scope_enter(frame);
  EvalCtx ctx;
  ev_ctx_begin(&ctx, text);
  EvalValue v = parse_expr(&ctx);
  ev_skip_ws(&ctx);
  if (v.kind != EV_ERR && ctx.cur[0] == '=' && ctx.cur[1] != '=') {
    v = ev_assignment(&ctx, text, v);
    ev_skip_ws(&ctx);
  } else if (v.kind != EV_ERR && ev_compound_at(ctx.cur)) {
    v = ev_compound(&ctx, text, v);
    ev_skip_ws(&ctx);
  }
  if (v.kind != EV_ERR && *ctx.cur) v = ev_err(&ctx, "unexpected trailing input");
  if (v.kind == EV_TYPE) v = ev_type_misuse(&ctx, v);
  if (truth) *truth = 0;
  int rc = 0;
  if (v.kind == EV_ERR) {
    buf_cat(out, ctx.err[0] ? ctx.err : "evaluation failed");
    rc = -1;
  } else {
    if (truth) *truth = truthy(to_scalar(&ctx, v));
    if (obj && v.kind == EV_OBJ) *obj = v.obj;
    ev_render(v, out);
  }
  ev_ctx_end(&ctx);
  ev_scope_leave(outer);
  return rc;
}

int eval_in_object(const char *text, ICorDebugValue *self, int nq, Buf *out) {
  EvalCtx ctx;
  ev_ctx_begin(&ctx, text);
  ctx.self = self;
  EvalValue v = parse_expr(&ctx);
  ev_skip_ws(&ctx);
  if (v.kind != EV_ERR && *ctx.cur) v = ev_err(&ctx, "unexpected trailing input");
  if (v.kind == EV_TYPE) v = ev_type_misuse(&ctx, v);
  int rc = 0;
  int is_null = 0;
  ICorDebugValue *d = v.kind == EV_OBJ ? deref(v.obj, &is_null) : nullptr;
  auto *s = d ? static_cast<ICorDebugStringValue *>(com_qi(d, IID_ICorDebugStringValue)) : nullptr;
  if (v.kind == EV_ERR) {
    buf_cat(out, ctx.err[0] ? ctx.err : "evaluation failed");
    rc = -1;
  } else if (nq && v.kind == EV_STR) {
    put_u16(out, v.units, v.len, 0, STRING_SHOW_UNITS);
  } else if (nq && s) {
    fmt_string(s, out, 0);
  } else {
    ev_render(v, out);
  }
  ev_ctx_end(&ctx);
  return rc;
}

const char *tv_print(const char *text, int frame) {

  reply_begin();
  if (!frames_valid(frame)) {
    buf_cat(&g_out, "error: no active frame");
    return g_out.data;
  }
  Buf result;
  buf_init(&result);
  if (eval_expr(text, frame, &result, nullptr) < 0) buf_cat(&g_out, "error: ");
  buf_catn(&g_out, result.data, result.len);
  buf_free(&result);
  return g_out.data;
}

const char *tv_whatis(const char *text, int frame) {
  reply_begin();
  if (!frames_valid(frame)) {
    buf_cat(&g_out, "error: no active frame");
    return g_out.data;
  }
  int outer = ev_scope_enter(frame);
  EvalCtx ctx;
  ev_ctx_begin(&ctx, text);
  EvalValue v = parse_expr(&ctx);
  ev_skip_ws(&ctx);
  if (v.kind != EV_ERR && *ctx.cur) v = ev_err(&ctx, "unexpected trailing input");
  if (v.kind == EV_ERR) {
    buf_printf(&g_out, "error: %s", ctx.err[0] ? ctx.err : "evaluation failed");
  } else {
    // The type of the value itself: an object's runtime type, a type's own name.
    Buf type;
    buf_init(&type);
    if (v.kind == EV_OBJ) {
      // Numbers, strings and nullables by their C# names (int, not Int32).
      EvalValue s = to_scalar(&ctx, v);
      if (s.kind == EV_INT || s.kind == EV_DBL || s.kind == EV_BOOL || s.kind == EV_DEC || s.kind == EV_STR ||
          (s.kind == EV_NULL && (s.flags & EVF_NULLABLE)))
        v = s;
    }
    ev_type_name(v, &type);
    buf_printf(&g_out, "type = %s", type.data);
    buf_free(&type);
  }
  ev_ctx_end(&ctx);
  ev_scope_leave(outer);
  return g_out.data;
}
