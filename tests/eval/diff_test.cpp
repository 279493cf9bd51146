// Differential test: random typed expressions over the numeric types of C#
// (int, uint, long, ulong, short, byte, char, float, double, decimal) and
// bool, evaluated by the evaluator and by a C# program compiled from the
// same text, compared line by line with C#'s own results: values as
// ToString() in the invariant culture prints them (booleans in lower case,
// as print shows them), exceptions as "error: Type: message".
//
// Both sides read the same text; the C# side wraps every literal in an
// identity function so that nothing is folded at compile time. Deliberate
// differences from C# that the generator therefore keeps out:
//   - Constant expressions. C# folds them and rejects an overflow or a
//     division by a constant zero at compile time; the evaluator computes
//     every expression when it is asked, so int.MaxValue + 1 wraps and 1 / 0
//     throws DivideByZeroException. Because a literal is a constant in the
//     evaluator but a call result here, operand pairs where C#'s constant
//     conversions would change the chosen operator (an int literal with a
//     uint or ulong operand) are not generated; the unit tests cover them.
//   - The side of && || ?: ?? that is not taken is parsed but not
//     evaluated, so a type error there goes unnoticed where C# would reject
//     the whole expression; only well-typed expressions are generated.
//   - ?: converts the taken branch to the common type only when the other
//     branch's type is known without evaluating it (a literal or a folded
//     constant): here both branches always have the same type.
// Differences that need a debuggee, and so are shown by the end-to-end cases:
//   - Values have their runtime types, not their declared ones: a variable
//     declared object that holds a boxed 5 reads as the int 5 (boxed == 5 is
//     true where C# rejects it), and == between two objects is refused as
//     "cannot compare objects" only when neither class derives from the other.
//   - A breakpoint condition whose value is not a bool is still taken by its
//     truth (0, 0.0, null and false are false), as conditions always were.
//   - Where C# rejects an expression at compile or run time and tavrin had a
//     message for that case already, the message is kept ("NullReferenceException",
//     "index out of range", "no field or property 'X'", "member access on a
//     non-object", "indexing a non-array", "index must be an integer",
//     "operator needs numeric operands", "incompatible operands", "cannot
//     compare objects", "bad operand for -", "bad char literal",
//     "unterminated string"); new rejections use the compiler's words.
//   - Count answers like Length on strings and arrays, and the private and
//     backing fields of an object are members, as they always were.
//   - Strings are shown bounded (200 units), as every value display is.
//   - Not part of the language here: new, typeof/sizeof/default,
//     checked/unchecked, generic type names in casts, compound assignment
//     and ++/--; each is a syntax error. Lambdas are arguments of the LINQ
//     operators only (over a string's chars here; over the program's
//     collections in tests/e2e/diff_calls.py), and interpolation holes with
//     a format specifier need the target (also there).
// The seeds are fixed, so every run compares the same expressions.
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

enum Ty { TI, TU, TL, TUL, TS, TB, TC, TF, TD, TM, TBOOL, TSTR, TNI, TY_COUNT };

// Precedence levels of C# (the higher, the tighter).
constexpr int L_COND = 1, L_OROR = 3, L_ANDAND = 4, L_OR = 5, L_XOR = 6, L_AND = 7, L_EQ = 8, L_REL = 9,
              L_SHIFT = 10, L_ADD = 11, L_MUL = 12, L_UNARY = 13, L_PRIMARY = 14;

struct Expr {
  std::string ours, cs;
  int level;
};

const char *const KEYWORD[TY_COUNT] = {"int",  "uint",  "long",   "ulong",  "short", "byte",
                                       "char", "float", "double", "decimal", "bool", "string", "int?"};

bool is_integral(Ty t) { return t == TI || t == TU || t == TL || t == TUL; }

class Generator {
 public:
  // forms: also interpolated strings, string ranges, ?. and LINQ over a
  // string's chars (off, the seeds give the expressions they always gave).
  explicit Generator(uint32_t seed, bool forms = false) : rng_(seed), forms_(forms) {}

