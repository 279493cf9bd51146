// The five-line source listing, read from temporary files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "inspect/inspect.h"

namespace fs = std::filesystem;

namespace {

// Files live in a folder of the test's own (tests run in parallel).
std::string write_file(const std::string &name, const std::string &bytes) {
  std::string dir = std::string(SCRATCH_DIR) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(dir);
  std::string path = dir + "/" + name;
  // Binary mode keeps CR LF, byte-order marks and a missing last line feed exactly as given.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string listing(const std::string &path, int line) {
  Buf b;
  buf_init(&b);
  source_context(path.c_str(), line, &b);
  // The text is copied by length before buf_free releases the bytes it came from.
  std::string text(b.data, b.len);
  buf_free(&b);
  return text;
}

// The final line feed ends line seven and does not start an eighth.
const std::string kSeven = "one\ntwo\nthree\nfour\nfive\nsix\nseven\n";

struct ListingCase {
  const char *what;
  std::string bytes;
  int line;
  std::string expected;
};

TEST(SourceContext, FiveLinesAroundTheLine) {
  const ListingCase cases[] = {
      {"middle", kSeven, 4,
       "f.cs\n   2    two\n   3    three\n   4  \xE2\x96\xB6 four\n   5    five\n   6    six\n"},
      {"first line", kSeven, 1, "f.cs\n   1  \xE2\x96\xB6 one\n   2    two\n   3    three\n"},
      {"last line", kSeven, 7, "f.cs\n   5    five\n   6    six\n   7  \xE2\x96\xB6 seven\n"},
      {"last line without line feed", "a\nb\nc", 3, "f.cs\n   1    a\n   2    b\n   3  \xE2\x96\xB6 c\n"},
      {"byte-order mark on line 1 only", "\xEF\xBB\xBFusing X;\n\xEF\xBB\xBFsecond\n", 1,
       "f.cs\n   1  \xE2\x96\xB6 using X;\n   2    \xEF\xBB\xBFsecond\n"},
      {"CR LF", "a\r\nb\r\nc\r\n", 2, "f.cs\n   1    a\n   2  \xE2\x96\xB6 b\n   3    c\n"},
      {"beyond the end", "a\nb\n", 9, "f.cs\n"},
      {"empty lines", "\n\nx\n\n\n", 3, "f.cs\n   1    \n   2    \n   3  \xE2\x96\xB6 x\n   4    \n   5    \n"},
  };
  for (const ListingCase &c : cases) {
    // Each row rewrites the same path, so a listing that kept the previous row's text would fail
    // here.
    std::string path = write_file("f.cs", c.bytes);
    EXPECT_EQ(listing(path, c.line), c.expected) << c.what;
  }
}

TEST(SourceContext, LongLinesKeepTheCount) {
  std::string longer(5000, 'x');
  std::string path = write_file("long.cs", longer + "\n" + longer + "\nshort\nafter\n");
  std::string text = listing(path, 3);
  EXPECT_NE(text.find("   3  \xE2\x96\xB6 short\n"), std::string::npos);
  EXPECT_NE(text.find("   4    after\n"), std::string::npos);
  // A line longer than 4096 bytes is cut there, visibly; one of 8 MiB is
  // not copied into every banner.
  EXPECT_NE(text.find("   2    " + longer.substr(0, 4096) + "\xE2\x80\xA6\n"), std::string::npos);
  std::string huge = "int x; // " + std::string(8 << 20, 'y') + "\xC3\xA9";
  std::string big = write_file("huge.cs", "a\n" + huge + "\nb\n");
  std::string shown = listing(big, 2);
  // The limit covers the cut line plus about 100 bytes for the file name, the line prefixes and
  // the two short lines.
  EXPECT_LT(shown.size(), 4096u + 100u);
  EXPECT_NE(shown.find("   2  \xE2\x96\xB6 int x; // yyy"), std::string::npos);
  EXPECT_NE(shown.find("   3    b\n"), std::string::npos);
}

// A cut never splits a character.
TEST(SourceContext, LongLineCutAtACharacter) {
  // The two-byte character takes bytes 4096 and 4097, so a cut at 4096 would keep half of it. The
  // cut moves back to 4095.
  std::string line = std::string(4095, 'x') + "\xC3\xA9tail";
  std::string path = write_file("cut.cs", line + "\n");
  EXPECT_NE(listing(path, 1).find(std::string(4095, 'x') + "\xE2\x80\xA6\n"), std::string::npos);
}

TEST(SourceContext, FileIsReadOnceUntilItChanges) {
  std::string path = write_file("cached.cs", kSeven);
  const SourceText *first = src_text(path.c_str());
  ASSERT_NE(first, nullptr);
  const char *data = first->data;
  EXPECT_EQ(first->nlines, 7);
  EXPECT_EQ(listing(path, 4).find("   4  \xE2\x96\xB6 four\n") != std::string::npos, true);
  // The same data pointer shows that the text was reused, not loaded again.
  EXPECT_EQ(src_text(path.c_str())->data, data);
  // An edited file is listed as it is now; a file of the same size that
  // replaced it under the same name (as editors save) as well.
  write_file("cached.cs", "changed\n" + kSeven);
  EXPECT_EQ(listing(path, 1), "cached.cs\n   1  \xE2\x96\xB6 changed\n   2    one\n   3    two\n");
  // Upper case keeps the size equal, so size alone cannot reveal the change. The rename puts a
  // different file under the cached name.
  std::string other = write_file("other.cs", "CHANGED\n" + kSeven);
  fs::rename(other, path);
  EXPECT_EQ(listing(path, 1), "cached.cs\n   1  \xE2\x96\xB6 CHANGED\n   2    one\n   3    two\n");
  fs::remove(path);
  // Once the file is gone, the cached text must not be listed any more.
  EXPECT_EQ(listing(path, 1), "");
}

TEST(SourceContext, UnreadableFileAddsNothing) {
  // Not even the file name is written, unlike a line beyond the end of a readable file.
  EXPECT_EQ(listing(std::string(SCRATCH_DIR) + "/missing.cs", 3), "");
}

// Without a slash the whole path is the name; a trailing slash leaves an empty one.
TEST(BaseName, AfterLastSlash) {
  EXPECT_STREQ(base_name("/src/App/Program.cs"), "Program.cs");
  EXPECT_STREQ(base_name("Program.cs"), "Program.cs");
  EXPECT_STREQ(base_name("/src/"), "");
}

}  // namespace
