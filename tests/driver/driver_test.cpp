// The command table and breakpoint specifications, without a target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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
    {"break Program.cs:12", "  Breakpoint 1 at Program.cs:12 (pending: no loaded module has Program.cs)\n"},
    {"b a:b.cs:7 if x > 3", "  Breakpoint 2 at a:b.cs:7 (pending: no loaded module has a:b.cs)\n"},
    {"break other.cs:x", "break: invalid line number 'x'\n"},
    {"break other.cs:0", "break: invalid line number '0'\n"},
    {"break other.cs:-4", "break: invalid line number '-4'\n"},
    {"break other.cs:5", "  Breakpoint 3 at other.cs:5 (pending: no loaded module has other.cs)\n"},
    {"info breakpoints",
     "  1. Program.cs:12  (pending: no loaded module has Program.cs)  (hit 0)\n  2. a:b.cs:7  if x > 3  (pending: no loaded module has a:b.cs)  (hit 0)\n  3. other.cs:5  (pending: no loaded module has other.cs)  (hit 0)\n"},
    {"condition 1 i == 50", "  Condition set on breakpoint 1: i == 50\n"},
    {"condition 1", "  Condition cleared on breakpoint 1\n"},
    {"condition 9 x", "  No breakpoint 9\n"},
    {"delete 2", "  Deleted breakpoint 2\n"},
    {"delete 2", "  Deleted breakpoint 2\n"},
    {"delete 2", "  No breakpoint 2\n"},
    {"info breakpoints", "  1. Program.cs:12  (pending: no loaded module has Program.cs)  (hit 0)\n"},
    {"print 1 + 2", "error: no active frame\n"},
    {"p x", "error: no active frame\n"},
    {"bt", "  (no frames)\n"},
    {"frame 0", "no such frame"},
    {"locals", "  (no locals in scope)\n"},
};

// Breakpoint numbers are positions in the list. Refused lines take none, so other.cs:5 becomes 3
// after three refusals. Deleting 2 moves it down to 2, which is why the second delete 2 succeeds
// and the third does not. The session expects an empty list at its start and leaves breakpoint 1
// behind.
TEST(Dispatch, RepliesOfASessionWithoutTarget) {
  // Each reply is compared before the next command runs, because the reply text lasts only until
  // another reply begins.
  for (const Exchange &e : SESSION) EXPECT_STREQ(tv_cli_exec(e.line), e.reply) << "line: " << e.line;
}

// Every row can be reached by its name and each alias, and help names it.
TEST(Table, EveryRowIsReachableAndListed) {
  std::string help = tv_cli_exec("help");
  for (int i = 0; i < g_ncommands; i++) {
    const Command &c = g_commands[i];
    // The name comes first and the aliases follow; the first unused place is null and ends the
    // loop over the words.
    const char *words[MAX_ALIASES + 1] = {c.name};
    for (int k = 0; k < MAX_ALIASES; k++) words[k + 1] = c.aliases[k];
    for (const char *w : words) {
      if (!w) break;
      // A row that needs an argument is not found by its bare word, as print alone shows in
      // SESSION, so it gets a dummy one.
      std::string line = c.arg == NEEDS_ARG ? std::string(w) + " x" : w;
      const char *arg = nullptr;
      // Compares addresses, so the lookup must land on this very row. A word used by two rows
      // would find one of them and fail for the other.
      EXPECT_EQ(cli_find(line.c_str(), &arg), &c) << line;
    }
    EXPECT_NE(help.find(std::string("  ") + c.name), std::string::npos) << c.name;
    EXPECT_TRUE(c.summary && *c.summary && c.usage && *c.usage) << c.name;
  }
}

