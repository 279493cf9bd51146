// Picking the startable project of a solution, and the refusals that build
// nothing: no such project, or several.
#include <string>

#include "test_util.h"

namespace {

// Each test writes small project and solution files into a scratch directory, then asks
// solution_pick, through pick(), which project to start. The four project texts differ in what the
// picker goes by: an Exe output type, the Web SDK, neither of them, or a reference to the test SDK
// package. pick() turns the return code, the chosen path and the error text into one string, so a
// success and a refusal are checked by the same comparison.
const char *const EXE = "<Project Sdk=\"Microsoft.NET.Sdk\"><PropertyGroup><OutputType>Exe</OutputType>"
                        "</PropertyGroup></Project>";
const char *const WEB = "<Project Sdk=\"Microsoft.NET.Sdk.Web\"></Project>";
const char *const LIB = "<Project Sdk=\"Microsoft.NET.Sdk\"></Project>";
const char *const TESTS = "<Project Sdk=\"Microsoft.NET.Sdk\"><ItemGroup><PackageReference "
                          "Include=\"Microsoft.NET.Test.Sdk\" /></ItemGroup></Project>";

// A zero return gives the path written to out, and anything else gives "error " plus the message.
// The messages start with "error: " themselves, which is why refusals read "error error: ..." in
// the expectations. The text is copied into got before buf_free releases the buffer.
std::string pick(const std::string &sln, bool for_tests) {
  char out[1024] = "";
  Buf err{};
  buf_init(&err);
  int rc = solution_pick(sln.c_str(), for_tests, out, sizeof out, &err);
  std::string got = rc == 0 ? std::string(out) : std::string("error ") + err.data;
  buf_free(&err);
  return got;
}

TEST(Solution, PicksTheOneStartableProjectOfEitherFormat) {
  std::string root = scratch_dir();
  write_file(root + "/App/App.csproj", EXE);
  write_file(root + "/Lib/Lib.csproj", LIB);
  write_file(root + "/Tests/Tests.csproj", TESTS);
  // Windows separators in a .sln, a missing project file passed over.
  write_file(root + "/S.sln",
             "Project(\"{FAE04EC0}\") = \"App\", \"App\\App.csproj\", \"{1}\"\nEndProject\n"
             "Project(\"{FAE04EC0}\") = \"Lib\", \"Lib\\Lib.csproj\", \"{2}\"\nEndProject\n"
             "Project(\"{2150E333}\") = \"Folder\", \"Folder\", \"{3}\"\nEndProject\n"
             "Project(\"{FAE04EC0}\") = \"Tests\", \"Tests\\Tests.csproj\", \"{4}\"\nEndProject\n"
             "Project(\"{FAE04EC0}\") = \"Gone\", \"Gone\\Gone.csproj\", \"{5}\"\nEndProject\n");
  write_file(root + "/S.slnx", "<Solution>\n  <Folder Name=\"/src/\">\n    <Project Path=\"App/App.csproj\" />\n"
                               "  </Folder>\n  <Project Path=\"Lib/Lib.csproj\"/>\n"
                               "  <Project Path=\"Tests/Tests.csproj\" Type=\"Classic C#\" />\n</Solution>\n");
  // The two formats describe the same three existing projects, so their answers must agree: App
  // for a normal run, since Lib has no Exe output type, and Tests when a test project is wanted.
  for (const char *sln : {"/S.sln", "/S.slnx"}) {
    EXPECT_EQ(pick(root + sln, false), root + "/App/App.csproj") << sln;
    EXPECT_EQ(pick(root + sln, true), root + "/Tests/Tests.csproj") << sln;
  }
  char found[1024];
  // The directory is passed with a trailing slash and the expected path has just one, so the join
  // must not double it. With S.sln and S.slnx side by side, the .sln is returned.
  ASSERT_TRUE(find_solution_in((root + "/").c_str(), found, sizeof found));
  EXPECT_EQ(std::string(found), root + "/S.sln");
}

TEST(Solution, NoneOrSeveralIsOneClearRefusal) {
  std::string root = scratch_dir();
  write_file(root + "/Lib/Lib.csproj", LIB);
  write_file(root + "/A/A.csproj", EXE);
  write_file(root + "/W/W.csproj", WEB);
  write_file(root + "/libs.slnx", "<Solution><Project Path=\"Lib/Lib.csproj\" /></Solution>");
  write_file(root + "/apps.slnx", "<Solution><Project Path=\"A/A.csproj\" /><Project Path=\"W/W.csproj\" />"
                                  "<Project Path=\"Lib/Lib.csproj\" /></Solution>");
  // The number in parentheses counts the projects of the solution, not the candidates, so Lib is
  // counted although it cannot be started.
  EXPECT_EQ(pick(root + "/libs.slnx", false),
            "error error: " + root + "/libs.slnx has no executable project (1 project in it)\n");
  EXPECT_EQ(pick(root + "/libs.slnx", true),
            "error error: " + root + "/libs.slnx has no test project (1 project in it)\n");
  // A Web SDK project counts as executable without an OutputType, which makes two candidates here.
  // They are listed in solution order, and Lib is left out.
  EXPECT_EQ(pick(root + "/apps.slnx", false), "error error: " + root +
                                                  "/apps.slnx has 2 executable projects; pick one with --project PATH:\n  " +
                                                  root + "/A/A.csproj\n  " + root + "/W/W.csproj\n");
  EXPECT_EQ(pick(root + "/none.sln", false), "error error: cannot read " + root + "/none.sln\n");
}

}  // namespace
