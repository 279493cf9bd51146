// The command table and breakpoint specifications, without a target.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/driver.h"
#include "modules/modules.h"
#include "support/support.h"

namespace {

struct Exchange { const char *line; const char *reply; };

// Run in order: later lines see the breakpoints that earlier ones made.
constexpr Exchange SESSION[] = {
    {"", ""},
    {"frobnicate", "  Unknown command: frobnicate\n"},
    {" quit", "  Unknown command:  quit\n"},
    {"b", "  Unknown command: b\n"},
    {"print", "  Unknown command: print\n"},
    {"frame", "  Unknown command: frame\n"},
    {"bt\r", "  Unknown command: bt\r\n"},  // a CR LF line keeps its carriage return
    {"info breakpoints", "  (no breakpoints)\n"},
    {"info watchpoints", "  (no watchpoints)\n"},
    {"watchpoint x", "  Data breakpoints are not supported for .NET yet\n"},
    {"clear watchpoints", "  Data breakpoints are not supported for .NET yet\n"},
    {"break Program.cs", "break: expected file:line\n"},
    {"break Program.cs:12", "  Breakpoint 1 at Program.cs:12 (pending)\n"},
    {"b a:b.cs:7 if x > 3", "  Breakpoint 2 at a:b.cs:7 (pending)\n"},
    {"break other.cs:x", "break: invalid line number 'x'\n"},
    {"break other.cs:0", "break: invalid line number '0'\n"},
    {"break other.cs:-4", "break: invalid line number '-4'\n"},
    {"break other.cs:5", "  Breakpoint 3 at other.cs:5 (pending)\n"},
    {"info breakpoints",
     "  1. Program.cs:12  (hit 0)\n  2. a:b.cs:7  if x > 3  (hit 0)\n  3. other.cs:5  (hit 0)\n"},
    {"condition 1 i == 50", "  Condition set on breakpoint 1: i == 50\n"},
    {"condition 1", "  Condition cleared on breakpoint 1\n"},
    {"condition 9 x", "  No breakpoint 9\n"},
    {"delete 2", "  Deleted breakpoint 2\n"},
    {"delete 2", "  Deleted breakpoint 2\n"},
    {"delete 2", "  No breakpoint 2\n"},
    {"info breakpoints", "  1. Program.cs:12  (hit 0)\n"},
    {"print 1 + 2", "error: no active frame\n"},
    {"p x", "error: no active frame\n"},
    {"bt", "  (no frames)\n"},
    {"frame 0", "no such frame"},
    {"locals", "  (no locals in scope)\n"},
};

TEST(Dispatch, RepliesOfASessionWithoutTarget) {
  for (const Exchange &e : SESSION) EXPECT_STREQ(tv_cli_exec(e.line), e.reply) << "line: " << e.line;
}

// Every row can be reached by its name and each alias, and help names it.
TEST(Table, EveryRowIsReachableAndListed) {
  std::string help = tv_cli_exec("help");
  for (int i = 0; i < g_ncommands; i++) {
    const Command &c = g_commands[i];
    const char *words[MAX_ALIASES + 1] = {c.name};
    for (int k = 0; k < MAX_ALIASES; k++) words[k + 1] = c.aliases[k];
    for (const char *w : words) {
      if (!w) break;
      std::string line = c.arg == NEEDS_ARG ? std::string(w) + " x" : w;
      const char *arg = nullptr;
      EXPECT_EQ(cli_find(line.c_str(), &arg), &c) << line;
    }
    EXPECT_NE(help.find(std::string("  ") + c.name), std::string::npos) << c.name;
    EXPECT_TRUE(c.summary && *c.summary && c.usage && *c.usage) << c.name;
  }
}

TEST(Table, HelpForOneCommand) {
  struct Case { const char *line, *reply; } cases[] = {
      {"help delete", "  delete N\n  Delete breakpoint N.\n"},
      {"help bt", "  bt [full] [N|-N]\n  Show the call stack with each frame's arguments, innermost frame first.\n"
       "  full adds each frame's locals; N shows the innermost N frames, -N the\n"
       "  outermost N. A long stack shows both ends and counts the frames between.\n"
       "  Also: backtrace, where\n"},
      {"help where", "  bt [full] [N|-N]\n  Show the call stack with each frame's arguments, innermost frame first.\n"
       "  full adds each frame's locals; N shows the innermost N frames, -N the\n"
       "  outermost N. A long stack shows both ends and counts the frames between.\n"
       "  Also: backtrace, where\n"},
      {"help frobnicate", "  Unknown command: frobnicate\n"},
  };
  for (const Case &c : cases) EXPECT_STREQ(tv_cli_exec(c.line), c.reply) << c.line;
  std::string info = tv_cli_exec("help info");
  EXPECT_NE(info.find("  info breakpoints "), std::string::npos);
  EXPECT_EQ(info.find("  bt "), std::string::npos);
}

TEST(Spec, SplitAtFirstIf) {
  struct Case { const char *in, *head, *cond; } cases[] = {
      {"a.cs:3", "a.cs:3", nullptr},
      {"a.cs:3 if ", "a.cs:3", ""},
      {"a.cs:3 if x if y", "a.cs:3", "x if y"},
      {"a.cs:3 ifx", "a.cs:3 ifx", nullptr},
  };
  for (const Case &c : cases) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s", c.in);
    char *cond = nullptr;
    split_spec(buf, &cond);
    EXPECT_STREQ(buf, c.head);
    if (c.cond) EXPECT_STREQ(cond, c.cond);
    else EXPECT_EQ(cond, nullptr);
  }
}

TEST(Spec, EmptyConditionIsUnconditional) {
  Buf reply{};
  buf_init(&reply);
  int n = add_spec("z.cs:3 if ", "break", &reply);
  ASSERT_GT(n, 0);
  EXPECT_STREQ(g_bps[n - 1].cond, "");
  EXPECT_EQ(reply.len, 0u);
  buf_free(&reply);
}

}  // namespace
