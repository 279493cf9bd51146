// patterns.cpp - C#'s patterns, after `is` and in the arms of a switch
// expression: null, constants, relational (> 5), types with a designation
// (string s), var and the discard, property patterns ({ Length: 5 }),
// positional patterns on tuples, and `not`, `and`, `or`, parentheses.
//
// A pattern is tested while it is parsed, like the rest of the grammar. A
// pattern whose outcome is already decided (the right side of a true `or`)
// is parsed without testing, as a skipped side of && is. A designation
// binds its name for the rest of the expression (`o is string s && s.Length
// > 3`), to the value when the pattern matched.
#include <cstdio>
#include <cstring>

#include "eval/eval_internal.h"
#include "inspect/inspect.h"
#include "render/render.h"

static constexpr int MAX_ARMS = 64;

static int word_at(const char *p, const char *word) {
  size_t n = strlen(word);
  return !strncmp(p, word, n) && !ev_is_name_char(p[n]);
}

// The value a pattern tests: the operand as it was (for members and calls)
// and as a scalar (for comparisons). `test` 0 parses without testing.
struct Subject {
  EvalValue raw;
  EvalValue s;
  int test;
};

static Subject subject_of(EvalCtx *ctx, const EvalValue &v, int test) {
  Subject sub{v, v, test};
  if (test && v.kind != EV_SKIP) sub.s = to_scalar(ctx, v);
  if (sub.s.kind == EV_SKIP) sub.test = 0;
  return sub;
}

static int or_pattern(EvalCtx *ctx, const Subject &v, int *match);
static int or_pattern_at(EvalCtx *ctx, const Subject &v, int *match);

// A nesting level of a pattern (not, parentheses, property patterns),
// counted with the grammar's: the callback thread's stack is small.
static int pattern_enter(EvalCtx *ctx) {
  if (ctx->depth >= EV_MAX_DEPTH) {
    ev_err(ctx, "expression nested too deeply");
    return 0;
  }
  ctx->depth++;
  return 1;
}

// Binds a designation's name: the value when matched, else a value that is
// never read (C# reads it only where the pattern matched).
static int designate(EvalCtx *ctx, const char *name, const EvalValue &value, int matched) {
  if (ev_bound(ctx, name) || ev_lookup_var(name)) {
    ev_shadowed(ctx, name);
    return 0;
  }
  if (ctx->nbinds >= EV_MAX_BINDINGS) {
    ev_err(ctx, "too many names declared in the expression");
    return 0;
  }
  EvalBinding *b = &ctx->binds[ctx->nbinds++];
  snprintf(b->name, sizeof b->name, "%s", name);
  b->value = matched ? value : ev_skip();
  return 1;
}

// An optional designation after a type or property pattern.
static int designation(EvalCtx *ctx, const EvalValue &value, int matched) {
  const char *save = ctx->cur;
  ev_skip_ws(ctx);
  const char *p = ctx->cur;
  if (!(ev_is_alpha(*p) || *p == '_') || word_at(p, "and") || word_at(p, "or") || word_at(p, "when")) {
    ctx->cur = save;
    return 1;
  }
  char name[NAME_MAX_LEN + 1];
  ev_read_name(ctx, name, ev_is_member_char);
  if (!strcmp(name, "_")) return 1;
  return designate(ctx, name, value, matched);
}

// "An expression of type 'string' cannot be handled by a pattern of type 'int'."
static int cannot_handle(EvalCtx *ctx, const EvalValue &v, const EvalValue &pattern_type) {
  ev_err_typed(ctx, "An expression of type '%s' cannot be handled by a pattern of type '%s'.", v, &pattern_type);
  return 0;
}

// Whether the subject was read as object (a boxed value): a constant of
// another type then simply does not match.
static int is_boxed(const Subject &v) {
  if (v.raw.kind != EV_OBJ) return 0;
  uint32_t elt = ev_elt(v.raw.obj);
  return (elt == ELEMENT_TYPE_CLASS || elt == ELEMENT_TYPE_OBJECT) && v.s.kind != EV_OBJ;
}