// help lists by group: every row under exactly one heading, none named twice
// or unknown.
TEST(Table, EveryRowInOneHelpGroup) {
  std::vector<int> seen(g_ncommands, 0);
  for (int g = 0; g < g_ngroups; g++)
    for (int k = 0; k < MAX_GROUP_COMMANDS && g_command_groups[g].commands[k]; k++) {
      const Command *c = cli_command_named(g_command_groups[g].commands[k]);
      // Has to be an ASSERT: the next line subtracts pointers to get the row's index, which means
      // nothing for a null.
      ASSERT_NE(c, nullptr) << g_command_groups[g].commands[k];
      seen[c - g_commands]++;
    }
  // 0 means that no group names the row, 2 or more that it is named again.
  for (int i = 0; i < g_ncommands; i++) EXPECT_EQ(seen[i], 1) << g_commands[i].name;
  std::string help = tv_cli_exec("help");
  // The first heading has no line feed before it, so it is sought without one and must stand at
  // offset 0.
  size_t running = help.find("Running:\n"), stack = help.find("\nStack:\n");
  size_t next = help.find("  next, n "), bt = help.find("  bt, backtrace, where ");
  // Rising offsets place next between the Running and Stack headings, and bt after the latter.
  EXPECT_TRUE(running == 0 && running < next && next < stack && stack < bt) << help;
}

// An alias is answered with its command's own text, so help where and help bt expect the same
// reply.
TEST(Table, HelpForOneCommand) {
  struct Case { const char *line, *reply; } cases[] = {
      {"help delete", "  delete N\n  Delete breakpoint N.\n"},
      {"help bt", "  bt [full] [-all] [N|-N]\n  Show the call stack with each frame's arguments, innermost frame first.\n"
       "  full adds each frame's locals; N shows the innermost N frames, -N the\n"
       "  outermost N. A long stack shows both ends and counts the frames between.\n"
       "  Frames without source show as one [External Code] line per run of them;\n"
       "  -all numbers them too, until the program runs again, so that frame N\n"
       "  selects them (set just-my-code off: at every stop). After the frames of\n"
       "  an async method resumed after an await, the methods awaiting it.\n"
       "  Also: backtrace, where\n"},
      {"help where", "  bt [full] [-all] [N|-N]\n  Show the call stack with each frame's arguments, innermost frame first.\n"
       "  full adds each frame's locals; N shows the innermost N frames, -N the\n"
       "  outermost N. A long stack shows both ends and counts the frames between.\n"
       "  Frames without source show as one [External Code] line per run of them;\n"
       "  -all numbers them too, until the program runs again, so that frame N\n"
       "  selects them (set just-my-code off: at every stop). After the frames of\n"
       "  an async method resumed after an await, the methods awaiting it.\n"
       "  Also: backtrace, where\n"},
      {"help frobnicate", "  Unknown command: frobnicate\n"},
  };
  for (const Case &c : cases) EXPECT_STREQ(tv_cli_exec(c.line), c.reply) << c.line;
  // Copied into a string so that it can be searched twice. Help for info lists its subcommands and
  // must not spill over into other rows such as bt.
  std::string info = tv_cli_exec("help info");
  EXPECT_NE(info.find("  info breakpoints "), std::string::npos);
  EXPECT_EQ(info.find("  bt "), std::string::npos);
}

