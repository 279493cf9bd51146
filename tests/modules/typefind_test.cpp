// Types by their C# name, in the built Lines program and the runtime's own
// base library (System.Private.CoreLib of the installed runtime).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "modules/modules.h"
#include "support/support.h"

namespace {

// The base library of the newest installed runtime, or "" when none is found.
std::string corelib_path() {
  std::string dir;
  // A listing line looks like "Microsoft.NETCore.App 9.0.1 [/d/shared/Microsoft.NETCore.App]".
  // When popen fails or no line matches, dir stays empty.
  if (FILE *p = popen("dotnet --list-runtimes 2>/dev/null", "r")) {
    char line[1024];
    while (fgets(line, sizeof line, p)) {
      // The trailing space is part of the match, so a framework whose name merely starts the same
      // way is passed over, and the version begins right after it.
      const char *name = "Microsoft.NETCore.App ";
      if (strncmp(line, name, strlen(name)) != 0) continue;
      const char *version = line + strlen(name);
      const char *space = strchr(version, ' ');
      const char *open = strchr(line, '[');
      const char *close = open ? strchr(open, ']') : nullptr;
      if (!space || !open || !close) continue;
      // The example above gives "/d/shared/Microsoft.NETCore.App/9.0.1". A later match overwrites
      // an earlier one, so the last runtime listed wins; "newest" rests on the order of the
      // listing.
      dir = std::string(open + 1, close) + "/" + std::string(version, space);
    }
    pclose(p);
  }
  return dir.empty() ? "" : dir + "/System.Private.CoreLib.dll";
}

Module *new_module(const std::string &path) {
  // Zeroed memory leaves the fields other than path at zero or null; the path is cut to fit its
  // array.
  auto *m = static_cast<Module *>(xcalloc(1, sizeof(Module)));
  snprintf(m->path, sizeof m->path, "%s", path.c_str());
  return m;
}

class TypeFind : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string corelib = corelib_path();
    // Skipping here keeps the test body from running, so find is not called with lines and base
    // still null.
    if (corelib.empty() || access(corelib.c_str(), R_OK) != 0) GTEST_SKIP() << "no installed runtime";
    lines = new_module(LINES_DLL);
    base = new_module(corelib);
    // Both registrations happen under one hold of the module lock.
    std::lock_guard<std::mutex> lock(g_modmu);
    mod_register(lines);
    mod_register(base);
  }
  // SetUp registers two new modules for each test. Without this reset an earlier test's modules
  // would stay registered, and a lookup could return one of them, failing the pointer comparison
  // with lines or base.
  void TearDown() override { g_nmods = 0; }

  // The full name of what name finds, or "" when nothing.
  std::string find(const char *name, const char *context_ns, Module **where = nullptr) {
    // The name is rebuilt from the metadata row that was found, so a test compares what the lookup
    // hit, not the text it asked for. On failure where is left untouched.
    TypeLoc t{};
    if (!mod_find_type(name, context_ns, &t)) return "";
    if (where) *where = t.module;
    char full[512];
    md_type_name(&t.module->pe, t.type_row, full, sizeof full);
    return full;
  }

  Module *lines = nullptr, *base = nullptr;
};

TEST_F(TypeFind, NamesAsCSharpWritesThem) {
  static const struct {
    const char *name, *context_ns, *full;
    bool in_base;
  } cases[] = {
      {"Shop", nullptr, "Shop", false},
      {"Keeper", "Some.Namespace", "Keeper", false},
      {"int", nullptr, "System.Int32", true},
      {"string", nullptr, "System.String", true},
      {"decimal", nullptr, "System.Decimal", true},
      {"nint", nullptr, "System.IntPtr", true},
      {"Math", nullptr, "System.Math", true},
      {"System.Math", nullptr, "System.Math", true},
      {"List`1", nullptr, "System.Collections.Generic.List`1", true},
      // Inside the asking code's namespace and those enclosing it.
      {"Generic.List`1", "System.Collections", "System.Collections.Generic.List`1", true},
      {"Collections.Generic.List`1", "System.Text", "System.Collections.Generic.List`1", true},
      // Nested types by the outer type's name.
      {"Environment.SpecialFolder", nullptr, "System.Environment.SpecialFolder", true},
      {"System.Environment.SpecialFolder", nullptr, "System.Environment.SpecialFolder", true},
  };
  for (const auto &c : cases) {
    // Starts null, so a failed lookup also fails the module check below.
    Module *where = nullptr;
    EXPECT_EQ(find(c.name, c.context_ns, &where), c.full) << c.name;
    EXPECT_EQ(where, c.in_base ? base : lines) << c.name;
  }
}

TEST_F(TypeFind, UnknownNamesFindNothing) {
  // Near misses: a namespace alone, a wrongly cased keyword, a nested type without its outer type,
  // a generic type without its `1, members instead of types, and a trailing dot.
  for (const char *name : {"", "Nope", "System", "Int", "SpecialFolder", "List", "Math.PI", "System.Math.", "int.MaxValue"})
    EXPECT_EQ(find(name, nullptr), "") << name;
  // Only the keyword spelling is translated; Int32 is a type name and gives null.
  EXPECT_EQ(type_keyword_name("int"), std::string("System.Int32"));
  EXPECT_EQ(type_keyword_name("Int32"), nullptr);
}

}  // namespace
