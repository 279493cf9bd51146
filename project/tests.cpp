// tests.cpp - the test methods of a built test assembly, read from its
// metadata, and resolving a name the user gives against them.
//
// A test is a method carrying one of the frameworks' test attributes (or an
// attribute of the assembly's own that derives from one). Which framework it
// is follows from the attribute's namespace; xunit.v3 and xunit v2 share
// theirs and are told apart by the core library beside the assembly.
#include "project/project.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "metadata/metadata.h"

// Columns and coded-index tags of the tables read here.
static constexpr uint32_t TYPEDEF_FLAGS = 0, TYPEDEF_NAME = 1, TYPEDEF_NAMESPACE = 2, TYPEDEF_EXTENDS = 3;
static constexpr uint32_t METHODDEF_NAME = 3;
static constexpr uint32_t TYPEREF_NAME = 1, TYPEREF_NAMESPACE = 2;
static constexpr uint32_t CA_PARENT = 0, CA_TYPE = 1;
static constexpr uint32_t MEMBERREF_CLASS = 0;
static constexpr uint32_t HAS_CA_METHODDEF = 0;
static constexpr uint32_t CA_TYPE_METHODDEF = 2, CA_TYPE_MEMBERREF = 3;
static constexpr uint32_t PARENT_TYPEDEF = 0, PARENT_TYPEREF = 1;
static constexpr uint32_t TDOR_TYPEDEF = 0, TDOR_TYPEREF = 1;
static constexpr uint32_t TYPE_ABSTRACT = 0x80;

struct TestAttribute {
  const char *ns, *name;
  TestFramework framework;
  bool data;      // the test takes rows of arguments
  bool row_only;  // a data row: it makes no test of its own
};
static constexpr TestAttribute TEST_ATTRIBUTES[] = {
    {"Xunit", "FactAttribute", TF_XUNIT_V2, false, false},
    {"Xunit", "TheoryAttribute", TF_XUNIT_V2, true, false},
    {"NUnit.Framework", "TestAttribute", TF_NUNIT, false, false},
    {"NUnit.Framework", "TestCaseAttribute", TF_NUNIT, true, false},
    {"NUnit.Framework", "TestCaseSourceAttribute", TF_NUNIT, true, false},
    {"NUnit.Framework", "TheoryAttribute", TF_NUNIT, true, false},
    {"Microsoft.VisualStudio.TestTools.UnitTesting", "TestMethodAttribute", TF_MSTEST, false, false},
    {"Microsoft.VisualStudio.TestTools.UnitTesting", "DataTestMethodAttribute", TF_MSTEST, true, false},
    {"Microsoft.VisualStudio.TestTools.UnitTesting", "DataRowAttribute", TF_MSTEST, true, true},
    {"Microsoft.VisualStudio.TestTools.UnitTesting", "DynamicDataAttribute", TF_MSTEST, true, true},
};

struct FrameworkName {
  TestFramework framework;
  const char *name;
};
static constexpr FrameworkName FRAMEWORK_NAMES[] = {
    {TF_NONE, "no test framework"}, {TF_XUNIT_V3, "xunit.v3"}, {TF_XUNIT_V2, "xunit v2"},
    {TF_NUNIT, "NUnit"},            {TF_MSTEST, "MSTest"},
};

const char *tests_framework_name(TestFramework f) {
  for (const FrameworkName &n : FRAMEWORK_NAMES)
    if (n.framework == f) return n.name;
  return "?";
}

static const TestAttribute *known_attribute(const char *ns, const char *name) {
  for (const TestAttribute &a : TEST_ATTRIBUTES)
    if (strcmp(a.ns, ns) == 0 && strcmp(a.name, name) == 0) return &a;
  return nullptr;
}

