// Differential test: random integer, real and boolean expressions evaluated
// by the evaluator and by a C# program compiled from the same expressions,
// compared line by line.
//
// The C# side writes every operand through a function (I, R) so that nothing
// is folded or rejected at compile time, uses the non-short-circuit & and |
// (the evaluator always evaluates both sides), and prints results with the
// evaluator's rules: "%.*g" shortest round-trip reals, lower-case booleans.
// Where the two languages legitimately differ it maps or skips:
//   - long.MinValue / -1 and % -1 throw in C#; the evaluator wraps (Div, Rem);
//   - a comparison involving NaN is unordered in C# but equal here: "skip".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "eval/eval.h"

namespace {

enum Type { T_INT, T_DBL, T_BOOL };

// One generated expression in both notations, with the precedence level of
// its outermost construct in the evaluator's grammar (8 = primary).
struct Expr {
  std::string ours, cs;
  int level;
  Type type;
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  Expr gen(Type t, int depth) {
    if (depth <= 0 || pick(4) == 0) return leaf(t);
    if (t == T_BOOL) return gen_bool(depth);
    return gen_num(t, depth);
  }

 private:
  std::mt19937 rng_;

  int pick(int n) { return int(rng_() % uint32_t(n)); }

  std::string ws() {
    static const char *const spaces[] = {"", " ", " ", "\t", "  "};
    return spaces[pick(5)];
  }

  std::string int_literal() {
    static const char *const edges[] = {"9223372036854775807", "4611686018427387904", "0x7FFFFFFFFFFFFFFF",
                                        "0x1F", "3037000500", "4294967296", "0"};
    switch (pick(6)) {
      case 0: return edges[pick(7)];
      case 1: return std::to_string(rng_() % 1000000000u);
      default: return std::to_string(pick(21));
    }
  }

  std::string dbl_literal() {
    static const char *const edges[] = {"0.0", "1e300", "2.5e-3", "0.1", "1e-300", "1.5e10"};
    if (pick(4) == 0) return edges[pick(6)];
    std::string s = std::to_string(pick(100)) + "." + std::to_string(pick(1000));
    if (pick(3) == 0) s += "e" + std::to_string(pick(9) - 4);
    return s;
  }

  Expr leaf(Type t) {
    if (t == T_BOOL) {
      std::string b = pick(2) ? "true" : "false";
      return {b, b, 8, t};
    }
    std::string lit = t == T_INT ? int_literal() : dbl_literal();
    if (t == T_INT && lit[1] != 'x' && pick(3) == 0) lit += "L";  // no suffix after hex
    return {lit, std::string(t == T_INT ? "I(" : "R(") + lit + ")", 8, t};
  }

  // Wraps e in parentheses for the evaluator when its level is below need,
  // and now and then when it is not.
  std::string operand(const Expr &e, int need) {
    if (e.level < need || pick(8) == 0) return "(" + ws() + e.ours + ws() + ")";
    return e.ours;
  }

  Expr binary(const Expr &a, const Expr &b, const char *op, int level, const std::string &cs, Type t) {
    std::string ours = operand(a, level) + ws() + op + ws() + operand(b, level + 1);
    return {ours, cs, level, t};
  }

  Expr gen_num(Type t, int depth) {
    if (pick(6) == 0) {
      Expr e = gen(t, depth - 1);
      // A space keeps "- -" apart only sometimes: "--x" is two minuses too.
      return {"-" + std::string(pick(2) ? " " : "") + operand(e, 6), "(-" + e.cs + ")", 6, t};
    }
    static const char ops[] = {'+', '-', '*', '/', '%'};
    char op = ops[pick(5)];
    Type ta = t, tb = t;
    if (t == T_DBL && pick(3) == 0) (pick(2) ? ta : tb) = T_INT;
    Expr a = gen(ta, depth - 1), b = gen(tb, depth - 1);
    int level = (op == '+' || op == '-') ? 4 : 5;
    std::string cs;
    if (t == T_INT && op == '/') cs = "Div(" + a.cs + ", " + b.cs + ")";
    else if (t == T_INT && op == '%') cs = "Rem(" + a.cs + ", " + b.cs + ")";
    else cs = "(" + a.cs + " " + op + " " + b.cs + ")";
    const char text[2] = {op, 0};
    return binary(a, b, text, level, cs, t);
  }

  Expr gen_bool(int depth) {
    switch (pick(5)) {
      case 0: {
        Expr e = gen(T_BOOL, depth - 1);
        return {"!" + ws() + operand(e, 6), "(!" + e.cs + ")", 6, T_BOOL};
      }
      case 1:
      case 2: {
        bool is_and = pick(2);
        Expr a = gen(T_BOOL, depth - 1), b = gen(T_BOOL, depth - 1);
        int level = is_and ? 2 : 1;
        std::string cs = "(" + a.cs + (is_and ? " & " : " | ") + b.cs + ")";
        return binary(a, b, is_and ? "&&" : "||", level, cs, T_BOOL);
      }
      case 3: {
        Expr a = gen(T_BOOL, depth - 1), b = gen(T_BOOL, depth - 1);
        bool eq = pick(2);
        return binary(a, b, eq ? "==" : "!=", 3, "(" + a.cs + (eq ? " == " : " != ") + b.cs + ")", T_BOOL);
      }
      default: {
        static const char *const rel[] = {"<", "<=", ">", ">=", "==", "!="};
        static const char *const helper[] = {"Lt", "Le", "Gt", "Ge", "Eq", "Ne"};
        int k = pick(6);
        Type ta = pick(2) ? T_INT : T_DBL, tb = pick(2) ? T_INT : T_DBL;
        Expr a = gen(ta, depth - 1), b = gen(tb, depth - 1);
        std::string cs = (ta == T_INT && tb == T_INT) ? "(" + a.cs + " " + rel[k] + " " + b.cs + ")"
                                                     : std::string(helper[k]) + "(" + a.cs + ", " + b.cs + ")";
        return binary(a, b, rel[k], 3, cs, T_BOOL);
      }
    }
  }
};

const char *const CS_PROLOGUE = R"(using System;
using System.Globalization;

class SkipException : Exception {}

static class Program {
  static long I(long x) => x;
  static double R(double x) => x;
  static long Div(long a, long b) => b == -1 ? unchecked(-a) : a / b;
  static long Rem(long a, long b) => b == -1 ? 0 : a % b;
  static void Ordered(double a, double b) { if (double.IsNaN(a) || double.IsNaN(b)) throw new SkipException(); }
  static bool Lt(double a, double b) { Ordered(a, b); return a < b; }
  static bool Le(double a, double b) { Ordered(a, b); return a <= b; }
  static bool Gt(double a, double b) { Ordered(a, b); return a > b; }
  static bool Ge(double a, double b) { Ordered(a, b); return a >= b; }
  static bool Eq(double a, double b) { Ordered(a, b); return a == b; }
  static bool Ne(double a, double b) { Ordered(a, b); return a != b; }

