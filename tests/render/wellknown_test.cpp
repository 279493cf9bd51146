// Exact texts of framework values from their raw parts, at the edges of
// their ranges, and refusals of parts that are no valid value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/render.h"

namespace {

// Formats raw framework values into text and compares the result character by character. Each
// check passes a small lambda to text_of, which gives it a fresh buffer, stores its return code
// when asked, copies the bytes out by length and frees the buffer, so no check sees another's
// output. Refused parts must return 0 and also leave the buffer empty, so a half-written value
// fails the test.
template <typename F>
std::string text_of(F write, int *written = nullptr) {
  Buf b;
  buf_init(&b);
  int rc = write(&b);
  if (written) *written = rc;
  std::string out(b.data, b.len);
  buf_free(&b);
  return out;
}

// The number is hi times 2^64 plus lo, divided by ten to the scale in bits 16 to 23 of flags; bit
// 31 is the sign. Scale 2 with lo 25075 gives 250.75.
struct DecimalCase {
  uint32_t flags, hi;
  uint64_t lo;
  const char *text;  // null: refused
};

TEST(WellKnownText, Decimal) {
  const DecimalCase cases[] = {
      {0, 0, 0, "0"},
      {2u << 16, 0, 25075, "250.75"},
      {0x80000000u | 4u << 16, 0, 10, "-0.0010"},  // the scale keeps trailing zeros
      {0x80000000u, 0, 0, "0"},                     // negative zero reads as zero
      {28u << 16, 0, 1, "0.0000000000000000000000000001"},
      {0, 0xFFFFFFFFu, ~0ull, "79228162514264337593543950335"},
      {28u << 16, 0xFFFFFFFFu, ~0ull, "7.9228162514264337593543950335"},
      {0x80000000u, 0, 1, "-1"},
      {29u << 16, 0, 1, nullptr},       // scale beyond 28
      {0x00000001u, 0, 1, nullptr},      // reserved bits set
      {0x7F000000u, 0, 1, nullptr},
  };
  for (const DecimalCase &c : cases) {
    int written = 0;
    std::string got = text_of([&](Buf *b) { return fmt_decimal(b, c.flags, c.hi, c.lo); }, &written);
    if (c.text) {
      EXPECT_EQ(written, 1) << c.text;
      EXPECT_EQ(got, c.text);
    } else {
      EXPECT_EQ(written, 0) << std::hex << c.flags;
      EXPECT_EQ(got, "");
    }
  }
}

TEST(WellKnownText, DateTimeAndTimeSpan) {
  // The top two bits hold the kind and the lower 62 the count of 100 ns ticks since 0001-01-01. A
  // fraction of 1230000 ticks prints as .123, without trailing zeros.
  constexpr uint64_t UTC = 1ull << 62, LOCAL = 2ull << 62;
  struct {
    uint64_t data;
    const char *text;
  } dates[] = {
      {0, "0001-01-01 00:00:00 (Unspecified)"},
      {638447616000000000ull, "2024-02-29 00:00:00 (Unspecified)"},
      {UTC | 639333721871230000ull, "2026-12-20 14:03:07.123 (Utc)"},
      {LOCAL | 639333721871234567ull, "2026-12-20 14:03:07.1234567 (Local)"},
      {3155378975999999999ull, "9999-12-31 23:59:59.9999999 (Unspecified)"},
      {3155378976000000000ull, nullptr},  // past the last day
  };
  for (auto &d : dates) {
    int written = 0;
    std::string got = text_of([&](Buf *b) { return fmt_datetime_ticks(b, d.data); }, &written);
    EXPECT_EQ(written, d.text != nullptr);
    EXPECT_EQ(got, d.text ? d.text : "");
  }
  // Unlike dates, a non-zero fraction keeps all seven digits: 905000000 ticks are 90.5 seconds,
  // printed 00:01:30.5000000. INT64_MIN has no positive counterpart in int64_t, so plain negation
  // cannot produce its digits.
  struct {
    int64_t ticks;
    const char *text;
  } spans[] = {
      {0, "00:00:00"},
      {905000000, "00:01:30.5000000"},
      {-2739060000000, "-3.04:05:06"},
      {1, "00:00:00.0000001"},
      {INT64_MAX, "10675199.02:48:05.4775807"},
      {INT64_MIN, "-10675199.02:48:05.4775808"},
  };
  for (auto &s : spans) EXPECT_EQ(text_of([&](Buf *b) { return fmt_timespan(b, s.ticks); }), s.text);
}

TEST(WellKnownText, IdentifiersAndIntegers) {
  const uint8_t tail[8] = {0xa1, 0x65, 0x70, 0x86, 0x77, 0x28, 0x95, 0x0e};
  EXPECT_EQ(text_of([&](Buf *b) { return fmt_guid(b, 0x0f8fad5b, 0xd9cb, 0x469f, tail); }),
            "0f8fad5b-d9cb-469f-a165-70867728950e");
  // The high half comes first and the last argument selects signed reading; the same all-ones bits
  // give 2^128 - 1 unsigned and -1 signed.
  EXPECT_EQ(text_of([](Buf *b) { return fmt_int128(b, 1ull << 63, 0, 1); }),
            "-170141183460469231731687303715884105728");
  EXPECT_EQ(text_of([](Buf *b) { return fmt_int128(b, ~0ull, ~0ull, 0); }),
            "340282366920938463463374607431768211455");
  EXPECT_EQ(text_of([](Buf *b) { return fmt_int128(b, ~0ull, ~0ull, 1); }), "-1");
  EXPECT_EQ(text_of([](Buf *b) { return fmt_int128(b, 0, 0, 1); }), "0");
  // Least significant word first, so the final 1 stands for 2^96.
  const uint32_t words[] = {1312754386u, 3279151342u, 2397638646u, 1u};
  EXPECT_EQ(text_of([&](Buf *b) { return fmt_bigint(b, -1, words, 4); }), "-123456789012345678901234567890");
  // Without words, the sign argument is itself the value.
  EXPECT_EQ(text_of([](Buf *b) { return fmt_bigint(b, -42, nullptr, 0); }), "-42");
  int written = 1;
  EXPECT_EQ(text_of([&](Buf *b) { return fmt_bigint(b, 0, words, 4); }, &written), "");  // sign 0 with words
  EXPECT_EQ(written, 0);
}

TEST(WellKnownText, Half) {
  // The text is the shortest that reads back to the same bits: 0x3555 is exactly 0.333251953125
  // but prints as 0.3333.
  struct {
    uint16_t bits;
    const char *text;
  } cases[] = {
      {0x0000, "0"},      {0x8000, "-0"},          {0x3C00, "1"},        {0x2E66, "0.1"},
      {0x7C00, "Infinity"}, {0xFC00, "-Infinity"},
      {0x7E00, "NaN"},    {0x3555, "0.3333"},      {0xC500, "-5"},
  };
  for (auto &c : cases) EXPECT_EQ(text_of([&](Buf *b) { return fmt_half(b, c.bits); }), c.text) << std::hex << c.bits;
}

TEST(WellKnownText, QuotedText) {
  EXPECT_EQ(text_of([](Buf *b) {
              put_text_quoted(b, "at A() in /x\"y\n\x1b[31m");
              return 1;
            }),
            "\"at A() in /x\\\"y\\n\\u001b[31m\"");
  // A cut sequence and a stray continuation byte become U+FFFD.
  EXPECT_EQ(text_of([](Buf *b) {
              put_text_quoted(b, "\xE2\x80 \x80");
              return 1;
            }),
            "\"\xEF\xBF\xBD \xEF\xBF\xBD\"");
}

}  // namespace