// Bad arguments to the everyday commands: one clear line, nothing changed.
TEST(Table, BadArgumentsWithoutTarget) {
  // The argument is judged before the missing target: up x complains of the number, while up and
  // down 2 get as far as finding no frames. Likewise ignore x 2 is malformed, but ignore 40 2
  // names a breakpoint that does not exist.
  constexpr Exchange CASES[] = {
      {"up x", "  up: expected a number of frames\n"},
      {"up", "  (no frames)\n"},
      {"down 2", "  (no frames)\n"},
      {"thread x", "  thread: expected a thread number (see \"info threads\")\n"},
      {"thread 3", "  No thread 3\n"},
      {"info threads", "  (no threads)\n"},
      {"info args", "  (no arguments)\n"},
      {"info locals", "  (no locals in scope)\n"},
      {"ignore 1", "  ignore: expected a breakpoint number and a count\n"},
      {"ignore x 2", "  ignore: expected a breakpoint number and a count\n"},
      {"ignore 1 -3", "  ignore: expected a breakpoint number and a count\n"},
      {"ignore 40 2", "  No breakpoint 40\n"},
      {"disable 40", "  No breakpoint 40\n"},
      {"enable x", "  enable: expected breakpoint numbers\n"},
      {"clear", "  clear: expected FILE:LINE\n"},
      {"clear Program.cs:3", "  No breakpoint at Program.cs:3\n"},
      {"until", "  until: no source line here; use until FILE:LINE\n"},
      {"undisplay 4", "  No display 4\n"},
      {"undisplay x", "  undisplay: expected a display number\n"},
      {"info display", "  (no displays)\n"},
      {"list", "  No source to list here\n"},
      {"list 5", "  No source to list here\n"},
      {"list Nowhere.cs:3", "  No source file named Nowhere.cs\n"},
      {"source", "  source: expected a file name\n"},
      {"source /nonexistent/script", "  source: cannot read /nonexistent/script: No such file or directory\n"},
      {"tbreak Program.cs", "tbreak: expected file:line\n"},
  };
  while (g_nbps > 0) tv_bp_delete(g_nbps);
  for (const Exchange &e : CASES) {
    EXPECT_STREQ(tv_cli_exec(e.line), e.reply) << "line: " << e.line;
    // Checked after each line, so a refused command that still stored a breakpoint is caught at
    // the line that did it.
    EXPECT_EQ(g_nbps, 0) << e.line;
  }
}

// Method breakpoints, their flags and how info breakpoints shows them.
TEST(Table, MethodBreakpointsAndFlags) {
  while (g_nbps > 0) tv_bp_delete(g_nbps);
  // The lines build on each other. The three refused breaks take no number, so Program.cs:9
  // becomes 3. Program.cs alone is refused although it has the form of a type and method. Enable
  // without numbers acts on all breakpoints, and a count of 0 takes back the ignore set before it.
  constexpr Exchange CASES[] = {
      {"break Shapes.Area", "  Breakpoint 1 at Shapes.Area (pending)\n"},
      {"tbreak Box<T>.Put if 1 == 1", "  Temporary breakpoint 2 at Box<T>.Put (pending)\n"},
      {"break Program.cs", "break: expected file:line\n"},
      {"break a b", "break: expected file:line\n"},
      {"break 3x.Y", "break: expected file:line\n"},
      {"break Program.cs:9", "  Breakpoint 3 at Program.cs:9 (pending: no loaded module has Program.cs)\n"},
      {"disable 1 3", "  Disabled breakpoint 1\n  Disabled breakpoint 3\n"},
      {"ignore 2 1", "  Will ignore next 1 crossing of breakpoint 2\n"},
      {"info breakpoints",
       "  1. Shapes.Area (pending)  (hit 0)  (disabled)\n"
       "  2. Box<T>.Put (pending)  if 1 == 1  (hit 0)  (temporary)  (ignore next 1)\n"
       "  3. Program.cs:9  (pending: no loaded module has Program.cs)  (hit 0)  (disabled)\n"},
      {"enable", "  Enabled all breakpoints\n"},
      {"ignore 2 0", "  Will stop next time breakpoint 2 is reached\n"},
      {"clear Program.cs:9", "  Deleted breakpoint 3\n"},
      {"info breakpoints",
       "  1. Shapes.Area (pending)  (hit 0)\n  2. Box<T>.Put (pending)  if 1 == 1  (hit 0)  (temporary)\n"},
  };
  for (const Exchange &e : CASES) EXPECT_STREQ(tv_cli_exec(e.line), e.reply) << "line: " << e.line;
  while (g_nbps > 0) tv_bp_delete(g_nbps);
}

