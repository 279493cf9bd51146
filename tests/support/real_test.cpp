#include "support/support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

struct RealCase {
  int is_float;
  double x;
  const char *want;
};

TEST(FmtDouble, ShortestRoundTrip) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const RealCase cases[] = {
      {0, 1.0, "1"},
      {0, 0.1 + 0.2, "0.30000000000000004"},
      {0, 1e20, "1e+20"},
      {0, 0.0001, "0.0001"},
      {0, 0.00001, "1e-05"},
      {0, -0.0, "-0"},
      {0, 0.0, "0"},
      {0, 1.5, "1.5"},
      {0, -2.25, "-2.25"},
      {0, 123456789012345678.0, "1.2345678901234568e+17"},
      {0, 5e-324, "5e-324"},
      {0, 1.7976931348623157e308, "1.7976931348623157e+308"},
      {1, double(0.1f), "0.1"},
      {0, double(0.1f), "0.10000000149011612"},
      {1, double(3.14159274f), "3.1415927"},
      {1, double(16777217.0f), "16777216"},
      {1, double(1e-45f), "1e-45"},
      {0, nan, "NaN"},
      {0, -nan, "NaN"},
      {1, nan, "NaN"},
      {0, inf, "Infinity"},
      {0, -inf, "-Infinity"},
      {1, -inf, "-Infinity"},
  };
  for (const RealCase &c : cases) EXPECT_EQ(text_of(c.is_float, c.x), c.want) << c.x;
}

// The text must be exactly what "%.*g" makes in the C locale at the
// chosen precision, and read back as the same number.
TEST(FmtDouble, MatchesPrintfAndRoundTrips) {
  const double values[] = {1.0, 0.1, 0.3, 2.0 / 3.0, 1e20, 1e-5, 123.456, -7.0e-300, 6.02214076e23, 1e16, 9007199254740993.0};
  for (double x : values) {
    std::string s = text_of(0, x);
    EXPECT_EQ(strtod(s.c_str(), nullptr), x) << s;
    int p = 1;
    char ref[64];
    for (; p <= 17; p++) {
      snprintf(ref, sizeof ref, "%.*g", p, x);
      if (strtod(ref, nullptr) == x) break;
    }
    EXPECT_EQ(s, ref) << x;
  }
}

TEST(FmtDouble, IgnoresNumericLocale) {
  const char *old = setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  const char *comma = nullptr;
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (setlocale(LC_NUMERIC, name)) {
      comma = name;
      break;
    }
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
