// find_shim.cpp - locating the runtime's debugging shim, or fetching the
// pinned package from the NuGet feed into the per-user cache.
#include "project/project.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The per-user cache: $XDG_CACHE_HOME when it is an absolute path, else
// ~/.cache; with neither there is none.
static bool cache_base(char *out, size_t size) {
  const char *xdg = getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return snprintf(out, size, "%s", xdg) < (int)size;
  const char *home = getenv("HOME");
  if (!home || !*home) return false;
  int n = snprintf(out, size, "%s/.cache", home);
  return n >= 0 && size_t(n) < size;
}

// Why a directory may not hold the cache, or null. The base may be a link
// (a relocated ~/.cache), but must be ours and writable by nobody else; our
// own directories below it are real directories of mode 0700.
static const char *unsafe_dir(const char *path, bool own) {
  struct stat st;
  if ((own ? lstat(path, &st) : stat(path, &st)) != 0) return strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a directory";
  if (st.st_uid != geteuid()) return "owned by another user";
  if (own ? (st.st_mode & 077) != 0 : (st.st_mode & 022) != 0) return "open to other users";
  return nullptr;
}

// Creates (0700) and checks every directory from the cache base down to dir.
static bool private_dirs(const char *base, const char *dir) {
  const char *why = mkdir(base, 0700) != 0 && errno != EEXIST ? strerror(errno) : unsafe_dir(base, false);
  if (why) {
    fprintf(stderr, "tavrin: not caching dbgshim in %s: %s\n", base, why);
    return false;
  }
  char path[1024];
  snprintf(path, sizeof path, "%s", dir);
  for (size_t i = strlen(base) + 1;; i++) {
    char c = path[i];
    if (c != '/' && c != 0) continue;
    path[i] = 0;
    why = mkdir(path, 0700) != 0 && errno != EEXIST ? strerror(errno) : unsafe_dir(path, true);
    if (why) {
      fprintf(stderr, "tavrin: not caching dbgshim in %s: %s\n", path, why);
      return false;
    }
    path[i] = c;
    if (c == 0) break;
  }
  return true;
}

// Why a cached library may not be loaded, or null: it must be a regular
// file (not a link), ours, writable by nobody else.
static const char *unsafe_file(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0) return strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != geteuid()) return "owned by another user";
  if ((st.st_mode & 022) != 0) return "writable by other users";
  return nullptr;
}

// SHA-256 of a file as 64 lowercase hexadecimal digits, "" when unknown.
static std::string file_sha256(const char *path) {
  const char *sha256sum[] = {"sha256sum", "-b", path, nullptr};
  const char *shasum[] = {"shasum", "-a", "256", "-b", path, nullptr};
  for (const char *const *tool : {sha256sum, shasum}) {
    char *out = run_capture_argv(tool, nullptr);
    std::string text = out;
    kel_free(out);
    if (text.size() > 64 && valid_digest(text.substr(0, 64).c_str()) && text[64] == ' ')
      return text.substr(0, 64);
  }
  return "";
}

// Runs one step of the download in dir; on failure its output goes to the user.
static bool fetch_step(const char *const *argv, const char *dir) {
  char *out = run_capture_argv(argv, dir);
  const char *status = strstr(out, "[exit:");
  bool ok = status && strncmp(status, "[exit:0]", 8) == 0;
  if (!ok) fprintf(stderr, "%.*s", status ? int(status - out) : int(strlen(out)), out);
  kel_free(out);
  return ok;
}