// The test attribute a TypeDefOrRef coded index names, following the
// assembly's own attribute classes to the framework's they derive from.
static const TestAttribute *attribute_of_type(const MdFile *md, uint32_t coded) {
  for (int depth = 0; depth < 8; depth++) {
    uint32_t tag = coded & 3, row = coded >> 2;
    if (tag == TDOR_TYPEREF)
      return known_attribute(md_str(md, md_get(md, MD_TYPEREF, row, TYPEREF_NAMESPACE)),
                             md_str(md, md_get(md, MD_TYPEREF, row, TYPEREF_NAME)));
    if (tag != TDOR_TYPEDEF || row == 0 || row > md->tables[MD_TYPEDEF].rows) return nullptr;
    if (const TestAttribute *a = known_attribute(md_str(md, md_get(md, MD_TYPEDEF, row, TYPEDEF_NAMESPACE)),
                                                 md_str(md, md_get(md, MD_TYPEDEF, row, TYPEDEF_NAME))))
      return a;
    coded = md_get(md, MD_TYPEDEF, row, TYPEDEF_EXTENDS);
  }
  return nullptr;
}

// The test attribute a CustomAttribute row's constructor belongs to, or null.
static const TestAttribute *attribute_of_row(const MdFile *md, uint32_t row) {
  uint32_t type = md_get(md, MD_CUSTOMATTRIBUTE, row, CA_TYPE);
  uint32_t tag = type & 7, ctor = type >> 3;
  if (tag == CA_TYPE_MEMBERREF) {
    uint32_t cls = md_get(md, MD_MEMBERREF, ctor, MEMBERREF_CLASS);
    if ((cls & 7) == PARENT_TYPEREF) return attribute_of_type(md, ((cls >> 3) << 2) | TDOR_TYPEREF);
    if ((cls & 7) == PARENT_TYPEDEF) return attribute_of_type(md, ((cls >> 3) << 2) | TDOR_TYPEDEF);
    return nullptr;
  }
  if (tag == CA_TYPE_METHODDEF) {
    uint32_t owner = md_type_of_method(md, ctor);
    return owner ? attribute_of_type(md, (owner << 2) | TDOR_TYPEDEF) : nullptr;
  }
  return nullptr;
}

// The class name as the runners write it: a nested class after a '+'.
static std::string runner_class_name(const MdFile *md, uint32_t type) {
  std::string name = md_str(md, md_get(md, MD_TYPEDEF, type, TYPEDEF_NAME));
  for (int depth = 0; depth < 16; depth++) {
    uint32_t outer = enclosing(md, type);
    if (!outer) {
      const char *ns = md_str(md, md_get(md, MD_TYPEDEF, type, TYPEDEF_NAMESPACE));
      return *ns ? std::string(ns) + "." + name : name;
    }
    type = outer;
    name = std::string(md_str(md, md_get(md, MD_TYPEDEF, type, TYPEDEF_NAME))) + "+" + name;
  }
  return name;
}

static bool exists_beside(const char *dll, const char *name) {
  std::string path(dll);
  size_t slash = path.rfind('/');
  path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + name;
  return file_exists(path.c_str());
}

int tests_discover(const char *dll, TestSuite *suite, Buf *err) {
  suite->framework = TF_NONE;
  suite->tests.clear();
  MdFile md{};
  if (md_open_pe(&md, dll) != 0) {
    buf_printf(err, "error: cannot read the test assembly %s\n", dll);
    return -1;
  }
  uint32_t methods = md.tables[MD_METHODDEF].rows;
  std::vector<const TestAttribute *> found(methods + 1, nullptr);
  std::vector<bool> rows(methods + 1, false);
  for (uint32_t r = 1; r <= md.tables[MD_CUSTOMATTRIBUTE].rows; r++) {
    uint32_t parent = md_get(&md, MD_CUSTOMATTRIBUTE, r, CA_PARENT);
    uint32_t method = parent >> 5;
    if ((parent & 31) != HAS_CA_METHODDEF || method == 0 || method > methods) continue;
    const TestAttribute *a = attribute_of_row(&md, r);
    if (!a) continue;
    if (a->row_only) rows[method] = true;
    else if (!found[method] || a->data) found[method] = a;
  }
  for (uint32_t m = 1; m <= methods; m++) {
    if (!found[m]) continue;
    uint32_t type = md_type_of_method(&md, m);
    // An abstract class's tests run as the tests of the classes deriving from it.
    if (!type || (md_get(&md, MD_TYPEDEF, type, TYPEDEF_FLAGS) & TYPE_ABSTRACT)) continue;
    Buf cls{};
    buf_init(&cls);
    md_type_name_buf(&md, type, &cls);
    TestMethod t;
    t.cls = cls.data;
    buf_free(&cls);
    t.method = md_str(&md, md_get(&md, MD_METHODDEF, m, METHODDEF_NAME));
    t.full = t.cls + "." + t.method;
    t.runner_name = runner_class_name(&md, type) + "." + t.method;
    t.data = found[m]->data || rows[m];
    if (suite->framework == TF_NONE) suite->framework = found[m]->framework;
    suite->tests.push_back(std::move(t));
  }
  md_close(&md);
  if (suite->framework == TF_XUNIT_V2 && exists_beside(dll, "xunit.v3.core.dll")) suite->framework = TF_XUNIT_V3;
  return 0;
}

