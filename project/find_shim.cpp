// find_shim.cpp - locating the runtime's debugging shim, or fetching the
// pinned package from the NuGet feed into the per-user cache.
#include "project/project.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef TAVRIN_NUGET_BASE
#define TAVRIN_NUGET_BASE "https://api.nuget.org"
#endif
#ifndef TAVRIN_SHIM_SHA256_X64
#define TAVRIN_SHIM_SHA256_X64 ""
#endif
#ifndef TAVRIN_SHIM_SHA256_ARM64
#define TAVRIN_SHIM_SHA256_ARM64 ""
#endif

static constexpr const char *shim_version = "10.0.745401";

#ifdef __APPLE__
static constexpr const char *shim_os = "osx";
static constexpr const char *shim_file = "libdbgshim.dylib";
#else
static constexpr const char *shim_os = "linux";
static constexpr const char *shim_file = "libdbgshim.so";
#endif

// Test builds (TAVRIN_TEST_HOOKS) take the settings of the build and the
// executable's directory from the environment, so that the download can be
// driven against a prepared package. The debugger itself never reads these.
static const char *setting(const char *test_name, const char *built_in) {
#ifdef TAVRIN_TEST_HOOKS
  if (const char *v = getenv(test_name)) return v;
#else
  (void)test_name;
#endif
  return built_in;
}

// Directory of the running executable, or false when it cannot be told.
static bool exe_dir(char *out, size_t size) {
#ifdef TAVRIN_TEST_HOOKS
  if (const char *v = getenv("TAVRIN_TEST_EXE_DIR")) {
    snprintf(out, size, "%s", v);
    return true;
  }
#endif
#ifdef __linux__
  ssize_t n = readlink("/proc/self/exe", out, size - 1);
  if (n <= 0) return false;
  out[n] = 0;
  char *slash = strrchr(out, '/');
  if (!slash) return false;
  *slash = 0;
  return true;
#else
  (void)out;
  (void)size;
  return false;
#endif
}

// dir + "/" + name into out; false when it does not fit, as a cut path
// would name some other file.
static bool join_path(char *out, size_t size, const char *dir, const char *name) {
  int n = snprintf(out, size, "%s/%s", dir, name);
  return n >= 0 && size_t(n) < size;
}

// A digest is usable only as 64 lowercase hexadecimal digits; anything else
// could never match and would only fetch a library to delete it.
static bool valid_digest(const char *d) {
  size_t n = 0;
  for (; d[n]; n++)
    if (!isdigit((unsigned char)d[n]) && !(d[n] >= 'a' && d[n] <= 'f')) return false;
  return n == 64;
}

const char *find_shim(void) {
  static char result[1024];

  const char *env = getenv("TAVRIN_SHIM");
  if (env && *env) {
    snprintf(result, sizeof result, "%s", env);
    return result;
  }

  // A shim built and installed with the debugger needs no network.
  char dir[1024];
  if (exe_dir(dir, sizeof dir)) {
    if (join_path(result, sizeof result, dir, shim_file) && file_exists(result)) return result;
  }

  const char *home = getenv("HOME");
  if (!home) home = "/tmp";

  const char *arch = "arm64";
  const char *digest = setting("TAVRIN_TEST_SHIM_SHA256", TAVRIN_SHIM_SHA256_ARM64);
  struct utsname uts;
  if (uname(&uts) == 0 && strstr(uts.machine, "x86_64")) {
    arch = "x64";
    digest = setting("TAVRIN_TEST_SHIM_SHA256", TAVRIN_SHIM_SHA256_X64);
  }

  int n = snprintf(dir, sizeof dir, "%s/.quenby/dbgshim/%s/%s", home, shim_version, arch);
  if (n < 0 || size_t(n) >= sizeof dir || !join_path(result, sizeof result, dir, shim_file)) return nullptr;
  if (file_exists(result)) return result;  // a cached copy was verified when fetched

  if (!valid_digest(digest)) {
    fprintf(stderr, "tavrin: no SHA-256 digest of dbgshim %s (%s) is configured in this build; not downloading it\n",
            shim_version, arch);
    return nullptr;
  }

  fprintf(stderr, "tavrin: fetching dbgshim %s (%s) from NuGet\u2026\n", shim_version, arch);
  fflush(stderr);

  char text[1024];
  Buf cmd;
  buf_init(&cmd);
  buf_cat(&cmd, "mkdir -p ");
  sh_quote(&cmd, dir);
  buf_cat(&cmd, " && cd ");
  sh_quote(&cmd, dir);
  buf_cat(&cmd, " && curl -fsSL -m 120 -o dbgshim.nupkg ");
  snprintf(text, sizeof text,
           "%s/v3-flatcontainer/microsoft.diagnostics.dbgshim.%s-%s/%s/microsoft.diagnostics.dbgshim.%s-%s.%s.nupkg",
           setting("TAVRIN_TEST_NUGET_BASE", TAVRIN_NUGET_BASE), shim_os, arch, shim_version, shim_os, arch,
           shim_version);
  sh_quote(&cmd, text);
  snprintf(text, sizeof text, "runtimes/%s-%s/native/%s", shim_os, arch, shim_file);
  buf_cat(&cmd, " && unzip -o -q -j dbgshim.nupkg ");
  sh_quote(&cmd, text);
  buf_cat(&cmd, " && rm -f dbgshim.nupkg");
  // shasum is not on every Linux system; sha256sum prints the same first field.
  buf_printf(&cmd,
             " && [ \"$(if command -v shasum >/dev/null 2>&1; then shasum -a 256 %s; else sha256sum %s; fi"
             " | cut -d' ' -f1)\" = ",
             shim_file, shim_file);
  sh_quote(&cmd, digest);
  // By full path: when mkdir or cd fail the shell is still in our own
  // working directory, where a file of that name is none of ours.
  buf_cat(&cmd, " ] || { rm -f ");
  sh_quote(&cmd, result);
  buf_cat(&cmd, "; false; }");

  int status = system(cmd.data);
  buf_free(&cmd);
  if (status == 0 && file_exists(result)) return result;
  return nullptr;
}
