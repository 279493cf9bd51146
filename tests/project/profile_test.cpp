// Launch profiles whose texts would not reach the program as written are
// refused with the profile, its file and the key named.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "project/project.h"
#include "support/support.h"

namespace {

struct ProfileCase {
  const char *profile;  // the profile's members, as JSON
  const char *refusal;  // what follows "error: launch profile 'p' in FILE: ", or null when accepted
};

constexpr ProfileCase kProfiles[] = {
    {R"("commandLineArgs": "a b\u0000c")", "commandLineArgs holds a NUL character"},
    {R"("workingDirectory": "dir\u0000/x")", "workingDirectory holds a NUL character"},
    {R"("environmentVariables": {"X=Y": "z"})", "environmentVariables \"X=Y\" holds '=' in its name"},
    {R"("environmentVariables": {"": "z"})", "environmentVariables \"\" is no variable name"},
    {R"("environmentVariables": {"A": "1\u00002"})", "environmentVariables \"A\" holds a NUL character in its value"},
    {R"("environmentVariables": {"A\u0000B": "1"})",
     "environmentVariables \"A\\0B\" holds a NUL character in its name"},
    {R"("environmentVariables": {"A": "x=y"}, "commandLineArgs": "one \"two three\"")", nullptr},
};

TEST(LaunchProfile, TextsThatWouldChangeOnTheWayAreRefused) {
  char tmpl[] = "/tmp/tavrin-profile-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // The reader is given only dir and finds Properties/launchSettings.json below it, so the layout
  // must match.
  std::string props = dir + "/Properties", file = props + "/launchSettings.json";
  ASSERT_EQ(mkdir(props.c_str(), 0700), 0);
  for (const ProfileCase &c : kProfiles) {
    // Mode "w" empties the file, so each case replaces the profile before it.
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "{\"profiles\": {\"p\": {\"commandName\": \"Project\", %s}}}\n", c.profile);
    fclose(f);
    // A new profile for each case, so the emptiness check below cannot see values left by another.
    LaunchProfile lp{};
    Buf err{};
    buf_init(&err);
    int rc = launch_profile_read(dir.c_str(), "p", &lp, &err);
    if (c.refusal) {
      EXPECT_EQ(rc, -1) << c.profile;
      EXPECT_EQ(std::string(err.data), "error: launch profile 'p' in " + file + ": " + c.refusal + "\n");
      // A refusal must not hand back a partly filled profile.
      EXPECT_TRUE(lp.env.empty() && lp.args.empty()) << c.profile;
    } else {
      EXPECT_EQ(rc, 0) << err.data;
      ASSERT_EQ(lp.env.size(), 1u);
      // Name and value are joined at the first '='; the second belongs to the value x=y.
      EXPECT_EQ(lp.env[0], "A=x=y");
      ASSERT_EQ(lp.args.size(), 2u);
      // The quotes group words and are then dropped: one "two three" becomes two arguments, one
      // and two three.
      EXPECT_EQ(lp.args[1], "two three");
    }
    buf_free(&err);
  }
  // rmdir removes only empty directories, so the order runs from the file outwards.
  unlink(file.c_str());
  rmdir(props.c_str());
  rmdir(dir.c_str());
}

}  // namespace
