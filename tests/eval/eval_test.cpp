// The evaluator on literals alone: no target runs, no frame is captured, so
// every name is unknown and only the grammar and the operators are at work.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "eval/eval.h"
#include "inspect/inspect.h"

namespace {

// What one evaluation leaves behind, held apart from the evaluator's buffer so that a test can
// still look at it after that buffer has been freed.
struct Outcome {
  // The tables expect exactly 0 for success and -1 for failure, not just any negative number.
  int rc;
  // On success the value as print shows it, on failure the bare message. There is no "error: "
  // prefix here, so only rc tells the two apart.
  std::string text;
  // Stays at the starting value of evaluate() if eval_expr does not write it.
  int truth;
};

// Runs one expression through eval_expr with a fresh buffer, so no text carries over from one case
// to the next.
Outcome evaluate(const std::string &expr) {
  Buf out;
  buf_init(&out);
  // Neither 0 nor 1, the two values the truth tests expect, so a call that forgot to set the truth
  // would be noticed instead of passing by luck.
  int truth = -7;
  int rc = eval_expr(expr.c_str(), 0, &out, &truth);
  // The explicit length keeps a zero byte inside the text from cutting it short. The copy has to
  // be made before buf_free below.
  Outcome o{rc, std::string(out.data, out.len), truth};
  buf_free(&out);
  return o;
}

// One row of a table. The pointers are borrowed: a row made from a std::string's c_str() is valid
// only while that string lives and stays unchanged.
struct Case {
  const char *expr;
  const char *shown;  // the value's text, or the message when ok is false
  // Selects the return code that check_table demands: 0 when true, -1 when false.
  bool ok;
};

// Checks the code and the text of each row. The checks are EXPECT, not ASSERT, so a wrong row does
// not hide the ones after it, and the expression is printed because a row has no name of its own.
// The text must match in full, so rewording a message in the evaluator means changing the rows
// that quote it.
void check_table(const Case *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    Outcome o = evaluate(cases[i].expr);
    EXPECT_EQ(o.rc, cases[i].ok ? 0 : -1) << "expression: " << cases[i].expr;
    EXPECT_EQ(o.text, cases[i].shown) << "expression: " << cases[i].expr;
  }
}

// Fits only rows whose first unknown name is exactly x, since the message quotes the name.
const char *const NOT_FOUND_X = "The name 'x' does not exist in the current context";

// Types cannot be read off a shown value, so many rows add 1 and let the wrap reveal them.
// 4294967295 does not fit int but fits uint, so adding 1 gives 0; with the suffix L it is a long
// and gives 4294967296. In the same way -2147483648 - 1 gives 2147483647, which proves the literal
// is an int. A suffix or digit separator that does not fit is left unread and reported as trailing
// input: 10ULL is taken as 10UL followed by a stray L.
TEST(EvalGrammar, LiteralsAndSuffixes) {
  static const Case cases[] = {
      {"7", "7", true},
      {"1.5", "1.5", true},
      {"1.0", "1", true},
      {"007", "7", true},
      {"0x1F", "31", true},
      {"0X1f", "31", true},
      {"0x1FL", "31", true},
      {"0b1010", "10", true},
      {"0B_1010_0001", "161", true},
      {"1_000_000", "1000000", true},
      {"0xFF_FF", "65535", true},
      {"1_", "unexpected trailing input", false},
      {"0x", "Invalid number", false},
      // The type of an integer literal is the first of int, uint, long,
      // ulong that holds it (narrowed by the suffix).
      {"2147483647 + 1", "-2147483648", true},
      {"2147483648 + 1", "2147483649", true},
      {"4294967295 + 1", "0", true},
      {"0xFFFFFFFF + 1", "0", true},
      {"4294967295L + 1", "4294967296", true},
      {"0xFFFFFFFFu + 1", "0", true},
      {"9223372036854775807 + 1", "-9223372036854775808", true},
      {"9223372036854775808 + 1", "9223372036854775809", true},
      {"0xFFFFFFFFFFFFFFFF", "18446744073709551615", true},
      {"18446744073709551615UL + 1", "0", true},
      {"99999999999999999999", "Integral constant is too large", false},
      {"0x1_0000_0000_0000_0000", "Integral constant is too large", false},
      {"10L / 4", "2", true},
      {"10u / 4", "2", true},
      {"10UL / 4", "2", true},
      {"10lu / 4", "2", true},
      {"10l", "10", true},
      {"10ULL", "unexpected trailing input", false},
      // Real suffixes and forms.
      {"10f / 4", "2.5", true},
      {"10d / 4", "2.5", true},
      {"10m / 4", "2.5", true},
      {"10M / 4", "2.5", true},
      {"10. / 4", "unexpected trailing input", false},
      {"1e3 / 16", "62.5", true},
      {"1E3", "1000", true},
      {"2.5e-1", "0.25", true},
      {"0.1f", "0.1", true},
      {"0.1f + 0.2f", "0.3", true},
      {"(double)0.1f", "0.10000000149011612", true},
      {"16777217f", "16777216", true},
      {"1e400", "Floating-point constant is outside the range of type 'double'", false},
      {"1e39f", "Floating-point constant is outside the range of type 'float'", false},
      {"250.75m", "250.75", true},
      {"1.50m", "1.50", true},
      {"1e-3m", "0.001", true},
      {"79228162514264337593543950336m", "Floating-point constant is outside the range of type 'decimal'", false},
      {"true", "true", true},
      {"false", "false", true},
      {"null", "null", true},
      {"1.0/0", "Infinity", true},
      {"-1.0/0", "-Infinity", true},
      {"0.0/0", "NaN", true},
      {"-0.0", "-0", true},
      {"1e308 * 10", "Infinity", true},
      // -2147483648 and -9223372036854775808 are the smallest int and long.
      {"-2147483648", "-2147483648", true},
      {"-2147483648 - 1", "2147483647", true},
      {"-9223372036854775808", "-9223372036854775808", true},
      {"-(2147483648)", "-2147483648", true},
  };
  check_table(cases, std::size(cases));
}

