// The launch command line and the text conversions at the runtime boundary:
// what the debugger builds must split back into exactly the user's arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "shim/shim.h"
#include "support/support.h"

namespace {

std::u16string wide(const char *s) {
  WCHAR *w = utf8_to_utf16(s);
  std::u16string out(w);
  kel_free(w);
  return out;
}

TEST(LaunchLine, QuotingRules) {
  struct Case { std::vector<const char *> argv; const char *line; } cases[] = {
      {{"dotnet", "app.dll"}, "dotnet app.dll"},
      {{"a", "hello world"}, "a \"hello world\""},
      {{"a", "say \"hi\""}, "a \"say \\\"hi\\\"\""},
      {{"a", "c:\\dir\\x"}, "a c:\\dir\\x"},
      {{"a", "it's"}, "a \"it's\""},
      {{"a", "", "b"}, "a \"\" b"},
      {{"a", "tab\there"}, "a \"tab\there\""},
      // Every isspace() character would split the entry, so it is quoted.
      {{"a", "l1\nl2"}, "a \"l1\nl2\""},
      {{"a", "\r"}, "a \"\r\""},
      {{"a", "\v\f"}, "a \"\v\f\""},
      // Backslashes before a quote or the closing quote are doubled.
      {{"a", "x \\"}, "a \"x \\\\\""},
      {{"a", "a\\\"b c"}, "a \"a\\\\\\\"b c\""},
      {{"a", "dir\\ x\\y"}, "a \"dir\\ x\\y\""},
      {{"my prog", "x"}, "\"my prog\" x"},
  };
  for (const Case &c : cases) {
    char *line = launch_command_line((int)c.argv.size(), c.argv.data());
    EXPECT_STREQ(line, c.line);
    kel_free(line);
  }
}

// Every argument the user can type reaches the target unchanged through our
// shim's splitting, including empty and non-ASCII ones.
TEST(LaunchLine, RoundTripsThroughTheShimSplitter) {
  std::vector<const char *> argv = {"/usr/bin/dotnet", "app.dll", "hello world", "say \"hi\"",
                                    "back\\slash", "", "grüße", "日本", "emoji😀", "end"};
  char *line = launch_command_line((int)argv.size(), argv.data());
  std::u16string w = wide(line);
  kel_free(line);
  ShimCommandLine split = shim_split_command_line(w.data(), w.size());
  EXPECT_EQ(split.program, argv[0]);
  ASSERT_EQ(split.args.size(), argv.size() - 1);
  for (size_t i = 1; i < argv.size(); i++) EXPECT_EQ(split.args[i - 1], argv[i]) << i;
}

// A program name in quotes is read up to the next quote, without escapes.
TEST(LaunchLine, RefusesProgramNamesItCannotWrite) {
  for (const char *name : {"my \"prog", "my dir\\"}) {
    const char *argv[] = {name, "x"};
    EXPECT_EQ(launch_command_line(2, argv), nullptr) << name;
  }
}

// Join, widen, split: random vectors of the characters that have a meaning
// in a command line (blanks of every kind, quotes, backslashes, control
// characters, bytes that are not UTF-8) come back exactly.
TEST(LaunchLine, RoundTripsHostileVectors) {
  static const char alphabet[] = " \t\n\v\f\r\"\\'\x01\x1b\x7f\x80\xc3\xa9\xff\xe2\x82" "abc";
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int round = 0; round < 3000; round++) {
    std::vector<std::string> args;
    size_t n = next() % 5;
    for (size_t i = 0; i < n; i++) {
      std::string a;
      size_t len = next() % 8;
      for (size_t k = 0; k < len; k++) a += alphabet[next() % (sizeof alphabet - 1)];
      args.push_back(a);
    }
    std::vector<const char *> argv = {"/usr/bin/dotnet"};
    for (const std::string &a : args) argv.push_back(a.c_str());
    char *line = launch_command_line((int)argv.size(), argv.data());
    ASSERT_NE(line, nullptr);
    std::u16string w = wide(line);
    kel_free(line);
    ShimCommandLine split = shim_split_command_line(w.data(), w.size());
    ASSERT_EQ(split.program, argv[0]);
    ASSERT_EQ(split.args, args) << "round " << round;
  }
}

TEST(BoundaryText, Utf8ToUtf16) {
  EXPECT_EQ(wide("abc"), u"abc");
  EXPECT_EQ(wide("é"), u"é");
  EXPECT_EQ(wide("€"), u"€");
  EXPECT_EQ(wide("😀"), u"\U0001F600");
  // Bytes that start no valid sequence are kept one unit each, as U+DC00 + byte.
  EXPECT_EQ(wide("\xff" "a"), std::u16string(u"\xdcff") + u"a");
  EXPECT_EQ(wide("\xc3"), u"\xdcc3");                          // cut sequence
  EXPECT_EQ(wide("\xc0\xaf"), std::u16string(u"\xdcc0\xdcaf")); // overlong
  EXPECT_EQ(wide("\xed\xa0\x80"), std::u16string(u"\xdced\xdca0\xdc80"));  // surrogate
}

TEST(BoundaryText, Utf16ToUtf8) {
  struct Case { std::u16string in; const char *out; size_t cap; } cases[] = {
      {u"/home/user/App.dll", "/home/user/App.dll", 64},
      {u"/tmp/grüße/x.dll", "/tmp/grüße/x.dll", 64},
      {u"/a/\U0001F600", "/a/😀", 64},
      {std::u16string(u"a") + char16_t(0xD800) + u"b", "a?b", 64},  // lone surrogate
      {u"abcdef", "abc", 4},                                        // cut to fit
      {u"aé", "a", 3},                                              // never half a sequence
  };
  for (const Case &c : cases) {
    char out[64];
    utf16_to_utf8(c.in.data(), (uint32_t)c.in.size(), out, c.cap);
    EXPECT_STREQ(out, c.out);
  }
}

}  // namespace
