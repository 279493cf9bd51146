// Project-file search, shell quoting and command capture.
#include <unistd.h>

#include <string>

#include "test_util.h"

namespace {

struct CsprojCase {
  const char *start;     // relative to the scratch tree
  const char *expected;  // relative to the scratch tree; null: nothing found
};

TEST(FindCsproj, WalksUpAndPicksByteWiseFirst) {
  std::string root = scratch_dir("tree");
  // Upper-case letters sort before lower-case ones.
  for (const char *name : {"multi/b.csproj", "multi/B.csproj", "multi/a.csproj"}) write_file(root + "/" + name, "");
  write_file(root + "/proj/P.csproj", "");
  write_file(root + "/proj/bare/.csproj", "");  // the bare suffix is no project name
  write_file(root + "/proj/src/deep/File.cs", "");
  write_file(root + "/proj/notes.txt", "");
  write_file(root + "/empty/x.cs", "");
  std::string chain = "proj";
  for (int i = 1; i <= 12; i++) chain += "/l" + std::to_string(i);
  write_file(root + "/" + chain + "/keep", "");

  std::string level11 = chain.substr(0, chain.rfind("/l12"));
  const CsprojCase cases[] = {
      {"multi", "multi/B.csproj"},
      {"multi/", "multi/B.csproj"},
      {"multi/b.csproj", "multi/b.csproj"},    // a project file names itself
      {"proj/bare", "proj/P.csproj"},
      {"proj/bare/.csproj", "proj/bare/.csproj"},  // named by path: longer than the suffix
      {"proj/src/deep/File.cs", "proj/P.csproj"},
      {"proj/notes.txt", "proj/P.csproj"},
      {"proj/missing/x.cs", nullptr},          // a missing path is no project, whatever its parents hold
      {level11.c_str(), "proj/P.csproj"},      // 12th directory searched is proj
      {chain.c_str(), nullptr},                // proj would be the 13th
      {"empty/x.cs", nullptr},
  };
  for (const CsprojCase &c : cases) {
    char out[1024] = "unchanged";
    int found = find_csproj((root + "/" + c.start).c_str(), out, sizeof out);
    if (c.expected) {
      EXPECT_EQ(found, 1) << c.start;
      EXPECT_EQ(std::string(out), root + "/" + c.expected) << c.start;
    } else {
      EXPECT_EQ(found, 0) << c.start << " gave " << out;
    }
  }
}

TEST(FindCsproj, BareFileNameIsSearchedInTheCurrentDirectory) {
  std::string root = scratch_dir("cwd");
  write_file(root + "/App.csproj", "");
  write_file(root + "/Program.cs", "");
  write_file(root + "/.csproj", "");
  char here[1024];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(root.c_str()), 0);
  char out[1024] = "";
  int by_source = find_csproj("Program.cs", out, sizeof out);
  std::string from_source = out;
  int by_project = find_csproj("App.csproj", out, sizeof out);
  std::string from_project = out;
  int by_bare = find_csproj(".csproj", out, sizeof out);  // 7 bytes: no project name
  std::string from_bare = out;
  ASSERT_EQ(chdir(here), 0);
  EXPECT_EQ(by_bare, 1);
  EXPECT_EQ(from_bare, "./App.csproj");
  EXPECT_EQ(by_source, 1);
  EXPECT_EQ(from_source, "./App.csproj");
  EXPECT_EQ(by_project, 1);
  EXPECT_EQ(from_project, "App.csproj");
}

TEST(ShQuote, SingleQuotedWords) {
  const struct {
    const char *text, *quoted;
  } cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"''", "''\\'''\\'''"},
  };
  for (auto &c : cases) {
    Buf b;
    buf_init(&b);
    buf_cat(&b, "x=");  // appends, never replaces
    sh_quote(&b, c.text);
    EXPECT_EQ(std::string(b.data), std::string("x=") + c.quoted) << c.text;
    buf_free(&b);
  }
}

TEST(ShQuote, ShellReadsBackTheSameBytes) {
  for (const char *text : {"it's $HOME", "a\\b `date` \"q\" $(id) ;|&", "new\nline", "*?[x]~"}) {
    Buf cmd;
    buf_init(&cmd);
    buf_cat(&cmd, "printf %s ");
    sh_quote(&cmd, text);
    EXPECT_EQ(capture(cmd.data), text);
    buf_free(&cmd);
  }
}

TEST(RunCapture, ReadsAllOutputAcrossChunks) {
  std::string out = capture("head -c 10000 /dev/zero | tr '\\0' x; echo end; echo err >&2");
  EXPECT_EQ(out.size(), 10004u);
  EXPECT_EQ(out.substr(9990), std::string(10, 'x') + "end\n");
  EXPECT_EQ(capture("true"), "");
}

// Arguments reach the program as they are, however a shell would read them;
// the status follows the output; a program that cannot be started says so.
TEST(RunCapture, ArgvInADirectoryWithoutAShell) {
  std::string root = scratch_dir("q'uote\"d $x");
  const char *echo[] = {"sh", "-c", "pwd; printf '%s|' \"$@\"; echo; echo err >&2; exit 3", "sh",
                        "a b", "'\"$HOME", "", nullptr};
  char *out = run_capture_argv(echo, root.c_str());
  EXPECT_EQ(std::string(out), root + "\na b|'\"$HOME||\nerr\n[exit:3]\n");
  kel_free(out);
  const char *missing[] = {"/no/such/program", nullptr};
  out = run_capture_argv(missing, nullptr);
  EXPECT_EQ(std::string(out), "[exit:127]\n");
  kel_free(out);
}

TEST(FileExists, AnyKindOfEntry) {
  std::string root = scratch_dir();
  write_file(root + "/f", "x");
  EXPECT_TRUE(file_exists(root.c_str()));
  EXPECT_TRUE(file_exists((root + "/f").c_str()));
  EXPECT_FALSE(file_exists((root + "/none").c_str()));
}

}  // namespace