// Each backslash is doubled for C++, so the evaluator sees "\\t" as the two characters of its own
// escape. Lengths count UTF-16 units, not bytes: the é in the source is two bytes but one unit,
// giving 4 for its word, while U+1F600 is a surrogate pair and gives 2. That is also why U+1F600
// is refused as a char literal. A zero character is shown as an escape, so the expected C string
// can still hold the whole text.
TEST(EvalGrammar, StringAndCharLiterals) {
  static const Case cases[] = {
      {"\"a\" + 1", "\"a1\"", true},
      // Control characters in a shown string are escaped.
      {"\"a\\tb\"", "\"a\\tb\"", true},
      {"\"a\\nb\\r\"", "\"a\\nb\\r\"", true},
      {"\"\\a\\b\\f\\v\"", "\"\\u0007\\u0008\\u000c\\u000b\"", true},
      {"\"\\u0041\\x42\\x043\\U0001F600\"", "\"ABC\xF0\x9F\x98\x80\"", true},
      {"\"\\U0001F600\".Length", "2", true},
      {"\"a\\qb\"", "Unrecognized escape sequence", false},
      {"\"\\u12\"", "Unrecognized escape sequence", false},
      {"\"say \\\"hi\\\" \\\\\"", "\"say \\\"hi\\\" \\\\\"", true},
      {"\"caf\xc3\xa9\"", "\"caf\xc3\xa9\"", true},
      {"\"caf\xc3\xa9\".Length", "4", true},
      {"\"\"", "\"\"", true},
      // U+0000 is a character like any other.
      {"\"a\\0b\"", "\"a\\0b\"", true},
      {"\"a\\0b\".Length", "3", true},
      {"\"ab\\0\" == \"ab\"", "false", true},
      {"\"abc\"[1]", "'b'", true},
      {"\"abc\"[3]", "index out of range", false},
      {"\"abc\"[1L]", "index must be an integer", false},
      {"@\"C:\\dir\\\"\"\"", "\"C:\\\\dir\\\\\\\"\"", true},
      {"@\"a\"\"b\".Length", "3", true},
      {"@\"abc", "unterminated string", false},
      {"\"abc", "unterminated string", false},
      {"\"abc\\\"", "unterminated string", false},
      {"'a'", "'a'", true},
      {"'a' + 1", "98", true},
      {"(char)('a' + 1)", "'b'", true},
      {"'\\n'", "'\\n'", true},
      {"'\\''", "'\\''", true},
      {"'\\\\'", "'\\\\'", true},
      {"'\\u0041'", "'A'", true},
      {"'\xc3\xa9'", "'\xc3\xa9'", true},
      {"'\\q'", "Unrecognized escape sequence", false},
      {"'ab'", "bad char literal", false},
      {"''", "bad char literal", false},
      {"'a", "bad char literal", false},
      {"'", "bad char literal", false},
      {"'\xF0\x9F\x98\x80'", "bad char literal", false},
  };
  check_table(cases, std::size(cases));
}