// v op c for a constant (OP_EQ) or relational pattern.
static int compare(EvalCtx *ctx, const Subject &v, EvOp op, const EvalValue &c, int *match) {
  *match = 0;
  if (!v.test) return 1;
  const EvalValue &s = v.s;
  if (s.kind == EV_NULL) {
    *match = op == OP_EQ && c.kind == EV_NULL;
    return 1;
  }
  if (c.kind == EV_NULL) return 1;
  // An object holding a value (object o = 42) matches a constant of its
  // own type only; an object no constant is matches none.
  if (s.kind == EV_OBJ) return 1;
  if (is_boxed(v) || (s.kind == EV_STR && c.kind != EV_STR)) {
    bool same = s.kind == c.kind && (s.kind == EV_STR || (s.type == c.type && s.cls.module == c.cls.module &&
                                                          s.cls.type_row == c.cls.type_row));
    if (!same) return 1;
  }
  EvalValue r = ev_binary(ctx, op, s, c);
  if (r.kind == EV_ERR) {
    ctx->err[0] = 0;
    return cannot_handle(ctx, s, c);
  }
  *match = r.kind == EV_BOOL && r.ival;
  return 1;
}

// "{ Name: pattern, Inner.Name: pattern }" after its '{'.
static int property_pattern(EvalCtx *ctx, const Subject &v, int *match) {
  *match = v.test && v.s.kind != EV_NULL;
  for (;;) {
    ev_skip_ws(ctx);
    if (*ctx->cur == '}') break;
    EvalValue member = v.raw;
    int test = *match;
    do {
      char name[NAME_MAX_LEN + 1];
      ev_skip_ws(ctx);
      if (!ev_is_alpha(*ctx->cur) && *ctx->cur != '_') {
        ev_err(ctx, "expected a property name");
        return 0;
      }
      ev_read_name(ctx, name, ev_is_member_char);
      if (test) {
        // A string is its own value here; its members need it in the target.
        EvalValue base = member.kind == EV_OBJ ? member : to_scalar(ctx, member);
        member = ev_member(ctx, base, name);
        if (member.kind == EV_ERR) return 0;
        if (member.kind != EV_OBJ && to_scalar(ctx, member).kind == EV_NULL) test = 0;
      }
    } while (*ctx->cur == '.' && ctx->cur++);
    if (!ev_expect(ctx, ':')) return 0;
    int sub = 0;
    if (!or_pattern(ctx, subject_of(ctx, member, test), &sub)) return 0;
    if (!sub) *match = 0;
    ev_skip_ws(ctx);
    if (*ctx->cur != ',') break;
    ctx->cur++;
  }
  if (!ev_expect(ctx, '}')) return 0;
  return 1;
}

// "(p1, p2, ...)" after its '(' on a tuple: each element against its pattern.
static int positional_pattern(EvalCtx *ctx, const Subject &v, int first_matched, int *match) {
  *match = first_matched;
  for (int k = 2;; k++) {
    ev_skip_ws(ctx);
    if (*ctx->cur != ',') break;
    ctx->cur++;
    char item[16];
    snprintf(item, sizeof item, "Item%d", k);
    int is_null = 0;
    ICorDebugValue *d = v.test ? deref(v.raw.obj, &is_null) : nullptr;
    if (v.test && (!d || !field_by_name(d, item))) {
      int have = 1;
      while (have < 8 && d) {
        char next[16];
        snprintf(next, sizeof next, "Item%d", have + 1);
        if (!field_by_name(d, next)) break;
        have++;
      }
      char message[160];
      snprintf(message, sizeof message, "Matching the tuple requires '%d' subpatterns, but more are present.", have);
      ev_err(ctx, message);
      return 0;
    }
    EvalValue element = v.test && *match ? ev_member(ctx, v.raw, item) : ev_skip();
    if (element.kind == EV_ERR) return 0;
    int sub = 0;
    if (!or_pattern(ctx, subject_of(ctx, element, v.test && *match), &sub)) return 0;
    if (!sub) *match = 0;
  }
  if (!ev_expect(ctx, ')')) return 0;
  return 1;
}