// A method name longer than a breakpoint holds is refused, not cut to the
// name of another method; the longest that fits is kept whole.
TEST(Table, MethodNameTooLongForABreakpoint) {
  while (g_nbps > 0) tv_bp_delete(g_nbps);
  // The two characters of "N." and size - 3 of M make size - 1, which leaves one byte of the array
  // for the NUL.
  const std::string fits = "N." + std::string(sizeof(Breakpoint::method) - 3, 'M');
  const std::string too_long = fits + "x";
  EXPECT_STREQ(tv_cli_exec(("break " + too_long).c_str()), "break: method name too long\n");
  EXPECT_EQ(g_nbps, 0);
  EXPECT_STREQ(tv_cli_exec(("break " + fits).c_str()), ("  Breakpoint 1 at " + fits + " (pending)\n").c_str());
  EXPECT_STREQ(g_bps[0].method, fits.c_str());
  while (g_nbps > 0) tv_bp_delete(g_nbps);
}

// The separator is the word if with a blank on each side. Only the first one splits, so a later
// one belongs to the condition, and ifx is no separator.
TEST(Spec, SplitAtFirstIf) {
  struct Case { const char *in, *head, *cond; } cases[] = {
      {"a.cs:3", "a.cs:3", nullptr},
      {"a.cs:3 if ", "a.cs:3", ""},
      {"a.cs:3 if x if y", "a.cs:3", "x if y"},
      {"a.cs:3 ifx", "a.cs:3 ifx", nullptr},
  };
  for (const Case &c : cases) {
    // split_spec leaves the head in the buffer it is given, so it gets a writable copy and not the
    // literal.
    char buf[64];
    snprintf(buf, sizeof buf, "%s", c.in);
    // Starts null so that a spec without a condition can be told from one with an empty condition,
    // which yields an empty string.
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
  // The result is the new breakpoint's number, stored at index n - 1. It need not be 1, since
  // other tests may leave breakpoints behind, as SESSION does.
  int n = add_spec("z.cs:3 if ", "break", &reply);
  ASSERT_GT(n, 0);
  EXPECT_STREQ(g_bps[n - 1].cond, "");
  EXPECT_EQ(reply.len, 0u);
  buf_free(&reply);
}

}  // namespace