// Operands are chosen so that a wrong grouping changes the result. In 1 | 2 ^ 3 & 4 the steps are
// 3 & 4 = 0, 2 ^ 0 = 2, 1 | 2 = 3. Shift counts are masked by the width of the left operand: 33
// becomes 1 for an int, but stays 33 for a long. (true ? 1 : 2.5) / 2 is 0.5 only because the 1
// was converted to double; int division would give 0. The backslash in ?\? keeps two question
// marks and a quote from forming a trigraph.
TEST(EvalGrammar, PrecedenceAndAssociativity) {
  static const Case cases[] = {
      {"1 + 2 * 3", "7", true},
      {"(1 + 2) * 3", "9", true},
      {"10 - 2 - 3", "5", true},
      {"100 / 10 / 5", "2", true},
      // Relational binds tighter than equality.
      {"2 < 3 == true", "true", true},
      {"1 < 2 == 3 > 4", "false", true},
      {"1 < 2 < 3", "Operator '<' cannot be applied to operands of type 'bool' and 'int'", false},
      {"1 + 2 == 3 && 2 * 2 == 4", "true", true},
      {"false || false && true", "false", true},
      {"true || false && false", "true", true},
      {"1 | 2 ^ 3 & 4", "3", true},
      {"1 << 2 + 1", "8", true},
      {"1 + 2 << 1", "6", true},
      {"-8 >> 1", "-4", true},
      {"-8 >>> 28", "15", true},
      {"1 << 33", "2", true},
      {"1L << 33", "8589934592", true},
      {"~0", "-1", true},
      {"~0u", "4294967295", true},
      {"!true", "false", true},
      {"!!true", "true", true},
      {"- -5", "5", true},
      {"--5", "The operand of an increment or decrement operator must be a variable, property or indexer", false},
      {"+5", "5", true},
      {"-5 * -2", "10", true},
      {"-(2 + 3)", "-5", true},
      {"true ? 1 : 2", "1", true},
      {"false ? 1 : true ? 2 : 3", "2", true},
      {"true ? 1 : 2.5", "1", true},
      {"(true ? 1 : 2.5) / 2", "0.5", true},
      {"1 < 2 ? \"y\" : \"n\"", "\"y\"", true},
      {"null ?? 5", "5", true},
      {"null ?? null ?? \"z\"", "\"z\"", true},
      {"\"a\" ?? \"b\"", "\"a\"", true},
      {"1 ?\? 2", "Operator '?\?' cannot be applied to operands of type 'int' and 'int'", false},
      {"(int?)null ?\? 2", "2", true},
      {"\t( 1 +\t2 )  ", "3", true},
      {"1  \t", "1", true},
  };
  check_table(cases, std::size(cases));
}

// Rows that are accepted stand beside their refused neighbours to mark the border: a space before
// the dot of a member access is allowed, a space after it is not. A char works as an index, so 'a'
// is position 97 and fails for its range, whereas true and 1.5 fail for their type.
TEST(EvalGrammar, SyntaxErrors) {
  // Longer than the part of a name that the message repeats.
  std::string long_name(100, 'n');
  // Only the first 95 of the 100 characters come back, so this row pins the cut as well as the
  // wording around it.
  std::string quoted = "The name '" + std::string(95, 'n') + "' does not exist in the current context";
  // Not static, because two pointers refer to the local strings above and would dangle on a second
  // run of the test.
  const Case cases[] = {
      {"", "unexpected token", false},
      {"   ", "unexpected token", false},
      {"1 2", "unexpected trailing input", false},
      {"1 + ", "unexpected token", false},
      {"*", "unexpected token", false},
      {"(1 + 2", "expected )", false},
      {"()", "unexpected token", false},
      {"\"abc\"[1", "expected ]", false},
      {"\"abc\"[true]", "index must be an integer", false},
      {"\"abc\"[1.5]", "index must be an integer", false},
      {"\"abc\"['a']", "index out of range", false},
      {"5[0]", "indexing a non-array", false},
      {"\"abc\".Length", "3", true},
      {"\"abc\" .Length", "3", true},
      {"\"abc\". Length", "unexpected trailing input", false},
      {"\"abc\".Foo", "member access on a non-object", false},
      {"5.x", "member access on a non-object", false},
      {"null.x", "member access on a non-object", false},
      {"true ? 1", "expected :", false},
      {"1 ? 2 : 3", "Cannot implicitly convert type 'int' to 'bool'", false},
      {"1 <> 2", "unexpected token", false},
      {"1 = 1", "The left-hand side of an assignment must be a variable, property or indexer", false},
      {"1 ! 2", "unexpected trailing input", false},
      {"\xc3\xa9", "unexpected token", false},
      {"-true", "bad operand for -", false},
      {"-\"x\"", "bad operand for -", false},
      {"-null", "bad operand for -", false},
      {"x", NOT_FOUND_X, false},
      {"x.y", NOT_FOUND_X, false},
      {"True", "The name 'True' does not exist in the current context", false},
      {"NULL", "The name 'NULL' does not exist in the current context", false},
      {"trueish", "The name 'trueish' does not exist in the current context", false},
      {"@a$b_1", "The name '@a$b_1' does not exist in the current context", false},
      {"$exception", "The name '$exception' does not exist in the current context", false},
      {long_name.c_str(), quoted.c_str(), false},
      {"int", "'int' is a type, which is not valid in the given context", false},
      {"1 is Nope", "The type or namespace name 'Nope' could not be found", false},
  };
  check_table(cases, std::size(cases));
}