  Expr gen(Ty t, int depth) {
    if (depth <= 0 || pick(4) == 0) return leaf(t);
    if (t == TBOOL) return gen_bool(depth);
    if (t == TSTR) return gen_str(depth);
    if (t == TNI) return gen_nullable(depth);
    // The small types have no operators of their own: they come from casts.
    if (t == TS || t == TB || t == TC) return cast(t, gen(TI, depth - 1));
    return gen_num(t, depth);
  }

  int pick(int n) { return int(rng_() % uint32_t(n)); }

 private:
  std::mt19937 rng_;
  bool forms_;

  std::string literal(Ty t) {
    static const std::vector<std::string> lits[TY_COUNT] = {
        {"0", "1", "7", "13", "100", "2147483647", "1000000", "65536", "3"},
        {"0u", "5u", "4294967295u", "2147483648u", "3U", "1_000u"},
        {"0L", "5L", "9223372036854775807L", "4294967296L", "3l", "0x7FFF_FFFF_FFFF_FFFFL", "1000000007L"},
        {"0ul", "5UL", "18446744073709551615UL", "9223372036854775808ul", "0xFFFFFFFFFFFFFFFFul", "3lu"},
        {"(short)-5", "(short)32767", "(short)7", "(short)-32768"},
        {"(byte)200", "(byte)0", "(byte)255", "(byte)3"},
        {"'a'", "'Z'", "'\\u0041'", "'\\0'", "'\\x7f'", "'0'"},
        {"1.5f", "0.1f", "3.4e38f", "16777217f", "1e-45f", "0f", "2.5F", "1e7f", "123456.7f"},
        {"0.1", "1e300", "2.5e-3", "5e-324", "1e15", "123456789012345.6", "0.0", "1.5", "1e-5", "3d"},
        {"0.1m", "250.75m", "1.50m", "79228162514264337593543950335m", "0.0000000000000000000000000001m", "3m",
         "2M", "1e3m", "7.000m"},
        {"true", "false"},
        {"\"ab\"", "\"\"", "\"x\\ty\"", "@\"q\"\"r\"", "\"\\u00e9\\0\""},
        {"(int?)5", "(int?)null", "(int?)-3", "(int?)2147483647"},
    };
    if (t == TI && pick(3) == 0) return std::to_string(pick(1000));
    if (t == TD && pick(3) == 0) return std::to_string(pick(100)) + "." + std::to_string(pick(1000));
    const auto &l = lits[t];
    return l[size_t(pick(int(l.size())))];
  }

  Expr leaf(Ty t) {
    std::string lit = literal(t);
    return {lit, "Id(" + lit + ")", lit[0] == '(' ? L_UNARY : L_PRIMARY};
  }

  std::string sp() { return pick(5) == 0 ? "" : " "; }

  // The operand text at the needed level (parenthesised when looser, and
  // now and then anyway).
  std::string wrap(const std::string &text, int level, int need) {
    if (level < need || pick(10) == 0) return "(" + text + ")";
    return text;
  }

  Expr binary(const Expr &a, const Expr &b, const std::string &op, int level) {
    return {wrap(a.ours, a.level, level) + " " + op + " " + wrap(b.ours, b.level, level + 1),
            wrap(a.cs, a.level, level) + " " + op + " " + wrap(b.cs, b.level, level + 1), level};
  }

  Expr unary(const Expr &e, const std::string &op) {
    // A space keeps "- -" from reading as a decrement in C#.
    return {op + " " + wrap(e.ours, e.level, L_UNARY), op + " " + wrap(e.cs, e.level, L_UNARY), L_UNARY};
  }

  Expr cast(Ty t, const Expr &e) {
    std::string k = std::string("(") + KEYWORD[t] + ")";
    return {k + wrap(e.ours, e.level, L_UNARY), k + wrap(e.cs, e.level, L_UNARY), L_UNARY};
  }

