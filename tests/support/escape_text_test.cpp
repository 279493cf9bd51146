// Escaping of target text on its way to a terminal.
#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

namespace {

std::string escaped(const std::string &s, bool keep_lines) {
  Buf b{};
  buf_init(&b);
  buf_cat_escaped(&b, s.data(), s.size(), keep_lines);
  std::string out(b.data, b.len);
  buf_free(&b);
  return out;
}

TEST(EscapeText, ControlCharactersAndBadBytes) {
  struct Case { std::string in, out, out_lines; } cases[] = {
      {"Program.Main", "Program.Main", "Program.Main"},
      {"caf\xc3\xa9 \xe2\x96\xb6 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x96\xb6 \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x96\xb6 \xf0\x9f\x98\x80"},                              // UTF-8 stays
      {"\x1b]2;title\x07", "\\u001b]2;title\\u0007", "\\u001b]2;title\\u0007"},  // retitling
      {"a\nb\tc\rd", "a\\nb\\tc\\rd", "a\nb\tc\\rd"},
      {std::string("nul\0x", 5), "nul\\0x", "nul\\0x"},
      {"del\x7f", "del\\u007f", "del\\u007f"},
      {"c1\xc2\x9b" "2J", "c1\\u009b2J", "c1\\u009b2J"},  // CSI as a UTF-8 C1 character
      {"raw\x9b" "2J", "raw\\x9b2J", "raw\\x9b2J"},       // CSI as a lone byte
      {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9", "latin1 \\xe9t\\xe9"},
      {"cut \xe2\x96", "cut \\xe2\\x96", "cut \\xe2\\x96"},
      {"over\xc0\xaf", "over\\xc0\\xaf", "over\\xc0\\xaf"},
      {"back\\slash", "back\\slash", "back\\slash"},  // not a control character
  };
  for (const Case &c : cases) {
    EXPECT_EQ(escaped(c.in, false), c.out) << c.in;
    EXPECT_EQ(escaped(c.in, true), c.out_lines) << c.in;
  }
}

TEST(EscapeText, EscReturnsCleanTextItself) {
  const char *clean = "Program.<Main>$";
  EXPECT_EQ(esc(clean), clean);
  EXPECT_STREQ(esc("a\x1b" "b"), "a\\u001bb");
  EXPECT_STREQ(esc(nullptr), "");
  // Eight results stay valid at once.
  const char *first = esc("\x01");
  for (int i = 0; i < 7; i++) esc("\x02");
  EXPECT_STREQ(first, "\\u0001");
}

}  // namespace
