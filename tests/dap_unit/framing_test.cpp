// DAP framing read from a real pipe, UTF-8 kept whole across chunks, and
// the nesting check that guards the JSON library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dap/dap.h"

namespace {

// The frames read from bytes written whole into a pipe, as codes and bodies.
std::vector<std::pair<int, std::string>> frames(const std::string &bytes, size_t limit) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // The whole input goes in before anything reads, so it must fit in the pipe's buffer. The
  // largest case, 20000 bytes, does under Linux's default of 65536; one beyond the buffer would
  // block here.
  EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
  // Without this close the pipe would not report its end, and the last read would wait forever.
  close(fds[1]);
  DapReader r{fds[0], "", 0};
  std::vector<std::pair<int, std::string>> out;
  for (;;) {
    std::string body;
    int rc = dap_read_frame(&r, &body, limit);
    out.push_back({rc, body});
    // A frame that is too big does not end the loop, since reading goes on after it. The size
    // check stops at 11 results in case neither ending code comes.
    if (rc == DAP_FRAME_END || rc == DAP_FRAME_BAD_HEADER || out.size() > 10) break;
  }
  close(fds[0]);
  return out;
}

using Frames = std::vector<std::pair<int, std::string>>;

// Input that stops inside the headers is a bad header, while input that stops inside a body counts
// as the end.
TEST(DapFraming, HeadersBodiesAndEnds) {
  struct Case {
    const char *name;
    std::string bytes;
    size_t limit;
    Frames expected;
  };
  const Case cases[] = {
      {"two frames", dap_frame("{}") + dap_frame("[1]"), 100,
       {{DAP_FRAME_OK, "{}"}, {DAP_FRAME_OK, "[1]"}, {DAP_FRAME_END, ""}}},
      {"other headers and any case", "content-length: 2\r\nContent-Type: x\r\n\r\n{}", 100,
       {{DAP_FRAME_OK, "{}"}, {DAP_FRAME_END, ""}}},
      {"empty input", "", 100, {{DAP_FRAME_END, ""}}},
      {"not a number", "Content-Length: 2x\r\n\r\n{}", 100, {{DAP_FRAME_BAD_HEADER, ""}}},
      {"no length", "Content-Type: x\r\n\r\n{}", 100, {{DAP_FRAME_BAD_HEADER, ""}}},
      {"header cut off", "Content-Length: 2\r\n", 100, {{DAP_FRAME_BAD_HEADER, ""}}},
      {"body cut off", "Content-Length: 5\r\n\r\n{}", 100, {{DAP_FRAME_END, ""}}},
      {"too big, then on", "Content-Length: 6\r\n\r\n[1234]" + dap_frame("{}"), 5,
       {{DAP_FRAME_TOO_BIG, ""}, {DAP_FRAME_OK, "{}"}, {DAP_FRAME_END, ""}}},
      {"length beyond reason", "Content-Length: 99999999999999999999\r\n\r\n", 100, {{DAP_FRAME_BAD_HEADER, ""}}},
      {"endless header", std::string(20000, 'x'), 100, {{DAP_FRAME_BAD_HEADER, ""}}},
  };
  for (const Case &c : cases) EXPECT_EQ(frames(c.bytes, c.limit), c.expected) << c.name;
}

TEST(DapFraming, Utf8SequencesStayWhole) {
  struct Case {
    std::string bytes;
    std::string whole;
    size_t kept;
  };
  const Case cases[] = {
      {"abc", "abc", 0},
      {"a\xE2\x96", "a", 2},            // U+25B6 cut after two of three bytes
      {"a\xE2\x96\xB6", "a\xE2\x96\xB6", 0},
      {"\xF0\x9F\x98", "", 3},          // a four-byte emoji cut after three
      {"x\xC3", "x", 1},
      {"\x80\x80\x80\x80", "\x80\x80\x80\x80", 0},  // stray continuation bytes pass on as they are
  };
  for (const Case &c : cases) {
    std::string out;
    // The return value counts the bytes of an unfinished sequence held back from out: E2 96 is two
    // bytes of three, so 2.
    EXPECT_EQ(dap_utf8_complete(c.bytes.data(), c.bytes.size(), &out), c.kept) << c.bytes;
    EXPECT_EQ(out, c.whole);
  }
}

TEST(DapFraming, NestingIsCountedOutsideStrings) {
  // Objects and arrays both count: one brace and two brackets make 3, which the limit still
  // admits, and a third bracket makes 4.
  EXPECT_TRUE(dap_nesting_ok("{\"a\":[[1]]}", 3));
  EXPECT_FALSE(dap_nesting_ok("{\"a\":[[[1]]]}", 3));
  EXPECT_TRUE(dap_nesting_ok("{\"a\":\"[[[[[[\"}", 1));
  // The escaped quote does not close the string, so the brackets after it are still text.
  EXPECT_TRUE(dap_nesting_ok("{\"a\":\"\\\"[[[[\"}", 1));
  EXPECT_FALSE(dap_nesting_ok(std::string(100, '['), 64));
}

}  // namespace