  // Operand types whose combination gives t without depending on whether a
  // literal is a constant.
  void operand_types(Ty t, Ty *a, Ty *b) {
    static const std::vector<std::pair<Ty, Ty>> pairs[TY_COUNT] = {
        {{TI, TI}, {TI, TS}, {TS, TB}, {TC, TI}, {TC, TC}, {TB, TB}, {TS, TS}},
        {{TU, TU}, {TU, TB}, {TC, TU}},
        {{TL, TL}, {TL, TI}, {TI, TL}, {TU, TL}, {TL, TS}},
        {{TUL, TUL}, {TUL, TU}, {TB, TUL}, {TUL, TC}},
        {}, {}, {},
        {{TF, TF}, {TF, TI}, {TL, TF}, {TF, TUL}, {TC, TF}},
        {{TD, TD}, {TD, TF}, {TI, TD}, {TD, TUL}, {TM, TM}},
        {{TM, TM}, {TM, TI}, {TL, TM}, {TM, TUL}, {TU, TM}},
        {},
    };
    const auto &p = pairs[t];
    auto chosen = p[size_t(pick(int(p.size())))];
    if (t == TD && chosen.first == TM) chosen = {TD, TD};
    *a = chosen.first;
    *b = chosen.second;
  }

  Expr gen_num(Ty t, int depth) {
    // LINQ with lambdas over a string's chars, evaluated without a target.
    if (forms_ && t == TI && pick(8) == 0) {
      static const char *const ops[] = {".Count(c => c > 'a')", ".Where(c => c != 'b').Count()",
                                        ".Select(c => c + 1).Sum()", ".Count(c => c == ' ' || c == 'x')",
                                        ".Select((c, i) => i).LastOrDefault()", ".Distinct().Count()"};
      Expr s = gen(TSTR, depth - 1);
      const char *op = ops[pick(6)];
      return {"(" + s.ours + ")" + op, "(" + s.cs + ")" + op, L_PRIMARY};
    }
    switch (pick(10)) {
      case 0:
        if (t == TI || t == TL || t == TF || t == TD || t == TM) return unary(gen(t, depth - 1), "-");
        if (is_integral(t)) return unary(gen(t, depth - 1), "~");
        break;
      case 1: {
        static const Ty from[] = {TI, TU, TL, TUL, TF, TD, TM, TC, TS, TB};
        return cast(t, gen(from[pick(10)], depth - 1));
      }
      case 2:
        if (is_integral(t)) {
          static const char *const shifts[] = {"<<", ">>", ">>>"};
          return binary(gen(t, depth - 1), gen(TI, depth - 1), shifts[pick(3)], L_SHIFT);
        }
        break;
      case 3:
        if (is_integral(t)) {
          static const char *const bits[] = {"&", "|", "^"};
          static const int levels[] = {L_AND, L_OR, L_XOR};
          int k = pick(3);
          return binary(gen(t, depth - 1), gen(t, depth - 1), bits[k], levels[k]);
        }
        break;
      case 4: {
        Expr c = gen(TBOOL, depth - 1), x = gen(t, depth - 1), y = gen(t, depth - 1);
        return {"(" + wrap(c.ours, c.level, L_OROR) + " ? " + x.ours + " : " + y.ours + ")",
                "(" + wrap(c.cs, c.level, L_OROR) + " ? " + x.cs + " : " + y.cs + ")", L_PRIMARY};
      }
      default: break;
    }
    static const char ops[] = {'+', '-', '*', '/', '%'};
    char op = ops[pick(5)];
    Ty ta, tb;
    operand_types(t, &ta, &tb);
    Expr a = gen(ta, depth - 1), b = gen(tb, depth - 1);
    int level = (op == '+' || op == '-') ? L_ADD : L_MUL;
    return binary(a, b, std::string(1, op), level);
  }

  // A hole of an interpolated string: the expression in parentheses, with
  // an alignment now and then.
  std::pair<std::string, std::string> hole(Ty t, int depth) {
    static const char *const aligns[] = {"", "", ",6", ",-5", ",2"};
    Expr e = gen(t, depth);
    const char *a = aligns[pick(5)];
    return {"{(" + e.ours + ")" + a + "}", "{(" + e.cs + ")" + a + "}"};
  }