// The one number reader behind every numeric command.
TEST(Numbers, WholeDecimalIntsOnly) {
  // Blanks around a number are allowed, but not inside it or after its sign. The smallest int is
  // written as -2147483647 - 1 because 2147483648 by itself does not fit an int.
  struct Case { const char *text; bool ok; int value; } cases[] = {
      {"0", true, 0},          {" 42 ", true, 42},     {"\t7", true, 7},
      {"-3", true, -3},        {"+5", true, 5},        {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"", false, 0},          {"   ", false, 0},      {"abc", false, 0},
      {"0x", false, 0},        {"0x10", false, 0},     {"1.5", false, 0},
      {"12x", false, 0},       {"- 1", false, 0},      {"--1", false, 0},
      {"1 2", false, 0},       {"2147483648", false, 0}, {"99999999999999999999", false, 0},
  };
  for (const Case &c : cases) {
    // -99 is none of the accepted values, so finding it afterwards shows that nothing was stored.
    int v = -99;
    EXPECT_EQ(read_int(c.text, &v), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(v, c.ok ? c.value : -99) << "a refused number leaves the value alone: " << c.text;
  }
}

// Completion without a target: what the command table offers.
TEST(Complete, CommandsSubcommandsAndWords) {
  // start is the offset in the line where the word being completed begins, so blanks before it
  // count: 6 for info followed by two blanks. whole takes more than a single choice: print, which
  // needs an argument, has it true, while continue has it false.
  struct Case { const char *line; std::vector<std::string> choices; size_t start; bool whole; } cases[] = {
      {"", {}, 0, false},  // filled below: every first word
      {"cont", {"continue"}, 0, false},  // a blank after it would make it unknown
      {"  fi", {"finish"}, 2, false},
      {"prin", {"print"}, 0, true},
      {"inf", {"info"}, 0, true},
      {"b", {"b", "backtrace", "break", "bt"}, 0, false},
      {"info b", {"breakpoints"}, 5, false},
      {"info  ", {"args", "breakpoints", "catch", "display", "locals", "modules", "sharedlibrary", "tasks",
                  "threads", "watchpoints"}, 6, false},
      {"set e", {"eval", "eval-timeout"}, 4, false},
      {"set eval o", {"off", "on"}, 9, false},
      {"set display-timeout u", {"unlimited"}, 20, true},
      {"show s", {"substitute-path"}, 5, false},
      {"set s", {"substitute-path"}, 4, true},
      {"catch t", {"throw"}, 6, true},
      {"catch u", {"unhandled", "user-unhandled"}, 6, false},
      {"help inf", {"info"}, 5, true},
      {"bt f", {"full"}, 3, true},
      {"bt full ", {}, 8, false},
      {"frobnicate x", {}, 12, false},
      {"frame ", {}, 6, false},
      // Line numbers are the user's.
      {"break Program.cs:", {}, 17, false},
      // Half-typed expressions that cannot be a path of names offer nothing.
      {"print a..b", {}, 10, false},
      {"print 3.x", {}, 9, false},
      {"print f(x).y", {}, 12, false},
      {"print x = y.", {}, 12, false},
  };
  for (Case &c : cases) {
    Completion got;
    complete_line(c.line, strlen(c.line), &got);
    if (!*c.line) {
      // A lower bound instead of the full list lets the table grow without a change here, while
      // the order is still checked.
      EXPECT_GT(got.choices.size(), 40u);
      EXPECT_TRUE(std::is_sorted(got.choices.begin(), got.choices.end()));
      continue;
    }
    EXPECT_EQ(got.choices, c.choices) << c.line;
    // With nothing to offer there is no word to replace, so start is left unchecked.
    if (!c.choices.empty()) {
      EXPECT_EQ(got.start, c.start) << c.line;
    }
    EXPECT_EQ(got.whole, c.whole) << c.line;
  }
}

// The cursor decides the word: text after it plays no part.
TEST(Complete, OnlyTheTextBeforeTheCursor) {
  Completion got;
  // Six bytes reach just past the b of info b, and the word at the cursor starts at 5.
  complete_line("info b and more", 6, &got);
  EXPECT_EQ(got.choices, std::vector<std::string>{"breakpoints"});
  EXPECT_EQ(got.start, 5u);
}

// A blank gets a backslash before it; control characters and the backslash itself become \x and
// two hex digits, so the bell, 7, reads \x07. The bracket after the escape character needs
// nothing.
TEST(Complete, PlaceEscapesRoundTrip) {
  struct Case { const char *raw, *escaped; } cases[] = {
      {"Program.cs", "Program.cs"},
      {"My File.cs", "My\\ File.cs"},
      {"bell\a.cs", "bell\\x07.cs"},
      {"esc\x1b[31m.cs", "esc\\x1b[31m.cs"},
      {"back\\slash.cs", "back\\x5cslash.cs"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(place_escape(c.raw), c.escaped);
    // Both directions are checked, since a path offered by completion has to name the same file
    // when it is read back.
    EXPECT_EQ(place_unescape(c.escaped), c.raw);
  }
  // What completion never writes reads as typed.
  EXPECT_EQ(place_unescape("src\\Program.cs"), "src\\Program.cs");
  EXPECT_EQ(place_unescape("tail\\"), "tail\\");
  // 64 is the hex code of d, which needs no escape, so completion would not write it that way. The
  // text is therefore taken as a folder in a Windows path and kept.
  EXPECT_EQ(place_unescape("C:\\x64\\app.cs"), "C:\\x64\\app.cs");
}