  static string Shortest(double x) {
    if (double.IsNaN(x)) return "NaN";
    if (double.IsPositiveInfinity(x)) return "Infinity";
    if (double.IsNegativeInfinity(x)) return "-Infinity";
    for (int p = 1; p <= 17; p++) {
      string e = x.ToString("E" + (p - 1), CultureInfo.InvariantCulture);
      if (double.Parse(e, CultureInfo.InvariantCulture) != x && p < 17) continue;
      // e is "[-]d[.ddd]E+xxx"; rebuild it as "%.*g" writes it.
      bool neg = e[0] == '-';
      if (neg) e = e.Substring(1);
      int at = e.IndexOf('E');
      string digits = e.Substring(0, at).Replace(".", "");
      int exp = int.Parse(e.Substring(at + 1), CultureInfo.InvariantCulture);
      digits = digits.TrimEnd('0');
      if (digits.Length == 0) digits = "0";
      string body;
      if (exp < -4 || exp >= p) {
        body = digits.Substring(0, 1) + (digits.Length > 1 ? "." + digits.Substring(1) : "");
        body += (exp < 0 ? "e-" : "e+") + Math.Abs(exp).ToString("00", CultureInfo.InvariantCulture);
      } else if (exp < 0) {
        body = "0." + new string('0', -exp - 1) + digits;
      } else if (digits.Length <= exp + 1) {
        body = digits + new string('0', exp + 1 - digits.Length);
      } else {
        body = digits.Substring(0, exp + 1) + "." + digits.Substring(exp + 1);
      }
      return (neg ? "-" : "") + body;
    }
    return "?";
  }

  static void P(long v) => Console.WriteLine(v.ToString(CultureInfo.InvariantCulture));
  static void P(double v) => Console.WriteLine(Shortest(v));
  static void P(bool v) => Console.WriteLine(v ? "true" : "false");

  static void Run(Action a) {
    try { a(); }
    catch (DivideByZeroException) { Console.WriteLine("error: DivideByZeroException"); }
    catch (SkipException) { Console.WriteLine("skip"); }
  }

  static void Main() {
)";

std::string run_capture(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  pclose(p);
  return out;
}

TEST(EvalDifferential, AgreesWithCSharp) {
  if (system("command -v dotnet >/dev/null 2>&1") != 0) GTEST_SKIP() << "dotnet is not installed";

  Generator gen(20240611u);
  std::vector<Expr> exprs;
  static const Type types[] = {T_INT, T_DBL, T_BOOL};
  for (int i = 0; i < 3000; i++) exprs.push_back(gen.gen(types[i % 3], 1 + i % 5));

  const std::string dir = EVAL_DIFF_DIR;
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  {
    std::ofstream proj(dir + "/Diff.csproj");
    proj << "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n    <OutputType>Exe</OutputType>\n"
            "    <TargetFramework>net10.0</TargetFramework>\n    <Nullable>disable</Nullable>\n"
            "    <CheckForOverflowUnderflow>false</CheckForOverflowUnderflow>\n"
            "    <InvariantGlobalization>true</InvariantGlobalization>\n  </PropertyGroup>\n</Project>\n";
    std::ofstream cs(dir + "/Program.cs");
    cs << CS_PROLOGUE;
    for (const Expr &e : exprs) cs << "    Run(() => P(" << e.cs << "));\n";
    cs << "  }\n}\n";
  }
  std::string build = run_capture("cd '" + dir + "' && dotnet build -nologo -v q -o out 2>&1; echo \"[exit:$?]\"");
  ASSERT_NE(build.find("[exit:0]"), std::string::npos) << build;
  std::string csharp = run_capture("dotnet '" + dir + "/out/Diff.dll' 2>&1");

  std::istringstream lines(csharp);
  size_t compared = 0;
  for (size_t i = 0; i < exprs.size(); i++) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected)) << "C# output ended at line " << i;
    if (expected == "skip") continue;
    Buf out;
    buf_init(&out);
    int rc = eval_expr(exprs[i].ours.c_str(), &out, nullptr);
    std::string ours = (rc < 0 ? "error: " : "") + std::string(out.data, out.len);
    buf_free(&out);
    EXPECT_EQ(ours, expected) << "expression: " << exprs[i].ours << "\nC#: " << exprs[i].cs;
    compared++;
  }
  // Most lines must really be compared, or the test proves nothing.
  EXPECT_GT(compared, exprs.size() * 9 / 10);
}

}  // namespace
