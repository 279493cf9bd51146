#include "support/support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Growth {
  size_t first;   // bytes appended to a fresh buffer
  size_t second;  // then this many more
};

// Whatever the growth policy, appends keep every byte in order, the text
// terminated, and room for the terminator inside the capacity; a buffer
// grown once is not grown again by an append that fits.
TEST(Buf, AppendsKeepEveryByteAcrossGrowth) {
  const Growth cases[] = {
      {0, 0}, {63, 0}, {64, 0}, {1000, 0}, {1023, 0}, {1024, 0}, {40, 23}, {40, 24}, {100, 5000}, {1, 1 << 20},
  };
  for (const Growth &c : cases) {
    Buf b;
    buf_init(&b);
    std::string want(c.first, 'a');
    want += std::string(c.second, 'b');
    buf_catn(&b, want.data(), c.first);
    buf_catn(&b, want.data() + c.first, c.second);
    ASSERT_EQ(b.len, want.size());
    EXPECT_GT(b.cap, b.len) << c.first << "+" << c.second;
    EXPECT_EQ(std::string(b.data, b.len), want);
    EXPECT_EQ(b.data[b.len], 0);
    const char *before = b.data;
    uint64_t cap = b.cap;
    if (cap - b.len > 1) {
      buf_catn(&b, "c", 1);
      EXPECT_EQ(b.data, before) << "an append that fits moved the text";
      EXPECT_EQ(b.cap, cap);
    }
    buf_free(&b);
  }
}

TEST(Buf, EmptyAppendAndEmbeddedNul) {
  Buf b;
  buf_init(&b);
  buf_catn(&b, "", 0);
  EXPECT_EQ(b.len, 0u);
  EXPECT_STREQ(b.data, "");
  buf_catn(&b, "a\0b", 3);
  buf_cat(&b, "cd");
  EXPECT_EQ(b.len, 5u);
  EXPECT_EQ(std::string(b.data, b.len), std::string("a\0bcd", 5));
  buf_free(&b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.len, 0u);
  EXPECT_EQ(b.cap, 0u);
}

TEST(Buf, PrintfShortAndLongPaths) {
  // 1023 bytes fit the local array; 1024 and more are formatted twice.
  for (size_t n : {0, 1, 1023, 1024, 1025, 70000}) {
    Buf b;
    buf_init(&b);
    buf_cat(&b, "<");
    std::string body(n, 'x');
    buf_printf(&b, "%s|%d", body.c_str(), 42);
    std::string want = "<" + body + "|42";
    ASSERT_EQ(b.len, want.size()) << n;
    EXPECT_EQ(std::string(b.data, b.len), want) << n;
    buf_free(&b);
  }
  Buf b;
  buf_init(&b);
  std::string exact(1024, 'y');
  buf_printf(&b, "%s", exact.c_str());
  EXPECT_EQ(b.len, 1024u);
  EXPECT_EQ(std::string(b.data), exact);
  buf_free(&b);
}

TEST(Buf, ResetAndReplyBegin) {
  Buf b{};
  buf_reset(&b);  // a zero buffer is initialised
  ASSERT_NE(b.data, nullptr);
  EXPECT_STREQ(b.data, "");
  buf_cat(&b, "hello");
  buf_reset(&b);
  EXPECT_EQ(b.len, 0u);
  EXPECT_STREQ(b.data, "");
  buf_free(&b);

  const char *first = reply_begin();
  ASSERT_NE(first, nullptr);
  buf_printf(&g_out, "frame %d", 3);
  EXPECT_STREQ(g_out.data, "frame 3");
  const char *second = reply_begin();
  EXPECT_STREQ(second, "");
  EXPECT_EQ(g_out.len, 0u);
}

TEST(Buf, AppendToFreedBufferReinitialises) {
  Buf b;
  buf_init(&b);
  buf_free(&b);
  buf_cat(&b, "again");
  ASSERT_NE(b.data, nullptr);
  EXPECT_STREQ(b.data, "again");
  EXPECT_GT(b.cap, b.len);
  buf_free(&b);
}

}  // namespace
