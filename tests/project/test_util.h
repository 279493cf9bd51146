// Helpers shared by the project tests: scratch directories and files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "project/project.h"

// A fresh, empty scratch directory for the running test (under the build tree).
inline std::string scratch_dir(const std::string &leaf = "") {
  const testing::TestInfo *t = testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = std::string(TV_TEST_WORK) + "/" + t->test_suite_name() + "." + t->name();
  if (!leaf.empty()) dir += "/" + leaf;
  Buf cmd;
  buf_init(&cmd);
  buf_cat(&cmd, "rm -rf ");
  sh_quote(&cmd, dir.c_str());
  buf_cat(&cmd, " && mkdir -p ");
  sh_quote(&cmd, dir.c_str());
  int rc = system(cmd.data);
  buf_free(&cmd);
  EXPECT_EQ(rc, 0) << dir;
  return dir;
}

// Creates path (and its directories) with the given text.
inline void write_file(const std::string &path, const std::string &text) {
  Buf cmd;
  buf_init(&cmd);
  buf_cat(&cmd, "mkdir -p \"$(dirname ");
  sh_quote(&cmd, path.c_str());
  buf_cat(&cmd, ")\"");
  EXPECT_EQ(system(cmd.data), 0);
  buf_free(&cmd);
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

inline std::string read_file(const std::string &path) {
  std::string text;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    fclose(f);
  }
  return text;
}

// Output of a shell command, through the code under test's own capture.
inline std::string capture(const std::string &cmd) {
  char *out = run_capture(cmd.c_str());
  std::string text = out;
  kel_free(out);
  return text;
}
