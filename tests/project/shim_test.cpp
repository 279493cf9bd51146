// Finding the debugging shim: the environment, the copy beside the
// executable, the per-user cache, and a download driven through a fake curl
// that serves a package made here with zip.
#include <dirent.h>
#include <sys/stat.h>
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

std::string cache_dir(const std::string &home) {
  return home + "/.cache/tavrin/dbgshim/" + kVersion + "/" + arch_name();
}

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
  const char *const vars[7] = {"TAVRIN_SHIM", "HOME", "TAVRIN_TEST_EXE_DIR", "TAVRIN_TEST_SHIM_SHA256",
                               "TAVRIN_TEST_NUGET_BASE", "PATH", "XDG_CACHE_HOME"};
  std::string saved[7];
  bool was_set[7] = {};

  void SetUp() override {
    for (int i = 0; i < 7; i++) {
      const char *v = getenv(vars[i]);
      was_set[i] = v != nullptr;
      saved[i] = v ? v : "";
    }
    work = scratch_dir();
    exe_dir = work + "/exe";  // holds no shim unless a test puts one there
    ASSERT_EQ(system(("mkdir -p " + sh_word(exe_dir)).c_str()), 0);
    unsetenv("TAVRIN_SHIM");
    setenv("TAVRIN_TEST_EXE_DIR", exe_dir.c_str(), 1);
    set_home(work + "/home");
    setenv("TAVRIN_TEST_NUGET_BASE", "https://feed.invalid", 1);
    unsetenv("TAVRIN_TEST_SHIM_SHA256");
    unsetenv("XDG_CACHE_HOME");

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
    for (int i = 0; i < 7; i++) {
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

  // A library in the cache as tavrin itself would leave it: directories of
  // mode 0700 below the cache base.
  std::string put_cached(const std::string &home, const std::string &text) {
    std::string lib = cache_dir(home) + "/libdbgshim.so";
    write_file(lib, text);
    std::string chain = "tavrin/dbgshim/" + std::string(kVersion) + "/" + arch_name();
    std::string dir = home + "/.cache";
    for (size_t at = 0; at != std::string::npos;) {
      size_t slash = chain.find('/', at);
      dir += "/" + chain.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
      EXPECT_EQ(chmod(dir.c_str(), 0700), 0) << dir;
      at = slash == std::string::npos ? slash : slash + 1;
    }
    return lib;
  }

  // Entries of the cache directory other than the library (temporary names).
  static int other_entries(const std::string &dir) {
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.' && std::string(e->d_name) != "libdbgshim.so") n++;
      closedir(d);
    }
    return n;
  }

  // HOME names an existing directory, as a home does.
  static void set_home(const std::string &home) {
    EXPECT_EQ(system(("mkdir -p " + sh_word(home)).c_str()), 0);
    setenv("HOME", home.c_str(), 1);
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
  put_cached(work + "/home", "cached");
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
  std::string cached = put_cached(work + "/home", "cached");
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
  set_home(home);
  make_package(member_path(), "the library");
  setenv("TAVRIN_TEST_SHIM_SHA256", sha256("the library").c_str(), 1);
  Found f = run();
  std::string dir = cache_dir(home);
  EXPECT_EQ(f.path, dir + "/libdbgshim.so");
  EXPECT_EQ(read_file(dir + "/libdbgshim.so"), "the library");
  EXPECT_FALSE(file_exists((dir + "/dbgshim.nupkg").c_str()));
  EXPECT_EQ(f.err, "tavrin: fetching dbgshim 10.0.745401 (" + arch_name() + ") from NuGet\u2026\n");
  const std::string pkg = "microsoft.diagnostics.dbgshim.linux-" + arch_name();
  // Fetched under a temporary name in the cache directory, renamed once checked.
  std::string log = read_file(curl_log);
  EXPECT_EQ(log.substr(0, dir.size() + 7), dir + "/fetch.") << log;
  EXPECT_EQ(log.substr(log.find('\n')), "\n-fsSL\n-m\n120\n-o\ndbgshim.nupkg\nhttps://feed.invalid/v3-flatcontainer/" +
                                             pkg + "/10.0.745401/" + pkg + ".10.0.745401.nupkg\n");
  EXPECT_EQ(other_entries(dir), 0);
  struct stat st;
  ASSERT_EQ(stat(f.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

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
    set_home(home);
    ASSERT_EQ(system(("rm -rf " + sh_word(work + "/stage") + " " + sh_word(work + "/package.zip")).c_str()), 0);
    make_package(c.member, "the library");
    setenv("TAVRIN_TEST_SHIM_SHA256", c.digest.c_str(), 1);
    Found f = run();
    EXPECT_TRUE(f.null) << c.what << ": " << f.path;
    EXPECT_TRUE(file_exists(cache_dir(home).c_str())) << c.what;  // the directory stays for the next try
    EXPECT_FALSE(file_exists((cache_dir(home) + "/libdbgshim.so").c_str())) << c.what;
    EXPECT_EQ(other_entries(cache_dir(home)), 0) << c.what;
    EXPECT_TRUE(file_exists(curl_log.c_str())) << c.what;
  }
}

// Without HOME or XDG_CACHE_HOME there is no cache: nothing is fetched into
// a shared directory such as /tmp.
TEST_F(FindShim, NoHomeMeansNoCache) {
  unsetenv("HOME");
  make_package(member_path(), "the library");
  setenv("TAVRIN_TEST_SHIM_SHA256", sha256("the library").c_str(), 1);
  Found f = run();
  EXPECT_TRUE(f.null);
  EXPECT_NE(f.err.find("no cache directory"), std::string::npos) << f.err;
  EXPECT_FALSE(file_exists(curl_log.c_str()));
  // A relative XDG_CACHE_HOME does not count either.
  setenv("XDG_CACHE_HOME", "relative/cache", 1);
  EXPECT_TRUE(run().null);
}

TEST_F(FindShim, XdgCacheHomeComesBeforeHome) {
  std::string xdg = work + "/xdg";
  setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
  make_package(member_path(), "the library");
  setenv("TAVRIN_TEST_SHIM_SHA256", sha256("the library").c_str(), 1);
  Found f = run();
  EXPECT_EQ(f.path, xdg + "/tavrin/dbgshim/" + kVersion + "/" + arch_name() + "/libdbgshim.so") << f.err;
}

// What another user could have planted, or a library that changed since it
// was checked, is never returned: it is removed and, with a digest
// configured, fetched again; without one nothing is loaded.
TEST_F(FindShim, UnsafeOrChangedCachedCopiesAreNotLoaded) {
  const struct {
    const char *what;
    void (*spoil)(const std::string &lib, const std::string &work);
  } cases[] = {
      {"link", [](const std::string &lib, const std::string &w) {
         write_file(w + "/planted.so", "planted");
         unlink(lib.c_str());
         EXPECT_EQ(symlink((w + "/planted.so").c_str(), lib.c_str()), 0);
       }},
      {"writable by others", [](const std::string &lib, const std::string &) { chmod(lib.c_str(), 0666); }},
      {"changed", [](const std::string &lib, const std::string &) { write_file(lib, "tampered"); }},
      {"directory open to others", [](const std::string &lib, const std::string &) {
         chmod(lib.substr(0, lib.rfind('/')).c_str(), 0777);
       }},
  };
  for (auto &c : cases) {
    std::string home = work + "/home-" + c.what;
    set_home(home);
    std::string lib = put_cached(home, "the library");
    c.spoil(lib, work);
    make_package(member_path(), "the library");
    setenv("TAVRIN_TEST_SHIM_SHA256", sha256("the library").c_str(), 1);
    Found f = run();
    if (std::string(c.what) == "directory open to others") {
      EXPECT_TRUE(f.null) << c.what;
      EXPECT_NE(f.err.find("open to other users"), std::string::npos) << f.err;
      continue;
    }
    EXPECT_EQ(f.path, lib) << c.what << ": " << f.err;
    EXPECT_NE(f.err.find("not loading the cached"), std::string::npos) << c.what << ": " << f.err;
    EXPECT_EQ(read_file(lib), "the library") << c.what;
    struct stat st;
    ASSERT_EQ(lstat(lib.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
    if (std::string(c.what) == "link") {
      EXPECT_EQ(read_file(work + "/planted.so"), "planted");
    }
  }
  // Without a configured digest a planted link is still refused.
  std::string home = work + "/home-nodigest";
  set_home(home);
  std::string lib = put_cached(home, "x");
  unlink(lib.c_str());
  ASSERT_EQ(symlink((work + "/planted.so").c_str(), lib.c_str()), 0);
  unsetenv("TAVRIN_TEST_SHIM_SHA256");
  EXPECT_TRUE(run().null);
}

// The check runs before the library has its final name: a check that never
// finishes (an interrupt) leaves nothing the next start would load.
TEST_F(FindShim, InterruptedCheckLeavesNoLibrary) {
  std::string lib = cache_dir(work + "/home") + "/libdbgshim.so";
  write_file(fakebin + "/sha256sum",
             "#!/bin/sh\n"
             "[ -e " + sh_word(lib) + " ] && echo final-name-present > " + sh_word(work + "/seen") + "\n"
             "kill -INT $$\n");
  ASSERT_EQ(system(("chmod +x " + sh_word(fakebin + "/sha256sum")).c_str()), 0);
  write_file(fakebin + "/shasum", "#!/bin/sh\nexit 1\n");
  ASSERT_EQ(system(("chmod +x " + sh_word(fakebin + "/shasum")).c_str()), 0);
  make_package(member_path(), "the library");
  setenv("TAVRIN_TEST_SHIM_SHA256", std::string(64, 'a').c_str(), 1);
  Found f = run();
  EXPECT_TRUE(f.null);
  EXPECT_FALSE(file_exists((work + "/seen").c_str()));
  EXPECT_FALSE(file_exists(lib.c_str()));
  EXPECT_EQ(other_entries(cache_dir(work + "/home")), 0);
}

}  // namespace
