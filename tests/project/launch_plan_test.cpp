// The launch plan of a program (no project to build): its command line and
// assembly, the working directory, the environment changes in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "project/project.h"

namespace {

// The variables of an environment block, in order.
std::vector<std::string> block_vars(const std::string &block) {
  std::vector<std::string> vars;
  // Entries end in a NUL and an empty entry ends the block: "A=1\0B=2\0\0" yields A=1 at 0 and B=2
  // at 4, then stops at 8. An entry without its NUL would break the step to the next one, so
  // callers check the ending first.
  for (size_t at = 0; at < block.size() && block[at];) {
    size_t end = block.find('\0', at);
    vars.push_back(block.substr(at, end - at));
    at = end + 1;
  }
  return vars;
}

// The count tells a missing variable from an empty one, since both return "". With duplicates the
// last value is returned.
std::string value_in(const std::vector<std::string> &vars, const std::string &name, int *count) {
  std::string found;
  *count = 0;
  // Comparing one character past the name takes in the "=", so a longer name with the same
  // beginning does not match.
  for (const std::string &v : vars)
    if (v.compare(0, name.size() + 1, name + "=") == 0) {
      found = v.substr(name.size() + 1);
      (*count)++;
    }
  return found;
}

TEST(LaunchPlan, ProgramCommandLineAndAssembly) {
  struct Case {
    std::vector<std::string> command;
    const char *assembly;
  };
  // A .dll in the command is the assembly, whether it is the program or an argument. With none,
  // ".dll" is added to the program: /x/App gives /x/App.dll.
  const Case cases[] = {
      {{"dotnet", "/x/App.dll", "a b"}, "/x/App.dll"},
      {{"/x/App", "--flag"}, "/x/App.dll"},
      {{"/x/App.dll"}, "/x/App.dll"},
      {{"./run.sh", "/x/Other.dll"}, "/x/Other.dll"},
  };
  for (const Case &c : cases) {
    // No environment changes are requested, which is why the plan's block must come out empty
    // instead of as a copy.
    LaunchRequest r;
    r.command = c.command;
    r.cwd = "/tmp";
    LaunchPlan plan;
    Buf err{};
    buf_init(&err);
    ASSERT_EQ(launch_plan_build(&r, &plan, &err), 0) << err.data;
    EXPECT_EQ(plan.argv, c.command);
    EXPECT_EQ(plan.assembly, c.assembly) << c.command[0];
    EXPECT_EQ(plan.cwd, "/tmp");
    EXPECT_TRUE(plan.env_block.empty());  // ours, unchanged
    EXPECT_TRUE(plan.project_dir.empty());
    buf_free(&err);
  }
  // A default request has an empty command, which is refused with a message.
  LaunchRequest none;
  LaunchPlan plan;
  Buf err{};
  buf_init(&err);
  EXPECT_EQ(launch_plan_build(&none, &plan, &err), -1);
  EXPECT_STREQ(err.data, "error: no program to start\n");
  buf_free(&err);
}

TEST(LaunchPlan, EnvironmentChangesApplyInOrder) {
  // These must be set before the plan is built, because the block starts from this process's
  // environment: one variable to pass through, one to replace, one to remove.
  setenv("TV_PLAN_KEPT", "ours", 1);
  setenv("TV_PLAN_SET", "before", 1);
  setenv("TV_PLAN_GONE", "x", 1);
  LaunchRequest r;
  r.command = {"/bin/true"};
  // A true third field removes the variable. TV_PLAN_SET appears twice to show that the later
  // change wins, and removing the absent variable is no error.
  r.env = {{"TV_PLAN_SET", "first", false},  {"TV_PLAN_NEW", "a=b", false}, {"TV_PLAN_SET", "second", false},
           {"TV_PLAN_GONE", "", true},       {"TV_PLAN_ABSENT", "", true},  {"TV_PLAN_EMPTY", "", false}};
  LaunchPlan plan;
  Buf err{};
  buf_init(&err);
  ASSERT_EQ(launch_plan_build(&r, &plan, &err), 0);
  buf_free(&err);
  // Guards the subtraction below, which would wrap around on a shorter block.
  ASSERT_GE(plan.env_block.size(), 2u);
  // One NUL ends the last variable and one ends the block. The explicit length 2 is needed because
  // a string built from the bare literal would stop at its first NUL.
  EXPECT_EQ(plan.env_block.substr(plan.env_block.size() - 2), std::string("\0\0", 2));
  std::vector<std::string> vars = block_vars(plan.env_block);
  struct Want { const char *name; const char *value; int count; };
  // TV_PLAN_GONE and TV_PLAN_EMPTY both read as ""; only the counts 0 and 1 separate them.
  const Want wants[] = {{"TV_PLAN_KEPT", "ours", 1}, {"TV_PLAN_SET", "second", 1}, {"TV_PLAN_NEW", "a=b", 1},
                        {"TV_PLAN_GONE", "", 0},     {"TV_PLAN_ABSENT", "", 0},     {"TV_PLAN_EMPTY", "", 1}};
  for (const Want &w : wants) {
    int count = 0;
    EXPECT_EQ(value_in(vars, w.name, &count), w.value) << w.name;
    EXPECT_EQ(count, w.count) << w.name;
  }
  unsetenv("TV_PLAN_KEPT");
  unsetenv("TV_PLAN_SET");
  unsetenv("TV_PLAN_GONE");
}

}  // namespace