// Fetches, unpacks and checks the package under a temporary directory in
// dir and only then renames the library into place, so that an interrupted
// download never leaves an unchecked library where the next start looks.
static bool fetch_shim(const char *dir, const char *final_path, const char *arch, const char *digest) {
  char tmp[1024];
  if (!join_path(tmp, sizeof tmp, dir, "fetch.XXXXXX") || !mkdtemp(tmp)) return false;
  char url[1024], member[256], lib[1024], pkg[1024];
  snprintf(url, sizeof url,
           "%s/v3-flatcontainer/microsoft.diagnostics.dbgshim.%s-%s/%s/microsoft.diagnostics.dbgshim.%s-%s.%s.nupkg",
           setting("TAVRIN_TEST_NUGET_BASE", TAVRIN_NUGET_BASE), shim_os, arch, shim_version, shim_os, arch,
           shim_version);
  snprintf(member, sizeof member, "runtimes/%s-%s/native/%s", shim_os, arch, shim_file);
  bool ok = join_path(lib, sizeof lib, tmp, shim_file) && join_path(pkg, sizeof pkg, tmp, "dbgshim.nupkg");
  const char *curl[] = {"curl", "-fsSL", "-m", "120", "-o", "dbgshim.nupkg", url, nullptr};
  const char *unzip[] = {"unzip", "-o", "-q", "-j", "dbgshim.nupkg", member, nullptr};
  ok = ok && fetch_step(curl, tmp) && fetch_step(unzip, tmp);
  if (ok && file_sha256(lib) != digest) {
    fprintf(stderr, "tavrin: the downloaded dbgshim does not match its SHA-256 digest\n");
    ok = false;
  }
  ok = ok && chmod(lib, 0644) == 0 && rename(lib, final_path) == 0;
  unlink(lib);
  unlink(pkg);
  rmdir(tmp);
  return ok;
}

const char SHIM_MISSING[] = "could not obtain dbgshim (set TAVRIN_SHIM or check the network)";

const char *find_shim(void) {
  static char result[1024];

  const char *env = getenv("TAVRIN_SHIM");
  if (env && *env) {
    snprintf(result, sizeof result, "%s", env);
    return result;
  }

  // A shim built with the debugger (beside it in the build tree) or
  // installed with it (PREFIX/lib/tavrin beside PREFIX/bin) needs no network.
  char dir[1024];
  if (exe_dir(dir, sizeof dir)) {
    if (join_path(result, sizeof result, dir, shim_file) && file_exists(result)) return result;
    char installed[1024];
    if (join_path(installed, sizeof installed, dir, "../lib/tavrin") &&
        join_path(result, sizeof result, installed, shim_file) && file_exists(result))
      return result;
  }

  const char *arch = "arm64";
  const char *digest = setting("TAVRIN_TEST_SHIM_SHA256", TAVRIN_SHIM_SHA256_ARM64);
  struct utsname uts;
  if (uname(&uts) == 0 && strstr(uts.machine, "x86_64")) {
    arch = "x64";
    digest = setting("TAVRIN_TEST_SHIM_SHA256", TAVRIN_SHIM_SHA256_X64);
  }
  bool pinned = valid_digest(digest);

  char base[1024];
  if (!cache_base(base, sizeof base)) {
    fprintf(stderr, "tavrin: no cache directory for dbgshim (neither XDG_CACHE_HOME nor HOME is set)\n");
    return nullptr;
  }
  int n = snprintf(dir, sizeof dir, "%s/tavrin/dbgshim/%s/%s", base, shim_version, arch);
  if (n < 0 || size_t(n) >= sizeof dir || !join_path(result, sizeof result, dir, shim_file)) return nullptr;
  if (!private_dirs(base, dir)) return nullptr;

  // A cached copy is loaded only when it is safe, and, with a digest
  // configured, only when it still matches it.
  if (access(result, F_OK) == 0) {
    const char *why = unsafe_file(result);
    if (!why && pinned && file_sha256(result) != digest) why = "does not match its SHA-256 digest";
    if (!why) return result;
    fprintf(stderr, "tavrin: not loading the cached %s: %s\n", result, why);
    if (unlink(result) != 0) return nullptr;
  }

  if (!pinned) {
    fprintf(stderr, "tavrin: no SHA-256 digest of dbgshim %s (%s) is configured in this build; not downloading it\n",
            shim_version, arch);
    return nullptr;
  }

  fprintf(stderr, "tavrin: fetching dbgshim %s (%s) from NuGet\u2026\n", shim_version, arch);
  fflush(stderr);
  if (fetch_shim(dir, result, arch, digest)) return result;
  return nullptr;
}