// A type pattern at the cursor, when the name there is a type and not the
// start of a constant (Size.Large): 1 with *handled set, 0 on error.
static int type_pattern(EvalCtx *ctx, const Subject &v, int *match, int *handled) {
  *handled = 0;
  const char *start = ctx->cur;
  char saved_err[sizeof ctx->err];
  memcpy(saved_err, ctx->err, sizeof saved_err);
  EvType t{};
  int ok = ev_parse_type(ctx, &t);
  const char *after = ctx->cur;
  while (*after == ' ') after++;
  if (!ok || *after == '.' || *after == '(') {
    memcpy(ctx->err, saved_err, sizeof saved_err);
    ctx->cur = start;
    return 1;
  }
  *handled = 1;
  *match = 0;
  if (v.test) {
    const EvalValue &s = v.s;
    // A value of a type that can never be T (a string for int) is refused as C# does.
    // (A string read from an object variable looks like one read from a
    // string variable: strings are not refused, they do not match.)
    bool value_type = s.kind == EV_INT || s.kind == EV_DBL || s.kind == EV_BOOL || s.kind == EV_DEC;
    if (value_type && !is_boxed(v) && t.type.type != ELEMENT_TYPE_OBJECT && !ev_type_test(s, t.type)) {
      Buf from{};
      buf_init(&from);
      ev_type_name(s, &from);
      char message[TYPE_NAME_MAX + 200];
      snprintf(message, sizeof message, "An expression of type '%s' cannot be handled by a pattern of type '%s'.",
               from.data, t.text);
      buf_free(&from);
      ev_err(ctx, message);
      return 0;
    }
    *match = ev_type_test(s, t.type) || (s.kind == EV_STR && t.type.cls.module && v.raw.kind == EV_OBJ &&
                                         ev_type_test(ev_object(deref(v.raw.obj, nullptr)), t.type));
  }
  EvalValue as_value = v.s.kind == EV_OBJ ? v.raw : v.s;
  ev_skip_ws(ctx);
  if (*ctx->cur == '{') {
    ctx->cur++;
    int sub = 0;
    if (!property_pattern(ctx, subject_of(ctx, as_value, v.test && *match), &sub)) return 0;
    if (!sub) *match = 0;
  }
  return designation(ctx, as_value, *match);
}

// Whether the parenthesised text from p holds a comma outside nested
// brackets and literals before its closing ')'.
static int top_level_comma(const char *p) {
  int depth = 0;
  for (; *p; p++) {
    if (*p == '"' || *p == '\'') {
      char quote = *p++;
      while (*p && *p != quote) p += p[0] == '\\' && p[1] ? 2 : 1;
      if (!*p) return 0;
    } else if (*p == '(' || *p == '[' || *p == '{') {
      depth++;
    } else if (*p == ')' || *p == ']' || *p == '}') {
      if (depth-- == 0) return 0;
    } else if (*p == ',' && depth == 0) {
      return 1;
    }
  }
  return 0;
}