// A shell-style pattern: '*' any run of characters, '?' any one.
static bool glob_match(const char *pattern, const char *text) {
  const char *star = nullptr, *resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == '?' || *pattern == *text) {
      pattern++;
      text++;
    } else if (star) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') pattern++;
  return *pattern == 0;
}

// full is name, or ends with name after a dot ("MathTests.Adds" names
// "Sample.MathTests.Adds").
static bool names_tail(std::string_view full, std::string_view name) {
  if (full == name) return true;
  return full.size() > name.size() && full.ends_with(name) && full[full.size() - name.size() - 1] == '.';
}

static size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t up = row[j];
      bool same = tolower((unsigned char)a[i - 1]) == tolower((unsigned char)b[j - 1]);
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// How far name is from test t: the nearest of its method, Class.Method and
// full names, and of its class's names.
static size_t distance_to(const TestMethod &t, std::string_view name) {
  std::string_view full(t.full), cls(t.cls);
  size_t best = edit_distance(name, full);
  size_t dot = cls.rfind('.');
  std::string_view short_cls = dot == std::string_view::npos ? cls : cls.substr(dot + 1);
  std::string cls_method = std::string(short_cls) + "." + t.method;
  for (std::string_view form : {std::string_view(t.method), std::string_view(cls_method), cls, short_cls})
    best = std::min(best, edit_distance(name, form));
  return best;
}

static constexpr size_t CLOSEST_SHOWN = 5;

int tests_resolve(const TestSuite *suite, const char *name, std::vector<size_t> *hits, Buf *err) {
  hits->clear();
  std::string_view want(name);
  // A data row's name, "Method(2, 3)", picks its method: the rows run together.
  if (size_t paren = want.find('('); paren != std::string_view::npos) want = want.substr(0, paren);
  while (!want.empty() && want.back() == ' ') want.remove_suffix(1);
  if (want.find_first_not_of("*?. ") == std::string_view::npos) {
    buf_cat(err, want.empty() ? "error: --test needs a test name (--list-tests lists them)\n"
                              : "error: --test needs a test name, not only a wildcard (--list-tests lists them)\n");
    return -1;
  }
  // "Outer+Inner" is how the runners name a nested class.
  std::string spelled(want);
  std::replace(spelled.begin(), spelled.end(), '+', '.');
  want = spelled;
  std::string pattern(want);
  bool wildcard = pattern.find_first_of("*?") != std::string::npos;
  for (size_t i = 0; i < suite->tests.size(); i++) {
    const TestMethod &t = suite->tests[i];
    bool match;
    if (wildcard) {
      std::string cls_method = t.cls.substr(t.cls.rfind('.') + 1) + "." + t.method;
      match = glob_match(pattern.c_str(), t.full.c_str()) || glob_match(pattern.c_str(), cls_method.c_str()) ||
              glob_match(pattern.c_str(), t.method.c_str());
    } else {
      match = names_tail(t.full, want) || names_tail(t.cls, want);
    }
    if (match) hits->push_back(i);
  }
  if (!hits->empty()) return 0;

  std::string shown(name);
  buf_cat(err, "error: no test matches ");
  buf_cat_escaped(err, shown.c_str(), shown.size(), false);
  if (suite->tests.empty()) {
    buf_cat(err, " (the assembly has no tests)\n");
    return -1;
  }
  std::vector<std::pair<size_t, size_t>> ranked;  // distance, test
  for (size_t i = 0; i < suite->tests.size(); i++) ranked.emplace_back(distance_to(suite->tests[i], want), i);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  buf_cat(err, "; the closest names are:\n");
  for (size_t k = 0; k < ranked.size() && k < CLOSEST_SHOWN; k++) {
    const std::string &full = suite->tests[ranked[k].second].full;
    buf_cat(err, "  ");
    buf_cat_escaped(err, full.c_str(), full.size(), false);
    buf_cat(err, "\n");
  }
  return -1;
}

