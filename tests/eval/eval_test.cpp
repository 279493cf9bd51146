// The evaluator on literals alone: no target runs, no frame is captured, so
// every name is unknown and only the grammar and the operators are at work.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "eval/eval.h"
#include "inspect/inspect.h"

namespace {

struct Outcome {
  int rc;
  std::string text;
  int truth;
};

Outcome evaluate(const std::string &expr) {
  Buf out;
  buf_init(&out);
  int truth = -7;
  int rc = eval_expr(expr.c_str(), &out, &truth);
  Outcome o{rc, std::string(out.data, out.len), truth};
  buf_free(&out);
  return o;
}

struct Case {
  const char *expr;
  const char *shown;  // the value's text, or the message when ok is false
  bool ok;
};

void check_table(const Case *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    Outcome o = evaluate(cases[i].expr);
    EXPECT_EQ(o.rc, cases[i].ok ? 0 : -1) << "expression: " << cases[i].expr;
    EXPECT_EQ(o.text, cases[i].shown) << "expression: " << cases[i].expr;
  }
}

const char *const NOT_FOUND_X = "The name 'x' does not exist in the current context";

TEST(EvalGrammar, LiteralsAndSuffixes) {
  static const Case cases[] = {
      {"7", "7", true},
      {"1.5", "1.5", true},
      {"1.0", "1", true},
      {"007", "7", true},
      {"0x1F", "31", true},
      {"0X1f", "31", true},
      {"0x1FL", "unexpected trailing input", false},
      {"0xFFFFFFFFFFFFFFFF", "9223372036854775807", true},
      {"99999999999999999999", "9223372036854775807", true},
      {"9223372036854775807", "9223372036854775807", true},
      // Integer suffixes change nothing: integer division stays integral.
      {"10L / 4", "2", true},
      {"10u / 4", "2", true},
      {"10U / 4", "2", true},
      // Real suffixes and forms make the literal a double.
      {"10f / 4", "2.5", true},
      {"10d / 4", "2.5", true},
      {"10m / 4", "2.5", true},
      {"10D / 4", "2.5", true},
      {"10F / 4", "2.5", true},
      {"10. / 4", "2.5", true},
      {"1e3 / 16", "62.5", true},
      {"1E3", "1e+03", true},
      {"2.5e-1", "0.25", true},
      {"10UL", "unexpected trailing input", false},
      {"10l", "unexpected trailing input", false},
      {"10M", "unexpected trailing input", false},
      {"true", "true", true},
      {"false", "false", true},
      {"null", "null", true},
      {"1.0/0", "Infinity", true},
      {"-1.0/0", "-Infinity", true},
      {"0.0/0", "NaN", true},
      {"-0.0", "-0", true},
      {"1e308 * 10", "Infinity", true},
  };
  check_table(cases, std::size(cases));
}

TEST(EvalGrammar, StringAndCharLiterals) {
  static const Case cases[] = {
      {"\"a\" + 1", "\"a1\"", true},
      {"\"a\\tb\"", "\"a\tb\"", true},
      {"\"a\\nb\\r\"", "\"a\nb\r\"", true},
      {"\"a\\qb\"", "\"aqb\"", true},
      {"\"say \\\"hi\\\" \\\\\"", "\"say \"hi\" \\\"", true},
      {"\"caf\xc3\xa9\"", "\"caf\xc3\xa9\"", true},
      {"\"\"", "\"\"", true},
      // A NUL escape ends the text for every later use.
      {"\"a\\0b\"", "\"a\"", true},
      {"\"a\\0b\" == \"a\"", "true", true},
      {"\"abc", "unterminated string", false},
      {"\"abc\\\"", "unterminated string", false},
      {"'a'", "97", true},
      {"'\\n'", "10", true},
      {"'\\r'", "13", true},
      {"'\\t'", "9", true},
      {"'\\0'", "0", true},
      {"'\\''", "39", true},
      {"'\\\\'", "92", true},
      {"'\\q'", "113", true},
      {"'ab'", "bad char literal", false},
      {"'\xc3\xa9'", "bad char literal", false},
      {"'a", "bad char literal", false},
      {"'", "bad char literal", false},
  };
  check_table(cases, std::size(cases));
}