// The first message recorded wins over those of enclosing constructs.
TEST(EvalGrammar, FirstFailureIsReported) {
  static const char *const DIVIDE = "System.DivideByZeroException: Attempted to divide by zero.";
  // Most rows hold two faults, and the one met first from the left must be reported. In (1/0 the
  // division fails before the missing bracket is noticed. The pair 1/0 + x and x + 1/0 shows that
  // it is the order that decides, not the kind of fault. 1 2 + x stops at the 2, so x is not
  // reported.
  const Case cases[] = {
      {"(1/0", DIVIDE, false},
      {"(x + 1", NOT_FOUND_X, false},
      {"\"s\"[1/0]", DIVIDE, false},
      {"\"s\"[x", NOT_FOUND_X, false},
      {"1/0 + x", DIVIDE, false},
      {"x + 1/0", NOT_FOUND_X, false},
      {"-x", NOT_FOUND_X, false},
      {"!x", NOT_FOUND_X, false},
      {"1 == x", NOT_FOUND_X, false},
      {"(\"a\" == 1) == x", "incompatible operands", false},
      {"false && x", NOT_FOUND_X, false},
      {"1 2 + x", "unexpected trailing input", false},
  };
  check_table(cases, std::size(cases));
}

// The side of && || ?: ?? that does not decide is not evaluated: what it
// would throw stays unthrown, but it must still be well formed.
TEST(EvalGrammar, ShortCircuit) {
  // The == 1 after 1/0 makes that operand a bool, so the rows test skipping and not a type error.
  // Three kinds of fault are told apart on a skipped side: a thrown exception is suppressed, while
  // a missing bracket and an unknown name still fail. The last row is the counterpart: false does
  // not decide ||, so the right side runs and throws.
  static const Case cases[] = {
      {"true || 1/0 == 1", "true", true},
      {"false && 1/0 == 1", "false", true},
      {"false && \"ab\"[5] == 'a'", "false", true},
      {"true ? 1 : 1/0", "1", true},
      {"false ? 1/0 : 2", "2", true},
      {"\"a\" ?? \"b\"[9] + \"\"", "\"a\"", true},
      {"true || 1/0 == 1 && (2 > 1", "expected )", false},
      {"false && nosuch", "The name 'nosuch' does not exist in the current context", false},
      {"false || 1/0 == 1", "System.DivideByZeroException: Attempted to divide by zero.", false},
  };
  check_table(cases, std::size(cases));
}

