// project.cpp - finding and building a C# project, locating its output.
#include "project/project.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

char g_dll[1024];
char g_proj_dir[1024];
char g_proj_file[1024];

// A project file's name is longer than the bare suffix: ".csproj" alone is
// not one.
static bool is_project_name(const char *name) {
  std::string_view n(name);
  return n.size() > 7 && n.ends_with(".csproj");
}

static bool is_directory(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Byte-wise first project file name in dir, copied into name; false when the
// directory holds none or cannot be read.
static bool first_project_in(const char *dir, char *name, size_t size) {
  DIR *d = opendir(dir);
  if (!d) return false;
  bool found = false;
  while (struct dirent *e = readdir(d)) {
    if (!is_project_name(e->d_name)) continue;
    if (!found || strcmp(e->d_name, name) < 0) {
      snprintf(name, size, "%s", e->d_name);
      found = true;
    }
  }
  closedir(d);
  return found;
}

int find_csproj(const char *start, char *out, size_t size) {
  char dir[1024];
  snprintf(dir, sizeof dir, "%s", start);
  // "dir/" names the same directory as "dir"; without the cut the result
  // would carry a doubled slash.
  for (size_t n = strlen(dir); n > 1 && dir[n - 1] == '/'; n--) dir[n - 1] = 0;

  // A path that does not exist is no project: searching from its parent
  // would build whatever project some ancestor directory holds.
  if (!file_exists(dir)) return 0;
  if (!is_directory(dir)) {
    if (is_project_name(dir)) {
      snprintf(out, size, "%s", dir);
      return 1;
    }
    // A bare file name lives in the current directory.
    char *slash = strrchr(dir, '/');
    if (slash) *slash = 0;
    else snprintf(dir, sizeof dir, ".");
  }

  char name[256];
  for (int level = 0; level < 12 && dir[0]; level++) {
    if (first_project_in(dir, name, sizeof name)) {
      snprintf(out, size, "%s/%s", dir, name);
      return 1;
    }
    // The root directory is never searched.
    char *slash = strrchr(dir, '/');
    if (!slash || slash == dir) break;
    *slash = 0;
  }
  return 0;
}

void sh_quote(Buf *b, const char *text) {
  buf_cat(b, "'");
  for (const char *p = text; *p; p++) {
    if (*p == '\'') buf_cat(b, "'\\''");
    else buf_catn(b, p, 1);
  }
  buf_cat(b, "'");
}

char *run_capture(const char *cmd) {
  Buf out;
  buf_init(&out);
  FILE *pipe = popen(cmd, "r");
  if (!pipe) return out.data;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) buf_catn(&out, chunk, n);
  pclose(pipe);
  return out.data;
}

char *run_capture_argv(const char *const *argv, const char *dir) {
  Buf out;
  buf_init(&out);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    buf_cat(&out, "[exit:-1]\n");
    return out.data;
  }
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    if (dir && *dir && chdir(dir) != 0) _exit(127);
    execvp(argv[0], (char *const *)argv);
    _exit(127);
  }
  close(fds[1]);
  if (pid > 0) {
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      buf_catn(&out, chunk, (size_t)n);
    }
  }
  close(fds[0]);
  int status = 0;
  int code = -1;
  if (pid > 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  buf_printf(&out, "[exit:%d]\n", code);
  return out.data;
}

// The failure result of project_prepare: the message is already in reply.
static const char *fail(Buf *reply) { return reply->data; }

// The build's message: from the first "error" (or the start) up to the
// "[exit:" line, without the line breaks that end it.
static std::string_view build_error_text(const char *output) {
  const char *start = strstr(output, "error");
  if (!start) start = output;
  const char *end = strstr(start, "[exit:");
  if (!end) end = start + strlen(start);
  while (end > start && (end[-1] == '\n' || end[-1] == '\r')) end--;
  return std::string_view(start, size_t(end - start));
}

// Value of the four hexadecimal digits at p, or -1.
static long hex4(const char *p) {
  long code = 0;
  for (int i = 0; i < 4; i++) {
    char h = p[i];
    int d = (h >= '0' && h <= '9') ? h - '0'
          : (h >= 'a' && h <= 'f') ? h - 'a' + 10
          : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
    if (d < 0) return -1;  // also stops at the terminating NUL
    code = code * 16 + d;
  }
  return code;
}

static void cat_utf8(Buf *b, unsigned long code) {
  char u[4];
  size_t n;
  if (code < 0x80) {
    u[0] = char(code);
    n = 1;
  } else if (code < 0x800) {
    u[0] = char(0xC0 | (code >> 6));
    u[1] = char(0x80 | (code & 0x3F));
    n = 2;
  } else if (code < 0x10000) {
    u[0] = char(0xE0 | (code >> 12));
    u[1] = char(0x80 | ((code >> 6) & 0x3F));
    u[2] = char(0x80 | (code & 0x3F));
    n = 3;
  } else {
    u[0] = char(0xF0 | (code >> 18));
    u[1] = char(0x80 | ((code >> 12) & 0x3F));
    u[2] = char(0x80 | ((code >> 6) & 0x3F));
    u[3] = char(0x80 | (code & 0x3F));
    n = 4;
  }
  buf_catn(b, u, n);
}