TEST(EvalGrammar, PrecedenceAndAssociativity) {
  static const Case cases[] = {
      {"1 + 2 * 3", "7", true},
      {"(1 + 2) * 3", "9", true},
      {"10 - 2 - 3", "5", true},
      {"1 - 2 - 3", "-4", true},
      {"100 / 10 / 5", "2", true},
      {"2 < 3 == true", "true", true},
      {"1 < 2 < 3", "true", true},
      {"3 > 2 > 1", "false", true},
      {"1 + 2 == 3 && 2 * 2 == 4", "true", true},
      {"0 || 0 && 1", "false", true},
      {"1 || 0 && 0", "true", true},
      {"!0", "true", true},
      {"!0.0", "true", true},
      {"!\"x\"", "false", true},
      {"!!5", "true", true},
      {"!null", "true", true},
      {"- -5", "5", true},
      {"--5", "5", true},
      {"-5 * -2", "10", true},
      {"-(2 + 3)", "-5", true},
      {"-1.5", "-1.5", true},
      {"\t( 1 +\t2 )  ", "3", true},
      {"1  \t", "1", true},
  };
  check_table(cases, std::size(cases));
}

TEST(EvalGrammar, SyntaxErrors) {
  std::string long_name(100, 'n');
  std::string quoted = "The name '" + std::string(95, 'n') + "' does not exist in the current context";
  const Case cases[] = {
      {"", "unexpected token", false},
      {"   ", "unexpected token", false},
      {"1 2", "unexpected trailing input", false},
      {"1 + ", "unexpected token", false},
      {"+1", "unexpected token", false},
      {"*", "unexpected token", false},
      {"(1 + 2", "expected )", false},
      {"()", "unexpected token", false},
      {"\"abc\"[1", "expected ]", false},
      {"\"abc\"[true]", "index must be an integer", false},
      {"\"abc\"[1.5]", "index must be an integer", false},
      {"\"abc\"['a']", "indexing a non-array", false},
      {"5[0]", "indexing a non-array", false},
      {"\"abc\".Length", "member access on a non-object", false},
      {"\"abc\" .Length", "member access on a non-object", false},
      {"\"abc\". Length", "unexpected trailing input", false},
      {"5.x", "unexpected trailing input", false},
      {"null.x", "member access on a non-object", false},
      {"1 <> 2", "unexpected token", false},
      {"1 << 1", "unexpected trailing input", false},
      {"1 >> 1", "unexpected trailing input", false},
      {"1 = 1", "The left-hand side of an assignment must be a variable, property or indexer", false},
      {"1 & 1", "unexpected trailing input", false},
      {"1 | 1", "unexpected trailing input", false},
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
  };
  check_table(cases, std::size(cases));
}

// The first message recorded wins over those of enclosing constructs.
TEST(EvalGrammar, FirstFailureIsReported) {
  static const Case cases[] = {
      {"(1/0", "DivideByZeroException", false},
      {"(x + 1", NOT_FOUND_X, false},
      {"\"s\"[1/0]", "DivideByZeroException", false},
      {"\"s\"[x", NOT_FOUND_X, false},
      {"1/0 + x", "DivideByZeroException", false},
      {"x + 1/0", NOT_FOUND_X, false},
      {"-x", NOT_FOUND_X, false},
      {"!x", NOT_FOUND_X, false},
      {"1 == x", NOT_FOUND_X, false},
      {"(\"a\" == 1) == x", "incompatible operands", false},
      {"true || 1/0 == 1", "DivideByZeroException", false},
      {"false && x", NOT_FOUND_X, false},
      {"1 2 + x", "unexpected trailing input", false},
  };
  check_table(cases, std::size(cases));
}