TEST(EvalOperators, Comparison) {
  static const Case cases[] = {
      {"1 == 1.0", "true", true},
      {"1 < 1.5", "true", true},
      {"'a' == 97", "true", true},
      {"1m == 1.00m", "true", true},
      {"0.1m + 0.2m == 0.3m", "true", true},
      {"0.1 + 0.2 == 0.3", "false", true},
      {"\"ab\" == \"a\" + \"b\"", "true", true},
      {"\"a\" != \"a\"", "false", true},
      {"null == null", "true", true},
      {"null != 5", "true", true},
      // null with a number is a lifted comparison: ordered ones are false.
      {"null > 1", "false", true},
      {"1 > null", "false", true},
      {"null == 1", "false", true},
      {"\"a\" == null", "false", true},
      {"null == \"a\"", "false", true},
      // NaN is unordered and unequal to everything, itself included.
      {"0.0/0 == 0.0/0", "false", true},
      {"0.0/0 != 0.0/0", "true", true},
      {"0.0/0 < 1", "false", true},
      {"0.0/0 >= 1", "false", true},
      {"-0.0 == 0.0", "true", true},
      {"-9223372036854775807 - 1 < 9223372036854775807", "true", true},
      {"9007199254740993 == 9007199254740992", "false", true},
      {"18446744073709551615 > 1", "true", true},
      {"4294967295u > -1", "true", true},
      {"2 >= 2", "true", true},
      {"2 <= 1", "false", true},
      {"true == false", "false", true},
      {"\"a\" == 1", "incompatible operands", false},
      {"true == \"true\"", "incompatible operands", false},
      {"true == 1", "Operator '==' cannot be applied to operands of type 'bool' and 'int'", false},
      {"false < true", "Operator '<' cannot be applied to operands of type 'bool' and 'bool'", false},
      {"\"a\" < \"b\"", "Operator '<' cannot be applied to operands of type 'string' and 'string'", false},
      {"1.5 == 1.5m", "Operator '==' cannot be applied to operands of type 'double' and 'decimal'", false},
      {"1 is null", "Cannot convert null to 'int' because it is a non-nullable value type", false},
      {"\"a\" is null", "false", true},
      {"\"a\" is not null", "true", true},
      {"null is null", "true", true},
      {"1 is int", "true", true},
      {"1 is long", "An expression of type 'int' cannot be handled by a pattern of type 'long'.", false},
      {"\"a\" is string", "true", true},
  };
  check_table(cases, std::size(cases));
}

// Integer division truncates toward zero and the remainder takes the sign of the dividend: -7 / 2
// is -3 and -7 % 2 is -1. 65536 * 65536 is 2^32, which wraps to 0 as int but is kept once one side
// is a long. Decimal results keep their scale, so 250.75m * 2 is 501.50. A float is widened before
// it is added to a double, which brings out its rounding error in 0.1f + 0.2.
TEST(EvalOperators, Arithmetic) {
  static const char *const DIVIDE = "System.DivideByZeroException: Attempted to divide by zero.";
  // Meant for the smallest int or long divided by -1: the quotient 2147483648 has no int, and the
  // same division in plain C++ is undefined, so it must be caught beforehand. The remainder fails
  // alike. Decimal overflow has a different message, spelled out in its row.
  static const char *const OVERFLOW = "System.OverflowException: Arithmetic operation resulted in an overflow.";
  const Case cases[] = {
      {"7 / 2", "3", true},
      {"-7 / 2", "-3", true},
      {"-7 % 2", "-1", true},
      {"7 % -2", "1", true},
      {"7.5 % 2", "1.5", true},
      {"-7.5 % 2", "-1.5", true},
      {"1 / 0", DIVIDE, false},
      {"1 % 0", DIVIDE, false},
      {"1m / 0", DIVIDE, false},
      {"1.0 / 0", "Infinity", true},
      {"1 / 0.0", "Infinity", true},
      {"1.0 % 0", "NaN", true},
      // int wraps at 32 bits, long at 64, uint and ulong stay unsigned.
      {"2147483647 + 1", "-2147483648", true},
      {"65536 * 65536", "0", true},
      {"65536L * 65536", "4294967296", true},
      {"9223372036854775807 + 1", "-9223372036854775808", true},
      {"0u - 1", "4294967295", true},
      {"0ul - 1", "18446744073709551615", true},
      {"18446744073709551615 / 2", "9223372036854775807", true},
      {"(-2147483647 - 1) / -1", OVERFLOW, false},
      {"(-2147483647 - 1) % -1", OVERFLOW, false},
      {"(-9223372036854775807 - 1) / -1", OVERFLOW, false},
      // A uint with a non-negative int constant stays uint; with a negative
      // one both become long.
      {"4294967295u + 1", "0", true},
      {"4294967295u + -1", "4294967294", true},
      {"1u - 2", "4294967295", true},
      {"0ul + -1", "Operator '+' is ambiguous on operands of type 'ulong' and 'int'", false},
      // '%' in the operator is text, not a format directive.
      {"0ul % -1", "Operator '%' is ambiguous on operands of type 'ulong' and 'int'", false},
      {"true % true", "Operator '%' cannot be applied to operands of type 'bool' and 'bool'", false},
      {"(byte)200 + (byte)100", "300", true},
      {"(short)-1 * (sbyte)3", "-3", true},
      {"(ushort)65535 + 1", "65536", true},
      {"'a' + 'b'", "195", true},
      {"1 + 0.5", "1.5", true},
      {"0.1 + 0.2", "0.30000000000000004", true},
      {"0.1f + 0.2", "0.30000000149011613", true},
      {"1f / 3", "0.33333334", true},
      {"1 / 3.0", "0.3333333333333333", true},
      {"1m / 3", "0.3333333333333333333333333333", true},
      {"2m / 3", "0.6666666666666666666666666667", true},
      {"250.75m * 2", "501.50", true},
      {"1.5m + 1.25m", "2.75", true},
      {"79228162514264337593543950335m + 1", "System.OverflowException: Value was either too large or too small for a Decimal.", false},
      {"1m + 1.5", "Operator '+' cannot be applied to operands of type 'decimal' and 'double'", false},
      {"true + true", "Operator '+' cannot be applied to operands of type 'bool' and 'bool'", false},
      {"true + 1", "Operator '+' cannot be applied to operands of type 'bool' and 'int'", false},
      {"1 / false", "Operator '/' cannot be applied to operands of type 'int' and 'bool'", false},
      {"1.5 << 1", "Operator '<<' cannot be applied to operands of type 'double' and 'int'", false},
      {"-18446744073709551615", "Operator '-' cannot be applied to operand of type 'ulong'", false},
      {"~1.5", "Operator '~' cannot be applied to operand of type 'double'", false},
      {"!0", "Operator '!' cannot be applied to operand of type 'int'", false},
      {"true & false | true ^ true", "false", true},
      // Lifted: null in arithmetic gives null.
      {"null + 1", "null", true},
      {"1 * null", "null", true},
      {"\"x\" - 1", "operator needs numeric operands", false},
      {"\"x\" * \"y\"", "operator needs numeric operands", false},
  };
  check_table(cases, std::size(cases));
}