  // Concatenation and interpolation turn every operand into C#'s ToString() text.
  Expr gen_str(int depth) {
    static const Ty any[] = {TI, TU, TL, TUL, TC, TF, TD, TM, TBOOL, TSTR, TNI, TS};
    switch (pick(forms_ ? 6 : 4)) {
      case 4: {
        auto a = hole(any[pick(12)], depth - 1), b = hole(any[pick(12)], depth - 1);
        return {"$\"<" + a.first + "|" + b.first + "{{>}}\"", "$\"<" + a.second + "|" + b.second + "{{>}}\"",
                L_PRIMARY};
      }
      case 5: {
        // A range of a string; an end past it throws. Ends before its start
        // are kept out: C#'s message for them has a second line.
        static const char *const ranges[] = {"[..2]", "[0..3]", "[..]", "[0..^0]"};
        Expr s = gen(TSTR, depth - 1);
        const char *r = ranges[pick(4)];
        return {"(" + s.ours + ")" + r, "(" + s.cs + ")" + r, L_PRIMARY};
      }
      case 0: {
        Expr c = gen(TBOOL, depth - 1), x = gen(TSTR, depth - 1), y = gen(TSTR, depth - 1);
        return {"(" + wrap(c.ours, c.level, L_OROR) + " ? " + x.ours + " : " + y.ours + ")",
                "(" + wrap(c.cs, c.level, L_OROR) + " ? " + x.cs + " : " + y.cs + ")", L_PRIMARY};
      }
      case 1: return binary(gen(any[pick(12)], depth - 1), gen(TSTR, depth - 1), "+", L_ADD);
      default: return binary(gen(TSTR, depth - 1), gen(any[pick(12)], depth - 1), "+", L_ADD);
    }
  }

  // int?: lifted arithmetic and ??; a null operand makes the result null;
  // ?. on a string that may be null.
  Expr gen_nullable(int depth) {
    switch (pick(forms_ ? 4 : 3)) {
      case 3: {
        Expr s = gen(TSTR, depth - 1);
        const char *tail = "?.Length";
        std::string maybe_null = pick(3) ? "" : "(string)null";
        std::string ours = maybe_null.empty() ? "(" + s.ours + ")" : "(" + maybe_null + ")";
        std::string cs = maybe_null.empty() ? "(" + s.cs + ")" : "Id(" + maybe_null + ")";
        return {ours + tail, cs + tail, L_PRIMARY};
      }
      case 0: {
        static const char ops[] = {'+', '-', '*', '%'};
        char op = ops[pick(4)];
        Expr a = gen(TNI, depth - 1), b = gen(pick(2) ? TNI : TI, depth - 1);
        return pick(2) ? binary(a, b, std::string(1, op), op == '+' || op == '-' ? L_ADD : L_MUL)
                       : binary(b, a, std::string(1, op), op == '+' || op == '-' ? L_ADD : L_MUL);
      }
      case 1: return unary(gen(TNI, depth - 1), "-");
      default: {
        Expr a = gen(TNI, depth - 1), b = gen(TNI, depth - 1);
        return {"(" + a.ours + " ?? " + b.ours + ")", "(" + a.cs + " ?? " + b.cs + ")", L_PRIMARY};
      }
    }
  }

  Expr gen_bool(int depth) {
    switch (pick(8)) {
      case 0: return unary(gen(TBOOL, depth - 1), "!");
      case 6: return binary(gen(TSTR, depth - 1), gen(TSTR, depth - 1), pick(2) ? "==" : "!=", L_EQ);
      case 7: {
        static const char *const rel[] = {"<", "<=", ">", ">=", "==", "!="};
        int k = pick(6);
        return binary(gen(TNI, depth - 1), gen(pick(2) ? TNI : TI, depth - 1), rel[k], k < 4 ? L_REL : L_EQ);
      }
      case 1:
      case 2: {
        static const char *const ops[] = {"&&", "||", "&", "|", "^", "==", "!="};
        static const int levels[] = {L_ANDAND, L_OROR, L_AND, L_OR, L_XOR, L_EQ, L_EQ};
        int k = pick(7);
        return binary(gen(TBOOL, depth - 1), gen(TBOOL, depth - 1), ops[k], levels[k]);
      }
      default: {
        static const char *const rel[] = {"<", "<=", ">", ">=", "==", "!="};
        static const Ty results[] = {TI, TU, TL, TUL, TF, TD, TM};
        int k = pick(6);
        Ty ta, tb;
        operand_types(results[pick(7)], &ta, &tb);
        return binary(gen(ta, depth - 1), gen(tb, depth - 1), rel[k], k < 4 ? L_REL : L_EQ);
      }
    }
  }
};

const char *const CS_PROLOGUE = R"(using System;
using System.Globalization;
using System.Linq;