// Reads the JSON string value that starts at p into out. The build tool
// escapes a single quote as "\u0027" and every non-ASCII character, so the
// escapes are undone for the path to name the built file. Returns the
// position of the closing quote, or null when the value is not closed.
static const char *read_json_string(const char *p, char *out, size_t size) {
  Buf v;
  buf_init(&v);
  for (; *p && *p != '"'; p++) {
    if (*p != '\\' || !p[1]) {
      buf_catn(&v, p, 1);
      continue;
    }
    p++;
    char c = *p;
    switch (c) {
    case 'n': c = '\n'; break;
    case 't': c = '\t'; break;
    case 'r': c = '\r'; break;
    case 'b': c = '\b'; break;
    case 'f': c = '\f'; break;
    case 'u': {
      long code = hex4(p + 1);
      if (code < 0) break;  // not an escape after all: keep the 'u'
      p += 4;
      if (code >= 0xD800 && code < 0xDC00 && p[1] == '\\' && p[2] == 'u') {
        long low = hex4(p + 3);
        if (low >= 0xDC00 && low < 0xE000) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          p += 6;
        }
      }
      cat_utf8(&v, (unsigned long)code);
      continue;
    }
    default: break;  // '"', '\\' and '/' stand for themselves
    }
    buf_catn(&v, &c, 1);
  }
  snprintf(out, size, "%s", v.data);
  buf_free(&v);
  return *p == '"' ? p : nullptr;
}

const char *project_prepare(const char *path, Buf *reply, bool for_tests) {
  char proj[1024], solution[1024] = "", dir_project[256];
  if (!file_exists(path)) {
    buf_printf(reply, "error: %s does not exist\n", path);
    return fail(reply);
  }
  // A solution file, or a directory that holds one and no project of its own.
  if (!is_directory(path) && is_solution_name(path))
    snprintf(solution, sizeof solution, "%s", path);
  else if (is_directory(path) && !first_project_in(path, dir_project, sizeof dir_project))
    find_solution_in(path, solution, sizeof solution);
  if (solution[0]) {
    if (solution_pick(solution, for_tests, proj, sizeof proj, reply) != 0) return fail(reply);
  } else if (!find_csproj(path, proj, sizeof proj)) {
    buf_printf(reply, "error: no .csproj found for %s\n", path);
    return fail(reply);
  }

  snprintf(g_proj_file, sizeof g_proj_file, "%s", proj);
  snprintf(g_proj_dir, sizeof g_proj_dir, "%s", proj);
  if (char *slash = strrchr(g_proj_dir, '/')) {
    if (slash == g_proj_dir) slash[1] = 0;  // a project in the root directory
    else *slash = 0;
  } else {
    snprintf(g_proj_dir, sizeof g_proj_dir, ".");
  }

  // A build takes seconds; say what the pause is for.
  fprintf(stderr, "tavrin: building %s\u2026\n", solution[0] ? solution : proj);
  fflush(stderr);

  // The tools get the project's file name, in its directory, as an argument
  // of their own: no shell reads the path, and the build tool, which drops
  // quotes from its arguments, never sees the directory's name. A solution
  // is built whole, as "dotnet build" builds it: its configuration decides
  // what each project is built as.
  const char *name = strrchr(proj, '/') ? strrchr(proj, '/') + 1 : proj;
  std::string build_dir = g_proj_dir, build_name = name;
  if (solution[0]) {
    std::string_view sln(solution);
    size_t slash = sln.rfind('/');
    build_dir = slash == std::string_view::npos ? "." : std::string(sln.substr(0, slash ? slash : 1));
    build_name = std::string(slash == std::string_view::npos ? sln : sln.substr(slash + 1));
  }
  const char *build[] = {"dotnet", "build", build_name.c_str(), "-nologo", "-v", "q", "-clp:NoSummary",
                         "--disable-build-servers", nullptr};
  char *output = run_capture_argv(build, build_dir.c_str());
  if (!strstr(output, "[exit:0]")) {
    std::string_view msg = build_error_text(output);
    buf_printf(reply, "error: build failed: %.*s\n", int(msg.size()), msg.data());
    kel_free(output);
    return fail(reply);
  }
  kel_free(output);

  const char *query[] = {"dotnet", "msbuild", name, "-nologo", "-nodeReuse:false",
                         "-getProperty:TargetPath", "-getProperty:OutputType", nullptr};
  output = run_capture_argv(query, g_proj_dir);

  static constexpr std::string_view target_key = "\"TargetPath\": \"";
  static constexpr std::string_view type_key = "\"OutputType\": \"";
  const char *target = strstr(output, target_key.data());
  if (!target) {
    buf_printf(reply, "error: cannot resolve the build output: %s\n", output);
    kel_free(output);
    return fail(reply);
  }
  const char *close = read_json_string(target + target_key.size(), g_dll, sizeof g_dll);
  if (!close) {
    buf_cat(reply, "error: cannot read build output\n");
    kel_free(output);
    return fail(reply);
  }
  const char *type = strstr(close + 1, type_key.data());
  if (type && strncmp(type + type_key.size(), "Exe", 3) != 0) {
    buf_printf(reply, "error: %s is not an executable project (OutputType is not Exe)\n", proj);
    kel_free(output);
    return fail(reply);
  }
  kel_free(output);

  if (!file_exists(g_dll)) {
    buf_printf(reply, "error: build output %s not found\n", g_dll);
    return fail(reply);
  }
  return nullptr;
}