TEST(EvalOperators, Comparison) {
  static const Case cases[] = {
      {"1 == 1.0", "true", true},
      {"1 < 1.5", "true", true},
      {"true == 1", "true", true},
      {"false < true", "true", true},
      {"\"a\" < \"b\"", "true", true},
      {"\"b\" <= \"a\"", "false", true},
      {"\"ab\" == \"a\" + \"b\"", "true", true},
      {"\"a\" != \"a\"", "false", true},
      {"null == null", "true", true},
      {"null != 5", "true", true},
      {"null > 1", "true", true},
      {"1 > null", "true", true},
      {"null < 1", "false", true},
      {"1 < null", "false", true},
      {"\"a\" == null", "false", true},
      {"0.0/0 == 1", "true", true},
      {"0.0/0 < 1", "false", true},
      {"-9223372036854775807 - 1 < 9223372036854775807", "true", true},
      {"9007199254740993 == 9007199254740992", "false", true},
      {"2 >= 2", "true", true},
      {"2 <= 1", "false", true},
      {"\"a\" == 1", "incompatible operands", false},
      {"true == \"true\"", "incompatible operands", false},
  };
  check_table(cases, std::size(cases));
}

TEST(EvalOperators, Arithmetic) {
  static const Case cases[] = {
      {"7 / 2", "3", true},
      {"-7 / 2", "-3", true},
      {"-7 % 2", "-1", true},
      {"7 % -2", "1", true},
      {"7.5 % 2", "1.5", true},
      {"-7.5 % 2", "-1.5", true},
      {"1 / 0", "DivideByZeroException", false},
      {"1 % 0", "DivideByZeroException", false},
      {"0 / 0", "DivideByZeroException", false},
      {"1 / false", "DivideByZeroException", false},
      {"1.0 / 0", "Infinity", true},
      {"1 / 0.0", "Infinity", true},
      {"1.0 % 0", "NaN", true},
      {"9223372036854775807 + 1", "-9223372036854775808", true},
      {"-9223372036854775807 - 2", "9223372036854775807", true},
      {"9223372036854775807 * 2", "-2", true},
      {"4611686018427387904 * 4", "0", true},
      {"(-9223372036854775807 - 1) / -1", "-9223372036854775808", true},
      {"(-9223372036854775807 - 1) % -1", "0", true},
      {"-(-9223372036854775807 - 1)", "-9223372036854775808", true},
      {"true + true", "2", true},
      {"1 + 0.5", "1.5", true},
      {"0.1 + 0.2", "0.30000000000000004", true},
      {"3 * 1.5", "4.5", true},
      {"null + 1", "operator needs numeric operands", false},
      {"1 * null", "operator needs numeric operands", false},
      {"\"x\" - 1", "operator needs numeric operands", false},
      {"\"x\" * \"y\"", "operator needs numeric operands", false},
  };
  check_table(cases, std::size(cases));
}

TEST(EvalOperators, Concatenation) {
  static const Case cases[] = {
      {"\"n=\" + 5", "\"n=5\"", true},
      {"1 + \"x\"", "\"1x\"", true},
      {"\"x\" + 1.5", "\"x1.5\"", true},
      {"\"x\" + true", "\"xtrue\"", true},
      {"\"x\" + null", "\"x\"", true},
      {"null + \"x\"", "\"x\"", true},
      {"\"x\" + 1.0/0", "\"xInfinity\"", true},
      {"\"x\" + -9223372036854775807", "\"x-9223372036854775807\"", true},
      {"\"a\" + \"b\" + 1 + 2", "\"ab12\"", true},
      {"1 + 2 + \"ab\"", "\"3ab\"", true},
      {"\"\" + 'a'", "\"97\"", true},
  };
  check_table(cases, std::size(cases));
}