static class Program {
  static T Id<T>(T x) => x;
  static void W(string s) => Console.WriteLine(s);
  static void P(int v) => W(v.ToString(CultureInfo.InvariantCulture));
  static void P(uint v) => W(v.ToString(CultureInfo.InvariantCulture));
  static void P(long v) => W(v.ToString(CultureInfo.InvariantCulture));
  static void P(ulong v) => W(v.ToString(CultureInfo.InvariantCulture));
  static void P(short v) => W(v.ToString(CultureInfo.InvariantCulture));
  static void P(byte v) => W(v.ToString(CultureInfo.InvariantCulture));
  static void P(float v) => W(v.ToString(CultureInfo.InvariantCulture));
  static void P(double v) => W(v.ToString(CultureInfo.InvariantCulture));
  static void P(decimal v) => W(v.ToString(CultureInfo.InvariantCulture));
  static void P(bool v) => W(v ? "true" : "false");
  static void P(int? v) => W(v.HasValue ? v.Value.ToString(CultureInfo.InvariantCulture) : "null");
  // A string as print shows it: quoted, with the escapes of the value text.
  static void P(string v) {
    var b = new System.Text.StringBuilder("\"");
    foreach (char c in v) {
      if (c == '\0') b.Append("\\0");
      else if (c == '\t') b.Append("\\t");
      else if (c == '\n') b.Append("\\n");
      else if (c == '\r') b.Append("\\r");
      else if (c == '\\') b.Append("\\\\");
      else if (c == '"') b.Append("\\\"");
      else if (c < ' ') b.Append("\\u" + ((int)c).ToString("x4"));
      else b.Append(c);
    }
    W(b.Append('"').ToString());
  }

  static void Run(Action a) {
    try { a(); }
    catch (Exception e) { W("error: " + e.GetType().FullName + ": " + e.Message); }
  }

  static void Main() {
    unchecked {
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

  static const uint32_t SEEDS[] = {20240611u, 7u, 31337u};
  static const Ty tops[] = {TI, TU, TL, TUL, TF, TD, TM, TBOOL, TSTR, TNI};
  std::vector<Expr> exprs;
  for (uint32_t seed : SEEDS) {
    Generator gen(seed);
    for (int i = 0; i < 2000; i++) exprs.push_back(gen.gen(tops[i % 10], 1 + i % 5));
  }
  Generator forms(20261221u, true);
  for (int i = 0; i < 2000; i++) exprs.push_back(forms.gen(tops[i % 10], 1 + i % 4));

  const std::string dir = EVAL_DIFF_DIR;
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  {
    std::ofstream proj(dir + "/Diff.csproj");
    proj << "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n    <OutputType>Exe</OutputType>\n"
            "    <TargetFramework>net10.0</TargetFramework>\n    <Nullable>disable</Nullable>\n"
            "    <NoWarn>CS1718;CS0652;CS0675</NoWarn>\n"
            "    <InvariantGlobalization>true</InvariantGlobalization>\n  </PropertyGroup>\n</Project>\n";
    std::ofstream cs(dir + "/Program.cs");
    cs << CS_PROLOGUE;
    for (const Expr &e : exprs) cs << "      Run(() => P(" << e.cs << "));\n";
    cs << "    }\n  }\n}\n";
  }
  std::string build = run_capture("cd '" + dir + "' && dotnet build -nologo -v q -o out 2>&1; echo \"[exit:$?]\"");
  ASSERT_NE(build.find("[exit:0]"), std::string::npos) << build;
  std::string csharp = run_capture("dotnet '" + dir + "/out/Diff.dll' 2>&1");

  std::istringstream lines(csharp);
  size_t compared = 0, failures = 0;
  for (size_t i = 0; i < exprs.size(); i++) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected)) << "C# output ended at line " << i;
    Buf out;
    buf_init(&out);
    int rc = eval_expr(exprs[i].ours.c_str(), 0, &out, nullptr);
    std::string ours = (rc < 0 ? "error: " : "") + std::string(out.data, out.len);
    buf_free(&out);
    if (ours != expected && ++failures <= 40)
      ADD_FAILURE() << "expression: " << exprs[i].ours << "\nours: " << ours << "\nC#:   " << expected;
    compared++;
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(compared, exprs.size());
}

}  // namespace
