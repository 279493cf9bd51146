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

TEST(BoundaryText, Utf8ToUtf16) {
  EXPECT_EQ(wide("abc"), u"abc");
  EXPECT_EQ(wide("é"), u"é");
  EXPECT_EQ(wide("€"), u"€");
  EXPECT_EQ(wide("😀"), u"\U0001F600");
  // Bytes that start no valid sequence are kept one unit each.
  EXPECT_EQ(wide("\xff" "a"), std::u16string(u"\u00ff") + u"a");
  EXPECT_EQ(wide("\xc3"), u"\u00c3");                          // cut sequence
  EXPECT_EQ(wide("\xc0\xaf"), std::u16string(u"\u00c0\u00af")); // overlong
  EXPECT_EQ(wide("\xed\xa0\x80"), std::u16string(u"\u00ed\u00a0\u0080"));  // surrogate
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
