// Pure pieces of the value text: escapes, UTF-8, keywords, field names and
// enum member composition.
#include <gtest/gtest.h>

#include <string>

#include "render/render.h"

namespace {

// Runs tables of inputs through the renderer's text helpers, which need no runtime value, and
// compares the exact result. The helpers that append write into a Buf that is set up and freed for
// each case, so no case sees the text of the one before. Their result is read here by data and
// length instead of as a C string, so a stray NUL byte would show up as a difference and not hide
// what follows it.
std::string text_of(const Buf &b) { return std::string(b.data, b.len); }

// A quote of 0 means no quotes around the text. The limit applies before the ellipsis is added,
// and a surrogate pair is never split by it: 199 letters plus a pair are 201 units and still fit a
// limit of 200, while 200 letters plus a pair lose the pair.
struct U16Case {
  std::u16string units;
  uint32_t quote, limit;
  std::string expected;
};

TEST(PutU16, EscapesAndLimits) {
  // U+2026 in UTF-8. It replaces the cut text and stands inside the closing quote.
  const std::string ell = "\xE2\x80\xA6";
  const std::u16string a199(199, u'a'), a200(200, u'a');
  const U16Case cases[] = {
      {u"plain", '"', 200, "\"plain\""},
      {u"a\tb", '"', 200, "\"a\\tb\""},
      {u"say \"hi\"", '"', 200, "\"say \\\"hi\\\"\""},
      {u"C:\\dir", '"', 200, "\"C:\\\\dir\""},
      {u"\r\n", '"', 200, "\"\\r\\n\""},
      {std::u16string(1, u'\0'), '"', 200, "\"\\0\""},
      {u"\u0001\u001f", '"', 200, "\"\\u0001\\u001f\""},
      {u"it's", '"', 200, "\"it's\""},            // the other quote stays as it is
      {u"'", '\'', 1, "'\\''"},
      {u"\"", '\'', 1, "'\"'"},
      {u"\U0001F600", '"', 200, "\"\xF0\x9F\x98\x80\""},      // surrogate pair -> one code point
      {u"\u00e9\u20ac", 0, 200, "\xC3\xA9\xE2\x82\xAC"},      // no quote
      {std::u16string(1, char16_t(0xD800)), '"', 200, "\"\\ud800\""},          // lone high, as C# writes it
      {std::u16string(1, char16_t(0xDC01)) + u"x", '"', 200, "\"\\udc01x\""},  // lone low
      {std::u16string(1, char16_t(0xD83D)) + u"x", '"', 200, "\"\\ud83dx\""},  // high then no low
      {a200, '"', 200, "\"" + std::string(200, 'a') + "\""},
      {a200 + u"b", '"', 200, "\"" + std::string(200, 'a') + ell + "\""},
      {a199 + u"\U0001F600", '"', 200, "\"" + std::string(199, 'a') + "\xF0\x9F\x98\x80\""},  // pair at the limit
      {a200 + u"\U0001F600", '"', 200, "\"" + std::string(200, 'a') + ell + "\""},
      {u"", '"', 200, "\"\""},
  };
  for (const U16Case &c : cases) {
    Buf b;
    buf_init(&b);
    // The cast relies on WCHAR being as wide as char16_t. The length is passed separately, so the
    // case made of a single NUL is one unit long and not an empty string.
    put_u16(&b, reinterpret_cast<const WCHAR *>(c.units.data()), uint32_t(c.units.size()), c.quote, c.limit);
    EXPECT_EQ(text_of(b), c.expected) << "case of " << c.units.size() << " units";
    buf_free(&b);
  }
}

// The values sit on both sides of each change in length: 0x7F is the last code point in one byte
// and 0x80 the first in two, and likewise at 0x7FF and 0xFFFF. 0x10FFFF is the highest code point
// there is.
TEST(Utf8Put, EncodesEveryLength) {
  const struct {
    uint32_t cp;
    std::string expected;
  } cases[] = {
      {0x41, "A"},           {0x7F, "\x7F"},         {0x80, "\xC2\x80"},         {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto &c : cases) {
    Buf b;
    buf_init(&b);
    utf8_put(&b, c.cp);
    EXPECT_EQ(text_of(b), c.expected) << std::hex << c.cp;
    buf_free(&b);
  }
}

TEST(KwName, KeywordsAndNonKeywords) {
  const struct {
    uint32_t elt;
    const char *expected;
  } cases[] = {
      {ELEMENT_TYPE_BOOLEAN, "bool"}, {ELEMENT_TYPE_CHAR, "char"},   {ELEMENT_TYPE_I1, "sbyte"},
      {ELEMENT_TYPE_U1, "byte"},      {ELEMENT_TYPE_I2, "short"},    {ELEMENT_TYPE_U2, "ushort"},
      {ELEMENT_TYPE_I4, "int"},       {ELEMENT_TYPE_U4, "uint"},     {ELEMENT_TYPE_I8, "long"},
      {ELEMENT_TYPE_U8, "ulong"},     {ELEMENT_TYPE_R4, "float"},    {ELEMENT_TYPE_R8, "double"},
      {ELEMENT_TYPE_STRING, "string"}, {ELEMENT_TYPE_I, "nint"},     {ELEMENT_TYPE_U, "nuint"},
      {ELEMENT_TYPE_OBJECT, "object"}, {ELEMENT_TYPE_VOID, nullptr}, {ELEMENT_TYPE_CLASS, nullptr},
      {ELEMENT_TYPE_VALUETYPE, nullptr}, {ELEMENT_TYPE_SZARRAY, nullptr}, {ELEMENT_TYPE_PTR, nullptr},
  };
  for (const auto &c : cases) {
    // Types without a keyword must give a null pointer, not an empty string. Void is one of them
    // here, although C# has a word for it.
    if (c.expected)
      EXPECT_STREQ(kw_name(c.elt), c.expected) << c.elt;
    else
      EXPECT_EQ(kw_name(c.elt), nullptr) << c.elt;
  }
}

TEST(IsPrim, PrimitiveRange) {
  // Going through the codes one by one also checks the gaps, so string, which directly follows R8,
  // must come out false. The range test works because BOOLEAN to R8 are consecutive codes.
  for (uint32_t elt = 0; elt < 0x22; elt++) {
    bool expected = (elt >= ELEMENT_TYPE_BOOLEAN && elt <= ELEMENT_TYPE_R8) || elt == ELEMENT_TYPE_I || elt == ELEMENT_TYPE_U;
    EXPECT_EQ(is_prim(elt) != 0, expected) << elt;
  }
}

TEST(ShortFieldName, BackingFieldsAndPlainNames) {
  const std::string far = "<" + std::string(130, 'x') + ">k__BackingField";
  // The search for the closing bracket gives up between these two lengths: near is reduced to its
  // 118 letters, while edge, one letter longer, comes back whole.
  const std::string near = "<" + std::string(118, 'y') + ">k__BackingField";  // '>' 119 bytes after '<'
  const std::string edge = "<" + std::string(119, 'z') + ">k__BackingField";  // '>' 120 bytes after '<'
  // A name is shortened only if it starts with '<' and a '>' follows in reach, so "a<b>c" and
  // "<unclosed" stay as they are.
  const struct {
    std::string name, expected;
  } cases[] = {
      {"<Name>k__BackingField", "Name"},
      {"_plain", "_plain"},
      {"<>", ""},
      {"<unclosed", "<unclosed"},
      {"a<b>c", "a<b>c"},
      {near, std::string(118, 'y')},
      {edge, edge},
      {far, far},
  };
  for (const auto &c : cases) {
    char out[256];
    short_field_name(c.name.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.expected) << c.name;
  }
  // Four bytes hold three characters and the NUL, so LongName is cut to "Lon" and stays
  // terminated.
  char small[4];
  short_field_name("<LongName>k__BackingField", small, sizeof small);
  EXPECT_STREQ(small, "Lon");
}

TEST(EnumText, MembersFlagsAndNumbers) {
  // These are not declared as flags, yet 3 has no exact member and is composed of 1 and 2.
  const EnumMember color[] = {{"Red", 0}, {"Green", 1}, {"Blue", 2}};
  // ReadWrite overlaps Read and Write. For 7 those two already cover its bits, so it is not named
  // again.
  const EnumMember access[] = {{"Read", 1}, {"Write", 2}, {"Exec", 4}, {"ReadWrite", 3}};
  const EnumMember no_zero[] = {{"A", 1}, {"B", 2}};
  // For -2 no combination works: Minus has bit 0, which -2 lacks, and High covers the top bit
  // alone, so the number is printed.
  const EnumMember negative[] = {{"Minus", -1}, {"High", INT64_MIN}};
  const struct {
    const EnumMember *members;
    int count;
    int64_t x;
    const char *expected;
  } cases[] = {
      {color, 3, 0, "Red"},
      {color, 3, 2, "Blue"},
      {color, 3, 3, "Green | Blue"},
      {color, 3, 7, "7"},                   // bit 4 has no member
      {access, 4, 3, "ReadWrite"},          // the exact member wins over flags before it
      {access, 4, 5, "Read | Exec"},
      {access, 4, 7, "Read | Write | Exec"},
      {access, 4, 8, "8"},
      {no_zero, 2, 0, "0"},                 // 0 without a member
      {no_zero, 2, 3, "A | B"},
      {negative, 2, -1, "Minus"},
      {negative, 2, INT64_MIN, "High"},
      {negative, 2, -2, "-2"},
      {nullptr, 0, 42, "42"},
  };
  for (const auto &c : cases) {
    Buf b;
    buf_init(&b);
    enum_text(c.members, c.count, c.x, &b);
    EXPECT_EQ(text_of(b), c.expected) << c.x;
    buf_free(&b);
  }
}

}  // namespace
