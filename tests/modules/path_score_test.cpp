#include <gtest/gtest.h>

#include "modules/modules.h"

namespace {

struct ScoreCase {
  const char *bp_file, *doc_path;
  int score;
};

constexpr ScoreCase kScores[] = {
    {"Program.cs", "/src/App/Program.cs", 1},
    {"App/Program.cs", "/src/App/Program.cs", 2},
    {"app\\PROGRAM.CS", "/src/App/Program.cs", 2},
    {"Other/Program.cs", "/src/App/Program.cs", 1},
    {"Main.cs", "/src/App/Program.cs", 0},
    // More directories than the document has: only the agreeing tail counts.
    {"/x/y/src/App/Program.cs", "/src/App/Program.cs", 3},
    // Doubled, leading and trailing separators make no components.
    {"//src\\\\App//Program.cs/", "/src/App/Program.cs", 3},
    {"Program.c", "/src/App/Program.cs", 0},
    {"", "/src/App/Program.cs", 0},
    {"Program.cs", "", 0},
    {"C:\\work\\App\\Program.cs", "/home/u/work/App/Program.cs", 3},
};

TEST(PathScore, TrailingComponentsAgree) {
  for (const ScoreCase &c : kScores)
    EXPECT_EQ(path_score(c.bp_file, c.doc_path), c.score) << c.bp_file << " vs " << c.doc_path;
}

TEST(PathScore, OnlyFirst64ComponentsTakePart) {
  std::string deep;
  for (int i = 0; i < 70; i++) deep += "/d" + std::to_string(i);
  // Components beyond the 64th are dropped, so the last one compared is d63.
  EXPECT_EQ(path_score("d63", deep.c_str()), 1);
  EXPECT_EQ(path_score("d69", deep.c_str()), 0);
}

}  // namespace