TEST(EvalLogic, Truth) {
  static const struct {
    const char *expr;
    int truth;
  } cases[] = {
      {"0", 0},       {"0.0", 0},    {"-0.0", 0},    {"2", 1},        {"-1", 1},
      {"0.0/0", 1},   {"\"\"", 1},   {"\"x\"", 1},   {"null", 0},     {"false", 0},
      {"true", 1},    {"1 == 1", 1}, {"1 && 0", 0},  {"0 || 2", 1},   {"\"\" && 1", 1},
      {"null || 0.5", 1}, {"0.0/0 && 1", 1},
  };
  for (const auto &c : cases) {
    Outcome o = evaluate(c.expr);
    EXPECT_EQ(o.rc, 0) << c.expr;
    EXPECT_EQ(o.truth, c.truth) << c.expr;
  }
  // A failed evaluation has the truth value 0.
  Outcome failed = evaluate("1/0 == 1");
  EXPECT_EQ(failed.rc, -1);
  EXPECT_EQ(failed.truth, 0);
  EXPECT_EQ(failed.text, "DivideByZeroException");
}

TEST(EvalLogic, LogicalOperatorsGiveBooleans) {
  static const Case cases[] = {
      {"1 && 2", "true", true},
      {"1 && 0", "false", true},
      {"0 || 0.0", "false", true},
      {"\"a\" || 0", "true", true},
      {"null && 1", "false", true},
  };
  check_table(cases, std::size(cases));
}

// Conditions run on a thread with a small stack: deep nesting must fail
// cleanly rather than exhaust it.
TEST(EvalLimits, NestingDepth) {
  auto nested = [](int levels, const char *open, const char *close) {
    std::string s;
    for (int i = 0; i < levels; i++) s += open;
    s += "1";
    for (int i = 0; i < levels; i++) s += close;
    return s;
  };
  const std::string shallow_parens = nested(150, "(", ")");
  const std::string deep_parens = nested(100000, "(", ")");
  const std::string deep_not = nested(100000, "!", "");
  const std::string deep_minus = nested(100000, "- ", "");
  const std::string shallow_minus = nested(150, "-", "");
  const std::string deep_index = nested(100000, "\"s\"[", "]");
  const Case cases[] = {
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
  struct Job {
    std::string expr;
    Outcome result;
  } job;
  int minus = 0, parens = 0;
  for (int i = 0; i + 1 < EV_MAX_DEPTH; i++) {
    job.expr += i % 2 ? "- " : "(";
    (i % 2 ? minus : parens)++;
  }
  job.expr += "7" + std::string(parens, ')');
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1024 * 1024);
  pthread_t thread;
  auto body = [](void *arg) -> void * {
    auto *j = static_cast<Job *>(arg);
    j->result = evaluate(j->expr);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.result.rc, 0) << job.result.text;
  EXPECT_EQ(job.result.text, minus % 2 ? "-7" : "7");
  // One level more is refused.
  EXPECT_EQ(evaluate("(" + job.expr + ")").text, "expression nested too deeply");
}

TEST(EvalEntries, NoFrameSelected) {
  ASSERT_EQ(g_nframes, 0);
  EXPECT_STREQ(tv_print("1 + 1"), "error: no active frame");
  EXPECT_STREQ(tv_tree("x"), "");
}

TEST(EvalEntries, TreeOfNonDebuggeeValueAppendsNothing) {
  for (const char *expr : {"1 + 2", "nosuchname", "\"text\"", "null", ""}) {
    Buf out;
    buf_init(&out);
    buf_cat(&out, "kept");
    EXPECT_EQ(eval_tree(expr, &out), -1) << expr;
    EXPECT_STREQ(out.data, "kept") << expr;
    buf_free(&out);
  }
}

TEST(EvalEntries, AppendsToCallersBuffer) {
  Buf out;
  buf_init(&out);
  buf_cat(&out, "x=");
  EXPECT_EQ(eval_expr("\"a\" + 2", &out, nullptr), 0);
  EXPECT_STREQ(out.data, "x=\"a2\"");
  buf_free(&out);
}

}  // namespace
