// operators.cpp - the predefined operators of C#: numeric promotion by
// overload resolution, wrapping integers, single-precision floats, decimals,
// enums, strings, lifted nullables.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "eval/eval_internal.h"
#include "render/render.h"

using namespace ev_num;

namespace {

// Candidate types of the predefined operators.
constexpr Nt ARITH[] = {IN, UI, LO, UL, NI, NU, FL, DO, DE};
// Used for the bitwise operators, ~ and the left operand of a shift. Nothing narrower than int is
// listed, so two bytes joined by & give an int.
constexpr Nt INTEGRAL[] = {IN, UI, LO, UL, NI, NU};
// With no unsigned candidate, a uint is negated as a long. ulong would be left with only float,
// double and decimal, so ev_unary deals with it before it resolves.
constexpr Nt NEGATE[] = {IN, LO, NI, FL, DO, DE};

// The best operator type for the operands (one or two) among cands, C#'s
// overload resolution: NT_NONE with *ambiguous 0 when none applies, with
// *ambiguous 1 when no single one is best.
template <size_t N>
Nt resolve(const Operand *ops, int nops, const Nt (&cands)[N], int *ambiguous) {
  *ambiguous = 0;
  Nt fit[N];
  int nfit = 0;
  for (Nt c : cands) {
    bool ok = true;
    // A candidate stays only if every operand converts to it, and constants may fit where
    // variables of the same type would not.
    for (int k = 0; k < nops; k++) ok = ok && converts(ops[k], c);
    if (ok) fit[nfit++] = c;
  }
  if (nfit == 0) return NT_NONE;
  for (int i = 0; i < nfit; i++) {
    // A candidate wins if, against each other one, it is worse for no operand and better for at
    // least one. For int + uint the fitting types are long, float, double and decimal, and long
    // wins since it converts to the rest. For long + ulong variables only float, double and
    // decimal fit; float and decimal do not convert to each other, so no candidate wins and the
    // result is ambiguous.
    bool best = true;
    for (int j = 0; j < nfit && best; j++) {
      if (i == j) continue;
      bool some_better = false;
      for (int k = 0; k < nops; k++) {
        int b = better(ops[k], fit[i], fit[j]);
        if (b < 0) best = false;
        if (b > 0) some_better = true;
      }
      if (!some_better) best = false;
    }
    if (best) return fit[i];
  }
  *ambiguous = 1;
  return NT_NONE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Operators.

static const char *const OP_TEXT[] = {"+", "-", "*", "/", "%", "<<", ">>", ">>>", "&", "|", "^",
                                      "==", "!=", "<", ">", "<=", ">=", "&&", "||"};

// The table is indexed by EvOp and has to follow the order of that enum, with && and || last.
const char *ev_op_text(EvOp op) { return OP_TEXT[op]; }

static EvalValue cannot_apply(EvalCtx *ctx, EvOp op, const EvalValue &a, const EvalValue &b) {
  return ev_cannot_apply(ctx, OP_TEXT[op], a, b);
}

// The compiler's messages, with the operator put into the format first.
// The text with the operator is the format of the type names, so a '%' of
// the operator ('%', '%=') is doubled there.
static EvalValue op_message(EvalCtx *ctx, const char *format, const char *op, const EvalValue &a, const EvalValue *b) {
  char escaped[16];
  size_t n = 0;
  // Each round may write two characters, and one more place is needed for the terminator, hence
  // the margin of 2.
  for (const char *p = op; *p && n + 2 < sizeof escaped; p++) {
    if (*p == '%') escaped[n++] = '%';
    escaped[n++] = *p;
  }
  escaped[n] = 0;
  char with_op[128];
  // First of two formatting passes: it puts in the operator and turns each '%%s' into '%s' for the
  // type names. For the remainder operator, escaped is \"%%\", which this pass copies unchanged
  // and the second prints as a single '%'.
  snprintf(with_op, sizeof with_op, format, escaped);
  return ev_err_typed(ctx, with_op, a, b);
}

EvalValue ev_cannot_apply(EvalCtx *ctx, const char *op, const EvalValue &a, const EvalValue &b) {
  return op_message(ctx, "Operator '%s' cannot be applied to operands of type '%%s' and '%%s'", op, a, &b);
}

static EvalValue ambiguous(EvalCtx *ctx, EvOp op, const EvalValue &a, const EvalValue &b) {
  return op_message(ctx, "Operator '%s' is ambiguous on operands of type '%%s' and '%%s'", OP_TEXT[op], a, &b);
}

EvalValue ev_cannot_apply_unary(EvalCtx *ctx, const char *op, const EvalValue &a) {
  return op_message(ctx, "Operator '%s' cannot be applied to operand of type '%%s'", op, a, nullptr);
}

static EvalValue divide_by_zero(EvalCtx *ctx) {
  return ev_throw(ctx, "System.DivideByZeroException", "Attempted to divide by zero.");
}

static EvalValue overflow(EvalCtx *ctx) {
  return ev_throw(ctx, "System.OverflowException", "Arithmetic operation resulted in an overflow.");
}

static EvalValue dec_result(EvalCtx *ctx, int rc, Dec d) {
  if (rc == DEC_DIVIDE_BY_ZERO) return divide_by_zero(ctx);
  if (rc == DEC_OVERFLOW)
    return ev_throw(ctx, "System.OverflowException", "Value was either too large or too small for a Decimal.");
  return ev_dec(d);
}

// c is a three-way result: negative, zero or positive. Every operator without a case is taken as
// >=, so only comparisons may be passed in.
static int cmp_result(EvOp op, int c) {
  switch (op) {
    case OP_EQ: return c == 0;
    case OP_NE: return c != 0;
    case OP_LT: return c < 0;
    case OP_GT: return c > 0;
    case OP_LE: return c <= 0;
    default: return c >= 0;
  }
}

// Relies on the six comparisons standing together in EvOp, from OP_EQ to OP_GE.
static bool is_compare(EvOp op) { return op >= OP_EQ && op <= OP_GE; }
static bool is_shift(EvOp op) { return op == OP_SHL || op == OP_SHR || op == OP_USHR; }
static bool is_bitwise(EvOp op) { return op == OP_AND || op == OP_OR || op == OP_XOR; }

// Both operands in type t (already converted); the operator computed there.
static EvalValue compute(EvalCtx *ctx, EvOp op, Nt t, const EvalValue &x, const EvalValue &y) {
  uint32_t type = NUM[t].type;
  if (t == DE) {
    Dec r{};
    switch (op) {
      case OP_ADD: return dec_result(ctx, dec_add(x.dec, y.dec, &r), r);
      case OP_SUB: return dec_result(ctx, dec_sub(x.dec, y.dec, &r), r);
      case OP_MUL: return dec_result(ctx, dec_mul(x.dec, y.dec, &r), r);
      case OP_DIV: return dec_result(ctx, dec_div(x.dec, y.dec, &r), r);
      case OP_REM: return dec_result(ctx, dec_rem(x.dec, y.dec, &r), r);
      // Only comparisons are left at this point: bitwise operators and shifts resolve among
      // INTEGRAL, which has no decimal.
      default: return ev_bool(cmp_result(op, dec_cmp(x.dec, y.dec)));
    }
  }
  if (t == FL || t == DO) {
    double a = x.dval, b = y.dval;
    if (is_compare(op)) {
      // NaN is unordered, which cmp_result cannot express: both tests below would fail and give 0,
      // making NaN equal to everything. So != is true here and the other comparisons are false.
      if (a != a || b != b) return ev_bool(op == OP_NE);
      return ev_bool(cmp_result(op, a < b ? -1 : a > b ? 1 : 0));
    }
    if (t == FL) {
      // The sum has to be rounded as a float, not as a double: 16777216f + 1f stays 16777216,
      // while double arithmetic would give 16777217.
      float fa = float(a), fb = float(b);
      switch (op) {
        case OP_ADD: return ev_dbl(type, fa + fb);
        case OP_SUB: return ev_dbl(type, fa - fb);
        case OP_MUL: return ev_dbl(type, fa * fb);
        case OP_DIV: return ev_dbl(type, fa / fb);
        default: return ev_dbl(type, std::fmod(fa, fb));
      }
    }
    switch (op) {
      case OP_ADD: return ev_dbl(type, a + b);
      case OP_SUB: return ev_dbl(type, a - b);
      case OP_MUL: return ev_dbl(type, a * b);
      case OP_DIV: return ev_dbl(type, a / b);
      // fmod takes the sign of the dividend, as % does in C#: -7.0 % 3.0 is -1.0.
      default: return ev_dbl(type, std::fmod(a, b));
    }
  }
  bool sign = NUM[t].is_signed;
  // The unsigned copies carry the same bits. Adding, subtracting and multiplying them wraps by
  // definition, where signed overflow in C++ would be undefined.
  uint64_t a = uint64_t(x.ival), b = uint64_t(y.ival);
  if (is_compare(op)) {
    // ulong.MaxValue is held as ival -1, so unsigned types must compare a and b; by ival it would
    // come out below 0.
    int c = sign ? (x.ival < y.ival ? -1 : x.ival > y.ival) : (a < b ? -1 : a > b);
    return ev_bool(cmp_result(op, c));
  }
  int w = NUM[t].bits;
  int64_t min = w >= 64 ? INT64_MIN : -(int64_t(1) << (w - 1));
  if (ctx->checked_ops && (op == OP_ADD || op == OP_SUB || op == OP_MUL)) {
    // checked(...): the exact result must fit the type.
    __int128 p = sign ? __int128(x.ival) : __int128(a), q = sign ? __int128(y.ival) : __int128(b);
    __int128 exact = op == OP_ADD ? p + q : op == OP_SUB ? p - q : p * q;
    // For uint, 0 - 1 gives -1 in 128 bits, which is outside the range. Two constants make this a
    // compile error, as in C#; otherwise the debuggee's code would throw at run time, so the
    // exception is reported.
    if (!ev_fits_integral(t, exact)) {
      if ((x.flags & EVF_CONST) && (y.flags & EVF_CONST))
        return ev_err(ctx, "The operation overflows at compile time in checked mode");
      return overflow(ctx);
    }
  }
  switch (op) {
    case OP_ADD: return ev_int(type, int64_t(a + b));
    case OP_SUB: return ev_int(type, int64_t(a - b));
    case OP_MUL: return ev_int(type, int64_t(a * b));
    case OP_DIV:
    case OP_REM:
      if (b == 0) return divide_by_zero(ctx);
      if (sign) {
        // The quotient would be one above the maximum: for int, -2147483648 / -1 is 2147483648.
        // This is tested whether or not checked_ops is set, and before the division, because for
        // 64 bits the C++ operation itself is undefined, the remainder included.
        if (x.ival == min && y.ival == -1) return overflow(ctx);
        return ev_int(type, op == OP_DIV ? x.ival / y.ival : x.ival % y.ival);
      }
      return ev_int(type, int64_t(op == OP_DIV ? a / b : a % b));
    case OP_AND: return ev_int(type, int64_t(a & b));
    case OP_OR: return ev_int(type, int64_t(a | b));
    case OP_XOR: return ev_int(type, int64_t(a ^ b));
    default: break;
  }
  // Shifts: the count is masked by the width of the left operand's type.
  int count = int(y.ival) & (w >= 64 ? 63 : 31);
  // Negative values are sign-extended to 64 bits, so the bits above the width must go before a
  // logical shift. For int, -8 >>> 1 masks to 0xFFFFFFF8 and gives 2147483644; without the mask,
  // ones would move in from above.
  uint64_t mask = w >= 64 ? ~uint64_t(0) : (uint64_t(1) << w) - 1;
  switch (op) {
    case OP_SHL: return ev_int(type, int64_t(a << count));
    case OP_SHR: return ev_int(type, sign ? (x.ival >> count) : int64_t((a & mask) >> count));
    default: return ev_int(type, int64_t((a & mask) >> count));
  }
}

// A plain number has no module, so two plain numbers are never the same enum.
static bool same_enum(const EvalValue &a, const EvalValue &b) {
  return a.cls.module && a.cls.module == b.cls.module && a.cls.type_row == b.cls.type_row;
}

// Only a constant 0 goes with every enum type in C#; a variable that happens to hold 0 does not
// count.
static bool is_const_zero(const EvalValue &v) {
  return (v.flags & EVF_CONST) && v.kind == EV_INT && !v.cls.module && v.ival == 0;
}

// Enum operands: E op E, E op U, U op E with U the underlying type.
static EvalValue enum_op(EvalCtx *ctx, EvOp op, const EvalValue &a, const EvalValue &b) {
  // The caller makes sure that at least one operand is an enum; e supplies the enum type and the
  // underlying type for the rest of the work.
  const EvalValue &e = a.cls.module ? a : b;
  EvalValue ua = a, ub = b;
  ua.cls = TypeLoc{};
  ub.cls = TypeLoc{};
  bool both = same_enum(a, b);
  bool a_zero = is_const_zero(a), b_zero = is_const_zero(b);
  // Operators that none of the branches below takes, such as * or <<, leave this false and end in
  // the error.
  bool ok = false;
  TypeLoc result = e.cls;
  if (is_compare(op) || is_bitwise(op)) {
    ok = both || (a.cls.module && b_zero) || (b.cls.module && a_zero);
    if (is_compare(op)) result = TypeLoc{};
  } else if (op == OP_ADD) {
    // E + U and U + E; the other operand must convert to the underlying type.
    ok = !both && (a.cls.module ? (is_number(b) && converts(operand_of(b), nt_of(a.type)))
                                : (is_number(a) && converts(operand_of(a), nt_of(b.type))));
  } else if (op == OP_SUB) {
    // The difference of two values of one enum is a plain number of the underlying type, so the
    // enum identity is cleared.
    if (both) {
      ok = true;
      result = TypeLoc{};
    } else {
      // Subtraction is not symmetric: the enum has to be on the left, so E - 1 is accepted and 1 -
      // E is not.
      ok = a.cls.module && is_number(b) && converts(operand_of(b), nt_of(a.type));
    }
  }
  if (!ok) return cannot_apply(ctx, op, a, b);
  Nt under = nt_of(e.type);
  EvalValue x = ev_convert(ctx, ua, NUM[under].type), y = ev_convert(ctx, ub, NUM[under].type);
  // Computed directly in the underlying type, without the promotion to int that resolve would
  // bring for a byte enum.
  EvalValue r = compute(ctx, op, under, x, y);
  // Comparisons come back as EV_BOOL and failures with their own kind; both are passed on as they
  // are, without an enum type.
  if (r.kind == EV_INT) {
    r = ev_int(NUM[under].type, r.ival);  // enum arithmetic wraps in the underlying type
    r.cls = result;
  }
  return r;
}

// 1 when the two debuggee objects are the same object.
static int same_object(ICorDebugValue *a, ICorDebugValue *b) {
  CORDB_ADDRESS x = 0, y = 0;
  // If either address cannot be read, the objects count as different.
  if (FAILED(a->GetAddress(&x)) || FAILED(b->GetAddress(&y))) return 0;
  return x == y;
}

// Whether one object's class is the other's or a base of it.
static int related_classes(ICorDebugValue *a, ICorDebugValue *b) {
  ClassInfo ca{}, cb{};
  if (!ev_class_of(a, &ca) || !ev_class_of(b, &cb)) return 0;
  // The first round climbs from a and looks for b's class, the second climbs from b and looks for
  // a's. Each starts at the object's own type, so equal classes match at once.
  for (int dir = 0; dir < 2; dir++) {
    ICorDebugType *t = exact_type(dir ? b : a);
    const ClassInfo &target = dir ? ca : cb;
    // The limit keeps the walk finite: at most 16 types are looked at in each direction.
    for (int level = 0; t && level < 16; level++) {
      ICorDebugClass *c = nullptr;
      if (FAILED(t->GetClass(&c)) || !c) break;
      com_track(c);
      ClassInfo ci{};
      if (!class_info(c, &ci)) break;
      if (ci.module == target.module && ci.type_row == target.type_row) return 1;
      ICorDebugType *base = nullptr;
      if (FAILED(t->GetBase(&base)) || !base) break;
      com_track(base);
      t = base;
    }
  }
  return 0;
}

// Whether == compares the two as references: objects of classes (not
// structs, which have no == of their own) where one class is the other's or
// derives from it, or two arrays of the same type.
static int comparable_references(ICorDebugValue *a, ICorDebugValue *b) {
  bool array_a = com_qi(a, IID_ICorDebugArrayValue), array_b = com_qi(b, IID_ICorDebugArrayValue);
  if (array_a || array_b) {
    // An array next to something that is not an array is never comparable, so the object test
    // below is not tried.
    if (!array_a || !array_b) return 0;
    Buf ta, tb;
    buf_init(&ta);
    buf_init(&tb);
    type_name_of_value(a, &ta);
    type_name_of_value(b, &tb);
    // The array types are compared by their printed names; the result is kept in same so that both
    // buffers can be freed before returning.
    int same = strcmp(ta.data, tb.data) == 0;
    buf_free(&ta);
    buf_free(&tb);
    return same;
  }
  for (ICorDebugValue *v : {a, b}) {
    auto *obj = static_cast<ICorDebugObjectValue *>(com_qi(v, IID_ICorDebugObjectValue));
    BOOL value_class = FALSE;
    if (!obj || FAILED(obj->IsValueClass(&value_class)) || value_class) return 0;
  }
  return related_classes(a, b);
}

// A null known to be of type string counts as a string, so adding it to something concatenates
// instead of giving a lifted null.
static bool is_string_like(const EvalValue &v) {
  return v.kind == EV_STR || (v.kind == EV_NULL && v.type == EVT_STRING);
}

static EvalValue concat(EvalCtx *ctx, const EvalValue &a, const EvalValue &b, const EvalValue &raw_a,
                        const EvalValue &raw_b) {
  Buf *text = ev_text(ctx);
  if (!text) return ev_err(ctx, "out of memory");
  // A text past EV_TEXT_LIMIT keeps its start and counts the rest: once a
  // part is cut, what follows it adds only its length.
  int64_t dropped = 0;
  if (ev_to_string(ctx, a, raw_a, text, &dropped) < 0) return EvalValue{};
  if (dropped > 0) {
    // The left text was already cut, so the right one is written to a scratch buffer just to be
    // measured. If the left dropped 10 units and the right has 3, dropped ends at 13. len is in
    // bytes, hence the division, and the buffer is freed before rc is tested so that a failure
    // does not leak it.
    Buf rest{};
    buf_init(&rest);
    int rc = ev_to_string(ctx, b, raw_b, &rest, &dropped);
    dropped += int64_t(rest.len / sizeof(WCHAR));
    buf_free(&rest);
    if (rc < 0) return EvalValue{};
  } else if (ev_to_string(ctx, b, raw_b, text, &dropped) < 0) {
    return EvalValue{};
  }
  return ev_units_cut(text, dropped, text->len);
}

static EvalValue string_equality(EvalCtx *ctx, EvOp op, const EvalValue &a, const EvalValue &b) {
  bool equal;
  // Null equals only null, so a null string and an empty one are different.
  if (a.kind == EV_NULL || b.kind == EV_NULL) {
    equal = a.kind == b.kind;
  } else {
    // The full lengths are compared first, so texts of different length are unequal even if one
    // was cut; only then do the units that were read matter.
    equal = ev_text_length(a) == ev_text_length(b) && a.len == b.len &&
            memcmp(a.units, b.units, size_t(a.len) * sizeof(WCHAR)) == 0;
    // Two long texts that agree as far as they were read: undecided.
    if (equal && ev_text_cut(ctx, (a.flags & EVF_CUT) ? a : b)) return EvalValue{};
  }
  return ev_bool(op == OP_EQ ? equal : !equal);
}

// A number of v's type (for the type of a lifted null).
static EvalValue with_type(const EvalValue &v) {
  EvalValue t = v;
  // is_number refuses EV_NULL, so a typed null gets the kind that a value of its type would have.
  if (t.kind == EV_NULL) t.kind = t.type == EVT_DECIMAL ? EV_DEC : (t.type == ELEMENT_TYPE_R4 || t.type == ELEMENT_TYPE_R8) ? EV_DBL : EV_INT;
  // ev_common_type must judge by type alone; a constant would also convert wherever its value
  // happens to fit.
  t.flags &= ~EVF_CONST;
  return t;
}

// A null operand with a number: lifted operators give null, comparisons false
// (== and != compare the nullness).
static EvalValue lifted_null(EvalCtx *ctx, EvOp op, const EvalValue &a, const EvalValue &b) {
  const EvalValue &other = a.kind == EV_NULL ? b : a;
  if (is_compare(op)) {
    // Only == and != look at whether both are null. The ordering operators give false even for
    // null <= null.
    bool both = a.kind == EV_NULL && b.kind == EV_NULL;
    if (op == OP_EQ) return ev_bool(both);
    if (op == OP_NE) return ev_bool(!both);
    return ev_bool(0);
  }
  if (other.kind == EV_BOOL && !is_bitwise(op)) return cannot_apply(ctx, op, a, b);
  // The null result keeps the operator's type (int? + long is a long?), as
  // far as the operands' types are known.
  EvalValue n = ev_null();
  n.type = a.type && b.type ? ev_common_type(with_type(a), with_type(b)) : (a.type ? a.type : b.type);
  // Reached with no type when the two have no common one; the first known operand type is then
  // used.
  if (!n.type) n.type = a.type ? a.type : b.type;
  n.flags = EVF_NULLABLE;
  return n;
}

// A null reference (not a nullable) of a type that is not string.
static bool is_ref_null(const EvalValue &v) { return v.kind == EV_NULL && !(v.flags & EVF_NULLABLE) && v.obj && !v.type; }

// The methods C# calls for the binary operators, by operator.
static const char *const OPERATOR_NAMES[] = {
    "op_Addition",   "op_Subtraction", "op_Multiply",    "op_Division",         "op_Modulus",
    "op_LeftShift",  "op_RightShift",  "op_UnsignedRightShift", "op_BitwiseAnd", "op_BitwiseOr",
    "op_ExclusiveOr", "op_Equality",   "op_Inequality",  "op_LessThan",         "op_GreaterThan",
    "op_LessThanOrEqual", "op_GreaterThanOrEqual"};

EvalValue ev_binary(EvalCtx *ctx, EvOp op, const EvalValue &left, const EvalValue &right) {
  // Errors pass through before anything else is tried, the left one first. left and right are kept
  // beside their scalar forms a and b because concat and the user operators need the originals.
  if (left.kind == EV_ERR) return left;
  if (right.kind == EV_ERR) return right;
  if (left.kind == EV_SKIP || right.kind == EV_SKIP) return ev_skip();
  EvalValue a = to_scalar(ctx, left);
  if (a.kind == EV_ERR) return a;
  EvalValue b = to_scalar(ctx, right);
  if (b.kind == EV_ERR) return b;
  if (a.kind == EV_TYPE || b.kind == EV_TYPE) return ev_type_misuse(ctx, a.kind == EV_TYPE ? a : b);
  // The result is constant only if both operands are.
  uint32_t konst = a.flags & b.flags & EVF_CONST;

  // Strings: + concatenates anything, == and != compare the texts.
  if (op == OP_ADD && (is_string_like(a) || is_string_like(b))) return concat(ctx, a, b, left, right);
  if (is_string_like(a) && is_string_like(b)) {
    if (op == OP_EQ || op == OP_NE) return string_equality(ctx, op, a, b);
    if (is_compare(op)) return cannot_apply(ctx, op, a, b);
    return ev_err(ctx, "operator needs numeric operands");
  }
  // Here one side is a string and the other a null without the string type, such as a bare null
  // literal.
  if ((is_string_like(a) && b.kind == EV_NULL) || (is_string_like(b) && a.kind == EV_NULL)) {
    if (op == OP_EQ || op == OP_NE) return string_equality(ctx, op, a, b);
    return cannot_apply(ctx, op, a, b);
  }
  if (is_string_like(a) || is_string_like(b)) {
    // An object's own operator with a string (StringValues == "x").
    const EvalValue operands[2] = {a.kind == EV_OBJ ? left : a, b.kind == EV_OBJ ? right : b};
    EvalValue user{};
    // OPERATOR_NAMES ends before && and ||, so the test against OP_ANDAND must come before the
    // table is indexed.
    if ((a.kind == EV_OBJ || b.kind == EV_OBJ) && op < OP_ANDAND &&
        ev_user_operator(ctx, OPERATOR_NAMES[op], operands, 2, &user))
      return user;
    if (is_compare(op)) {
      const EvalValue &other = is_string_like(a) ? b : a;
      if (other.kind == EV_OBJ) return ev_err(ctx, "cannot compare objects");
      return ev_err(ctx, "incompatible operands");
    }
    return ev_err(ctx, "operator needs numeric operands");
  }

  // Objects: their own operators, else reference equality between related classes, and null.
  if (a.kind == EV_OBJ || b.kind == EV_OBJ) {
    const EvalValue operands[2] = {a.kind == EV_OBJ ? left : a, b.kind == EV_OBJ ? right : b};
    EvalValue user{};
    if (op < OP_ANDAND && ev_user_operator(ctx, OPERATOR_NAMES[op], operands, 2, &user)) return user;
    if (op == OP_EQ || op == OP_NE) {
      // An object that was read is not null, so == is false and != is true without comparing
      // anything.
      if (a.kind == EV_NULL || b.kind == EV_NULL) return ev_bool(op == OP_NE);
      // Objects of unrelated classes do not count as unequal; they fall through to the error, as
      // C# refuses to compile such a comparison.
      if (a.kind == EV_OBJ && b.kind == EV_OBJ && comparable_references(a.obj, b.obj)) {
        int same = same_object(a.obj, b.obj);
        return ev_bool(op == OP_EQ ? same : !same);
      }
    }
    if (is_compare(op)) return ev_err(ctx, "cannot compare objects");
    return ev_err(ctx, "operator needs numeric operands");
  }

  // Null: with null, with a nullable or a number (lifted), or a reference.
  if (a.kind == EV_NULL || b.kind == EV_NULL) {
    // A reference null can only be tested for equality with another null; beside a number or a
    // bool it is an error, not a lifted null.
    if (is_ref_null(a) || is_ref_null(b)) {
      const EvalValue &other = is_ref_null(a) ? b : a;
      if ((op == OP_EQ || op == OP_NE) && other.kind == EV_NULL) return ev_bool(op == OP_EQ);
      return cannot_apply(ctx, op, a, b);
    }
    const EvalValue &other = a.kind == EV_NULL ? b : a;
    // Numbers, bools and enums have nullable forms, so only these may meet a null here.
    if (other.kind != EV_NULL && !is_number(other) && other.kind != EV_BOOL && !other.cls.module)
      return cannot_apply(ctx, op, a, b);
    return lifted_null(ctx, op, a, b);
  }
  uint32_t nullable = (a.flags | b.flags) & EVF_NULLABLE;

  EvalValue r;
  if (a.kind == EV_BOOL || b.kind == EV_BOOL) {
    // C# has no conversion between bool and the numbers, so true == 1 is an error.
    if (a.kind != EV_BOOL || b.kind != EV_BOOL) return cannot_apply(ctx, op, a, b);
    switch (op) {
      case OP_EQ: r = ev_bool(a.ival == b.ival); break;
      case OP_NE: r = ev_bool(a.ival != b.ival); break;
      case OP_AND: r = ev_bool(a.ival & b.ival); break;
      case OP_OR: r = ev_bool(a.ival | b.ival); break;
      case OP_XOR: r = ev_bool(a.ival ^ b.ival); break;
      default: return cannot_apply(ctx, op, a, b);
    }
  } else if (a.cls.module || b.cls.module) {
    r = enum_op(ctx, op, a, b);
  } else if (is_shift(op)) {
    // A shift resolves its left operand alone: byte << 1 is computed as int, and a long stays
    // long. The count only has to convert to int, so a long count is refused.
    Operand left_op = operand_of(a), count = operand_of(b);
    int amb = 0;
    Nt t = resolve(&left_op, 1, INTEGRAL, &amb);
    if (t == NT_NONE || !converts(count, IN)) return cannot_apply(ctx, op, a, b);
    r = compute(ctx, op, t, ev_convert(ctx, a, NUM[t].type), ev_convert(ctx, b, ELEMENT_TYPE_I4));
  } else {
    Operand ops[2] = {operand_of(a), operand_of(b)};
    // converts indexes NUM by the operand's type, so unknown types have to be sorted out before
    // resolve.
    if (ops[0].nt == NT_NONE || ops[1].nt == NT_NONE) return cannot_apply(ctx, op, a, b);
    int amb = 0;
    Nt t = is_bitwise(op) ? resolve(ops, 2, INTEGRAL, &amb) : resolve(ops, 2, ARITH, &amb);
    if (t == NT_NONE) return amb ? ambiguous(ctx, op, a, b) : cannot_apply(ctx, op, a, b);
    EvalValue x = ev_convert(ctx, a, NUM[t].type);
    if (x.kind == EV_ERR || x.kind == EV_SKIP) return x;
    EvalValue y = ev_convert(ctx, b, NUM[t].type);
    if (y.kind == EV_ERR || y.kind == EV_SKIP) return y;
    r = compute(ctx, op, t, x, y);
  }
  if (r.kind == EV_ERR || r.kind == EV_SKIP) return r;
  // Keeping the constant flag lets later conversions use the value: 100 + 100 is a constant int
  // 200, which still converts to byte.
  r.flags |= konst;
  // Comparing nullables gives a plain bool, while arithmetic and bool & bool keep the nullable
  // mark of either operand.
  if (r.kind != EV_BOOL || !is_compare(op)) r.flags |= nullable;
  return r;
}

EvalValue ev_unary(EvalCtx *ctx, char op, const EvalValue &v) {
  if (v.kind == EV_ERR || v.kind == EV_SKIP) return v;
  EvalValue a = to_scalar(ctx, v);
  if (a.kind == EV_ERR) return a;
  if (a.kind == EV_TYPE) return ev_type_misuse(ctx, a);
  const char text[2] = {op, 0};
  if (a.kind == EV_OBJ) {
    // Any operator other than -, + and ! is taken as ~.
    const char *name = op == '-' ? "op_UnaryNegation" : op == '+' ? "op_UnaryPlus" : op == '!' ? "op_LogicalNot" : "op_OnesComplement";
    EvalValue user{};
    const EvalValue operand = v.kind == EV_OBJ ? v : a;  // the reference, which the call passes
    if (ev_user_operator(ctx, name, &operand, 1, &user)) return user;
  }
  if (op == '!') {
    if (a.kind == EV_BOOL) {
      EvalValue r = ev_bool(!a.ival);
      // The flags are copied whole, so a constant or nullable bool stays one.
      r.flags = a.flags;
      return r;
    }
    if (a.kind == EV_NULL && (a.flags & EVF_NULLABLE) && a.type == ELEMENT_TYPE_BOOLEAN) return a;
    return ev_cannot_apply_unary(ctx, "!", a);
  }
  // Lifted: null stays null (a ?. chain that met null has no type of its own).
  if (a.kind == EV_NULL && (a.flags & EVF_NULLABLE) && (a.type || !a.obj)) return a;
  if (a.cls.module) {
    // Of the operators that get this far, enums allow only ~, and the result keeps the enum type.
    if (op != '~') return ev_cannot_apply_unary(ctx, text, a);
    EvalValue r = ev_int(a.type, ~a.ival);
    r.cls = a.cls;
    r.flags = a.flags;
    return r;
  }
  if (!is_number(a)) {
    if (op == '-') return ev_err(ctx, "bad operand for -");
    return ev_cannot_apply_unary(ctx, text, a);
  }
  Operand o = operand_of(a);
  if (op == '-' && o.nt == UL) {
    // -9223372036854775808 is long.MinValue, the one ulong literal C# negates.
    if ((a.flags & EVF_BARE) && uint64_t(a.ival) == (uint64_t(1) << 63)) {
      EvalValue r = ev_int(ELEMENT_TYPE_I8, INT64_MIN);
      r.flags = EVF_CONST;
      return r;
    }
    return ev_cannot_apply_unary(ctx, "-", a);
  }
  // 2147483648 does not fit int, so the literal is a uint and would normally be negated as a long.
  // This case makes -2147483648 an int, as C# does.
  if (op == '-' && o.nt == UI && (a.flags & EVF_BARE) && a.ival == 2147483648LL) {
    EvalValue r = ev_int(ELEMENT_TYPE_I4, INT32_MIN);
    r.flags = EVF_CONST;
    return r;
  }
  int amb = 0;
  // The operand is promoted even when the value does not change: +'A' is the int 65, ~ on a byte
  // works in int, and - on a uint gives a long.
  Nt t = op == '-' ? resolve(&o, 1, NEGATE, &amb) : op == '~' ? resolve(&o, 1, INTEGRAL, &amb) : resolve(&o, 1, ARITH, &amb);
  if (t == NT_NONE) return ev_cannot_apply_unary(ctx, text, a);
  EvalValue x = ev_convert(ctx, a, NUM[t].type);
  if (x.kind == EV_ERR || x.kind == EV_SKIP) return x;
  EvalValue r;
  if (op == '+') {
    r = x;
  } else if (op == '~') {
    r = ev_int(NUM[t].type, ~x.ival);
  } else if (t == DE) {
    Dec d = x.dec;
    // The sign is stored apart from the magnitude, so flipping it cannot overflow.
    d.neg = !d.neg;
    r = ev_dec(d);
  } else if (t == FL || t == DO) {
    // Negation, not 0 - x, so that 0.0 becomes -0.0.
    r = ev_dbl(NUM[t].type, -x.dval);
  } else {
    // Widened to 128 bits first, since -long.MinValue does not exist in 64. For int,
    // -(-2147483648) is 2147483648, which does not fit.
    if (op == '-' && ctx->checked_ops && !ev_fits_integral(t, -__int128(x.ival))) return overflow(ctx);
    // Unchecked, the minimum wraps back to itself; subtracting as unsigned keeps that defined.
    r = ev_int(NUM[t].type, int64_t(0 - uint64_t(x.ival)));
  }
  // EVF_BARE is dropped: the result of an operator is no longer a bare literal.
  r.flags = a.flags & (EVF_CONST | EVF_NULLABLE);
  return r;
}

// char counts as numeric here, bool and string do not.
int ev_is_numeric_type(uint32_t type) { return nt_of(type) != NT_NONE; }

// The common type of the two branches of ?:, or 0 when one does not convert.
uint32_t ev_common_type(const EvalValue &a, const EvalValue &b) {
  // Enums and nulls are refused too, which is why lifted_null passes its operands through
  // with_type first.
  if (!is_number(a) || !is_number(b)) return 0;
  Operand oa = operand_of(a), ob = operand_of(b);
  if (converts(oa, ob.nt)) return NUM[ob.nt].type;
  if (converts(ob, oa.nt)) return NUM[oa.nt].type;
  return 0;
}