// Integer casts keep the low bits: (byte)300 is 300 - 256 = 44 and (sbyte)200 is 200 - 256 = -56.
// Casts from double saturate instead, so 1e10 gives the largest int, -1.0 gives 0 as ulong, and
// NaN gives 0. Casts from decimal throw when out of range. A cast binds tighter than division, so
// (double)1 / 4 divides a double and gives 0.25.
TEST(EvalOperators, Casts) {
  static const Case cases[] = {
      {"(int)3.99", "3", true},
      {"(int)-3.99", "-3", true},
      {"(int)1e10", "2147483647", true},
      {"(int)(0.0/0)", "0", true},
      {"(uint)-1", "4294967295", true},
      {"(byte)300", "44", true},
      {"(sbyte)200", "-56", true},
      {"(long)1.5e19", "9223372036854775807", true},
      {"(ulong)-1.0", "0", true},
      {"(double)1 / 4", "0.25", true},
      {"(float)0.1", "0.1", true},
      {"(char)65", "'A'", true},
      {"(int)'A'", "65", true},
      {"(decimal)0.1", "0.1", true},
      {"(decimal)0.1f", "0.1", true},
      {"(int)2.9m", "2", true},
      {"(int)1e10m", "System.OverflowException: Value was either too large or too small for an Int32.", false},
      {"(double)0.1m", "0.1", true},
      {"(int?)null", "null", true},
      {"(string)null", "null", true},
      {"(string)\"a\"", "\"a\"", true},
      {"(object)1", "1", true},
      {"(int)\"a\"", "Cannot convert type 'string' to 'int'", false},
      {"(bool)1", "Cannot convert type 'int' to 'bool'", false},
      {"(string)1", "Cannot convert type 'int' to 'string'", false},
      {"\"a\" as string", "\"a\"", true},
      {"1 as int", "The as operator must be used with a reference type or nullable type ('int' is a non-nullable value type)", false},
  };
  check_table(cases, std::size(cases));
}

// Joined text differs from the text of a value shown alone: true becomes True, a char loses its
// quotes and null adds nothing. Grouping from the left decides when numbers turn into text: "a" +
// "b" + 1 + 2 ends in 12, while 1 + 2 + "ab" adds first and starts with 3.
TEST(EvalOperators, Concatenation) {
  static const Case cases[] = {
      {"\"n=\" + 5", "\"n=5\"", true},
      {"1 + \"x\"", "\"1x\"", true},
      {"\"n=\" + 1.5", "\"n=1.5\"", true},
      {"\"x\" + 1e20", "\"x1E+20\"", true},
      {"\"x\" + 0.1f", "\"x0.1\"", true},
      {"\"x\" + 250.75m", "\"x250.75\"", true},
      {"\"x\" + true", "\"xTrue\"", true},
      {"\"x\" + 'c'", "\"xc\"", true},
      {"\"x\" + null", "\"x\"", true},
      {"null + \"x\"", "\"x\"", true},
      {"\"x\" + 1.0/0", "\"xInfinity\"", true},
      {"\"x\" + 18446744073709551615", "\"x18446744073709551615\"", true},
      {"\"a\" + \"b\" + 1 + 2", "\"ab12\"", true},
      {"1 + 2 + \"ab\"", "\"3ab\"", true},
      {"\"\" + 'a'", "\"a\"", true},
      {"\"a\\0\" + \"b\"", "\"a\\0b\"", true},
  };
  check_table(cases, std::size(cases));
}