void tests_list(const TestSuite *suite, Buf *out) {
  if (suite->tests.empty()) {
    buf_cat(out, "No tests found\n");
    return;
  }
  for (const TestMethod &t : suite->tests) {
    buf_cat_escaped(out, t.full.c_str(), t.full.size(), false);
    buf_cat(out, t.data ? "  (data rows)\n" : "\n");
  }
  buf_printf(out, "%zu test%s (%s)\n", suite->tests.size(), suite->tests.size() == 1 ? "" : "s",
             tests_framework_name(suite->framework));
}

// Escapes what the test platform's filter syntax reads as operators.
static void filter_value(std::string *out, std::string_view value) {
  for (char c : value) {
    if (strchr("\\()&|=!~", c)) *out += '\\';
    *out += c;
  }
}

// A data row runs under its method's full name in each framework (NUnit's
// adapter selects a method's "Method(args)" rows by the method's name).
std::string tests_filter(const TestSuite *suite, const std::vector<size_t> &hits) {
  std::string filter;
  for (size_t i : hits) {
    if (!filter.empty()) filter += '|';
    filter += "FullyQualifiedName=";
    const TestMethod &t = suite->tests[i];
    filter_value(&filter, t.runner_name.empty() ? t.full : t.runner_name);
  }
  return filter;
}

// The program of the project's assembly is the xunit.v3 runner itself: it
// takes "-method NAME" once per test to run.
static void xunit_v3_arguments(const TestSuite *suite, const std::vector<size_t> &hits,
                               std::vector<std::string> *args) {
  for (size_t i : hits) {
    const TestMethod &t = suite->tests[i];
    args->push_back("-method");
    args->push_back(t.runner_name.empty() ? t.full : t.runner_name);
  }
  args->push_back("-noColor");
}

int tests_plan(const char *dll, const char *proj, const char *name, TestPlan *plan, Buf *err) {
  *plan = TestPlan{};
  TestSuite suite;
  if (tests_discover(dll, &suite, err) != 0) return -1;
  plan->framework = suite.framework;
  const char *fw = tests_framework_name(suite.framework);
  if (!name) {
    if (suite.framework == TF_NONE) return 0;
    if (suite.framework == TF_XUNIT_V3) {
      plan->note = std::string("tavrin: ") + proj + " is a test project (xunit.v3): running all its tests; " +
                   "pick tests with --test NAME (--list-tests lists them)\n";
      return 0;
    }
    buf_printf(err, "error: %s is a test project (%s): pick tests with --test NAME (--list-tests lists them)\n",
               proj, fw);
    return -1;
  }
  if (suite.framework == TF_NONE) {
    buf_printf(err, "error: %s has no tests (no xunit, NUnit or MSTest test methods)\n", proj);
    return -1;
  }
  std::vector<size_t> hits;
  if (tests_resolve(&suite, name, &hits, err) != 0) return -1;
  for (size_t i : hits) plan->names.push_back(suite.tests[i].full);
  if (suite.framework == TF_XUNIT_V3) xunit_v3_arguments(&suite, hits, &plan->args);
  else plan->filter = tests_filter(&suite, hits);
  return 0;
}