static int primary_pattern(EvalCtx *ctx, const Subject &v, int *match) {
  ev_skip_ws(ctx);
  const char *p = ctx->cur;
  *match = 0;
  if (*p == '(') {
    ctx->cur++;
    if (top_level_comma(ctx->cur)) {
      // A positional pattern: a tuple's elements in order.
      bool tuple = false;
      if (v.test && v.s.kind == EV_OBJ) {
        int is_null = 0;
        ICorDebugValue *d = deref(v.raw.obj, &is_null);
        tuple = d && field_by_name(d, "Item1");
      }
      if (v.test && !tuple)
      {
        ev_err_typed(ctx, "'%s' cannot be matched by a positional pattern", v.s, nullptr);
        return 0;
      }
      EvalValue first = tuple ? ev_member(ctx, v.raw, "Item1") : ev_skip();
      if (first.kind == EV_ERR) return 0;
      int sub = 0;
      if (!or_pattern(ctx, subject_of(ctx, first, tuple), &sub)) return 0;
      return positional_pattern(ctx, subject_of(ctx, v.raw, tuple), sub, match);
    }
    if (!or_pattern(ctx, v, match)) return 0;
    if (!ev_expect(ctx, ')')) return 0;
    return 1;
  }
  if (*p == '{') {
    ctx->cur++;
    if (!property_pattern(ctx, v, match)) return 0;
    EvalValue as_value = v.s.kind == EV_OBJ ? v.raw : v.s;
    return designation(ctx, as_value, *match);
  }
  static const struct {
    const char *text;
    EvOp op;
  } RELATIONAL[] = {{"<=", OP_LE}, {">=", OP_GE}, {"<", OP_LT}, {">", OP_GT}};
  for (const auto &r : RELATIONAL) {
    if (strncmp(p, r.text, strlen(r.text)) != 0) continue;
    ctx->cur += strlen(r.text);
    if (!v.test) ctx->skip++;
    EvalValue c = to_scalar(ctx, ev_parse_shift(ctx));
    if (!v.test) ctx->skip--;
    if (c.kind == EV_ERR) return 0;
    if (!v.test) return 1;
    if (!(c.flags & EVF_CONST)) {
      ev_err(ctx, "A constant value is expected");
      return 0;
    }
    if (v.s.kind == EV_NULL) return 1;
    return compare(ctx, v, r.op, c, match);
  }
  if (word_at(p, "var")) {
    ctx->cur += 3;
    ev_skip_ws(ctx);
    char name[NAME_MAX_LEN + 1];
    ev_read_name(ctx, name, ev_is_member_char);
    *match = 1;
    if (!strcmp(name, "_")) return 1;
    return designate(ctx, name, v.s.kind == EV_OBJ ? v.raw : v.s, v.test);
  }
  if (word_at(p, "_")) {
    ctx->cur++;
    *match = 1;
    return 1;
  }
  if (ev_is_alpha(*p) && !word_at(p, "null") && !word_at(p, "true") && !word_at(p, "false")) {
    int handled = 0;
    if (!type_pattern(ctx, v, match, &handled)) return 0;
    if (handled) return 1;
  }
  // A constant.
  const char *constant = ctx->cur;
  if (!v.test) ctx->skip++;
  EvalValue c = to_scalar(ctx, ev_parse_shift(ctx));
  if (!v.test) ctx->skip--;
  if (c.kind == EV_ERR) {
    // A lone unknown name reads as a type to the compiler: it says so.
    const char *q = constant;
    while (ev_is_member_char(*q)) q++;
    if (q > constant && ev_is_alpha(*constant) && *q != '.' && *q != '(' && !strncmp(ctx->err, "The name '", 10)) {
      char message[NAME_MAX_LEN + 80];
      snprintf(message, sizeof message, "The type or namespace name '%.*s' could not be found", int(q - constant),
               constant);
      ctx->err[0] = 0;
      ev_err(ctx, message);
    }
    return 0;
  }
  if (!v.test) return 1;
  if (!(c.flags & EVF_CONST) && c.kind != EV_NULL) {
    ev_err(ctx, "A constant value is expected");
    return 0;
  }
  if (c.kind == EV_NULL) {
    bool may_be_null = v.s.kind == EV_NULL || v.s.kind == EV_OBJ || v.s.kind == EV_STR || (v.s.flags & EVF_NULLABLE);
    if (!may_be_null) {
      ev_err_typed(ctx, "Cannot convert null to '%s' because it is a non-nullable value type", v.s, nullptr);
      return 0;
    }
    *match = v.s.kind == EV_NULL;
    return 1;
  }
  return compare(ctx, v, OP_EQ, c, match);
}

