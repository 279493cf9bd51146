// Finding the debugging shim: the environment, the copy beside the
// executable, the per-user cache, and a download driven through a fake curl
// that serves a package made here with zip.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "test_util.h"

namespace {

const char *const kVersion = "10.0.745401";

std::string arch_name() {
  struct utsname u;
  return uname(&u) == 0 && strstr(u.machine, "x86_64") ? "x64" : "arm64";
}

std::string member_path() { return "runtimes/linux-" + arch_name() + "/native/libdbgshim.so"; }

std::string cache_dir(const std::string &home) { return home + "/.quenby/dbgshim/" + kVersion + "/" + arch_name(); }

std::string sh_word(const std::string &s) {
  Buf b;
  buf_init(&b);
  sh_quote(&b, s.c_str());
  std::string q = b.data;
  buf_free(&b);
  return q;
}

// The process environment is shared by every test of this binary when it
// runs as one process: each test starts from the same known settings.
class FindShim : public testing::Test {
 protected:
  std::string work, exe_dir, fakebin, curl_log, package;
  std::string saved_path;
  const char *const vars[6] = {"TAVRIN_SHIM", "HOME", "TAVRIN_TEST_EXE_DIR", "TAVRIN_TEST_SHIM_SHA256",
                               "TAVRIN_TEST_NUGET_BASE", "PATH"};
  std::string saved[6];
  bool was_set[6] = {};

  void SetUp() override {
    for (int i = 0; i < 6; i++) {
      const char *v = getenv(vars[i]);
      was_set[i] = v != nullptr;
      saved[i] = v ? v : "";
    }
    work = scratch_dir();
    exe_dir = work + "/exe";  // holds no shim unless a test puts one there
    ASSERT_EQ(system(("mkdir -p " + sh_word(exe_dir)).c_str()), 0);
    unsetenv("TAVRIN_SHIM");
    setenv("TAVRIN_TEST_EXE_DIR", exe_dir.c_str(), 1);
    setenv("HOME", (work + "/home").c_str(), 1);
    setenv("TAVRIN_TEST_NUGET_BASE", "https://feed.invalid", 1);
    unsetenv("TAVRIN_TEST_SHIM_SHA256");

    // The fake curl logs its directory and arguments and writes the package
    // named by $FAKE_PACKAGE where -o says.
    fakebin = work + "/fakebin";
    curl_log = work + "/curl.log";
    write_file(fakebin + "/curl",
               "#!/bin/sh\n"
               "{ pwd; printf '%s\\n' \"$@\"; } > " + sh_word(curl_log) + "\n"
               "while [ $# -gt 1 ]; do\n"
               "  if [ \"$1\" = -o ]; then out=\"$2\"; fi\n"
               "  shift\n"
               "done\n"
               "cp " + sh_word(work + "/package.zip") + " \"$out\"\n");
    ASSERT_EQ(system(("chmod +x " + sh_word(fakebin + "/curl")).c_str()), 0);
    setenv("PATH", (fakebin + ":" + saved[5]).c_str(), 1);
  }

  void TearDown() override {
    for (int i = 0; i < 6; i++) {
      if (was_set[i]) setenv(vars[i], saved[i].c_str(), 1);
      else unsetenv(vars[i]);
    }
  }

  // Writes the package the fake feed serves: one member with the given text.
  void make_package(const std::string &member, const std::string &library) {
    std::string stage = work + "/stage";
    write_file(stage + "/" + member, library);
    std::string cmd = "cd " + sh_word(stage) + " && zip -q -r " + sh_word(work + "/package.zip") + " .";
    ASSERT_EQ(system(cmd.c_str()), 0) << "the zip tool is needed by this test";
  }

  static std::string sha256(const std::string &text) {
    std::string digest = capture("printf %s " + sh_word(text) + " | sha256sum | cut -d' ' -f1");
    return digest.substr(0, 64);
  }

