// Resolving a test name against the tests of an assembly, and the filter
// that selects them in the test platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/project.h"

namespace {

// Checks the two steps from a typed test name to a platform filter against a small suite built in
// memory, with no assembly loaded. tests_resolve turns the name into indices into TestSuite.tests,
// and tests_filter turns such indices into an expression. The filter test uses literal indices, so
// the order of the names listed here matters: 4 is Other.MathTests.Adds and 5 is the nested one.
TestSuite sample_suite() {
  TestSuite s{};
  s.framework = TF_NUNIT;
  for (const char *full : {"Sample.MathTests.Adds", "Sample.MathTests.AddsRow", "Sample.MathTests.Multiplies",
                           "Sample.TextTests.Joins", "Other.MathTests.Adds",
                           "Sample.Outer.Inner.Nested"}) {
    TestMethod t;
    t.full = full;
    // The split is at the last dot, so "Sample.Outer.Inner.Nested" gives the class
    // "Sample.Outer.Inner" and the method "Nested".
    t.cls = t.full.substr(0, t.full.rfind('.'));
    t.method = t.full.substr(t.full.rfind('.') + 1);
    t.data = t.method == "AddsRow";
    // Nested is the one entry whose two names differ: the runner joins the outer and inner class
    // with a plus, while full has dots throughout.
    t.runner_name = t.method == "Nested" ? "Sample.Outer+Inner.Nested" : t.full;
    s.tests.push_back(t);
  }
  return s;
}

// Hits are joined by spaces in the order returned. The loop also runs after a failure, so an exact
// match on an error text shows as well that no hits were left behind.
std::string resolved(const TestSuite &s, const char *name) {
  std::vector<size_t> hits;
  Buf err{};
  buf_init(&err);
  std::string out;
  if (tests_resolve(&s, name, &hits, &err) != 0) out = std::string("error ") + err.data;
  for (size_t i : hits) out += (out.empty() ? "" : " ") + s.tests[i].full;
  buf_free(&err);
  return out;
}

TEST(TestNames, ResolveByEveryForm) {
  TestSuite s = sample_suite();
  struct Case {
    const char *name, *want;
  } cases[] = {
      {"Sample.MathTests.Adds", "Sample.MathTests.Adds"},
      {"MathTests.Adds", "Sample.MathTests.Adds Other.MathTests.Adds"},
      {"Adds", "Sample.MathTests.Adds Other.MathTests.Adds"},
      {"Multiplies", "Sample.MathTests.Multiplies"},
      {"TextTests", "Sample.TextTests.Joins"},
      {"Sample.TextTests", "Sample.TextTests.Joins"},
      {"AddsRow(2, 3, 5)", "Sample.MathTests.AddsRow"},  // a data row picks its method
      {"*.Adds", "Sample.MathTests.Adds Other.MathTests.Adds"},
      {"Add*", "Sample.MathTests.Adds Sample.MathTests.AddsRow Other.MathTests.Adds"},
      {"Sample.*.J?ins", "Sample.TextTests.Joins"},
      {"ests.Adds", "error "},  // a tail only counts at a dot
      {"Sample.Outer+Inner.Nested", "Sample.Outer.Inner.Nested"},
      {"Inner.Nested", "Sample.Outer.Inner.Nested"},
  };
  for (const Case &c : cases) {
    std::string got = resolved(s, c.name);
    // A bare "error " asks for the prefix alone; the wording is checked in BadNamesSayWhy.
    if (std::string(c.want) == "error ") EXPECT_EQ(got.rfind("error ", 0), 0u) << c.name;
    else EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(TestNames, BadNamesSayWhy) {
  TestSuite s = sample_suite();
  EXPECT_EQ(resolved(s, ""), "error error: --test needs a test name (--list-tests lists them)\n");
  for (const char *only_wild : {"*", "*.*", "?"})
    EXPECT_EQ(resolved(s, only_wild),
              "error error: --test needs a test name, not only a wildcard (--list-tests lists them)\n")
        << only_wild;
  // The closest names first; a control character in the name is escaped.
  std::string got = resolved(s, "Multiplys\x1b");
  // rfind with position 0 matches at the start only, so further close names may follow the first.
  EXPECT_EQ(got.rfind("error error: no test matches Multiplys\\u001b; the closest names are:\n"
                      "  Sample.MathTests.Multiplies\n", 0), 0u) << got;
  TestSuite empty{};
  EXPECT_EQ(resolved(empty, "Adds"), "error error: no test matches Adds (the assembly has no tests)\n");
}

TEST(TestNames, FilterSelectsExactlyTheHitsWithOperatorsEscaped) {
  TestSuite s = sample_suite();
  s.tests[4].full = "Other.Math(Tests).A=ds";
  s.tests[4].runner_name = s.tests[4].full;
  // The names come from runner_name, hence the plus in the last one. Parentheses and the equals
  // sign inside a name get a backslash, or the platform would read them as filter operators.
  EXPECT_EQ(tests_filter(&s, {0, 4, 5}),
            "FullyQualifiedName=Sample.MathTests.Adds|FullyQualifiedName=Other.Math\\(Tests\\).A\\=ds"
            "|FullyQualifiedName=Sample.Outer+Inner.Nested");
}

}  // namespace