static int not_pattern(EvalCtx *ctx, const Subject &v, int *match) {
  ev_skip_ws(ctx);
  if (word_at(ctx->cur, "not")) {
    ctx->cur += 3;
    // Names a negated pattern declares are never assigned where it matches.
    int saved = ctx->nbinds;
    if (!pattern_enter(ctx)) return 0;
    int ok = not_pattern(ctx, v, match);
    ctx->depth--;
    if (!ok) return 0;
    for (int k = saved; k < ctx->nbinds; k++) ctx->binds[k].value = ev_skip();
    *match = !*match;
    return 1;
  }
  return primary_pattern(ctx, v, match);
}

static int and_pattern(EvalCtx *ctx, const Subject &v, int *match) {
  if (!not_pattern(ctx, v, match)) return 0;
  for (;;) {
    ev_skip_ws(ctx);
    if (!word_at(ctx->cur, "and")) return 1;
    ctx->cur += 3;
    Subject rest = v;
    if (!*match) rest.test = 0;
    int right = 0;
    if (!not_pattern(ctx, rest, &right)) return 0;
    *match = *match && right;
  }
}

static int or_pattern(EvalCtx *ctx, const Subject &v, int *match) {
  if (!pattern_enter(ctx)) return 0;
  int ok = or_pattern_at(ctx, v, match);
  ctx->depth--;
  return ok;
}

static int or_pattern_at(EvalCtx *ctx, const Subject &v, int *match) {
  if (!and_pattern(ctx, v, match)) return 0;
  for (;;) {
    ev_skip_ws(ctx);
    if (!word_at(ctx->cur, "or")) return 1;
    ctx->cur += 2;
    Subject rest = v;
    if (*match) rest.test = 0;
    int right = 0;
    if (!and_pattern(ctx, rest, &right)) return 0;
    *match = *match || right;
  }
}

EvalValue ev_parse_is_pattern(EvalCtx *ctx, const EvalValue &v) {
  if (v.kind == EV_ERR) return v;
  Subject sub = subject_of(ctx, v, v.kind != EV_SKIP && !ctx->skip);
  if (sub.s.kind == EV_ERR) return sub.s;
  if (sub.s.kind == EV_TYPE) return ev_type_misuse(ctx, sub.s);
  int match = 0;
  if (!or_pattern(ctx, sub, &match)) return EvalValue{};
  if (!sub.test) return ev_skip();
  return ev_bool(match);
}

// ---------------------------------------------------------------------------
// Switch expressions.

// The arm values whose type is known without evaluating them (literals,
// constants): they decide the result's type with the chosen one.
static int arm_type_known(const EvalValue &v) {
  return v.kind == EV_INT || v.kind == EV_DBL || v.kind == EV_BOOL || v.kind == EV_DEC || v.kind == EV_STR ||
         v.kind == EV_NULL;
}

static int arms_agree(const EvalValue &a, const EvalValue &b) {
  if (a.kind == EV_NULL || b.kind == EV_NULL) {
    const EvalValue &other = a.kind == EV_NULL ? b : a;
    return other.kind == EV_NULL || other.kind == EV_STR || (other.flags & EVF_NULLABLE);
  }
  if (a.kind == EV_STR || b.kind == EV_STR) return a.kind == b.kind;
  if (a.kind == EV_BOOL || b.kind == EV_BOOL) return a.kind == b.kind;
  if (a.cls.module || b.cls.module) return a.cls.module == b.cls.module && a.cls.type_row == b.cls.type_row;
  return ev_common_type(a, b) != 0;
}

static EvalValue no_match(EvalCtx *ctx, const EvalValue &v) {
  Buf *units = ev_text(ctx);
  char message[200] = "Non-exhaustive switch expression failed to match its input.";
  EvalValue s = to_scalar(ctx, v);
  if (units && s.kind != EV_NULL && ev_to_string(ctx, s, v, units) == 0) {
    // One line: the runtime's message puts the value on a second one.
    Buf text{};
    buf_init(&text);
    put_u16(&text, reinterpret_cast<const WCHAR *>(units->data), uint32_t(units->len / sizeof(WCHAR)), 0, 60);
    size_t n = strlen(message);
    snprintf(message + n, sizeof message - n, " Unmatched value was %s.", text.data);
    buf_free(&text);
  }
  return ev_throw(ctx, "System.Runtime.CompilerServices.SwitchExpressionException", message);
}