// Zero of each numeric type tried here is false, negative zero included, as are null and false.
// NaN and the empty string count as true.
TEST(EvalLogic, Truth) {
  // A row type of its own, because these cases check the truth value and not the shown text.
  static const struct {
    const char *expr;
    int truth;
  } cases[] = {
      {"0", 0},       {"0.0", 0},    {"-0.0", 0},    {"2", 1},          {"-1", 1},
      {"0.0/0", 1},   {"\"\"", 1},   {"\"x\"", 1},   {"null", 0},       {"false", 0},
      {"true", 1},    {"1 == 1", 1}, {"0m", 0},      {"0.5m", 1},       {"true && false", 0},
      {"false || true", 1},
  };
  for (const auto &c : cases) {
    Outcome o = evaluate(c.expr);
    EXPECT_EQ(o.rc, 0) << c.expr;
    EXPECT_EQ(o.truth, c.truth) << c.expr;
  }
  // A failed evaluation has the truth value 0.
  Outcome failed = evaluate("1/0 == 1");
  EXPECT_EQ(failed.rc, -1);
  // evaluate() starts from -7, so a 0 here proves that eval_expr writes the truth even when it
  // fails.
  EXPECT_EQ(failed.truth, 0);
  EXPECT_EQ(failed.text, "System.DivideByZeroException: Attempted to divide by zero.");
}

// Having a truth value is not enough for these operators: 2 counts as true in a condition, yet 1
// && 2 is refused. In true || 0 the left side already decides, but the type of the literal on the
// right is still checked.
TEST(EvalLogic, LogicalOperatorsNeedBooleans) {
  static const Case cases[] = {
      {"true && true", "true", true},
      {"true && false", "false", true},
      {"1 && 2", "Operator '&&' cannot be applied to operands of type 'int' and 'int'", false},
      {"0 || 0.0", "Operator '||' cannot be applied to operands of type 'int' and 'double'", false},
      {"true || 0", "Operator '||' cannot be applied to operands of type 'bool' and 'int'", false},
      {"null && true", "Operator '&&' cannot be applied to operands of type '<null>' and 'bool'", false},
  };
  check_table(cases, std::size(cases));
}

// Conditions run on a thread with a small stack: deep nesting must fail
// cleanly rather than exhaust it.
TEST(EvalLimits, NestingDepth) {
  // Wraps a 1 in the given number of levels, all openings first: two levels of brackets give
  // ((1)). An empty close suits prefix operators.
  auto nested = [](int levels, const char *open, const char *close) {
    std::string s;
    for (int i = 0; i < levels; i++) s += open;
    s += "1";
    for (int i = 0; i < levels; i++) s += close;
    return s;
  };
  // The shallow inputs need EV_MAX_DEPTH to stay above 150; a lower limit would break their rows.
  const std::string shallow_parens = nested(150, "(", ")");
  const std::string deep_parens = nested(100000, "(", ")");
  // !1 is a type error in itself, so the expected message appears only if the depth is checked on
  // the way in, before the innermost operand is judged.
  const std::string deep_not = nested(100000, "!", "");
  // The space matters: two minus signs in a row are read as a decrement and would fail with
  // another message.
  const std::string deep_minus = nested(100000, "- ", "");
  const std::string shallow_minus = nested(150, "- ", "");
  // The innermost "s"[1] is out of range, so here too the limit has to strike before anything is
  // indexed.
  const std::string deep_index = nested(100000, "\"s\"[", "]");
  // Patterns nest through not, parentheses and property patterns.
  const std::string deep_not_pattern = "1 is " + nested(100000, "not ", "");
  const std::string deep_paren_pattern = "1 is " + nested(100000, "(", ")");
  // Matching against null shows that the limit applies while the pattern is read, even though null
  // could not satisfy a property pattern.
  const std::string deep_property_pattern = "null is " + nested(100000, "{ Length: ", " }");
  // 150 is even, so the negations cancel out and 1 is 1 remains true. An odd count would make it
  // false.
  const std::string shallow_not_pattern = "1 is " + nested(150, "not ", "");
  // Not static, since the rows point into the strings built above.
  const Case cases[] = {
      {shallow_not_pattern.c_str(), "true", true},
      {deep_not_pattern.c_str(), "expression nested too deeply", false},
      {deep_paren_pattern.c_str(), "expression nested too deeply", false},
      {deep_property_pattern.c_str(), "expression nested too deeply", false},
      {shallow_parens.c_str(), "1", true},
      {shallow_minus.c_str(), "1", true},
      {deep_parens.c_str(), "expression nested too deeply", false},
      {deep_not.c_str(), "expression nested too deeply", false},
      {deep_minus.c_str(), "expression nested too deeply", false},
      {deep_index.c_str(), "expression nested too deeply", false},
  };
  check_table(cases, std::size(cases));
}