  struct Found {
    std::string path;  // "" for null
    bool null;
    std::string err;
  };
  Found run() {
    testing::internal::CaptureStderr();
    const char *r = find_shim();
    std::string err = testing::internal::GetCapturedStderr();
    return Found{r ? r : "", r == nullptr, err};
  }
};

TEST_F(FindShim, EnvironmentVariableIsTakenAsItIs) {
  setenv("TAVRIN_SHIM", "/no/such/libdbgshim.so", 1);
  Found f = run();
  EXPECT_EQ(f.path, "/no/such/libdbgshim.so");
  EXPECT_FALSE(file_exists(curl_log.c_str()));
}

TEST_F(FindShim, EmptyEnvironmentVariableCountsAsUnset) {
  setenv("TAVRIN_SHIM", "", 1);
  write_file(exe_dir + "/libdbgshim.so", "bundled");
  EXPECT_EQ(run().path, exe_dir + "/libdbgshim.so");
}

TEST_F(FindShim, BundledCopyComesBeforeTheCache) {
  write_file(exe_dir + "/libdbgshim.so", "bundled");
  write_file(cache_dir(work + "/home") + "/libdbgshim.so", "cached");
  Found f = run();
  EXPECT_EQ(f.path, exe_dir + "/libdbgshim.so");
  EXPECT_EQ(f.err, "");
}

// The real lookup through /proc/self/exe: this binary's own directory.
TEST_F(FindShim, BundledCopyBesideTheRunningExecutable) {
  char self[1024];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::string dir(self, strrchr(self, '/'));
  std::string lib = dir + "/libdbgshim.so";
  unsetenv("TAVRIN_TEST_EXE_DIR");
  write_file(lib, "bundled");
  Found f = run();
  unlink(lib.c_str());
  EXPECT_EQ(f.path, lib);
}

TEST_F(FindShim, CachedCopyNeedsNoMessageAndNoCommand) {
  std::string cached = cache_dir(work + "/home") + "/libdbgshim.so";
  write_file(cached, "cached");
  Found f = run();
  EXPECT_EQ(f.path, cached);
  EXPECT_EQ(f.err, "");
  EXPECT_FALSE(file_exists(curl_log.c_str()));
}

TEST_F(FindShim, NoConfiguredDigestDownloadsNothing) {
  make_package(member_path(), "library");
  Found f = run();
  EXPECT_TRUE(f.null);
  EXPECT_NE(f.err.find("tavrin: no SHA-256 digest"), std::string::npos) << f.err;
  EXPECT_FALSE(file_exists(curl_log.c_str()));
}

// A home directory whose name the shell would otherwise split or expand.
TEST_F(FindShim, VerifiedDownloadIsInstalledInTheCache) {
  std::string home = work + "/it's $HOME";
  setenv("HOME", home.c_str(), 1);
  make_package(member_path(), "the library");
  setenv("TAVRIN_TEST_SHIM_SHA256", sha256("the library").c_str(), 1);
  Found f = run();
  std::string dir = cache_dir(home);
  EXPECT_EQ(f.path, dir + "/libdbgshim.so");
  EXPECT_EQ(read_file(dir + "/libdbgshim.so"), "the library");
  EXPECT_FALSE(file_exists((dir + "/dbgshim.nupkg").c_str()));
  EXPECT_EQ(f.err, "tavrin: fetching dbgshim 10.0.745401 (" + arch_name() + ") from NuGet\u2026\n");
  const std::string pkg = "microsoft.diagnostics.dbgshim.linux-" + arch_name();
  EXPECT_EQ(read_file(curl_log), dir + "\n-fsSL\n-m\n120\n-o\ndbgshim.nupkg\nhttps://feed.invalid/v3-flatcontainer/" +
                                     pkg + "/10.0.745401/" + pkg + ".10.0.745401.nupkg\n");

  // The next start takes the cached copy without fetching again.
  unlink(curl_log.c_str());
  Found again = run();
  EXPECT_EQ(again.path, f.path);
  EXPECT_EQ(again.err, "");
  EXPECT_FALSE(file_exists(curl_log.c_str()));
}

TEST_F(FindShim, FailedDownloadsLeaveNoLibrary) {
  const struct {
    const char *what;
    std::string member, digest;
  } cases[] = {
      {"digest mismatch", member_path(), std::string(64, '0')},
      {"member missing", "runtimes/other/native/libdbgshim.so", sha256("the library")},
  };
  for (auto &c : cases) {
    std::string home = work + "/home-" + c.what;
    setenv("HOME", home.c_str(), 1);
    ASSERT_EQ(system(("rm -rf " + sh_word(work + "/stage") + " " + sh_word(work + "/package.zip")).c_str()), 0);
    make_package(c.member, "the library");
    setenv("TAVRIN_TEST_SHIM_SHA256", c.digest.c_str(), 1);
    Found f = run();
    EXPECT_TRUE(f.null) << c.what << ": " << f.path;
    EXPECT_TRUE(file_exists(cache_dir(home).c_str())) << c.what;  // the directory stays for the next try
    EXPECT_FALSE(file_exists((cache_dir(home) + "/libdbgshim.so").c_str())) << c.what;
    EXPECT_TRUE(file_exists(curl_log.c_str())) << c.what;
  }
}

// Without HOME the cache lives under /tmp. A mismatching digest keeps the
// test from leaving a library there; only the directory is created.
TEST_F(FindShim, UnsetHomeUsesTmp) {
  unsetenv("HOME");
  make_package(member_path(), "the library");
  setenv("TAVRIN_TEST_SHIM_SHA256", std::string(64, '0').c_str(), 1);
  Found f = run();
  std::string dir = cache_dir("/tmp");
  if (f.null) {
    EXPECT_EQ(read_file(curl_log).substr(0, dir.size() + 1), dir + "\n");
  } else {
    EXPECT_EQ(f.path, dir + "/libdbgshim.so");  // somebody's cache was already there
  }
}

}  // namespace
