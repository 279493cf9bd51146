/*
 * Pins down the text that fmt_double writes for doubles and floats, and that dec_text writes for
 * decimals read by dec_parse. For the floating-point tests, text_of formats into a fresh buffer
 * and returns a copy, which is compared with a fixed string or parsed back to the same value. One
 * test changes the process-wide numeric locale and puts it back before checking the result.
 */
#include "support/support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

std::string text_of(int is_float, double x) {
  Buf b;
  buf_init(&b);
  fmt_double(&b, is_float, x);
  std::string s(b.data, b.len);
  buf_free(&b);
  return s;
}

// Floats are stored widened to double, which is exact, so is_float alone selects the precision:
// the same 0.1f gives "0.1" as a float and "0.10000000149011612" as a double.
struct RealCase {
  int is_float;
  double x;
  const char *want;
};

// The texts of .NET's double.ToString() and float.ToString() (invariant
// culture, since .NET Core 3.0).
TEST(FmtDouble, DotNetShortestText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The pairs 1e16 and 1e17, and 0.0001 and 0.00001, sit on either side of the switch to exponent
  // form for doubles. The exponent has at least two digits, as in "1E-05".
  const RealCase cases[] = {
      {0, 1.0, "1"},
      {0, 10.0, "10"},
      {0, 1000.0, "1000"},
      {0, 0.1, "0.1"},
      {0, 0.1 + 0.2, "0.30000000000000004"},
      {0, 1e20, "1E+20"},
      {0, 1e300, "1E+300"},
      {0, 1e16, "10000000000000000"},
      {0, 1e17, "1E+17"},
      {0, 1.2198e16, "12198000000000000"},
      {0, 0.0001, "0.0001"},
      {0, 0.00001, "1E-05"},
      {0, 1.5e-5, "1.5E-05"},
      {0, -0.0, "-0"},
      {0, 0.0, "0"},
      {0, 1.5, "1.5"},
      {0, -2.25, "-2.25"},
      {0, 123456789012345678.0, "1.2345678901234568E+17"},
      {0, 5e-324, "5E-324"},
      {0, 1.7976931348623157e308, "1.7976931348623157E+308"},
      {1, double(0.1f), "0.1"},
      {0, double(0.1f), "0.10000000149011612"},
      {1, double(3.14159274f), "3.1415927"},
      {1, double(16777217.0f), "16777216"},
      {1, double(1e7f), "10000000"},
      {1, double(1e9f), "1E+09"},
      {1, double(123456789.0f), "123456790"},
      {1, double(1e-45f), "1E-45"},
      {1, double(3.4028235e38f), "3.4028235E+38"},
      {0, nan, "NaN"},
      {0, -nan, "NaN"},
      {1, nan, "NaN"},
      {0, inf, "Infinity"},
      {0, -inf, "-Infinity"},
      {1, -inf, "-Infinity"},
  };
  for (const RealCase &c : cases) EXPECT_EQ(text_of(c.is_float, c.x), c.want) << c.x;
}

// Every text reads back as the same number, at the precision it was made for.
TEST(FmtDouble, RoundTrips) {
  // A fixed nonzero seed makes the xorshift sequence the same on every run; a zero state would
  // stay zero.
  uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 20000; i++) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    double d;
    std::memcpy(&d, &state, sizeof d);
    // NaN never compares equal to itself, and infinities are covered by the fixed cases. The
    // continue also skips this round's float check.
    if (std::isnan(d) || std::isinf(d)) continue;
    std::string s = text_of(0, d);
    EXPECT_EQ(strtod(s.c_str(), nullptr), d) << s;
    float f;
    uint32_t bits = uint32_t(state >> 32);
    std::memcpy(&f, &bits, sizeof f);
    if (std::isnan(f) || std::isinf(f)) continue;
    std::string t = text_of(1, f);
    EXPECT_EQ(strtof(t.c_str(), nullptr), f) << t;
  }
}

struct DecCase {
  const char *literal;
  const char *text;
};

// Literals as the compiler reads them and the text decimal.ToString() gives.
TEST(Decimal, ParseAndText) {
  // Trailing zeros survive ("1.50"), while a positive exponent is written out ("1e3" gives
  // "1000"). In units of the 28th place, the tie cases are 1.5 and 2.5, and both become 2.
  const DecCase cases[] = {
      {"250.75", "250.75"}, {"1.50", "1.50"}, {"0", "0"}, {"0.000", "0.000"}, {"1e3", "1000"},
      {"1.5e-3", "0.0015"}, {"79228162514264337593543950335", "79228162514264337593543950335"},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
      // Beyond 28 places the literal rounds, ties to even.
      {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
      {"0.00000000000000000000000000025", "0.0000000000000000000000000002"},
      {"1.23456789012345678901234567891", "1.2345678901234567890123456789"},
  };
  for (const DecCase &c : cases) {
    Dec d{};
    ASSERT_EQ(dec_parse(c.literal, &d), 0) << c.literal;
    Buf b;
    buf_init(&b);
    dec_text(&b, d);
    EXPECT_STREQ(b.data, c.text) << c.literal;
    buf_free(&b);
  }
  Dec big{};
  // This is 2^96, one more than the largest value a 96-bit integer part can hold.
  EXPECT_EQ(dec_parse("79228162514264337593543950336", &big), DEC_OVERFLOW);
}

TEST(FmtDouble, IgnoresNumericLocale) {
  const char *old = setlocale(LC_NUMERIC, nullptr);
  // Copied because later setlocale calls may overwrite the string that old points to.
  std::string saved = old ? old : "C";
  const char *comma = nullptr;
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (setlocale(LC_NUMERIC, name)) {
      comma = name;
      break;
    }
  // Nothing needs restoring here, since a failed setlocale leaves the locale unchanged.
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
  std::string s = text_of(0, 1.5);
  setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(s, "1.5");
}

TEST(FmtDouble, AppendsToExistingText) {
  Buf b;
  buf_init(&b);
  buf_cat(&b, "x = ");
  fmt_double(&b, 0, 0.5);
  EXPECT_STREQ(b.data, "x = 0.5");
  buf_free(&b);
}

}  // namespace