// The deepest nesting accepted fits a thread stack far smaller than the
// runtime's callback thread has.
TEST(EvalLimits, DeepestNestingOnSmallStack) {
  // Carries the expression into the thread and the outcome back. It lives on this function's
  // stack, so the thread must be joined before the function returns.
  struct Job {
    std::string expr;
    Outcome result;
  } job;
  // Brackets are counted to close them again, minus signs to know the sign of the result.
  int minus = 0, parens = 0;
  // Adds EV_MAX_DEPTH - 1 levels, the most that is accepted. With a limit of 5 the loop runs four
  // times and the finished text is (- (- 7)).
  for (int i = 0; i + 1 < EV_MAX_DEPTH; i++) {
    // Alternating the two forms sends the recursion through both brackets and unary operators, and
    // no two minus signs end up side by side.
    job.expr += i % 2 ? "- " : "(";
    (i % 2 ? minus : parens)++;
  }
  // Minus is a prefix and needs no closing, so the brackets can all be closed together at the end.
  job.expr += "7" + std::string(parens, ')');
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Sets 1 MiB explicitly; with the default size the test would say nothing about small stacks.
  pthread_attr_setstacksize(&attr, 1024 * 1024);
  pthread_t thread;
  // It captures nothing, so it converts to the plain function pointer that pthread_create takes.
  // It makes no checks itself; they follow on the main thread.
  auto body = [](void *arg) -> void * {
    auto *j = static_cast<Job *>(arg);
    j->result = evaluate(j->expr);
    return nullptr;
  };
  // ASSERT rather than EXPECT: without a started thread the handle is unset and must not be
  // joined.
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  // Only after the join may job.result be read, as the thread writes it until then.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.result.rc, 0) << job.result.text;
  // An odd number of minus signs leaves the 7 negative. The count follows EV_MAX_DEPTH, so the
  // test survives a change of the limit.
  EXPECT_EQ(job.result.text, minus % 2 ? "-7" : "7");
  // One level more is refused.
  EXPECT_EQ(evaluate("(" + job.expr + ")").text, "expression nested too deeply");
}

TEST(EvalEntries, NoFrameSelected) {
  // The answers below hold only while no frame is captured, so a leftover frame ends the test
  // here.
  ASSERT_EQ(g_nframes, 0);
  // tv_print asks for a frame even when the expression needs none; eval_expr evaluates such
  // literals without one.
  EXPECT_STREQ(tv_print("1 + 1", 0), "error: no active frame");
  // Unlike tv_print, it gives an empty string and no message.
  EXPECT_STREQ(tv_tree("x", 0), "");
}

TEST(EvalEntries, TreeOfNonDebuggeeValueAppendsNothing) {
  // Covers values that evaluate but have no tree (number, string, null) as well as expressions
  // that fail (unknown name, empty text). All end in the same -1.
  for (const char *expr : {"1 + 2", "nosuchname", "\"text\"", "null", ""}) {
    Buf out;
    buf_init(&out);
    // Text put in beforehand shows both that nothing is appended and that the buffer is not
    // cleared.
    buf_cat(&out, "kept");
    EXPECT_EQ(eval_tree(expr, 0, &out), -1) << expr;
    EXPECT_STREQ(out.data, "kept") << expr;
    buf_free(&out);
  }
}

TEST(EvalEntries, AppendsToCallersBuffer) {
  Buf out;
  buf_init(&out);
  buf_cat(&out, "x=");
  // A null truth pointer is allowed for callers that do not want the truth value.
  EXPECT_EQ(eval_expr("\"a\" + 2", 0, &out, nullptr), 0);
  // The value follows the text already there, so a caller can write a prefix first and need not
  // join strings afterwards.
  EXPECT_STREQ(out.data, "x=\"a2\"");
  buf_free(&out);
}

}  // namespace
