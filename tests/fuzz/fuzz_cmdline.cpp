// fuzz_cmdline.cpp - the shim's split of a UTF-16 command line. The input
// bytes are read as little-endian 16-bit units.
#include "shim/shim.h"
#include "tests/fuzz/fuzz.h"

#include <cstring>
#include <string>
#include <vector>

// True when s is well-formed UTF-8 (no surrogates, no overlong forms).
static bool valid_utf8(const std::string &s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = (unsigned char)s[i];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; k++) {
      unsigned char d = (unsigned char)s[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

int fuzz_cmdline(const uint8_t *data, size_t size) {
  std::vector<char16_t> line(size / 2);
  for (size_t i = 0; i < line.size(); i++) line[i] = (char16_t)(data[2 * i] | data[2 * i + 1] << 8);

  // A lone U+DC80..U+DCFF stands for a byte that was not UTF-8; any other
  // input converts to valid UTF-8.
  bool raw_bytes = false;
  for (char16_t u : line) raw_bytes |= u >= 0xDC80 && u <= 0xDCFF;
  std::string whole = shim_utf8(line.data(), line.size());
  FUZZ_CHECK(raw_bytes || valid_utf8(whole));
  FUZZ_CHECK(whole.find('\0') == std::string::npos);

  ShimCommandLine cl = shim_split_command_line(line.data(), line.size());
  // Every piece is cut from the converted text at ASCII characters, so it is
  // valid UTF-8 (without raw bytes) and no longer than that text.
  FUZZ_CHECK((raw_bytes || valid_utf8(cl.program)) && cl.program.size() <= whole.size());
  for (const std::string &a : cl.args) {
    FUZZ_CHECK((raw_bytes || valid_utf8(a)) && a.size() <= whole.size());
    FUZZ_CHECK(a.find('\0') == std::string::npos);
  }

  // Arguments without blanks, quotes or backslashes come back as written.
  std::u16string plain = u"prog";
  std::vector<std::string> words;
  std::string word;
  for (char c : whole) {
    bool blank = c == ' ' || (c >= '\t' && c <= '\r');
    if (blank || c == '"' || c == '\\') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  for (const std::string &w : words) {
    plain += u' ';
    for (unsigned char c : w) plain += (char16_t)(c < 0x80 ? c : u'x');
  }
  ShimCommandLine back = shim_split_command_line(plain.data(), plain.size());
  FUZZ_CHECK(back.program == "prog");
  FUZZ_CHECK(back.args.size() == words.size());
  for (size_t i = 0; i < words.size(); i++) {
    std::string expect;
    for (unsigned char c : words[i]) expect += c < 0x80 ? (char)c : 'x';
    FUZZ_CHECK(back.args[i] == expect);
  }
  return 0;
}
