// Building a project and locating its output. Each test that builds runs one
// real `dotnet build`, so the cases are few.
#include <string>

#include "test_util.h"

namespace {

std::string project_file(const char *output_type) {
  return std::string("<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n    <OutputType>") + output_type +
         "</OutputType>\n    <TargetFramework>net10.0</TargetFramework>\n  </PropertyGroup>\n</Project>\n";
}

struct Prepared {
  const char *result;
  std::string reply, err;
};

Prepared prepare(const std::string &path) {
  Buf reply;
  buf_init(&reply);
  testing::internal::CaptureStderr();
  const char *r = project_prepare(path.c_str(), &reply);
  Prepared p{r, reply.data, testing::internal::GetCapturedStderr()};
  if (r) {
    EXPECT_EQ(r, reply.data);  // the failure result is the reply's text
  }
  p.result = r ? "failed" : nullptr;
  buf_free(&reply);
  return p;
}

TEST(ProjectPrepare, NoProjectFile) {
  std::string dir = scratch_dir("nothing");
  write_file(dir + "/x.cs", "");
  Prepared p = prepare(dir + "/x.cs");
  EXPECT_NE(p.result, nullptr);
  EXPECT_EQ(p.reply, "error: no .csproj found for " + dir + "/x.cs\n");
  EXPECT_EQ(p.err, "");  // nothing was built
}

// A path that does not exist is an error, even below a directory whose
// ancestor holds a project: that project is not built.
TEST(ProjectPrepare, PathThatDoesNotExist) {
  std::string dir = scratch_dir("planted");
  write_file(dir + "/Planted.csproj", project_file("Exe"));
  for (std::string missing : {dir + "/no/such/dir", dir + "/gone.csproj", dir + "/x.cs"}) {
    Prepared p = prepare(missing);
    EXPECT_NE(p.result, nullptr);
    EXPECT_EQ(p.reply, "error: " + missing + " does not exist\n");
    EXPECT_EQ(p.err, "");
  }
}

// A directory name with quotes of both kinds and a '$' must reach the build
// tool unchanged, and the tool's JSON-escaped path must still name the built
// assembly.
TEST(ProjectPrepare, BuildsAndLocatesTheAssembly) {
  std::string dir = scratch_dir("it's \"$HOME\" dir");
  write_file(dir + "/App.csproj", project_file("Exe"));
  write_file(dir + "/Program.cs", "System.Console.WriteLine(\"hi\");\n");
  Prepared p = prepare(dir + "/Program.cs");
  EXPECT_EQ(p.result, nullptr) << p.reply;
  EXPECT_EQ(p.reply, "");
  EXPECT_EQ(std::string(g_proj_dir), dir);
  EXPECT_EQ(std::string(g_dll), dir + "/bin/Debug/net10.0/App.dll");
  EXPECT_TRUE(file_exists(g_dll));
  EXPECT_NE(p.err.find("tavrin: building " + dir + "/App.csproj\u2026\n"), std::string::npos) << p.err;
}

TEST(ProjectPrepare, CompileErrorReportsFromTheFirstError) {
  std::string dir = scratch_dir("broken");
  write_file(dir + "/Bad.csproj", project_file("Exe"));
  write_file(dir + "/Program.cs", "int x = ;\n");
  Prepared p = prepare(dir);
  ASSERT_NE(p.result, nullptr);
  const std::string head = "error: build failed: error CS";
  EXPECT_EQ(p.reply.compare(0, head.size(), head), 0) << p.reply;
  EXPECT_NE(p.reply.find("Program.cs"), std::string::npos) << p.reply;
  EXPECT_EQ(p.reply.find("[exit:"), std::string::npos) << p.reply;
  EXPECT_EQ(p.reply.back(), '\n');
  EXPECT_NE(p.reply.substr(0, p.reply.size() - 1).back(), '\n') << "blank line at the end: " << p.reply;
}

TEST(ProjectPrepare, LibraryIsRefused) {
  std::string dir = scratch_dir("library");
  write_file(dir + "/Lib.csproj", project_file("Library"));
  write_file(dir + "/Class1.cs", "public class Class1 {}\n");
  Prepared p = prepare(dir + "/Lib.csproj");
  EXPECT_NE(p.result, nullptr);
  EXPECT_EQ(p.reply, "error: " + dir + "/Lib.csproj is not an executable project (OutputType is not Exe)\n");
}

}  // namespace