int ev_parse_switch(EvalCtx *ctx, EvalValue *v) {
  const char *save = ctx->cur;
  ev_skip_ws(ctx);
  if (!word_at(ctx->cur, "switch")) {
    ctx->cur = save;
    return 0;
  }
  ctx->cur += 6;
  ev_skip_ws(ctx);
  if (*ctx->cur != '{') {
    *v = ev_err(ctx, "expected {");
    return 1;
  }
  ctx->cur++;
  EvalValue input = *v;
  if (input.kind == EV_ERR) return 1;
  Subject sub = subject_of(ctx, input, input.kind != EV_SKIP && !ctx->skip);
  if (sub.s.kind == EV_ERR) {
    *v = sub.s;
    return 1;
  }
  int testing = sub.test;
  bool chosen = false;
  EvalValue result{}, known[MAX_ARMS];
  int nknown = 0, narms = 0;
  for (;;) {
    ev_skip_ws(ctx);
    if (*ctx->cur == '}') break;
    int saved = ctx->nbinds;
    Subject arm = sub;
    arm.test = testing && !chosen;
    int match = 0;
    if (!or_pattern(ctx, arm, &match)) {
      *v = EvalValue{};
      return 1;
    }
    match = match && arm.test;
    ev_skip_ws(ctx);
    if (word_at(ctx->cur, "when")) {
      ctx->cur += 4;
      if (!match) ctx->skip++;
      EvalValue guard = to_scalar(ctx, parse_expr(ctx));
      if (!match) ctx->skip--;
      if (guard.kind == EV_ERR) {
        *v = guard;
        return 1;
      }
      if (match && guard.kind != EV_BOOL) {
        *v = ev_err_typed(ctx, "Cannot implicitly convert type '%s' to 'bool'", guard, nullptr);
        return 1;
      }
      match = match && guard.ival;
    }
    ev_skip_ws(ctx);
    if (ctx->cur[0] != '=' || ctx->cur[1] != '>') {
      *v = ev_err(ctx, "expected =>");
      return 1;
    }
    ctx->cur += 2;
    if (!match) ctx->skip++;
    EvalValue value = parse_expr(ctx);
    if (!match) ctx->skip--;
    ctx->nbinds = saved;
    if (value.kind == EV_ERR) {
      *v = value;
      return 1;
    }
    if (match) {
      chosen = true;
      result = value.kind == EV_OBJ ? value : to_scalar(ctx, value);
      if (result.kind == EV_ERR) {
        *v = result;
        return 1;
      }
      if (arm_type_known(result) && nknown < MAX_ARMS) known[nknown++] = result;
    } else if (arm_type_known(value) && nknown < MAX_ARMS) {
      known[nknown++] = value;
    }
    narms++;
    ev_skip_ws(ctx);
    if (*ctx->cur != ',') break;
    ctx->cur++;
  }
  ev_skip_ws(ctx);
  if (*ctx->cur != '}') {
    *v = ev_err(ctx, "expected }");
    return 1;
  }
  ctx->cur++;
  if (!narms) {
    *v = ev_err(ctx, "No best type was found for the switch expression.");
    return 1;
  }
  for (int a = 0; a < nknown; a++)
    for (int b = a + 1; b < nknown; b++)
      if (!arms_agree(known[a], known[b])) {
        *v = ev_err(ctx, "No best type was found for the switch expression.");
        return 1;
      }
  if (!testing) {
    *v = ev_skip();
    return 1;
  }
  if (!chosen) {
    *v = no_match(ctx, input);
    return 1;
  }
  // A number takes the type every known arm converts to (1 and 2.5: double).
  for (int k = 0; k < nknown && ev_is_numeric_type(result.type) && result.kind != EV_OBJ; k++) {
    uint32_t common = ev_common_type(result, known[k]);
    if (common && common != result.type) result = ev_convert(ctx, result, common);
  }
  *v = result;
  return 1;
}
